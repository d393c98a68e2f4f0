/*
 * Exercises the global list of computed objects, kept as parallel arrays of kinds and ids, and the
 * recipes that tie variables to parts. The fixture clears all global state before a test, load()
 * fills the list through computed_order_add, and list() reads it back as pairs so that a whole
 * ordering can be compared at once. The last test leaves the list alone and edits the part lists
 * of the recipes in How_NCV_var.
 */
#include "server/calculator/computed_order.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "server/calculator/recipes.h"
#include "server/core/error.h"
#include "server/store/part_table.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

using Entry = std::pair<int, int>;  // kind, id

class ComputedOrderList : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_all_state(); }
  void load(const std::vector<Entry>& entries) {
    // A failed ASSERT here returns from load() only, so the calling test would go on with a partly
    // filled list.
    for (auto [k, id] : entries) ASSERT_EQ(computed_order_add(k, id), 1);
  }
  std::vector<Entry> list() const {
    std::vector<Entry> out;
    for (int i = 0; i < computed_order.count; ++i) out.emplace_back(computed_order.kinds[i], computed_order.ids[i]);
    return out;
  }
};

TEST_F(ComputedOrderList, ReRegisteringAVariableKeepsTheOrder) {
  load({{0, 5}, {0, 7}, {1, 9}});
  ASSERT_EQ(computed_order_add(0, 7), 1);
  EXPECT_EQ(list(), (std::vector<Entry>{{0, 5}, {0, 7}, {1, 9}}));
  ASSERT_EQ(computed_order_add(0, 5), 1);
  EXPECT_EQ(list(), (std::vector<Entry>{{0, 5}, {0, 7}, {1, 9}}));
}

TEST_F(ComputedOrderList, ReRegisteringAPartMovesItAndItsDependantsToTheEnd) {
  // Only variable 6 uses part 4, so the pair (-3, 4), (0, 6) moves behind (0, 5), whose recipe
  // lists part 2. The part stays ahead of its dependant.
  load({{-3, 4}, {0, 5}, {0, 6}});
  How_NCV_var[6] = std::make_unique<compute_recipe>();
  How_NCV_var[6]->part_list = {4};
  How_NCV_var[6]->part_count = 1;
  How_NCV_var[5] = std::make_unique<compute_recipe>();
  How_NCV_var[5]->part_list = {2};
  How_NCV_var[5]->part_count = 1;
  ASSERT_EQ(computed_order_add(-3, 4), 1);
  EXPECT_EQ(list(), (std::vector<Entry>{{0, 5}, {-3, 4}, {0, 6}}));
}

TEST_F(ComputedOrderList, RemoveTakesOnlyTheFirstMatchOfIdAndKind) {
  load({{0, 5}, {1, 5}, {-1, 3}});
  // Id 5 is listed, but not under kind 4, so nothing may go; id 99 is not listed at all.
  computed_order_remove(4, 5);
  computed_order_remove(0, 99);
  EXPECT_EQ(list(), (std::vector<Entry>{{0, 5}, {1, 5}, {-1, 3}}));
  computed_order_remove(1, 5);
  EXPECT_EQ(list(), (std::vector<Entry>{{0, 5}, {-1, 3}}));
}

TEST_F(ComputedOrderList, AFullListRefusesANewObject) {
  for (int i = 0; i < COMPUTED_ORDER_MAX; ++i) computed_order_add(0, i);
  EXPECT_EQ(computed_order.count, COMPUTED_ORDER_MAX);
  EXPECT_EQ(computed_order_add(1, 1), -1);
  EXPECT_EQ(error_state, ERR_TABLE_LIMIT);
  EXPECT_EQ(computed_order.count, COMPUTED_ORDER_MAX);
  EXPECT_EQ(computed_order_add(0, 3), 1) << "moving an entry still works";
  // Entry 3 is a variable already listed, so the call answers 1 without needing a free slot, and
  // the last id stays in place.
  EXPECT_EQ(computed_order.ids[COMPUTED_ORDER_MAX - 1], COMPUTED_ORDER_MAX - 1);
}

TEST_F(ComputedOrderList, DroppingAPartRemovesItFromEveryRecipeUpToThreeTimes) {
  ASSERT_GE(parts_alloc(0), 0);
  part_count = 1;
  Parts[0]->gui_part_num = 7;
  How_NCV_var[1] = std::make_unique<compute_recipe>();
  How_NCV_var[1]->part_list = {7, 2, 7, 7, 7, 3};
  How_NCV_var[1]->part_count = 6;
  How_NCV_var[2] = std::make_unique<compute_recipe>();
  How_NCV_var[2]->part_list = {7};
  How_NCV_var[2]->part_count = 1;
  // The argument is the slot, 0, while the recipes name the part by its gui_part_num, 7. Three of
  // the four 7s go: {7, 2, 7, 7, 7, 3} becomes {2, 7, 3}.
  drop_part_from_recipes(0);
  EXPECT_EQ(How_NCV_var[1]->part_count, 3);
  EXPECT_EQ(std::vector<int>(How_NCV_var[1]->part_list.begin(), How_NCV_var[1]->part_list.begin() + 3),
            (std::vector<int>{2, 7, 3}));
  EXPECT_EQ(How_NCV_var[2]->part_count, 0);
}

}  // namespace
}  // namespace varnix
