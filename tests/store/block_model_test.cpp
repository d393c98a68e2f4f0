/*
 * Checks the index arithmetic of block parts, whose node lists, neighbours and file-block indices
 * are computed from the planes kept on the three axes. Nodes count from 1 and cells from 0, with i
 * running fastest. The helper builds a part over whole ranges, and some tests then call
 * block_set_orig_index_maps to give it a stepped or offset range. The last group covers
 * element_nodes, which serves block cells, connectivity rows and n-sided rows through one call.
 * Parts and the file-block tables are global, hence the resets; after one, the first part built
 * lands in slot 0.
 */
#include "server/store/block_model.h"

#include <gtest/gtest.h>

#include <vector>

#include "server/store/data_set.h"
#include "server/store/element_types.h"
#include "tests/store/block_fixtures.h"
#include "tests/support/reset.h"
#include "tests/support/test_parts.h"

namespace varnix {
namespace {

class BlockModel : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_all_state(); }
  void TearDown() override { test::reset_all_state(); }
};

TEST_F(BlockModel, HexaCellNodeOrderAndNumbering) {
  const int slot = test::make_block_part(1, 5, 4, 3);
  ASSERT_GE(slot, 0);
  const PART& p = *Parts[0];
  EXPECT_EQ(p.nnode, 60);
  EXPECT_EQ(p.cell_type, HEXA8);
  EXPECT_EQ(p.num_cells, 24);
  int n[8];
  ASSERT_EQ(block_elem_nodes(slot, HEXA8, 0, n, 0), 1);
  // The k + 1 face comes first, from node 1 + 20 = 21, then the k face. Each face is walked along
  // j first: 1, 6, 7, 2.
  EXPECT_EQ(std::vector<int>(n, n + 8), (std::vector<int>{21, 26, 27, 22, 1, 6, 7, 2}));
  // Cell e = i + j (I-1) + k (I-1)(J-1) has base node i + j I + k I J + 1 at position 4.
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 4; ++i) {
        // Cells run 4 to a row and 4 x 3 = 12 to a layer, against 5 and 20 for nodes.
        const int e = i + j * 4 + k * 12;
        ASSERT_EQ(block_elem_nodes(slot, HEXA8, e, n, 0), 1);
        EXPECT_EQ(n[4], i + j * 5 + k * 20 + 1) << e;
        // Position 2 is the corner diagonally opposite the base: one step in k (20), one in j (5)
        // and one in i (1).
        EXPECT_EQ(n[2], n[4] + 20 + 5 + 1);
      }
  // 13 = 1 + 0 x 4 + 1 x 12, so the base node is 1 + 20 + 1 = 22.
  ASSERT_EQ(block_elem_nodes(slot, HEXA8, 13, n, 0), 1);
  EXPECT_EQ(n[4], 22);
  // Cells beyond the block and wrong types are refused.
  EXPECT_EQ(block_elem_nodes(slot, HEXA8, 24, n, 0), -1);
  EXPECT_EQ(block_elem_nodes(slot, HEXA8, -1, n, 0), -1);
  EXPECT_EQ(block_elem_nodes(slot, TRIA3, 0, n, 0), -1);
}

TEST_F(BlockModel, SteppedAxisSelectsStepPlanesAndTheLast) {
  const int slot = test::make_block_part(1, 2, 2, 2);
  // Each axis takes a minimum, maximum and step, with planes counted from 0. On i, 0 to 9 by 4
  // selects 0, 4 and 8, and 9 is added so that the part reaches its end. With one j plane and two
  // k planes that makes 4 x 1 x 2 = 8 nodes.
  ASSERT_EQ(block_set_orig_index_maps(slot, 0, 9, 4, 2, 2, 1, 0, 1, 1, 1), 1);
  const PART& p = *Parts[0];
  const IJK_AXIS& ai = p.ijk[0];
  EXPECT_EQ(ai.count, 4);
  EXPECT_EQ(std::vector<int>(ai.grid->begin(), ai.grid->begin() + 4), (std::vector<int>{0, 4, 8, 9}));
  // rgrid is the inverse of grid: it leads from a file plane to the part's index, or to -1 for a
  // plane that is not shown.
  EXPECT_EQ(ai.rgrid[9], 3);
  EXPECT_EQ(ai.rgrid[5], -1);
  EXPECT_EQ(p.ijk[1].count, 1);
  EXPECT_EQ(p.ijk[1].grid[0], 2);
  EXPECT_EQ(p.nnode, 8);
  // The kept copies in Origs are arrays of their own.
  const ORIG& o = *Origs[0];
  EXPECT_EQ(o.nnode, 8);
  EXPECT_EQ(o.ijk[0].grid[3], 9);
  EXPECT_FALSE(o.ijk[0].grid.same_as(ai.grid));
  // File-block indices (1-based) both ways.
  EXPECT_EQ(block_ijk_to_node(slot, 9, 3, 2), 2 + (0 + 1 * 1) * 4 + 1);
  EXPECT_EQ(block_ijk_to_node(slot, 6, 3, 1), -1);   // plane 5 skipped by the step
  EXPECT_EQ(block_ijk_to_node(slot, 11, 3, 1), -1);  // beyond max
  EXPECT_EQ(block_ijk_to_node(slot, 1, 2, 1), -1);   // below min
  int i, j, k;
  // Node 7 has part indices (2, 0, 1), which are file planes 8, 2 and 1, reported from 1 as 9, 3
  // and 2.
  EXPECT_EQ(block_node_to_ijk(slot, 7, &i, &j, &k), 1);
  EXPECT_EQ(i, 9);
  EXPECT_EQ(j, 3);
  EXPECT_EQ(k, 2);
  // The part has nodes 1 to 8, and a refusal also writes -1 to the output index.
  EXPECT_EQ(block_node_to_ijk(slot, 9, &i, &j, &k), -1);
  EXPECT_EQ(i, -1);
  EXPECT_EQ(block_node_to_ijk(slot, 0, &i, &j, &k), -1);
}

TEST_F(BlockModel, BadRangesAreRefusedAndChangeNothing) {
  const int slot = test::make_block_part(1, 3, 3, 3);
  struct Case {
    int mn, mx, st;
  };
  // A negative minimum, a minimum above the maximum, a zero step and a negative step, each tried
  // on the i axis and then on the k axis.
  for (const Case c : {Case{-1, 2, 1}, Case{2, 1, 1}, Case{0, 2, 0}, Case{0, 2, -3}}) {
    EXPECT_EQ(block_set_orig_index_maps(slot, c.mn, c.mx, c.st, 0, 2, 1, 0, 2, 1, 0), -1);
    EXPECT_EQ(block_set_orig_index_maps(slot, 0, 2, 1, 0, 2, 1, c.mn, c.mx, c.st, 0), -1);
  }
  EXPECT_EQ(Parts[0]->nnode, 27);
  EXPECT_EQ(Parts[0]->ijk[0].count, 3);
  // A range past the file block's known dimensions is refused too.
  data_type = 1;
  block_count = 1;
  Idim = {3};
  Jdim = {3};
  Kdim = {3};
  // Ties the part to the first file block, whose 3 x 3 x 3 nodes now set an upper limit for its
  // ranges.
  Parts[0]->file_seq_num = 1;
  // Planes count from 0, so a maximum of 3 asks for a fourth plane. The refusal leaves the full
  // range in place, which is why the part is not a subrange yet.
  EXPECT_EQ(block_set_orig_index_maps(slot, 0, 3, 1, 0, 2, 1, 0, 2, 1, 0), -1);
  EXPECT_EQ(block_is_subrange(slot), 0);
  EXPECT_EQ(block_set_orig_index_maps(slot, 0, 2, 2, 0, 2, 1, 0, 2, 1, 0), 1);
  EXPECT_EQ(block_is_subrange(slot), 1);  // every plane inside, but a step of 2
}

TEST_F(BlockModel, FlatBlocksNumberOverTheirFreeAxes) {
  // j flat: quads over i and k, using the i count as A.
  const int slot = test::make_block_part(1, 5, 1, 3);
  const PART& p = *Parts[0];
  // free_axes lists the axes that have more than one plane; an entry left over is -1, as for the
  // line of nodes below.
  EXPECT_EQ(p.free_axes[0], 0);
  EXPECT_EQ(p.free_axes[1], 2);
  EXPECT_EQ(p.cell_type, QUAD4);
  EXPECT_EQ(p.num_cells, 8);
  int n[4];
  ASSERT_EQ(block_elem_nodes(slot, QUAD4, 0, n, 0), 1);
  EXPECT_EQ(std::vector<int>(n, n + 4), (std::vector<int>{1, 6, 7, 2}));
  ASSERT_EQ(block_elem_nodes(slot, QUAD4, 5, n, 0), 1);  // i 1, k 1
  EXPECT_EQ(n[0], 1 + 1 * 5 + 1);
  int nb[6];
  block_elem_neighbors(slot, 5, nb, 0);
  // The entries come in pairs, lower then upper, for each free axis: 4 and 6 along i, then 1 and
  // -1 along k, where the second row is the last. The pair without an axis is -1.
  EXPECT_EQ(std::vector<int>(nb, nb + 6), (std::vector<int>{4, 6, 1, -1, -1, -1}));
  // Side numbers follow the edges of the node list, not the order of the array above. Cell 5 has
  // nodes 7, 12, 13 and 8, so side 3 is the edge 8-7 towards cell 1, and side 1 is the edge 12-13
  // on the block's border.
  EXPECT_EQ(block_elem_neighbor(slot, QUAD4, 5, 3, 0), 1);
  EXPECT_EQ(block_elem_neighbor(slot, QUAD4, 5, 1, 0), -1);

  // A line of nodes: bars, and the bar's one side goes forward unless it is the last.
  const int line = test::make_block_part(2, 1, 4, 1);
  EXPECT_EQ(Parts[1]->cell_type, BAR2);
  EXPECT_EQ(Parts[1]->free_axes[0], 1);
  EXPECT_EQ(Parts[1]->free_axes[1], -1);
  ASSERT_EQ(block_elem_nodes(line, BAR2, 2, n, 0), 1);
  EXPECT_EQ(n[0], 3);
  EXPECT_EQ(n[1], 4);
  block_elem_neighbors(line, 2, nb, 0);
  EXPECT_EQ(nb[0], 1);
  EXPECT_EQ(nb[1], -1);
  // The side number makes no difference for a bar: bar 0 leads on to bar 1, and bar 2, the last of
  // three, turns back to bar 1.
  for (int side = 0; side < 4; ++side) {
    EXPECT_EQ(block_elem_neighbor(line, BAR2, 0, side, 0), 1);
    EXPECT_EQ(block_elem_neighbor(line, BAR2, 2, side, 0), 1);
  }
  // A single node has no free axis.
  const int point = test::make_block_part(3, 1, 1, 1);
  Parts[2]->free_axes[0] = Parts[2]->free_axes[1] = -1;
  int type, cells, ex;
  EXPECT_EQ(block_reduced_dims(point, &type, &cells, &ex, 0, 0), -1);
  EXPECT_EQ(cells, 0);
}

TEST_F(BlockModel, HexaNeighboursStopAtTheBlockFaces) {
  const int slot = test::make_block_part(1, 4, 3, 3);  // 3 x 2 x 2 cells
  int nb[6];
  block_elem_neighbors(slot, 0, nb, 0);
  // With 3 x 2 x 2 cells, neighbours lie 1, 3 and 6 apart along i, j and k.
  EXPECT_EQ(std::vector<int>(nb, nb + 6), (std::vector<int>{-1, 1, -1, 3, -1, 6}));
  block_elem_neighbors(slot, 11, nb, 0);
  // Cell 11 = 2 + 3 + 6 is the opposite corner, so it has just its lower neighbours 10, 8 and 5.
  EXPECT_EQ(std::vector<int>(nb, nb + 6), (std::vector<int>{10, -1, 8, -1, 5, -1}));
  // Side numbers differ from array positions here too: side 1 gives the j neighbour 3, while index
  // 1 above held the i neighbour.
  EXPECT_EQ(block_elem_neighbor(slot, HEXA8, 0, 1, 0), 3);
  EXPECT_EQ(block_elem_neighbor(slot, HEXA8, 0, 5, 0), 6);
  EXPECT_EQ(block_elem_neighbor(slot, HEXA8, 0, 6, 0), -1);
}

TEST_F(BlockModel, StepOneCellAveragesTheFileCellsItCovers) {
  // File block 5 x 2 x 2 shown at i step 2: part cell 0 covers file cells 0 and 1.
  data_type = 1;
  block_count = 1;
  Idim = {5};
  Jdim = {2};
  Kdim = {2};
  const int slot = test::make_block_part(1, 2, 2, 2);
  PART& p = *Parts[0];
  p.file_seq_num = 1;
  ASSERT_EQ(block_set_orig_index_maps(slot, 0, 4, 2, 0, 1, 1, 0, 1, 1, 0), 1);
  // The helper counted one cell for its 2 x 2 x 2 nodes; planes 0, 2 and 4 now make two, so the
  // count is set by hand.
  p.num_cells = 2;
  p.fnode_map.assign(static_cast<size_t>(p.nnode + 1), 0);
  for (int n = 1; n <= p.nnode; ++n) {
    int i, j, k;
    ASSERT_EQ(block_node_to_ijk(slot, n, &i, &j, &k), 1);
    // The file block has 5 nodes to a row and 10 to a plane. Part node 2 stands at file i 3, for
    // example, so it maps to file node 3.
    p.fnode_map[static_cast<size_t>(n)] = (i - 1) + (j - 1) * 5 + (k - 1) * 10 + 1;
  }
  // File cell c has its value at entry c + 1, and entry 0 is not used. Part cell 0 takes (1 + 3) /
  // 2 = 2 and part cell 1 takes (10 + 20) / 2 = 15.
  const std::vector<float> values{0.0f, 1.0f, 3.0f, 10.0f, 20.0f};
  EXPECT_FLOAT_EQ(block_elem_orig_cell(slot, 0, values), 2.0f);
  EXPECT_FLOAT_EQ(block_elem_orig_cell(slot, 1, values), 15.0f);
  EXPECT_FLOAT_EQ(block_elem_orig_cell(slot, 1, std::vector<float>{0.0f, 1.0f}), 0.0f);  // short array
}

// The node list of one element of a part (block cells, connectivity rows, n-sided rows).
class ElementNodes : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_all_state(); }
};

std::vector<int> listed(const int32_t* nodes, int count) { return std::vector<int>(nodes, nodes + count); }

TEST_F(ElementNodes, UnstructuredRowsPointIntoConnectivity) {
  const int slot = test::make_test_part(1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}});
  ASSERT_GE(slot, 0);
  test::add_test_elems(slot, TRIA3, {{1, 2, 3}, {2, 5, 3}});
  test::add_test_elems(slot, NSIDED, {{5, 1, 2, 5, 3, 4}});
  int32_t buf[8] = {};
  int count = 0;
  const int32_t* nodes = nullptr;
  ASSERT_EQ(element_nodes(slot, TRIA3, 1, buf, &count, &nodes), 1);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(listed(nodes, count), (std::vector<int>{2, 5, 3}));
  EXPECT_EQ(nodes, (*Parts[static_cast<size_t>(slot)]->ele_con[TRIA3])[1]) << "no copy is made";

  ASSERT_EQ(element_nodes(slot, NSIDED, 0, buf, &count, &nodes), 1);
  EXPECT_EQ(count, 5) << "the row's leading entry is its node count";
  EXPECT_EQ(listed(nodes, count), (std::vector<int>{1, 2, 5, 3, 4}));
}

// Counts, indices and nodes that the part does not have are refused, never read past.
TEST_F(ElementNodes, RefusesWhatThePartDoesNotHold) {
  const int slot = test::make_test_part(1, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
  ASSERT_GE(slot, 0);
  test::add_test_elems(slot, TRIA3, {{1, 2, 3}});
  // Row 0 of the n-sided elements is valid; the others claim 99 nodes, claim none, and name node 4
  // in a part of three.
  test::add_test_elems(slot, NSIDED, {{3, 1, 2, 3}, {99, 1, 2, 3}, {0}, {3, 1, 2, 4}});
  int32_t buf[8] = {};
  struct Case {
    int slot, type, element;
  } cases[] = {{slot, TRIA3, 1},     {slot, TRIA3, -1}, {slot, QUAD4, 0},  {slot, 16, 0},     {slot, -1, 0},
               {slot + 1, TRIA3, 0}, {-1, TRIA3, 0},    {slot, NSIDED, 1}, {slot, NSIDED, 2}, {slot, NSIDED, 3}};
  for (const Case& c : cases) {
    // Starting values other than 0 and null show that a refusal resets both outputs.
    int count = 7;
    const int32_t* nodes = buf;
    EXPECT_EQ(element_nodes(c.slot, c.type, c.element, buf, &count, &nodes), -1)
        << c.slot << " " << c.type << " " << c.element;
    EXPECT_EQ(count, 0);
    EXPECT_EQ(nodes, nullptr);
  }
}

TEST_F(ElementNodes, BlockCellsAreComputedIntoTheBuffer) {
  const int slot = test::make_block_part(2, 3, 2, 2);
  ASSERT_GE(slot, 0);
  int32_t buf[8] = {};
  int expect[8] = {};
  int count = 0;
  const int32_t* nodes = nullptr;
  ASSERT_EQ(element_nodes(slot, HEXA8, 1, buf, &count, &nodes), 1);
  EXPECT_EQ(nodes, buf);
  EXPECT_EQ(count, 8);
  ASSERT_EQ(block_elem_nodes(slot, HEXA8, 1, expect, 0), 1);
  EXPECT_EQ(listed(buf, 8), listed(expect, 8));
  // A cell past the end of a block gives 0, not the -1 that the refused rows give.
  EXPECT_EQ(element_nodes(slot, HEXA8, 2, buf, &count, &nodes), 0) << "a 3x2x2 block has two cells";
}

}  // namespace
}  // namespace varnix
