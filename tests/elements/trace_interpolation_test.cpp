#include "server/elements/trace_interpolation.h"

#include <gtest/gtest.h>

#include <cmath>

#include "server/elements/element_kernels.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/pvar_cells.h"
#include "tests/support/mesh_parts.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

// One hexa8 cell (0..1)^3 with a node scalar s = 10 x + 20 y + 30 z + 1 (variable 1), a
// node vector (x, 2y, 3z) (variable 2) and an element scalar 7 and vector (1, 2, 3)
// (variables 3 and 4); level 1 holds the same values plus 100.
class TraceInterpolation : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    model_is_2d = 0;
    ASSERT_EQ(test::define_test_variable(1, SCALAR, PER_NODE), 1);
    ASSERT_EQ(test::define_test_variable(2, VECTOR, PER_NODE), 1);
    ASSERT_EQ(test::define_test_variable(3, SCALAR, PER_ELEM), 1);
    ASSERT_EQ(test::define_test_variable(4, VECTOR, PER_ELEM), 1);
    slot = test::make_hexa_mesh(1, test::Lattice{1, 1, 1, 1.0f, 0, 0, 0});
    PART& p = *Parts[slot];
    // The second level: the same geometry, the values 100 higher in vb.
    p.ele_con2[HEXA8].share_from(p.ele_con[HEXA8]);
    p.num_elems2[HEXA8] = 1;
    p.coords2.share_from(p.coords);
    p.nnode2 = p.nnode;
    fill();
    std::swap(p.va, p.vb);
    ASSERT_GE(p.va.size(), 5u);
    fill();
    for (int v = 1; v <= 4; ++v) offset(p.vb[static_cast<size_t>(v)].get(), v, 100.0f);
  }
  void TearDown() override { test::reset_all_state(); }

  void fill() {
    ASSERT_EQ(
        test::fill_node_values(
            slot, 1, [](float x, float y, float z) { return std::array<float, 9>{10 * x + 20 * y + 30 * z + 1}; }),
        1);
    ASSERT_EQ(test::fill_node_values(slot, 2,
                                     [](float x, float y, float z) {
                                       return std::array<float, 9>{x, 2 * y, 3 * z};
                                     }),
              1);
    ASSERT_EQ(test::fill_elem_values(slot, 3, [](int, int) { return std::array<float, 9>{7}; }), 1);
    ASSERT_EQ(test::fill_elem_values(slot, 4, [](int, int) { return std::array<float, 9>{1, 2, 3}; }), 1);
  }
  static void offset(PVAR* pv, int v, float d) {
    const int type = Vars[static_cast<size_t>(v)]->type;
    if (pv->rn) {
      for (auto& s : pv->rn->sca) s += d;
      for (auto& c : pv->rn->vec)
        for (float& x : c) x += d;
    }
    if (pv->re) {
      auto& b = pv->re->type[HEXA8];
      if (type == SCALAR) b.sca[0][0] += d;
      else
        for (float& x : b.vec[0][0]) x += d;
    }
  }

  // Weights of the natural point (xi, eta, zeta) of the cell, 1-based.
  static std::array<double, MAX_ELEMENT_NODES + 1> weights_at(double xi, double eta, double zeta) {
    std::array<double, MAX_ELEMENT_NODES + 1> w{};
    element_shape_values(HEXA8, xi, eta, zeta, w.data());
    return w;
  }

  int slot = -1;
  float sca[2][4] = {};
  VEC3 vec[2][4] = {};
  float* sca_out[2] = {sca[0], sca[1]};
  VEC3* vec_out[2] = {vec[0], vec[1]};
  const int scalars[2] = {1, 3};
  const int vectors[2] = {2, 4};
  TraceValueLists lists() const { return TraceValueLists{2, scalars, sca_out, 2, vectors, vec_out}; }
};

TEST_F(TraceInterpolation, OneLevelTakesTheNodeValuesAndTheElementsOwn) {
  // Natural (-1, -1, +1) is local node 1 at (0, 0, 1): weight 1 there.
  auto w = weights_at(-1, -1, 1);
  trace_interp_vars(slot, 0, HEXA8, 2, w.data(), lists());
  EXPECT_FLOAT_EQ(sca[0][2], 31.0f);
  EXPECT_FLOAT_EQ(sca[1][2], 7.0f);
  EXPECT_EQ(vec[0][2], (VEC3{0, 0, 3}));
  EXPECT_EQ(vec[1][2], (VEC3{1, 2, 3}));
  // The centre.
  w = weights_at(0, 0, 0);
  trace_interp_vars(slot, 0, HEXA8, 1, w.data(), lists());
  EXPECT_FLOAT_EQ(sca[0][1], 31.0f);
  EXPECT_FLOAT_EQ(sca[1][1], 7.0f);
  // An unlocated point writes nothing; a variable the part lacks gives 0.
  sca[0][3] = 5;
  trace_interp_vars(-1, 0, HEXA8, 3, w.data(), lists());
  EXPECT_FLOAT_EQ(sca[0][3], 5.0f);
  Parts[slot]->va[1].reset();
  trace_interp_vars(slot, 0, HEXA8, 3, w.data(), lists());
  EXPECT_FLOAT_EQ(sca[0][3], 0.0f);
}

TEST_F(TraceInterpolation, TwoLevelsBlendInTime) {
  const auto w = weights_at(-1, -1, 1);  // node 1: s = 31 at level 0, 131 at level 1
  struct Case {
    float time;
    int located0, located1;
    float s, e;
  } cases[] = {
      {2.0f, 1, 1, 31.0f, 7.0f},  {4.0f, 1, 1, 131.0f, 107.0f},
      {3.0f, 1, 1, 81.0f, 57.0f}, {3.0f, 0, 1, 131.0f, 107.0f},  // only level 1: its value unscaled
      {3.0f, 1, 0, 31.0f, 7.0f},
  };
  for (const Case& c : cases) {
    trace_interp_vars_transient(slot, 0, HEXA8, w.data(), 2.0f, slot, 0, HEXA8, 4.0f, w.data(), c.time, 0, lists(),
                                c.located0, c.located1);
    EXPECT_FLOAT_EQ(sca[0][0], c.s) << c.time << c.located0;
    EXPECT_FLOAT_EQ(sca[1][0], c.e) << c.time << c.located0;
    // Vector element values blend component by component.
    EXPECT_FLOAT_EQ(vec[1][0][2], c.e - 4.0f);
  }
  float out[3];
  vector_at_point_time(slot, 0, HEXA8, w.data(), 2.0f, slot, 0, HEXA8, w.data(), 4.0f, 4, out, 3.0f, 1, 1, 1, 1, 1);
  EXPECT_FLOAT_EQ(out[0], 51.0f);
}

TEST_F(TraceInterpolation, UndefinedAtLevelZeroStaysUndefined) {
  Vars[1]->any_undef = 1;
  std::array<double, MAX_ELEMENT_NODES + 1> w{};
  w.fill(undef_value);
  const auto good = weights_at(0, 0, 0);
  trace_interp_vars_transient(slot, 0, HEXA8, w.data(), 2.0f, slot, 0, HEXA8, 4.0f, good.data(), 3.0f, 0, lists(), 1,
                              1);
  EXPECT_EQ(sca[0][0], undef_value);
  EXPECT_EQ(Parts[slot]->va[1]->has_undefined, 1);
  EXPECT_EQ(Parts[slot]->vb[1]->has_undefined, 1);
  // Without the flag the weights are taken as they come.
  Vars[1]->any_undef = 0;
  trace_interp_vars_transient(slot, 0, HEXA8, good.data(), 2.0f, slot, 0, HEXA8, 4.0f, good.data(), 3.0f, 0, lists(), 1,
                              1);
  EXPECT_FLOAT_EQ(sca[0][0], 81.0f);
  // Equal times give level 0 alone rather than a division by zero.
  trace_interp_vars_transient(slot, 0, HEXA8, good.data(), 2.0f, slot, 0, HEXA8, 2.0f, good.data(), 2.0f, 0, lists(), 1,
                              1);
  EXPECT_FLOAT_EQ(sca[0][0], 31.0f);
}

TEST_F(TraceInterpolation, DrivingVectorIsScaledAndSkinCellsReadLocalPositions) {
  const auto w = weights_at(-1, -1, 1);
  float out[3] = {9, 9, 9};
  vector_at_point(slot, 0, HEXA8, 2, out, w.data(), 1.0f, 2.0f, 3.0f, 0.5f, 2.0f);
  EXPECT_FLOAT_EQ(out[0], 0.0f);
  EXPECT_FLOAT_EQ(out[1], 0.0f);
  EXPECT_FLOAT_EQ(out[2], 9.0f);  // 2 * 3 * 3 * 0.5
  vector_at_point(slot, 0, HEXA8, 4, out, w.data(), 1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
  EXPECT_FLOAT_EQ(out[1], 2.0f);
  out[0] = 5;
  vector_at_point(-1, 0, HEXA8, 4, out, w.data(), 1.0f, 1.0f, 1.0f, 1.0f, 1.0f);
  EXPECT_FLOAT_EQ(out[0], 5.0f);

  // A skin part whose one wedge cell carries its values at local positions 0..5.
  ASSERT_EQ(parts_skin_alloc(slot), 1);
  PART* skin = Parts[slot]->skin.get();
  skin->gui_part_num = slot;
  skin->nnode = 6;
  ASSERT_EQ(skinpart_alloc(skin, slot, ELECON, PENTA6, 1, 6, 1), 1);
  skin->num_elems[PENTA6] = 1;
  for (int j = 0; j < 6; ++j) (*skin->ele_con[PENTA6])[0][j] = j + 1;
  skin->va[1] = std::make_unique<PVAR>();
  skin->va[1]->rn = std::make_unique<PVAR_NODES>();
  skin->va[1]->rn->sca.assign(7, 0.0f);
  for (int j = 0; j < 6; ++j) skin->va[1]->rn->sca[static_cast<size_t>(j)] = 10.0f * j;
  skin->va[2] = std::make_unique<PVAR>();
  skin->va[2]->rn = std::make_unique<PVAR_NODES>();
  skin->va[2]->rn->vec.assign(7, VEC3{});
  skin->va[2]->rn->vec[1] = {1, 1, 1};
  std::array<double, MAX_ELEMENT_NODES + 1> wedge{};
  wedge[2] = 1.0;  // all at local node 2: position 1
  trace_interp_vars_skin(slot, 0, PENTA6, 0, wedge.data(), lists());
  EXPECT_FLOAT_EQ(sca[0][0], 10.0f);
  EXPECT_EQ(vec[0][0], (VEC3{1, 1, 1}));
  EXPECT_FLOAT_EQ(sca[1][0], 0.0f);  // the element scalar is not on the skin
  vector_at_point_skin(slot, 0, PENTA6, 2, out, wedge.data(), 1, 1, 1, 1, 1);
  EXPECT_FLOAT_EQ(out[2], 1.0f);
  out[0] = 4;
  vector_at_point_skin(slot, 0, PENTA6, 4, out, wedge.data(), 1, 1, 1, 1, 1);
  EXPECT_FLOAT_EQ(out[0], 4.0f);  // not on the skin: untouched
}

TEST_F(TraceInterpolation, OrientationVectorsStartPerpendicularAndFollowTheTrace) {
  float rot[4][3] = {};
  const float angle[4] = {0, 0, 0, 0};
  const float along_z[4][3] = {{0, 0, 1}, {0, 0, 2}, {0, 0, 0}, {0, 0, 1}};
  ASSERT_EQ(trace_orient_vectors(4, rot, angle, along_z, 1, 1.0f, 0), 1);
  for (const auto& r : rot) {
    // rot[0] = (1, 0, 0); a straight trace at constant angle does not turn, and a zero
    // velocity keeps the previous direction.
    EXPECT_NEAR(r[0], 1.0f, 1e-6f);
    EXPECT_NEAR(r[1], 0.0f, 1e-6f);
    EXPECT_NEAR(r[2], 0.0f, 1e-6f);
  }
  const float along_x[1][3] = {{3, 0, 0}};
  ASSERT_EQ(trace_orient_vectors(1, rot, angle, along_x, 1, 1.0f, 0), 1);
  EXPECT_NEAR(rot[0][2], 1.0f, 1e-6f);
  // A quarter turn of the angle turns the ribbon about the trace.
  const float turning[2] = {0, static_cast<float>(M_PI / 2)};
  const float straight[2][3] = {{1, 0, 0}, {1, 0, 0}};
  ASSERT_EQ(trace_orient_vectors(2, rot, turning, straight, 1, 1.0f, 0), 1);
  EXPECT_NEAR(std::fabs(rot[1][1]), 1.0f, 1e-6f);
  // Continuing a run keeps the vector passed in.
  rot[0][0] = 0, rot[0][1] = 1, rot[0][2] = 0;
  ASSERT_EQ(trace_orient_vectors(2, rot, angle, straight, 0, 1.0f, 0), 1);
  EXPECT_NEAR(rot[0][1], 1.0f, 1e-6f);
  EXPECT_NEAR(rot[1][1], 1.0f, 1e-6f);
  const float still[2][3] = {{0, 0, 0}, {1, 0, 0}};
  EXPECT_EQ(trace_orient_vectors(2, rot, angle, still, 1, 1.0f, 0), -1);
  EXPECT_EQ(rot[1][0], 0.0f);
}

}  // namespace
}  // namespace varnix
