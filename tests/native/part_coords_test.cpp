/*
 * Checks how new coordinates reach a part's nodes from three sources: a one-axis list, whole
 * records, and the global list held in temp_arrays. Each test builds a three-node part whose file
 * node map is out of order, so a copy that skipped the map would show wrong values. The updates
 * also touch the shared model_extents, which SetUp zeroes so that widening can be read off
 * directly.
 */
#include "server/native/part_coords.h"

#include <gtest/gtest.h>

#include <vector>

#include "server/native/data_files.h"
#include "server/native/geometry_file.h"
#include "server/store/data_set.h"
#include "server/store/part_table.h"
#include "server/store/scratch_pool.h"
#include "tests/support/reset.h"
#include "tests/support/test_parts.h"

namespace varnix {
namespace {

class PartCoords : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    data_type = 10;
    Geom_change = COORD_CHANGE;
    for (float& e : model_extents) e = 0.0f;
  }
  // A three-node part whose nodes are file nodes 4, 2 and 6.
  int mapped_part(int number) {
    // Entry 0 of the map is unused because nodes count from 1. The border and feature counts are
    // nonzero only so that a test can see whether an update cleared them or left them alone.
    const int slot = test::make_test_part(number, {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}});
    PART& p = *Parts[static_cast<size_t>(slot)];
    p.fnode_map.assign({0, 4, 2, 6});
    p.num_border_nodes = 7;
    p.num_feature_nodes = 5;
    return slot;
  }
  const Array2<float>& xyz(int slot) { return *Parts[static_cast<size_t>(slot)]->coords; }
};

TEST_F(PartCoords, AListGoesThroughTheFileNodeMapAndWidensByWhatIsCopied) {
  const int slot = mapped_part(1);
  // Entries the map does not name hold extremes that must not reach the extents.
  const std::vector<float> list = {-100, -50, 20, 50, -30, 100, 40};
  // Axis 1 is y, whose extents are entries 2 and 3. Node 1 takes list[4] = -30, node 2 list[2] =
  // 20 and node 3 list[6] = 40, so the range from 0 widens to -30..40 and the unused -100 and 100
  // stay out.
  ASSERT_EQ(update_part_coords_from_list(slot, list, 1), 0);
  EXPECT_FLOAT_EQ(xyz(slot)[1][1], -30);
  EXPECT_FLOAT_EQ(xyz(slot)[1][2], 20);
  EXPECT_FLOAT_EQ(xyz(slot)[1][3], 40);
  EXPECT_FLOAT_EQ(xyz(slot)[0][1], 1);  // other axes untouched
  EXPECT_FLOAT_EQ(model_extents[2], -30);
  EXPECT_FLOAT_EQ(model_extents[3], 40);
  EXPECT_FLOAT_EQ(model_extents[0], 0);
  EXPECT_EQ(Parts[static_cast<size_t>(slot)]->num_border_nodes, 0);
  EXPECT_EQ(Parts[static_cast<size_t>(slot)]->num_feature_nodes, 0);
  // A map entry beyond the list leaves its node as it was.
  ASSERT_EQ(update_part_coords_from_list(slot, std::vector<float>{0, 1, 2, 3, 4}, 1), 0);
  EXPECT_FLOAT_EQ(xyz(slot)[1][1], 4);
  EXPECT_FLOAT_EQ(xyz(slot)[1][3], 40);
}

TEST_F(PartCoords, APartWhoseGeometryIsNotReadyIsNotTouched) {
  const int slot = mapped_part(1);
  Parts[static_cast<size_t>(slot)]->fnode_map.clear();  // an unstructured part without its map
  ASSERT_EQ(update_part_coords_from_list(slot, std::vector<float>(8, 9.0f), 0), 0);
  EXPECT_FLOAT_EQ(xyz(slot)[0][1], 1);
  EXPECT_EQ(Parts[static_cast<size_t>(slot)]->num_border_nodes, 7);
  EXPECT_FLOAT_EQ(model_extents[1], 0);
}

TEST_F(PartCoords, RecordsWidenTheExtentsAndTheGlobalListDoesNot) {
  const int a = mapped_part(1), b = mapped_part(2);
  std::vector<gcoord_rec> records(7);
  for (int n = 0; n < 7; ++n) records[static_cast<size_t>(n)] = {10.0f * n, -1.0f * n, 0.5f * n};
  // The map names records 4, 2 and 6, so the largest x is 10 * 6 = 60, the smallest y is -6 and
  // the largest z is 3.
  ASSERT_EQ(update_part_coords_from_records(a, records), 0);
  EXPECT_FLOAT_EQ(xyz(a)[0][1], 40);
  EXPECT_FLOAT_EQ(xyz(a)[1][3], -6);
  EXPECT_FLOAT_EQ(model_extents[1], 60);
  EXPECT_FLOAT_EQ(model_extents[2], -6);
  EXPECT_FLOAT_EQ(model_extents[5], 3);

  // The global list: file node n is record n - 1.
  for (float& e : model_extents) e = 0.0f;
  num_global_nodes = 6;
  ASSERT_GE(temp_array_alloc(T_GCOORD, 7, 0, 1), 0);
  for (int n = 0; n < 6; ++n) temp_arrays.gcoord[static_cast<size_t>(n)] = {100.0f + n, 200.0f + n, 300.0f + n};
  // Here the lookup is shifted by one: file node 4 reads record 3, giving x = 103, and file node 6
  // reads record 5, giving z = 305.
  ASSERT_EQ(update_part_coords_from_map(b), 0);
  EXPECT_FLOAT_EQ(xyz(b)[0][1], 103);
  EXPECT_FLOAT_EQ(xyz(b)[1][2], 201);
  EXPECT_FLOAT_EQ(xyz(b)[2][3], 305);
  for (float e : model_extents) EXPECT_FLOAT_EQ(e, 0.0f);
}

TEST_F(PartCoords, APartWithoutRowsGetsThemZeroFilled) {
  const int slot = mapped_part(1);
  PART& p = *Parts[static_cast<size_t>(slot)];
  p.coords.reset();
  std::vector<gcoord_rec> records(3, gcoord_rec{7, 8, 9});  // file nodes 4 and 6 are beyond it
  // Three records cover indices 0 to 2, so only node 2, which is file node 2, gets a value; nodes
  // 1 and 3 keep the zero fill.
  ASSERT_EQ(update_part_coords_from_records(slot, records), 0);
  ASSERT_TRUE(p.coords);
  EXPECT_FLOAT_EQ((*p.coords)[0][2], 7);
  EXPECT_FLOAT_EQ((*p.coords)[0][1], 0);
  EXPECT_FLOAT_EQ((*p.coords)[2][3], 0);
}

}  // namespace
}  // namespace varnix
