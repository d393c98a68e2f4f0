#include "server/derived/part_copy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/core/alloc.h"
#include "server/core/error.h"
#include "server/store/block_model.h"
#include "server/store/data_set.h"
#include "server/store/iblanking.h"
#include "server/store/part_arrays.h"
#include "server/store/part_delete.h"
#include "server/store/variables.h"
#include "tests/derived/iso_fixtures.h"
#include "tests/store/block_fixtures.h"
#include "tests/support/reset.h"
#include "tests/support/test_parts.h"

namespace varnix {
namespace {

using test::add_test_elems;
using test::iso_variable;
using test::make_block_part;
using test::make_test_part;

class PartCopy : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_all_state(); }
  void TearDown() override {
    alloc_fail_after(0);
    test::reset_all_state();
  }
  static PART& part(int number) { return *part_at(part_slot(number)); }
  static std::vector<int> row(const PART& p, int t, int e) {
    const int32_t* r = (*p.ele_con[t])[e];
    return std::vector<int>(r, r + nodes_per_element[t]);
  }

  // A 4 x 3 quad block (six cells) with iblanking, cell ids 101.. and a per-cell scalar
  // 10 x cell; the corners of the first cell are blanked, so that cell is absent.
  int blanked_block(int v) {
    set_element_id_mode(IDS_GIVEN, 0);
    const int s = make_block_part(1, 4, 3, 1, true);
    PART& p = *Parts[static_cast<size_t>(s)];
    for (int n : {1, 2, 5, 6}) p.iblank.writable()[static_cast<size_t>(n)].value = 0;
    EXPECT_EQ(block_assign_cell_codes(s), 1);
    EXPECT_EQ(inpart_alloc(s, ELEID, QUAD4, p.num_cells, 0, 0), 1);
    for (int c = 0; c < p.num_cells; ++c) p.eleid[QUAD4][static_cast<size_t>(c)] = 101 + c;
    EXPECT_EQ(inpvar_alloc(s, 0, v, PER_ELEM, 1), 1);
    for (int c = 0; c < p.num_cells; ++c) p.va[static_cast<size_t>(v)]->re->type[QUAD4].sca[c][0] = 10.0f * c;
    std::snprintf(p.description, sizeof p.description, "block");
    return s;
  }
};

TEST_F(PartCopy, IblankedBlockCopiesItsPresentCellsWithItsAxisRecordsAndItsDevelopedCopyIsUnstructured) {
  const int v = iso_variable(SCALAR, PER_ELEM);
  const int s = blanked_block(v);
  const PART& src = *Parts[static_cast<size_t>(s)];
  std::vector<int> present;
  std::vector<std::vector<int>> rows;
  int n[8];
  for (int c = 0; c < src.num_cells; ++c)
    if (block_elem_nodes(s, QUAD4, c, n, 0) == 1) {
      present.push_back(c);
      rows.push_back(std::vector<int>(n, n + 4));
    }
  ASSERT_GT(present.size(), 0u);
  ASSERT_LT(static_cast<int>(present.size()), src.num_cells);

  ASSERT_EQ(copy_one_part_to_another(1, 2, 0, "copy of block"), 1);
  const PART& c = part(2);
  EXPECT_EQ(c.gui_part_num, 2);
  EXPECT_STREQ(c.description, "copy of block");
  EXPECT_EQ(c.structured_kind, 2);
  EXPECT_EQ(c.cell_type, QUAD4);
  EXPECT_EQ(c.num_cells, src.num_cells);
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(c.ijk[a].count, src.ijk[a].count);
    EXPECT_EQ(c.ijk[a].max, src.ijk[a].max);
    EXPECT_FALSE(c.ijk[a].grid.same_as(src.ijk[a].grid));  // its own arrays
    EXPECT_TRUE(
        std::equal(src.ijk[a].grid->begin(), src.ijk[a].grid->begin() + src.ijk[a].count, c.ijk[a].grid->begin()));
  }
  for (int i = 0; i <= src.nnode; ++i) {
    EXPECT_EQ((*c.iblank)[static_cast<size_t>(i)].value, (*src.iblank)[static_cast<size_t>(i)].value);
    EXPECT_EQ((*c.iblank)[static_cast<size_t>(i)].cell_code, (*src.iblank)[static_cast<size_t>(i)].cell_code);
  }
  // The present cells, densely, as an explicit list; the block still reads by cell.
  ASSERT_EQ(c.num_elems[QUAD4], static_cast<int>(present.size()));
  EXPECT_EQ(Origs[static_cast<size_t>(part_slot(2))]->num_elems[QUAD4], static_cast<int>(present.size()));
  for (size_t k = 0; k < present.size(); ++k) EXPECT_EQ(row(c, QUAD4, static_cast<int>(k)), rows[k]);
  for (int cell = 0; cell < src.num_cells; ++cell) {
    EXPECT_EQ(c.eleid[QUAD4][static_cast<size_t>(cell)], 101 + cell);
    EXPECT_EQ(c.va[static_cast<size_t>(v)]->re->type[QUAD4].sca[cell][0], 10.0f * cell);
  }
  EXPECT_EQ(block_elem_nodes(part_slot(2), QUAD4, 0, n, 0), -1);

  // The developed copy: unstructured, its cells numbered with their ids and values.
  std::snprintf(Parts[static_cast<size_t>(s)]->description, 80, "%s", std::string(78, 'd').c_str());
  ASSERT_EQ(copy_one_part_to_another(1, 3, 1, nullptr), 1);
  const PART& d = part(3);
  EXPECT_EQ(d.structured_kind, 0);
  EXPECT_EQ(d.ijk[0].count, 0);
  EXPECT_FALSE(d.iblank);
  EXPECT_EQ(std::string(d.description), std::string(75, 'd') + "-DEV");
  ASSERT_EQ(d.num_elems[QUAD4], static_cast<int>(present.size()));
  for (size_t k = 0; k < present.size(); ++k) {
    EXPECT_EQ(row(d, QUAD4, static_cast<int>(k)), rows[k]);
    EXPECT_EQ(d.eleid[QUAD4][k], 101 + present[k]);
    EXPECT_EQ(d.va[static_cast<size_t>(v)]->re->type[QUAD4].sca[static_cast<int>(k)][0], 10.0f * present[k]);
  }
}

TEST_F(PartCopy, IdsLabelsAndNodelessParts) {
  const int s = make_test_part(1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  add_test_elems(s, TRIA3, {{1, 2, 3}});
  add_test_elems(s, QUAD4, {{1, 2, 3, 4}});
  PART& p = *Parts[static_cast<size_t>(s)];
  p.file_lab_num = 7;
  p.file_seq_num = 9;
  p.from_block = 1;
  ASSERT_EQ(inpart_alloc(s, ELEID, TRIA3, 1, 0, 0), 1);
  p.eleid[TRIA3][0] = 55;
  ASSERT_EQ(inpart_alloc(s, NODEID, 0, 5, 0, 0), 1);
  for (int i = 1; i <= 4; ++i) p.nodeid[static_cast<size_t>(i)] = 40 + i;

  // Ids in use: the node ids, and element ids only of the types that have them.
  set_node_id_mode(IDS_GIVEN, 0);
  set_element_id_mode(IDS_GIVEN, 0);
  ASSERT_EQ(copy_one_part_to_another(1, 2, 0, "a"), 1);
  // A copy of the copy keeps the first part's file label and sequence numbers.
  ASSERT_EQ(copy_one_part_to_another(2, 3, 0, "b"), 1);
  const PART& c = part(3);
  EXPECT_EQ(c.file_lab_num, 7u);
  EXPECT_EQ(c.file_seq_num, 9u);
  EXPECT_EQ(c.from_block, 1u);
  EXPECT_EQ(c.nodeid[4], 44);
  EXPECT_EQ(c.eleid[TRIA3][0], 55);
  EXPECT_TRUE(c.eleid[QUAD4].empty());
  EXPECT_EQ(row(c, QUAD4, 0), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ((*c.coords)[0][2], 1.0f);
  EXPECT_FALSE(c.coords.same_as(p.coords));

  // A source without node ids gives ids -1; a model without ids gives none, and a reused
  // slot drops the ids it had.
  inpart_dealloc(s, NODEID, 0);
  ASSERT_EQ(copy_one_part_to_another(1, 2, 0, "a"), 1);
  EXPECT_EQ(part(2).nodeid[3], -1);
  set_node_id_mode(IDS_OFF, 0);
  set_element_id_mode(IDS_OFF, 0);
  ASSERT_EQ(copy_one_part_to_another(1, 2, 0, "a"), 1);
  EXPECT_TRUE(part(2).nodeid.empty());
  EXPECT_TRUE(part(2).eleid[TRIA3].empty());

  // A part without nodes keeps its elements.
  const int e = make_test_part(4, {});
  add_test_elems(e, POINT, {{1}, {2}});
  ASSERT_EQ(copy_one_part_to_another(4, 5, 0, "points"), 1);
  EXPECT_EQ(part(5).nnode, 0);
  EXPECT_EQ(part(5).num_elems[POINT], 2);
  EXPECT_EQ(part_count, 5);

  // Refused: no source, a number outside the table, the source itself.
  testing::internal::CaptureStderr();
  EXPECT_EQ(copy_one_part_to_another(9, 6, 0, "x"), -1);
  EXPECT_EQ(copy_one_part_to_another(1, 5000, 0, "x"), -1);
  EXPECT_EQ(copy_one_part_to_another(1, 1, 0, "x"), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(part_count, 5);
}

TEST_F(PartCopy, ActiveValuesAreCarriedWithTheirImaginaryPartsAndAWorkSlotRoundTrip) {
  const int ns = iso_variable(SCALAR, PER_NODE);
  const int off = iso_variable(SCALAR, PER_NODE, false);
  const int ev = vars_new_slot(1, 0);
  {
    FVAR& f = *Vars[static_cast<size_t>(ev)];
    f.type = VECTOR;
    f.vref = PER_ELEM;
    f.defined = 1;
    f.active = 1;
    f.modl.complex = 1;
  }
  const int s = make_test_part(1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
  add_test_elems(s, TRIA3, {{1, 2, 3}, {3, 2, 1}});
  PART& p = *Parts[static_cast<size_t>(s)];
  test::node_scalar(s, ns, [](const test::XYZ& x) { return x[0] + 2 * x[1]; });
  test::node_scalar(s, off, [](const test::XYZ&) { return 9.0f; });
  ASSERT_EQ(inpvar_alloc(s, 0, ev, PER_ELEM, 1), 1);
  PVAR& e = *p.va[static_cast<size_t>(ev)];
  ASSERT_TRUE(e.ie);
  e.re->type[TRIA3].vec[1][0] = {1, 2, 3};
  e.ie->type[TRIA3].vec[1][0] = {4, 5, 6};
  e.has_undefined = 1;
  e.time = 2.0f;
  p.va[static_cast<size_t>(ns)]->time = 3.0f;

  // An error left by an earlier step of the command does not fail a good copy.
  error_state = ERR_BAD_PART;
  ASSERT_EQ(copy_one_part_to_another(1, 2, 0, "c"), 1);
  const PART& c = part(2);
  EXPECT_EQ(c.va[static_cast<size_t>(ns)]->rn->sca[3], 3.0f);
  EXPECT_EQ(c.va[static_cast<size_t>(ns)]->time, 3.0f);
  EXPECT_FALSE(c.va[static_cast<size_t>(off)]);
  EXPECT_EQ(c.va[static_cast<size_t>(ev)]->re->type[TRIA3].vec[1][0], (VEC3{1, 2, 3}));
  EXPECT_EQ(c.va[static_cast<size_t>(ev)]->ie->type[TRIA3].vec[1][0], (VEC3{4, 5, 6}));
  EXPECT_EQ(c.va[static_cast<size_t>(ev)]->has_undefined, 1);

  // ext_elem_pvars: element values and flags from element to element, node values left.
  ext_elem_pvars(&p, TRIA3, 1, Parts[static_cast<size_t>(part_slot(2))].get(), TRIA3, 0);
  EXPECT_EQ(c.va[static_cast<size_t>(ev)]->ie->type[TRIA3].vec[0][0], (VEC3{4, 5, 6}));

  // Parked in the work slot and copied back over its reset self, the part is the same.
  special_slot_allowed = 1;
  ASSERT_EQ(parts_alloc(SPECIAL_SLOT), 1);
  ASSERT_EQ(copy_part_internal(s, SPECIAL_SLOT, MAXPART, 0, ""), 0);
  int slot = -1;
  reset_part(1, &slot);
  ASSERT_EQ(copy_part_internal(SPECIAL_SLOT, s, 1, 0, "back"), 0);
  EXPECT_EQ(p.gui_part_num, 1);
  EXPECT_EQ(p.num_elems[TRIA3], 2);
  EXPECT_EQ(row(p, TRIA3, 1), (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(p.va[static_cast<size_t>(ns)]->rn->sca[2], 1.0f);
  EXPECT_EQ(p.va[static_cast<size_t>(ev)]->ie->type[TRIA3].vec[1][0], (VEC3{4, 5, 6}));

  // A failed allocation fails the copy; the part stays mapped.
  make_test_part(3, {});
  testing::internal::CaptureStderr();
  alloc_fail_after(1);
  EXPECT_EQ(copy_one_part_to_another(1, 3, 0, "d"), -1);
  alloc_fail_after(0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Coping the old-to-new internal part struct"), std::string::npos) << err;
  EXPECT_GE(part_slot(3), 0);
}

}  // namespace
}  // namespace varnix
