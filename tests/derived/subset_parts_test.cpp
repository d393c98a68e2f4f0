#include "server/derived/subset_parts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/core/wire.h"
#include "server/derived/created_parts.h"
#include "server/store/data_set.h"
#include "server/store/iblanking.h"
#include "server/store/option_values.h"
#include "server/store/part_arrays.h"
#include "server/store/variables.h"
#include "tests/derived/iso_fixtures.h"

namespace varnix {
namespace {

using test::add_test_elems;
using test::iso_variable;
using test::make_test_part;

class SubsetParts : public test::IsoLinkCase {
 protected:
  // Part 3: a 4 x 3 grid of nodes n = 1 + i + 4 j at (i, j, 0) with ids 100 + n, and six
  // quads e = i + 3 j with ids 5 + e and the element value e. Part 4: a 4 x 4 quad block
  // whose first cell is blanked. A node scalar y on both.
  void SetUp() override {
    IsoLinkCase::SetUp();
    set_node_id_mode(IDS_GIVEN, 0);
    set_element_id_mode(IDS_GIVEN, 0);
    ys = iso_variable(SCALAR, PER_NODE);
    es = iso_variable(SCALAR, PER_ELEM);
    std::vector<test::XYZ> xyz;
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 4; ++i) xyz.push_back({float(i), float(j), 0});
    const int s = make_test_part(3, xyz);
    std::vector<std::vector<int>> quads;
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 3; ++i) {
        const int n = 1 + i + 4 * j;
        quads.push_back({n, n + 1, n + 5, n + 4});
      }
    add_test_elems(s, QUAD4, quads);
    PART& p = *Parts[static_cast<size_t>(s)];
    inpart_alloc(s, NODEID, 0, 13, 0, 0);
    for (int n = 1; n <= 12; ++n) p.nodeid[static_cast<size_t>(n)] = 100 + n;
    inpart_alloc(s, ELEID, QUAD4, 6, 0, 0);
    for (int e = 0; e < 6; ++e) p.eleid[QUAD4][static_cast<size_t>(e)] = 5 + e;
    test::node_scalar(s, ys, [](const test::XYZ& x) { return x[1]; });
    test::elem_values(s, es, [](int, int e) { return VEC3{float(e), 0, 0}; });
    const int b = test::make_block_part(4, 4, 4, 1, true);
    PART& q = *Parts[static_cast<size_t>(b)];
    for (int n : {1, 2, 5, 6}) q.iblank.writable()[static_cast<size_t>(n)].value = 0;
    block_assign_cell_codes(b);
    test::node_scalar(b, ys, [](const test::XYZ& x) { return x[1]; });
  }
  // The whole "subset part" exchange; the final status, or the first when it is -1.
  int subset(int number, const std::string& text, std::vector<int> parents = {3}, int length = -1) {
    const int c = pair->peer();
    ccsint(c, static_cast<int>(parents.size()));
    ccsint(c, number);
    const int l = length >= 0 ? length : static_cast<int>(text.size());
    ccsint(c, l);
    // The first status comes before the lists are read: both ends run in this thread, so
    // the lists go first (the link buffers them) unless the request is refused at once.
    if (!parents.empty() && l > 0 && number >= 1 && number < 5000) {
      ccsiar(c, parents.data(), static_cast<int>(parents.size()));
      ccsstr(c, text.data(), static_cast<int>(text.size()));
    }
    subset_it();
    int first = 0;
    EXPECT_EQ(ccrint(c, 1, &first), 0);
    last = first;
    if (first == 1) {
      EXPECT_EQ(ccrint(c, 1, &last), 0);
    }
    EXPECT_EQ(pair->pending_bytes(), 0);
    return last;
  }
  int last = 0;
  int ys = 0, es = 0;
};

TEST_F(SubsetParts, TextsNameNodesAndElements) {
  struct Case {
    const char* text;
    int nodes, points, quads;
    const char* description;
  };
  const Case cases[] = {
      // Ids 101-104 and 110 as points, element 7 (nodes 3, 4, 8, 7) with its nodes.
      {"part_num 3 nodes 101-104,110 elems: 7", 7, 5, 1, "Subset of parts: 3"},
      {"PART_NUM 3 NODES 101-104,110 ELEMS: 7", 7, 5, 1, "Subset of parts: 3"},
      {"part_num 3 nodes 101-104\n110\n elems: 7\n", 7, 5, 1, "Subset of parts: 3"},
      {"part_num 3 nodes a,107,105-103 elems: ", 1, 1, 0, "Subset of parts: 3"},
      {"part_num 3 nodes 101 elems: part_num 0 nodes 102 elems: part_num 3 nodes 103 elems:", 1, 1, 0,
       "Subset of parts: 3"},
      // A range far beyond the ids costs only what the part holds.
      {"part_num 3 nodes 1-2000000000 elems: 1-2000000000", 12, 12, 6, "Subset of parts: 3"},
      // Part 99 does not exist and part 5000 is outside the table: both are skipped.
      {"part_num 99 nodes 101 elems: part_num 5000 nodes 1 elems: part_num 3 nodes 101,101 elems:", 1, 2, 0,
       "Subset of parts: 3"},
      {"x", 0, 0, 0, "Subset of parts: "},
  };
  int number = 10;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    ASSERT_EQ(subset(number, k.text), 1);
    const PART& s = *part(number);
    EXPECT_EQ(s.part_type, part_type_code::SUBSET);
    EXPECT_EQ(s.nnode, k.nodes);
    EXPECT_EQ(s.num_elems[POINT], k.points);
    EXPECT_EQ(s.num_elems[QUAD4], k.quads);
    EXPECT_STREQ(s.description, k.description);
    ++number;
  }
  // The Part's example in detail: nodes in ascending order with their ids and values, the
  // element on the new numbers with its id and value.
  const PART& s = *part(10);
  EXPECT_EQ(std::vector<int>(s.nodeid.begin() + 1, s.nodeid.begin() + 8),
            (std::vector<int>{101, 102, 103, 104, 107, 108, 110}));
  EXPECT_EQ(s.va[static_cast<size_t>(ys)]->rn->sca[7], 2.0f);  // node 10 at y = 2
  const int32_t* q = (*s.ele_con[QUAD4])[0];
  EXPECT_EQ(std::vector<int>(q, q + 4), (std::vector<int>{3, 4, 6, 5}));
  EXPECT_EQ(s.eleid[QUAD4][0], 7);
  EXPECT_EQ(s.va[static_cast<size_t>(es)]->re->type[QUAD4].sca[0][0], 2.0f);
  // Point elements carry their node's id and no element value.
  EXPECT_EQ(s.eleid[POINT][4], 110);
  EXPECT_EQ(s.va[static_cast<size_t>(es)]->re->type[POINT].sca[0][0], undef_value);
  // The recipe keeps the normalised text; the repeated node gave two points on one node.
  EXPECT_EQ(created_part_recipe_of(12)->subset_text, "part_num 3 nodes 101-104,110, elems: 7 ");
  const int32_t* p = (*part(16)->ele_con[POINT])[0];
  EXPECT_EQ(p[0], 1);
  EXPECT_EQ((*part(16)->ele_con[POINT])[1][0], 1);
}

TEST_F(SubsetParts, BlockParentsSixParentsAndAModelWithoutIds) {
  // Node 1 twice; cell 1 is the blanked first cell, 0 names no cell, 3 the third cell.
  ASSERT_EQ(subset(20, "part_num 4 nodes 1,1 elems: 1,0,3"), 1);
  const PART& b = *part(20);
  EXPECT_EQ(b.num_elems[POINT], 2);
  EXPECT_EQ(b.num_elems[QUAD4], 1);
  EXPECT_EQ(b.nnode, 5);
  const int32_t* q = (*b.ele_con[QUAD4])[0];
  EXPECT_EQ((*b.coords)[0][static_cast<size_t>(q[0])], 2.0f);  // the third cell starts at x = 2

  const std::string six =
      "part_num 3 nodes 101 elems: part_num 4 nodes 1 elems: part_num 3 nodes 102 elems: "
      "part_num 4 nodes 2 elems: part_num 3 nodes 103 elems: part_num 4 nodes 3 elems:";
  ASSERT_EQ(subset(21, six, {3, 4}), 1);
  EXPECT_STREQ(part(21)->description, "Subset of parts: 3,4,3,4,...");
  EXPECT_EQ(part(21)->num_elems[POINT], 6);

  // Replaying the recipe gives the same part.
  const test::BuiltImage made = test::built_image(21);
  const created_part_recipe* r = created_part_recipe_of(21);
  std::string text = r->subset_text;
  ASSERT_EQ(create_subset_part(r->parent_count, r->parents.data(), r->iparam[0], text), 1);
  EXPECT_EQ(test::built_image(21), made);
  EXPECT_EQ(part(21)->nnode, 6);

  // Without ids every list is ignored, for blocks too.
  set_node_id_mode(IDS_OFF, 0);
  set_element_id_mode(IDS_OFF, 0);
  ASSERT_EQ(subset(22, "part_num 3 nodes 101 elems: 7 part_num 4 nodes 1 elems: 2", {3, 4}), 1);
  EXPECT_EQ(part(22)->nnode, 0);
  EXPECT_EQ(part(22)->num_elems[QUAD4], 0);
  EXPECT_STREQ(part(22)->description, "Subset of parts: 3,4");
}

TEST_F(SubsetParts, RefusedRequestsStayInStep) {
  // No parents or no text: the first status refuses and nothing more is read.
  EXPECT_EQ(subset(30, "part_num 3 nodes 101 elems:", {}), -1);
  EXPECT_EQ(subset(30, "", {3}), -1);
  EXPECT_EQ(subset(5000, "x", {3}), -1);
  // A text longer than announced is read, dropped and refused; a model part is no subset.
  testing::internal::CaptureStderr();
  EXPECT_EQ(subset(30, "part_num 3 nodes 101 elems:", {3}, 5), -1);
  testing::internal::GetCapturedStderr();
  // A text shorter than announced is refused as well.
  EXPECT_EQ(subset(30, "part_num 3 nodes 101 elems:", {3}, 40), -1);
  EXPECT_EQ(subset(3, "part_num 3 nodes 101 elems:", {3}), -1);
  EXPECT_EQ(part_slot(30), -1);
  EXPECT_EQ(created_part_count, 0);
  // An existing subset takes the new text without a rebuild.
  ASSERT_EQ(subset(31, "part_num 3 nodes 101 elems:"), 1);
  ASSERT_EQ(subset(31, "part_num 3 nodes 101,102 elems:"), 1);
  EXPECT_EQ(part(31)->num_elems[POINT], 1);
  EXPECT_EQ(created_part_recipe_of(31)->subset_text, "part_num 3 nodes 101,102 elems:");
  EXPECT_EQ(created_part_count, 1);
}

TEST(SubsetGrammar, NormalisingAndTokens) {
  std::string t = "a,, ,b,\n,c , ";
  normalize_subset_text(t);
  EXPECT_EQ(t, "a,   b,  c   ");
  long a = 0, b = 0;
  EXPECT_TRUE(parse_subset_token("3-", 0, 100, &a, &b) == false);  // 3..0 is empty
  EXPECT_TRUE(parse_subset_token("0-", 0, 100, &a, &b));
  EXPECT_EQ(b, 0);
  EXPECT_FALSE(parse_subset_token("-4", 0, 100, &a, &b));
  EXPECT_FALSE(parse_subset_token("1-x", 0, 100, &a, &b));
  EXPECT_TRUE(parse_subset_token(" 5 - 9 ", 6, 100, &a, &b));
  EXPECT_EQ(a, 6);
  EXPECT_EQ(b, 9);
  EXPECT_EQ(count_subset_list("1-3,,2, ,99999999999999", 0, 100), 4);
  SubsetClause s;
  size_t cursor = 0;
  ASSERT_EQ(parse_subset_clause("xx part_num 123456789012345 nodes 1 elems: 2", &cursor, &s), 1);
  EXPECT_EQ(s.part_num, 2147483647);  // the first eleven characters, beyond any part
  EXPECT_EQ(s.nodes, "1 ");
  EXPECT_EQ(s.elems, "2");
  EXPECT_EQ(parse_subset_clause("xx part_num 123456789012345 nodes 1 elems: 2", &cursor, &s), 0);
}

}  // namespace
}  // namespace varnix
