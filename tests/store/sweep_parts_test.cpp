/*
 * Builds small structured blocks, extracts index ranges of them with extract_sweep_part, and
 * checks the parts it leaves in the part table. A request names the new part and its source by
 * part number, so results are looked up through part_slot and part_at. The fixture registers
 * scalar 1 per node and scalar 2 per element before a block is made, and tests that check values
 * fill the source before extracting. A return of 0 means the sweep was built and 5 that it was
 * refused with no part made.
 */
#include "server/store/sweep_parts.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "server/calculator/recipes.h"
#include "server/native/geometry_file.h"
#include "server/store/block_model.h"
#include "server/store/data_set.h"
#include "server/store/iblanking.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"
#include "tests/store/block_fixtures.h"
#include "tests/store/struct_part_fixtures.h"
#include "tests/support/link_pair.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

class SweepParts : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_with_two_active_scalars(); }
  void TearDown() override {
    data_type = 0;
    test::reset_all_state();
  }
  // Ranges include both ends and count from 0, so (3, 3, 0, 7, 0, 5) asks for one i plane with 8 x
  // 6 nodes. Steps default to 1, and new_part stays at its default unless the caller changes it.
  static SWEEP_REQUEST req(int number, int source, int i0, int i1, int j0, int j1, int k0, int k1, int si = 1,
                           int sj = 1, int sk = 1) {
    SWEEP_REQUEST q;
    q.number = number;
    q.source = source;
    q.imin = i0, q.imax = i1, q.jmin = j0, q.jmax = j1, q.kmin = k0, q.kmax = k1;
    q.istep = si, q.jstep = sj, q.kstep = sk;
    return q;
  }
  // Compares the first count entries and no more, so the result does not depend on how long the
  // stored array is.
  static std::vector<int> grid(const PART& p, int axis) {
    const auto& g = *p.ijk[axis].grid;
    return std::vector<int>(g.begin(), g.begin() + p.ijk[axis].count);
  }
  // Cells are numbered from 0 while nodes are numbered from 1. The value block is chosen by the
  // part's own cell type, so a plane is read from QUAD4 and a volume from HEXA8.
  static float cell_value(const PART& p, int cell) { return p.va[2]->re->type[p.cell_type].sca[cell][0]; }
};

// One i plane of the 10 x 8 x 6 block has 8 x 6 = 48 nodes and 7 x 5 = 35 quads.
TEST_F(SweepParts, OnePlaneOfABlockIsAFlatQuadPart) {
  const int s = test::make_block_part(1, 10, 8, 6);
  test::fill_node_scalar(s, 1, [](int n) { return static_cast<float>(n); });
  ASSERT_EQ(extract_sweep_part(req(7, 1, 3, 3, 0, 7, 0, 5)), 0);
  const PART* p = part_at(part_slot(7));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->nnode, 48);
  EXPECT_EQ(p->cell_type, QUAD4);
  EXPECT_EQ(p->num_cells, 35);
  EXPECT_EQ(p->num_elems[QUAD4], 35);
  EXPECT_EQ(p->structured_kind, 1);
  EXPECT_EQ(p->sweep_source_lab, 1);
  EXPECT_STREQ(p->description, "sweep from block 1");
  EXPECT_EQ(p->dimension_state, 1);
  EXPECT_EQ(grid(*p, 0), std::vector<int>{3});
  for (int n = 1; n <= p->nnode; ++n) {
    EXPECT_EQ((*p->coords)[0][static_cast<size_t>(n)], 3.0f);
    // Sweep node (0, j, k) is source node 3 + 10 j + 80 k + 1.
    const int j = (n - 1) % 8, k = (n - 1) / 8;
    // For n = 10, j = 1 and k = 1, so the source node is 3 + 10 + 80 + 1 = 94. The source was
    // filled with its own node numbers, so a wrong node mapping shows up as a wrong value.
    EXPECT_EQ(p->va[1]->rn->sca[static_cast<size_t>(n)], static_cast<float>(4 + 10 * j + 80 * k));
  }
}

// On a 4 x 5 x 3 source, i from -5 to 50 becomes 0 to 3 and j from 2 to 100 becomes 2 to 4, which
// with one k plane leaves 4 x 3 = 12 nodes.
TEST_F(SweepParts, RangeBeyondTheSourceIsClamped) {
  test::make_block_part(1, 4, 5, 3);
  ASSERT_EQ(extract_sweep_part(req(7, 1, -5, 50, 2, 100, 0, 0)), 0);
  const PART* p = part_at(part_slot(7));
  EXPECT_EQ(grid(*p, 0), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(grid(*p, 1), (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(grid(*p, 2), std::vector<int>{0});
  EXPECT_EQ(p->nnode, 12);
}

TEST_F(SweepParts, StepsCombineAndAxisRecordsStayInFilePlanes) {
  // Source: 13 file planes along i shown at step 2 (planes 0, 2, ..., 12).
  const int s = test::make_block_part(1, 13, 2, 2);
  // Step 2 over planes 0 to 12 leaves seven nodes along i, so the block now has 7 x 2 x 2 nodes.
  ASSERT_EQ(block_set_orig_index_maps(s, 0, 12, 2, 0, 1, 1, 0, 1, 1, 0), 1);
  PART& src = *Parts[static_cast<size_t>(s)];
  // The x values are rewritten for the seven kept nodes so that x equals the file plane number,
  // which lets the coordinate checks below show which planes were taken.
  for (int k = 0, n = 1; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 7; ++i, ++n) (*src.coords)[0][static_cast<size_t>(n)] = static_cast<float>(2 * i);
  // The dimension, cell type and cell counts must agree with the new index maps before the block
  // serves as a source.
  classify_block_dimension(s);
  block_reduced_dims(s, &src.cell_type, &src.num_cells, &src.num_cell_elems, 0, 0);
  // The requested step counts source nodes and multiplies the source's own step: 3 x 2 = 6 file
  // planes. The nodes taken are i = 0, 3 and 6 of the source, which are planes 0, 6 and 12.
  ASSERT_EQ(extract_sweep_part(req(7, 1, 0, 12, 0, 1, 0, 1, 3)), 0);
  const PART* p = part_at(part_slot(7));
  EXPECT_EQ(p->ijk[0].step, 6);
  EXPECT_EQ(grid(*p, 0), (std::vector<int>{0, 6, 12}));
  EXPECT_EQ((*p->coords)[0][1], 0.0f);
  EXPECT_EQ((*p->coords)[0][2], 6.0f);
  EXPECT_EQ((*p->coords)[0][3], 12.0f);
  EXPECT_EQ(p->cell_type, HEXA8);
  // A start off the source's planes has no source node: refused, nothing made.
  testing::internal::CaptureStderr();
  EXPECT_EQ(extract_sweep_part(req(8, 1, 1, 12, 0, 1, 0, 1)), 5);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(part_slot(8), -1);
}

TEST_F(SweepParts, BadRequestsAreRefusedWithFive) {
  test::make_block_part(1, 4, 4, 4);
  const int before = part_count;
  struct Case {
    SWEEP_REQUEST q;
    const char* what;
  };
  // These requests otherwise fit the 4 x 4 x 4 block, so each refusal can be put down to the one
  // value that is wrong.
  SWEEP_REQUEST zero_step = req(7, 1, 0, 3, 0, 3, 0, 3, 0);
  SWEEP_REQUEST negative_step = req(7, 1, 0, 3, 0, 3, 0, 3, 1, -2);
  SWEEP_REQUEST reversed = req(7, 1, 3, 1, 0, 3, 0, 3);
  SWEEP_REQUEST no_source = req(7, 99, 0, 3, 0, 3, 0, 3);
  const Case cases[] = {
      {zero_step, "zero step"}, {negative_step, "negative step"}, {reversed, "min > max"}, {no_source, "no source"}};
  testing::internal::CaptureStderr();
  for (const Case& c : cases) EXPECT_EQ(extract_sweep_part(c.q), 5) << c.what;
  // An unstructured source.
  parts_alloc(part_count);
  // The slot is filled in by hand with a part number and no block structure. The map entry makes
  // number 2 resolvable, and part_count is raised last because it is the index of the slot being
  // filled.
  Parts[static_cast<size_t>(part_count)]->gui_part_num = 2;
  part_slot_map[2] = part_count;
  ++part_count;
  EXPECT_EQ(extract_sweep_part(req(7, 2, 0, 0, 0, 0, 0, 0)), 5);
  testing::internal::GetCapturedStderr();
  // The one extra part is the handmade source, so none of the refused requests left a part behind.
  EXPECT_EQ(part_count, before + 1);
  EXPECT_EQ(part_slot(7), -1);
}

TEST_F(SweepParts, IblankedSourceGivesIblankValuesOwnCodesAndCellValues) {
  // 3 x 3 x 2 nodes; node (2, 2, *) blanked, so the last cell is out.
  const int s = test::make_block_part(1, 3, 3, 2, true);
  PART& src = *Parts[static_cast<size_t>(s)];
  // With nine nodes to a layer, 9 * k + 9 is the far i, j corner of layer k: nodes 9 and 18.
  for (int k = 0; k < 2; ++k) (*src.iblank)[static_cast<size_t>(9 * k + 9)].value = 0;
  // The cell codes depend on the blanking, so they are assigned after it. One of the four cells
  // touches the blanked corner, which leaves three elements.
  ASSERT_EQ(block_assign_cell_codes(s), 1);
  ASSERT_EQ(src.num_cell_elems, 3);
  test::fill_cell_scalar(s, 2, [](int e) { return static_cast<float>(e); });
  ASSERT_EQ(extract_sweep_part(req(7, 1, 0, 2, 0, 2, 0, 1)), 0);
  const PART* p = part_at(part_slot(7));
  EXPECT_EQ(p->structured_kind, 2);
  EXPECT_EQ(p->iblank_select, 1);
  EXPECT_EQ((*p->iblank)[9].value, 0);
  EXPECT_EQ((*p->iblank)[1].value, 1);
  EXPECT_EQ(p->num_cells, 4);
  // num_cells still counts the whole 2 x 2 x 1 grid, while num_cell_elems leaves out the absent
  // cell.
  EXPECT_EQ(p->num_cell_elems, 3);
  EXPECT_EQ(p->num_elems[HEXA8], 3);
  // One array serves two numberings: value is indexed by node number from 1 and cell_code by cell
  // number from 0. Index 3 is therefore the last cell here.
  EXPECT_EQ((*p->iblank)[3].cell_code & CELL_STATE_MASK, static_cast<uint32_t>(CELL_ABSENT));
  // Element values go by cell number into a block of num_cells rows.
  ASSERT_GE(p->va[2]->re->type[HEXA8].sca.rows, 4);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(cell_value(*p, c), static_cast<float>(c));
}

TEST_F(SweepParts, ElementValuesAreMeansOfTheSourceCellsCovered) {
  // 3 x 3 x 3 nodes, eight cells with values 0..7.
  const int s = test::make_block_part(1, 3, 3, 3);
  test::fill_cell_scalar(s, 2, [](int e) { return static_cast<float>(e); });
  // The whole block at step 2: one cell over all eight source cells.
  ASSERT_EQ(extract_sweep_part(req(7, 1, 0, 2, 0, 2, 0, 2, 2, 2, 2)), 0);
  const PART* p = part_at(part_slot(7));
  ASSERT_EQ(p->num_cells, 1);
  // The mean of 0 to 7 is 28 / 8 = 3.5.
  EXPECT_FLOAT_EQ(cell_value(*p, 0), 3.5f);
  // One interior plane i = 1: each quad takes the one source cell on the plane's upper
  // side, cell (1, j, k) = 1 + 2 j + 4 k.
  ASSERT_EQ(extract_sweep_part(req(8, 1, 1, 1, 0, 2, 0, 2)), 0);
  const PART* q = part_at(part_slot(8));
  ASSERT_EQ(q->num_cells, 4);
  for (int c = 0; c < 4; ++c) {
    const int j = c % 2, k = c / 2;
    EXPECT_FLOAT_EQ(cell_value(*q, c), static_cast<float>(1 + 2 * j + 4 * k)) << c;
  }
  // The last plane i = 2 takes the cells below it: (1, j, k) again.
  ASSERT_EQ(extract_sweep_part(req(9, 1, 2, 2, 0, 2, 0, 2)), 0);
  // There is no source cell above the last plane, so the one below is used. Quad 3 has j = 1 and k
  // = 1, giving 1 + 2 + 4 = 7.
  EXPECT_FLOAT_EQ(cell_value(*part_at(part_slot(9)), 3), 7.0f);
  // The first plane i = 0 takes cells (0, j, k).
  ASSERT_EQ(extract_sweep_part(req(10, 1, 0, 0, 0, 2, 0, 2)), 0);
  // The same quad on the first plane takes cell (0, 1, 1), numbered 0 + 2 + 4 = 6.
  EXPECT_FLOAT_EQ(cell_value(*part_at(part_slot(10)), 3), 6.0f);
}

TEST_F(SweepParts, RebuildOfAnExistingSweepResetsItAndSetsTypeTen) {
  test::make_block_part(1, 4, 4, 4);
  ASSERT_EQ(extract_sweep_part(req(7, 1, 0, 3, 0, 3, 0, 3)), 0);
  EXPECT_EQ(part_at(part_slot(7))->nnode, 64);
  SWEEP_REQUEST again = req(7, 1, 2, 2, 0, 3, 0, 3);
  // Zero asks for the existing part 7 to be rebuilt in its slot, so part_count must not change.
  // The part shrinks from 64 nodes to 16 and turns from a volume into a plane.
  again.new_part = 0;
  const int count = part_count;
  ASSERT_EQ(extract_sweep_part(again), 0);
  EXPECT_EQ(part_count, count);
  const PART* p = part_at(part_slot(7));
  EXPECT_EQ(p->nnode, 16);
  EXPECT_EQ(p->part_type, SWEEP_PART_TYPE);
  EXPECT_EQ(p->cell_type, QUAD4);
}

}  // namespace
}  // namespace varnix
