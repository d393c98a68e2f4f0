/*
 * Checks how hexa8 rows with repeated nodes are recognised and how such elements move to the lists
 * of simpler types. The first tests pass single rows to degenerate_hexa_type and compare the type
 * it returns and the nodes it leaves in the row. The split tests run split_degenerate_hexas on a
 * four-element part and check that connectivity, ids and values move together, or stay put when an
 * allocation fails. Parts, variables and id settings are global, so state is reset around each
 * test.
 */
#include "server/results/degenerate_hexa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "server/native/geometry_file.h"
#include "server/store/data_set.h"
#include "server/store/pvar.h"
#include "server/store/variables.h"
#include "tests/support/reset.h"
#include "tests/support/test_parts.h"

namespace varnix {
namespace {

class DegenerateHexa : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_all_state(); }
  void TearDown() override { test::reset_all_state(); }
};

// The type function rewrites the row in place, so it works on a copy and all eight entries come
// back; callers look at as many leading ones as the type has nodes. A row longer than eight would
// overrun n.
std::vector<int> run(std::vector<int> row, int* type) {
  int n[8];
  std::copy(row.begin(), row.end(), n);
  *type = degenerate_hexa_type(n);
  return std::vector<int>(n, n + 8);
}

TEST_F(DegenerateHexa, TheThreeExamples) {
  int t;
  auto r = run({11, 12, 13, 14, 14, 14, 14, 14}, &t);
  EXPECT_EQ(t, TETRA4);
  EXPECT_EQ(std::vector<int>(r.begin(), r.begin() + 4), (std::vector<int>{11, 12, 13, 14}));
  r = run({11, 12, 13, 14, 15, 15, 15, 15}, &t);
  EXPECT_EQ(t, PYRAMID5);
  EXPECT_EQ(std::vector<int>(r.begin(), r.begin() + 5), (std::vector<int>{11, 12, 13, 14, 15}));
  // Positions 3 and 4 match, as do 7 and 8; the repeats drop out and the other nodes keep their
  // order.
  r = run({11, 12, 13, 13, 15, 16, 17, 17}, &t);
  EXPECT_EQ(t, PENTA6);
  EXPECT_EQ(std::vector<int>(r.begin(), r.begin() + 6), (std::vector<int>{11, 12, 13, 15, 16, 17}));
  const std::vector<int> regular = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(run(regular, &t), regular);
  EXPECT_EQ(t, HEXA8);
}

// The element made keeps exactly the distinct nodes of the row, each once.
void expect_distinct_cover(const std::vector<int>& in, const std::vector<int>& out, int count) {
  std::set<int> want(in.begin(), in.end());
  std::set<int> got(out.begin(), out.begin() + count);
  // A repeat among the first count entries makes this set smaller than count.
  EXPECT_EQ(got.size(), static_cast<size_t>(count));
  EXPECT_EQ(got, want);
}

TEST_F(DegenerateHexa, EveryCollapsedFaceEntry) {
  // Face positions (1-based) and one equality of each pair test, per table row.
  struct Row {
    int face[4];
    int first[2];
    int second[2];
  } rows[] = {
      {{5, 6, 7, 8}, {2, 3}, {1, 4}}, {{1, 2, 3, 4}, {6, 7}, {5, 8}}, {{1, 4, 5, 8}, {3, 7}, {2, 6}},
      {{2, 3, 6, 7}, {4, 8}, {1, 5}}, {{3, 4, 7, 8}, {5, 6}, {1, 2}}, {{1, 2, 5, 6}, {7, 8}, {3, 4}},
  };
  for (int f = 0; f < 6; ++f) {
    for (int variant = 0; variant < 3; ++variant) {
      std::vector<int> in = {1, 2, 3, 4, 5, 6, 7, 8};
      for (int p : rows[f].face) in[p - 1] = 100;
      // Variant 0 collapses the face alone; 1 and 2 also merge one pair of the remaining nodes.
      // For face 1, variant 0 gives 1 2 3 4 100 100 100 100, five distinct nodes; variant 1 copies
      // position 2 to 3, which leaves 1, 2, 4 and 100, a tetra.
      const int* pair = variant == 1 ? rows[f].first : variant == 2 ? rows[f].second : nullptr;
      if (pair) in[pair[1] - 1] = in[pair[0] - 1];
      int t;
      auto out = run(in, &t);
      const int want = variant == 0 ? PYRAMID5 : TETRA4;
      EXPECT_EQ(t, want) << "face " << f + 1 << " variant " << variant;
      expect_distinct_cover(in, out, want == TETRA4 ? 4 : 5);
      if (want == PYRAMID5) {
        EXPECT_EQ(out[4], 100) << "apex last, face " << f + 1;
      }
    }
  }
}

TEST_F(DegenerateHexa, EveryCollapsedEdgeEntry) {
  const int eq[12][4] = {{1, 2, 3, 4}, {1, 4, 2, 3}, {5, 6, 7, 8}, {5, 8, 6, 7}, {4, 8, 3, 7}, {3, 4, 7, 8},
                         {1, 5, 2, 6}, {1, 2, 5, 6}, {1, 4, 5, 8}, {1, 5, 4, 8}, {2, 3, 6, 7}, {2, 6, 3, 7}};
  for (int e = 0; e < 12; ++e) {
    std::vector<int> in = {1, 2, 3, 4, 5, 6, 7, 8};
    // The two pairs of an entry share no position, so six distinct nodes remain: the first entry
    // gives 1 1 3 3 5 6 7 8.
    in[eq[e][1] - 1] = in[eq[e][0] - 1];
    in[eq[e][3] - 1] = in[eq[e][2] - 1];
    int t;
    auto out = run(in, &t);
    EXPECT_EQ(t, PENTA6) << "entry " << e + 1;
    expect_distinct_cover(in, out, 6);
  }
}

class DegenerateSplit : public DegenerateHexa {
 protected:
  int slot = -1;
  void SetUp() override {
    DegenerateHexa::SetUp();
    build();
  }
  // Four hexa8 rows (regular, tetra, pyramid, regular) with ids 100.. and one scalar per
  // element (1..4) loaded at time 2.5.
  void build() {
    Element_Labels = IDS_GIVEN;
    std::vector<std::array<float, 3>> xyz(20, {0, 0, 0});
    slot = test::make_test_part(1, xyz, 0);
    test::add_test_elems(slot, HEXA8,
                         {{1, 2, 3, 4, 5, 6, 7, 8},
                          {11, 12, 13, 14, 14, 14, 14, 14},
                          {11, 12, 13, 14, 15, 15, 15, 15},
                          {9, 10, 11, 12, 13, 14, 15, 16}});
    PART& p = *Parts[slot];
    p.eleid[HEXA8] = {100, 101, 102, 103};
    ASSERT_GE(alloc_vars_related_ptrs(1), 0);
    ASSERT_GE(alloc_init_fvar(1, 0), 0);
    Vars[1]->defined = 1;
    Vars[1]->active = 1;
    Vars[1]->type = SCALAR;
    Vars[1]->vref = PER_ELEM;
    Vsum.numvars = 1;
    // The part's value storage must exist before p.va[1] is filled below.
    ASSERT_EQ(inpvar_alloc(slot, 0, 1, PER_ELEM, 1), 1);
    p.va[1]->has_defined = 1;
    p.va[1]->time = 2.5f;
    auto& b = p.va[1]->re->type[HEXA8].sca;
    for (int i = 0; i < 4; ++i) b[i][0] = float(i + 1);
  }
};

TEST_F(DegenerateSplit, IdsAndValuesMoveWithTheElements) {
  ASSERT_EQ(split_degenerate_hexas(slot), 0);
  PART& p = *Parts[slot];
  ASSERT_EQ(p.num_elems[HEXA8], 2);
  ASSERT_EQ(p.num_elems[TETRA4], 1);
  ASSERT_EQ(p.num_elems[PYRAMID5], 1);
  // The last regular row closes the gap: formerly index 3, it is now index 1 and brings its first
  // node 9, id 103 and value 4 along.
  EXPECT_EQ((*p.ele_con[HEXA8])[1][0], 9);
  EXPECT_EQ(p.eleid[HEXA8][0], 100);
  EXPECT_EQ(p.eleid[HEXA8][1], 103);
  EXPECT_EQ(p.eleid[TETRA4][0], 101);
  EXPECT_EQ(p.eleid[PYRAMID5][0], 102);
  const auto& re = p.va[1]->re->type;
  EXPECT_FLOAT_EQ(re[HEXA8].sca[0][0], 1.0f);
  EXPECT_FLOAT_EQ(re[HEXA8].sca[1][0], 4.0f);
  EXPECT_FLOAT_EQ(re[TETRA4].sca[0][0], 2.0f);
  EXPECT_FLOAT_EQ(re[PYRAMID5].sca[0][0], 3.0f);
  EXPECT_EQ((*p.ele_con[PYRAMID5])[0][4], 15);
  // The moved values are the loaded ones: they stay current.
  EXPECT_FLOAT_EQ(p.va[1]->time, 2.5f);
  // A second scan finds nothing more to move.
  EXPECT_EQ(split_degenerate_hexas(slot), 0);
  EXPECT_EQ(p.num_elems[HEXA8], 2);
}

TEST_F(DegenerateSplit, BlockPartAndRegularHexasStayAsTheyAre) {
  PART& p = *Parts[slot];
  p.structured_kind = 1;
  EXPECT_EQ(split_degenerate_hexas(slot), 0);
  EXPECT_EQ(p.num_elems[HEXA8], 4);
  p.structured_kind = 0;
  p.num_elems[HEXA8] = 1;  // only the regular first row
  // With nothing to move, the split must not even request memory.
  const long before = alloc_request_count();
  EXPECT_EQ(split_degenerate_hexas(slot), 0);
  EXPECT_EQ(alloc_request_count(), before);
  EXPECT_EQ(p.num_elems[TETRA4], 0);
}

TEST_F(DegenerateSplit, FailedGrowthLeavesTheListsAsTheyWere) {
  // Whichever allocation of the split fails (connectivity, ids or element values), the
  // part's lists, counts and values are as they were.
  int failures = 0;
  for (int n = 1; n <= 12; ++n) {
    // A successful split changes the part, so each pass needs a new one.
    test::reset_all_state();
    build();
    alloc_fail_after(n);
    const int r = split_degenerate_hexas(slot);
    // Switched off before the checks, so that the failure cannot reach a later allocation such as
    // the next build.
    alloc_fail_after(0);
    PART& p = *Parts[slot];
    if (r == 0) {
      EXPECT_EQ(p.num_elems[HEXA8], 2) << n;
      continue;
    }
    ++failures;
    EXPECT_EQ(r, 1);
    EXPECT_EQ(p.num_elems[HEXA8], 4) << n;
    EXPECT_EQ(p.num_elems[TETRA4], 0) << n;
    EXPECT_EQ(p.num_elems[PYRAMID5], 0) << n;
    // Node 11 shows that the collapsed tetra row is still second in the hexa list.
    EXPECT_EQ((*p.ele_con[HEXA8])[1][0], 11) << n;
    EXPECT_EQ(p.eleid[HEXA8][2], 102) << n;
    EXPECT_FLOAT_EQ(p.va[1]->re->type[HEXA8].sca[3][0], 4.0f) << n;
  }
  // Large n may let the split succeed; this bound keeps the test from passing without having
  // exercised several failure points.
  EXPECT_GE(failures, 3);
}

TEST_F(DegenerateSplit, IdsStayBehindWhenTheDataSetKeepsNone) {
  for (int mode : {0, 1}) {
    test::reset_all_state();
    build();
    // Ids off, or given but ignored on reading.
    Element_Labels = mode == 0 ? IDS_OFF : IDS_GIVEN;
    // Both settings follow build, which itself sets Element_Labels to IDS_GIVEN.
    Ignore_element = mode == 1 ? 1 : 0;
    ASSERT_EQ(split_degenerate_hexas(slot), 0);
    PART& p = *Parts[slot];
    EXPECT_EQ(p.num_elems[TETRA4], 1);
    EXPECT_TRUE(p.eleid[TETRA4].empty()) << mode;
    // Index 1 now holds the element once numbered 103, yet the id list is not closed up with the
    // connectivity. The values still move.
    EXPECT_EQ(p.eleid[HEXA8][1], 101) << "hexa ids are left as they were";
    EXPECT_FLOAT_EQ(p.va[1]->re->type[TETRA4].sca[0][0], 2.0f);
  }
}

}  // namespace
}  // namespace varnix
