#include "server/derived/created_parts.h"

#include <gtest/gtest.h>

#include <vector>

#include "server/calculator/computed_order.h"
#include "server/core/alloc.h"
#include "server/results/derived_parts.h"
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
  const int parents[2] = {1, 2};
  ASSERT_EQ(record_created_part(3, 1, part_type_code::CLIP_CYLINDER, parents, 2, nullptr, 0), 1);
  created_part_recipe* r = created_part_recipe_of(3);
  ASSERT_NE(r, nullptr);
  r->iparam[0] = clip_tool_kind::CYLINDER;
  r->fparam[0] = 2.5f;
  EXPECT_EQ(created_part_count, 1);
  EXPECT_EQ(r->parent_count, 2);
  // The same number as a severed part: its own words change, the clip's radius stays, the
  // count does not move.
  const int sever_words[3] = {clip_tool_kind::CYLINDER, 3, 2};
  ASSERT_EQ(record_created_part(3, 0, part_type_code::SEVERED, parents + 1, 1, sever_words, 3), 1);
  r = created_part_recipe_of(3);
  EXPECT_EQ(r->kind, part_type_code::SEVERED);
  EXPECT_EQ(r->iparam[2], 2);
  EXPECT_EQ(r->parents, std::vector<int>{2});
  EXPECT_EQ(r->parent_count, 1);
  EXPECT_EQ(r->fparam[0], 2.5f);
  EXPECT_EQ(created_part_count, 1);
  EXPECT_EQ(computed_order.count, 1);

  // A record that cannot be had registers nothing at all.
  alloc_fail_after(1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(record_created_part(2, 1, part_type_code::ISOSURFACE, parents, 1, nullptr, 0), -1);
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
