#include "server/elements/element_normals.h"

#include <gtest/gtest.h>

#include <array>

#include "tests/support/reset.h"
#include "tests/support/test_parts.h"

namespace varnix {
namespace {

using test::add_test_elems;
using test::make_test_part;

class ElementNormals : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_all_state(); }
  std::array<float, 3> normal(int slot, int type, int e, int* status) {
    std::array<float, 3> n{};
    *status = elem_normal(slot, type, e, 0, n.data(), 0);
    return n;
  }
};

TEST_F(ElementNormals, FirstCornerWithTwoEdgesGivesTheUnitNormal) {
  // 1..4 a unit square counter-clockwise from +z; 5 repeats 1; 6, 7 on the x axis.
  const int s = make_test_part(1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}, {2, 0, 0}, {3, 0, 0}});
  add_test_elems(s, QUAD4, {{1, 2, 3, 4}, {1, 5, 3, 4}});
  add_test_elems(s, TRIA3, {{1, 6, 7}, {1, 5, 2}});
  add_test_elems(s, NSIDED, {{4, 1, 2, 3, 4}});
  add_test_elems(s, BAR2, {{1, 2}});
  int st = -1;
  EXPECT_EQ(normal(s, QUAD4, 0, &st), (std::array<float, 3>{0, 0, 1}));
  EXPECT_EQ(st, 0);
  // The first two corners coincide: the third corner finds the normal.
  EXPECT_EQ(normal(s, QUAD4, 1, &st), (std::array<float, 3>{0, 0, 1}));
  EXPECT_EQ(st, 0);
  normal(s, TRIA3, 0, &st);  // collinear
  EXPECT_EQ(st, 1);
  normal(s, TRIA3, 1, &st);  // two coincident corners
  EXPECT_EQ(st, 1);
  EXPECT_EQ(normal(s, NSIDED, 0, &st), (std::array<float, 3>{0, 0, 1}));
  EXPECT_EQ(st, 0);
  normal(s, BAR2, 0, &st);
  EXPECT_EQ(st, 1);
}

}  // namespace
}  // namespace varnix
