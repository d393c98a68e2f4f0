/*
 * Builds feature lines on small hand-made parts and checks which edges come out, their node order
 * and the element each line belongs to. A test makes a part in the global store, runs
 * build_part_features on its slot with an angle in degrees and a displacement variable with its
 * factor (-1 and 0 for none), then reads the results from the part. Most tests pass these through
 * feature_edges, which turns the lines into a set of node pairs. An edge is expected when only one
 * face has it or when its two faces meet at more than the angle. Slots index the global Parts, so
 * state is reset around each test and between passes of a loop that rebuilds a part.
 */
#include "server/derived/feature_angles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "server/store/iblanking.h"
#include "server/store/scratch_pool.h"
#include "tests/store/block_fixtures.h"
#include "tests/support/reset.h"
#include "tests/support/test_parts.h"

namespace varnix {
namespace {

using test::add_test_elems;
using test::make_test_part;

class FeatureAngles : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_all_state(); }
  void TearDown() override { test::reset_all_state(); }
};

// The feature lines of a part as sets of part-node pairs (ends only).
std::set<std::pair<int, int>> feature_edges(const PART& p) {
  // The smaller node goes first, so direction does not matter, and a line filed twice would count
  // once here; tests that care about duplicates check num_feature_elems as well.
  std::set<std::pair<int, int>> out;
  for (int t = BAR2; t <= BAR3; ++t)
    for (int i = 0; i < p.num_feature_elems[t]; ++i) {
      // A line's row holds indices into feature_map, which gives the part's own node numbers. The
      // last entry of the row is the far end for both types, as a BAR3 keeps its middle node in
      // between.
      const int32_t* r = p.ele_con_feature[t][i];
      int a = p.feature_map[r[0]], b = p.feature_map[r[nodes_per_element[t] - 1]];
      out.insert({std::min(a, b), std::max(a, b)});
    }
  return out;
}

// A flat 3 x 3 grid of nodes (1..9) and four quad4 elements.
int flat_square(bool flip_one = false) {
  std::vector<std::array<float, 3>> xyz;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) xyz.push_back({float(i), float(j), 0.0f});
  const int s = make_test_part(1, xyz);
  std::vector<std::vector<int>> q = {{1, 2, 5, 4}, {2, 3, 6, 5}, {4, 5, 8, 7}, {5, 6, 9, 8}};
  // The same cell as {2, 3, 6, 5} walked the other way round, so its normal points opposite to its
  // neighbours'. The edges it shares must still count as flat, not as folds of 180 degrees.
  if (flip_one) q[1] = {2, 5, 6, 3};
  add_test_elems(s, QUAD4, q);
  return s;
}

TEST_F(FeatureAngles, FlatSquareHasOnlyItsOuterEdges) {
  for (bool flip : {false, true}) {
    test::reset_all_state();
    const int s = flat_square(flip);
    build_part_features(s, 10.0f, -1, 0.0f);
    const PART& p = *Parts[s];
    // The grid has 12 edges: the 4 that meet at node 5 lie between coplanar quads and drop out,
    // leaving 8 lines over every node but 5.
    EXPECT_EQ(p.num_feature_elems[BAR2], 8) << "flip " << flip;
    EXPECT_EQ(p.num_feature_nodes, 8);
    auto e = feature_edges(p);
    EXPECT_EQ(e.count({2, 5}), 0u);
    EXPECT_EQ(e.count({4, 5}), 0u);
    EXPECT_EQ(e.count({1, 2}), 1u);
    EXPECT_FLOAT_EQ(feature_param_angle(&p), 10.0f);
    for (int i = 0; i < 8; ++i) {
      int t = -1, el = -1;
      ASSERT_EQ(get_feature_parent(&p, i, &t, &el), 1);
      EXPECT_EQ(t, QUAD4);
      EXPECT_TRUE(el >= 0 && el < 4);
    }
    int t, el;
    // Lines are numbered from 0, so with 8 lines index 8 is the first one past the end.
    EXPECT_EQ(get_feature_parent(&p, 8, &t, &el), -1);
  }
}

// Two triangles sharing edge 1-2, the second turned by `fold` degrees about it.
int folded_pair(double fold) {
  const double r = fold * M_PI / 180.0;
  // Fold 0 puts node 4 at (0.5, -1, 0), in the plane of the first triangle; fold 30 puts it at
  // (0.5, -0.87, 0.5), so the normals differ by 30 degrees.
  std::vector<std::array<float, 3>> xyz = {
      {0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0.5f, -float(std::cos(r)), float(std::sin(r))}};
  const int s = make_test_part(2, xyz, 2);
  add_test_elems(s, TRIA3, {{1, 2, 3}, {2, 1, 4}});
  return s;
}

TEST_F(FeatureAngles, FoldedTrianglesEdgeFollowsTheAngle) {
  struct Case {
    float angle;
    // The fold is 30 degrees, so the two angles bracket it: 29 keeps the shared edge and 31 drops
    // it.
    bool sharp;
  } cases[] = {{29.0f, true}, {31.0f, false}};
  for (auto c : cases) {
    test::reset_all_state();
    const int s = folded_pair(30.0);
    build_part_features(s, c.angle, -1, 0.0f);
    auto e = feature_edges(*Parts[s]);
    EXPECT_EQ(e.count({1, 2}), c.sharp ? 1u : 0u) << c.angle;
    // Two triangles have 5 distinct edges, of which 4 are outer ones that stay whatever the angle.
    EXPECT_EQ(e.size(), c.sharp ? 5u : 4u);
  }
}

TEST_F(FeatureAngles, DisplacementBendsTheFacesFirst) {
  const int s = folded_pair(0.0);  // flat
  PART& p = *Parts[s];
  p.va.resize(3);
  p.va[2] = std::make_unique<PVAR>();
  p.va[2]->rn = std::make_unique<PVAR_NODES>();
  // Node values are indexed by node number from 1, so four nodes need five entries.
  p.va[2]->rn->vec.assign(5, VEC3{0, 0, 0});
  p.va[2]->rn->vec[4] = {0, 0, 1};  // lifts node 4 by 45 degrees with factor 1
  build_part_features(s, 30.0f, 2, 1.0f);
  EXPECT_EQ(feature_edges(p).count({1, 2}), 1u);
  // The second build starts with no feature nodes counted. Without a variable it must find the
  // pair flat again, which also shows that the first build left the stored coordinates unmoved.
  p.num_feature_nodes = 0;
  build_part_features(s, 30.0f, -1, 0.0f);
  EXPECT_EQ(feature_edges(p).count({1, 2}), 0u);
}

TEST_F(FeatureAngles, Quad8GivesBar3LinesEndMiddleEnd) {
  // One quad8: corners 1..4, midsides 5..8.
  const int s =
      make_test_part(3, {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {1, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 1, 0}});
  add_test_elems(s, QUAD8, {{1, 2, 3, 4, 5, 6, 7, 8}});
  build_part_features(s, 10.0f, -1, 0.0f);
  const PART& p = *Parts[s];
  ASSERT_EQ(p.num_feature_elems[BAR3], 4);
  EXPECT_EQ(p.num_feature_elems[BAR2], 0);
  // First edge in edge order: positions (0, 7, 3) = nodes 1, 8, 4.
  const int32_t* r = p.ele_con_feature[BAR3][0];
  EXPECT_EQ(p.feature_map[r[0]], 1);
  EXPECT_EQ(p.feature_map[r[1]], 8);
  EXPECT_EQ(p.feature_map[r[2]], 4);
}

TEST_F(FeatureAngles, BarsOnlyAreTheirOwnFeatureLines) {
  const int s = make_test_part(4, {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {9, 9, 9}});
  add_test_elems(s, BAR2, {{1, 2}, {2, 3}});
  build_part_features(s, 30.0f, -1, 0.0f);
  const PART& p = *Parts[s];
  EXPECT_EQ(p.num_feature_elems[BAR2], 2);
  EXPECT_EQ(p.num_feature_nodes, 3);  // node 4 is in no element
  int t, el;
  ASSERT_EQ(get_feature_parent(&p, 1, &t, &el), 1);
  EXPECT_EQ(t, BAR2);
  EXPECT_EQ(el, 1);
}

TEST_F(FeatureAngles, HexaVolumeGivesItsTwelveEdgesWithTheVolumeAsParent) {
  const int s =
      make_test_part(5, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}, 0);
  add_test_elems(s, HEXA8, {{1, 2, 3, 4, 5, 6, 7, 8}});
  build_part_features(s, 30.0f, -1, 0.0f);
  const PART& p = *Parts[s];
  // Nothing here builds the border beforehand; build_part_features has to make it to get faces for
  // a volume.
  EXPECT_GT(p.num_border_nodes, 0);
  EXPECT_EQ(p.num_feature_elems[BAR2], 12);
  EXPECT_EQ(p.num_feature_nodes, 8);
  for (int i = 0; i < 12; ++i) {
    int t = -1, el = -1;
    ASSERT_EQ(get_feature_parent(&p, i, &t, &el), 1);
    // The lines are found on border quads, yet the parent reported is the hexahedron behind them.
    // All 12 edges join faces at 90 degrees, well over the 30 given.
    EXPECT_EQ(t, HEXA8);
    EXPECT_EQ(el, 0);
  }
}

TEST_F(FeatureAngles, EdgeOfThreeFacesComparesTheFirstTwo) {
  // Three triangles on edge 1-2: the first two coplanar (smooth), the third upright.
  const int s = make_test_part(6, {{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0.5f, -1, 0}, {0.5f, 0, 1}}, 2);
  add_test_elems(s, TRIA3, {{1, 2, 3}, {2, 1, 4}, {1, 2, 5}});
  build_part_features(s, 30.0f, -1, 0.0f);
  auto e = feature_edges(*Parts[s]);
  // The smooth pair removed the record; the third face then files the edge alone.
  EXPECT_EQ(e.count({1, 2}), 1u);
}

TEST_F(FeatureAngles, CollapsedQuadFilesOnlyEdgesBeforeTheRepeat) {
  // Quad 1 2 3 3: edges (1,3) then (3,3) stops the walk; (3,2) and (2,1) are never filed.
  const int s = make_test_part(7, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
  add_test_elems(s, QUAD4, {{1, 2, 3, 3}});
  build_part_features(s, 30.0f, -1, 0.0f);
  auto e = feature_edges(*Parts[s]);
  EXPECT_EQ(e.size(), 1u);
  EXPECT_EQ(e.count({1, 3}), 1u);
}

TEST_F(FeatureAngles, BadConnectivityNeverIndexesOutsideThePart) {
  const int s = make_test_part(8, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
  add_test_elems(s, TRIA3, {{1, 2, 3}, {1, 2, 99}, {-4, 2, 3}});
  build_part_features(s, 30.0f, -1, 0.0f);
  // Only the first triangle has all its nodes in 1..3; the result is no more than its three edges.
  EXPECT_EQ(feature_edges(*Parts[s]).size(), 3u);
}

TEST_F(FeatureAngles, StructuredQuadBlockFoldsAndAbsentCells) {
  // 3 x 3 nodes (node = i + 3 j + 1), 2 x 2 quad cells. Lifting the column i = 2 folds
  // cells 1 and 3 by 45 degrees along the line of nodes 2, 5, 8.
  struct Case {
    float angle;
    bool sharp;
  } cases[] = {{30.0f, true}, {50.0f, false}};
  for (auto c : cases) {
    test::reset_all_state();
    const int s = test::make_block_part(20, 3, 3, 1);
    PART& p = *Parts[s];
    ASSERT_EQ(p.cell_type, QUAD4);
    for (int n : {3, 6, 9}) p.coords.writable()[2][static_cast<size_t>(n)] = 1.0f;
    build_part_features(s, c.angle, -1, 0.0f);
    auto e = feature_edges(p);
    EXPECT_EQ(e.count({2, 5}), c.sharp ? 1u : 0u) << c.angle;
    EXPECT_EQ(e.count({5, 8}), c.sharp ? 1u : 0u) << c.angle;
    EXPECT_EQ(e.count({4, 5}), 0u);
    // The outline gives 8 edges; the fold adds 2-5 and 5-8 when 45 degrees exceeds the angle.
    EXPECT_EQ(e.size(), c.sharp ? 10u : 8u);
    int t = -1, el = -1;
    ASSERT_EQ(get_feature_parent(&p, 0, &t, &el), 1);
    EXPECT_EQ(t, QUAD4);
  }
  // An absent cell files no edges: the L of the three other cells is outlined.
  test::reset_all_state();
  const int s = test::make_block_part(21, 3, 3, 1, true);
  // The codes must be assigned before the mask below can clear the state of one cell.
  ASSERT_EQ(block_assign_cell_codes(s), 1);
  PART& p = *Parts[s];
  // Cell codes are indexed by cell from 0, here 1 + 2 x 1 = 3, the cell on nodes 5, 6, 9 and 8.
  // Edges 5-6 and 5-8 are then left with one cell each and become outline, while 6-9 and 8-9
  // vanish with node 9.
  p.iblank.writable()[3].cell_code &= ~CELL_STATE_MASK;  // cell (1, 1) absent
  build_part_features(s, 30.0f, -1, 0.0f);
  auto e = feature_edges(p);
  EXPECT_EQ(e, (std::set<std::pair<int, int>>{{1, 2}, {2, 3}, {3, 6}, {5, 6}, {5, 8}, {7, 8}, {4, 7}, {1, 4}}));
}

}  // namespace
}  // namespace varnix
