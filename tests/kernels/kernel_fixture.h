// Parts and variables built straight in the store for the kernel tests: a flat patch of
// two triangles and a quad, variables of any type and location with their values.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"
#include "tests/support/reset.h"
#include "tests/support/test_parts.h"

namespace varnix::test {

class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_all_state(); }

  // Part 1: six nodes in the z = 0 plane, tria3 (1 2 3) and (2 4 3), quad4 (2 5 6 4).
  int patch() {
    const int slot = make_test_part(1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 0, 0}, {2, 1, 0}});
    add_test_elems(slot, TRIA3, {{1, 2, 3}, {2, 4, 3}});
    add_test_elems(slot, QUAD4, {{2, 5, 6, 4}});
    return slot;
  }

  // A defined, active computed variable of the model side.
  int var(int type, int location, bool complex = false) {
    const int v = vars_new_slot(complex ? 1 : 0, 0);
    FVAR& f = *Vars[static_cast<size_t>(v)];
    f.type = type;
    f.vref = static_cast<uint32_t>(location);
    f.defined = 1;
    f.active = 1;
    f.origin = ORIGIN_COMPUTED;
    if (type == TENSOR) f.tens_ncomp = 6;
    f.modl.tset = static_cast<uint32_t>(time_set);
    return v;
  }
  // The variable's values on the part, allocated and zeroed.
  PVAR& values(int slot, int v) {
    EXPECT_GT(inpvar_alloc(slot, 0, v, static_cast<int>(Vars[static_cast<size_t>(v)]->vref), 1), 0);
    return *Parts[static_cast<size_t>(slot)]->va[static_cast<size_t>(v)];
  }
  // Node values (one per node, 1-based) of a scalar.
  void node_scalars(int slot, int v, const std::vector<float>& x) {
    PVAR& pv = values(slot, v);
    for (size_t i = 0; i < x.size(); ++i) pv.rn->sca[i + 1] = x[i];
  }
  void node_vectors(int slot, int v, const std::vector<VEC3>& x) {
    PVAR& pv = values(slot, v);
    for (size_t i = 0; i < x.size(); ++i) pv.rn->vec[i + 1] = x[i];
  }
  void node_tensors(int slot, int v, const std::vector<TEN9>& x) {
    PVAR& pv = values(slot, v);
    for (size_t i = 0; i < x.size(); ++i) pv.rn->ten[i + 1] = x[i];
  }
  // A scalar per element: the values of each type in order.
  void elem_scalars(int slot, int v, int type, const std::vector<float>& x) {
    PVAR& pv = *Parts[static_cast<size_t>(slot)]->va[static_cast<size_t>(v)];
    for (size_t j = 0; j < x.size(); ++j) pv.re->type[static_cast<size_t>(type)].sca[static_cast<int>(j)][0] = x[j];
  }

  PVAR& pv(int slot, int v) { return *Parts[static_cast<size_t>(slot)]->va[static_cast<size_t>(v)]; }
  float node(int slot, int v, int i) { return pv(slot, v).rn->sca[static_cast<size_t>(i)]; }
  VEC3 node_vec(int slot, int v, int i) { return pv(slot, v).rn->vec[static_cast<size_t>(i)]; }
  float elem(int slot, int v, int type, int j) { return pv(slot, v).re->type[static_cast<size_t>(type)].sca[j][0]; }
  PART* part(int slot) { return Parts[static_cast<size_t>(slot)].get(); }

  // The model time set the variables made by var() belong to (0: none).
  int time_set = 0;

  // Runs f with stderr captured; the captured text.
  template <class F>
  std::string log_of(F&& f) {
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
  }
  static int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

}  // namespace varnix::test
