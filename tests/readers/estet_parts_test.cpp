// The ESTET reader's parts: "create estet part" over the block's ranges, steps and
// iblank selections, its refusals, "stop estet parts", and the rebuild of "update struct
// parts".
#include <gtest/gtest.h>

#include "server/core/alloc.h"
#include "server/readers/estet/estet_file.h"
#include "server/readers/estet/estet_geometry.h"
#include "server/readers/estet/estet_parts.h"
#include "server/results/struct_parts.h"
#include "server/store/block_model.h"
#include "server/store/data_set.h"
#include "server/store/element_types.h"
#include "server/store/iblanking.h"
#include "server/store/part_table.h"
#include "tests/readers/estet_fixture.h"

namespace varnix {
namespace {

using test::EstetFile;

class EstetParts : public test::EstetCase {
 protected:
  // "create estet part" with the client's 1-based ranges; the reply. `count` changes the
  // announced length of the range array (its values then follow in that number).
  int create(int number, std::vector<int> r9, int select, int count = 9) {
    test::LinkPair lp;
    ccsint(lp.peer(), number);
    r9.resize(static_cast<size_t>(count), 1);
    ccsiar(lp.peer(), r9.data(), count);
    ccsint(lp.peer(), select);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    create_estet_part();
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    int reply = -99;
    EXPECT_EQ(ccrint(lp.peer(), 1, &reply), 0);
    EXPECT_EQ(lp.pending_bytes(), 0);
    return reply;
  }
  PART& part(int number) { return *part_at(part_slot(number)); }
  uint32_t state(int number, int cell) {
    return (*part(number).iblank)[static_cast<size_t>(cell)].cell_code & CELL_STATE_MASK;
  }
};

TEST_P(EstetParts, WholeBlockAndSteppedRanges) {
  EstetFile f = test::axis_block({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 1}, {0, 1});
  load(f);
  ASSERT_EQ(create(1, {1, 10, 1, 1, 2, 1, 1, 2, 1}, 2), 0);
  const PART& whole = part(1);
  EXPECT_TRUE(whole.fnode_map.empty());
  EXPECT_EQ(whole.loaded, 0);
  EXPECT_EQ(whole.nnode, 40);
  EXPECT_EQ(whole.structured_kind, 2);
  EXPECT_EQ(whole.iblank_select, 2);
  EXPECT_EQ((*whole.coords)[0][10], 9.0f);
  EXPECT_EQ(estet_request.ranges[0], 0);
  EXPECT_EQ(estet_request.ranges[1], 9);
  for (int c = 0; c < whole.num_cells; ++c) EXPECT_EQ(state(1, c), static_cast<uint32_t>(CELL_FULL));
  // The whole block's part took the coordinate arrays over; the next part reads them again.
  EXPECT_EQ(coords_loaded, 0);

  ASSERT_EQ(create(2, {1, 10, 4, 1, 2, 1, 1, 2, 1}, 2), 0);
  const PART& stepped = part(2);
  EXPECT_EQ(std::vector<int32_t>(stepped.ijk[0].grid->begin(), stepped.ijk[0].grid->end()),
            (std::vector<int32_t>{0, 4, 8, 9}));
  EXPECT_EQ(stepped.loaded, 1);
  ASSERT_FALSE(stepped.fnode_map.empty());
  EXPECT_EQ(stepped.fnode_map[4], 10);
  EXPECT_EQ(stepped.cell_type, HEXA8);
  EXPECT_EQ(stepped.num_cells, 3);
}

TEST_P(EstetParts, SelectionsBlankNodesAndCells) {
  EstetFile f = test::axis_block({0, 1, 2}, {0, 1, 2}, {0, 1});
  // The nodes of the planes i = 2 and j = 2 are visible (file -1), the others blanked.
  f.indic.assign(static_cast<size_t>(f.nodes()), 0);
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i)
        if (i == 2 || j == 2) f.indic[static_cast<size_t>(f.node(i, j, k))] = -1;
  load(f);
  ASSERT_EQ(create(1, {1, 3, 1, 1, 3, 1, 1, 2, 1}, 1), 0);
  const PART& p = part(1);
  EXPECT_EQ(p.nodeid[1], -1);
  EXPECT_EQ(p.nodeid[18], 18);
  // Cell 0 has no visible corner (class 0): it goes, with its id; cell 3, blanked along
  // one edge, stays in part.
  EXPECT_EQ(state(1, 0), static_cast<uint32_t>(CELL_ABSENT));
  EXPECT_EQ(p.eleid[HEXA8][0], -1);
  EXPECT_EQ(state(1, 3), static_cast<uint32_t>(CELL_PARTIAL));
  EXPECT_EQ(p.eleid[HEXA8][3], 4);
  int shown = 0;
  for (int c = 0; c < 4; ++c) shown += state(1, c) != static_cast<uint32_t>(CELL_ABSENT);
  EXPECT_EQ(p.num_elems[HEXA8], shown);

  ASSERT_EQ(create(2, {1, 3, 1, 1, 3, 1, 1, 2, 1}, 2), 0);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(state(2, c), static_cast<uint32_t>(CELL_FULL));
  EXPECT_EQ(part(2).nodeid[1], 1);

  // Selection 0 keeps the blanked side: the visible nodes lose their ids, cell 0 (every
  // corner blanked) is whole, cell 3 still in part.
  ASSERT_EQ(create(3, {1, 3, 1, 1, 3, 1, 1, 2, 1}, 0), 0);
  EXPECT_EQ(part(3).nodeid[1], 1);
  EXPECT_EQ(part(3).nodeid[18], -1);
  EXPECT_EQ(state(3, 0), static_cast<uint32_t>(CELL_FULL));
  EXPECT_EQ(part(3).eleid[HEXA8][0], 1);
  EXPECT_EQ(state(3, 3), static_cast<uint32_t>(CELL_PARTIAL));
}

TEST_P(EstetParts, FlatBlockBuildsQuadsAndKeepsTheModelFlat) {
  load(test::axis_block({0, 1, 2}, {0, 1}, {5}));
  ASSERT_EQ(create(1, {1, 3, 1, 1, 2, 1, 1, 1, 1}, 2), 0);
  EXPECT_EQ(part(1).cell_type, QUAD4);
  EXPECT_EQ(part(1).num_elems[QUAD4], 2);
  EXPECT_EQ(model_is_2d, 1);
  // The variable buffers' size: each axis below 2 nodes counts as 1; no other block.
  EXPECT_EQ(estet_block_size(1), 6);
  EXPECT_EQ(estet_block_size(0), 0);
  EXPECT_EQ(estet_block_size(2), 0);
  Idim[0] = 10;
  Jdim[0] = 1;
  Kdim[0] = 0;
  EXPECT_EQ(estet_block_size(1), 10);
}

// Requests that do not fit get 1, read to their end; nothing is built.
TEST_P(EstetParts, RequestsThatDoNotFitBuildNothing) {
  load(test::axis_block({0, 1, 2}, {0, 1}, {0, 1}));
  struct Case {
    const char* what;
    int number;
    std::vector<int> r9;
    int select, count;
  };
  const Case cases[] = {
      {"a range past ni", 1, {1, 4, 1, 1, 2, 1, 1, 2, 1}, 2, 9},
      {"a plane 0", 1, {0, 3, 1, 1, 2, 1, 1, 2, 1}, 2, 9},
      {"min above max", 1, {3, 2, 1, 1, 2, 1, 1, 2, 1}, 2, 9},
      {"a step of 0", 1, {1, 3, 0, 1, 2, 1, 1, 2, 1}, 2, 9},
      {"ten range values", 1, {1, 3, 1, 1, 2, 1, 1, 2, 1, 1}, 2, 10},
      {"eight range values", 1, {1, 3, 1, 1, 2, 1, 1, 2}, 2, 8},
      {"selection 3", 1, {1, 3, 1, 1, 2, 1, 1, 2, 1}, 3, 9},
      {"part number 0", 0, {1, 3, 1, 1, 2, 1, 1, 2, 1}, 2, 9},
      {"part number 5000", 5000, {1, 3, 1, 1, 2, 1, 1, 2, 1}, 2, 9},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(create(c.number, c.r9, c.select, c.count), 1) << c.what;
    EXPECT_EQ(part_count, 0) << c.what;
  }
}

TEST_P(EstetParts, StopReleasesTheBlockAndTheNextPartLoadsItAgain) {
  load(test::axis_block({0, 1}, {0, 1}, {0, 1}));
  ASSERT_EQ(create(1, {1, 2, 1, 1, 2, 1, 1, 2, 1}, 2), 0);
  stop_estet_parts();
  stop_estet_parts();
  EXPECT_EQ(coords_loaded, 0);
  EXPECT_EQ(pindic_loaded, 0);
  EXPECT_TRUE(Xcoore.empty());
  ASSERT_EQ(create(2, {2, 2, 1, 1, 2, 1, 1, 2, 1}, 2), 0);
  EXPECT_EQ(coords_loaded, 1);
  EXPECT_EQ((*part(2).coords)[0][4], 1.0f);
  EXPECT_EQ((*part(2).coords)[2][4], 1.0f);
}

// Wherever memory fails, the build reports 1 and leaves no half-made part.
TEST_P(EstetParts, EveryAllocationFailureLeavesNoPart) {
  load(test::axis_block({0, 1, 2}, {0, 1}, {0, 1}));
  ASSERT_EQ(estet_load_geometry(), 0);
  for (long n = 1;; ++n) {
    const long before = alloc_request_count();
    testing::internal::CaptureStderr();
    alloc_fail_after(n);
    const int status = estet_part_builder(1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 1);
    alloc_fail_after(0);
    testing::internal::GetCapturedStderr();
    if (alloc_request_count() - before < n) {
      EXPECT_EQ(status, 0);
      break;
    }
    EXPECT_EQ(status, 1) << n;
    EXPECT_EQ(part_slot(1), -1) << n;
    EXPECT_EQ(part_count, 0) << n;
  }
}

TEST_P(EstetParts, UpdateStructPartsRebuildsInPlaceWithTheirSelections) {
  load(test::axis_block({0, 1, 2, 3}, {0, 1, 2}, {0, 1}));
  set_tspan_cur_step(0, 0, 0.0f);
  ASSERT_EQ(create(1, {1, 4, 1, 1, 3, 1, 1, 2, 1}, 1), 0);
  ASSERT_EQ(create(2, {1, 4, 1, 1, 3, 1, 1, 2, 1}, 2), 0);
  const int slot = part_slot(1);
  test::LinkPair lp;
  ccsint(lp.peer(), 0);
  const std::vector<int> numbers = {1, 2, 77};
  ccsiar(lp.peer(), numbers.data(), 3);
  for (const auto& r : {std::vector<int>{1, 4, 3, 1, 3, 1, 1, 2, 1}, std::vector<int>{2, 3, 1, 1, 3, 1, 1, 2, 1},
                        std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1, 1}})
    ccsiar(lp.peer(), r.data(), 9);
  testing::internal::CaptureStdout();
  update_struct_parts();
  testing::internal::GetCapturedStdout();
  int reply = 0;
  ASSERT_EQ(ccrint(lp.peer(), 1, &reply), 0);
  EXPECT_EQ(reply, 1);
  EXPECT_EQ(part_slot(1), slot);
  EXPECT_EQ(part(1).ijk[0].count, 2);  // planes 0 and 3
  EXPECT_EQ(part(1).iblank_select, 1);
  EXPECT_EQ(part(1).loaded, 1);
  EXPECT_EQ(part(2).ijk[0].count, 2);
  EXPECT_EQ(part(2).iblank_select, 2);
  EXPECT_EQ(part_count, 2);
  // A rebuild past the block changes nothing and is reported.
  const int ranges[9] = {0, 9, 1, 0, 2, 1, 0, 1, 1};
  const int* r[9];
  for (int a = 0; a < 9; ++a) r[a] = &ranges[a];
  const int one = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(update_estet_structured_conn_by_parts(1, &one, r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8]), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(part(1).ijk[0].count, 2);
}

INSTANTIATE_TEST_SUITE_P(ByteOrder, EstetParts, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Foreign" : "Native"; });

}  // namespace
}  // namespace varnix
