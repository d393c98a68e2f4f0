// The used-nodes pass of the solver readers' part builders: a part large enough to be
// renumbered on the worker pool gets the numbering the serial pass gives.
#include "server/readers/used_nodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "server/core/alloc.h"
#include "server/core/error.h"
#include "server/core/platform_pool.h"
#include "server/store/element_types.h"
#include "server/store/part_arrays.h"
#include "server/store/part_table.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

// Builds a hexa8 part over every other node of a model of `nodes` nodes and renumbers it;
// the part's connectivity, node map and coordinates as one list.
std::vector<float> built_part(int elements, int nodes, long outside_at = -1) {
  test::reset_all_state();
  std::vector<float> x(static_cast<size_t>(nodes) + 1), y(x.size()), z(x.size());
  for (int m = 1; m <= nodes; ++m) {
    x[static_cast<size_t>(m)] = static_cast<float>(m);
    y[static_cast<size_t>(m)] = static_cast<float>(2 * m);
    z[static_cast<size_t>(m)] = static_cast<float>(-m);
  }
  EXPECT_GE(parts_alloc(0), 0);
  start_model_part(0, 1, 1, "lattice", 80);
  EXPECT_GE(inpart_alloc(0, ELECON, HEXA8, elements, 8, 1), 0);
  PART& p = *Parts[0];
  p.num_elems[HEXA8] = elements;
  int32_t* q = p.ele_con[HEXA8].writable().block.data();
  for (long c = 0; c < 8L * elements; ++c) q[c] = static_cast<int32_t>(1 + (2 * (c * 7919 % (nodes / 2))));
  if (outside_at >= 0) q[outside_at] = nodes + 1;
  UsedNodeMarks marks;
  EXPECT_TRUE(marks.prepare(nodes));
  const ModelNodeList model{x.data(), y.data(), z.data(), nullptr, nodes};
  if (outside_at >= 0) {
    // Refused, with the part as it was and every mark clear for the next part.
    EXPECT_EQ(compact_part_nodes(0, model, marks), ERR_BAD_PART);
    EXPECT_EQ(q[outside_at], nodes + 1);
    EXPECT_EQ(q[0], 1);
    for (int m = 0; m <= nodes; ++m) EXPECT_EQ(marks.data()[m], 0) << m;
    return {};
  }
  EXPECT_EQ(compact_part_nodes(0, model, marks), 0);
  std::vector<float> out;
  for (long c = 0; c < 8L * elements; ++c) out.push_back(static_cast<float>(q[c]));
  for (int i = 1; i <= p.nnode; ++i) {
    out.push_back(static_cast<float>(p.fnode_map[static_cast<size_t>(i)]));
    for (int a = 0; a < 3; ++a) out.push_back(p.coords[a][static_cast<size_t>(i)]);
  }
  return out;
}

TEST(UsedNodes, ALargePartIsNumberedAsTheSerialPassNumbersIt) {
  constexpr int kElements = 40000, kNodes = 100000;
  plat_pool_set_size(1);
  const std::vector<float> serial = built_part(kElements, kNodes);
  plat_pool_set_size(PLAT_POOL_MAX);
  const std::vector<float> parallel = built_part(kElements, kNodes);
  EXPECT_EQ(serial, parallel);
  // Every other model node is used, in ascending order: local node i is model node 2i - 1.
  const PART& p = *Parts[0];
  ASSERT_EQ(p.nnode, kNodes / 2);
  EXPECT_EQ(p.fnode_map[7], 13);
  EXPECT_EQ(p.coords[1][7], 26.0f);
  EXPECT_EQ(p.ele_con[HEXA8][0][1], 1 + 7919 % (kNodes / 2));
  // An entry outside the model, late in the part.
  built_part(kElements, kNodes, 8L * kElements - 3);
}

// A quad4 part whose rows name the given model nodes, renumbered against a model given as
// rows of three with labels, measuring the span of its rows itself or given it by the
// builder; every result is checked against the numbering worked out here: the distinct
// model nodes in ascending order, local node i being the i-th of them.
struct UsedCase {
  const char* what;
  int model_nodes;
  std::vector<int32_t> entries;  // a multiple of four
};

TEST(UsedNodes, PartsOfEveryDensityTakeTheirNodesInAscendingModelOrder) {
  std::vector<int32_t> spread, every, run;
  for (int e = 0; e < 4000; ++e)
    for (int c = 0; c < 4; ++c) every.push_back(1 + (e * 4 + c) * 37 % 16000);
  // Every node of 100001..260000, shuffled, in enough entries for the pool.
  for (int e = 0; e < 40000; ++e)
    for (int c = 0; c < 4; ++c) run.push_back(100001 + (e * 4 + c) * 37 % 160000);
  for (int e = 0; e < 6; ++e)
    for (int c = 0; c < 4; ++c) spread.push_back(1 + (e * 4 + c) * 7919 % 1000000);
  // Structured surfaces, their quads row by row, corners (i, j), (i + 1, j), (i + 1, j + 1),
  // (i, j + 1): node (i, j) is model node first + i + side j, plus one from node `gap` on
  // (which leaves one node of the span unused). Enough quads for the pool's pieces.
  auto grid = [](int side, int rows_of_quads, int32_t first, int32_t gap = INT32_MAX) {
    std::vector<int32_t> e;
    auto node = [&](int i, int j) {
      const int32_t m = first + i + side * j;
      return m >= gap ? m + 1 : m;
    };
    for (int j = 0; j < rows_of_quads; ++j)
      for (int i = 0; i + 1 < side; ++i)
        for (int32_t m : {node(i, j), node(i + 1, j), node(i + 1, j + 1), node(i, j + 1)}) e.push_back(m);
    return e;
  };
  const UsedCase cases[] = {
      {"a few nodes spread over a large model (sorted list)", 1000000, spread},
      {"both ends of the model only", 50000, {50000, 1, 50000, 1, 1, 2, 49999, 50000}},
      {"a dense run in the middle of the model", 20000, {9000, 9001, 9003, 9002, 9003, 9004, 9006, 9005}},
      {"a run with one node missing", 20000, {9000, 9002, 9003, 9004, 9004, 9003, 9002, 9000}},
      {"every node of a large run in the middle of the model", 400000, run},
      {"every model node (the rows stay as read)", 16000, every},
      {"one node", 10, {7, 7, 7, 7}},
      {"a structured surface away from node 1", 400000, grid(201, 200, 5001)},
      {"a structured surface from node 1", 400000, grid(201, 200, 1)},
      {"a small structured surface", 100, grid(4, 3, 20)},
      {"a structured surface with one node never used", 400000, grid(201, 200, 5001, 25000)},
      // The chains of a structured surface, but with steps of 2 (3 and 7 unused).
      {"chains that skip a node", 20, {1, 2, 6, 5, 4, 5, 9, 8}},
      // Each chain whole, but the two apart (13 to 29 unused).
      {"two chains that do not meet", 40, {10, 11, 31, 30, 11, 12, 32, 31}},
      {"two chains that do not meet, the second below", 40, {30, 31, 11, 10, 31, 32, 12, 11}},
  };
  for (int pool : {1, PLAT_POOL_MAX}) {
    plat_pool_set_size(pool);
    for (const UsedCase& c : cases)
      // The span measured or given; a model with node labels, or without (the ids are then
      // the model node numbers); the span's coordinates split before the pass (taken only
      // by a part of every node of its span), or a split one node off (never taken).
      for (int variant = 0; variant < 6; ++variant) {
        const bool given = variant > 0, labelled = variant < 2 || variant == 4;
        const int split_off = variant == 5 ? 1 : 0;
        const bool split = variant >= 3;
        SCOPED_TRACE(testing::Message() << c.what << (given ? ", the span given" : "")
                                        << (labelled ? "" : ", no labels")
                                        << (split ? (split_off ? ", split one node off" : ", split") : ""));
        test::reset_all_state();
        std::vector<float> rows(3 * static_cast<size_t>(c.model_nodes));
        std::vector<int32_t> labels(static_cast<size_t>(c.model_nodes) + 1);
        for (int m = 1; m <= c.model_nodes; ++m) {
          for (int a = 0; a < 3; ++a) rows[3 * static_cast<size_t>(m - 1) + a] = static_cast<float>(m * 3 + a);
          labels[static_cast<size_t>(m)] = 100 + 2 * m;
        }
        const int elements = static_cast<int>(c.entries.size() / 4);
        ASSERT_GE(parts_alloc(0), 0);
        start_model_part(0, 1, 1, "quads", 80);
        ASSERT_GE(inpart_alloc(0, ELECON, QUAD4, elements, 4, 1), 0);
        PART& p = *Parts[0];
        p.num_elems[QUAD4] = elements;
        std::copy(c.entries.begin(), c.entries.end(), p.ele_con[QUAD4].writable().block.data());
        UsedNodeMarks marks;
        ASSERT_TRUE(marks.prepare(c.model_nodes));
        ModelNodeList model;
        model.xyz = rows.data();
        model.labels = labelled ? labels.data() : nullptr;
        model.count = c.model_nodes;
        const EntrySpan span{*std::min_element(c.entries.begin(), c.entries.end()),
                             *std::max_element(c.entries.begin(), c.entries.end())};
        // The split in two pieces, the first not a whole number of fours.
        SplitNodeRun run;
        const float* split_x = nullptr;
        if (split) {
          ASSERT_TRUE(make_split_run(run, span.lo - 1 + split_off, span.hi - span.lo + 1));
          const int32_t mid = span.lo + (span.hi - span.lo) / 2 + 1;
          split_into_run(run, rows.data(), 0, mid);
          split_into_run(run, rows.data(), mid, c.model_nodes);
          split_x = run.xyz[0].data();
        }
        ASSERT_EQ(compact_part_nodes(0, model, marks, given ? &span : nullptr, split ? &run : nullptr), 0);
        std::vector<int32_t> order(c.entries);
        std::sort(order.begin(), order.end());
        order.erase(std::unique(order.begin(), order.end()), order.end());
        ASSERT_EQ(p.nnode, static_cast<int>(order.size()));
        EXPECT_EQ(p.fnode_map_identity, static_cast<int>(order.size()) == c.model_nodes);
        // A part of every node of its span notes the run, which spares a load the map's pass.
        const bool one_run = order.back() - order.front() + 1 == static_cast<int32_t>(order.size());
        EXPECT_EQ(p.fnode_map_run, one_run ? order.front() - 1 : -1);
        if (split) {
          EXPECT_EQ(p.coords[0].data() == split_x, one_run && split_off == 0);
        }
        // The unused entry 0 is written too: the arrays are not zeroed first.
        EXPECT_EQ(p.fnode_map[0], 0);
        EXPECT_EQ(p.nodeid[0], 0);
        for (int a = 0; a < 3; ++a) EXPECT_EQ(p.coords[a][0], 0.0f);
        for (int i = 1; i <= p.nnode; ++i) {
          const int32_t m = order[static_cast<size_t>(i - 1)];
          ASSERT_EQ(p.fnode_map[static_cast<size_t>(i)], m) << i;
          ASSERT_EQ(p.nodeid[static_cast<size_t>(i)], labelled ? 100 + 2 * m : m) << i;
          for (int a = 0; a < 3; ++a) ASSERT_EQ(p.coords[a][static_cast<size_t>(i)], static_cast<float>(m * 3 + a));
        }
        const int32_t* q = p.ele_con[QUAD4]->block.data();
        for (size_t e = 0; e < c.entries.size(); ++e)
          ASSERT_EQ(order[static_cast<size_t>(q[e] - 1)], c.entries[e]) << e;
        // The marks are clear for the next part.
        for (int m = 0; m <= c.model_nodes; ++m) ASSERT_EQ(marks.data()[m], 0) << m;
      }
  }
}

// A part that is refused (an entry outside the model) or that memory fails after its rows
// were made relative to their span keeps the rows as read, and leaves every mark clear.
TEST(UsedNodes, ARefusedPartKeepsItsRowsAndLeavesTheMarksClear) {
  struct Refusal {
    const char* what;
    std::vector<int32_t> entries;
    long fail_after;  // the allocation that fails, 0 for none
    int status;
  };
  const Refusal cases[] = {
      {"an entry of 0", {500, 501, 0, 502}, 0, ERR_BAD_PART},
      {"an entry past the model", {500, 501, 1001, 502}, 0, ERR_BAD_PART},
      {"a negative entry", {-5, 501, 502, 503}, 0, ERR_BAD_PART},
      {"memory fails for a run away from node 1", {500, 501, 502, 503}, 1, ERR_MEMORY},
      {"memory fails for a sparse part", {900, 3, 900, 700}, 1, ERR_MEMORY},
  };
  constexpr int kNodes = 1000;
  for (int pool : {1, PLAT_POOL_MAX}) {
    plat_pool_set_size(pool);
    for (const Refusal& c : cases) {
      SCOPED_TRACE(c.what);
      test::reset_all_state();
      std::vector<float> rows(3 * kNodes, 1.0f);
      ASSERT_GE(parts_alloc(0), 0);
      start_model_part(0, 1, 1, "quads", 80);
      ASSERT_GE(inpart_alloc(0, ELECON, QUAD4, 1, 4, 1), 0);
      PART& p = *Parts[0];
      p.num_elems[QUAD4] = 1;
      int32_t* q = p.ele_con[QUAD4].writable().block.data();
      std::copy(c.entries.begin(), c.entries.end(), q);
      UsedNodeMarks marks;
      ASSERT_TRUE(marks.prepare(kNodes));
      ModelNodeList model;
      model.xyz = rows.data();
      model.count = kNodes;
      alloc_fail_after(c.fail_after);
      testing::internal::CaptureStderr();
      EXPECT_EQ(compact_part_nodes(0, model, marks), c.status);
      testing::internal::GetCapturedStderr();
      alloc_fail_after(0);
      EXPECT_EQ(std::vector<int32_t>(q, q + 4), c.entries);
      EXPECT_EQ(p.nnode, 0);
      for (int m = 0; m <= kNodes; ++m) ASSERT_EQ(marks.data()[m], 0) << m;
    }
  }
}

}  // namespace
}  // namespace varnix
