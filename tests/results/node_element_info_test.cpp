#include "server/results/node_element_info.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "server/core/alloc.h"
#include "server/core/wire.h"
#include "server/store/data_set.h"
#include "tests/results/value_report_reader.h"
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

// The reply of "element info" as the client reads it.
struct ElementReply {
  int type = -1, part = 0, kind = 0;
  std::vector<int> node_ids, ntypes, nids;
  std::vector<int> bounds;
  std::vector<int> counts;
  std::vector<std::vector<float>> rows;
};

ElementReply read_element_info(int c, int nvars) {
  ElementReply r;
  ccrint(c, 1, &r.type);
  if (r.type == -1) return r;
  ccrint(c, 1, &r.part);
  ccrint(c, 1, &r.kind);
  int n = 0, got = 0;
  if (Node_Labels != IDS_OFF) {
    ccrint(c, 1, &n);
    r.node_ids.resize(static_cast<size_t>(n));
    if (n) ccriar(c, 1, r.node_ids.data(), n, &got);
  }
  ccrint(c, 1, &n);
  r.ntypes.resize(static_cast<size_t>(n));
  r.nids.resize(static_cast<size_t>(n));
  if (n) {
    ccriar(c, 1, r.ntypes.data(), n, &got);
    ccriar(c, 1, r.nids.data(), n, &got);
  }
  r.bounds.resize(6);
  ccriar(c, 1, r.bounds.data(), 6, &got);
  test::ValueRows v = test::read_value_report(c, nvars);
  r.counts = v.counts;
  r.rows = v.rows;
  return r;
}

TEST_F(NodeElementInfo, ElementInfoGivesTypeIdsNeighboursBoundsAndValues) {
  ASSERT_EQ(test::define_test_variable(1, SCALAR, PER_ELEM, "e"), 1);
  ASSERT_EQ(test::fill_elem_values(sheet, 1, [](int, int e) { return std::array<float, 9>{0.5f + e}; }), 1);
  const int c = link->peer();
  auto ask = [&](int id, std::vector<int> parts, std::vector<int> vars) {
    ccsint(c, id);
    ccsint(c, static_cast<int>(parts.size()));
    if (!parts.empty()) ccsiar(c, parts.data(), static_cast<int>(parts.size()));
    ccsint(c, 0);
    ccsint(c, static_cast<int>(vars.size()));
    if (!vars.empty()) ccsiar(c, vars.data(), static_cast<int>(vars.size()));
    element_info();
    ElementReply r = read_element_info(c, static_cast<int>(vars.size()));
    EXPECT_EQ(link->pending_bytes(), 0);
    return r;
  };
  // Quad 11 (index 1, at x 1..2, y 0..1): its four node ids, neighbours 13 above and 10
  // to the left, six zero bounds, its value.
  ElementReply r = ask(11, {}, {1});
  EXPECT_EQ(r.type, QUAD4);
  EXPECT_EQ(r.part, 1);
  EXPECT_EQ(r.node_ids, (std::vector<int>{102, 105, 106, 103}));
  EXPECT_EQ(r.ntypes, (std::vector<int>{QUAD4, QUAD4}));
  EXPECT_EQ(r.nids, (std::vector<int>{10, 13}));
  EXPECT_EQ(r.bounds, std::vector<int>(6, 0));
  EXPECT_EQ(r.counts, std::vector<int>{1});
  EXPECT_EQ(r.rows, (std::vector<std::vector<float>>{{1.5f}}));
  // A block cell: its corner ids are zeros without node ids, its bounds span its corners,
  // its neighbours are cells.
  r = ask(201, {3}, {});
  EXPECT_EQ(r.type, HEXA8);
  EXPECT_EQ(r.kind, 1);
  EXPECT_EQ(r.node_ids, std::vector<int>(8, 0));
  EXPECT_EQ(r.bounds, (std::vector<int>{2, 3, 1, 2, 1, 2}));
  EXPECT_EQ(r.ntypes.size(), 3u);
  // An n-sided element of a part without node ids sends no node ids; the first part of
  // the list that holds an id wins; an unknown id: -1.
  r = ask(70, {}, {});
  EXPECT_EQ(r.type, NSIDED);
  EXPECT_TRUE(r.node_ids.empty());
  Parts[tria]->eleid[TRIA6] = {11};
  EXPECT_EQ(ask(11, {2, 1}, {}).part, 2);
  EXPECT_EQ(ask(11, {1, 2}, {}).part, 1);
  EXPECT_EQ(ask(999, {}, {}).type, -1);
  // Without node ids in use no node count is sent.
  set_node_id_mode(IDS_OFF, 0);
  r = ask(10, {}, {});
  EXPECT_EQ(r.type, QUAD4);
  EXPECT_EQ(r.nids, (std::vector<int>{12, 11}));
}

TEST_F(NodeElementInfo, NodeInfoByIdOrBlockIndices) {
  const int c = link->peer();
  struct NodeReply {
    std::vector<int> head;  // -999 when sent, found
    std::vector<float> xyz;
    std::vector<int> rest;  // part, kind, mode, [3 ints], [count, ids]
  };
  auto ask = [&](bool by_id, std::vector<int> key, std::vector<int> parts) {
    ccsint(c, by_id ? 1 : 0);
    if (by_id) ccsint(c, key[0]);
    else ccsiar(c, key.data(), 3);
    ccsint(c, static_cast<int>(parts.size()));
    if (!parts.empty()) ccsiar(c, parts.data(), static_cast<int>(parts.size()));
    ccsint(c, 0);
    ccsint(c, 0);
    node_show_info();
    NodeReply r;
    int v = 0, got = 0;
    ccrint(c, 1, &v);
    if (v == -999) r.head.push_back(v), ccrint(c, 1, &v);
    r.head.push_back(v);
    if (v != 1) return r;
    r.xyz.resize(3);
    for (float& x : r.xyz) ccrflt(c, 1, &x);
    int part = 0, kind = 0, mode = 0;
    ccrint(c, 1, &part);
    ccrint(c, 1, &kind);
    ccrint(c, 1, &mode);
    r.rest = {part, kind, mode};
    if (mode != 0) {
      int three[3];
      ccriar(c, 1, three, 3, &got);
      r.rest.insert(r.rest.end(), three, three + 3);
    }
    if (Element_Labels != IDS_OFF) {
      int n = 0;
      ccrint(c, 1, &n);
      r.rest.push_back(n);
      std::vector<int> ids(static_cast<size_t>(n));
      if (n) ccriar(c, 1, ids.data(), n, &got);
      r.rest.insert(r.rest.end(), ids.begin(), ids.end());
    }
    EXPECT_EQ(link->pending_bytes(), 0);
    return r;
  };
  // The middle node of the sheet (105 at (1, 1)) is used by all four quads.
  NodeReply r = ask(true, {105}, {});
  EXPECT_EQ(r.head, std::vector<int>{1});
  EXPECT_EQ(r.xyz, (std::vector<float>{1, 1, 0}));
  EXPECT_EQ(r.rest, (std::vector<int>{1, 0, 0, 4, 10, 11, 12, 13}));
  // A block node by id (its ids 500 + n) gives its block indices.
  PART& b = *Parts[block];
  b.nodeid.assign(static_cast<size_t>(b.nnode) + 1, 0);
  for (int n = 1; n <= b.nnode; ++n) b.nodeid[static_cast<size_t>(n)] = 500 + n;
  r = ask(true, {500 + 1 + 4 * 3 + 2}, {3});
  EXPECT_EQ(r.head, std::vector<int>{1});
  EXPECT_EQ(r.xyz, (std::vector<float>{2, 0, 1}));
  EXPECT_EQ(r.rest, (std::vector<int>{3, 1, 3, 3, 1, 2, 0}));
  // By block indices, with an unstructured part in the list first: -999, then the node
  // (id mode 1: the ids are given and not ignored).
  r = ask(false, {2, 3, 1}, {1, 3});
  EXPECT_EQ(r.head, (std::vector<int>{-999, 1}));
  EXPECT_EQ(r.xyz, (std::vector<float>{1, 2, 0}));
  EXPECT_EQ(r.rest, (std::vector<int>{3, 1, 1, 500 + 2 + 4 * 2, -1, -1, 0}));
  EXPECT_EQ(ask(true, {9999}, {}).head, std::vector<int>{0});
  // The element id list cannot be had: the block names it and no id is sent.
  testing::internal::CaptureStderr();
  alloc_fail_after(1);
  r = ask(true, {105}, {1});
  alloc_fail_after(0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("node_show_info"), std::string::npos);
  EXPECT_EQ(r.rest, (std::vector<int>{1, 0, 0, 0}));
}

TEST_F(NodeElementInfo, SeekpartInfoGivesCountsExtentsAndBlockRanges) {
  const int c = link->peer();
  auto ask = [&](int number) {
    ccsint(c, number);
    ccsint(c, 0);
    seekpart_info();
    std::vector<float> r;
    int v = 0, n = 0, got = 0;
    ccrint(c, 1, &v);
    r.push_back(static_cast<float>(v));
    if (v != 1) return r;
    for (int k = 0; k < 3; ++k) ccrint(c, 1, &v), r.push_back(static_cast<float>(v));
    ccrint(c, 1, &n);
    r.push_back(static_cast<float>(n));
    std::vector<int> a(static_cast<size_t>(n) * 2 + 9);
    if (n) {
      ccriar(c, 1, a.data(), n, &got);
      ccriar(c, 1, a.data() + n, n, &got);
      for (int k = 0; k < 2 * n; ++k) r.push_back(static_cast<float>(a[static_cast<size_t>(k)]));
    }
    float e[3];
    for (int k = 0; k < 2; ++k) {
      ccrfar(c, 1, e, 3, &got);
      r.insert(r.end(), e, e + 3);
    }
    if (r[2] != 0) {
      ccriar(c, 1, a.data(), 9, &got);
      for (int k = 0; k < 9; ++k) r.push_back(static_cast<float>(a[static_cast<size_t>(k)]));
      for (int k = 0; k < 2; ++k) ccrint(c, 1, &v), r.push_back(static_cast<float>(v));
    }
    EXPECT_EQ(link->pending_bytes(), 0);
    return r;
  };
  EXPECT_EQ(ask(1), (std::vector<float>{1, 0, 0, 9, 1, QUAD4, 4, 0, 0, 0, 2, 2, 0}));
  Parts[block]->sweep_source_lab = -1;
  EXPECT_EQ(ask(3), (std::vector<float>{1, 0, 1, 24, 1, HEXA8, 6, 0, 0, 0, 3, 2, 1, 1, 4, 1, 1, 3, 1, 1, 2, 1, -1, 1}));
  // n-sided elements only: no element-type entry.
  EXPECT_EQ(ask(4), (std::vector<float>{1, 0, 0, 5, 0, 0, 0, 0, 1, 1.5f, 0}));
  EXPECT_EQ(ask(8), std::vector<float>{0});
}

}  // namespace
}  // namespace varnix
