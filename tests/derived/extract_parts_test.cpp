#include "server/derived/extract_parts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/core/wire.h"
#include "server/derived/created_parts.h"
#include "server/store/block_model.h"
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

class ExtractParts : public test::IsoLinkCase {
 protected:
  // Part 1 a unit hexahedron (a volume), part 2 a flat 2 x 2 quad4 surface with node and
  // element ids, part 3 one quad whose feature lines are its four edges. A node scalar x
  // on all three; an element scalar on parts 1 (5) and 2 (its element index).
  void SetUp() override {
    IsoLinkCase::SetUp();
    set_node_id_mode(IDS_GIVEN, 0);
    set_element_id_mode(IDS_GIVEN, 0);
    xs = iso_variable(SCALAR, PER_NODE);
    es = iso_variable(SCALAR, PER_ELEM);
    const int h = test::hexa_grid_part(1, 1);
    const int q = make_test_part(
        2, {{0, 0, 5}, {1, 0, 5}, {2, 0, 5}, {0, 1, 5}, {1, 1, 5}, {2, 1, 5}, {0, 2, 5}, {1, 2, 5}, {2, 2, 5}});
    add_test_elems(q, QUAD4, {{1, 2, 5, 4}, {2, 3, 6, 5}, {4, 5, 8, 7}, {5, 6, 9, 8}});
    PART& p2 = *Parts[static_cast<size_t>(q)];
    inpart_alloc(q, NODEID, 0, 10, 0, 0);
    for (int i = 1; i <= 9; ++i) p2.nodeid[static_cast<size_t>(i)] = 200 + i;
    inpart_alloc(q, ELEID, QUAD4, 4, 0, 0);
    for (int e = 0; e < 4; ++e) p2.eleid[QUAD4][static_cast<size_t>(e)] = 300 + e;
    const int f = make_test_part(3, {{0, 0, 9}, {1, 0, 9}, {1, 1, 9}, {0, 1, 9}});
    add_test_elems(f, QUAD4, {{1, 2, 3, 4}});
    for (int s : {h, q, f}) test::node_scalar(s, xs, [](const test::XYZ& x) { return x[0]; });
    test::elem_values(h, es, [](int, int) { return VEC3{5, 0, 0}; });
    test::elem_values(q, es, [](int, int e) { return VEC3{float(e), 0, 0}; });
  }
  // "extract part" as the client sends it; reps only for a new number. A sentinel int
  // follows, which the handler must leave unread. The reply.
  int extract(const std::vector<int>& parents, int number, const std::vector<int>* reps, int n = -1) {
    const int c = pair->peer();
    ccsint(c, n >= 0 ? n : static_cast<int>(parents.size()));
    ccsiar(c, parents.data(), static_cast<int>(parents.size()));
    ccsint(c, number);
    if (reps != nullptr) ccsiar(c, reps->data(), static_cast<int>(reps->size()));
    ccsint(c, 4242);
    extract_part_comm();
    int status = 0, sentinel = 0;
    EXPECT_EQ(ccrint(c, 1, &status), 0);
    EXPECT_EQ(ccrint(pair->server(), 1, &sentinel), 0);
    EXPECT_EQ(sentinel, 4242);
    EXPECT_EQ(pair->pending_bytes(), 0);
    return status;
  }
  static float value(const PART& p, int v, int t, int e) { return p.va[static_cast<size_t>(v)]->re->type[t].sca[e][0]; }
  static std::vector<int> row(const PART& p, int t, int e) {
    const int32_t* r = (*p.ele_con[t])[e];
    return std::vector<int>(r, r + nodes_per_element[t]);
  }
  int xs = 0, es = 0;
};

TEST_F(ExtractParts, BorderWholeAndFeaturePiecesComeTogetherWithTheirValues) {
  const std::vector<int> reps = {0, 0, 2};
  ASSERT_EQ(extract({1, 2, 3}, 10, &reps), 1);
  const PART& x = *part(10);
  EXPECT_EQ(x.part_type, part_type_code::EXTRACT);
  EXPECT_STREQ(x.description, "Extract of parts: 1,2,3,");
  // 8 border nodes of the hexahedron, the surface's 9, the quad's 4 feature nodes.
  ASSERT_EQ(x.nnode, 21);
  EXPECT_EQ(x.num_elems[QUAD4], 6 + 4);
  EXPECT_EQ(x.num_elems[BAR2], 4);
  EXPECT_EQ(x.num_elems[HEXA8], 0);
  // The surface's nodes follow the border's, with their ids; the others have id 0.
  for (int i = 1; i <= 9; ++i) {
    EXPECT_EQ(x.nodeid[static_cast<size_t>(8 + i)], 200 + i);
    EXPECT_EQ((*x.coords)[2][static_cast<size_t>(8 + i)], 5.0f);
  }
  EXPECT_EQ(x.nodeid[1], 0);
  EXPECT_EQ(row(x, QUAD4, 6), (std::vector<int>{9, 10, 13, 12}));
  for (int e = 0; e < 6; ++e) {
    EXPECT_EQ(x.eleid[QUAD4][static_cast<size_t>(e)], -1);  // border elements
    EXPECT_EQ(value(x, es, QUAD4, e), 5.0f);                // the hexahedron's value
  }
  for (int e = 0; e < 4; ++e) {
    EXPECT_EQ(x.eleid[QUAD4][static_cast<size_t>(6 + e)], 300 + e);
    EXPECT_EQ(value(x, es, QUAD4, 6 + e), float(e));
    EXPECT_EQ(x.eleid[BAR2][static_cast<size_t>(e)], -1);
    // Part 3 has no element values: its lines take the undefined value.
    EXPECT_EQ(value(x, es, BAR2, e), undef_value);
    for (int k = 0; k < 2; ++k) EXPECT_GE(row(x, BAR2, e)[static_cast<size_t>(k)], 18);
  }
  EXPECT_EQ(x.va[static_cast<size_t>(es)]->has_undefined, 1);
  // Node values come with their nodes.
  for (int i = 1; i <= x.nnode; ++i)
    EXPECT_EQ(x.va[static_cast<size_t>(xs)]->rn->sca[static_cast<size_t>(i)], (*x.coords)[0][static_cast<size_t>(i)]);
  // The parents keep the border and feature lines built for the extract.
  EXPECT_EQ(part(1)->num_border_nodes, 8);
  EXPECT_EQ(part(3)->num_feature_nodes, 4);
  const created_part_recipe* r = created_part_recipe_of(10);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->kind, part_type_code::EXTRACT);
  EXPECT_EQ(r->parents, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(r->extract_list, reps);
  EXPECT_EQ(r->iparam[0], 10);
  EXPECT_EQ(created_part_count, 1);
}

TEST_F(ExtractParts, DescriptionsReplayAndRebuilds) {
  // Six positions, one of them without a part: five positions shown, then "...".
  const std::vector<int> reps = {9, 9, 9, 9, 9, 9};
  ASSERT_EQ(extract({1, 77, 2, 3, 2, 3}, 11, &reps), 1);
  EXPECT_STREQ(part(11)->description, "Extract of parts: 1,2,3,2,...");
  EXPECT_EQ(part(11)->nnode, 8 + 9 + 4 + 9 + 4);

  // Replaying the recipe gives the part the command made.
  const test::BuiltImage made = test::built_image(11);
  const created_part_recipe* r = created_part_recipe_of(11);
  ASSERT_EQ(extract_parts(r->parent_count, r->parents.data(), r->extract_list, r->iparam[0]), 1);
  EXPECT_EQ(test::built_image(11), made);

  // An existing extract: 1 without reading any codes; the parents change, the codes stay
  // and the part is rebuilt only by a replay.
  ASSERT_EQ(extract({2}, 11, nullptr), 1);
  EXPECT_EQ(created_part_recipe_of(11)->parents, (std::vector<int>{2}));
  EXPECT_EQ(created_part_recipe_of(11)->extract_list, reps);
  EXPECT_EQ(part(11)->nnode, 34);
  EXPECT_EQ(created_part_count, 1);

  // A recipe restored without its codes takes code 0: the volume's border, the surfaces whole.
  EXPECT_EQ(extract_parts(3, std::vector<int>{1, 2, 3}.data(), {}, 11), 1);
  EXPECT_EQ(part(11)->nnode, 8 + 9 + 4);
  EXPECT_EQ(part(11)->num_elems[QUAD4], 6 + 4 + 1);

  // A rebuild after the parents lost a variable drops its values instead of keeping them.
  for (int n : {1, 2, 3}) inpvar_free(part_slot(n), 0, xs, 0);
  EXPECT_EQ(extract_parts(1, std::vector<int>{2}.data(), {}, 11), 1);
  EXPECT_FALSE(part(11)->va[static_cast<size_t>(xs)]);
  EXPECT_EQ(part(11)->nnode, 9);
}

TEST_F(ExtractParts, ABlockGivesItsPresentCellsAsExplicitElements) {
  // A 4 x 4 quad block with blanked nodes: only its present cells come, in cell order,
  // on the block's own node numbers; the block has no ids: -1.
  const int b = test::make_block_part(4, 4, 4, 1, true);
  for (int n : {1, 2, 5, 6}) Parts[static_cast<size_t>(b)]->iblank.writable()[static_cast<size_t>(n)].value = 0;
  block_assign_cell_codes(b);
  test::node_scalar(b, xs, [](const test::XYZ& x) { return x[1]; });
  std::vector<std::vector<int>> present;
  for (int c = 0; c < 9; ++c) {
    int nodes[8];
    if (block_elem_nodes(b, QUAD4, c, nodes, 0) == 1) present.push_back(std::vector<int>(nodes, nodes + 4));
  }
  ASSERT_LT(present.size(), 9u);
  const std::vector<int> reps = {3};
  ASSERT_EQ(extract({4}, 12, &reps), 1);
  const PART& x = *part(12);
  EXPECT_EQ(x.structured_kind, 0);
  EXPECT_EQ(x.nnode, 16);
  ASSERT_EQ(x.num_elems[QUAD4], static_cast<int>(present.size()));
  for (size_t k = 0; k < present.size(); ++k) EXPECT_EQ(row(x, QUAD4, static_cast<int>(k)), present[k]);
  EXPECT_EQ(x.eleid[QUAD4][0], -1);
  EXPECT_EQ(x.va[static_cast<size_t>(xs)]->rn->sca[16], 3.0f);
}

TEST_F(ExtractParts, RefusedRequestsAreReadWholeAndBuildNothing) {
  const std::vector<int> reps = {1, 1};
  // A number carrying a model part is no extract: refused after reading the request.
  EXPECT_EQ(extract({1, 2}, 2, nullptr), -1);
  EXPECT_EQ(created_part_recipe_of(2), nullptr);
  // Counts outside 1..5000, lists longer than announced, numbers outside 1..4999.
  EXPECT_EQ(extract({1, 2}, 12, &reps, 0), -1);
  EXPECT_EQ(extract({1, 2}, 12, &reps, 1), -1);
  EXPECT_EQ(extract({1}, 12, &reps, 1), -1);
  EXPECT_EQ(extract({1, 2}, 5000, &reps), -1);
  EXPECT_EQ(part_slot(12), -1);
  EXPECT_EQ(part_count, 3);
  EXPECT_EQ(created_part_count, 0);
}

}  // namespace
}  // namespace varnix
