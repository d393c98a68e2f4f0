#include "server/results/point_location.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>

#include "server/core/alloc.h"
#include "server/elements/search_grid.h"
#include "server/native/geometry_file.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "tests/support/mesh_parts.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

using test::linear_field;
float linear(float x, float y, float z) { return linear_field(x, y, z); }

class PointLocation : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    set_model_is_2d(0);
  }
  void TearDown() override { test::reset_all_state(); }

  // Scalar 1 = the linear field at the nodes; vector 2 = (x, 2y, 3z) at the nodes.
  void fields(int slot) { ASSERT_EQ(test::fill_query_fields(slot), 1); }

  struct Answer {
    int found = 0, part = 0;
    float scalar = 0, vector = 0;
  };
  Answer query(std::array<float, 3> p, std::vector<int> parts, int force = 1, int walk = 1,
               std::array<float, 3> direction = {0, 0, 0}) {
    Answer a;
    PointQuery q;
    const int s = 1, v = 2;
    q.nscalars = 1;
    q.scalars = &s;
    q.nvectors = 1;
    q.vectors = &v;
    for (int i = 0; i < 3; ++i) q.direction[i] = direction[i];
    ScalarRecord sr[1];
    VectorRecord vr[1];
    float unused = 0;
    a.found = query_values_at_points(p.data(), q, &a.scalar, &a.vector, &unused, sr, vr, nullptr, force, walk,
                                     static_cast<int>(parts.size()), parts.data(), &a.part);
    return a;
  }
};

TEST_F(PointLocation, ALinearFieldComesBackInHexaAndTetraMeshes) {
  for (int mesh = 0; mesh < 2; ++mesh) {
    test::reset_all_state();
    set_model_is_2d(0);
    const test::Lattice L{5, 4, 3, 0.25f, -1.0f, 0.5f, 2.0f};
    const int s = mesh == 0 ? test::make_hexa_mesh(7, L) : test::make_tetra_mesh(7, L);
    fields(s);
    std::mt19937 g(4);
    std::uniform_real_distribution<float> ux(-1.0f, 0.25f), uy(0.5f, 1.5f), uz(2.0f, 2.75f);
    for (int n = 0; n < 300; ++n) {
      const std::array<float, 3> p{ux(g), uy(g), uz(g)};
      const Answer a = query(p, {7}, n % 2, 1);
      ASSERT_EQ(a.found, 1);
      EXPECT_EQ(a.part, 7);
      const float want = linear(p[0], p[1], p[2]);
      EXPECT_NEAR(a.scalar, want, 8 * FLT_EPSILON * std::fabs(want)) << mesh;
      EXPECT_NEAR(a.vector, std::sqrt(p[0] * p[0] + 4 * p[1] * p[1] + 9 * p[2] * p[2]), 1e-5f);
    }
    const Answer out = query({5, 5, 5}, {7});
    EXPECT_EQ(out.found, 0);
    EXPECT_EQ(out.scalar, undef_value);
    EXPECT_EQ(out.vector, undef_value);
  }
}

TEST_F(PointLocation, AVolumePartWinsOverASurfaceOnItsFace) {
  const int sheet = test::make_quad_sheet(3, test::Lattice{2, 2, 0, 1.0f, 0, 0, 2.0f});
  const int cube = test::make_hexa_mesh(4, test::Lattice{2, 2, 2, 1.0f, 0, 0, 0});
  fields(sheet);
  fields(cube);
  int order[] = {sheet, cube};
  put_3D_parts_first(2, order);
  EXPECT_EQ(order[0], cube);
  EXPECT_EQ(order[1], sheet);
  EXPECT_EQ(query({0.5f, 0.5f, 2.0f}, {3, 4}).part, 4);
  EXPECT_EQ(query({0.5f, 0.5f, 2.0f}, {3}).part, 3);
  // The work lists cannot be had: the list stays as given.
  testing::internal::CaptureStderr();
  alloc_fail_after(2);
  int kept[] = {sheet, cube};
  put_3D_parts_first(2, kept);
  alloc_fail_after(0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("put_3D_parts_first - tplist"), std::string::npos);
  EXPECT_EQ(kept[0], sheet);
}

TEST_F(PointLocation, AFlatModelFindsTheSameElementForAnyZ) {
  const int s = test::make_quad_sheet(1, test::Lattice{3, 3, 0, 1.0f, 0, 0, 0.5f});
  fields(s);
  set_model_is_2d(1);
  first_z = 0.5f;
  for (float z : {-100.0f, 0.5f, 42.0f}) {
    const Answer a = query({1.5f, 2.5f, z}, {1});
    EXPECT_EQ(a.found, 1) << z;
    EXPECT_NEAR(a.scalar, linear(1.5f, 2.5f, 0.5f), 1e-5f);
  }
}

TEST_F(PointLocation, DirectionsRememberedElementsAndConnectivityChanges) {
  const int s = test::make_hexa_mesh(1, test::Lattice{4, 1, 1, 1.0f, 0, 0, 0});
  fields(s);
  // Direction (0, 0, 0) gives the magnitude, (1, 0, 0) x, (2, 0, 0) twice x.
  EXPECT_NEAR(query({2.5f, 0.5f, 0.5f}, {1}, 1, 1, {1, 0, 0}).vector, 2.5f, 1e-6f);
  EXPECT_NEAR(query({2.5f, 0.5f, 0.5f}, {1}, 1, 1, {2, 0, 0}).vector, 5.0f, 1e-6f);
  // Fixed geometry, walk flag clear: the element found before answers for another point.
  query({0.5f, 0.5f, 0.5f}, {1}, 1, 0);
  Answer a = query({3.5f, 0.5f, 0.5f}, {1}, 0, 0);
  EXPECT_EQ(a.found, 1);
  EXPECT_NEAR(a.scalar, linear(0.5f, 0.5f, 0.5f), 1e-5f);
  // The walk flag moves on to the point.
  a = query({3.5f, 0.5f, 0.5f}, {1}, 0, 1);
  EXPECT_NEAR(a.scalar, linear(3.5f, 0.5f, 0.5f), 1e-5f);
  // Under a connectivity change a remembered element beyond its type's count is not walked
  // from: the point is searched afresh.
  set_geometry_change(CONN_CHANGE);
  Parts[s]->num_elems[HEXA8] = 2;
  build_map_clear(Parts[s].get());
  search_time = -1.0f;
  a = query({1.5f, 0.5f, 0.5f}, {1}, 0, 1);
  EXPECT_EQ(a.found, 1);
  EXPECT_NEAR(a.scalar, linear(1.5f, 0.5f, 0.5f), 1e-5f);
}

TEST_F(PointLocation, RecordsAreZeroOffThePartAndUndefinedAtAnUndefinedNode) {
  const int s = test::make_hexa_mesh(1, test::Lattice{1, 1, 1, 1.0f, 0, 0, 0});
  fields(s);
  ASSERT_EQ(test::define_test_variable(3, SCALAR, PER_NODE, "absent"), 1);
  ASSERT_EQ(test::define_test_variable(4, SCALAR, PER_NODE, "complex"), 1);
  Vars[4]->modl.complex = 1;
  ASSERT_EQ(test::fill_node_values(s, 4, [](float, float, float) { return std::array<float, 9>{5}; }), 1);
  ASSERT_TRUE(Parts[s]->va[4]->in);
  for (auto& x : Parts[s]->va[4]->in->sca) x = 6;
  // Natural (-1, -1, +1): weight 1 at local node 1, 0 elsewhere.
  double w[MAX_ELEMENT_NODES + 1] = {};
  w[1] = 1.0;
  const int scalars[] = {1, 3, -1, 4};
  ScalarRecord rec[4];
  interp_vars_in_element(s, 0, HEXA8, w, LOC_NODE | LOC_ELEM, 4, scalars, rec, 0, nullptr, nullptr, 0, nullptr,
                         nullptr);
  const int n1 = (*Parts[s]->ele_con[HEXA8])[0][0];
  EXPECT_FLOAT_EQ(rec[0][0], Parts[s]->va[1]->rn->sca[n1]);
  EXPECT_EQ(rec[1], (ScalarRecord{0, 0}));
  EXPECT_EQ(rec[2], (ScalarRecord{0, 0}));
  EXPECT_EQ(rec[3], (ScalarRecord{5, 6}));
  // An undefined value at a node of weight 0 makes the point undefined; the imaginary part
  // stands on its own values.
  const int n8 = (*Parts[s]->ele_con[HEXA8])[0][7];
  Parts[s]->va[1]->rn->sca[n8] = undef_value;
  Parts[s]->va[4]->rn->sca[n8] = undef_value;
  interp_vars_in_element(s, 0, HEXA8, w, LOC_NODE, 4, scalars, rec, 0, nullptr, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(rec[0][0], undef_value);
  EXPECT_EQ(rec[3][0], undef_value);
  EXPECT_FLOAT_EQ(rec[3][1], 6.0f);
}

TEST_F(PointLocation, TheValueReportGivesEachKindItsRows) {
  const int s = test::make_hexa_mesh(1, test::Lattice{1, 1, 1, 1.0f, 0, 0, 0});
  fields(s);
  ASSERT_EQ(test::define_test_variable(3, TENSOR, PER_NODE, "t"), 1);
  ASSERT_EQ(test::fill_node_values(
                s, 3, [](float, float, float) { return std::array<float, 9>{11, 22, 33, 12, 13, 23, 0, 0, 0}; }),
            1);
  // A complex vector 5 with its modulus companion 6 (own values (3, 4, 0)).
  ASSERT_EQ(test::define_test_variable(5, VECTOR, PER_NODE, "c"), 1);
  Vars[5]->modl.complex = 1;
  ASSERT_EQ(test::fill_node_values(s, 5, [](float, float, float) { return std::array<float, 9>{1, 2, 3}; }), 1);
  for (auto& c : Parts[s]->va[5]->in->vec) c = {4, 5, 6};
  ASSERT_EQ(test::define_test_variable(6, VECTOR, PER_NODE, "c_mod"), 1);
  Vars[6]->cplx_part = 1;
  Vars[6]->cplx_src = 5;
  ASSERT_EQ(test::fill_node_values(s, 6, [](float, float, float) { return std::array<float, 9>{3, 4, 0}; }), 1);
  // An element scalar 7, and a scalar companion 8 whose source 9 has no values here.
  ASSERT_EQ(test::define_test_variable(7, SCALAR, PER_ELEM, "e"), 1);
  ASSERT_EQ(test::fill_elem_values(s, 7, [](int, int) { return std::array<float, 9>{9}; }), 1);
  ASSERT_EQ(test::define_test_variable(9, SCALAR, PER_NODE, "src"), 1);
  ASSERT_EQ(test::define_test_variable(8, SCALAR, PER_NODE, "src_arg"), 1);
  Vars[8]->cplx_part = 2;
  Vars[8]->cplx_src = 9;
  ASSERT_EQ(test::fill_node_values(s, 8, [](float, float, float) { return std::array<float, 9>{0.5f}; }), 1);

  double w[MAX_ELEMENT_NODES + 1] = {};
  for (int k = 1; k <= 8; ++k) w[k] = 0.125;
  const int vars[] = {1, 2, 3, 6, 7, 8, -1};
  ValueReport r;
  point_var_values(s, 0, HEXA8, w, LOC_NODE | LOC_ELEM, 7, vars, &r);
  const int counts[] = {1, 4, 6, 10, 1, 3, 0};
  for (int c = 0; c < 7; ++c) EXPECT_EQ(r.counts[c], counts[c]) << c;
  EXPECT_NEAR(r.rows[0][0], linear(0.5f, 0.5f, 0.5f), 1e-5f);
  EXPECT_NEAR(r.rows[3][1], std::sqrt(0.25f + 1.0f + 2.25f), 1e-5f);
  for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(r.rows[k][2], (std::array<float, 6>{11, 22, 33, 12, 13, 23})[k]);
  const float cplx[10] = {1, 2, 3, 4, 5, 6, 3, 4, 0, 5};
  for (int k = 0; k < 10; ++k) EXPECT_FLOAT_EQ(r.rows[k][3], cplx[k]) << k;
  EXPECT_FLOAT_EQ(r.rows[0][4], 9.0f);
  EXPECT_EQ(r.rows[0][5], undef_value);
  EXPECT_EQ(r.rows[1][5], undef_value);
  EXPECT_FLOAT_EQ(r.rows[2][5], 0.5f);

  // At a node: element variables give nothing; at the element: node variables nothing.
  node_var_values(s, 1, 7, vars, &r);
  EXPECT_EQ(r.counts[0], 1);
  EXPECT_EQ(r.counts[4], 0);
  EXPECT_FLOAT_EQ(r.rows[0][0], Parts[s]->va[1]->rn->sca[1]);
  elem_var_values(s, 0, HEXA8, 7, vars, &r);
  EXPECT_EQ(r.counts[0], 0);
  EXPECT_EQ(r.counts[4], 1);

  // A variable undefined at this step: every row of its kind undefined.
  set_tspan_cur_step(2, 0, undef_value);
  point_var_values(s, 0, HEXA8, w, LOC_NODE, 2, vars, &r);
  EXPECT_EQ(r.counts[1], 4);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(r.rows[k][1], undef_value);
}

}  // namespace
}  // namespace varnix
