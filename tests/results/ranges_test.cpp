/*
 * Runs the range handlers inside the test process and checks the exact numbers they send. A
 * request is written to the peer end of a link, the handler is called on the same thread, and the
 * reply is read back from that same end. Parts, variables and links live in global tables, so the
 * fixture resets them and makes its link last. The expected ranges follow by hand from a few node
 * coordinates.
 */
#include "server/results/ranges.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cmath>
#include <memory>
#include <vector>

#include "server/core/connections.h"
#include "server/core/wire.h"
#include "server/store/option_values.h"
#include "tests/store/block_fixtures.h"
#include "tests/support/link_pair.h"
#include "tests/support/mesh_parts.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

class Ranges : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    // Two parts of a scalar (1) and a vector (2) at the nodes, and an element scalar (3).
    a = test::make_test_part(1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    b = test::make_test_part(2, {{0, 0, 2}, {3, 0, 2}});
    test::add_test_elems(a, TRIA3, {{1, 2, 3}});
    test::add_test_elems(b, BAR2, {{1, 2}});
    ASSERT_EQ(test::define_test_variable(1, SCALAR, PER_NODE, "s"), 1);
    ASSERT_EQ(test::define_test_variable(2, VECTOR, PER_NODE, "v"), 1);
    ASSERT_EQ(test::define_test_variable(3, SCALAR, PER_ELEM, "e"), 1);
    for (int s : {a, b}) {
      ASSERT_EQ(test::fill_node_values(s, 1, [](float x, float y, float z) { return std::array<float, 9>{x + y + z}; }),
                1);
      ASSERT_EQ(test::fill_node_values(s, 2,
                                       [](float x, float y, float z) {
                                         return std::array<float, 9>{x, y, -z};
                                       }),
                1);
      ASSERT_EQ(test::fill_elem_values(s, 3, [s](int, int) { return std::array<float, 9>{10.0f + s}; }), 1);
    }
    // After the reset, which empties the link table.
    link = std::make_unique<test::LinkPair>();
  }
  void TearDown() override { test::reset_all_state(); }

  // The request has to be queued before the handler runs, since both ends are worked from one
  // thread. n is the number of floats in the reply; a longer reply leaves bytes pending and fails
  // the check.
  std::vector<float> ask(void (*handler)(), int v, int n) {
    ccsint(link->peer(), v);
    handler();
    std::vector<float> r(static_cast<size_t>(n));
    for (float& x : r) ccrflt(link->peer(), 1, &x);
    EXPECT_EQ(link->pending_bytes(), 0);
    return r;
  }

  int a = -1, b = -1;
  std::unique_ptr<test::LinkPair> link;
};

TEST_F(Ranges, ScalarsAndVectorsOverAllParts) {
  EXPECT_EQ(ask(scalar_minmax, 1, 2), (std::vector<float>{0, 5}));
  EXPECT_EQ(ask(scalar_minmax, 3, 2), (std::vector<float>{10, 11}));
  const std::vector<float> v = ask(vector_minmax, 2, 8);
  // Minimum and maximum of x, y and z in turn. The third component is -z of the node, hence -2 to
  // 0.
  EXPECT_EQ(std::vector<float>(v.begin(), v.begin() + 6), (std::vector<float>{0, 3, 0, 1, -2, 0}));
  EXPECT_FLOAT_EQ(v[6], 0.0f);
  // (3, 0, -2) is the longest vector: 9 + 0 + 4 = 13.
  EXPECT_FLOAT_EQ(v[7], std::sqrt(13.0f));
  // A variable on no part, or an index outside the table.
  EXPECT_EQ(ask(scalar_minmax, 2, 2), std::vector<float>(2, undef_value));
  EXPECT_EQ(ask(scalar_minmax, 400, 2), std::vector<float>(2, undef_value));
}

TEST_F(Ranges, UndefinedValuesAreLeftOut) {
  Vars[1]->any_undef = 1;
  Vars[2]->any_undef = 1;
  // Value arrays are indexed from 1, so entry 2 is the part's second node.
  Parts[b]->va[1]->rn->sca[2] = undef_value;  // the 5 at (3, 0, 2)
  Parts[b]->va[2]->rn->vec[2][0] = undef_value;
  EXPECT_EQ(ask(scalar_minmax, 1, 2), (std::vector<float>{0, 2}));
  const std::vector<float> v = ask(vector_minmax, 2, 8);
  EXPECT_EQ(v[1], 1.0f);   // x max without the undefined node
  EXPECT_EQ(v[4], -2.0f);  // its z is left out too
  // With (3, 0, -2) left out, the longest remaining vector is (0, 0, -2), of length 2.
  EXPECT_FLOAT_EQ(v[7], 2.0f);
  // Every value undefined.
  for (int s : {a, b})
    for (auto& x : Parts[s]->va[1]->rn->sca) x = undef_value;
  EXPECT_EQ(ask(scalar_minmax, 1, 2), std::vector<float>(2, undef_value));
  // A part whose values are known undefined at this step does not count.
  Parts[a]->va[3]->has_defined = 0;
  // Element values are 10 plus the part's slot; without slot 0 both ends are 11.
  EXPECT_EQ(ask(scalar_minmax, 3, 2), (std::vector<float>{11, 11}));
}

TEST_F(Ranges, TheScansContinueARange) {
  float lo = -7, hi = -6;
  // The values run from 0 to 5: lo is already below them and stays, hi is raised from -6 to 5.
  scalar_minmax_scan(1, 0, &lo, &hi);
  EXPECT_EQ(lo, -7.0f);
  EXPECT_EQ(hi, 5.0f);
  // undef_value at both ends stands for a range that holds nothing yet, so the first value
  // replaces it.
  lo = hi = undef_value;
  scalar_minmax_scan(1, 0, &lo, &hi);
  EXPECT_EQ(lo, 0.0f);
}

TEST_F(Ranges, BlocksWithIblankingCountTheirSelectedNodes) {
  // The old link goes before the reset, which empties the link table, and the new one is made
  // after it.
  link.reset();
  test::reset_all_state();
  link = std::make_unique<test::LinkPair>();
  const int s = test::make_block_part(1, 3, 1, 1, true);
  ASSERT_EQ(test::define_test_variable(1, SCALAR, PER_NODE, "s"), 1);
  ASSERT_EQ(test::fill_node_values(s, 1, [](float x, float, float) { return std::array<float, 9>{x}; }), 1);
  Parts[s]->iblank.writable()[3].value = 0;
  EXPECT_EQ(ask(scalar_minmax, 1, 2), (std::vector<float>{0, 1}));
  Parts[s]->iblank_select = 2;
  // The node at x = 2 counts again while the minimum stays 0, so this selection takes in blanked
  // and unblanked nodes alike.
  EXPECT_EQ(ask(scalar_minmax, 1, 2), (std::vector<float>{0, 2}));
}

TEST_F(Ranges, PartExtentsOneOrMany) {
  const int empty = test::make_test_part(3, {});
  (void)empty;
  const int c = link->peer();
  auto minm = [&](int number) {
    ccsint(c, number);
    part_minmax();
    std::vector<float> r;
    int flag = -1, nodes = 0;
    ccrint(c, 1, &flag);
    r.push_back(static_cast<float>(flag));
    // Only a found part has more after the flag: node count, then six extents.
    if (flag == 0) {
      ccrint(c, 1, &nodes);
      r.push_back(static_cast<float>(nodes));
      for (int k = 0; k < 6; ++k) {
        float x = 0;
        ccrflt(c, 1, &x);
        r.push_back(x);
      }
    }
    EXPECT_EQ(link->pending_bytes(), 0);
    return r;
  };
  EXPECT_EQ(minm(2), (std::vector<float>{0, 2, 0, 3, 0, 0, 2, 2}));
  EXPECT_EQ(minm(3), (std::vector<float>{0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(minm(9), std::vector<float>{1});
  EXPECT_EQ(minm(-3), std::vector<float>{1});

  // Entry for entry; past MAXPART entries nothing is found.
  std::vector<int> numbers(MAXPART + 2, 9);
  numbers[0] = 2;
  numbers[1] = 9;
  numbers[2] = 1;
  // Part 1 exists, yet this entry lies past the first MAXPART and must come back as not found.
  numbers[MAXPART + 1] = 1;
  ccsint(c, static_cast<int>(numbers.size()));
  ccsiar(c, numbers.data(), static_cast<int>(numbers.size()));
  part_minmax_many();
  std::vector<int> flags(numbers.size()), nodes(numbers.size());
  std::vector<std::vector<float>> ext(6, std::vector<float>(numbers.size()));
  int n = 0;
  ccriar(c, 1, flags.data(), static_cast<int>(flags.size()), &n);
  ASSERT_EQ(n, static_cast<int>(numbers.size()));
  ccriar(c, 1, nodes.data(), static_cast<int>(nodes.size()), &n);
  for (auto& e : ext) ccrfar(c, 1, e.data(), static_cast<int>(e.size()), &n);
  EXPECT_EQ(link->pending_bytes(), 0);
  EXPECT_EQ(flags[0], 0);
  EXPECT_EQ(nodes[0], 2);
  EXPECT_EQ(ext[1][0], 3.0f);
  EXPECT_EQ(flags[1], 1);
  EXPECT_EQ(nodes[1], 0);
  EXPECT_EQ(ext[1][1], 0.0f);
  EXPECT_EQ(flags[2], 0);
  EXPECT_EQ(nodes[2], 3);
  EXPECT_EQ(flags[MAXPART + 1], 1);
}

}  // namespace
}  // namespace varnix
