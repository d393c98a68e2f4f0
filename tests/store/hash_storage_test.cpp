/*
 * Exercises the raw storage behind the hash tables: a bucket array, an integer pool and a free
 * stack for each of four tables. Tests grow, clear and free these arrays through hash_temp_alloc
 * and hash_temp_free, or create them together through init_hash_table, then inspect the global
 * hash_temp_arrays. Forced allocation failures check that existing contents survive.
 */
#include "server/store/hash_storage.h"

#include <gtest/gtest.h>

#include <string>

#include "server/core/error.h"
#include "server/store/hash_tables.h"
#include "server/store/scratch_pool.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

class HashStorage : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_all_state(); }
};

TEST_F(HashStorage, CreatingTable1Gives1001Buckets4004PoolInts1001StackEntries) {
  // The pool holds records times record length, 1001 * 4 = 4004 integers, while buckets and stack
  // have one entry per record.
  ASSERT_NE(init_hash_table(1, 1001, 4), nullptr);
  EXPECT_EQ(hash_temp_arrays[1].table.size(), 1001u);
  EXPECT_EQ(hash_temp_arrays[1].mem.size(), 4004u);
  EXPECT_EQ(hash_temp_arrays[1].avail.size(), 1001u);
  for (int v : hash_temp_arrays[1].mem) ASSERT_EQ(v, 0);
}

TEST_F(HashStorage, PoolGrowthKeepsIntsAndSmallerRequestChangesNothing) {
  ASSERT_EQ(hash_temp_alloc(T_HASH_MEM, 10, 0, 1), 1);
  for (int i = 0; i < 10; ++i) hash_temp_arrays[0].mem[i] = i + 1;
  ASSERT_EQ(hash_temp_alloc(T_HASH_MEM, 15, 0, 0), 1);
  ASSERT_EQ(hash_temp_arrays[0].mem.size(), 15u);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(hash_temp_arrays[0].mem[i], i < 10 ? i + 1 : 0);
  ASSERT_EQ(hash_temp_alloc(T_HASH_MEM, 5, 0, 0), 1);
  EXPECT_EQ(hash_temp_arrays[0].mem.size(), 15u);
  EXPECT_EQ(hash_temp_arrays[0].mem[4], 5);
  // The last argument asks for clearing. It zeroes only the 5 integers requested and does not
  // shrink the pool, so entry 4 becomes 0 while entry 5 keeps its 6.
  ASSERT_EQ(hash_temp_alloc(T_HASH_MEM, 5, 0, 1), 1);
  EXPECT_EQ(hash_temp_arrays[0].mem[4], 0);
  EXPECT_EQ(hash_temp_arrays[0].mem[5], 6);
}

TEST_F(HashStorage, FailedGrowthKeepsTheOldIntsAndFirstFailureLeavesItEmpty) {
  ASSERT_EQ(hash_temp_alloc(T_HASH_AVAIL, 4, 2, 1), 1);
  hash_temp_arrays[2].avail[3] = 42;
  // The next allocation is made to fail. Asking for 400 entries where 4 exist forces one to
  // happen.
  alloc_fail_after(1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(hash_temp_alloc(T_HASH_AVAIL, 400, 2, 0), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("D1REALLOC memory reallocation failed."), std::string::npos);
  EXPECT_NE(err.find("ReAllocating (type*) memory"), std::string::npos);
  EXPECT_EQ(error_state, 1);
  ASSERT_EQ(hash_temp_arrays[2].avail.size(), 4u);
  EXPECT_EQ(hash_temp_arrays[2].avail[3], 42);

  alloc_fail_after(1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(hash_temp_alloc(T_HASH_TABLE, 7, 3, 1), -1);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("D1CALLOC memory allocation failed."), std::string::npos);
  EXPECT_NE(err.find("Allocating (type*) memory"), std::string::npos);
  EXPECT_TRUE(hash_temp_arrays[3].table.empty());
}

TEST_F(HashStorage, BadArgumentsAllocateNothingAndFreeOfNothingIsHarmless) {
  testing::internal::CaptureStderr();
  // Refused in turn are a kind that is no hash array, table numbers outside 0 to 3, and counts
  // that are not positive.
  EXPECT_EQ(hash_temp_alloc(T_NID, 5, 0, 1), -1);
  EXPECT_EQ(hash_temp_alloc(T_HASH_MEM, 5, 4, 1), -1);
  EXPECT_EQ(hash_temp_alloc(T_HASH_MEM, 5, -1, 1), -1);
  EXPECT_EQ(hash_temp_alloc(T_HASH_MEM, 0, 0, 1), -1);
  EXPECT_EQ(hash_temp_alloc(T_HASH_MEM, -3, 0, 1), -1);
  testing::internal::GetCapturedStderr();
  for (auto& s : hash_temp_arrays) EXPECT_TRUE(s.mem.empty());
  hash_temp_free(0);
  hash_temp_free(-1);
  hash_temp_free(4);
}

TEST_F(HashStorage, FreeReleasesOneTableAndLeavesItsBookkeeping) {
  ASSERT_NE(init_hash_table(0, 10, 3), nullptr);
  ASSERT_NE(init_hash_table(2, 10, 3), nullptr);
  hash_temp_free(0);
  EXPECT_TRUE(hash_temp_arrays[0].table.empty());
  EXPECT_TRUE(hash_temp_arrays[0].mem.empty());
  EXPECT_TRUE(hash_temp_arrays[0].avail.empty());
  // The bookkeeping still says 11 buckets although the storage is gone, so a bucket count alone
  // does not prove that the arrays exist. Table 2 keeps its 11 * 3 = 33 integers.
  EXPECT_EQ(hash_tables[0].bucket_count, 11);
  EXPECT_EQ(hash_temp_arrays[2].mem.size(), 33u);
}

}  // namespace
}  // namespace varnix
