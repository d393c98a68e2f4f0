/*
 * Checks the averaging of a part variable from elements to nodes and from nodes to elements. The
 * first group of tests sets up the variable by hand and calls the two functions that fill blocks
 * already in place. The second allocates through inpvar_alloc and calls the entry points, which
 * also clear the target and set the averaged flag. The tests share the global tables Vars and
 * Parts, the undefined marker and error_state, so the fixtures reset state first and a test zeroes
 * error_state before it looks for a code.
 */
#include "server/store/averaging.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/core/error.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/variables.h"
#include "tests/store/block_fixtures.h"
#include "tests/store/struct_part_fixtures.h"
#include "tests/store/topology_fixtures.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

using test::make_part;
using test::set_elems;

// Gives a test a variable table of its own with one entry, number 1, and puts the previous table
// back afterwards. Entry 0 stays null.
class Averaging : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    // saved_ is still empty here, so the swap empties Vars and the resize yields two null entries.
    saved_.swap(Vars);
    Vars.resize(2);
    Vars[1] = std::make_unique<FVAR>();
    set_undef_value(-999.0f);
  }
  void TearDown() override {
    part_table_reset();
    saved_.swap(Vars);
  }
  // Variable 1 of the given type on the part, with cleared node and element blocks.
  PVAR* values_on(PART* p, int type, bool any_undef) {
    // The any_undef flag below is what puts the averaging in its aware mode, where the marker
    // counts as a missing value instead of a number.
    Vars[1]->type = type;
    Vars[1]->any_undef = any_undef ? 1 : 0;
    p->va.resize(2);
    p->va[1] = std::make_unique<PVAR>();
    PVAR* v = p->va[1].get();
    v->rn = std::make_unique<PVAR_NODES>();
    v->re = std::make_unique<PVAR_ELEMS>();
    // Nodes are numbered from 1, so a block needs nnode + 1 entries and entry 0 goes unused.
    const size_t nodes = static_cast<size_t>(p->nnode) + 1;
    v->rn->sca.assign(nodes, 0.0f);
    v->rn->vec.assign(nodes, VEC3{});
    v->rn->ten.assign(nodes, TEN9{});
    for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
      // Types without elements keep empty blocks, which the averaging has to accept; an empty
      // source block is an error just where the part has elements of that type.
      if (p->num_elems[t] == 0) continue;
      auto& b = v->re->type[static_cast<size_t>(t)];
      // EXPECT and not ASSERT, because an ASSERT macro returns without a value and so cannot stand
      // in a function that returns a pointer.
      EXPECT_EQ(D2FASTCALLOC(b.sca, p->num_elems[t], 1), 1);
      EXPECT_EQ(D2FASTCALLOC(b.vec, p->num_elems[t], 1), 1);
      EXPECT_EQ(D2FASTCALLOC(b.ten, p->num_elems[t], 1), 1);
    }
    return v;
  }
  std::vector<std::unique_ptr<FVAR>> saved_;
};

// All points coincide, so the elements have no area; the expected results are plain means in which
// geometry carries no weight.
std::vector<test::Point> nodes(int n) { return std::vector<test::Point>(static_cast<size_t>(n), test::Point{0, 0, 0}); }

// A quad (nodes 1 2 3 4) sharing the edge 2-3 with a triangle (2 5 3); node 6 is used by
// no element and node 7 only by an n-sided element.
PART* quad_and_triangle() {
  PART* p = make_part(0, 1, nodes(9));
  set_elems(0, QUAD4, {{1, 2, 3, 4}});
  set_elems(0, TRIA3, {{2, 5, 3}});
  // The leading 3 is the row's node count, so this element has nodes 7, 8 and 9.
  set_elems(0, NSIDED, {{3, 7, 8, 9}});
  return p;
}

// Nodes 2 and 3 lie on the shared edge and get (4 + 10) / 2 = 7, while nodes 1 and 5 have one
// contributing element and take its value. Both modes must agree here, even in writing the marker
// to nodes that received nothing.
TEST_F(Averaging, NodesTakeTheMeanOfTheirElementsAndUnusedNodesBecomeUndefined) {
  for (bool aware : {false, true}) {
    SCOPED_TRACE(aware);
    // Slot 0 is filled anew in each pass, so the part of the pass before has to go first.
    part_table_reset();
    PART* p = quad_and_triangle();
    PVAR* v = values_on(p, SCALAR, aware);
    v->re->type[QUAD4].sca[0][0] = 4.0f;
    v->re->type[TRIA3].sca[0][0] = 10.0f;
    v->re->type[NSIDED].sca[0][0] = 50.0f;  // n-sided elements take no part
    ASSERT_EQ(pvar_nodal_from_elems_values(0, 1, 1), 1);
    const auto& n = v->rn->sca;
    EXPECT_FLOAT_EQ(n[1], 4.0f);
    EXPECT_FLOAT_EQ(n[2], 7.0f);
    EXPECT_FLOAT_EQ(n[3], 7.0f);
    EXPECT_FLOAT_EQ(n[5], 10.0f);
    // Nodes 7 and 8 would hold 50 if the n-sided element were counted. The comparison is exact
    // because the marker is stored, not computed.
    for (int k : {6, 7, 8}) EXPECT_EQ(n[static_cast<size_t>(k)], undef_value) << k;
    EXPECT_EQ(v->has_defined, 1);
    EXPECT_EQ(v->has_undefined, 1);
  }
}

// Node 2 has an undefined quad and a triangle with 10. In aware mode both the sum and the count
// skip the quad, giving 10 / 1; otherwise the marker is added like any number, giving (-999 + 10)
// / 2 = -494.5.
TEST_F(Averaging, UndefinedElementsDoNotContributeOnlyInAwareMode) {
  for (bool aware : {false, true}) {
    part_table_reset();
    PART* p = quad_and_triangle();
    PVAR* v = values_on(p, SCALAR, aware);
    v->re->type[QUAD4].sca[0][0] = undef_value;
    v->re->type[TRIA3].sca[0][0] = 10.0f;
    ASSERT_EQ(pvar_nodal_from_elems_values(0, 1, 1), 1);
    if (aware) {
      EXPECT_FLOAT_EQ(v->rn->sca[2], 10.0f);
      EXPECT_EQ(v->rn->sca[1], undef_value);  // all its elements undefined
    } else {
      EXPECT_FLOAT_EQ(v->rn->sca[2], (undef_value + 10.0f) / 2);
    }
  }
}

TEST_F(Averaging, CornerOfFourQuadsGetsTheirMean) {
  PART* p = make_part(0, 1, nodes(9));
  // The quads tile a 3 x 3 grid of nodes whose centre, node 5, is in all four: (1 + 2 + 3 + 4) / 4
  // = 2.5.
  set_elems(0, QUAD4, {{1, 2, 5, 4}, {2, 3, 6, 5}, {4, 5, 8, 7}, {5, 6, 9, 8}});
  PVAR* v = values_on(p, SCALAR, false);
  for (int e = 0; e < 4; ++e) v->re->type[QUAD4].sca[e][0] = static_cast<float>(e + 1);
  ASSERT_EQ(pvar_nodal_from_elems_values(0, 1, 1), 1);
  EXPECT_FLOAT_EQ(v->rn->sca[5], 2.5f);
}

TEST_F(Averaging, TensorComponentsAverageSeparatelyAndSixToEightStay) {
  PART* p = make_part(0, 1, nodes(4));
  set_elems(0, TRIA3, {{1, 2, 3}, {2, 4, 3}});
  PVAR* v = values_on(p, TENSOR, false);
  // Node 2 belongs to both triangles, so component c becomes (c + 10c) / 2 = 5.5c, for instance
  // 27.5 for c = 5. Components 6 to 8 get source values too, so that zeros in the result show they
  // were not written.
  for (int c = 0; c < 9; ++c) {
    v->re->type[TRIA3].ten[0][0][static_cast<size_t>(c)] = static_cast<float>(c);
    v->re->type[TRIA3].ten[1][0][static_cast<size_t>(c)] = static_cast<float>(10 * c);
  }
  ASSERT_EQ(pvar_nodal_from_elems_values(0, 1, 1), 1);
  for (int c = 0; c < 6; ++c) EXPECT_FLOAT_EQ(v->rn->ten[2][static_cast<size_t>(c)], 5.5f * static_cast<float>(c));
  for (int c = 6; c < 9; ++c) EXPECT_EQ(v->rn->ten[2][static_cast<size_t>(c)], 0.0f);
}

TEST_F(Averaging, ElementsTakeTheMeanOfTheirNodesAndOneUndefinedNodeSpoilsIt) {
  PART* p = quad_and_triangle();
  PVAR* v = values_on(p, VECTOR, true);
  // Node k holds (k, 2k, 0), so the quad over nodes 1 to 4 averages to 10 / 4 = 2.5 and 20 / 4 =
  // 5.
  for (int k = 1; k <= 9; ++k) v->rn->vec[static_cast<size_t>(k)] = {static_cast<float>(k), 2.0f * k, 0.0f};
  // One component is enough: the triangle contains node 5, and all three of its components come
  // out undefined, not just the first.
  v->rn->vec[5][0] = undef_value;
  ASSERT_EQ(pvar_elems_from_nodes_values(0, 1, 1), 1);
  EXPECT_FLOAT_EQ(v->re->type[QUAD4].vec[0][0][0], 2.5f);
  EXPECT_FLOAT_EQ(v->re->type[QUAD4].vec[0][0][1], 5.0f);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(v->re->type[TRIA3].vec[0][0][static_cast<size_t>(c)], undef_value);
  // Unlike the way to the nodes, this direction includes n-sided elements: (7 + 8 + 9) / 3 = 8.
  EXPECT_FLOAT_EQ(v->re->type[NSIDED].vec[0][0][0], 8.0f);  // its own node count divides
  EXPECT_EQ(v->has_undefined, 1);
  EXPECT_EQ(v->has_defined, 1);
}

TEST_F(Averaging, MissingBlocksAndCorruptRowsFailCleanly) {
  PART* p = quad_and_triangle();
  PVAR* v = values_on(p, SCALAR, false);
  // A value in the target that must survive, which shows that the source blocks are checked before
  // the nodes are written.
  v->rn->sca[1] = 3.0f;
  v->re->type[TRIA3].sca.clear();  // a type with elements but no source block
  error_state = 0;
  EXPECT_EQ(pvar_nodal_from_elems_values(0, 1, 1), -1);
  EXPECT_EQ(error_state, ERR_INVALID_ARGUMENT);
  EXPECT_FLOAT_EQ(v->rn->sca[1], 3.0f);  // untouched
  // Without element blocks one direction has no source and the other no target, and both refuse.
  v->re.reset();
  EXPECT_EQ(pvar_nodal_from_elems_values(0, 1, 1), -1);
  EXPECT_EQ(pvar_elems_from_nodes_values(0, 1, 1), -1);
  part_table_reset();
  // v pointed into the part just dropped, so the values are set up again on the new part and v is
  // not used below.
  p = quad_and_triangle();
  values_on(p, SCALAR, false);
  (*p->ele_con[QUAD4])[0][2] = 44;
  // The quad's third node is now 44, past the nine nodes of the part.
  error_state = 0;
  EXPECT_EQ(pvar_elems_from_nodes_values(0, 1, 1), -1);
  EXPECT_EQ(error_state, ERR_BAD_PART);
  EXPECT_EQ(pvar_nodal_from_elems_values(0, 1, 1), -1);
  EXPECT_EQ(pvar_nodal_from_elems_values(0, 1, 7), -1);  // no such variable
}

// The entry points, on variables registered in the table so that inpvar_alloc grows the
// blocks they clear.
class AveragingEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    set_undef_value(-999.0f);
    test::make_active_var(1, SCALAR, PER_ELEM);
  }
  void TearDown() override { test::reset_all_state(); }
  static PVAR* pvar(int slot) { return Parts[static_cast<size_t>(slot)]->va[1].get(); }
};

// The quad-and-triangle part with element values 4 (quad) and 10 (triangle).
PART* quad_and_triangle_with_elem_values() {
  PART* p = quad_and_triangle();
  // Just the element location is allocated, so there is no node block until an entry point makes
  // one.
  EXPECT_EQ(inpvar_alloc(0, 0, 1, PER_ELEM, 1), 1);
  PVAR* v = p->va[1].get();
  v->re->type[QUAD4].sca[0][0] = 4.0f;
  v->re->type[TRIA3].sca[0][0] = 10.0f;
  return p;
}

TEST_F(AveragingEntry, NodesFromElementsThenElementsFromNodesSetTheAveragedBit) {
  quad_and_triangle_with_elem_values();
  PVAR* v = pvar(0);
  // A time other than -1, so that the check below shows the averaging overwrites it.
  v->time = 2.0f;
  ASSERT_EQ(pvar_ave_nodes_from_shared_elems(0, 1), 1);
  ASSERT_TRUE(v->rn);
  EXPECT_TRUE(v->flags & PVAR_AVERAGED);
  EXPECT_EQ(v->time, -1.0f);
  EXPECT_FLOAT_EQ(v->rn->sca[1], 4.0f);
  EXPECT_FLOAT_EQ(v->rn->sca[2], 7.0f);
  EXPECT_FLOAT_EQ(v->rn->sca[5], 10.0f);
  EXPECT_EQ(v->rn->sca[6], undef_value);
  EXPECT_EQ(v->has_undefined, 1);

  // Back to the elements: the cleared element blocks take the node means.
  v->flags &= ~PVAR_AVERAGED;
  v->rn->sca[6] = 0.0f;
  ASSERT_EQ(pvar_ave_elems_from_shared_nodes(0, 1), 1);
  EXPECT_TRUE(v->flags & PVAR_AVERAGED);
  // Going back does not restore 4 and 10, since averaging smooths: the quad gets 22 / 4 = 5.5 and
  // the triangle (7 + 10 + 7) / 3 = 8.
  EXPECT_FLOAT_EQ(v->re->type[QUAD4].sca[0][0], (4.0f + 7.0f + 7.0f + 4.0f) / 4);
  EXPECT_FLOAT_EQ(v->re->type[TRIA3].sca[0][0], 8.0f);
}

TEST_F(AveragingEntry, MissingLocationFailsWithErrorFourteenAndLeavesTheValues) {
  struct Case {
    bool to_nodes;
    const char* message;
  };
  for (Case c :
       {Case{false, "No part variable per node to average"}, Case{true, "No part variable per element to average"}}) {
    SCOPED_TRACE(c.message);
    test::reset_all_state();
    test::make_active_var(1, SCALAR, PER_ELEM);
    PART* p = quad_and_triangle();
    // The target location alone is allocated, so the source is what the call misses, and the 3
    // stored in the target must survive.
    ASSERT_EQ(inpvar_alloc(0, 0, 1, c.to_nodes ? PER_NODE : PER_ELEM, 1), 1);
    PVAR* v = p->va[1].get();
    if (c.to_nodes) v->rn->sca[1] = 3.0f;
    else v->re->type[QUAD4].sca[0][0] = 3.0f;
    error_state = 0;
    // The message goes to standard error, so that stream is captured around the call.
    testing::internal::CaptureStderr();
    const int r = c.to_nodes ? pvar_ave_nodes_from_shared_elems(0, 1) : pvar_ave_elems_from_shared_nodes(0, 1);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, -1);
    EXPECT_EQ(error_state, ERR_INVALID_ARGUMENT);
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_FALSE(v->flags & PVAR_AVERAGED);
    EXPECT_FLOAT_EQ(c.to_nodes ? v->rn->sca[1] : v->re->type[QUAD4].sca[0][0], 3.0f);
  }
  // A part or a variable without a PVAR fails too.
  EXPECT_EQ(pvar_ave_nodes_from_shared_elems(0, 7), -1);
  EXPECT_EQ(pvar_ave_elems_from_shared_nodes(3, 1), -1);
}

TEST_F(AveragingEntry, MissingSourceBlockOfATypeWithElementsFailsWithoutTheBitOrLoss) {
  PART* p = quad_and_triangle_with_elem_values();
  // The node block exists beforehand, so that there is a value the failing call could lose.
  ASSERT_EQ(inpvar_alloc(0, 0, 1, PER_NODE, 1), 1);
  PVAR* v = p->va[1].get();
  v->rn->sca[2] = 42.0f;
  v->re->type[TRIA3].sca.clear();
  error_state = 0;
  EXPECT_EQ(pvar_ave_nodes_from_shared_elems(0, 1), -1);
  EXPECT_EQ(error_state, ERR_INVALID_ARGUMENT);
  EXPECT_FALSE(v->flags & PVAR_AVERAGED);
  EXPECT_FLOAT_EQ(v->rn->sca[2], 42.0f);  // not cleared by a call that had to fail
  // Corrupt connectivity: error 5, and again nothing cleared.
  v->re->type[TRIA3].sca.clear();
  // This brings the triangle's block back; with a last argument of 0 the quad keeps its 4, on
  // which the final checks rely.
  ASSERT_EQ(inpvar_alloc(0, 0, 1, PER_ELEM, 0), 1);
  (*p->ele_con[TRIA3])[0][1] = 99;
  // Node 99 lies past the part's nine nodes. The element blocks are now the target, so the rows
  // must be checked before those are cleared.
  error_state = 0;
  EXPECT_EQ(pvar_ave_elems_from_shared_nodes(0, 1), -1);
  EXPECT_EQ(error_state, ERR_BAD_PART);
  EXPECT_FLOAT_EQ(v->re->type[QUAD4].sca[0][0], 4.0f);
  EXPECT_FALSE(v->flags & PVAR_AVERAGED);
}

TEST_F(AveragingEntry, UndefinedValuesThroughTheEntryPoints) {
  Vars[1]->any_undef = 1;
  PART* p = quad_and_triangle_with_elem_values();
  PVAR* v = p->va[1].get();
  v->re->type[TRIA3].sca[0][0] = undef_value;
  ASSERT_EQ(pvar_ave_nodes_from_shared_elems(0, 1), 1);
  EXPECT_FLOAT_EQ(v->rn->sca[2], 4.0f);   // the undefined triangle takes no part
  EXPECT_EQ(v->rn->sca[5], undef_value);  // only the undefined triangle uses node 5
  EXPECT_EQ(v->has_undefined, 1);
  EXPECT_EQ(v->has_defined, 1);
  // Node 5 undefined spoils the triangle; the quad stays defined.
  ASSERT_EQ(pvar_ave_elems_from_shared_nodes(0, 1), 1);
  EXPECT_EQ(v->re->type[TRIA3].sca[0][0], undef_value);
  // Nodes 1 to 4 all hold 4, because the undefined triangle added nothing to nodes 2 and 3.
  EXPECT_FLOAT_EQ(v->re->type[QUAD4].sca[0][0], 4.0f);
}

TEST_F(AveragingEntry, BlockCellsAverageThroughTheirNodeLists) {
  // Two hexa cells along i (3 x 2 x 2 nodes); cell values 1 and 3.
  const int slot = test::make_block_part(1, 3, 2, 2);
  ASSERT_GE(slot, 0);
  test::fill_cell_scalar(slot, 1, [](int cell) { return cell == 0 ? 1.0f : 3.0f; });
  ASSERT_EQ(pvar_ave_nodes_from_shared_elems(slot, 1), 1);
  const PART& p = *Parts[static_cast<size_t>(slot)];
  PVAR* v = pvar(slot);
  for (int n = 1; n <= p.nnode; ++n) {
    const float x = (*p.coords)[0][static_cast<size_t>(n)];
    // Nodes at x = 1 belong to both cells and get (1 + 3) / 2 = 2. Comparing x exactly works
    // because the block helper stores whole numbers.
    EXPECT_FLOAT_EQ(v->rn->sca[static_cast<size_t>(n)], x == 0 ? 1.0f : x == 1 ? 2.0f : 3.0f) << n;
  }
  // A field linear in x gives each cell the value at its centre.
  for (int n = 1; n <= p.nnode; ++n) v->rn->sca[static_cast<size_t>(n)] = 2.0f * (*p.coords)[0][static_cast<size_t>(n)];
  ASSERT_EQ(pvar_ave_elems_from_shared_nodes(slot, 1), 1);
  // With 2x at the nodes, the first cell has four zeros and four twos, mean 1, and the second four
  // twos and four fours, mean 3.
  EXPECT_FLOAT_EQ(v->re->type[HEXA8].sca[0][0], 1.0f);
  EXPECT_FLOAT_EQ(v->re->type[HEXA8].sca[1][0], 3.0f);
}

}  // namespace
}  // namespace varnix
