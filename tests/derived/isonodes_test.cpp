#include "server/derived/isonodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <tuple>
#include <vector>

#include "server/core/utils.h"
#include "server/derived/iso_tables.h"
#include "server/store/element_types.h"
#include "server/store/scratch_pool.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

class Isonodes : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    prepare(64);
  }
  void TearDown() override { test::reset_all_state(); }
  static void prepare(int n) {
    ASSERT_EQ(init_isonode_hash_memry(n), 1);
    ASSERT_EQ(init_isonode_hash_table(n | 1), 1);
    ASSERT_EQ(alloc_isonode_list(n), 1);
    ASSERT_EQ(init_isopoly_list(n), 1);
    ASSERT_EQ(init_isoconn_list(4 * n), 1);
    isonode_count = isopoly_count = isoconn_count = 0;
    isopolys[1].start = 0;
    iso_grow_step = 16;
  }
  using Rec = std::tuple<int, int, float>;
  static std::vector<Rec> records() {
    std::vector<Rec> out;
    for (int k = 1; k <= isonode_count; ++k)
      out.push_back({isonodes[static_cast<size_t>(k)].first, isonodes[static_cast<size_t>(k)].second,
                     isonodes[static_cast<size_t>(k)].fraction});
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(Isonodes, APointAtANodeNeverTakesAnInteriorPointOfThatNode) {
  // Nodes 2 < 5 < 9: the point at node 5 (reached along 2-5) and an interior point of 5-9,
  // inserted in both orders, give the same two isonodes and each lookup its own.
  std::vector<std::vector<Rec>> runs;
  for (int order = 0; order < 2; ++order) {
    prepare(64);
    int at_node = 0, inside = 0;
    for (int step = 0; step < 2; ++step) {
      if ((step == 0) == (order == 0)) isonode_hash_insert(2, 5, 0, 1, 1.0f, &at_node);
      else isonode_hash_insert(9, 5, 0, 0, 0.75f, &inside);
    }
    int again = 0;
    isonode_hash_insert(5, 7, 1, 0, 0.0f, &again);  // the same node from another edge
    EXPECT_EQ(again, at_node);
    isonode_hash_insert(5, 9, 0, 0, 0.25f, &again);  // the same edge from its other end
    EXPECT_EQ(again, inside);
    EXPECT_NE(at_node, inside);
    runs.push_back(records());
  }
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], (std::vector<Rec>{{5, 5, 0.0f}, {5, 9, 0.25f}}));
}

TEST_F(Isonodes, CollapsedPolygonsAreDroppedByTheFilteredStoreAndKeptByThePlainOne) {
  // A tetrahedron with corner 0 at the value and the rest above: all three cut points fall
  // on corner 0.
  const int nodes[4] = {11, 12, 13, 14};
  const float values[4] = {1.0f, 2.0f, 2.0f, 2.0f};
  ASSERT_EQ(lookup_isopolys(0, 0, TETRA4, 0, ISO_TET, 1.0f, nodes, values), 1);
  EXPECT_EQ(isopoly_count, 0);
  EXPECT_EQ(isonode_count, 1);
  ASSERT_EQ(lookup_isopolys(1, 0, TETRA4, 0, ISO_TET, 1.0f, nodes, values), 1);
  EXPECT_EQ(isopoly_count, 1);
  EXPECT_EQ(isopolys[2].start - isopolys[1].start, 3);
  // A bar gives one corner: a degenerate triangle in realtime mode, nothing otherwise.
  const int bar[2] = {1, 2};
  const float bv[2] = {0.0f, 1.0f};
  ASSERT_EQ(lookup_isopolys(0, 0, BAR2, 0, ISO_BAR, 0.5f, bar, bv), 1);
  EXPECT_EQ(isopoly_count, 1);
  ASSERT_EQ(lookup_isopolys(1, 0, BAR2, 0, ISO_BAR, 0.5f, bar, bv), 1);
  EXPECT_EQ(isopoly_count, 2);
}

TEST_F(Isonodes, SurfaceSegmentsStayAndRepeatedPolygonsAreStoredOnce) {
  // A quad with in-nodes 0 and 2 gives two segments; the filtered store keeps both.
  const int q[4] = {1, 2, 3, 4};
  const float qv[4] = {1.0f, 0.0f, 1.0f, 0.0f};
  ASSERT_EQ(lookup_isopolys(0, 1, QUAD4, 7, ISO_QUA, 0.5f, q, qv), 1);
  ASSERT_EQ(isopoly_count, 2);
  for (int p = 1; p <= 2; ++p)
    EXPECT_EQ(isopolys[static_cast<size_t>(p) + 1].start - isopolys[static_cast<size_t>(p)].start, 2);
  // Parents recorded per polygon.
  EXPECT_EQ(temp_arrays.short1[1], QUAD4);
  EXPECT_EQ(temp_arrays.nid[2], 7);
  // The same element again: its segments are there already.
  ASSERT_EQ(lookup_isopolys(0, 1, QUAD4, 8, ISO_QUA, 0.5f, q, qv), 1);
  EXPECT_EQ(isopoly_count, 2);
  EXPECT_EQ(isonode_count, 4);
}

// A hash sized without clearing keeps the entries of the cut before; cleared before its
// first lookup, it must find none of them, over a table grown from a smaller one too
// (the clear takes the new count of buckets, not the old).
TEST_F(Isonodes, ABucketTableSizedThenClearedForgetsTheCutBefore) {
  for (const int grown : {64, 301}) {
    prepare(64);
    int first = 0;
    for (int a = 1; a <= 40; ++a) isonode_hash_insert(a, a + 1, 0, 0, 0.5f, &first);
    ASSERT_EQ(size_isonode_hash_table(grown | 1), 1);
    isonode_count = 0;
    clear_isonode_hash_table();
    int k = 0;
    isonode_hash_insert(40, 41, 0, 0, 0.5f, &k);
    EXPECT_EQ(k, 1) << grown;  // a new isonode, not the old cut's 40th
    EXPECT_EQ(records(), (std::vector<Rec>{{40, 41, 0.5f}})) << grown;
  }
}

// The node-head lookup against the hash: cuts of random cells of every shape over a few
// dozen nodes (so that cells share many edges and nodes), values often exactly at the iso
// value, both stores, one cut after another on the same head table, never cleared. Every
// cut's lists must be the hash's, record for record: an entry left by an earlier cut that
// passed for this cut's would join or match the wrong isonodes.
TEST_F(Isonodes, TheNodeHeadLookupMakesTheHashsListsCutAfterCut) {
  constexpr int kNodes = 60;
  ASSERT_EQ(isonode_heads_room(kNodes), 1);
  std::mt19937 rng(23);
  struct Cell {
    int shape;
    int nodes[ISO_MAX_CORNERS];
    float values[ISO_MAX_CORNERS];
  };
  auto lists = [] {
    std::vector<int32_t> out = {isonode_count, isopoly_count, isoconn_count};
    for (int k = 1; k <= isonode_count; ++k) {
      const ISONODE_LIST& r = isonodes[static_cast<size_t>(k)];
      int32_t bits;
      std::memcpy(&bits, &r.fraction, sizeof bits);
      out.insert(out.end(), {r.first, r.second, bits, r.chain});
    }
    for (int p = 1; p <= isopoly_count + 1; ++p)
      out.insert(out.end(), {isopolys[static_cast<size_t>(p)].start,
                             p <= isopoly_count ? isopolys[static_cast<size_t>(p)].chain : 0});
    out.insert(out.end(), isoconn.begin(), isoconn.begin() + isoconn_count);
    return out;
  };
  for (int round = 0; round < 40; ++round) {
    const int realtime = round % 2;
    // Each cut uses its own stretch of the nodes, so entries of the earlier cuts are left
    // naming isonodes of this one.
    const int lo = 1 + static_cast<int>(rng() % 20), span = 8 + static_cast<int>(rng() % 32);
    std::vector<Cell> cells(60);
    for (Cell& c : cells) {
      c.shape = static_cast<int>(rng() % ISO_SHAPES);
      const int n = iso_shape[c.shape].nodes;
      for (int k = 0; k < n; ++k) {
        bool fresh;
        do {
          c.nodes[k] = std::min(kNodes, lo + static_cast<int>(rng() % static_cast<unsigned>(span)));
          fresh = std::find(c.nodes, c.nodes + k, c.nodes[k]) == c.nodes + k;
        } while (!fresh && span >= n);
        // A node keeps one value within the cut: the cells agree on their shared edges.
        c.values[k] = static_cast<float>((c.nodes[k] * 7 + round * 3) % 5) * 0.25f;
      }
    }
    std::vector<std::vector<int32_t>> made;
    for (int by_node = 0; by_node < 2; ++by_node) {
      prepare(4096);
      for (const Cell& c : cells) {
        const int r = by_node ? lookup_isopolys_by_node(realtime, 0, 0, 0, c.shape, 0.5f, c.nodes, c.values)
                              : lookup_isopolys(realtime, 0, 0, 0, c.shape, 0.5f, c.nodes, c.values);
        ASSERT_EQ(r, 1);
      }
      made.push_back(lists());
    }
    ASSERT_GT(made[0][0], 0) << "round " << round;
    EXPECT_EQ(made[0], made[1]) << "round " << round;
  }
}

// The hexa cut finds its case from vector compares of the corners in row order and its
// edges from a table over row corners: every corner pattern must give the points the
// shape's rule gives through its case nodes (including corners within eps of the value,
// where the rule turns to the corners above iso + eps), and a hexa cut in place from its
// row (here a hexa20's, corners first) the lists of the cut through a cell record.
TEST_F(Isonodes, TheHexaCutFollowsTheCaseRuleOnEveryCornerPattern) {
  const float iso = 0.5f, eps = machine_epsilon;
  const float levels[] = {0.0f, iso - 2 * eps, iso - eps, iso, iso + eps, iso + 2 * eps, 1.0f};
  std::mt19937 rng(7);
  const int* order = iso_node_order[ISO_HEX];
  int nodes[20];
  for (int k = 0; k < 20; ++k) nodes[k] = 3 + ((k * 5) % 8) + (k >= 8 ? 10 * k : 0);
  int cases_seen = 0;
  std::vector<bool> seen(256, false);
  for (int round = 0; round < 6000; ++round) {
    float v[ISO_MAX_CORNERS];
    for (float& x : v) x = round < 3000 ? levels[rng() % 7] : std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
    // The rule through the case nodes.
    const int c = iso_case_index(ISO_HEX, iso, v);
    const iso_case_row& row = iso_case(ISO_HEX)[c];
    std::vector<std::tuple<int, int, float>> want;
    for (int j = 0; j < row.npoints; ++j) {
      const int a = order[row.edge[j][0]], b = order[row.edge[j][1]];
      float t = (iso - v[a]) / (v[b] - v[a]);
      int at_a = 0, at_b = 0;
      if (t <= eps) t = 0.0f, at_a = 1;
      else if (t > 1.0f || 1.0f - t <= eps) t = 1.0f, at_b = 1;
      const IsoCutPoint q = iso_canonical_point(nodes[a], nodes[b], at_a, at_b, t);
      want.push_back({q.a, q.b, q.t});
    }
    IsoCutPoint pts[ISO_MAX_POINTS];
    ASSERT_EQ(iso_cut_points(ISO_HEX, iso, nodes, v, pts), c) << "round " << round;
    std::vector<std::tuple<int, int, float>> got;
    for (int j = 0; j < row.npoints; ++j) got.push_back({pts[j].a, pts[j].b, pts[j].t});
    ASSERT_EQ(got, want) << "round " << round;
    if (!seen[static_cast<size_t>(c)]) seen[static_cast<size_t>(c)] = true, ++cases_seen;
    // In place from the row against the cell record, in both stores.
    float field[300] = {};
    for (int k = 0; k < 8; ++k) field[nodes[k]] = v[k];
    for (int realtime = 0; realtime < 2; ++realtime) {
      std::vector<int32_t> lists[2];
      for (int in_place = 0; in_place < 2; ++in_place) {
        prepare(64);
        ASSERT_EQ(isonode_heads_room(300), 1);
        const int r = in_place ? lookup_hexa_by_node(realtime, 0, HEXA20, 4, iso, nodes, field)
                               : lookup_isopolys_by_node(realtime, 0, HEXA20, 4, ISO_HEX, iso, nodes, v);
        ASSERT_EQ(r, 1);
        lists[in_place] = {isonode_count, isopoly_count, isoconn_count};
        for (int k = 1; k <= isonode_count; ++k) {
          const ISONODE_LIST& n = isonodes[static_cast<size_t>(k)];
          int32_t bits;
          std::memcpy(&bits, &n.fraction, sizeof bits);
          lists[in_place].insert(lists[in_place].end(), {n.first, n.second, bits});
        }
        lists[in_place].insert(lists[in_place].end(), isoconn.begin(), isoconn.begin() + isoconn_count);
      }
      ASSERT_EQ(lists[0], lists[1]) << "round " << round << " realtime " << realtime;
    }
  }
  // The levels reach the cases near the value, the random values the rest.
  EXPECT_GT(cases_seen, 200);
}

// A run of hexas cut with the lists' counters in locals must leave the lists, counters and
// parent records that cutting its cells one by one leaves: the lattice's cells share
// isonodes across the runs' edges, the lists are not empty when a run starts, and a few
// nodes lie on the value.
TEST_F(Isonodes, AHexaRunCutsAsItsCellsOneByOne) {
  const int n = 5, cells = (n - 1) * (n - 1) * (n - 1);
  auto node = [&](int i, int j, int k) { return 1 + i + n * (j + n * k); };
  std::vector<int32_t> rows;
  for (int k = 0; k + 1 < n; ++k)
    for (int j = 0; j + 1 < n; ++j)
      for (int i = 0; i + 1 < n; ++i)
        for (int c = 0; c < 8; ++c) {
          const int di = (c & 1) ^ ((c >> 1) & 1), dj = (c >> 1) & 1, dk = c >> 2;
          rows.push_back(node(i + di, j + dj, k + dk));
        }
  std::vector<float> field(static_cast<size_t>(n * n * n) + 1, 0.0f);
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        field[static_cast<size_t>(node(i, j, k))] =
            0.25f * static_cast<float>(i) + 0.125f * static_cast<float>(j) + 0.0625f * static_cast<float>(3 * k % 5);
  const float iso = 0.75f;  // at nodes (3, 0, 0), (1, 2, 0) and others
  const int pmax = iso_shape[ISO_HEX].max_polys;
  for (int realtime = 0; realtime < 2; ++realtime) {
    std::vector<int32_t> lists[2];
    for (int runs = 0; runs < 2; ++runs) {
      prepare(2048);
      ASSERT_EQ(isonode_heads_room(n * n * n), 1);
      ASSERT_EQ(iso_parent_room(cells * pmax), 1);
      for (int e = 0; e < cells; ++e) {
        const int32_t* row = rows.data() + 8 * e;
        if (runs == 0) {
          float v[8];
          for (int c = 0; c < 8; ++c) v[c] = field[static_cast<size_t>(row[c])];
          ASSERT_EQ(lookup_isopolys_by_node(realtime, 1, HEXA8, e, ISO_HEX, iso, row, v), 1);
          continue;
        }
        // Runs of 1, 2, 3, ... cells, the last one cut short.
        int start = 0, size = 1;
        while (start + size <= e) start += size++;
        if (e != start) continue;
        std::vector<HexaRowCell> run;
        for (int q = start; q < std::min(start + size, cells); ++q) run.push_back({rows.data() + 8 * q, HEXA8, q});
        lookup_hexa_rows_by_node(realtime, 1, iso, run.data(), static_cast<int>(run.size()), field.data());
      }
      std::vector<int32_t>& l = lists[runs];
      l = {isonode_count, isopoly_count, isoconn_count};
      for (int k = 1; k <= isonode_count; ++k) {
        const ISONODE_LIST& r = isonodes[static_cast<size_t>(k)];
        int32_t bits;
        std::memcpy(&bits, &r.fraction, sizeof bits);
        l.insert(l.end(), {r.first, r.second, bits, r.chain});
      }
      for (int p = 1; p <= isopoly_count + 1; ++p) l.push_back(isopolys[static_cast<size_t>(p)].start);
      for (int p = 1; p <= isopoly_count; ++p)
        l.insert(l.end(), {temp_arrays.short1[static_cast<size_t>(p)], temp_arrays.nid[static_cast<size_t>(p)]});
      l.insert(l.end(), isoconn.begin(), isoconn.begin() + isoconn_count);
    }
    EXPECT_GT(lists[0][1], cells / 4) << "realtime " << realtime;
    EXPECT_EQ(lists[0], lists[1]) << "realtime " << realtime;
  }
}

}  // namespace
}  // namespace varnix
