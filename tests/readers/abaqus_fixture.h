// The Abaqus test model, written by the tests' own encoder in any form: twelve nodes
// (labels 10, 20, ... 120), a C3D8R brick, two S4 shells, a B31 beam and an element of an
// unsupported type; the sets SOLID (with a continuation record), SHELLS (sharing an
// element with SOLID) and TOP; after the first 2001 a 3-D surface TOP that replaces the set
// of its name and a 2-D surface EDGE of bar facets. Increments follow as the test asks.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"
#include "tests/support/abaqus_writer.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/reset.h"

namespace varnix::test {

struct AbqModelOptions {
  std::string release = "6.1-2";
  bool fil_sets = true;  // element set records in the results file
  bool surfaces = true;  // the surfaces TOP and EDGE
  bool heading = true;
  std::string only_set;  // in place of the three sets, one set of this name (element 101)
};

inline const float kAbqNodes[12][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1},
                                       {1, 1, 1}, {0, 1, 1}, {2, 0, 0}, {2, 1, 0}, {3, 0, 0}, {4, 0, 0}};

inline void write_abaqus_model(AbaqusEncoder& e, const AbqModelOptions& o = {}) {
  e.record(1921, {A(o.release), A("12-Jan-2"), A("001"), A("10:11:12"), I(5), I(12), D(0.0)});
  if (o.heading)
    e.record(1922, {A("Test "), A("model "), A("of the "), A("reader"), A(""), A(""), A(""), A(""), A(""), A("")});
  for (int n = 0; n < 12; ++n)
    e.record(1901, {I(10 * (n + 1)), D(kAbqNodes[n][0]), D(kAbqNodes[n][1]), D(kAbqNodes[n][2])});
  e.record(1900, {I(101), A("C3D8R"), I(10), I(20), I(30), I(40), I(50), I(60), I(70), I(80)});
  e.record(1900, {I(102), A("S4"), I(50), I(60), I(70), I(80)});
  e.record(1900, {I(103), A("S4"), I(20), I(90), I(100), I(30)});
  e.record(1900, {I(104), A("B31"), I(90), I(110)});
  e.record(1900, {I(105), A("XYZ12"), I(110), I(120)});
  if (!o.only_set.empty()) e.record(1933, {A(o.only_set), I(101)});
  if (o.fil_sets && o.only_set.empty()) {
    e.record(1933, {A("SOLID"), I(101), I(102)});
    e.record(1934, {I(103)});
    e.record(1933, {A(" SHELLS"), I(102), I(103), I(104)});
    e.record(1933, {A("TOP"), I(104)});
  }
  e.record(2001, {});
  if (o.surfaces) {
    e.record(1501, {A("TOP"), I(3), I(0), I(2)});
    e.record(1502, {I(101), I(2), I(4), I(50), I(60), I(70), I(80)});
    e.record(1502, {I(101), I(1), I(3), I(10), I(20), I(30)});
    e.record(1501, {A("EDGE"), I(2), I(0), I(2)});
    e.record(1502, {I(102), I(1), I(2), I(50), I(60)});
    e.record(1502, {I(102), I(2), I(2), I(60), I(70)});
  }
}

// The ".dat" listing of the same sets: SOLID fills a whole line and continues after a
// page break.
inline std::string abaqus_dat_listing() {
  auto set_line = [](const std::string& name, const std::vector<int>& m) {
    std::string l = "         " + name;
    l.resize(19, ' ');
    l += " MEMBERS ";
    char f[16];
    for (int v : m) {
      std::snprintf(f, sizeof f, "%8d", v);
      l += f;
    }
    return l + "\n";
  };
  auto cont_line = [](const std::vector<int>& m) {
    std::string l(28, ' ');
    char f[16];
    for (int v : m) {
      std::snprintf(f, sizeof f, "%8d", v);
      l += f;
    }
    return l + "\n";
  };
  std::string s = "1  ABAQUS listing\n heading\n\n                    E L E M E N T   S E T S\n\n";
  s += set_line("SOLID", {101, 102, 9001, 9002, 9003, 9004, 9005, 9006, 9007, 9008, 9009, 9010});
  s += "1  page two\n h1\n h2\n h3\n h4\n h5\n\n";
  s += cont_line({103});
  s += "\n";
  s += set_line("SHELLS", {102, 103, 104});
  s += set_line("TOP", {104});
  s += "\n                    N O D E   D E F I N I T I O N S\n";
  return s;
}

struct AbqFormCase {
  const char* name;
  AbqForm form;
  bool crlf;
  int swap;
};
// Test names and failure reports show the form by its name.
inline void PrintTo(const AbqFormCase& c, std::ostream* os) { *os << c.name; }
inline const AbqFormCase kAbqForms[] = {
    {"ascii", AbqForm::Ascii, false, 0},
    {"ascii_crlf", AbqForm::Ascii, true, 0},
    {"binary_big", AbqForm::BinaryBig, false, 1},
    {"binary_little", AbqForm::BinaryLittle, false, 0},
};

struct IncrementOptions {
  double time = 0.5;
  double scale = 1.0;  // node values are label * scale
  bool reactions = false;
};

// An element output header: label (or node for values averaged at nodes), integration
// point, location, direct and shear component counts.
inline void element_header(AbaqusEncoder& e, int label, int point, int location, int direct, int shear) {
  e.record(1, {I(label), I(point), I(0), I(location), A("C3D8R"), I(direct), I(shear), I(0), I(0)});
}

// One increment of the test model: displacements and temperatures of every node; stresses
// at the integration point of the brick and of a plane-stress shell; Mises averaged at
// nodes, with two shell sides at node 20; a refused header at element nodes; principal
// stresses of 1 direct + 2 shear components; contact at node 30.
inline void write_increment(AbaqusEncoder& e, const IncrementOptions& o) {
  e.record(2000, {D(o.time), D(o.time), D(0), D(0), I(1), I(1)});
  for (int n = 1; n <= 12; ++n) {
    const double v = 10 * n * o.scale;
    e.record(101, {I(10 * n), D(v), D(2 * v), D(-v)});
    e.record(201, {I(10 * n), D(v + 0.5)});
  }
  element_header(e, 101, 1, 1, 3, 3);
  e.record(11, {D(11 * o.scale), D(22 * o.scale), D(33 * o.scale), D(12 * o.scale), D(13 * o.scale), D(23 * o.scale)});
  element_header(e, 102, 1, 1, 2, 1);
  e.record(11, {D(1 * o.scale), D(2 * o.scale), D(4 * o.scale)});
  element_header(e, 10, 0, 4, 3, 3);
  e.record(12, {D(100 * o.scale), D(1), D(2)});
  for (double side : {0.0, 5.0, 7.0}) {
    element_header(e, 20, 0, 4, 3, 3);
    e.record(12, {D(side * o.scale), D(1), D(2)});
  }
  element_header(e, 101, 1, 2, 3, 3);
  e.record(21, {D(9), D(9), D(9)});
  element_header(e, 101, 1, 1, 1, 2);
  e.record(401, {D(3 * o.scale), D(2 * o.scale), D(1 * o.scale)});
  e.record(1504, {I(30), I(3)});
  e.record(1511, {D(50 * o.scale), D(5), D(6)});
  if (o.reactions) e.record(104, {I(110), D(1), D(2), D(3)});
  e.record(2001, {});
}

inline std::string results_file(const AbqFormCase& c, const std::vector<IncrementOptions>& incs,
                                const AbqModelOptions& model = {}) {
  AbaqusEncoder e(c.form, c.crlf);
  write_abaqus_model(e, model);
  for (const IncrementOptions& o : incs) write_increment(e, o);
  return e.finish();
}

// State a data set of type 8 starts from: the data folder, free part numbers, the time
// sets of the start-up sequence.
inline void prepare_abaqus_state(const std::string& dir, int swap) {
  reset_all_state();
  std::snprintf(data_dir, PATH_CAP, "%s", dir.c_str());
  data_type = 8;
  swap_bytes = swap;
  for (int& u : used_part_numbers) u = -1;
  alloc_init_tsets(0, TSET_DATA);
  alloc_init_tsets(1, TSET_DATA);
}

// The bytes of a file; empty when it cannot be read.
inline std::string slurp_bytes(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  std::string s;
  if (f == nullptr) return s;
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

}  // namespace varnix::test
