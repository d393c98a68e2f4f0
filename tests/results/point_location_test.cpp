#include "server/results/point_location.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>

#include "server/core/alloc.h"
#include "server/core/platform_pool.h"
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

// A walk that leaves its element searches the listed parts: a part that no fresh search
// has readied yet still answers (its record is built then), as a fresh search's would.
TEST_F(PointLocation, AWalkIntoAPartNoSearchHasReadiedFindsThePoint) {
  const int a = test::make_hexa_mesh(7, test::Lattice{2, 2, 2, 0.5f, 0.0f, 0.0f, 0.0f});
  const int b = test::make_hexa_mesh(8, test::Lattice{2, 2, 2, 0.5f, 3.0f, 0.0f, 0.0f});
  fields(a);
  fields(b);
  ASSERT_EQ(query({0.3f, 0.3f, 0.3f}, {7}, 1).found, 1);
  ASSERT_FALSE(part_at(b)->srchg);
  const Answer walked = query({3.3f, 0.3f, 0.3f}, {8}, 0);
  EXPECT_EQ(walked.found, 1);
  EXPECT_EQ(walked.part, 8);
  EXPECT_NEAR(walked.scalar, linear(3.3f, 0.3f, 0.3f), 1e-5f);
}

// A run of many points gives, on a pool of eight threads as on one, the values, parts and
// remembered location of the calls one after the other: on a part of hexa8 and tetra4
// cells (a face between them that no neighbour map crosses), with an element variable
// that tells the element that answered, along a path whose points often lie on the
// lattice's faces, edges and nodes and now and then leave the mesh; the parts one list
// for all the points, or a list a point (where two parts are listed, the volume part
// comes first whatever the list's order).
TEST_F(PointLocation, ARunOfPointsOnThePoolIsTheSerialRunByteForByte) {
  const test::Lattice L{8, 6, 5, 0.125f, 0.0f, 0.0f, 0.0f};
  const int s = test::make_test_part(7, L.nodes(), 0);
  ASSERT_GE(s, 0);
  std::vector<std::vector<int>> hexas, tetras;
  for (int k = 0; k < L.nz; ++k)
    for (int j = 0; j < L.ny; ++j)
      for (int i = 0; i < L.nx / 2; ++i) hexas.push_back(test::lattice_hexa(L, i, j, k));
  const auto all = test::lattice_tetras(L);
  for (size_t t = 0; t < all.size(); ++t)
    if (static_cast<int>(t / 6) % L.nx >= L.nx / 2) tetras.push_back(all[t]);
  test::add_test_elems(s, HEXA8, hexas);
  test::add_test_elems(s, TETRA4, tetras);
  ASSERT_EQ(build_map(part_at(s), 0, 0), 1);
  // Part 8: a tetra block beside it; part 9: a sheet on the first one's lower face.
  const int s8 = test::make_tetra_mesh(8, test::Lattice{4, 6, 5, 0.125f, 1.0f, 0.0f, 0.0f});
  const int s9 = test::make_quad_sheet(9, test::Lattice{8, 6, 0, 0.125f, 0.0f, 0.0f, 0.0f});
  for (int slot : {s, s8, s9}) fields(slot);
  ASSERT_EQ(test::define_test_variable(3, SCALAR, PER_ELEM, "e"), 1);
  for (int slot : {s, s8, s9})
    ASSERT_EQ(test::fill_elem_values(
                  slot, 3,
                  [&](int t, int e) { return std::array<float, 9>{static_cast<float>(1000 * t + e + 100000 * slot)}; }),
              1);

  constexpr int kPoints = 8000;
  std::vector<float> pts;
  std::mt19937 g(11);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  float at[3] = {0.3f, 0.3f, 0.3f};
  for (int i = 0; i < kPoints; ++i) {
    const float hi[3] = {1.55f, 0.8f, 0.68f};
    for (int a = 0; a < 3; ++a) at[a] = std::fmin(hi[a], std::fmax(-0.05f, at[a] + 0.06f * (u(g) - 0.5f)));
    float p[3] = {at[0], at[1], at[2]};
    if (i % 3 == 0) p[i % 2] = 0.125f * std::round(p[i % 2] * 8.0f);  // on a face
    if (i % 7 == 0)
      for (float& c : p) c = 0.125f * std::round(c * 8.0f);  // on a node
    if (i % 97 < 5) p[2] = 0.9f;                             // above the mesh
    pts.insert(pts.end(), p, p + 3);
  }
  const std::vector<int> one_list{9, 8, 7};
  std::vector<int> each(kPoints);
  for (int i = 0; i < kPoints; ++i) each[static_cast<size_t>(i)] = (i / 300) % 3 == 0 ? 8 : (i / 300) % 3 == 1 ? 7 : 9;
  // Two parts a point, the sheet now before a volume part, now after, now beside the other.
  std::vector<int> pairs;
  static const int kPairs[4][2] = {{9, 7}, {8, 9}, {7, 8}, {9, 8}};
  for (int i = 0; i < kPoints; ++i) pairs.insert(pairs.end(), kPairs[(i / 200) % 4], kPairs[(i / 200) % 4] + 2);

  struct Case {
    const char* name;
    int search_each;
    int per_point;  // parts a point lists; 0: the one list for all
  };
  const Case cases[] = {{"walked, one list", 0, 0},
                        {"searched, one list", 1, 0},
                        {"walked, a part each", 0, 1},
                        {"walked, two parts each", 0, 2},
                        {"searched, two parts each", 1, 2}};
  const int scalars[2] = {1, 3}, vectors[1] = {2};
  PointQuery q;
  q.nscalars = 2;
  q.scalars = scalars;
  q.nvectors = 1;
  q.vectors = vectors;
  struct Result {
    std::vector<float> sv, vv;
    std::vector<int> parts;
    float remembered = 0;
    int located = 0;
  };
  const int pool_before = plat_pool_size();
  for (const Case& c : cases) {
    PointRun run;
    run.count = kPoints;
    run.points = pts.data();
    run.nparts = c.per_point != 0 ? c.per_point : 3;
    run.part_numbers = c.per_point == 0 ? one_list.data() : c.per_point == 1 ? each.data() : pairs.data();
    run.part_stride = c.per_point;
    run.search_each = c.search_each;
    // Each run from the same start: nothing remembered, the sheet's normal not yet cached.
    auto fresh = [&] {
      point_location_reset();
      part_at(s9)->normal_cached = 0;
    };
    // What the remembered location answers: its element as it is, at a point of its own.
    auto remembered = [&] {
      ScalarRecord sr[2];
      VectorRecord vr[1];
      float sv[2], vv, unused;
      int part = 0;
      const float p[3] = {0.5f, 0.5f, 0.5f};
      query_values_at_points(p, q, sv, &vv, &unused, sr, vr, nullptr, 0, 0, run.nparts, run.part_numbers, &part);
      return sv[1];
    };
    // The reference: one call per point.
    Result want;
    fresh();
    want.sv.resize(2 * kPoints);
    want.vv.resize(kPoints);
    want.parts.assign(kPoints, 0);
    for (int i = 0; i < kPoints; ++i) {
      ScalarRecord sr[2];
      VectorRecord vr[1];
      float unused = 0;
      const int force = c.search_each || i == 0 ? 1 : 0;
      int part = 0;
      const int found = query_values_at_points(
          &pts[3 * static_cast<size_t>(i)], q, &want.sv[2 * static_cast<size_t>(i)], &want.vv[static_cast<size_t>(i)],
          &unused, sr, vr, nullptr, force, 1, run.nparts, run.part_numbers + i * run.part_stride, &part);
      want.located += found;
      want.parts[static_cast<size_t>(i)] = found ? part : 0;
    }
    want.remembered = remembered();
    ASSERT_GT(want.located, kPoints / 5) << c.name;
    ASSERT_LT(want.located, kPoints) << c.name;
    for (int pool : {1, PLAT_POOL_MAX}) {
      plat_pool_set_size(pool);
      fresh();
      Result got;
      got.sv.assign(2 * kPoints, 0.0f);
      got.vv.assign(kPoints, 0.0f);
      got.parts.assign(kPoints, -1);
      float unused = 0;
      got.located = query_values_at_many_points(run, q, got.sv.data(), got.vv.data(), &unused, got.parts.data());
      got.remembered = remembered();
      EXPECT_EQ(got.located, want.located) << c.name << ", pool " << pool;
      EXPECT_EQ(std::memcmp(got.sv.data(), want.sv.data(), got.sv.size() * sizeof(float)), 0)
          << c.name << ", pool " << pool;
      EXPECT_EQ(std::memcmp(got.vv.data(), want.vv.data(), got.vv.size() * sizeof(float)), 0)
          << c.name << ", pool " << pool;
      EXPECT_EQ(got.parts, want.parts) << c.name << ", pool " << pool;
      EXPECT_EQ(std::memcmp(&got.remembered, &want.remembered, sizeof(float)), 0) << c.name << ", pool " << pool;
    }
  }
  plat_pool_set_size(pool_before);
}

}  // namespace
}  // namespace varnix
