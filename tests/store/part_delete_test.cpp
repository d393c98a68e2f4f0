#include "server/store/part_delete.h"

#include <gtest/gtest.h>

#include <cstring>

#include "server/calculator/computed_order.h"
#include "server/core/alloc.h"
#include "server/core/wire.h"
#include "server/derived/created_parts.h"
#include "server/store/option_values.h"
#include "server/store/var_pointers.h"
#include "tests/support/link_pair.h"
#include "tests/support/reset.h"
#include "tests/support/test_parts.h"

namespace varnix {
namespace {

class PartDelete : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    for (int n : {11, 12, 13}) {
      ASSERT_GE(test::make_test_part(n, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}), 0);
      test::add_test_elems(part_count - 1, TRIA3, {{1, 2, 3}});
    }
  }
  void TearDown() override { test::reset_all_state(); }
};

TEST_F(PartDelete, FirstSlotMovesTheOthersWithTheirRecords) {
  ASSERT_EQ(parts_skin_alloc(2), 1);
  Parts[2]->skin->gui_part_num = 2;
  part_settings.iso_field_var[2] = 7;
  PALLOC* palloc13 = Palloc[2].get();
  int slot = -2;
  delete_part(11, &slot);
  EXPECT_EQ(slot, 0);
  EXPECT_EQ(part_count, 2);
  EXPECT_EQ(part_slot_map[11], -1);
  EXPECT_EQ(part_slot_map[12], 0);
  EXPECT_EQ(part_slot_map[13], 1);
  EXPECT_EQ(Parts[1]->gui_part_num, 13);
  EXPECT_EQ(Parts[1]->skin->gui_part_num, 1);
  EXPECT_EQ(Palloc[1].get(), palloc13);
  EXPECT_TRUE(Salloc[1]);
  EXPECT_EQ(part_settings.iso_field_var[1], 7);  // the cache follows its part
  EXPECT_FALSE(Parts[2]);
  EXPECT_FALSE(Palloc[2]);
  EXPECT_FALSE(Origs[2]);
  EXPECT_FALSE(Salloc[2]);
  EXPECT_NE(used_part_numbers[11], -1);  // the number stays taken
}

TEST_F(PartDelete, LastAndUnknownNumbers) {
  int slot = -2;
  delete_part(13, &slot);
  EXPECT_EQ(slot, 2);
  EXPECT_EQ(part_count, 2);
  EXPECT_FALSE(Parts[2]);
  for (int n : {13, 99, -5, 5000, 1 << 30}) {
    delete_part(n, &slot);
    EXPECT_EQ(slot, -1) << n;
  }
  EXPECT_EQ(part_count, 2);
  EXPECT_EQ(part_slot_map[12], 1);
}

TEST_F(PartDelete, DerivedPartTakesItsRecipeAndOrderEntry) {
  created_part_store[12] = std::make_unique<created_part_recipe>();
  created_part_count = 1;
  ASSERT_EQ(computed_order_add(CKIND_PART, 12), 1);
  ASSERT_EQ(computed_order_add(CKIND_SCALAR, 3), 1);
  int slot;
  delete_part(11, &slot);  // a model part: neither is touched
  EXPECT_EQ(created_part_count, 1);
  EXPECT_EQ(computed_order.count, 2);
  delete_part(12, &slot);
  EXPECT_EQ(created_part_count, 0);
  EXPECT_FALSE(created_part_store[12]);
  ASSERT_EQ(computed_order.count, 1);
  EXPECT_EQ(computed_order.ids[0], 3);
}

TEST_F(PartDelete, SharedSecondLevelArraysAreFreedOnce) {
  PART& p = *Parts[1];
  p.coords2.share_from(p.coords);
  p.ele_con2[TRIA3].share_from(p.ele_con[TRIA3]);
  int slot;
  delete_part(12, &slot);
  EXPECT_EQ(slot, 1);
  EXPECT_EQ(part_count, 2);
}

TEST_F(PartDelete, ResetKeepsArraysForASameSizeRebuild) {
  PART& p = *Parts[1];
  std::strcpy(p.description, "wing");
  p.geom_time = 3.0f;
  p.loaded = 1;
  int slot;
  reset_part(12, &slot);
  EXPECT_EQ(slot, 1);
  EXPECT_EQ(p.gui_part_num, 12);
  for (char c : p.description) EXPECT_EQ(c, 0);
  EXPECT_EQ(p.iblank_select, 2);
  EXPECT_FLOAT_EQ(p.geom_time, -1.0f);
  EXPECT_EQ(p.nnode, 0);
  EXPECT_EQ(p.num_elems[TRIA3], 0);
  EXPECT_EQ(p.sweep_source_lab, -1);
  const long before = alloc_request_count();
  EXPECT_EQ(inpart_alloc(slot, PCOORD, 0, 3, 4, 0), 1);
  EXPECT_EQ(inpart_alloc(slot, ELECON, TRIA3, 1, 3, 0), 1);
  EXPECT_EQ(alloc_request_count(), before);
  reset_part(77, &slot);
  EXPECT_EQ(slot, -1);
}

TEST_F(PartDelete, DeleteCommandOverTheLink) {
  test::LinkPair lp;
  ASSERT_EQ(ccsint(lp.peer(), 12), 0);
  delete_part_cmd();
  EXPECT_EQ(part_count, 2);
  EXPECT_EQ(part_slot_map[12], -1);
  EXPECT_EQ(part_slot_map[13], 1);
  ASSERT_EQ(ccsint(lp.peer(), 4321), 0);  // no such part: nothing happens
  delete_part_cmd();
  EXPECT_EQ(part_count, 2);
  EXPECT_EQ(lp.pending_bytes(), 0);  // "delete" never replies
}

}  // namespace
}  // namespace varnix
