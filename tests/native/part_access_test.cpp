// The node list of one element of a part (block cells, connectivity rows, n-sided rows)
// and the compaction of a used-node mark list.
#include <gtest/gtest.h>

#include <vector>

#include "server/native/data_files.h"
#include "server/store/element_types.h"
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

std::vector<int> listed(const int* nodes, int count) { return std::vector<int>(nodes, nodes + count); }

TEST_F(PartAccess, UnstructuredRowsPointIntoConnectivity) {
  const int slot = test::make_test_part(1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}});
  ASSERT_GE(slot, 0);
  test::add_test_elems(slot, TRIA3, {{1, 2, 3}, {2, 5, 3}});
  test::add_test_elems(slot, NSIDED, {{5, 1, 2, 5, 3, 4}});
  int buf[8] = {};
  int count = 0;
  int* nodes = nullptr;
  ASSERT_EQ(element_nodes(slot, TRIA3, 1, buf, &count, &nodes), 1);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(listed(nodes, count), (std::vector<int>{2, 5, 3}));
  EXPECT_EQ(nodes, (*Parts[static_cast<size_t>(slot)]->ele_con[TRIA3])[1]) << "no copy is made";

  ASSERT_EQ(element_nodes(slot, NSIDED, 0, buf, &count, &nodes), 1);
  EXPECT_EQ(count, 5) << "the row's leading entry is its node count";
  EXPECT_EQ(listed(nodes, count), (std::vector<int>{1, 2, 5, 3, 4}));
}

// Counts and indices that the part does not have are refused, never read past.
TEST_F(PartAccess, RefusesWhatThePartDoesNotHold) {
  const int slot = test::make_test_part(1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
  ASSERT_GE(slot, 0);
  test::add_test_elems(slot, TRIA3, {{1, 2, 3}});
  test::add_test_elems(slot, NSIDED, {{3, 1, 2, 3}, {99, 1, 2, 3}, {0}});
  int buf[8] = {};
  struct Case {
    int slot, type, element;
  } cases[] = {{slot, TRIA3, 1}, {slot, TRIA3, -1}, {slot, QUAD4, 0}, {slot, 16, 0}, {slot, -1, 0},
               {slot + 1, TRIA3, 0}, {-1, TRIA3, 0}, {slot, NSIDED, 1}, {slot, NSIDED, 2}};
  for (const Case& c : cases) {
    int count = 7;
    int* nodes = buf;
    EXPECT_EQ(element_nodes(c.slot, c.type, c.element, buf, &count, &nodes), -1)
        << c.slot << " " << c.type << " " << c.element;
    EXPECT_EQ(count, 0);
    EXPECT_EQ(nodes, nullptr);
  }
}

TEST_F(PartAccess, BlockCellsAreComputedIntoTheBuffer) {
  const int slot = test::make_block_part(2, 3, 2, 2);
  ASSERT_GE(slot, 0);
  int buf[8] = {};
  int expect[8] = {};
  int count = 0;
  int* nodes = nullptr;
  ASSERT_EQ(element_nodes(slot, HEXA8, 1, buf, &count, &nodes), 1);
  EXPECT_EQ(nodes, buf);
  EXPECT_EQ(count, 8);
  ASSERT_EQ(block_elem_nodes(slot, HEXA8, 1, expect, 0), 1);
  EXPECT_EQ(listed(buf, 8), listed(expect, 8));
  EXPECT_EQ(element_nodes(slot, HEXA8, 2, buf, &count, &nodes), -1) << "a 3x2x2 block has two cells";
}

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
