/*
 * Checks how compute recipes are allocated, looked up and restored from an archive. Ordinary
 * recipes live in How_NCV_var and those of derived parts in created_part_store, both global, so
 * state is reset before each test.
 */
#include "server/calculator/recipes.h"

#include <gtest/gtest.h>

#include <cstring>

#include <string>

#include "server/core/alloc.h"
#include "server/core/error.h"
#include "server/derived/created_parts.h"
#include "server/session/main_section.h"
#include "tests/support/reset.h"
#include "tests/support/section_file.h"

namespace varnix {
namespace {

class Recipes : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_all_state(); }
};

TEST_F(Recipes, FreshRecipeAndWhoCountsAsComputed) {
  ASSERT_EQ(alloc_compute_recipe(12, 1), 1);
  const compute_recipe_image img = compute_recipe_to_image(*How_NCV_var[12]);
  for (size_t w = 0; w < 92; ++w) {
    int32_t word;
    std::memcpy(&word, img.bytes + 4 * w, 4);
    // Words 7 to 18 of a fresh image, twelve in all, hold -1 and the other eighty hold 0.
    EXPECT_EQ(word, w >= 7 && w <= 18 ? -1 : 0) << w;
  }
  EXPECT_TRUE(has_compute_recipe(1, 12));
  EXPECT_TRUE(has_compute_recipe(4, 12));
  EXPECT_FALSE(has_compute_recipe(-1, 12));  // a constant's recipe never counts here
  EXPECT_FALSE(has_compute_recipe(0, 13));
  // Variable 300 has no entry; a derived part's recipe goes to its own store.
  EXPECT_EQ(alloc_compute_recipe(300, 0), -1);
  // Kind -3 sends the recipe to created_part_store, where 4999 is a usable index although
  // How_NCV_var already refuses 300.
  ASSERT_EQ(alloc_compute_recipe(4999, -3), 1);
  EXPECT_TRUE(created_part_store[4999]);
}

TEST_F(Recipes, FailedAllocationLeavesTheEntryEmpty) {
  // Armed after the reset in SetUp, so the allocation that fails is the recipe's own.
  alloc_fail_after(1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(alloc_compute_recipe(5, 0), -1);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("E> How_NCV_var array()"), std::string::npos) << log;
  EXPECT_NE(log.find("D1CALLOC memory allocation failed."), std::string::npos);
  EXPECT_EQ(error_state, 1);
  EXPECT_FALSE(How_NCV_var[5]);
}

TEST_F(Recipes, ArchiveRefusesRecipesThatCannotBeReplayed) {
  struct Case {
    int type, slot, part;
    const char* want;
  } cases[] = {
      {7, -1, 1, "main_bkup: recipe type count 7"},        {77, -1, 1, "main_bkup: recipe type count 77"},
      {18, 301, 1, "main_bkup: recipe input count 301"},   {18, -2, 1, "main_bkup: recipe input count -2"},
      {18, 3, 0, "main_bkup: recipe part number count 0"}, {18, 3, 5000, "main_bkup: recipe part number count 5000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // The fixture resets once per test, so each case has to clear the previous one's state itself.
    SetUp();
    auto r = std::make_unique<compute_recipe>();
    r->compute_type = c.type;
    r->inputs[3] = c.slot;
    r->part_count = 2;
    // The first part number is acceptable, so the part cases show that later entries of the list
    // are checked too.
    r->part_list = {1, c.part};
    How_NCV_var[9] = std::move(r);
    test::SectionFile s;
    // Saving accepts the bad recipe; the refusal comes only when it is read back.
    ASSERT_EQ(main_data(s.f, BACKUP_SAVE), 1);
    // Clears the recipe from memory, so the restore works from the file alone.
    SetUp();
    std::rewind(s.f);
    testing::internal::CaptureStderr();
    EXPECT_EQ(main_data(s.f, BACKUP_RESTORE), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(c.want), std::string::npos);
  }
}

}  // namespace
}  // namespace varnix
