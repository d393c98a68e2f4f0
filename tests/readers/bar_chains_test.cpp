/*
 * Builds small parts of bar elements and checks how order_bar2s rearranges their two-node bars
 * into one head-to-tail chain. Each table case starts from a full reset, builds its part, calls
 * the function and reads the connectivity back from the part store. Status 0 means the rows were
 * reordered in place, 5 that the elements form no single chain, and 1 that memory ran out. After a
 * refusal or a memory failure the bars must still stand as they were given.
 */
#include "server/readers/bar_chains.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "server/core/alloc.h"
#include "server/core/error.h"
#include "server/store/part_table.h"
#include "tests/support/reset.h"
#include "tests/support/test_parts.h"

namespace varnix {
namespace {

using Rows = std::vector<std::vector<int>>;

class BarChains : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_all_state(); }
  void TearDown() override { test::reset_all_state(); }
  // A part of `nodes` nodes (node n at z = z_of(n)) with the rows of each type.
  static int line_part(int nodes, const Rows& bar2, const Rows& bar3 = {}, const Rows& tria3 = {}) {
    std::vector<std::array<float, 3>> xyz;
    for (int n = 1; n <= nodes; ++n) xyz.push_back({static_cast<float>(n), 0.0f, static_cast<float>(n % 3)});
    const int slot = test::make_test_part(1, xyz);
    if (!bar2.empty()) test::add_test_elems(slot, BAR2, bar2);
    if (!bar3.empty()) test::add_test_elems(slot, BAR3, bar3);
    if (!tria3.empty()) test::add_test_elems(slot, TRIA3, tria3);
    return slot;
  }
  // The count is read before the connectivity, so a part without two-node bars gives an empty
  // list.
  static Rows bar2_rows(int slot) {
    const PART& p = *Parts[static_cast<size_t>(slot)];
    Rows r;
    for (int e = 0; e < p.num_elems[BAR2]; ++e) r.push_back({(*p.ele_con[BAR2])[e][0], (*p.ele_con[BAR2])[e][1]});
    return r;
  }
};

// An open chain may start at any node, but a loop has no end to start from and is accepted only
// when it passes through node 1: 1-2-3-4-1 is ordered, 2-3-4-2 gives 5. A three-node bar lists its
// middle node second, so {5, 4, 3} yields the links 5-4 and 4-3.
TEST_F(BarChains, OrdersChainsAndLoopsAndRefusesWhatIsNoSingleChain) {
  struct Case {
    const char* what;
    int nodes;
    Rows bar2, bar3, tria3;
    int result;
    Rows ordered;  // the rows after a 0 result (else the rows as given stay)
  } cases[] = {
      {"open chain from node 1", 3, {{2, 1}, {2, 3}}, {}, {}, 0, {{1, 2}, {2, 3}}},
      {"shuffled reversed open chain",
       5,
       {{4, 3}, {2, 1}, {5, 4}, {3, 2}},
       {},
       {},
       0,
       {{1, 2}, {2, 3}, {3, 4}, {4, 5}}},
      // Node 1 is inside the chain: the walk starts at the lowest-numbered end.
      {"open chain whose ends are not node 1", 4, {{1, 3}, {2, 1}, {4, 3}}, {}, {}, 0, {{2, 1}, {1, 3}, {3, 4}}},
      {"loop through node 1", 4, {{3, 4}, {1, 2}, {4, 1}, {2, 3}}, {}, {}, 0, {{1, 2}, {2, 3}, {3, 4}, {4, 1}}},
      {"loop not through node 1", 4, {{2, 3}, {3, 4}, {4, 2}}, {}, {}, 5, {}},
      {"two chains", 4, {{1, 2}, {3, 4}}, {}, {}, 5, {}},
      {"a loop and a chain", 6, {{1, 2}, {2, 3}, {3, 1}, {4, 5}, {5, 6}}, {}, {}, 5, {}},
      {"T junction", 4, {{1, 2}, {2, 3}, {2, 4}}, {}, {}, 5, {}},
      {"bar3 only", 5, {}, {{5, 4, 3}, {1, 2, 3}}, {}, 0, {{1, 2}, {2, 3}, {3, 4}, {4, 5}}},
      {"a triangle besides", 3, {{2, 1}, {2, 3}}, {}, {{1, 2, 3}}, 5, {}},
      {"a node outside the part", 3, {{1, 2}, {2, 7}}, {}, {}, 5, {}},
  };
  for (const Case& c : cases) {
    // The part store is global and every case builds part 1, so the previous case's part has to go
    // first.
    test::reset_all_state();
    const int slot = line_part(c.nodes, c.bar2, c.bar3, c.tria3);
    const Rows before = bar2_rows(slot);
    EXPECT_EQ(order_bar2s(slot), c.result) << c.what;
    if (c.result == 0) {
      EXPECT_EQ(bar2_rows(slot), c.ordered) << c.what;
      EXPECT_EQ(Parts[static_cast<size_t>(slot)]->num_elems[BAR3], 0) << c.what;
      // The split keeps the part's original counts in step.
      if (!c.bar3.empty()) {
        // Two three-node bars become four two-node bars, and the original counts must say four as
        // well.
        EXPECT_EQ(Origs[static_cast<size_t>(slot)]->num_elems[BAR2], static_cast<int>(c.ordered.size())) << c.what;
      }
    } else if (c.bar3.empty()) {
      EXPECT_EQ(bar2_rows(slot), before) << c.what;
    }
  }
  EXPECT_EQ(order_bar2s(-1), 5);
}

TEST_F(BarChains, AWorkArrayThatCannotBeHadGivesOne) {
  const int slot = line_part(3, {{2, 1}, {2, 3}});
  testing::internal::CaptureStderr();
  // Armed only after the part is built, so that the failure falls inside order_bar2s and not in
  // the setup; 0 disarms it again.
  alloc_fail_after(1);
  EXPECT_EQ(order_bar2s(slot), 1);
  alloc_fail_after(0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("order_bar2s - temconn"), std::string::npos);
  EXPECT_EQ(error_state, ERR_MEMORY);
  // Success would have turned the first row into {1, 2}, so {2, 1} shows that nothing was
  // rewritten before the failure.
  EXPECT_EQ(bar2_rows(slot), (Rows{{2, 1}, {2, 3}}));
}

}  // namespace
}  // namespace varnix
