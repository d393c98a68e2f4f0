#include "server/results/node_element_info.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "server/core/wire.h"
#include "server/store/data_set.h"
#include "tests/store/block_fixtures.h"
#include "tests/support/link_pair.h"
#include "tests/support/mesh_parts.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

// Part 1: a 2 x 2 quad4 sheet with node ids 100 + n and element ids 10 + e; part 2: one
// tria6 with element id 60; part 3: a 4 x 3 x 2 block with cell ids 200 + c; part 4:
// n-sided elements only.
class NodeElementInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    set_node_id_mode(IDS_GIVEN, 0);
    set_element_id_mode(IDS_GIVEN, 0);
    sheet = test::make_quad_sheet(1, test::Lattice{2, 2, 0, 1.0f, 0, 0, 0});
    PART& q = *Parts[sheet];
    q.nodeid.assign(static_cast<size_t>(q.nnode) + 1, 0);
    for (int n = 1; n <= q.nnode; ++n) q.nodeid[static_cast<size_t>(n)] = 100 + n;
    q.eleid[QUAD4] = {10, 11, 12, 13};
    tria = test::make_test_part(2, {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    test::add_test_elems(tria, TRIA6, {{1, 2, 3, 4, 5, 6}});
    Parts[tria]->eleid[TRIA6] = {60};
    block = test::make_block_part(3, 4, 3, 2);
    PART& b = *Parts[block];
    b.eleid[HEXA8].assign(static_cast<size_t>(b.num_cells), 0);
    for (int c = 0; c < b.num_cells; ++c) b.eleid[HEXA8][static_cast<size_t>(c)] = 200 + c;
    poly = test::make_test_part(4, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 1.5f, 0}});
    test::add_test_elems(poly, NSIDED, {{5, 1, 2, 3, 5, 4}});
    Parts[poly]->eleid[NSIDED] = {70};
    link = std::make_unique<test::LinkPair>();
  }
  void TearDown() override {
    link.reset();
    test::reset_all_state();
  }

  // One of the "return xyz given ..." commands: its status and position.
  std::vector<float> xyz(void (*handler)(), std::vector<int> args) {
    const int c = link->peer();
    if (handler == get_xyz_of_ijk) {
      ccsiar(c, args.data(), 3);
      ccsint(c, args[3]);
    } else {
      for (int a : args) ccsint(c, a);
    }
    handler();
    int status = 0;
    ccrint(c, 1, &status);
    std::vector<float> r{static_cast<float>(status)};
    if (status == 1) {
      float p[3];
      int n = 0;
      ccrfar(c, 1, p, 3, &n);
      r.insert(r.end(), p, p + n);
    }
    EXPECT_EQ(link->pending_bytes(), 0);
    return r;
  }

  int sheet = -1, tria = -1, block = -1, poly = -1;
  std::unique_ptr<test::LinkPair> link;
};

TEST_F(NodeElementInfo, PositionsOfNodesBlockNodesAndElementCentres) {
  EXPECT_EQ(xyz(get_xyz_of_node, {105, 1}), (std::vector<float>{1, 1, 1, 0}));
  EXPECT_EQ(xyz(get_xyz_of_node, {105, 2}), std::vector<float>{-1});  // another part
  EXPECT_EQ(xyz(get_xyz_of_node, {105, 9}), std::vector<float>{-1});
  // A block node by its 1-based file indices; an unstructured part; outside the range.
  EXPECT_EQ(xyz(get_xyz_of_ijk, {2, 3, 1, 3}), (std::vector<float>{1, 1, 2, 0}));
  EXPECT_EQ(xyz(get_xyz_of_ijk, {1, 1, 1, 1}), std::vector<float>{-2});
  EXPECT_EQ(xyz(get_xyz_of_ijk, {5, 1, 1, 3}), std::vector<float>{-1});
  EXPECT_EQ(xyz(get_xyz_of_ijk, {1, 1, 1, 8}), std::vector<float>{-1});
  // Centres: a quad, the six nodes of a tria6, a block cell, an n-sided element.
  EXPECT_EQ(xyz(get_xyz_of_element, {13, 1}), (std::vector<float>{1, 1.5f, 1.5f, 0}));
  const std::vector<float> t = xyz(get_xyz_of_element, {60, 2});
  ASSERT_EQ(t.size(), 4u);
  EXPECT_FLOAT_EQ(t[1], 4.0f / 6.0f);
  EXPECT_FLOAT_EQ(t[2], 4.0f / 6.0f);
  EXPECT_EQ(xyz(get_xyz_of_element, {201, 3}), (std::vector<float>{1, 1.5f, 0.5f, 0.5f}));
  EXPECT_EQ(xyz(get_xyz_of_element, {70, 4}), std::vector<float>{-1});  // n-sided: not searched
  EXPECT_EQ(xyz(get_xyz_of_element, {13, 2}), std::vector<float>{-1});
  int nodes[8];
  ASSERT_EQ(element_node_list(poly, NSIDED, 0, nodes, 8), 5);
  EXPECT_EQ(nodes[4], 4);
}

}  // namespace
}  // namespace varnix
