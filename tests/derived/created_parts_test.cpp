#include "server/derived/created_parts.h"

#include <gtest/gtest.h>

#include <vector>

#include "server/core/alloc.h"
#include "server/results/computed_order.h"
#include "server/store/part_delete.h"
#include "tests/support/reset.h"
#include "tests/support/test_parts.h"

namespace varnix {
namespace {

class CreatedParts : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_all_state(); }
  void TearDown() override { test::reset_all_state(); }
};

TEST_F(CreatedParts, RegistrationReusesTheRecordAndCountsOnlyNewNumbers) {
  for (int n : {1, 2, 3}) test::make_test_part(n, {{0, 0, 0}});
  // A number that names no part is not registered.
  EXPECT_EQ(register_created_part(9, true, part_type_code::CLIP_CYLINDER, std::vector<int>{1}), nullptr);
  EXPECT_EQ(created_part_count, 0);

  created_part_recipe* r = register_created_part(3, true, part_type_code::CLIP_CYLINDER, std::vector<int>{1, 2});
  ASSERT_NE(r, nullptr);
  r->iparam[0] = clip_tool_kind::CYLINDER;
  r->fparam[0] = 2.5f;
  EXPECT_EQ(created_part_count, 1);
  EXPECT_EQ(r->parent_count, 2);
  // The same number as a severed part: its own words change, the clip's radius stays, the
  // count does not move.
  r = register_created_part(3, false, part_type_code::SEVERED, std::vector<int>{2});
  ASSERT_NE(r, nullptr);
  r->iparam[2] = 2;
  EXPECT_EQ(r->kind, part_type_code::SEVERED);
  EXPECT_EQ(r->parents, std::vector<int>{2});
  EXPECT_EQ(r->parent_count, 1);
  EXPECT_EQ(r->fparam[0], 2.5f);
  EXPECT_EQ(created_part_count, 1);
  EXPECT_EQ(computed_order.count, 1);

  // A record that cannot be had registers nothing at all.
  alloc_fail_after(1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(register_created_part(2, true, part_type_code::ISOSURFACE, std::vector<int>{1}), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Created part store array"), std::string::npos);
  alloc_fail_after(0);
  EXPECT_EQ(created_part_recipe_of(2), nullptr);
  EXPECT_EQ(created_part_count, 1);
  EXPECT_EQ(computed_order.count, 1);

  // Deleting the part takes its recipe, its count and its place in the order.
  int slot = -1;
  delete_part(3, &slot);
  EXPECT_EQ(created_part_recipe_of(3), nullptr);
  EXPECT_EQ(created_part_count, 0);
  EXPECT_EQ(computed_order.count, 0);
}

}  // namespace
}  // namespace varnix
