/*
 * Exercises the shared scratch arrays: requests that grow, keep, clear or are refused, allocation
 * failures forced on purpose, and commands that release groups of kinds. A request names a kind,
 * its counts and a zero-fill flag, and returns 1 or -1; the tests then read the global arrays
 * directly, and take errors from captured stderr and error_state. Storage stays after a request
 * and serves later ones, so what a call does depends on the calls before it. That is why each test
 * begins with a reset.
 */
#include "server/store/scratch_pool.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "server/core/error.h"
#include "server/store/hash_storage.h"
#include "server/store/hash_tables.h"
#include "server/store/scratch_commands.h"
#include "tests/support/link_pair.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

class ScratchPool : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_all_state(); }
};

// A refused request must not touch the kind: size 10 and the 7 at index 3 survive even though zero
// fill is asked.
TEST_F(ScratchPool, ZeroCountFailsAndLeavesTheKindAsItWas) {
  ASSERT_EQ(temp_array_alloc(T_NID, 10, 0, 0), 1);
  temp_arrays.nid[3] = 7;
  testing::internal::CaptureStderr();
  EXPECT_EQ(temp_array_alloc(T_NID, 0, 0, 1), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("E> TA_D1()"), std::string::npos);
  EXPECT_NE(err.find("Allocating zero memory"), std::string::npos);
  EXPECT_EQ(error_state, 1);
  EXPECT_EQ(temp_arrays.nid.size(), 10u);
  EXPECT_EQ(temp_arrays.nid[3], 7);
}

// A request for 40 on an array of 100 allocates nothing and clears entries 0 to 39. Entries 40 to
// 99 still hold 41 to 100, so a caller may count on zeros only within its own range.
TEST_F(ScratchPool, SmallerRequestWithZeroFillClearsOnlyTheAskedRange) {
  ASSERT_EQ(temp_array_alloc(T_SCAL, 100, 0, 0), 1);
  for (int i = 0; i < 100; ++i) temp_arrays.scal[i] = static_cast<float>(i + 1);
  ASSERT_EQ(temp_array_alloc(T_SCAL, 40, 0, 1), 1);
  EXPECT_EQ(temp_arrays.scal.size(), 100u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(temp_arrays.scal[i], 0.0f);
  for (int i = 40; i < 100; ++i) EXPECT_EQ(temp_arrays.scal[i], static_cast<float>(i + 1));
}

TEST_F(ScratchPool, GrowthKeepsValuesAndZeroesNewOnesUnlessZeroFillAsked) {
  for (int zero_fill : {0, 1}) {
    // Without this release the second pass would find the 150 entries of the first, and its
    // request would no longer grow anything.
    temp_array_free(T_INT1);
    ASSERT_EQ(temp_array_alloc(T_INT1, 100, 0, 0), 1);
    for (int i = 0; i < 100; ++i) temp_arrays.int_[0][i] = i + 1;
    ASSERT_EQ(temp_array_alloc(T_INT1, 150, 0, zero_fill), 1);
    ASSERT_EQ(temp_arrays.int_[0].size(), 150u);
    // Without zero fill entries 0 to 99 keep 1 to 100 and the 50 new ones are zero. With it, the
    // kept values are cleared too.
    for (int i = 0; i < 150; ++i) EXPECT_EQ(temp_arrays.int_[0][i], (zero_fill || i >= 100) ? 0 : i + 1) << i;
  }
}

TEST_F(ScratchPool, RecordKindsZeroEveryField) {
  ASSERT_EQ(temp_array_alloc(T_GCOORD, 4, 0, 0), 1);
  ASSERT_EQ(temp_array_alloc(T_UNUSED31, 4, 0, 0), 1);
  temp_arrays.gcoord[1] = {1, 2, 3};
  temp_arrays.unused31[1] = {5, 6};
  // Two records are already covered by the four present, so this clears in place, and index 1 lies
  // inside the asked range.
  ASSERT_EQ(temp_array_alloc(T_GCOORD, 2, 0, 1), 1);
  ASSERT_EQ(temp_array_alloc(T_UNUSED31, 2, 0, 1), 1);
  EXPECT_EQ(temp_arrays.gcoord[1].x + temp_arrays.gcoord[1].y + temp_arrays.gcoord[1].z, 0.0f);
  EXPECT_EQ(temp_arrays.unused31[1].s, 0);
  EXPECT_EQ(temp_arrays.unused31[1].i, 0);
}

// The 3 x 100 block covers 3 x 50, so the stride stays 100 and the clearing goes row by row:
// columns 0 to 49 of each row, not the first 150 cells. Code that walks the block must step by
// cols, not by the width it asked for.
TEST_F(ScratchPool, CoordKindKeepsItsStrideWhenAskedSmaller) {
  ASSERT_EQ(temp_array_alloc(T_COORD, 3, 100, 1), 1);
  FastArray2<float>& c = temp_arrays.coord;
  for (auto& v : c.block) v = 9.0f;
  const float* block = c.block.data();
  ASSERT_EQ(temp_array_alloc(T_COORD, 3, 50, 1), 1);
  EXPECT_EQ(c.block.data(), block);  // nothing allocated
  EXPECT_EQ(c.rows, 3);
  EXPECT_EQ(c.cols, 100);
  EXPECT_EQ(c[1] - c[0], 100);
  EXPECT_EQ(c[2][49], 0.0f);
  EXPECT_EQ(c[2][50], 9.0f);
  EXPECT_EQ(c[0][99], 9.0f);
}

// 200 columns exceed the stride of 100, so the block is rebuilt as 2 x 200, dropping a row as
// well. Values move by flat position and not by row and column: cell 199 was row 1, column 99 and
// is now row 0, column 199. A caller that changes the width cannot expect its rows to survive.
TEST_F(ScratchPool, CoordKindRestridesToExactlyTheAskedShape) {
  ASSERT_EQ(temp_array_alloc(T_COORD, 3, 100, 1), 1);
  FastArray2<float>& c = temp_arrays.coord;
  for (size_t i = 0; i < c.block.size(); ++i) c.block[i] = static_cast<float>(i);
  ASSERT_EQ(temp_array_alloc(T_COORD, 2, 200, 0), 1);
  EXPECT_EQ(c.rows, 2);
  EXPECT_EQ(c.cols, 200);
  EXPECT_EQ(c.block.size(), 400u);
  EXPECT_EQ(c[1] - c[0], 200);
  // min(3,2) x min(100,200) = 200 leading cells move flat; the rest of the new block is zero.
  EXPECT_EQ(c.block[199], 199.0f);
  EXPECT_EQ(c.block[200], 0.0f);
  ASSERT_EQ(temp_array_alloc(T_COORD, 2, 200, 1), 1);
  EXPECT_EQ(c.block[199], 0.0f);
}

// The buffer has one byte more than the count asked for, and capacity leaves that byte out: 10
// gives 11 bytes. A smaller or refused request changes neither.
TEST_F(ScratchPool, CharBufferHoldsCountPlusOneAndNeverShrinks) {
  ASSERT_EQ(TA_D1_CHAR(10), 1);
  EXPECT_EQ(Cbuf.bytes.size(), 11u);
  EXPECT_EQ(Cbuf.capacity, 10);
  EXPECT_EQ(TA_D1_CHAR(5), 1);
  EXPECT_EQ(Cbuf.bytes.size(), 11u);
  testing::internal::CaptureStderr();
  EXPECT_EQ(TA_D1_CHAR(0), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("E> TA_D1_CHAR()"), std::string::npos);
  EXPECT_EQ(Cbuf.capacity, 10);
}

TEST_F(ScratchPool, BadKindsAndNegativeCountsAreRefused) {
  testing::internal::CaptureStderr();
  for (int kind : {-1, 3, 4, 5, 33, 1000}) EXPECT_EQ(temp_array_alloc(kind, 10, 0, 0), -1) << kind;
  EXPECT_EQ(temp_array_alloc(T_NID, -5, 0, 0), -1);
  EXPECT_EQ(temp_array_alloc(T_COORD, 3, -1, 0), -1);
  EXPECT_EQ(TA_D1_CHAR(-1), -1);
  testing::internal::GetCapturedStderr();
  // Capacity 0 shows that a refused first request leaves nothing half allocated behind.
  EXPECT_EQ(temp_array_capacity(T_NID), 0);
  EXPECT_EQ(temp_array_capacity(T_COORD), 0);
  temp_array_free(-1);  // does nothing
  temp_array_free(33);
}

// Each failure message pair, with the kind left empty afterwards.
TEST_F(ScratchPool, FailedAllocationsPrintTheirPairAndEmptyTheKind) {
  // With first_rows at 0 the kind starts empty and the request takes the first-allocation path;
  // otherwise it already holds data and takes the growth path, which prints other messages. A cols
  // of 0 marks the one-dimensional kinds.
  struct Case {
    int kind, first_rows, rows, cols, fail_at;
    const char* form;
    const char* first;
    const char* second;
  } cases[] = {
      {T_SCAL2, 0, 10, 0, 1, "TA_D1", "D1CALLOC memory allocation failed.", "Allocating (type*) memory"},
      {T_SCAL2, 5, 10, 0, 1, "TA_D1", "D1REALLOC memory reallocation failed.", "ReAllocating (type*) memory"},
      {T_VCTR, 5, 10, 0, 1, "TA_D1_SLOOP", "D1REALLOC memory reallocation failed.", "ReAllocating (type*) memory"},
      {T_SCLR, 0, 10, 0, 1, "TA_D1_STR", "D1CALLOC memory allocation failed.", "Allocating (type*) memory"},
      {T_COORD, 0, 3, 10, 1, "TA_D2FAST", "D2FASTCALLOC(row*col) memory allocation failed.",
       "Allocating (type*) memory"},
      {T_COORD, 2, 3, 10, 1, "TA_D2FAST", "D2FASTREALLOC(row*col) memory reallocation failed.\n  row = 3 col = 10",
       "ReAllocating (type*) memory"},
  };
  for (const Case& c : cases) {
    // The reset puts error_state back, so the error of one case cannot satisfy the check of the
    // next.
    test::reset_all_state();
    if (c.first_rows) {
      ASSERT_EQ(temp_array_alloc(c.kind, c.first_rows, c.cols ? 2 : 0, 0), 1);
    }
    // Armed only after the first allocation, so that the failure hits the request under test.
    alloc_fail_after(c.fail_at);
    testing::internal::CaptureStderr();
    EXPECT_EQ(temp_array_alloc(c.kind, c.rows, c.cols, 1), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(std::string("E> ") + c.form + "()"), std::string::npos) << err;
    size_t first = err.find(c.first);
    size_t second = err.find(c.second);
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_NE(second, std::string::npos) << err;
    // The allocator's own message comes first and that of the calling form second.
    EXPECT_LT(first, second);
    EXPECT_EQ(error_state, 1);
    // Unlike a refused count, a failed growth loses the old contents too, so a caller cannot fall
    // back on them.
    EXPECT_EQ(temp_array_capacity(c.kind), 0) << c.first;
  }
  test::reset_all_state();
  ASSERT_EQ(TA_D1_CHAR(4), 1);
  alloc_fail_after(1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(TA_D1_CHAR(40), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("D1REALLOC memory reallocation failed."), std::string::npos);
  EXPECT_NE(err.find("ReAllocating (type*) memory"), std::string::npos);
  EXPECT_EQ(Cbuf.capacity, 0);
  EXPECT_TRUE(Cbuf.bytes.empty());
}

// A second release does nothing. The new array must not show the old 5, although zero fill is not
// asked, because fresh entries start as zero.
TEST_F(ScratchPool, ReleaseThenAskAgainStartsAfreshWithZeros) {
  ASSERT_EQ(temp_array_alloc(T_FLINT, 8, 0, 0), 1);
  temp_arrays.flint[2].i = 5;
  temp_array_free(T_FLINT);
  EXPECT_EQ(temp_array_capacity(T_FLINT), 0);
  temp_array_free(T_FLINT);
  ASSERT_EQ(temp_array_alloc(T_FLINT, 4, 0, 0), 1);
  EXPECT_EQ(temp_arrays.flint[2].i, 0);
}

// Fills every pool kind and hash tables 0..3, runs the command, and reports which kinds
// were released.
class ScratchCommands : public ScratchPool {
 protected:
  // The hash kinds are skipped because their storage is made by init_hash_table. The 4 columns
  // matter to the two-dimensional kind.
  void fill_everything() {
    for (int k = 0; k < TEMP_ARRAY_KINDS; ++k) {
      if (k >= T_HASH_TABLE && k <= T_HASH_AVAIL) continue;
      ASSERT_EQ(temp_array_alloc(k, 3, 4, 0), 1) << k;
    }
    ASSERT_EQ(TA_D1_CHAR(8), 1);
    for (int t = 0; t < 4; ++t) ASSERT_NE(init_hash_table(t, 10, 5), nullptr);
  }
  // Takes capacity 0 as released, which is only meaningful after fill_everything, since a kind
  // that was never filled looks the same.
  std::set<int> released() {
    std::set<int> out;
    for (int k = 0; k < TEMP_ARRAY_KINDS; ++k)
      if (!(k >= T_HASH_TABLE && k <= T_HASH_AVAIL) && temp_array_capacity(k) == 0) out.insert(k);
    return out;
  }
};

TEST_F(ScratchCommands, FreeGeomTempsReleasesGeometryKindsAndTables0And1Only) {
  fill_everything();
  test::LinkPair lp;
  free_geom_temps();
  // The command must leave no bytes waiting on the link.
  EXPECT_EQ(lp.pending_bytes(), 0);
  EXPECT_EQ(released(), (std::set<int>{T_COORD, T_NEWID, T_NID, T_TMPELECON, T_GCOORD, T_UNUSED25, T_INT1, T_INT2,
                                       T_INT3, T_INT4, T_INT5}));
  EXPECT_EQ(Cbuf.capacity, 8);
  EXPECT_TRUE(hash_temp_arrays[0].mem.empty());
  EXPECT_TRUE(hash_temp_arrays[1].table.empty());
  // Ten entries of five ints are stored with one spare entry: (10 + 1) * 5 = 55, and avail has 10
  // + 1 = 11.
  EXPECT_EQ(hash_temp_arrays[2].mem.size(), 55u);
  EXPECT_EQ(hash_temp_arrays[3].avail.size(), 11u);
  // A released table refuses work until it is created again.
  int v = 1;
  // -1 means the table cannot be used, whereas the 0 after it is created again means the key was
  // not found.
  EXPECT_EQ(hash_lookup_int(3, 1, &v), -1);
  ASSERT_NE(init_hash_table(0, 10, 3), nullptr);
  EXPECT_EQ(hash_lookup_int(3, 1, &v), 0);
}

TEST_F(ScratchCommands, FreeVarTempsReleasesValueKindsOnly) {
  fill_everything();
  test::LinkPair lp;
  free_var_temps();
  EXPECT_EQ(lp.pending_bytes(), 0);
  EXPECT_EQ(released(), (std::set<int>{T_SCLR, T_SCAL2, T_SCAL3, T_SCAL4, T_SCAL5, T_SCAL6, T_SCAL7, T_SCAL8, T_VCTR,
                                       T_DCOMP1, T_DCOMP2, T_DCOMP3, T_DCOMP4, T_DCOMP5}));
  // The hash tables belong to the geometry command; this one leaves all four filled.
  for (int t = 0; t < 4; ++t) EXPECT_FALSE(hash_temp_arrays[t].mem.empty());
}

TEST(FeatureScratch, KindsGrowKeepAndClear) {
  test::reset_all_state();
  ASSERT_EQ(feature_temp_array(0, 0, 4, 0), 1);
  F_flag[3] = 7;
  ASSERT_EQ(feature_temp_array(0, 0, 10, 0), 1);
  EXPECT_EQ(F_flag[3], 7);
  EXPECT_EQ(F_flag[9], 0);
  // Zero fill here clears beyond the asked count: the request is for 2, yet entry 3 becomes zero.
  // The pool arrays above clear only the asked range.
  ASSERT_EQ(feature_temp_array(0, 0, 2, 1), 1);
  EXPECT_EQ(F_flag[3], 0);
  ASSERT_EQ(feature_temp_array(3, 2, 5, 0), 1);
  F_regnorm[2][4][1] = 2.0f;
  ASSERT_EQ(feature_temp_array(3, 2, 9, 0), 1);
  EXPECT_FLOAT_EQ(F_regnorm[2][4][1], 2.0f);
  EXPECT_EQ(feature_temp_array(2, 1, 0, 0), -1);
  EXPECT_TRUE(F_bordnorm[1].empty());
  // The count of 3 is valid, so it is the second argument, 4, that is refused for this kind.
  EXPECT_EQ(feature_temp_array(2, 4, 3, 0), -1);
  EXPECT_EQ(feature_temp_array(1, 0, 0, 0), -1);
  EXPECT_TRUE(F_tran.empty());
}

}  // namespace
}  // namespace varnix
