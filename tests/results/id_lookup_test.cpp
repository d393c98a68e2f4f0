/*
 * Checks the searches that turn a node or element id into a part slot and an index. Results come
 * back through pointers, and for nodes the incoming found value also selects the scope: -1
 * confines the search to the given slot, while 0 searches all parts.
 */
#include "server/results/id_lookup.h"

#include <gtest/gtest.h>

#include "server/store/data_set.h"
#include "tests/support/reset.h"
#include "tests/support/test_parts.h"

namespace varnix {
namespace {

class IdLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    set_element_id_mode(IDS_GIVEN, 0);
    // Slot 0 without ids; slots 1 and 2 both hold node id 9 and element id 40.
    test::make_test_part(1, {{0, 0, 0}, {1, 0, 0}});
    for (int number : {2, 5}) {
      const int s = test::make_test_part(number, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
      // Node ids start at index 1, so id 9 is node 2; element ids start at index 0.
      Parts[s]->nodeid = {0, 7, 9, 11};
      test::add_test_elems(s, TRIA3, {{1, 2, 3}});
      test::add_test_elems(s, HEXA20, {std::vector<int>(20, 1)});
      test::add_test_elems(s, NSIDED, {{3, 1, 2, 3}});
      Parts[s]->eleid[TRIA3] = {30};
      Parts[s]->eleid[HEXA20] = {40};
      Parts[s]->eleid[NSIDED] = {50};
    }
  }
  void TearDown() override { test::reset_all_state(); }
};

TEST_F(IdLookup, NodesOverAllPartsOrInOne) {
  int slot = 7, node = 0, found = 0;
  // The part without ids is passed over; the first part that holds the id wins.
  find_node_by_id(9, &slot, &node, &found);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(slot, 1);
  EXPECT_EQ(node, 2);
  // Slot 1 holds id 11 too, so the answer 2 proves that the search kept to the given slot.
  slot = 2, found = -1;
  find_node_by_id(11, &slot, &node, &found);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(slot, 2);
  EXPECT_EQ(node, 3);
  // Slot 0 has no ids, and the search does not go on to the parts that hold 9.
  slot = 0, found = -1;
  find_node_by_id(9, &slot, &node, &found);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(slot, 0);
  found = 1;
  find_node_by_id(12, &slot, &node, &found);
  EXPECT_EQ(found, 0);
}

TEST_F(IdLookup, ElementsOfTypesUpToHexa20WhileIdsAreUsed) {
  int slot = 0, type = 0, element = -1, found = 0;
  find_element_by_id(40, &slot, &type, &element, &found);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(slot, 1);
  EXPECT_EQ(type, HEXA20);
  EXPECT_EQ(element, 0);
  // n-sided elements are not searched.
  found = 0;
  find_element_by_id(50, &slot, &type, &element, &found);
  EXPECT_EQ(found, 0);
  // Both parts hold id 30 on a TRIA3, so only the id settings can cause the miss.
  for (auto [mode, ignore] : {std::pair{IDS_OFF, 0}, std::pair{IDS_GIVEN, 1}}) {
    set_element_id_mode(mode, ignore);
    found = 0;
    find_element_by_id(30, &slot, &type, &element, &found);
    EXPECT_EQ(found, 0);
  }
}

}  // namespace
}  // namespace varnix
