/*
 * Checks how the arrays of a part are requested, grown, cleared, shared and released through
 * inpart_alloc and its relatives, which take a slot, an array kind, an index within that kind, and
 * row and column counts. The fixture makes a fresh part in slot 0 for each test. Reuse is proved
 * by alloc_request_count staying the same across a call, and failures are produced by
 * alloc_fail_after, which makes the nth following request fail until it is disarmed with 0.
 * Failing calls are judged by their return value, by error_state and by the text captured from
 * stderr, so tests that loop over cases start each one from a clean state.
 */
#include "server/store/part_arrays.h"

#include <gtest/gtest.h>

#include <string>

#include "server/core/error.h"
#include "server/store/part_table.h"
#include "server/store/variables.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

class PartArrays : public ::testing::Test {
 protected:
  // The variable count is saved after the reset and set to zero before the part is made; TearDown
  // puts it back once the table is released. If parts_alloc fails, the fatal assertion keeps the
  // test body from running with a null p.
  void SetUp() override {
    test::reset_all_state();
    saved_maxvars_ = Vsum.maxvars;
    Vsum.maxvars = 0;
    ASSERT_EQ(parts_alloc(0), 1);
    p = Parts[0].get();
  }
  void TearDown() override {
    part_table_reset();
    Vsum.maxvars = saved_maxvars_;
  }
  int saved_maxvars_ = 0;
  // Borrowed from Parts[0], which owns the part. After a part_table_reset inside a test it dangles
  // and has to be fetched again.
  PART* p = nullptr;
};

TEST_F(PartArrays, ConnectivityGrowsKeepingRowsAndNeverShrinks) {
  ASSERT_EQ(inpart_alloc(0, ELECON, QUAD4, 10, 4, 0), 1);
  // The + 1 keeps every written value above 0, so kept cells cannot be mistaken for cleared ones.
  // Element 9, column 3 holds 9 * 10 + 3 + 1 = 94.
  for (int e = 0; e < 10; ++e)
    for (int k = 0; k < 4; ++k) (*p->ele_con[QUAD4])[e][k] = e * 10 + k + 1;
  ASSERT_EQ(inpart_alloc(0, ELECON, QUAD4, 20, 4, 0), 1);
  EXPECT_EQ(inpart_capacity(p, ELECON, QUAD4), 20);
  // Rows 10 to 19 read 0 although the zero flag was not given: growth clears what it adds.
  for (int e = 0; e < 20; ++e)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(p->ele_con[QUAD4][e][k], e < 10 ? e * 10 + k + 1 : 0) << e;
  // Fifteen rows fit in the twenty already there, so the request must be met without any
  // allocation and without lowering the capacity.
  const long before = alloc_request_count();
  ASSERT_EQ(inpart_alloc(0, ELECON, QUAD4, 15, 4, 0), 1);
  EXPECT_EQ(alloc_request_count(), before);
  EXPECT_EQ(inpart_capacity(p, ELECON, QUAD4), 20);
  EXPECT_EQ(p->ele_con[QUAD4][9][3], 94);
}

TEST_F(PartArrays, WiderConnectivityRestridesInsteadOfOverrunning) {
  ASSERT_EQ(inpart_alloc(0, ELECON, NSIDED, 3, 4, 0), 1);
  for (int e = 0; e < 3; ++e)
    for (int k = 0; k < 4; ++k) p->ele_con[NSIDED][e][k] = 100 * e + k;
  // Fewer rows but more columns: the result takes the larger of each, 3 by 7. The cells lie in one
  // block, so every row has to move to the new stride; element 1 started at cell 4 and now starts
  // at cell 7. Keeping the old stride would let a seven-wide row run into the next one.
  ASSERT_EQ(inpart_alloc(0, ELECON, NSIDED, 2, 7, 0), 1);
  const auto& a = *p->ele_con[NSIDED];
  EXPECT_EQ(a.rows, 3);
  EXPECT_EQ(a.cols, 7);
  for (int e = 0; e < 3; ++e) {
    for (int k = 0; k < 7; ++k) EXPECT_EQ(a[e][k], k < 4 ? 100 * e + k : 0) << e << "," << k;
  }
}

TEST_F(PartArrays, ZeroFlagClearsOnlyTheAskedRange) {
  // One-dimensional kinds take their length from the row count and are asked for with a column
  // count of 0.
  ASSERT_EQ(inpart_alloc(0, NODEID, 0, 20, 0, 0), 1);
  for (int& v : p->nodeid) v = 7;
  ASSERT_EQ(inpart_alloc(0, NODEID, 0, 8, 0, 1), 1);
  // The array stays at 20 entries, and entries 8 to 19 keep their 7: the flag clears what was
  // asked for, not the whole capacity.
  ASSERT_EQ(p->nodeid.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(p->nodeid[static_cast<size_t>(i)], i < 8 ? 0 : 7) << i;
}

// A request whose caller writes every cell: a fresh array of the asked size, a reused one
// cleared over the asked range as zero 1 clears it, and a failure that prints what
// inpart_alloc prints.
TEST_F(PartArrays, WholeRequestsSizeClearAndFailAsZeroedOnesDo) {
  // Coordinates are asked for as axes by nodes: three rows of twelve.
  ASSERT_EQ(inpart_alloc_whole(0, PCOORD, 0, 3, 12), 1);
  ASSERT_EQ(p->coords->size(), 3u);
  for (const auto& axis : *p->coords) EXPECT_EQ(axis.size(), 12u);
  ASSERT_EQ(inpart_alloc_whole(0, NODEID, 0, 20, 0), 1);
  ASSERT_EQ(p->nodeid.size(), 20u);
  for (int& v : p->nodeid) v = 7;
  ASSERT_EQ(inpart_alloc_whole(0, NODEID, 0, 8, 0), 1);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(p->nodeid[static_cast<size_t>(i)], i < 8 ? 0 : 7) << i;
  // nth is the request that fails. Coordinates need two steps, the outer table and then the axes,
  // so they appear once for each.
  struct Failing {
    int kind, index, rows, cols;
    long nth;
  };
  const Failing cases[] = {
      {ELEID, HEXA8, 9, 0, 1}, {FNODE_MAP, 0, 30, 0, 1}, {PCOORD, 0, 3, 30, 1}, {PCOORD, 0, 3, 30, 2}};
  for (const Failing& c : cases) {
    std::string out[2];
    for (int whole = 0; whole < 2; ++whole) {
      // Both variants begin with a new part and arm the failure after parts_alloc, so nth counts
      // the same steps in each and the two outputs can be compared.
      part_table_reset();
      ASSERT_EQ(parts_alloc(0), 1);
      alloc_fail_after(c.nth);
      ::testing::internal::CaptureStderr();
      EXPECT_EQ(whole ? inpart_alloc_whole(0, c.kind, c.index, c.rows, c.cols)
                      : inpart_alloc(0, c.kind, c.index, c.rows, c.cols, 1),
                -1);
      out[whole] = ::testing::internal::GetCapturedStderr();
      alloc_fail_after(0);
      // The array is dropped as a whole: when the second step of the coordinates fails, the outer
      // table already made goes too.
      EXPECT_EQ(inpart_capacity(Parts[0].get(), c.kind, c.index), 0);
    }
    // Two silent failures would also compare equal, so the output must first be shown to hold
    // something.
    EXPECT_FALSE(out[0].empty());
    EXPECT_EQ(out[1], out[0]);
  }
}

TEST_F(PartArrays, NeighbourMapsReuseSmallerRequestsAndRemakeLargerOnes) {
  // Maps are laid out as sides by elements, so the capacity reported for them is the column count,
  // 100 here, and not the 4 rows.
  ASSERT_EQ(inpart_alloc(0, ELEMAPC, QUAD4, 4, 100, 0), 1);
  auto* first = p->ele_map_c[QUAD4].get();
  std::fill(first->block.begin(), first->block.end(), 5);
  const long before = alloc_request_count();
  ASSERT_EQ(inpart_alloc(0, ELEMAPC, QUAD4, 4, 80, 1), 1);
  EXPECT_EQ(alloc_request_count(), before);
  EXPECT_EQ(p->ele_map_c[QUAD4].get(), first);
  EXPECT_EQ(inpart_capacity(p, ELEMAPC, QUAD4), 100);
  // Every side row is cleared over the 80 elements asked, and only there.
  for (int s = 0; s < 4; ++s)
    for (int e = 0; e < 100; ++e) EXPECT_EQ(p->ele_map_c[QUAD4][s][e], e < 80 ? 0 : 5) << s << "," << e;
  // 150 elements exceed the 100 available. The new block has 4 * 150 = 600 cells, and none of the
  // old 5s may show up in it.
  ASSERT_EQ(inpart_alloc(0, ELEMAPC, QUAD4, 4, 150, 1), 1);
  EXPECT_EQ(inpart_capacity(p, ELEMAPC, QUAD4), 150);
  const auto& a = *p->ele_map_c[QUAD4];
  EXPECT_EQ(a.block.size(), 600u);
  for (int v : a.block) EXPECT_EQ(v, 0);
}

TEST_F(PartArrays, DeallocThenAllocStartsAfresh) {
  ASSERT_EQ(inpart_alloc(0, ELECON, TRIA3, 30, 3, 0), 1);
  p->ele_con[TRIA3][0][0] = 9;
  inpart_dealloc(0, ELECON, TRIA3);
  EXPECT_FALSE(p->ele_con[TRIA3]);
  EXPECT_EQ(inpart_capacity(p, ELECON, TRIA3), 0);
  ASSERT_EQ(inpart_alloc(0, ELECON, TRIA3, 5, 3, 0), 1);
  // A capacity of 5 instead of 30, and a 0 where 9 was written, show that nothing of the released
  // array was carried over.
  EXPECT_EQ(inpart_capacity(p, ELECON, TRIA3), 5);
  EXPECT_EQ(p->ele_con[TRIA3][0][0], 0);
}

TEST_F(PartArrays, BorderMatchFollowsTheBorderMapCount) {
  ASSERT_EQ(inpart_alloc(0, BORDMAP, 0, 10, 0, 0), 1);
  ASSERT_EQ(inpart_alloc(0, BORDMATCH, 0, 10, 0, 0), 1);
  ASSERT_EQ(inpart_alloc(0, BORDMAP, 0, 25, 0, 0), 1);
  ASSERT_EQ(inpart_alloc(0, BORDMATCH, 0, 25, 0, 0), 1);
  EXPECT_EQ(inpart_capacity(p, BORDMAP, 0), 25);
  EXPECT_EQ(inpart_capacity(p, BORDMATCH, 0), 25);
  // One request of this kind makes a pair of arrays, parent element and parent type, which must
  // keep equal lengths because they are read by the same index.
  ASSERT_EQ(inpart_alloc(0, BORDMAP_ELEM, 0, 12, 0, 0), 1);
  EXPECT_EQ(p->elem_border_parent_el.size(), 12u);
  EXPECT_EQ(p->elem_border_parent_type.size(), 12u);
}

TEST_F(PartArrays, SearchRecordComesWithItsTwoArrays) {
  // A single request makes the record, its element list and the two rows of qxyz, all sized by the
  // row count. The two counters start at 0, since room for 40 entries does not mean that any are
  // filled.
  ASSERT_EQ(inpart_alloc(0, SRCHG_A, 0, 40, 0, 0), 1);
  ASSERT_TRUE(p->srchg);
  EXPECT_EQ(p->srchg->nentries, 0);
  EXPECT_EQ(p->srchg->max_qext, 0);
  EXPECT_EQ(p->srchg->elems.size(), 40u);
  ASSERT_EQ(p->srchg->qxyz.size(), 2u);
  EXPECT_EQ(p->srchg->qxyz[1].size(), 40u);
  // Written into the second row so that the growth to 60 below is shown to carry over the contents
  // of both levels of the table, not just the first row.
  p->srchg->qxyz[1][3] = 0x00070002u;
  ASSERT_EQ(inpart_alloc(0, SRCHG_A, 0, 60, 0, 0), 1);
  EXPECT_EQ(p->srchg->qxyz[1].size(), 60u);
  EXPECT_EQ(p->srchg->qxyz[1][3], 0x00070002u);
  inpart_dealloc(0, SRCHG_A, 0);
  EXPECT_FALSE(p->srchg);
}

TEST_F(PartArrays, NothingKindsAndBadRequests) {
  // These two kinds are accepted and answered with success although no storage is requested for
  // them.
  const long before = alloc_request_count();
  EXPECT_EQ(inpart_alloc(0, CONTRIB_FPN, 0, 5, 0, 0), 1);
  EXPECT_EQ(inpart_alloc(0, MAPCOR, 0, 5, 0, 0), 1);
  EXPECT_EQ(alloc_request_count(), before);
  struct Bad {
    int slot, kind, index, rows, cols, err;
    const char* msg;
  };
  // The arguments are checked even for a kind that allocates nothing, as the first case shows. The
  // index limit depends on the kind: 16 is too large for ELECON and 7 for ELEBORD. In the last
  // case 2^20 rows times 2^12 columns make 2^32 cells, more than a 32-bit int can count, so the
  // product must be refused before it is used as a size.
  const Bad cases[] = {
      {0, CONTRIB_FPN, 0, 0, 0, ERR_INVALID_OPTION, "CONTRIB_FPN row <= 0"},
      {0, ELECON, QUAD4, 3, 0, ERR_INVALID_OPTION, "ELECON col <= 0"},
      {0, PCOORD, 0, 3, -1, ERR_INVALID_OPTION, "PCOORD col <= 0"},
      {0, BORDMATCH, 0, -2, 0, ERR_INVALID_OPTION, "BORDMATCH row <= 0"},
      {3, NODEID, 0, 3, 0, ERR_INVALID_TYPE, "Undefined Part[3]"},
      {-4, NODEID, 0, 3, 0, ERR_INVALID_TYPE, "Undefined Part[-4]"},
      {0, ELECON, 16, 3, 4, ERR_INVALID_OPTION, "ELECON index 16 out of range"},
      {0, ELEBORD, 7, 3, 4, ERR_INVALID_OPTION, "ELEBORD index 7 out of range"},
      {0, IJK_GRID, -1, 3, 0, ERR_INVALID_OPTION, "IJK_GRID index -1 out of range"},
      {0, 99, 0, 3, 0, ERR_INVALID_OPTION, "Unknown part array kind 99"},
      {0, ELECON, QUAD4, 1 << 20, 1 << 12, ERR_INVALID_OPTION, "ELECON row*col too large"},
  };
  for (const auto& c : cases) {
    // error_state would otherwise still hold the code of the case before, and many of these cases
    // share one code.
    error_reset();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(inpart_alloc(c.slot, c.kind, c.index, c.rows, c.cols, 0), -1) << c.msg;
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(error_state, c.err) << c.msg;
    EXPECT_NE(err.find("E> inpart_alloc()"), std::string::npos) << c.msg;
    EXPECT_NE(err.find(c.msg), std::string::npos) << err;
  }
  // Several of the refused requests named this array, and none of them may leave a partly made one
  // behind.
  EXPECT_FALSE(p->ele_con[QUAD4]);
}

TEST_F(PartArrays, SameSizeRebuildAllocatesNothing) {
  auto build = [&](int zero) {
    EXPECT_EQ(inpart_alloc(0, PCOORD, 0, 3, 101, zero), 1);
    EXPECT_EQ(inpart_alloc(0, NODEID, 0, 101, 0, zero), 1);
    EXPECT_EQ(inpart_alloc(0, ELECON, HEXA8, 64, 8, zero), 1);
    EXPECT_EQ(inpart_alloc(0, ELEID, HEXA8, 64, 0, zero), 1);
    EXPECT_EQ(inpart_alloc(0, ELEMAPC, HEXA8, 6, 64, zero), 1);
    EXPECT_EQ(inpart_alloc(0, ELEMAPT, HEXA8, 6, 64, zero), 1);
    EXPECT_EQ(inpart_alloc(0, IBLANKING, 0, 101, 0, zero), 1);
    EXPECT_EQ(inpart_alloc(0, IJK_GRID, 2, 4, 0, zero), 1);
    EXPECT_EQ(inpart_alloc(0, IJK_RGRID, 2, 5, 0, zero), 1);
    EXPECT_EQ(inpart_alloc(0, FNODE_MAP, 0, 101, 0, zero), 1);
    EXPECT_EQ(inpart_alloc(0, SRCHG_A, 0, 64, 0, zero), 1);
    EXPECT_EQ(inpart_alloc(0, UNDEV_VERTEX, 0, 2, 30, zero), 1);
  };
  // The first round does the allocating and fixes the sizes; the later rounds repeat them exactly.
  // The cell written next, [2][100], is the last of the 3 by 101 coordinates, so a clear that
  // stopped short would miss it.
  build(0);
  (*p->coords)[2][100] = 4.0f;
  // A map handed out again is no longer known to be the identity, even in place.
  p->fnode_map_identity = true;
  const long before = alloc_request_count();
  // The clearing round comes first and the plain one second. Neither may allocate, and the plain
  // one must leave the cleared coordinates alone.
  build(1);
  build(0);
  EXPECT_EQ(alloc_request_count(), before);
  EXPECT_EQ((*p->coords)[2][100], 0.0f);
  EXPECT_FALSE(p->fnode_map_identity);
  // Set again because releasing the map has to drop the mark too; otherwise a part without a map
  // would still claim an identity map.
  p->fnode_map_identity = true;
  inpart_dealloc(0, FNODE_MAP, 0);
  EXPECT_FALSE(p->fnode_map_identity);
}

struct Failure {
  // The request that is made to fail, with the same meaning of rows and columns as in
  // inpart_alloc.
  int kind, index, rows, cols;
  bool grow;  // fail the growth from a smaller first allocation
  // Counted from the failing call itself; the smaller first allocation of a growth case does not
  // count.
  int nth;
  // Part of the message of the low-level allocation step, which has to appear before the one in
  // array.
  const char* helper;
  // Part of the message of inpart_alloc that names the array and its index.
  const char* array;
};

TEST_F(PartArrays, EachFailedStepPrintsItsTwoMessagesAndDropsTheArray) {
  // What nth hits depends on grow. For SRCHG_A made from nothing, request 1 is the record, 2 its
  // elems and 3 its qxyz; when growing, the record already exists, so 1 is elems and 2 is qxyz.
  // The newline closing the plain srchg text keeps it from matching the longer names srchg->elems
  // and srchg->qxyz.
  const Failure cases[] = {
      {ELECON, QUAD4, 10, 4, false, 1, "D2FASTCALLOC(row*col) memory allocation failed.",
       "Allocating Parts[0]->ele_con[5]"},
      {ELECON, QUAD4, 20, 4, true, 1, "D2FASTREALLOC(row*col) memory reallocation failed.\n  row = 20 col = 4",
       "Reallocating Parts[0]->ele_con[5]"},
      {ELEMAPC, TRIA3, 3, 50, true, 1, "D2FASTREALLOC(row*col)", "ReAllocating Parts[0]->ele_map_c[3]"},
      {ELEMAPT, TRIA3, 3, 50, true, 1, "D2FASTREALLOC(row*col)", "Reallocating Parts[0]->ele_map_t[3]"},
      {ELEBORD, 2, 5, 3, false, 1, "D2FASTCALLOC(row*col)", "Allocating Parts[0]->ele_con_border[2]"},
      {ELEFEAT, 1, 5, 2, true, 1, "D2FASTREALLOC(row*col)", "Reallocating Parts[0]->ele_con_feature[1]"},
      {ELEID, HEXA8, 9, 0, false, 1, "D1CALLOC memory allocation failed.", "Allocating Parts[0]->eleid[13]"},
      {NODEID, 0, 30, 0, true, 1, "D1REALLOC memory reallocation failed.", "Reallocating Parts[0]->nodeid"},
      {PCOORD, 0, 3, 30, false, 1, "D2CALLOC(cols) memory allocation failed.", "Allocating Parts[0]->coords"},
      {PCOORD, 0, 3, 30, false, 2, "D2CALLOC(rows) memory allocation failed.", "Allocating Parts[0]->coords"},
      {PCOORD, 0, 3, 30, true, 1, "D2REALLOC(cols) memory reallocation failed.", "Reallocating Parts[0]->coords"},
      {PCOORD, 0, 3, 30, true, 2, "D2REALLOC(rows) memory reallocation failed.", "Reallocating Parts[0]->coords"},
      {BORDMAP_ELEM, 0, 30, 0, false, 2, "D1CALLOC", "Allocating Parts[0]->elem_border_parent_el*"},
      {FEATMAP_ELEM, 0, 30, 0, true, 1, "D1REALLOC", "Reallocating Parts[0]->elem_feature_parent_el*"},
      {UNDEV_VERTEX, 0, 2, 30, false, 1, "D2CALLOC(cols)", "Allocating Parts[0]->undev_vertex"},
      {SRCHG_A, 0, 30, 0, false, 1, "D1CALLOC memory allocation failed.", "Allocating Parts[0]->srchg\n"},
      {SRCHG_A, 0, 30, 0, false, 2, "D1CALLOC memory allocation failed.", "Allocating Parts[0]->srchg->elems"},
      {SRCHG_A, 0, 30, 0, false, 3, "D2CALLOC(cols)", "Allocating Parts[0]->srchg->qxyz"},
      {SRCHG_A, 0, 30, 0, true, 1, "D1REALLOC", "Reallocating Parts[0]->srchg->elems"},
      {SRCHG_A, 0, 30, 0, true, 2, "D2REALLOC(cols)", "Reallocating Parts[0]->srchg->qxyz"},
      {IBLANKING, 0, 30, 0, true, 1, "D1REALLOC", "Reallocating Parts[0]->iblank"},
      {IJK_GRID, 1, 30, 0, true, 1, "D1REALLOC", "ReAllocating Parts[0]->ijk[1].grid"},
      {IJK_RGRID, 2, 30, 0, false, 1, "D1CALLOC", "Allocating Parts[0]->ijk[2].rgrid"},
      {FNODE_MAP, 0, 30, 0, false, 1, "D1CALLOC", "Allocating Parts[0]->fnode_map by row=30"},
      {FNODE_MAP, 0, 30, 0, true, 1, "D1REALLOC", "Re-allocating Parts[0]->fnode_map by row=30"},
      {BORDMATCH, 0, 30, 0, true, 1, "D1REALLOC", "Reallocating Parts[0]->border_match"},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.array) + " #" + std::to_string(c.nth);
    part_table_reset();
    ASSERT_EQ(parts_alloc(0), 1);
    // The reset destroyed the part p pointed to, so the pointer is taken afresh in each round.
    p = Parts[0].get();
    if (c.grow) {
      // Starts at about half the size: 20 by 4 becomes 10 by 3, and 3 by 30 becomes 1 by 16. A
      // column count of 0 stays 0 for the one-dimensional kinds. The real request is then larger
      // than what is there and must reallocate.
      ASSERT_EQ(inpart_alloc(0, c.kind, c.index, c.rows / 2, c.cols > 0 ? c.cols / 2 + 1 : 0, 0), 1);
    }
    error_reset();
    alloc_fail_after(c.nth);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(inpart_alloc(0, c.kind, c.index, c.rows, c.cols, 0), -1) << what;
    std::string err = ::testing::internal::GetCapturedStderr();
    // Disarmed before the next round, whose parts_alloc must succeed.
    alloc_fail_after(0);
    EXPECT_EQ(error_state, ERR_MEMORY) << what;
    const size_t h = err.find(c.helper);
    const size_t a = err.find(c.array);
    EXPECT_NE(h, std::string::npos) << what << "\n" << err;
    EXPECT_NE(a, std::string::npos) << what << "\n" << err;
    EXPECT_LT(h, a) << what;
    EXPECT_NE(err.find("E> inpart_alloc()"), std::string::npos) << what;
    // Holds for growth too: after a failed reallocation the smaller array is gone as well, so
    // callers cannot go on with the old contents.
    EXPECT_EQ(inpart_capacity(p, c.kind, c.index), 0) << what;
  }
}

TEST_F(PartArrays, SecondLevelKeepsSharedArraysWhenTheFirstChanges) {
  ASSERT_EQ(inpart_alloc(0, ELECON, TETRA4, 4, 4, 0), 1);
  ASSERT_EQ(inpart_alloc(0, PCOORD, 0, 3, 5, 0), 1);
  p->ele_con[TETRA4][1][2] = 33;
  (*p->coords)[0][4] = 1.5f;
  // From here both levels refer to one array, holding the 33 and the 1.5 written above. Each later
  // change to the first level has to part the two before it touches any cell.
  p->ele_con2[TETRA4].share_from(p->ele_con[TETRA4]);
  p->coords2.share_from(p->coords);
  ASSERT_TRUE(p->ele_con2[TETRA4].same_as(p->ele_con[TETRA4]));

  // Clearing the first level in place must not clear the second.
  ASSERT_EQ(inpart_alloc(0, PCOORD, 0, 3, 5, 1), 1);
  EXPECT_EQ((*p->coords)[0][4], 0.0f);
  // Reading 0 here would mean that the clear ran on the shared array instead of on one belonging
  // to the first level alone.
  EXPECT_EQ((*p->coords2)[0][4], 1.5f);
  // Growing the first level leaves the second with the old array.
  ASSERT_EQ(inpart_alloc(0, ELECON, TETRA4, 8, 4, 0), 1);
  EXPECT_FALSE(p->ele_con2[TETRA4].same_as(p->ele_con[TETRA4]));
  // The second level keeps its four rows while the first has eight, and the 33 is found in both
  // because growth copied it.
  EXPECT_EQ(p->ele_con2[TETRA4]->rows, 4);
  EXPECT_EQ(p->ele_con2[TETRA4][1][2], 33);
  EXPECT_EQ(p->ele_con[TETRA4][1][2], 33);
  // Releasing the first level leaves the second its array.
  inpart_dealloc(0, PCOORD, 0);
  EXPECT_FALSE(p->coords);
  ASSERT_TRUE(p->coords2);
  EXPECT_EQ((*p->coords2)[0][4], 1.5f);
}

TEST_F(PartArrays, SkinTableAllocatorServesItsKinds) {
  ASSERT_EQ(parts_skin_alloc(0), 1);
  PART* skin = p->skin.get();
  // The table to fill is passed directly and the 0 is the owner's slot. As with the main parts,
  // the capacity of a map is its 12 columns, and the owner's own map stays unset.
  ASSERT_EQ(skinpart_alloc(skin, 0, ELEMAPC, PENTA6, 5, 12, 1), 1);
  EXPECT_EQ(inpart_capacity(skin, ELEMAPC, PENTA6), 12);
  EXPECT_FALSE(p->ele_map_c[PENTA6]);
  ASSERT_EQ(skinpart_alloc(skin, 0, ELECON, PENTA6, 12, 6, 0), 1);
  ::testing::internal::CaptureStderr();
  // A kind that the skin allocator does not serve gives 0, which is neither success nor the -1
  // returned for a null table. A caller that tests only for -1 would take it for success.
  EXPECT_EQ(skinpart_alloc(skin, 0, NODEID, 0, 12, 0, 0), 0);
  EXPECT_EQ(skinpart_alloc(nullptr, 0, ELECON, PENTA6, 12, 6, 0), -1);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("E> skinpart_alloc()"), std::string::npos);
}

}  // namespace
}  // namespace varnix
