// The ANSYS test model, written by the tests' own encoder in either byte order: seventeen
// nodes numbered 10, 20, ... 170; a SOLID45 brick and a degenerate one (positions 2 = 3 and
// 4..7 equal, a tetrahedron), a MASS21 of material 1; a SHELL63 on the brick's top face and a
// PLANE82 with its mid-side nodes, of material 2; an element type whose index entry is 0 and
// an absent element. Result sets are added by each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "server/native/data_paths.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"
#include "tests/support/ansys_writer.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/reader_script.h"
#include "tests/support/reset.h"

namespace varnix::test {

inline const double kAnsysNodes[17][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1},
                                          {1, 1, 1}, {0, 1, 1}, {2, 0, 0}, {0, 0, 3}, {2, 0, 3}, {2, 2, 3},
                                          {0, 2, 3}, {1, 0, 3}, {2, 1, 3}, {1, 2, 3}, {0, 1, 3}};
inline constexpr int kAnsysNodeCount = 17;
// Element indexes of the model's elements.
inline constexpr int kBrick = 0, kTetra = 1, kShell = 2, kPlane = 3, kMass = 4;

inline AnsysModel ansys_model(const std::string& release = " 5.5") {
  AnsysModel m;
  m.release = release;
  m.machine = "TESTMACHINE1";
  m.job = "BRACKET";
  m.user = "analyst_long";
  m.title = "  Two materials  ";
  m.subtitle = "Subtitle line";
  m.types = {{1, 45, 8, 8}, {2, 63, 4, 4}, {3, 82, 8, 4}, {4, 21, 1, 0}, {5, 45, 8, 8, true}};
  m.elements = {
      {1, 1, 101, {10, 20, 30, 40, 50, 60, 70, 80}},
      {1, 1, 102, {20, 90, 30, 30, 60, 60, 60, 60}},
      {2, 2, 103, {50, 60, 70, 80}},
      {2, 3, 104, {100, 110, 120, 130, 140, 150, 160, 170}},
      {1, 4, 105, {90}},
      {1, 1, 106, {}, true},
  };
  for (int i = 0; i < kAnsysNodeCount; ++i)
    m.nodes.push_back({10.0 * (i + 1), kAnsysNodes[i][0], kAnsysNodes[i][1], kAnsysNodes[i][2], {0, 0, 0}});
  return m;
}

// A set holding `dofs` at every node; value of DOF position k at node i (1-based):
// scale * (100 k + i).
inline AnsysSet dof_set(const std::vector<int32_t>& dofs, double scale = 1.0, double time = 0.0) {
  AnsysSet s;
  s.time = time;
  s.dofs = dofs;
  for (int i = 1; i <= kAnsysNodeCount; ++i)
    for (size_t k = 0; k < dofs.size(); ++k) s.nodal.push_back(scale * (100.0 * static_cast<double>(k) + i));
  return s;
}
inline double dof_value(int k, int node, double scale = 1.0) { return scale * (100.0 * k + node); }

// A stress node's 11 values (release 5.39 on) or 6 (before) of the tensor x, y, z, xy, yz, xz,
// with its principal values, intensity and equivalent value as given.
inline std::vector<double> stress_node(const double s[6], bool full, const double derived[5]) {
  std::vector<double> v(s, s + 6);
  if (full) v.insert(v.end(), derived, derived + 5);
  return v;
}
// The tensor (4, 4, 4, 1, 1, 1): principal values 6, 3, 3, intensity 3, equivalent value 3.
inline const double kStress[6] = {4, 4, 4, 1, 1, 1};
inline const double kStressDerived[5] = {6, 3, 3, 3, 3};

// A record of kind `kind` of `nodes` stress nodes (times `layers`), each the given tensor
// with its x scaled by x_of(node, layer).
template <class X>
AnsysKindRecord stress_record(int kind, int nodes, int layers, bool full, X x_of) {
  AnsysKindRecord r;
  r.kind = kind;
  for (int l = 0; l < layers; ++l)
    for (int j = 0; j < nodes; ++j) {
      double s[6];
      std::copy(kStress, kStress + 6, s);
      s[0] = x_of(j, l);
      const std::vector<double> v = stress_node(s, full, kStressDerived);
      r.values.insert(r.values.end(), v.begin(), v.end());
    }
  return r;
}
inline AnsysKindRecord uniform_stress(int kind, int nodes, int layers, bool full) {
  return stress_record(kind, nodes, layers, full, [](int, int) { return kStress[0]; });
}

// Element results of every element of the model with a stress class: the uniform tensor.
inline AnsysSet stress_set(bool full, int kind = 3) {
  AnsysSet s = dof_set({1, 2, 3});
  s.element_solution = true;
  s.elements = {{kBrick, {uniform_stress(kind, 8, 1, full)}},
                {kTetra, {uniform_stress(kind, 8, 1, full)}},
                {kShell, {uniform_stress(kind, 4, 2, full)}},
                {kPlane, {uniform_stress(kind, 4, 1, full)}}};
  return s;
}

struct AnsysForm {
  const char* name;
  bool big;
  int swap;
};
inline void PrintTo(const AnsysForm& f, std::ostream* os) { *os << f.name; }
// The file in this host's byte order (read without swapping) and in the other one (read
// with the default "swapbytes").
inline const AnsysForm kAnsysForms[] = {{"native", false, 0}, {"swapped", true, 1}};

// State a data set of type 7 starts from: the data folder, free part numbers, the time sets
// of the start-up sequence.
inline void prepare_ansys_state(const std::string& dir, int swap) {
  reset_all_state();
  std::snprintf(data_dir, PATH_CAP, "%s", dir.c_str());
  data_type = DATA_TYPE_ANSYS;
  swap_bytes = swap;
  for (int& u : used_part_numbers) u = -1;
  alloc_init_tsets(0, TSET_DATA);
  alloc_init_tsets(1, TSET_DATA);
}

}  // namespace varnix::test
