// The compaction of a used-node mark list.
#include <gtest/gtest.h>

#include <vector>

#include "server/native/data_files.h"
#include "server/store/scratch_pool.h"
#include "tests/store/block_fixtures.h"
#include "tests/support/reset.h"
#include "tests/support/test_parts.h"

namespace varnix {
namespace {

class PartAccess : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_all_state(); }
};

TEST_F(PartAccess, CompactUsedListWritesTheUsedIndicesInOrder) {
  ASSERT_EQ(temp_array_alloc(T_FLINT, 11, 1, 1), 1);
  auto& f = temp_arrays.flint;
  for (int i : {2, 3, 7, 10}) f[static_cast<size_t>(i)].i = 1;
  EXPECT_EQ(compact_used_list(4, 10), 4);
  EXPECT_EQ((std::vector<int>{f[1].i, f[2].i, f[3].i, f[4].i}), (std::vector<int>{2, 3, 7, 10}));
  // A total past the array is refused instead of read past its end.
  EXPECT_EQ(compact_used_list(1, static_cast<int>(f.size())), -1);
}

}  // namespace
}  // namespace varnix
