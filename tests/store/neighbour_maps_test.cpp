/*
 * Builds small parts by hand in slot 0, runs build_map on them and reads back two tables:
 * ele_map_c holds the number of the element across a side, ele_map_t its type, both indexed by
 * type, side and element. Elements in the maps count from 0, while the node numbers in the
 * connectivity rows count from 1, and -1 marks a side with no partner. The last argument of
 * build_map chooses between the maps of ordinary elements and those of N-sided ones, and each
 * choice has its own built mark on the part. The mark decides whether a later call works at all,
 * so tests that build again reset the table or clear the mark first.
 */
#include "server/store/neighbour_maps.h"

#include <gtest/gtest.h>

#include "server/core/alloc.h"
#include "server/core/error.h"
#include "server/store/part_arrays.h"
#include "server/store/part_table.h"
#include "tests/store/topology_fixtures.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

using test::make_part;
using test::set_elems;

class NeighbourMaps : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_all_state(); }
  void TearDown() override { part_table_reset(); }
  // Both readers dereference the map without a check, so they may be called only after a build_map
  // that made the map of type t.
  static int nb(const PART* p, int t, int s, int e) { return (*p->ele_map_c[t])[s][e]; }
  static int nbt(const PART* p, int t, int s, int e) { return (*p->ele_map_t[t])[s][e]; }
};

// Every point lies at the origin, so a pairing found in these tests can come only from node
// numbers and not from coordinates.
std::vector<test::Point> nodes(int n) { return std::vector<test::Point>(static_cast<size_t>(n), test::Point{0, 0, 0}); }

TEST_F(NeighbourMaps, TwoTetrasSharingAFaceNameEachOtherAndNothingElse) {
  PART* p = make_part(0, 1, nodes(5));
  set_elems(0, TETRA4, {{1, 2, 3, 4}, {1, 3, 2, 5}});
  ASSERT_EQ(build_map(p, 0, 0), 1);
  EXPECT_EQ(p->elem_maps_built, 1);
  for (int e = 0; e < 2; ++e)
    for (int s = 0; s < 4; ++s) {
      // Side 0 is the face of the first three corners: {1, 2, 3} in one row and {1, 3, 2} in the
      // other, the same nodes turned the opposite way. The other sides contain node 4 or node 5,
      // which the two elements do not share. With two elements, 1 - e is simply the other one.
      if (s == 0) {
        EXPECT_EQ(nb(p, TETRA4, s, e), 1 - e);
        EXPECT_EQ(nbt(p, TETRA4, s, e), TETRA4);
      } else {
        EXPECT_EQ(nb(p, TETRA4, s, e), -1) << e << " " << s;
        EXPECT_EQ(nbt(p, TETRA4, s, e), -1);
      }
    }
}

// Each type alone has no neighbours; the maps are sides x elements.
TEST_F(NeighbourMaps, SingleElementOfEveryTypeHasNoNeighbours) {
  // The walk relies on the type constants from TRIA3 to HEXA20 being consecutive. The table is
  // reset in each round because every part is made in slot 0.
  for (int t = TRIA3; t <= HEXA20; ++t) {
    SCOPED_TRACE(element_type_table[t].keyword);
    part_table_reset();
    PART* p = make_part(0, 1, nodes(nodes_per_element[t]));
    set_elems(0, t, {test::identity_row(t)});
    ASSERT_EQ(build_map(p, 0, 0), 1);
    ASSERT_TRUE(p->ele_map_c[t]);
    // The map may have more rows than the type has sides, so just the first sides_per_element[t]
    // rows are compared.
    EXPECT_GE(p->ele_map_c[t]->rows, sides_per_element[t]);
    for (int s = 0; s < sides_per_element[t]; ++s) EXPECT_EQ(nb(p, t, s, 0), -1);
  }
}

// The second element of each case is joined to the first across the given sides.
struct PairCase {
  // Each row lists node numbers from 1, and nnode has to cover the largest number in either row.
  // side1 belongs to the first element and side2 to the second; they usually differ, as with sides
  // 1 and 3 of the two hexas.
  int t1;
  std::vector<int> row1;
  int t2;
  std::vector<int> row2;
  int side1, side2;
  int nnode;
};

TEST_F(NeighbourMaps, MixedAndQuadraticPairsMatchOnCornersOnly) {
  const PairCase cases[] = {
      // tetra10 and tetra4 share corners 1 2 3 (side 0 of both).
      {TETRA10, {1, 2, 3, 4, 6, 7, 8, 9, 10, 11}, TETRA4, {1, 3, 2, 5}, 0, 0, 11},
      // triangle and quad sharing the edge 2-3.
      {TRIA3, {1, 2, 3}, QUAD4, {3, 2, 4, 5}, 1, 0, 5},
      // two hexas sharing the face 2 3 7 6 (side 1 of the first, side 3 of the second).
      {HEXA8, {1, 2, 3, 4, 5, 6, 7, 8}, HEXA8, {2, 9, 10, 3, 6, 11, 12, 7}, 1, 3, 12},
      // a pyramid base on a hexa top.
      {HEXA8, {1, 2, 3, 4, 5, 6, 7, 8}, PYRAMID5, {5, 6, 7, 8, 9}, 4, 4, 9},
      // a penta triangle on a tetra face.
      {PENTA6, {1, 2, 3, 4, 5, 6}, TETRA4, {4, 5, 6, 7}, 4, 0, 7},
  };
  // In the first case the mid-side nodes 6 to 11 of the tetra10 do not occur in the tetra4, so the
  // pair is found only if the match looks at corners 1 2 3 alone.
  for (const PairCase& c : cases) {
    SCOPED_TRACE(element_type_table[c.t1].keyword + std::string("/") + element_type_table[c.t2].keyword);
    part_table_reset();
    PART* p = make_part(0, 1, nodes(c.nnode));
    if (c.t1 == c.t2) {
      set_elems(0, c.t1, {c.row1, c.row2});
    } else {
      set_elems(0, c.t1, {c.row1});
      set_elems(0, c.t2, {c.row2});
    }
    ASSERT_EQ(build_map(p, 0, 0), 1);
    // Elements are numbered within their type. Two hexas are elements 0 and 1 of one list, but a
    // triangle and a quad are both element 0 of their own lists, and the type map is what tells
    // them apart.
    const int e2 = c.t1 == c.t2 ? 1 : 0;
    EXPECT_EQ(nb(p, c.t1, c.side1, 0), e2);
    EXPECT_EQ(nbt(p, c.t1, c.side1, 0), c.t2);
    EXPECT_EQ(nb(p, c.t2, c.side2, e2), 0);
    EXPECT_EQ(nbt(p, c.t2, c.side2, e2), c.t1);
  }
}

TEST_F(NeighbourMaps, TriangleNeverPairsWithATetraFace) {
  PART* p = make_part(0, 1, nodes(4));
  set_elems(0, TRIA3, {{1, 2, 3}});
  set_elems(0, TETRA4, {{1, 2, 3, 4}});
  ASSERT_EQ(build_map(p, 0, 0), 1);
  // The triangle has the same three nodes as side 0 of the tetra, but its own sides are two-node
  // edges while those of the tetra are three-node faces, so both stay open.
  for (int s = 0; s < 3; ++s) EXPECT_EQ(nb(p, TRIA3, s, 0), -1);
  EXPECT_EQ(nb(p, TETRA4, 0, 0), -1);
}

TEST_F(NeighbourMaps, ThirdTriangleOnAnEdgeStaysOpen) {
  PART* p = make_part(0, 1, nodes(5));
  set_elems(0, TRIA3, {{1, 2, 3}, {2, 1, 4}, {1, 2, 5}});
  ASSERT_EQ(build_map(p, 0, 0), 1);
  // All three triangles have edge 1-2 as side 0. The first two in element order take each other,
  // and the third finds the edge already used up and gets -1 instead of breaking the pair.
  EXPECT_EQ(nb(p, TRIA3, 0, 0), 1);
  EXPECT_EQ(nb(p, TRIA3, 0, 1), 0);
  EXPECT_EQ(nb(p, TRIA3, 0, 2), -1);
}

TEST_F(NeighbourMaps, SecondBuildDoesNothingUntilCleared) {
  PART* p = make_part(0, 1, nodes(5));
  set_elems(0, TETRA4, {{1, 2, 3, 4}, {1, 3, 2, 5}});
  ASSERT_EQ(build_map(p, 0, 0), 1);
  (*p->ele_map_c[TETRA4])[0][0] = 77;
  // With two elements no build could write 77, so finding it still there proves that the call
  // returned on the mark without touching the map.
  ASSERT_EQ(build_map(p, 0, 0), 1);
  EXPECT_EQ(nb(p, TETRA4, 0, 0), 77);
  // Clearing drops the mark but keeps the arrays. The next build therefore runs in full in the
  // same memory and replaces the 77 with 1; build_map_free below releases the arrays as well.
  build_map_clear(p);
  EXPECT_EQ(p->elem_maps_built, 0);
  const FastArray2<int32_t>* before = p->ele_map_c[TETRA4].get();
  ASSERT_EQ(build_map(p, 0, 0), 1);
  EXPECT_EQ(p->ele_map_c[TETRA4].get(), before);  // reused, not made anew
  EXPECT_EQ(nb(p, TETRA4, 0, 0), 1);
  build_map_free(p);
  EXPECT_EQ(p->elem_maps_built, 0);
  EXPECT_FALSE(p->ele_map_c[TETRA4]);
}

TEST_F(NeighbourMaps, NsidedElementsPairOnEverySide) {
  // Two pentagons sharing the edge 3-4, and a square joined to the first on edge 5-1.
  PART* p = make_part(0, 1, nodes(10));
  // An N-sided row starts with its node count. Side s joins node s to the next one and the last
  // side wraps round: side 4 of {5, 1, 2, 3, 4, 5} is edge 5-1, which is side 0 of the square {4,
  // 1, 5, 9, 10}.
  set_elems(0, NSIDED, {{5, 1, 2, 3, 4, 5}, {5, 4, 3, 6, 7, 8}, {4, 1, 5, 9, 10}});
  ASSERT_EQ(build_map(p, 0, 1), 1);
  EXPECT_EQ(p->nsided_maps_built, 1);
  EXPECT_EQ(p->elem_maps_built, 0);
  EXPECT_EQ(nb(p, NSIDED, 2, 0), 1);  // edge 3-4
  EXPECT_EQ(nb(p, NSIDED, 0, 1), 0);
  EXPECT_EQ(nb(p, NSIDED, 4, 0), 2);  // closing edge 5-1
  EXPECT_EQ(nb(p, NSIDED, 0, 2), 0);
  EXPECT_EQ(nbt(p, NSIDED, 4, 0), NSIDED);
  for (int s : {0, 1, 3}) EXPECT_EQ(nb(p, NSIDED, s, 0), -1);
}

TEST_F(NeighbourMaps, CorruptConnectivityFailsWithErrorFiveAndNoMaps) {
  struct Case {
    int type;
    std::vector<int> row;
  };
  // The part has five nodes. The rows hold in turn a node 0, a node 6 just past the end, a
  // negative node, an N-sided node far out of range, and an N-sided count of 40 with three nodes
  // behind it.
  const Case cases[] = {{TETRA4, {1, 2, 3, 0}},
                        {TETRA4, {1, 2, 3, 6}},
                        {QUAD4, {1, -4, 2, 3}},
                        {NSIDED, {3, 1, 2, 99}},
                        {NSIDED, {40, 1, 2, 3}}};
  for (const Case& c : cases) {
    part_table_reset();
    // Without this the code left by the previous case would satisfy the check on error_state even
    // if the build reported nothing.
    error_state = 0;
    PART* p = make_part(0, 1, nodes(5));
    set_elems(0, c.type, {c.row}, c.type == NSIDED ? 6 : 0);
    EXPECT_EQ(build_map(p, 0, c.type == NSIDED ? 1 : 0), -1);
    EXPECT_EQ(error_state, ERR_BAD_PART);
    EXPECT_EQ(p->elem_maps_built, 0);
    EXPECT_EQ(p->nsided_maps_built, 0);
  }
}

TEST_F(NeighbourMaps, FailedAllocationAnywhereLeavesTheMarkClear) {
  for (long n = 1; n < 40; ++n) {
    part_table_reset();
    PART* p = make_part(0, 1, nodes(12));
    set_elems(0, HEXA8, {{1, 2, 3, 4, 5, 6, 7, 8}, {2, 9, 10, 3, 6, 11, 12, 7}});
    // Armed after the part is filled, so that n counts the requests of build_map alone. Each round
    // fails a later request, and the first build that gets through ends the loop. Passing 0
    // disarms the failure before anything else can allocate.
    alloc_fail_after(n);
    const int rc = build_map(p, 0, 0);
    alloc_fail_after(0);
    if (rc == 1) {
      EXPECT_EQ(p->elem_maps_built, 1);
      EXPECT_EQ(nb(p, HEXA8, 1, 0), 1);
      break;
    }
    EXPECT_EQ(p->elem_maps_built, 0) << n;
  }
}

TEST_F(NeighbourMaps, SkinPartMapsAreAllocatedForItsOwner) {
  make_part(0, 1, nodes(6));
  ASSERT_EQ(parts_skin_alloc(0), 1);
  PART* skin = Parts[0]->skin.get();
  ASSERT_NE(skin, nullptr);
  // A skin part sits outside the Parts table, so it carries the slot of its owner, and build_map
  // is told by its second argument that it has a skin part.
  skin->gui_part_num = 0;  // the owner's slot
  skin->nnode = 8;
  ASSERT_EQ(skinpart_alloc(skin, 0, ELECON, PENTA6, 2, 6, 1), 1);
  const int rows[2][6] = {{1, 2, 3, 4, 5, 6}, {4, 5, 6, 7, 8, 1}};
  for (int e = 0; e < 2; ++e)
    for (int j = 0; j < 6; ++j) (*skin->ele_con[PENTA6])[e][j] = rows[e][j];
  // The rows were written straight into the array, so the element count has to be set by hand
  // before the build.
  skin->num_elems[PENTA6] = 2;
  ASSERT_EQ(build_map(skin, 1, 0), 1);
  EXPECT_EQ(skin->elem_maps_built, 1);
  EXPECT_EQ((*skin->ele_map_c[PENTA6])[4][0], 1);  // top 4 5 6 of the first is the bottom of the second
  EXPECT_EQ((*skin->ele_map_c[PENTA6])[3][1], 0);
  // The slot passed along names the owner, yet the maps must land on the skin; the owner's own
  // table stays empty.
  EXPECT_FALSE(Parts[0]->ele_map_c[PENTA6]);
}

}  // namespace
}  // namespace varnix
