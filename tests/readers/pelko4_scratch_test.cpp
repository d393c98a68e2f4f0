// The movie and Pelko 4 readers' scratch cache and bank buffer: growth, reuse, zero
// filling, failures, and the release that keeps everything while the geometry changes.
#include <gtest/gtest.h>

#include "server/readers/pelko4/bank_buffer.h"
#include "server/readers/pelko4/scratch_cache.h"
#include "server/store/data_set.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

class Pelko4Scratch : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_all_state(); }
};

TEST_F(Pelko4Scratch, KindsGrowKeepAndClear) {
  ASSERT_EQ(pelko4_temp_array(P4_CONN, 100, 0, 1), 1);
  int32_t* a = pelko4_ints(P4_CONN);
  for (int i = 0; i < 100; ++i) a[i] = i + 1;
  ASSERT_EQ(pelko4_temp_array(P4_CONN, 50, 0, 1), 1);
  EXPECT_EQ(pelko4_ints(P4_CONN), a) << "a smaller request reuses the array";
  EXPECT_EQ(a[49], 0);
  EXPECT_EQ(a[50], 51) << "only the asked entries are cleared";

  ASSERT_EQ(pelko4_temp_array(P4_TCOORDS, 10, 3, 1), 1);
  for (int r = 0; r < 10; ++r) pelko4_cache.tcoords[r][1] = static_cast<float>(r + 1);
  ASSERT_EQ(pelko4_temp_array(P4_TCOORDS, 20, 3, 0), 1);
  EXPECT_EQ(pelko4_cache.tcoords[9][1], 10.0f) << "rows kept when growing without zero fill";
  EXPECT_EQ(pelko4_cache.tcoords[19][1], 0.0f);

  // Every kind 1 to 8 is one; 9 is none; 0 rows fail and leave nothing made.
  for (int k = 1; k <= 8; ++k) EXPECT_EQ(pelko4_temp_array(k, 3, 0, 1), 1) << "kind " << k;
  EXPECT_EQ(pelko4_temp_array(9, 3, 0, 1), 0);
  pelko4_cache_reset();
  EXPECT_EQ(pelko4_temp_array(P4_POLY_RECS, 0, 0, 1), -1);
  EXPECT_TRUE(pelko4_cache.polys.empty());
}

TEST_F(Pelko4Scratch, ReleaseKeepsTheArraysWhileTheConnectivityChanges) {
  ASSERT_EQ(pelko4_temp_array(P4_POLY_RECS, 4, 0, 1), 1);
  pelko4_cache.polys[2].part = 7;
  set_geometry_change(CONN_CHANGE);
  pelko4_temp_array_free(P4_POLY_RECS);
  ASSERT_EQ(pelko4_cache.polys.size(), 4u);
  ASSERT_EQ(pelko4_temp_array(P4_POLY_RECS, 4, 0, 1), 1);
  EXPECT_EQ(pelko4_cache.polys[2].part, 0u) << "a reused record array comes back cleared";
  set_geometry_change(NO_CHANGE);
  pelko4_temp_array_free(P4_POLY_RECS);
  EXPECT_TRUE(pelko4_cache.polys.empty());
}

// A reset empties every kind but keeps its block: the next request that the block holds
// takes it back cut to the size asked, and what it grows to beyond that comes zeroed as
// from a fresh block.
TEST_F(Pelko4Scratch, AResetKeepsTheBlocksForTheNextRead) {
  ASSERT_EQ(pelko4_temp_array(P4_CONN, 100, 0, 1), 1);
  for (int i = 0; i < 100; ++i) pelko4_ints(P4_CONN)[i] = i + 1;
  const int32_t* conn = pelko4_ints(P4_CONN);
  ASSERT_EQ(pelko4_temp_array(P4_TCOORDS, 10, 3, 1), 1);
  for (int r = 0; r < 10; ++r) pelko4_cache.tcoords[r][2] = static_cast<float>(r + 1);
  const float* rows = pelko4_cache.tcoords.block.data();
  pelko4_cache_reset();
  ASSERT_TRUE(pelko4_cache.ints[P4_CONN - 1].empty());
  ASSERT_TRUE(pelko4_cache.tcoords.empty());

  ASSERT_EQ(pelko4_temp_array(P4_CONN, 40, 0, 0), 1);
  EXPECT_EQ(pelko4_ints(P4_CONN), conn);
  EXPECT_EQ(pelko4_cache.ints[P4_CONN - 1].size(), 40u);
  ASSERT_EQ(pelko4_temp_array(P4_CONN, 60, 0, 0), 1);
  EXPECT_EQ(pelko4_ints(P4_CONN)[39], 40) << "kept without zero_fill";
  EXPECT_EQ(pelko4_ints(P4_CONN)[59], 0) << "grown past the size asked: zero";
  ASSERT_EQ(pelko4_temp_array(P4_TCOORDS, 4, 3, 1), 1);
  EXPECT_EQ(pelko4_cache.tcoords.block.data(), rows);
  EXPECT_EQ(pelko4_cache.tcoords.rows, 4);
  EXPECT_EQ(pelko4_cache.tcoords[3][2], 0.0f) << "cleared with zero_fill";
  ASSERT_EQ(pelko4_temp_array(P4_TCOORDS, 8, 3, 0), 1);
  EXPECT_EQ(pelko4_cache.tcoords[7][2], 0.0f) << "grown past the rows asked: zero";

  // A block of other columns, or too small, is not taken.
  pelko4_cache_reset();
  ASSERT_EQ(pelko4_temp_array(P4_TCOORDS, 4, 2, 0), 1);
  EXPECT_NE(pelko4_cache.tcoords.block.data(), rows);
  ASSERT_EQ(pelko4_temp_array(P4_POLY_PART_IDS, 1000, 0, 0), 1);
  EXPECT_EQ(pelko4_cache.ints[P4_POLY_PART_IDS - 1].size(), 1000u);
  EXPECT_EQ(pelko4_ints(P4_POLY_PART_IDS)[999], 0);
}

TEST_F(Pelko4Scratch, BankBufferPlacesListsInWholeBanks) {
  int bank = -1, offset = -1;
  ASSERT_EQ(init_bankbuf(10), 0);
  EXPECT_EQ(bankbuf_append(4, &bank, &offset), 0);
  EXPECT_EQ(bankbuf_append(4, &bank, &offset), 4);
  EXPECT_EQ(bankbuf_append(4, &bank, &offset), 10) << "a list that would straddle starts the next bank";
  EXPECT_EQ(bank, 1);
  EXPECT_EQ(offset, 0);

  ASSERT_EQ(init_bankbuf(10), 0);
  EXPECT_EQ(bankbuf.next_index, 0);
  EXPECT_EQ(bankbuf_append(5, &bank, &offset), 0);
  EXPECT_EQ(bankbuf_append(5, &bank, &offset), 5);
  EXPECT_EQ(bankbuf.num_banks, 2) << "a list that fills its bank makes the next one at once";
  EXPECT_EQ(bankbuf_append(5, &bank, &offset), 10);

  // A smaller size reuses the banks; a larger one makes the buffer new.
  const int32_t* first = bankbuf.banks[0].data();
  ASSERT_EQ(init_bankbuf(6), 0);
  EXPECT_EQ(bankbuf.banks[0].data(), first);
  EXPECT_EQ(bankbuf.bank_size, 10);
  ASSERT_EQ(init_bankbuf(40), 0);
  EXPECT_EQ(bankbuf.num_banks, 1);
  EXPECT_EQ(bankbuf.bank_size, 40);

  testing::internal::CaptureStdout();
  EXPECT_EQ(bankbuf_locate(40, &bank, &offset), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error in bankbuf retrieval\n");
  EXPECT_EQ(bankbuf_append(41, &bank, &offset), -1) << "a list longer than a bank has no room";

  set_geometry_change(CONN_CHANGE);
  free_bankbuf();
  EXPECT_EQ(bankbuf.banks.size(), 1u);
  set_geometry_change(NO_CHANGE);
  free_bankbuf();
  EXPECT_TRUE(bankbuf.banks.empty());
}

// A reset keeps the banks' blocks: the next buffer takes them back, cut to its bank size,
// and places its lists as a fresh buffer would.
TEST_F(Pelko4Scratch, AResetKeepsTheBanksForTheNextBuffer) {
  int bank = -1, offset = -1;
  ASSERT_EQ(init_bankbuf(10), 0);
  ASSERT_EQ(bankbuf_append(6, &bank, &offset), 0);
  ASSERT_EQ(bankbuf_append(6, &bank, &offset), 10);
  const int32_t* first = bankbuf.banks[0].data();
  const int32_t* second = bankbuf.banks[1].data();
  bankbuf_reset();
  ASSERT_TRUE(bankbuf.banks.empty());

  ASSERT_EQ(init_bankbuf(8), 0);
  EXPECT_EQ(bankbuf.bank_size, 8);
  EXPECT_EQ(bankbuf.banks[0].size(), 8u);
  EXPECT_TRUE(bankbuf.banks[0].data() == first || bankbuf.banks[0].data() == second);
  EXPECT_EQ(bankbuf_append(4, &bank, &offset), 0);
  EXPECT_EQ(bankbuf_append(4, &bank, &offset), 4);
  EXPECT_EQ(bankbuf.num_banks, 2) << "the filled bank makes the next one, from the kept blocks";
  EXPECT_EQ(bankbuf.banks[1].size(), 8u);
  EXPECT_EQ(bankbuf_append(3, &bank, &offset), 8);
  EXPECT_EQ(bank, 1);

  // Banks larger than any kept block are made new.
  bankbuf_reset();
  ASSERT_EQ(init_bankbuf(40), 0);
  EXPECT_NE(bankbuf.banks[0].data(), first);
  EXPECT_NE(bankbuf.banks[0].data(), second);
  EXPECT_EQ(bankbuf.banks[0].size(), 40u);
}

// What a reset keeps is bounded: a block or a set of banks past the limit is let go, so a
// very large model holds no scratch once its data set is gone; one within it stays.
TEST_F(Pelko4Scratch, AResetLetsGoOfBlocksPastTheKeepLimit) {
  const int past = static_cast<int>(PELKO4_KEEP_MAX_BYTES / sizeof(int32_t)) + 1;
  ASSERT_EQ(pelko4_temp_array(P4_CONN, past, 0, 0), 1);
  ASSERT_EQ(pelko4_temp_array(P4_POLY_PART_IDS, 1000, 0, 0), 1);
  pelko4_cache_reset();
  ASSERT_EQ(pelko4_temp_array(P4_CONN, 40, 0, 0), 1);
  EXPECT_LT(pelko4_cache.ints[P4_CONN - 1].capacity(), static_cast<size_t>(past));
  pelko4_cache_reset();

  ASSERT_EQ(pelko4_temp_array(P4_CONN, 1000, 0, 0), 1);
  const int32_t* within = pelko4_ints(P4_CONN);
  pelko4_cache_reset();
  ASSERT_EQ(pelko4_temp_array(P4_CONN, 40, 0, 0), 1);
  EXPECT_EQ(pelko4_ints(P4_CONN), within);
  pelko4_cache_reset();

  int bank = -1, offset = -1;
  ASSERT_EQ(init_bankbuf(past), 0);
  ASSERT_EQ(bankbuf_append(6, &bank, &offset), 0);
  bankbuf_reset();
  ASSERT_EQ(init_bankbuf(40), 0);
  EXPECT_LT(bankbuf.banks[0].capacity(), static_cast<size_t>(past));
  bankbuf_reset();
}

}  // namespace
}  // namespace varnix
