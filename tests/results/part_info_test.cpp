/*
 * Drives the part listing, feature-line and label handlers through a link pair, with the test
 * playing the client. A request is written at the peer end, the handler is called directly, and
 * its reply is then read from the same end. Since handler and client share one thread, the
 * arguments a handler reads must be on the link before it is called. Parts are built straight into
 * the global Parts table. Checks that pending_bytes is 0 show that a reply held nothing beyond
 * what was read.
 */
#include "server/results/part_info.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "server/core/alloc.h"
#include "server/core/wire.h"
#include "server/store/variables.h"
#include "tests/support/link_pair.h"
#include "tests/support/reset.h"
#include "tests/support/test_parts.h"

namespace varnix {
namespace {

// Parts and the other server state are global, so they are reset on both sides of a test; the slot
// numbers expected below (0 for the first part made, 1 for the second) depend on starting empty.
class PartInfo : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_all_state(); }
  void TearDown() override { test::reset_all_state(); }
};

std::string read_str(int link) {
  char buf[100];
  int n = 0;
  EXPECT_EQ(ccrstr(link, 1, buf, sizeof buf, &n), 0);
  // The string is cut by the received length, so no terminator is needed in the buffer.
  return std::string(buf, static_cast<size_t>(n));
}

TEST_F(PartInfo, ListsPartsAndNamesEmptyDescriptions) {
  test::LinkPair lp;
  const int c = lp.peer();
  // With no parts the reply is the count 0 alone.
  part_info();
  int n = -1;
  ccrint(c, 1, &n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(lp.pending_bytes(), 0);
  const int a = test::make_test_part(3, {{0, 0, 0}});
  std::strcpy(Parts[a]->description, "wing");
  test::make_test_part(8, {{0, 0, 0}});
  part_info();
  ccrint(c, 1, &n);
  ASSERT_EQ(n, 2);
  int num = 0;
  ccrint(c, 1, &num);
  EXPECT_EQ(num, 3);
  EXPECT_EQ(read_str(c), "wing");
  ccrint(c, 1, &num);
  EXPECT_EQ(num, 8);
  EXPECT_EQ(read_str(c), "no_descrip");
  // The placeholder is not just sent: it is also stored in the part, here the second one made and
  // so in slot 1.
  EXPECT_STREQ(Parts[1]->description, "no_descrip");
}

TEST_F(PartInfo, OneAnswersSlotOrMinusOne) {
  test::LinkPair lp;
  const int c = lp.peer();
  test::make_test_part(3, {{0, 0, 0}});
  // Part 5 exists but has no nodes, and is answered with -1 just like a number no part has.
  test::make_test_part(5, {});
  struct Case {
    int number, slot;
  } cases[] = {{3, 0}, {5, -1}, {9, -1}, {-2, -1}, {70000, -1}};
  for (auto k : cases) {
    ccsint(c, k.number);
    part_info_one();
    // 7 is no expected answer, so an int that was never received cannot pass for one.
    int s = 7;
    ccrint(c, 1, &s);
    EXPECT_EQ(s, k.slot) << k.number;
    if (s >= 0) {
      EXPECT_EQ(read_str(c), "no_descrip");
    }
    EXPECT_EQ(lp.pending_bytes(), 0);
  }
}

TEST_F(PartInfo, DeleteFeatureDropsTheFeatureLines) {
  test::LinkPair lp;
  const int s = test::make_test_part(3, {{0, 0, 0}});
  Parts[s]->num_feature_nodes = 4;
  ccsint(lp.peer(), 3);
  delete_feature();
  EXPECT_EQ(Parts[s]->num_feature_nodes, 0);
  // No part has this number. The handler must still take the int off the link, and in neither case
  // is there a reply to read.
  ccsint(lp.peer(), 4999);
  delete_feature();
  EXPECT_EQ(lp.pending_bytes(), 0);
}

struct Labels {
  // Sizes of the chunks in order of arrival; pos and ids run in parallel across all chunks, so
  // their lengths equal the sum of these.
  std::vector<int> chunks;
  std::vector<std::array<float, 3>> pos;
  std::vector<int> ids;
};

Labels read_labels(int c) {
  Labels l;
  for (;;) {
    int m = 0;
    // A chunk is its count m, then m positions, then m ids. A count of 0 closes the reply, and a
    // failed read ends the loop too.
    if (ccrint(c, 1, &m) < 0 || m == 0) break;
    l.chunks.push_back(m);
    std::vector<std::array<float, 3>> buf(static_cast<size_t>(m));
    std::vector<float*> rows;
    // The rows point into buf, so buf must keep its size until the read is done.
    for (auto& r : buf) rows.push_back(r.data());
    EXPECT_EQ(ccrfl2(c, 1, rows.data(), m, 3), 0);
    std::vector<int> ids(static_cast<size_t>(m));
    int got = 0;
    EXPECT_EQ(ccriar(c, 1, ids.data(), m, &got), 0);
    EXPECT_EQ(got, m);
    l.pos.insert(l.pos.end(), buf.begin(), buf.end());
    l.ids.insert(l.ids.end(), ids.begin(), ids.end());
  }
  return l;
}

// Sends "get node labels" for the part, with the arguments that follow "1, 1" when args is
// set (the handler reads them straight after its status), runs it and reads the two status
// ints; true when labels follow.
struct NodeArgs {
  int rep = 3, var = -1;
  float factor = 0.0f, shrink = 0.0f;
};
bool ask_node_labels(int c, int number, const NodeArgs* args, int* a, int* b) {
  ccsint(c, number);
  // Arguments are sent only where the handler will get to them. After a status other than 1, 1 it
  // does not read them, and they would be left on the link.
  if (args) {
    ccsint(c, args->rep);
    ccsint(c, args->var);
    ccsflt(c, args->factor);
    ccsflt(c, args->shrink);
  }
  download_node_labels();
  ccrint(c, 1, a);
  ccrint(c, 1, b);
  return *a == 1 && *b == 1;
}

// A strip of n nodes along x with ids 10 * node.
int strip_with_ids(int number, int n) {
  std::vector<std::array<float, 3>> xyz;
  for (int i = 0; i < n; ++i) xyz.push_back({float(i), 0, 0});
  const int s = test::make_test_part(number, xyz);
  PART& p = *Parts[s];
  // Node ids are indexed from 1 with entry 0 unused, so node i, at x = i - 1, has id 10 * i.
  p.nodeid.assign(static_cast<size_t>(n) + 1, 0);
  for (int i = 1; i <= n; ++i) p.nodeid[static_cast<size_t>(i)] = 10 * i;
  return s;
}

// Node vectors of variable 1 on the part: every node moved by (0, 1, 2).
void displacement_on(int slot) {
  ASSERT_GE(alloc_vars_related_ptrs(1), 0);
  PART& p = *Parts[slot];
  // va is indexed by variable number, so variable 1 needs at least two entries.
  ASSERT_GE(p.va.size(), 2u);
  p.va[1] = std::make_unique<PVAR>();
  p.va[1]->rn = std::make_unique<PVAR_NODES>();
  p.va[1]->rn->vec.assign(static_cast<size_t>(p.nnode) + 1, VEC3{0, 1, 2});
}

TEST_F(PartInfo, NodeLabelsOfUnknownPartOrPartWithoutIdsAreTwoInts) {
  test::LinkPair lp;
  const int c = lp.peer();
  test::make_test_part(3, {{0, 0, 0}});
  struct Case {
    int number, a, b;
  } cases[] = {{9, 0, 0}, {0, 0, 0}, {70000, 0, 0}, {3, 1, 0}};
  for (auto k : cases) {
    int a = -1, b = -1;
    ask_node_labels(c, k.number, nullptr, &a, &b);
    EXPECT_EQ(a, k.a) << k.number;
    EXPECT_EQ(b, k.b) << k.number;
    EXPECT_EQ(lp.pending_bytes(), 0);
    ccsint(c, k.number);
    download_elem_labels();
    ccrint(c, 1, &a);
    ccrint(c, 1, &b);
    EXPECT_EQ(a, k.a) << k.number;
    EXPECT_EQ(b, k.b) << k.number;
    EXPECT_EQ(lp.pending_bytes(), 0);
  }
}

TEST_F(PartInfo, NodeLabelsGoInChunksOfAThousandAndFollowTheDisplacement) {
  test::LinkPair lp;
  const int c = lp.peer();
  const int s = strip_with_ids(4, 2500);
  displacement_on(s);
  int a, b;
  NodeArgs args;
  args = {0, 1, 2.0f, 0.0f};
  ASSERT_TRUE(ask_node_labels(c, 4, &args, &a, &b));
  Labels l = read_labels(c);
  EXPECT_EQ(l.chunks, (std::vector<int>{1000, 1000, 500}));
  ASSERT_EQ(l.ids.size(), 2500u);
  EXPECT_EQ(l.ids[0], 10);
  EXPECT_EQ(l.ids[2499], 25000);
  // Index 1234 is node 1235 at x = 1234; factor 2 times the vector (0, 1, 2) moves it to (1234, 2,
  // 4).
  EXPECT_FLOAT_EQ(l.pos[1234][0], 1234.0f);
  EXPECT_FLOAT_EQ(l.pos[1234][1], 2.0f);
  EXPECT_FLOAT_EQ(l.pos[1234][2], 4.0f);
  EXPECT_EQ(lp.pending_bytes(), 0);
  // A displacement variable without node vectors on the part leaves the labels in place.
  args = {3, 250, 2.0f, 0.0f};
  ASSERT_TRUE(ask_node_labels(c, 4, &args, &a, &b));
  l = read_labels(c);
  ASSERT_EQ(l.pos.size(), 2500u);
  EXPECT_FLOAT_EQ(l.pos[7][1], 0.0f);
  EXPECT_EQ(lp.pending_bytes(), 0);
}

TEST_F(PartInfo, NodeLabelsOfAnUnbuiltBorderAreOnlyTheClosingZero) {
  test::LinkPair lp;
  const int c = lp.peer();
  strip_with_ids(4, 5);
  int a, b;
  NodeArgs args;
  // Representation 1 asks for the border, which was not built for this strip. The status is still
  // 1, 1, so a client goes on to read chunks and needs the zero.
  args = {1, -1, 0.0f, 0.0f};
  ASSERT_TRUE(ask_node_labels(c, 4, &args, &a, &b));
  int end = -1;
  ccrint(c, 1, &end);
  EXPECT_EQ(end, 0);
  EXPECT_EQ(lp.pending_bytes(), 0);
}

TEST_F(PartInfo, ShrinkAboveOneFifthLabelsEveryCornerPulledTowardItsCentre) {
  test::LinkPair lp;
  const int c = lp.peer();
  // Two unit quads sharing the edge 2-5: six nodes, eight corners.
  const int s = test::make_test_part(6, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}});
  test::add_test_elems(s, QUAD4, {{1, 2, 5, 4}, {2, 3, 6, 5}});
  Parts[s]->nodeid = {0, 1, 2, 3, 4, 5, 6};
  int a, b;
  NodeArgs args;
  // Exactly 0.2 is not above the limit: each of the six nodes is labelled once.
  args = {3, -1, 0.0f, 0.2f};
  ASSERT_TRUE(ask_node_labels(c, 6, &args, &a, &b));
  EXPECT_EQ(read_labels(c).ids.size(), 6u);
  args = {3, -1, 0.0f, 0.25f};
  ASSERT_TRUE(ask_node_labels(c, 6, &args, &a, &b));
  Labels l = read_labels(c);
  // Labels now go element by element in corner order, so the shared nodes 2 and 5 appear twice.
  // Each corner moves by the shrink factor: 0 + 0.25 * (0.5 - 0) = 0.125, and 1 + 0.25 * (1.5 - 1)
  // = 1.125.
  EXPECT_EQ(l.ids, (std::vector<int>{1, 2, 5, 4, 2, 3, 6, 5}));
  ASSERT_EQ(l.pos.size(), 8u);
  // Node 1 at (0, 0) toward the centre (0.5, 0.5); node 2 of the second quad toward (1.5, 0.5).
  EXPECT_FLOAT_EQ(l.pos[0][0], 0.125f);
  EXPECT_FLOAT_EQ(l.pos[0][1], 0.125f);
  EXPECT_FLOAT_EQ(l.pos[4][0], 1.125f);
  EXPECT_FLOAT_EQ(l.pos[4][1], 0.125f);
  EXPECT_EQ(lp.pending_bytes(), 0);
}

TEST_F(PartInfo, ElemLabelsOnlyForTypesWithIdsAndNeverMixTypesInAChunk) {
  test::LinkPair lp;
  const int c = lp.peer();
  const int s = test::make_test_part(7, {{0, 0, 0}, {3, 0, 0}, {0, 3, 0}, {3, 3, 0}});
  std::vector<std::vector<int>> tris(1200, {1, 2, 3});
  test::add_test_elems(s, TRIA3, tris);
  test::add_test_elems(s, QUAD4, {{1, 2, 4, 3}, {1, 2, 4, 3}});
  test::add_test_elems(s, BAR2, {{1, 2}});  // no ids: not labelled
  PART& p = *Parts[s];
  // Element ids, unlike node ids, are indexed from 0.
  for (int i = 0; i < 1200; ++i) p.eleid[TRIA3].push_back(i + 1);
  p.eleid[QUAD4] = {5001, 5002};
  displacement_on(s);
  ccsint(c, 7);
  ccsint(c, 1);  // displacement variable and factor, read after "1, 1"
  ccsflt(c, 1.0f);
  download_elem_labels();
  int a, b;
  ccrint(c, 1, &a);
  ccrint(c, 1, &b);
  ASSERT_EQ(a, 1);
  ASSERT_EQ(b, 1);
  Labels l = read_labels(c);
  // The 1200 triangles fill one chunk and leave 200; the two quads start a chunk of their own
  // although there was room for them.
  EXPECT_EQ(l.chunks, (std::vector<int>{1000, 200, 2}));
  ASSERT_EQ(l.ids.size(), 1202u);
  EXPECT_EQ(l.ids[1199], 1200);
  EXPECT_EQ(l.ids[1201], 5002);
  // Triangle centre (1, 1, 0), quad centre (1.5, 1.5, 0), both moved by (0, 1, 2).
  EXPECT_FLOAT_EQ(l.pos[0][0], 1.0f);
  EXPECT_FLOAT_EQ(l.pos[0][1], 2.0f);
  EXPECT_FLOAT_EQ(l.pos[0][2], 2.0f);
  EXPECT_FLOAT_EQ(l.pos[1200][0], 1.5f);
  EXPECT_FLOAT_EQ(l.pos[1200][1], 2.5f);
  EXPECT_EQ(lp.pending_bytes(), 0);
}

TEST_F(PartInfo, FailedLabelBufferStillClosesTheReply) {
  test::LinkPair lp;
  const int c = lp.peer();
  strip_with_ids(4, 5);
  int a, b;
  NodeArgs args;
  // Set after the strip is built, so that the allocation that fails is the handler's own.
  alloc_fail_after(1);
  args = {3, -1, 0.0f, 0.0f};
  ASSERT_TRUE(ask_node_labels(c, 4, &args, &a, &b));
  alloc_fail_after(0);
  int end = -1;
  ccrint(c, 1, &end);
  // The status 1, 1 has already gone out by then, so the zero is what ends the client's reading
  // loop; the failure itself shows in error_state.
  EXPECT_EQ(end, 0);
  EXPECT_EQ(error_state, 1);
  EXPECT_EQ(lp.pending_bytes(), 0);
}

}  // namespace
}  // namespace varnix
