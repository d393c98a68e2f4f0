#include "server/store/classification.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/pvar.h"
#include "server/store/variables.h"
#include "tests/store/block_fixtures.h"
#include "tests/support/reset.h"
#include "tests/support/test_parts.h"

namespace varnix {
namespace {

class Classification : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    model_is_2d = 0;
  }
  void TearDown() override { test::reset_all_state(); }
};

TEST_F(Classification, PlaneDivisorFollowsTheComparisonChain) {
  float plane[4];
  const float xy[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  ASSERT_EQ(plane_from_three_points(xy, plane), 1);
  EXPECT_FLOAT_EQ(plane[0], 0.0f);
  EXPECT_FLOAT_EQ(plane[1], 0.0f);
  EXPECT_FLOAT_EQ(plane[2], 1.0f);
  EXPECT_FLOAT_EQ(plane[3], 0.0f);
  // Normal along (1, 0.5, 2): nx is taken, ny does not beat it, so nz is never compared
  // and the plane is divided by |nx|, not by the largest component.
  const float tilted[9] = {0, 0, 0, 2, 0, -1, 0, 4, -1};
  ASSERT_EQ(plane_from_three_points(tilted, plane), 1);
  EXPECT_FLOAT_EQ(std::fabs(plane[0]), 1.0f);
  EXPECT_FLOAT_EQ(plane[1] / plane[0], 0.5f);
  EXPECT_FLOAT_EQ(plane[2] / plane[0], 2.0f);
  // Normal along (0.5, 1, 2) with nx non-zero: ny beats nx, then nz beats ny.
  const float second[9] = {0, 0, 0, 4, 0, -1, 0, 2, -1};
  ASSERT_EQ(plane_from_three_points(second, plane), 1);
  EXPECT_FLOAT_EQ(std::fabs(plane[2]), 1.0f);
  const float line[9] = {0, 0, 0, 1, 1, 1, 2, 2, 2};
  EXPECT_EQ(plane_from_three_points(line, plane), -1);
}

TEST_F(Classification, RuleOrderForUnstructuredParts) {
  const int tet = test::make_test_part(1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 9);
  test::add_test_elems(tet, TETRA4, {{1, 2, 3, 4}});
  classify_part_dimension(tet);
  EXPECT_EQ(Parts[0]->dimension_state, 0);
  const int bars = test::make_test_part(2, {{0, 0, 0}, {1, 1, 0}, {0, 5, 7}}, 9);
  test::add_test_elems(bars, BAR2, {{1, 2}, {2, 3}});
  classify_part_dimension(bars);
  EXPECT_EQ(Parts[1]->dimension_state, 1);
  // Collinear first nodes: the plane comes from the first triple (1, b, b + 1) that spans one.
  const int tris = test::make_test_part(3, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0.0005f}}, 9);
  test::add_test_elems(tris, TRIA3, {{1, 3, 4}, {1, 4, 5}});
  classify_part_dimension(tris);
  EXPECT_EQ(Parts[2]->dimension_state, 1);
  (*Parts[2]->coords)[2][5] = 0.002f;
  classify_part_dimension(tris);
  EXPECT_EQ(Parts[2]->dimension_state, 2);
  const int straight = test::make_test_part(4, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 9);
  test::add_test_elems(straight, TRIA3, {{1, 2, 3}});
  classify_part_dimension(straight);
  EXPECT_EQ(Parts[3]->dimension_state, 2);
  model_is_2d = 1;  // every part of a 2-D model is planar
  classify_part_dimension(straight);
  EXPECT_EQ(Parts[3]->dimension_state, 1);
}

// A sheet of more nodes than one stretch of the plane test: one node lifted off the
// plane anywhere (either side of a stretch's end, the last node) makes it 3-D.
TEST_F(Classification, ALargeSheetIsPlanarUnlessAnyNodeLeavesThePlane) {
  constexpr int n = 9000;
  std::vector<std::array<float, 3>> xyz(n);
  for (int i = 0; i < n; ++i)
    xyz[static_cast<size_t>(i)] = {static_cast<float>(i % 100), static_cast<float>(i / 100), 1.0f};
  const int sheet = test::make_test_part(1, xyz, 9);
  test::add_test_elems(sheet, TRIA3, {{1, 2, 101}});
  classify_part_dimension(sheet);
  EXPECT_EQ(Parts[0]->dimension_state, 1);
  for (int lifted : {2, 4096, 4097, 4098, 8193, n}) {
    float& z = (*Parts[0]->coords)[2][static_cast<size_t>(lifted)];
    z = 1.01f;
    classify_part_dimension(sheet);
    EXPECT_EQ(Parts[0]->dimension_state, 2) << "node " << lifted;
    z = 1.0f;
  }
}

TEST_F(Classification, BlocksByTheirFlatAxes) {
  const int vol = test::make_block_part(1, 2, 2, 2);
  classify_part_dimension(vol);
  EXPECT_EQ(Parts[0]->dimension_state, 0);
  const int line = test::make_block_part(2, 1, 5, 1);
  classify_part_dimension(line);
  EXPECT_EQ(Parts[1]->dimension_state, 1);
  EXPECT_EQ(Parts[1]->free_axes[0], 1);
  EXPECT_EQ(Parts[1]->free_axes[1], -1);
  // A flat block on a tilted plane is planar; one node 0.002 off makes it non-planar.
  const int sheet = test::make_block_part(3, 3, 1, 3);
  PART& p = *Parts[2];
  for (int n = 1; n <= p.nnode; ++n)
    (*p.coords)[1][static_cast<size_t>(n)] = 0.5f * (*p.coords)[0][static_cast<size_t>(n)];
  classify_part_dimension(sheet);
  EXPECT_EQ(p.dimension_state, 1);
  EXPECT_EQ(p.free_axes[0], 0);
  EXPECT_EQ(p.free_axes[1], 2);
  (*p.coords)[1][9] += 0.002f;
  classify_part_dimension(sheet);
  EXPECT_EQ(p.dimension_state, 2);
}

// A scalar variable at index 1 with the given location.
void make_scalar(int location) {
  ASSERT_GE(vars_init_slot(1, 0, 0, 1), 0);
  FVAR& f = *Vars[1];
  f.defined = 1;
  f.active = 1;
  f.type = SCALAR;
  f.vref = static_cast<uint32_t>(location);
}

TEST_F(Classification, UndefinedScanAndRemovalMoveIdsAndValues) {
  make_scalar(PER_ELEM);
  const int slot = test::make_test_part(1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, 1);
  test::add_test_elems(slot, TRIA3, {{1, 2, 3}, {2, 4, 3}, {1, 4, 3}});
  PART& p = *Parts[0];
  p.eleid[TRIA3] = {100, 200, 300};
  p.elem_maps_built = 1;
  ASSERT_EQ(inpvar_alloc(slot, 0, 1, PER_ELEM, 1), 1);
  auto& b = p.va[1]->re->type[TRIA3].sca;
  b[0][0] = 1.0f;
  b[1][0] = undef_value;
  b[2][0] = 3.0f;
  scan_part_var_defined(slot, 1);
  EXPECT_EQ(p.va[1]->has_defined, 1);
  EXPECT_EQ(p.va[1]->has_undefined, 1);
  remove_undefined_elements(slot, 1);
  EXPECT_EQ(p.num_elems[TRIA3], 2);
  EXPECT_EQ((*p.ele_con[TRIA3])[1][1], 4);
  EXPECT_EQ(p.eleid[TRIA3][1], 300);
  EXPECT_FLOAT_EQ(b[1][0], 3.0f);
  EXPECT_EQ(p.va[1]->has_undefined, 0);
  EXPECT_EQ(p.elem_maps_built, 0);
  // Nothing undefined left: nothing changes.
  remove_undefined_elements(slot, 1);
  EXPECT_EQ(p.num_elems[TRIA3], 2);
}

TEST_F(Classification, RemovalLeavesBlocksAlone) {
  make_scalar(PER_NODE);
  const int slot = test::make_block_part(1, 3, 2, 1);
  ASSERT_EQ(inpvar_alloc(slot, 0, 1, PER_NODE, 1), 1);
  PART& p = *Parts[0];
  p.va[1]->rn->sca[1] = undef_value;
  scan_part_var_defined(slot, 1);
  EXPECT_EQ(p.va[1]->has_undefined, 1);
  EXPECT_EQ(p.va[1]->has_defined, 1);
  remove_undefined_elements(slot, 1);
  EXPECT_EQ(p.num_elems[QUAD4], 2);
  EXPECT_EQ(p.num_cells, 2);
}

TEST_F(Classification, SmallestVolumeElementSkipsElementsFlatAlongX) {
  // Tetra A spans 1 x 2 x 3; tetra B is flat along x (no volume) with tiny y and z extents.
  const int slot =
      test::make_test_part(1, {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {5, 0, 0}, {5, 0.1f, 0}, {5, 0, 0.1f}}, 0);
  test::add_test_elems(slot, TETRA4, {{1, 2, 3, 4}});
  EXPECT_FLOAT_EQ(part_min_volume_element_size(slot, 1e-6f), 1.0f);
  test::add_test_elems(slot, TETRA4, {{5, 6, 7, 5}});
  EXPECT_FLOAT_EQ(part_min_volume_element_size(slot, 1e-6f), 1.0f);
  // A hexa of 2 x 0.5 x 0.25 gives its smallest extent.
  const int hexa = test::make_test_part(2,
                                        {{0, 0, 0},
                                         {2, 0, 0},
                                         {2, 0.5f, 0},
                                         {0, 0.5f, 0},
                                         {0, 0, 0.25f},
                                         {2, 0, 0.25f},
                                         {2, 0.5f, 0.25f},
                                         {0, 0.5f, 0.25f}},
                                        0);
  test::add_test_elems(hexa, HEXA8, {{1, 2, 3, 4, 5, 6, 7, 8}});
  EXPECT_FLOAT_EQ(part_min_volume_element_size(hexa, 1e-6f), 0.25f);
  // Surface elements are not volume elements.
  const int surface = test::make_test_part(3, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  test::add_test_elems(surface, TRIA3, {{1, 2, 3}});
  EXPECT_FLOAT_EQ(part_min_volume_element_size(surface, 1e-6f), -1.0f);
}

}  // namespace
}  // namespace varnix
