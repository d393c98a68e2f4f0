/*
 * Pins down the element type codes that other code uses as array indices. Keywords must map to
 * codes and back without loss, the 2D and 3D groups must stay contiguous ranges, and the separate
 * node and side arrays must agree with the main table.
 */
#include "server/store/element_types.h"

#include <gtest/gtest.h>

#include <vector>

namespace varnix {
namespace {

TEST(ElementTypes, KeywordLookupIsExactAndCaseSensitive) {
  EXPECT_EQ(element_type_code("hexa8"), 13);
  EXPECT_EQ(element_type_code("nsided"), 15);
  EXPECT_EQ(element_type_code("point"), 0);
  EXPECT_EQ(element_type_code("HEXA8"), -1);
  EXPECT_EQ(element_type_code(""), -1);
  EXPECT_EQ(element_type_code("hexa"), -1);
  // The round trip also proves that no two codes share a keyword.
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) EXPECT_EQ(element_type_code(element_type_keyword(t)), t);
}

TEST(ElementTypes, GroupsVisitTheirTypesOnly) {
  std::vector<int> two_d, three_d;
  for (int t = FIRST_2D_TYPE; t <= LAST_2D_TYPE; ++t) two_d.push_back(t);
  for (int t = FIRST_3D_TYPE; t <= LAST_3D_TYPE; ++t) three_d.push_back(t);
  EXPECT_EQ(two_d, (std::vector<int>{3, 4, 5, 6}));
  EXPECT_EQ(three_d.front(), 7);
  EXPECT_EQ(three_d.back(), 14);
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
    EXPECT_EQ(nodes_per_element[t], element_type_table[t].nodes);
    EXPECT_EQ(sides_per_element[t], element_type_table[t].sides);
  }
}

}  // namespace
}  // namespace varnix
