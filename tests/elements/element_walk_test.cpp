#include "server/elements/element_walk.h"

#include <gtest/gtest.h>

#include <cmath>

#include "server/elements/point_in_element.h"
#include "server/elements/search_grid.h"
#include "server/store/data_set.h"
#include "tests/store/block_fixtures.h"
#include "tests/support/mesh_parts.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

class ElementWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    model_is_2d = 0;
  }
  void TearDown() override { test::reset_all_state(); }
};

struct Walk {
  int slot, element, type;
  double w[MAX_ELEMENT_NODES + 1] = {};
  double vec[3] = {};
  int result = -7;
};

Walk walk(int slot, int element, int type, std::array<float, 3> p, int allow_global, int variable = -1) {
  Walk r{slot, element, type};
  const int list[] = {slot >= 0 ? slot : 0};
  r.result = walk_to_element(p[0], p[1], p[2], 1, list, &r.slot, 0, &r.element, &r.type, r.w, variable, r.vec,
                             allow_global, 0);
  return r;
}

void build_records(int slot) {
  int skin = 0;
  ASSERT_EQ(init_search_parts(1, &slot, &skin, 1), 1);
}

TEST_F(ElementWalk, WithoutALocationOnlyTheSearchCanFind) {
  const int s = test::make_hexa_mesh(1, test::Lattice{4, 2, 2, 1.0f, 0, 0, 0});
  build_records(s);
  Walk r = walk(-1, -1, -1, {2.5f, 0.5f, 0.5f}, 0);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.slot, -1);
  r = walk(-1, -1, -1, {2.5f, 0.5f, 0.5f}, 1);
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.element, 2);
}

TEST_F(ElementWalk, GivesUpAfterAHundredMovesAndTheSearchTakesOver) {
  const int s = test::make_hexa_mesh(1, test::Lattice{200, 1, 1, 1.0f, 0, 0, 0});
  build_records(s);
  // 60 elements along the row: the walk gets there.
  Walk r = walk(s, 0, HEXA8, {60.5f, 0.5f, 0.5f}, 0);
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.element, 60);
  // 150 along: more than a hundred moves; without the search nothing is located.
  r = walk(s, 0, HEXA8, {150.5f, 0.5f, 0.5f}, 0);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.slot, -1);
  EXPECT_EQ(r.element, -1);
  EXPECT_EQ(r.type, -1);
  r = walk(s, 0, HEXA8, {150.5f, 0.5f, 0.5f}, 1);
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.element, 150);
  // A block walks over its lattice.
  test::reset_all_state();
  const int b = test::make_block_part(1, 6, 5, 4);
  build_records(b);
  r = walk(b, 0, HEXA8, {4.5f, 3.5f, 2.5f}, 0);
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.element, 4 + 5 * (3 + 4 * 2));
}

TEST_F(ElementWalk, APointOutsideGivesTheExitPlaneWhenAVariableIsAsked) {
  const int s = test::make_hexa_mesh(1, test::Lattice{4, 2, 2, 1.0f, 0, 0, 0});
  build_records(s);
  ASSERT_EQ(test::define_test_variable(1, SCALAR, PER_NODE), 1);
  ASSERT_EQ(test::fill_node_values(s, 1, [](float x, float, float) { return std::array<float, 9>{x}; }), 1);
  // Beyond the face x = 4, starting in element 1 (x 1..2, y 0..1, z 1..2).
  Walk r = walk(s, 1 + 4 * 2, HEXA8, {5.0f, 0.5f, 1.5f}, 1, 1);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.slot, s);
  EXPECT_EQ(r.element, 3 + 4 * 2);  // the last element of the row
  EXPECT_EQ(r.type, HEXA8);
  // The plane x = 4: its normal along x, its point on it.
  EXPECT_NE(r.vec[0], 0.0);
  EXPECT_DOUBLE_EQ(r.vec[1], 0.0);
  EXPECT_DOUBLE_EQ(r.vec[2], 0.0);
  EXPECT_DOUBLE_EQ(r.w[1], 4.0);
  // The same walk without a variable leaves nothing located.
  r = walk(s, 1 + 4 * 2, HEXA8, {5.0f, 0.5f, 1.5f}, 1);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.slot, -1);
  EXPECT_EQ(r.element, -1);
}

TEST_F(ElementWalk, AQuadWithCollinearFirstNodesTakesItsNormalFromTheOtherCorner) {
  // Nodes 1, 2, 3 on the line y = 0 ... the quad is a triangle with a node on one edge.
  const int s = test::make_test_part(1, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 1, 0}});
  test::add_test_elems(s, QUAD4, {{1, 2, 3, 4}});
  build_map(Parts[s].get(), 0, 0);
  build_records(s);
  ASSERT_EQ(test::define_test_variable(1, SCALAR, PER_NODE), 1);
  ASSERT_EQ(test::fill_node_values(s, 1, [](float, float, float) { return std::array<float, 9>{}; }), 1);
  Walk r = walk(s, 0, QUAD4, {5.0f, 5.0f, 0.0f}, 1, 1);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.element, 0);
  // The exit normal lies in the plane of the quad, not along a zero normal.
  EXPECT_DOUBLE_EQ(r.vec[2], 0.0);
  EXPECT_GT(std::hypot(r.vec[0], r.vec[1]), 0.0);
}

TEST_F(ElementWalk, SkinWalkAndTheSideFacesOfAWedgeCell) {
  const int s = test::make_quad_sheet(1, test::Lattice{3, 1, 0, 1.0f, 0, 0, 0});
  ASSERT_EQ(parts_skin_alloc(s), 1);
  PART* skin = Parts[s]->skin.get();
  skin->gui_part_num = s;
  // Two wedges per quad: cell 2i over the lower triangle (i, 0), (i + 1, 0), (i + 1, 1),
  // cell 2i + 1 over the upper one (i, 0), (i + 1, 1), (i, 1); z from 0 to 1.
  auto n = [](int i, int j, int k) { return 1 + i + 4 * j + 8 * k; };
  skin->nnode = 16;
  ASSERT_EQ(skinpart_alloc(skin, s, PCOORD, 0, 3, skin->nnode + 1, 1), 1);
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 4; ++i) {
        const size_t m = static_cast<size_t>(n(i, j, k));
        (*skin->coords)[0][m] = static_cast<float>(i);
        (*skin->coords)[1][m] = static_cast<float>(j);
        (*skin->coords)[2][m] = static_cast<float>(k);
      }
  ASSERT_EQ(skinpart_alloc(skin, s, ELECON, PENTA6, 6, 6, 1), 1);
  for (int i = 0; i < 3; ++i) {
    const int tri[2][3][2] = {{{i, 0}, {i + 1, 0}, {i + 1, 1}}, {{i, 0}, {i + 1, 1}, {i, 1}}};
    for (int c = 0; c < 2; ++c)
      for (int j = 0; j < 6; ++j) (*skin->ele_con[PENTA6])[2 * i + c][j] = n(tri[c][j % 3][0], tri[c][j % 3][1], j / 3);
  }
  skin->num_elems[PENTA6] = 6;
  ASSERT_EQ(build_map(skin, 1, 0), 1);
  int flag = 1;
  ASSERT_EQ(init_search_parts(1, &s, &flag, 1), 1);
  int slot = s, element = 0, type = PENTA6;
  double w[MAX_ELEMENT_NODES + 1], vec[3];
  EXPECT_EQ(walk_to_element_skin(2.8f, 0.2f, 0.5f, 1, &s, &slot, 0, &element, &type, w, -1, vec, 0), 1);
  EXPECT_EQ(element, 4);
  // A point above the hypotenuse of cell 2 leaves it by a side face, whose plane holds the
  // edge from (1, 0) to (2, 1).
  double point[3];
  const int face = skin_cell_exit_face(1.2f, 0.9f, 0.5f, s, 0, 2, PENTA6, w, -1, vec, point);
  ASSERT_GE(face, 0);
  ASSERT_LE(face, 2);
  const double d = (point[0] - 1.0) * vec[0] + point[1] * vec[1];
  EXPECT_NEAR(d, 0.0, 1e-6);
  EXPECT_NEAR(vec[0] + vec[1], 0.0, 1e-6);  // normal along (1, -1)
  EXPECT_EQ(skin_cell_exit_face(1.8f, 0.2f, 0.5f, s, 0, 2, PENTA6, w, -1, vec, point), POINT_INSIDE);
}

}  // namespace
}  // namespace varnix
