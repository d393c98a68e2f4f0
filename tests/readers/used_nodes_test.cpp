// The used-nodes pass of the solver readers' part builders: a part large enough to be
// renumbered on the worker pool gets the numbering the serial pass gives.
#include "server/readers/used_nodes.h"

#include <gtest/gtest.h>

#include <vector>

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

}  // namespace
}  // namespace varnix
