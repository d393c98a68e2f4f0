/*
 * Checks how boundary values become named list entries, and how list entries become parts cut from
 * iblanked blocks. A value is registered through check_bnd_list under the current data_type, and a
 * part request then refers to it by its index in that list, so registration has to come first.
 * Parts are built either by a direct call or by a message played through an in-process link, where
 * the peer end acts as the client. List, parts, recipes and recompute order are global state, so
 * every test starts and ends with a reset. Source nodes and cells carry distinct values, which
 * lets the tests trace each built node or element back to its origin.
 */
#include "server/store/boundary_parts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "server/calculator/computed_order.h"
#include "server/core/alloc.h"
#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/derived/created_parts.h"
#include "server/native/geometry_file.h"
#include "server/native/reader_families.h"
#include "server/store/data_set.h"
#include "server/store/iblanking.h"
#include "server/store/part_table.h"
#include "tests/store/block_fixtures.h"
#include "tests/store/struct_part_fixtures.h"
#include "tests/support/link_pair.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

class BoundaryNames : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_all_state(); }
  void TearDown() override {
    // Disarms the allocation failure even when a test stopped early on a failed ASSERT, so the
    // next test does not inherit it.
    alloc_fail_after(0);
    data_type = 0;
    test::reset_all_state();
  }
};

// Reads up to the first zero byte, so an entry has to be terminated within its 16 bytes.
std::string name_at(int e) { return std::string(Bnd_list[static_cast<size_t>(e)].data()); }

TEST_F(BoundaryNames, NamesFollowTheDataType) {
  struct Case {
    int type, value;
    const char* name;  // nullptr: not listed
  };
  // The same value can be named differently, or not listed at all, depending on the type: 2 is
  // "IntBnd (2)" under type 1 but unlisted under 0 and 3. Under type 11 the value decides: 3 is
  // IntBnd, 4 is Symmetry, 9 is plain Bnd.
  const Case cases[] = {
      {10, 7, "Bnd (7)"},      {10, -3, "Bnd (-3)"},  {4, 4, "Symmetry (4)"}, {4, 5, nullptr},
      {1, -2, "Between (-2)"}, {1, 0, "Between (0)"}, {1, 2, "IntBnd (2)"},   {11, 3, "IntBnd (3)"},
      {11, 4, "Symmetry (4)"}, {11, 9, "Bnd (9)"},    {0, 2, nullptr},        {3, 2, nullptr},
  };
  for (const Case& c : cases) {
    // Empties the list for each case, so the count can only be 0 or 1 and index 0 belongs to this
    // case.
    reset_bnd_list();
    data_type = c.type;
    // An unlisted value also returns 0, so only bnd_count tells the two outcomes apart.
    EXPECT_EQ(check_bnd_list(c.value, boundary_name_format(c.value)), 0);
    if (c.name == nullptr) {
      EXPECT_EQ(bnd_count, 0) << c.type << " " << c.value;
    } else {
      ASSERT_EQ(bnd_count, 1) << c.type << " " << c.value;
      EXPECT_EQ(name_at(0), c.name);
      EXPECT_EQ(Bnd_map[0], c.value);
    }
  }
}

TEST_F(BoundaryNames, ValueListedOnceAndNameBoundedToFifteenCharacters) {
  data_type = 10;
  EXPECT_EQ(check_bnd_list(5, boundary_name_format(5)), 0);
  EXPECT_EQ(check_bnd_list(5, boundary_name_format(5)), 0);
  EXPECT_EQ(bnd_count, 1);
  EXPECT_EQ(check_bnd_list(-2147483647, boundary_name_format(-2147483647)), 0);  // "Bnd (-2147483647)" is 17 characters
  ASSERT_EQ(bnd_count, 2);
  // The first 15 characters survive, which drops the last digit and the closing parenthesis; byte
  // 16 stays zero.
  EXPECT_EQ(name_at(1), "Bnd (-214748364");
  EXPECT_EQ(Bnd_list[1][15], '\0');
}

TEST_F(BoundaryNames, HundredthValueGrowsTheListFirst) {
  data_type = 10;
  // Registers 2 to 100, so value v + 2 sits at index v. With 99 entries the capacity is still 100;
  // the next value doubles it to 200 before it is stored at index 99.
  for (int v = 0; v < 99; ++v) check_bnd_list(v + 2, boundary_name_format(v + 2));
  EXPECT_EQ(bnd_count, 99);
  EXPECT_EQ(bnd_capacity, 100);
  EXPECT_EQ(check_bnd_list(500, boundary_name_format(500)), 0);
  EXPECT_EQ(bnd_capacity, 200);
  EXPECT_EQ(bnd_count, 100);
  EXPECT_EQ(name_at(99), "Bnd (500)");
  EXPECT_EQ(name_at(0), "Bnd (2)");
  EXPECT_EQ(static_cast<int>(Bnd_list.size()), 200);
  EXPECT_EQ(static_cast<int>(Bnd_map.size()), 200);
}

TEST_F(BoundaryNames, FailedAllocationReturnsOneWithErrorOne) {
  data_type = 10;
  alloc_fail_after(1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(check_bnd_list(3, boundary_name_format(3)), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("check_bnd_list - Bnd_list"), std::string::npos);
  EXPECT_NE(err.find("D2CALLOC(cols) memory allocation failed."), std::string::npos);
  EXPECT_EQ(error_state, 1);
  EXPECT_EQ(bnd_count, 0);
  // Capacity stays 0 along with the count, so the list is still consistent and the same call
  // succeeds once allocation works again.
  EXPECT_EQ(bnd_capacity, 0);
  alloc_fail_after(0);
  EXPECT_EQ(check_bnd_list(3, boundary_name_format(3)), 0);
  EXPECT_EQ(bnd_count, 1);
}

TEST_F(BoundaryNames, GetBndListSendsCountThenSixteenBytePaddedNames) {
  data_type = 1;
  check_bnd_list(2, boundary_name_format(2));
  // Registered after 2 and expected after it: names go out in order of registration, not sorted by
  // value.
  check_bnd_list(-1, boundary_name_format(-1));
  test::LinkPair lp;
  send_bnd_list();
  int count = 0;
  ASSERT_EQ(ccrint(lp.peer(), 1, &count), 0);
  ASSERT_EQ(count, 2);
  const char* expected[] = {"IntBnd (2)", "Between (-1)"};
  for (const char* e : expected) {
    char buf[16];
    // Filling with 'x' first proves that the padding zeros really arrive over the link and were
    // not in the buffer already.
    std::memset(buf, 'x', sizeof buf);
    int n = 0;
    ASSERT_EQ(ccrstr(lp.peer(), 1, buf, 16, &n), 0);
    EXPECT_EQ(n, 16);
    char want[16] = {};
    // strncpy fills the rest with zeros, so the 16-byte compare covers the padding as well as the
    // text.
    std::strncpy(want, e, 15);
    EXPECT_EQ(std::memcmp(buf, want, 16), 0) << e;
  }
  EXPECT_EQ(lp.pending_bytes(), 0);
}

// ---- Boundary parts -------------------------------------------------------------------

class BoundaryParts : public BoundaryNames {
 protected:
  void SetUp() override {
    // The base reset runs first so that it cannot undo the settings below.
    BoundaryNames::SetUp();
    data_type = 10;
    Node_Labels = 1;
    Ignore_node = 0;
    Element_Labels = 0;
    // Variable 1 is per node and variable 2 per element; node_value and elem_value rely on these
    // indices.
    test::make_active_var(1, SCALAR, PER_NODE);
    test::make_active_var(2, SCALAR, PER_ELEM);
  }
  void TearDown() override {
    Node_Labels = 0;
    BoundaryNames::TearDown();
  }

  // An iblanked block whose nodes carry value(i, j, k), with node values 100 + node and
  // cell values 10 + cell.
  int iblanked_block(int number, int I, int J, int K, const std::function<int(int, int, int)>& value) {
    const int slot = test::make_block_part(number, I, J, K, true);
    PART& p = *Parts[static_cast<size_t>(slot)];
    // Nodes count from 1 with i running fastest. In a 3 x 2 x 2 block n = 1 + i + 3j + 6k, so i =
    // 1 gives nodes 2, 5, 8 and 11.
    for (int k = 0, n = 1; k < K; ++k)
      for (int j = 0; j < J; ++j)
        for (int i = 0; i < I; ++i, ++n) (*p.iblank)[static_cast<size_t>(n)].value = value(i, j, k);
    // Called only after the loop has written the iblank values; 1 is the success result.
    EXPECT_EQ(block_assign_cell_codes(slot), 1);
    test::fill_node_scalar(slot, 1, [](int n) { return 100.0f + static_cast<float>(n); });
    test::fill_cell_scalar(slot, 2, [](int e) { return 10.0f + static_cast<float>(e); });
    return slot;
  }
  // Sends "bnd part" and returns the reply.
  int request(const std::vector<int>& blocks, int entry, int number) {
    // The whole request is queued before bnd_part runs, since both ends live in this one thread.
    // The order is count, block numbers, list entry, part number, and the answer is a single
    // integer.
    test::LinkPair lp;
    ccsint(lp.peer(), static_cast<int>(blocks.size()));
    ccsiar(lp.peer(), blocks.data(), static_cast<int>(blocks.size()));
    ccsint(lp.peer(), entry);
    ccsint(lp.peer(), number);
    bnd_part();
    int reply = 0;
    EXPECT_EQ(ccrint(lp.peer(), 1, &reply), 0);
    // Fails if any byte is left on the link after the reply has been read.
    EXPECT_EQ(lp.pending_bytes(), 0);
    return reply;
  }
  // Copies the node numbers of element r, counted from 0; the row length comes from the element
  // type table.
  static std::vector<int> row(const PART& p, int type, int r) {
    const auto& con = *p.ele_con[type];
    return std::vector<int>(con[r], con[r] + element_type_table[type].nodes);
  }
  static float node_value(const PART& p, int n) { return p.va[1]->rn->sca[static_cast<size_t>(n)]; }
  // Values are kept per element type, then by element row from 0, whereas node values are indexed
  // from 1.
  static float elem_value(const PART& p, int type, int r) { return p.va[2]->re->type[type].sca[r][0]; }
};

// Two hexa cells side by side (3 x 2 x 2 nodes); the four nodes of their common face carry 2.
int common_face(int i, int, int) { return i == 1 ? 2 : 1; }

// Both cells own the face at i = 1, yet it must appear once, not twice.
TEST_F(BoundaryParts, SharedFaceOfOneBlockBecomesOneQuad) {
  iblanked_block(1, 3, 2, 2, common_face);
  check_bnd_list(2, boundary_name_format(2));
  // Entry 0 is the index of value 2 in the list, not the value itself; 20 is the number of the new
  // part.
  ASSERT_EQ(request({1}, 0, 20), 1);
  const PART* p = part_at(part_slot(20));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->part_type, BND_PART_TYPE);
  EXPECT_EQ(p->structured_kind, 0);
  EXPECT_STREQ(p->description, "Iblank(2) part");
  EXPECT_EQ(p->num_elems[QUAD4], 1);
  EXPECT_EQ(p->num_elems[HEXA8], 0);
  EXPECT_EQ(p->nnode, 4);
  // Source nodes 2, 5, 8, 11 are the face's; they become 1..4 in source order.
  std::set<int> nodes;
  // A set is compared because the order of corners around the quad is not fixed by this test.
  for (int n : row(*p, QUAD4, 0)) nodes.insert(n);
  EXPECT_EQ(nodes, (std::set<int>{1, 2, 3, 4}));
  const int src[] = {2, 5, 8, 11};
  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ((*p->coords)[0][static_cast<size_t>(n)], 1.0f);
    EXPECT_EQ(p->nodeid[static_cast<size_t>(n)], src[n - 1]);  // assigned ids: the source node number
    EXPECT_EQ(node_value(*p, n), 100.0f + static_cast<float>(src[n - 1]));
  }
  EXPECT_EQ(elem_value(*p, QUAD4, 0), 10.0f);  // the first cell that gave the face
  EXPECT_EQ(Origs[static_cast<size_t>(part_slot(20))]->nnode, 4);
  EXPECT_EQ(Origs[static_cast<size_t>(part_slot(20))]->num_elems[QUAD4], 1);
  // Recipe, count and recompute order.
  const auto& r = created_part_store[20];
  // The recipe store is indexed by part number, while Parts and Origs are indexed by slot.
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->kind, BND_PART_TYPE);
  EXPECT_EQ(r->parent_count, 1);
  EXPECT_EQ(r->parents, std::vector<int>{1});
  // The recipe keeps the part number and the list entry.
  EXPECT_EQ(r->iparam[0], 20);
  EXPECT_EQ(r->iparam[1], 0);
  EXPECT_EQ(created_part_count, 1);
  ASSERT_GE(computed_order.count, 1);
  EXPECT_EQ(computed_order.ids[computed_order.count - 1], 20);
  EXPECT_EQ(computed_order.kinds[computed_order.count - 1], CKIND_PART);
}

TEST_F(BoundaryParts, CellWhollyOfTheValueIsCopiedWhole) {
  iblanked_block(1, 3, 2, 2, [](int i, int, int) { return i >= 1 ? 4 : 1; });
  check_bnd_list(4, boundary_name_format(4));
  // Returns 0 on success, unlike the link reply of 1. The temporary vector lives until the call
  // has returned, so its pointer stays valid throughout.
  ASSERT_EQ(make_bnd_iblanked_part(1, std::vector<int>{1}.data(), 30, 0), 0);
  const PART* p = part_at(part_slot(30));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->num_elems[HEXA8], 1);
  EXPECT_EQ(p->num_elems[QUAD4], 1);  // cell 0 only partly carries it: its face at i = 1
  // The quad uses four of the hexa's eight nodes, so shared nodes are not duplicated.
  EXPECT_EQ(p->nnode, 8);
  // 11 is 10 + 1, the second cell, counting from 0.
  EXPECT_EQ(elem_value(*p, HEXA8, 0), 11.0f);
  EXPECT_EQ(p->dimension_state, 0);
}

TEST_F(BoundaryParts, EdgesOfAQuadBlockAreDeduplicated) {
  // 3 x 3 x 1 nodes, four quad cells; the middle row j = 1 carries 3.
  const int slot = iblanked_block(1, 3, 3, 1, [](int, int j, int) { return j == 1 ? 3 : 1; });
  EXPECT_EQ(Parts[static_cast<size_t>(slot)]->cell_type, QUAD4);
  check_bnd_list(3, boundary_name_format(3));
  ASSERT_EQ(make_bnd_iblanked_part(1, std::vector<int>{1}.data(), 31, 0), 0);
  const PART* p = part_at(part_slot(31));
  // The row holds nodes 4, 5 and 6. Edges 4-5 and 5-6 each border two cells, so four edge hits
  // reduce to two bars.
  EXPECT_EQ(p->num_elems[BAR2], 2);
  EXPECT_EQ(p->nnode, 3);
  EXPECT_EQ(p->dimension_state, 1);
}

TEST_F(BoundaryParts, ValueOneQualifiesOnlyWholeCells) {
  iblanked_block(1, 3, 2, 2, [](int i, int, int) { return i == 2 ? 0 : 1; });
  check_bnd_list(1, boundary_name_format(1));
  ASSERT_EQ(make_bnd_iblanked_part(1, std::vector<int>{1}.data(), 32, 0), 0);
  const PART* p = part_at(part_slot(32));
  EXPECT_EQ(p->num_elems[HEXA8], 1);
  // The second cell's face at i = 1 carries 1 on all four nodes but gives no quad; for other
  // values, such as 4 above, a matching face of a partly matching cell does.
  EXPECT_EQ(p->num_elems[QUAD4] + p->num_elems[TRIA3], 0);
}

TEST_F(BoundaryParts, TwoBlocksKeepOneFacePerBlockWithOffsets) {
  // Each block's face at i = 1 carries 2; block 2 sits one unit up in z.
  iblanked_block(1, 3, 2, 2, common_face);
  const int s2 = iblanked_block(2, 3, 2, 2, common_face);
  // Both blocks have the same node numbers and values, so the shift in z is what tells their nodes
  // apart in the result.
  for (int n = 1; n <= Parts[static_cast<size_t>(s2)]->nnode; ++n)
    (*Parts[static_cast<size_t>(s2)]->coords)[2][static_cast<size_t>(n)] += 5.0f;
  check_bnd_list(2, boundary_name_format(2));
  ASSERT_EQ(request({1, 2}, 0, 40), 1);
  const PART* p = part_at(part_slot(40));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->nnode, 8);
  ASSERT_EQ(p->num_elems[QUAD4], 2);
  std::set<int> first, second;
  for (int n : row(*p, QUAD4, 0)) first.insert(n);
  for (int n : row(*p, QUAD4, 1)) second.insert(n);
  EXPECT_EQ(first, (std::set<int>{1, 2, 3, 4}));
  // The second block's nodes follow the four of the first, so its local node 1 becomes 5.
  EXPECT_EQ(second, (std::set<int>{5, 6, 7, 8}));
  for (int n = 5; n <= 8; ++n) EXPECT_GE((*p->coords)[2][static_cast<size_t>(n)], 5.0f);
  const int src[] = {2, 5, 8, 11};
  for (int n = 1; n <= 8; ++n) {
    // Ids repeat per block: n = 6 gives index 1, source node 5, just as n = 2 does.
    EXPECT_EQ(p->nodeid[static_cast<size_t>(n)], src[(n - 1) % 4]);
    EXPECT_EQ(node_value(*p, n), 100.0f + static_cast<float>(src[(n - 1) % 4]));
  }
  EXPECT_EQ(elem_value(*p, QUAD4, 0), 10.0f);
  EXPECT_EQ(elem_value(*p, QUAD4, 1), 10.0f);
  EXPECT_EQ(Origs[static_cast<size_t>(part_slot(40))]->num_elems[QUAD4], 2);
  EXPECT_EQ(created_part_store[40]->parents, (std::vector<int>{1, 2}));
  EXPECT_NE(Parts[SPECIAL_SLOT], nullptr);
  // Three parts are the two blocks and the new one.
  EXPECT_EQ(part_count, 3);  // the work slot is not counted
}

TEST_F(BoundaryParts, RefusedRequestsReplyMinusOneAndBuildNothing) {
  iblanked_block(1, 3, 2, 2, common_face);
  test::make_block_part(2, 3, 2, 2, false);  // a block without iblanking
  check_bnd_list(2, boundary_name_format(2));
  // No iblanked block among the numbers.
  EXPECT_EQ(request({2, 77}, 0, 50), -1);
  // Entry outside the list.
  EXPECT_EQ(request({1}, 1, 50), -1);
  EXPECT_EQ(request({1}, -1, 50), -1);
  // Part number outside 1..4999.
  EXPECT_EQ(request({1}, 0, 5000), -1);
  // The number already names a part that is not a boundary part.
  EXPECT_EQ(request({1}, 0, 2), -1);
  // Still just the two blocks: none of the refusals left a part behind, and part 2 gained no
  // recipe and kept its type.
  EXPECT_EQ(part_count, 2);
  EXPECT_EQ(created_part_store[2], nullptr);
  EXPECT_EQ(Parts[static_cast<size_t>(part_slot(2))]->part_type, 0);
}

TEST_F(BoundaryParts, RepeatedRequestKeepsThePartAndReplacesTheRecipeList) {
  iblanked_block(1, 3, 2, 2, common_face);
  iblanked_block(2, 3, 2, 2, common_face);
  check_bnd_list(2, boundary_name_format(2));
  ASSERT_EQ(request({1}, 0, 20), 1);
  // Number 20 is taken, but by a boundary part, so the request is accepted; the parents are
  // replaced, not appended to.
  ASSERT_EQ(request({1, 2}, 0, 20), 1);
  EXPECT_EQ(created_part_count, 1);
  EXPECT_EQ(created_part_store[20]->parents, (std::vector<int>{1, 2}));
  EXPECT_EQ(created_part_store[20]->parent_count, 2);
  EXPECT_EQ(part_count, 3);
}

TEST_F(BoundaryParts, OverlongNumberListIsReadToItsEnd) {
  iblanked_block(1, 3, 2, 2, common_face);
  check_bnd_list(2, boundary_name_format(2));
  test::LinkPair lp;
  // Each entry names a valid iblanked block, so the length of the list is the only ground for
  // refusal.
  std::vector<int> many(6000, 1);
  ccsint(lp.peer(), 6000);
  ccsiar(lp.peer(), many.data(), 6000);
  ccsint(lp.peer(), 0);
  ccsint(lp.peer(), 60);
  testing::internal::CaptureStderr();
  bnd_part();
  testing::internal::GetCapturedStderr();
  int reply = 0;
  ASSERT_EQ(ccrint(lp.peer(), 1, &reply), 0);
  EXPECT_EQ(reply, -1);
  // The refused list, the entry and the part number must all be consumed, or the leftovers would
  // be read as the start of the next message.
  EXPECT_EQ(lp.pending_bytes(), 0);
  // Slot -1 means that no part 60 exists.
  EXPECT_EQ(part_slot(60), -1);
}

}  // namespace
}  // namespace varnix
