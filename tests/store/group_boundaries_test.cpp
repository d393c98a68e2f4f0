/*
 * Builds small hexa and quad parts that touch, nearly touch or repeat periodically, and checks
 * which border elements remain once the borders between them are removed. Most tests fill part
 * slots, pass a list of part numbers to remove_group_boundaries and then count border faces or
 * edges per part. Surviving elements must still name the right parent element. The part table, the
 * match array, the digit count and the removal option are global, so the fixture resets state
 * before each test.
 */
#include "server/store/group_boundaries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "server/core/wire.h"
#include "server/session/options.h"
#include "server/store/borders.h"
#include "server/store/option_values.h"
#include "server/store/part_arrays.h"
#include "server/store/part_commands.h"
#include "server/store/part_table.h"
#include "server/store/periodic_match.h"
#include "tests/store/block_fixtures.h"
#include "tests/store/topology_fixtures.h"
#include "tests/support/link_pair.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

using test::make_part;
using test::Point;
using test::set_elems;

class GroupBoundaries : public ::testing::Test {
 protected:
  // The option is set explicitly because the link test switches it off. TearDown sets it again so
  // that no later test inherits the zero.
  void SetUp() override {
    test::reset_all_state();
    shared_border_removal = 1;
  }
  void TearDown() override {
    part_table_reset();
    shared_border_removal = 1;
  }
};

// A block of n unit hexas along x starting at x0 (nodes numbered per block).
PART* hexa_row(int slot, int number, int n, float x0, float dx = 0.0f) {
  std::vector<Point> pts;
  // Only the first layer of nodes is shifted by dx. With x0 = 1 and dx = 0.001 the low face lies
  // at 1.001 while the next layer stays at 2, which leaves a small gap to a block that ends at 1.
  for (int i = 0; i <= n; ++i)
    for (auto [y, z] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 1}})
      pts.push_back({x0 + static_cast<float>(i) + (i == 0 ? dx : 0.0f), static_cast<float>(y), static_cast<float>(z)});
  PART* p = make_part(slot, number, pts);
  std::vector<std::vector<int>> rows;
  for (int i = 0; i < n; ++i) {
    const int a = 4 * i + 1;  // corners at x = i: a (0,0) a+1 (1,0) a+2 (1,1) a+3 (0,1)
    const int b = a + 4;
    // The four corners at z = 0 come first, going round, then those above them in the same order.
    // For i = 0 this gives 1, 5, 6, 2, 4, 8, 7, 3.
    rows.push_back({a, b, b + 1, a + 1, a + 3, b + 3, b + 2, a + 2});
  }
  set_elems(slot, HEXA8, rows);
  return p;
}

float x_of(const PART* p, int border_node) {
  // Border nodes have their own numbering, so border_map must turn one into a part node before the
  // coordinates can be read.
  return (*p->coords)[0][static_cast<size_t>(p->border_map[static_cast<size_t>(border_node)])];
}

// Every kept border element's part nodes belong to the element its parent names.
void expect_parents_right(const PART* p) {
  // The index runs on across the border types without restarting, because get_border_parent takes
  // one flat index for the whole border.
  int index = 0;
  for (int t = 0; t < NUM_BORDER_TYPES; ++t)
    for (int r = 0; r < p->num_border_elems[t]; ++r, ++index) {
      int type = 0, elem = 0;
      ASSERT_EQ(get_border_parent(p, index, &type, &elem), 1);
      ASSERT_EQ(type, HEXA8);
      const int32_t* parent = (*p->ele_con[HEXA8])[elem];
      for (int j = 0; j < nodes_per_element[t]; ++j) {
        const int node = p->border_map[static_cast<size_t>(p->ele_con_border[t][r][j])];
        EXPECT_NE(std::find(parent, parent + 8, node), parent + 8) << "border element " << index;
      }
    }
}

int faces_at_x(const PART* p, float x) {
  int n = 0;
  for (int r = 0; r < p->num_border_elems[QUAD4]; ++r) {
    bool all = true;
    // Exact comparison works here because the tests ask for small whole x values, which a float
    // holds exactly.
    for (int j = 0; j < 4; ++j) all &= x_of(p, p->ele_con_border[QUAD4][r][j]) == x;
    n += all;
  }
  return n;
}

// Two hexas in a row have 2 * 4 + 2 = 10 outer quads and a single one has 6. Each block loses its
// copy of the common face, leaving 9 and 5.
TEST_F(GroupBoundaries, TouchingBlocksLoseTheirSharedFaceAndKeepParents) {
  PART* a = hexa_row(0, 1, 2, 0.0f);  // x 0..2
  PART* b = hexa_row(1, 2, 1, 2.0f);  // x 2..3
  int list[2] = {1, 2};
  ASSERT_EQ(remove_group_boundaries(2, list, 0), 0);
  // The list is rewritten in place: part numbers go in and slots come out, so parts 1 and 2 become
  // slots 0 and 1.
  EXPECT_EQ(list[0], 0);
  EXPECT_EQ(list[1], 1);
  EXPECT_EQ(a->num_border_elems[QUAD4], 9);
  EXPECT_EQ(b->num_border_elems[QUAD4], 5);
  EXPECT_EQ(faces_at_x(a, 2.0f), 0);
  EXPECT_EQ(faces_at_x(b, 2.0f), 0);
  EXPECT_EQ(faces_at_x(a, 0.0f), 1);
  EXPECT_EQ(faces_at_x(b, 3.0f), 1);
  // Border nodes count from 1, and after the removal each remaining number must still lead to a
  // real part node.
  for (int k = 1; k <= a->num_border_nodes; ++k) EXPECT_GT(a->border_map[static_cast<size_t>(k)], 0);
  expect_parents_right(a);
  expect_parents_right(b);
  // The next border build restores the full border.
  ASSERT_EQ(build_border_hash(0), 1);
  EXPECT_EQ(a->num_border_elems[QUAD4], 10);
}

TEST_F(GroupBoundaries, TouchingStructuredBlocksKeepTheirCellsAsParents) {
  // Block 1: two cells along i, x 0..2; block 2: one cell, moved to x 2..3.
  const int sa = test::make_block_part(1, 3, 2, 2);
  const int sb = test::make_block_part(2, 2, 2, 2);
  ASSERT_GE(sb, 0);
  PART* b = Parts[static_cast<size_t>(sb)].get();
  // Node coordinates start at entry 1. The move has to come before the removal, since it brings
  // the low face of block 2 onto x = 2.
  for (int n = 1; n <= b->nnode; ++n) (*b->coords)[0][static_cast<size_t>(n)] += 2.0f;
  int list[2] = {1, 2};
  ASSERT_EQ(remove_group_boundaries(2, list, 0), 0);
  PART* a = Parts[static_cast<size_t>(sa)].get();
  EXPECT_EQ(a->num_border_elems[QUAD4], 9);
  EXPECT_EQ(b->num_border_elems[QUAD4], 5);
  EXPECT_EQ(faces_at_x(a, 2.0f), 0);
  EXPECT_EQ(faces_at_x(b, 2.0f), 0);
  for (int slot : {sa, sb}) {
    const PART* p = Parts[static_cast<size_t>(slot)].get();
    for (int r = 0; r < p->num_border_elems[QUAD4]; ++r) {
      int type = 0, cell = 0;
      // Here r doubles as the flat border index, which relies on no elements of an earlier border
      // type being present.
      ASSERT_EQ(get_border_parent(p, r, &type, &cell), 1);
      ASSERT_EQ(type, HEXA8);
      int nodes[8];
      ASSERT_EQ(block_plain_cell_nodes(slot, HEXA8, cell, nodes, 0), 1);
      for (int j = 0; j < 4; ++j) {
        const int node = p->border_map[static_cast<size_t>(p->ele_con_border[QUAD4][r][j])];
        EXPECT_NE(std::find(nodes, nodes + 8, node), nodes + 8) << "part " << p->gui_part_num << " face " << r;
      }
    }
  }
}

TEST_F(GroupBoundaries, BlocksTouchingAlongAnEdgeKeepAllFaces) {
  PART* a = hexa_row(0, 1, 1, 0.0f);
  std::vector<Point> pts = test::unit_element(HEXA8);
  // The shift in both x and y leaves only the edge at x = 1, y = 1 in common. Two shared nodes
  // cannot make up a quad, so both blocks keep all 6 faces.
  for (Point& q : pts) {
    q[0] += 1.0f;
    q[1] += 1.0f;
  }
  PART* b = make_part(1, 2, pts);
  set_elems(1, HEXA8, {test::identity_row(HEXA8)});
  int list[2] = {1, 2};
  ASSERT_EQ(remove_group_boundaries(2, list, 0), 0);
  EXPECT_EQ(a->num_border_elems[QUAD4], 6);
  EXPECT_EQ(b->num_border_elems[QUAD4], 6);
}

TEST_F(GroupBoundaries, UnusableEntriesAreDroppedAndOnePartOnlyRebuilds) {
  PART* a = hexa_row(0, 1, 1, 0.0f);
  PART* s = hexa_row(1, 2, 1, 1.0f);
  s->dimension_state = 1;  // a surface part: not taken in mode 0
  // Number 0, number 6000 and the absent part 3 are dropped along with the surface part, so slot 0
  // is the only entry left.
  int list[5] = {1, 0, 6000, 3, 2};
  ASSERT_EQ(remove_group_boundaries(5, list, 0), 0);
  EXPECT_EQ(list[0], 0);
  EXPECT_EQ(a->num_border_elems[QUAD4], 6);  // rebuilt, nothing removed
  EXPECT_EQ(s->num_border_elems[QUAD4], 0);  // never built
  int none[2] = {0, 4999};
  EXPECT_EQ(remove_group_boundaries(2, none, 0), 0);
}

TEST_F(GroupBoundaries, FlatSurfacePartsShareTheirEdge) {
  // Two quads in z = 0 sharing the edge x = 1: a box flat in z.
  PART* a = make_part(0, 1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 1);
  set_elems(0, QUAD4, {{1, 2, 3, 4}});
  PART* b = make_part(1, 2, {{1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}}, 1);
  set_elems(1, QUAD4, {{1, 2, 3, 4}});
  int slots[2] = {0, 1};
  // The bounding box is asked for directly here, so both borders are built beforehand.
  ASSERT_EQ(build_border_hash(0), 1);
  ASSERT_EQ(build_border_hash(1), 1);
  double mult[3], inv[3], lo[3];
  group_border_bbox(2, slots, mult, inv, lo);
  // Together the parts span 0 to 2 in x, hence the inverse 0.5. The z extent is zero, and its
  // inverse must come out as 1 instead of a division by zero.
  EXPECT_DOUBLE_EQ(inv[0], 0.5);
  EXPECT_DOUBLE_EQ(inv[2], 1.0);
  EXPECT_DOUBLE_EQ(mult[1], 536870909.0);
  int list[2] = {1, 2};
  ASSERT_EQ(remove_group_boundaries(2, list, 1), 0);
  // Each quad has four edges and loses the one at x = 1.
  EXPECT_EQ(a->num_border_elems[BAR2], 3);
  EXPECT_EQ(b->num_border_elems[BAR2], 3);
}

TEST_F(GroupBoundaries, DigitCountIsClampedAndSetsTheTolerance) {
  int d = 0;
  float_hash_digits(&d, 0);
  EXPECT_EQ(d, 4);
  // Mode 1 stores the count and mode 0 reads it back. Values are clamped to 2 through 14, so 1
  // becomes 2, 20 becomes 14 and 7 stays.
  for (auto [in, out] : {std::pair{1, 2}, {20, 14}, {7, 7}}) {
    int v = in;
    float_hash_digits(&v, 1);
    float_hash_digits(&d, 0);
    EXPECT_EQ(d, out);
  }
  int v = 99;
  float_hash_digits(&v, 2);  // other modes do nothing
  float_hash_digits(&d, 0);
  EXPECT_EQ(d, 7);

  // The second block starts 0.001 away from the first one's end.
  struct Case {
    int digits;
    int faces_left;
  };
  // With 2 digits the 0.001 gap is within tolerance and each hexa drops to 5 faces. From 6 digits
  // on, the nodes count as different and all 6 remain.
  for (Case c : {Case{2, 5}, Case{6, 6}, Case{10, 6}, Case{14, 6}}) {
    SCOPED_TRACE(c.digits);
    part_table_reset();
    PART* a = hexa_row(0, 1, 1, 0.0f);
    PART* b = hexa_row(1, 2, 1, 1.0f, 0.001f);
    int digits = c.digits;
    float_hash_digits(&digits, 1);
    int list[2] = {1, 2};
    ASSERT_EQ(remove_group_boundaries(2, list, 0), 0);
    EXPECT_EQ(a->num_border_elems[QUAD4], c.faces_left);
    EXPECT_EQ(b->num_border_elems[QUAD4], c.faces_left);
  }
  // Many digits still match nodes that coincide exactly.
  part_table_reset();
  PART* a = hexa_row(0, 1, 1, 0.0f);
  hexa_row(1, 2, 1, 1.0f);
  int digits = 14;
  float_hash_digits(&digits, 1);
  int list[2] = {1, 2};
  ASSERT_EQ(remove_group_boundaries(2, list, 0), 0);
  EXPECT_EQ(a->num_border_elems[QUAD4], 5);
}

// Periodic copies of one sector of two hexas (x 0..2): the same node ids
// in both parts (the second copy moved by x + 2), the low face x = 0 matched with the high face x = 2 by the match
// file.
void periodic_copies(int kind, float step) {
  Model_match_array.num_pairs = 4;
  // Each pair joins a node of the low face to its partner on the high face: nodes 1 to 4 are the
  // layer at x = 0 and 9 to 12 the layer at x = 2.
  Model_match_array.pairs = {1, 9, 2, 10, 3, 11, 4, 12};
  Model_match_array.periodic_kind = kind;
  Model_match_array.rotation_step = step;
  for (int slot : {0, 1}) {
    PART* p = hexa_row(slot, slot + 1, 2, slot == 0 ? 2.0f : 0.0f);  // slot 0 is the copy moved by 2
    // The 13 entries are 12 nodes plus entry 0, which stays unused because nodes count from 1.
    ASSERT_EQ(inpart_alloc(slot, NODEID, 0, 13, 1, 1), 1);
    for (int n = 1; n <= 12; ++n) p->nodeid[static_cast<size_t>(n)] = n;
    p->periodic_info.second = 2;                                  // instance count
    p->periodic_info.instance = static_cast<uint32_t>(1 - slot);  // slot 1 is copy 0
  }
}

TEST_F(GroupBoundaries, PeriodicCopiesLoseTheFacesTheyShare) {
  periodic_copies(1, 0.0f);
  int list[2] = {1, 2};
  ASSERT_EQ(remove_group_boundaries(2, list, 0), 0);
  // Slot 0 deliberately holds copy 1, so the list has to be reordered to 1, 0.
  EXPECT_EQ(list[0], 1);  // sorted by copy index
  EXPECT_EQ(list[1], 0);
  const PART* copy0 = Parts[1].get();
  const PART* copy1 = Parts[0].get();
  ASSERT_EQ(copy0->border_match_built, 1);
  EXPECT_EQ(copy0->num_border_elems[QUAD4], 9);
  EXPECT_EQ(copy1->num_border_elems[QUAD4], 9);
  EXPECT_EQ(faces_at_x(copy0, 2.0f), 0);  // its high face meets copy 1's low face
  EXPECT_EQ(faces_at_x(copy1, 2.0f), 0);
  EXPECT_EQ(faces_at_x(copy1, 4.0f), 1);
  expect_parents_right(copy0);
  expect_parents_right(copy1);
}

TEST_F(GroupBoundaries, ClosedRingAlsoJoinsTheLastCopyToTheFirst) {
  // Two copies at a step of half a turn close the ring. Each copy then loses both end faces, 10 -
  // 2 = 8, although the outer ends lie at x = 0 and x = 4, so this join cannot come from matching
  // positions.
  periodic_copies(2, 3.14159265f);
  int list[2] = {1, 2};
  ASSERT_EQ(remove_group_boundaries(2, list, 0), 0);
  EXPECT_EQ(Parts[0]->num_border_elems[QUAD4], 8);
  EXPECT_EQ(Parts[1]->num_border_elems[QUAD4], 8);
  expect_parents_right(Parts[0].get());
}

TEST_F(GroupBoundaries, CommandsWorkThroughTheLink) {
  PART* a = hexa_row(0, 1, 1, 0.0f);
  PART* b = hexa_row(1, 2, 1, 1.0f, 0.001f);
  test::LinkPair lp;
  // The blocks are 0.001 apart, so the removal below depends on this message lowering the count to
  // 2. The reply starts with the count held before the change, 4, and both integers must be read
  // to empty the link.
  ASSERT_EQ(ccsint(lp.peer(), 2), 0);
  float_hash_digits_comm();
  int current = 0, echoed = 0;
  ASSERT_EQ(ccrint(lp.peer(), 1, &current), 0);
  ASSERT_EQ(ccrint(lp.peer(), 1, &echoed), 0);
  EXPECT_EQ(current, 4);
  EXPECT_EQ(float_hash_digit_count, 2);
  const int parts[2] = {1, 2};
  // The command expects the part numbers, then the mode, then a float, in this order. No pending
  // bytes afterwards shows that it consumed them all.
  ASSERT_EQ(ccsiar(lp.peer(), parts, 2), 0);
  ASSERT_EQ(ccsint(lp.peer(), 0), 0);
  ASSERT_EQ(ccsflt(lp.peer(), 0.0f), 0);
  remove_boundary_for_group_comm();
  EXPECT_EQ(lp.pending_bytes(), 0);
  EXPECT_EQ(a->num_border_elems[QUAD4], 5);
  EXPECT_EQ(b->num_border_elems[QUAD4], 5);
  // With the option off the command reads its arguments and removes nothing.
  shared_border_removal = 0;
  ASSERT_EQ(build_border_hash(0), 1);
  // The arguments must be read even when nothing is removed, or they would be taken as input by
  // the next command.
  ASSERT_EQ(ccsiar(lp.peer(), parts, 2), 0);
  ASSERT_EQ(ccsint(lp.peer(), 0), 0);
  ASSERT_EQ(ccsflt(lp.peer(), 0.0f), 0);
  remove_boundary_for_group_comm();
  EXPECT_EQ(a->num_border_elems[QUAD4], 6);
}

}  // namespace
}  // namespace varnix
