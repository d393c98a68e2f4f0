#include "server/store/block_parts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "server/core/error.h"
#include "server/store/block_model.h"
#include "server/store/data_set.h"
#include "server/store/element_types.h"
#include "server/store/iblanking.h"
#include "server/store/part_delete.h"
#include "server/store/store_sections.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

// One file block of I x J x K nodes whose node f - 1 = i + I (j + J k) stands at
// (10 i, 100 j, 1000 k), with the iblank values the test gives.
struct Block {
  int I, J, K;
  std::vector<float> x, y, z;
  std::vector<int32_t> blank;
  Block(int i, int j, int k) : I(i), J(j), K(k) {
    for (int c = 0; c < k; ++c)
      for (int b = 0; b < j; ++b)
        for (int a = 0; a < i; ++a) {
          x.push_back(10.0f * a);
          y.push_back(100.0f * b);
          z.push_back(1000.0f * c);
          blank.push_back(1);
        }
  }
  int node(int i, int j, int k) const { return i + I * (j + J * k); }
};

class BlockParts : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    // The block tables say which ranges are the whole block.
    select_data_type(DATA_TYPE_ESTET);
  }
  void TearDown() override { test::reset_all_state(); }

  // Builds part `number` from the block with the ranges and selection; the build's status.
  int build(const Block& b, std::vector<int> r9, int select, bool create = true, int number = 7) {
    block_count = 1;
    Idim.assign(1, b.I);
    Jdim.assign(1, b.J);
    Kdim.assign(1, b.K);
    int got = -1;
    slot_ = take_part_slot(number, number, create ? 1 : 0, &got);
    if (slot_ < 0) return -1;
    set_block_part_identity(slot_, got, 1, 2, select);
    BlockPartShape s;
    s.dims[0] = b.I;
    s.dims[1] = b.J;
    s.dims[2] = b.K;
    std::copy(r9.begin(), r9.end(), s.ranges);
    s.iblanked = true;
    s.track_z = true;
    const float* xyz[3] = {b.x.data(), b.y.data(), b.z.data()};
    return build_block_part(slot_, s, xyz, b.blank.data());
  }
  // The block as the tables' one block, and the shape of an iblanked part of all its nodes.
  static BlockPartShape whole_shape(const Block& b) {
    block_count = 1;
    Idim.assign(1, b.I);
    Jdim.assign(1, b.J);
    Kdim.assign(1, b.K);
    BlockPartShape s;
    s.dims[0] = b.I;
    s.dims[1] = b.J;
    s.dims[2] = b.K;
    const std::vector<int> r9 = {0, b.I - 1, 1, 0, b.J - 1, 1, 0, b.K - 1, 1};
    std::copy(r9.begin(), r9.end(), s.ranges);
    s.iblanked = true;
    return s;
  }
  PART& part() { return *Parts[static_cast<size_t>(slot_)]; }
  uint32_t state(int cell) { return (*part().iblank)[static_cast<size_t>(cell)].cell_code & CELL_STATE_MASK; }

  int slot_ = -1;
};

TEST_F(BlockParts, SteppedRangeKeepsItsLastPlaneAndMapsNodesToTheFile) {
  Block b(10, 3, 2);
  ASSERT_EQ(build(b, {0, 9, 4, 1, 2, 1, 0, 1, 1}, 2), 0);
  PART& p = part();
  ASSERT_EQ(p.ijk[0].count, 4);
  EXPECT_EQ(std::vector<int32_t>(p.ijk[0].grid->begin(), p.ijk[0].grid->end()), (std::vector<int32_t>{0, 4, 8, 9}));
  ASSERT_EQ(p.nnode, 4 * 2 * 2);
  EXPECT_EQ(p.loaded, 1);
  EXPECT_EQ(p.cell_type, HEXA8);
  EXPECT_EQ(p.num_cells, 3);
  EXPECT_EQ(p.structured_kind, 2);
  EXPECT_EQ(p.file_seq_num, 1u);
  EXPECT_EQ(p.from_block, 1u);
  // Part node n = (r_k c_j + r_j) c_i + r_i + 1: node 4 + 2 + 1 is (i 8, j 2, k 0).
  const int n = (0 * 2 + 1) * 4 + 2 + 1;
  const int f = b.node(8, 2, 0) + 1;
  EXPECT_EQ(p.nodeid[static_cast<size_t>(n)], f);
  EXPECT_EQ(p.fnode_map[static_cast<size_t>(n)], f);
  EXPECT_FLOAT_EQ((*p.coords)[0][static_cast<size_t>(n)], 80.0f);
  EXPECT_FLOAT_EQ((*p.coords)[1][static_cast<size_t>(n)], 200.0f);
  EXPECT_FLOAT_EQ((*p.coords)[2][static_cast<size_t>(p.nnode)], 1000.0f);
  EXPECT_EQ(p.eleid[HEXA8][2], 3);
  // Two z values: the model is not flat.
  EXPECT_EQ(model_is_2d, 0);
}

TEST_F(BlockParts, WholeBlockHasNoFileNodeMapAndAFlatOneBuildsQuads) {
  Block b(4, 3, 1);
  set_model_is_2d(1);
  ASSERT_EQ(build(b, {0, 3, 1, 0, 2, 1, 0, 0, 1}, 2), 0);
  PART& p = part();
  EXPECT_TRUE(p.fnode_map.empty());
  EXPECT_EQ(p.loaded, 0);
  EXPECT_EQ(p.cell_type, QUAD4);
  EXPECT_EQ(p.num_cells, 6);
  EXPECT_EQ(p.num_elems[QUAD4], 6);
  EXPECT_EQ(model_is_2d, 1);
  EXPECT_FLOAT_EQ(first_z, 0.0f);
}

// A blanked column in the middle of a 3 x 3 x 2 block: the four cells around it hold a
// blanked edge (partial, class 1), which none of the selections drops; a block whose
// cells are all blanked shows how the selections treat class 0.
TEST_F(BlockParts, SelectionDecidesIdsAndCellStates) {
  Block b(3, 3, 2);
  for (int k = 0; k < 2; ++k) b.blank[static_cast<size_t>(b.node(1, 1, k))] = 0;
  const std::vector<int> whole = {0, 2, 1, 0, 2, 1, 0, 1, 1};
  ASSERT_EQ(build(b, whole, 1), 0);
  const int blanked = b.node(1, 1, 0) + 1, visible = b.node(2, 2, 1) + 1;
  EXPECT_EQ(part().nodeid[static_cast<size_t>(blanked)], -1);
  EXPECT_EQ(part().nodeid[static_cast<size_t>(visible)], visible);
  for (int c = 0; c < 4; ++c) EXPECT_NE(state(c), static_cast<uint32_t>(CELL_ABSENT)) << c;

  ASSERT_EQ(build(b, whole, 0, false), 0);
  EXPECT_EQ(part().nodeid[static_cast<size_t>(blanked)], blanked);
  EXPECT_EQ(part().nodeid[static_cast<size_t>(visible)], -1);

  // Every node blanked: every cell is of class 0.
  for (int32_t& v : b.blank) v = 0;
  ASSERT_EQ(build(b, whole, 1, false), 0);
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(state(c), static_cast<uint32_t>(CELL_ABSENT)) << c;
    EXPECT_EQ(part().eleid[HEXA8][static_cast<size_t>(c)], -1) << c;
  }
  EXPECT_EQ(part().num_elems[HEXA8], 0);
  ASSERT_EQ(build(b, whole, 0, false), 0);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(state(c), static_cast<uint32_t>(CELL_FULL)) << c;
  EXPECT_EQ(part().num_elems[HEXA8], 4);
  // Selection 2 keeps every node and shows every cell whole.
  ASSERT_EQ(build(b, whole, 2, false), 0);
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(state(c), static_cast<uint32_t>(CELL_FULL));
    EXPECT_EQ(part().eleid[HEXA8][static_cast<size_t>(c)], c + 1);
  }
  EXPECT_EQ(part().nodeid[static_cast<size_t>(blanked)], blanked);
}

// Rows of 37 nodes (two runs of sixteen and a remainder): over the whole block, a
// consecutive sub-range and a stepped one, under selections 1 and 0, built fresh and then
// rebuilt in place over the codes of the first build, every node keeps its iblank value and
// its file node (or -1 where the selection drops it), and every cell its number (or -1 when
// absent), with the shown count the number of cells not absent.
TEST_F(BlockParts, LongRowsKeepEveryNodeValueAndDropWhatTheSelectionDrops) {
  Block b(37, 4, 3);
  // Blanked: i below 8 on planes k 0 and 1 (whole cells of class 0) and a scatter of nodes
  // on plane 0; the cells between planes 1 and 2 from i 8 on are all normal.
  for (int k = 0; k < b.K; ++k)
    for (int j = 0; j < b.J; ++j)
      for (int i = 0; i < b.I; ++i) {
        const int n = b.node(i, j, k);
        b.blank[static_cast<size_t>(n)] = (k <= 1 && i < 8) || (k == 0 && n % 11 == 3) ? 0 : 1;
      }
  const std::vector<int> ranges[] = {
      {0, 36, 1, 0, 3, 1, 0, 2, 1}, {2, 35, 1, 1, 3, 1, 0, 2, 1}, {0, 36, 3, 0, 3, 2, 0, 2, 1}};
  for (const std::vector<int>& r : ranges)
    for (int select : {1, 0})
      for (bool fresh : {true, false}) {
        SCOPED_TRACE(testing::Message() << "i " << r[0] << ".." << r[1] << " step " << r[2] << ", selection " << select
                                        << (fresh ? ", fresh" : ", rebuilt"));
        ASSERT_EQ(build(b, r, select, fresh), 0);
        const PART& p = part();
        const int32_t drop = select == 1 ? 0 : 1;
        for (int n = 1; n <= p.nnode; ++n) {
          const int f = p.fnode_map.empty() ? n : p.fnode_map[static_cast<size_t>(n)];
          const int32_t value = b.blank[static_cast<size_t>(f - 1)];
          ASSERT_EQ((*p.iblank)[static_cast<size_t>(n)].value, value) << n;
          ASSERT_EQ(p.nodeid[static_cast<size_t>(n)], value == drop ? -1 : f) << n;
        }
        int shown = 0;
        for (int c = 0; c < p.num_cells; ++c) {
          const bool absent = state(c) == static_cast<uint32_t>(CELL_ABSENT);
          shown += absent ? 0 : 1;
          ASSERT_EQ(p.eleid[HEXA8][static_cast<size_t>(c)], absent ? -1 : c + 1) << c;
        }
        EXPECT_GT(shown, 0);
        EXPECT_LT(shown, p.num_cells);
        EXPECT_EQ(p.num_elems[HEXA8], shown);
        int type = 0, cells = 0, existing = 0;
        ASSERT_EQ(block_reduced_dims(slot_, &type, &cells, &existing, 1, 0), 1);
        EXPECT_EQ(cells, p.num_cells);
        EXPECT_EQ(existing, shown);
      }
}

// The shortcut for selection 2 writes the code words the block model's per-cell pass
// writes, whatever the iblank values (hexa, quad and bar blocks).
TEST_F(BlockParts, WholeSelectionCodesMatchTheBlockModel) {
  for (const auto& dims : {std::vector<int>{4, 3, 3}, std::vector<int>{4, 1, 3}, std::vector<int>{5, 1, 1}}) {
    Block b(dims[0], dims[1], dims[2]);
    for (size_t n = 0; n < b.blank.size(); ++n) b.blank[n] = static_cast<int32_t>((n * 7) % 3);
    ASSERT_EQ(build(b, {0, dims[0] - 1, 1, 0, dims[1] - 1, 1, 0, dims[2] - 1, 1}, 2), 0);
    std::vector<uint32_t> fast;
    for (int c = 0; c < part().num_cells; ++c) fast.push_back((*part().iblank)[static_cast<size_t>(c)].cell_code);
    const int shown = part().num_cell_elems;
    ASSERT_EQ(block_assign_cell_codes(slot_), 1);
    for (int c = 0; c < part().num_cells; ++c)
      EXPECT_EQ(fast[static_cast<size_t>(c)], (*part().iblank)[static_cast<size_t>(c)].cell_code) << c;
    EXPECT_EQ(shown, part().num_cell_elems);
  }
}

// The codes of a whole hexa block, which the build works out per pattern of corner classes
// along the lattice, are those of each cell's own corners by the block model's rules, and
// each state the selection's table gives its shape: over rows of every length around a run
// of eight cells, with blanked corners at every place of a row (its first and last cells
// included), sparse ones (most cells normal), none at all, planes of them just past each
// run of eight cells among normal ones, and values of every class, for both blanking rules
// and both coding selections.
TEST_F(BlockParts, LatticeCodesAreEachCellsOwn) {
  // The class of each shape case: 0 dropped by selection 1, 2 dropped by selection 0.
  constexpr int kClassOfCase[12] = {0, 2, 1, 1, 1, 1, 1, 1, 0, 2, 0, 2};
  struct Case {
    int I, J, K;
    int every;    // a node in `every` is blanked (hashed); 0 none; -s the i planes s, 2 s, ... alone
    int run = 1;  // with every -s: so many planes from each of those on
  };
  // Blanked plane pairs give cells whose two corner columns are alike next to cells whose
  // columns differ, in every row.
  const Case cases[] = {{40, 3, 3, 3}, {9, 4, 3, 5},   {8, 3, 2, 2},   {26, 3, 4, 61},   {17, 2, 2, 0},
                        {3, 3, 3, 4},  {40, 3, 3, -8}, {30, 2, 2, -9}, {40, 3, 3, -8, 2}};
  for (const Case& c : cases)
    for (int type : {DATA_TYPE_PLOT3D, DATA_TYPE_ESTET})
      for (int select : {1, 0}) {
        SCOPED_TRACE(testing::Message() << c.I << " x " << c.J << " x " << c.K << ", one in " << c.every << ", type "
                                        << type << ", selection " << select);
        select_data_type(type);
        Block b(c.I, c.J, c.K);
        for (size_t n = 0; n < b.blank.size(); ++n) {
          const size_t h = (n * 2654435761u) % 997;
          const int i = static_cast<int>(n % static_cast<size_t>(c.I));
          if (c.every < 0) {
            b.blank[n] = i > 0 && i % -c.every < c.run ? 0 : 1;
            continue;
          }
          const bool blanked = c.every > 0 && h % static_cast<size_t>(c.every) == 0;
          b.blank[n] = blanked ? (h % 3 == 0 ? 2 : 0) : h % 29 == 1 ? -3 : 1;
        }
        ASSERT_EQ(build(b, {0, c.I - 1, 1, 0, c.J - 1, 1, 0, c.K - 1, 1}, select), 0);
        const PART& p = part();
        ASSERT_EQ(p.cell_type, HEXA8);
        int shown = 0;
        for (int e = 0; e < p.num_cells; ++e) {
          int classes[8];
          ASSERT_EQ(block_hexa_corner_blanks(slot_, e, 0, classes), 1);
          const int code = block_hexa_cell_code(classes);
          const int klass = kClassOfCase[shape_case_of(code) % 12];
          const uint32_t want_state = klass == 0   ? (select == 1 ? CELL_ABSENT : CELL_FULL)
                                      : klass == 2 ? (select == 1 ? CELL_FULL : CELL_ABSENT)
                                                   : CELL_PARTIAL;
          const uint32_t word = (*p.iblank)[static_cast<size_t>(e)].cell_code;
          ASSERT_EQ(word & CELL_SHAPE_MASK, (static_cast<uint32_t>(code) << 2) & CELL_SHAPE_MASK) << e;
          ASSERT_EQ(word & CELL_STATE_MASK, want_state) << e;
          shown += want_state == CELL_ABSENT ? 0 : 1;
        }
        EXPECT_EQ(p.num_elems[HEXA8], shown);
        int gone = -1;
        delete_part(p.gui_part_num, &gone);
      }
}

// The build of a whole block writes its node values, node ids, cell codes and cell ids in
// one walk of the lattice; the piece-by-piece build that other readers make (begin, a
// scatter per component, finish) writes them pass by pass. Both leave the same part, byte
// for byte, over blocks with rows shorter and longer than a run of sixteen, iblank values
// of every class (0, 1, boundary values above 1 and below 0), both coding selections,
// with and without ids, for both blanking rules, and rebuilt over an earlier build whose
// records hold other bits everywhere.
TEST_F(BlockParts, WholeBlockWalkWritesWhatThePassesWrite) {
  struct Case {
    int I, J, K;
    int type;
    bool ids;
  };
  const Case cases[] = {{37, 4, 3, DATA_TYPE_PLOT3D, true},
                        {17, 5, 2, DATA_TYPE_ESTET, true},
                        {2, 2, 2, DATA_TYPE_PLOT3D, true},
                        {5, 3, 4, DATA_TYPE_ESTET, false},
                        {20, 1, 3, DATA_TYPE_PLOT3D, true}};
  struct Built {
    std::vector<IBLANK_REC> rec;
    std::vector<int32_t> nodeid, eleid;
    int shown = 0, num_elems = 0;
  };
  for (const Case& c : cases)
    for (int select : {1, 0})
      for (bool fresh : {true, false}) {
        SCOPED_TRACE(testing::Message() << c.I << " x " << c.J << " x " << c.K << ", type " << c.type << ", selection "
                                        << select << (c.ids ? "" : ", no ids") << (fresh ? ", fresh" : ", rebuilt"));
        select_data_type(c.type);
        Block b(c.I, c.J, c.K);
        for (size_t n = 0; n < b.blank.size(); ++n) {
          const size_t h = (n * 2654435761u) % 23;
          b.blank[n] = h < 4 ? 0 : h == 5 ? 2 : h == 6 ? -3 : h == 7 ? 7 : 1;
        }
        Built got[2];
        for (int way = 0; way < 2; ++way) {
          BlockPartShape s = whole_shape(b);
          s.node_ids = s.element_ids = c.ids;
          const float* xyz[3] = {b.x.data(), b.y.data(), b.z.data()};
          if (!fresh) {
            // An earlier build of the part under the other selection, over other values.
            std::vector<int32_t> other(b.blank.size(), 0);
            int number = -1;
            slot_ = take_part_slot(9, 9, 1, &number);
            set_block_part_identity(slot_, number, 1, 2, 1 - select);
            ASSERT_EQ(build_block_part(slot_, s, xyz, other.data()), 0);
            // Every bit of the old records set otherwise, so that a record the rebuild
            // neither writes whole nor zeroes shows.
            for (IBLANK_REC& r : part().iblank.writable()) r = IBLANK_REC{0x5a5a5a5a, 0xa5a5a5a5u};
          }
          int number = -1;
          slot_ = take_part_slot(9, 9, fresh ? 1 : 0, &number);
          ASSERT_GE(slot_, 0);
          set_block_part_identity(slot_, number, 1, 2, select);
          if (way == 0) {
            ASSERT_EQ(build_block_part(slot_, s, xyz, b.blank.data()), 0);
          } else {
            ASSERT_EQ(begin_block_part(slot_, s), 0);
            for (int a = 0; a < 3; ++a) scatter_block_component(part(), a, xyz[a], b.blank.data(), s);
            ASSERT_EQ(finish_block_cells(slot_, s), 0);
          }
          const PART& p = part();
          Built& g = got[way];
          g.rec.assign(p.iblank->begin(), p.iblank->end());
          g.nodeid.assign(p.nodeid.begin(), p.nodeid.end());
          if (c.ids) g.eleid.assign(p.eleid[p.cell_type].begin(), p.eleid[p.cell_type].end());
          g.shown = p.num_cell_elems;
          g.num_elems = p.num_elems[p.cell_type];
          int gone = -1;
          delete_part(number, &gone);
        }
        ASSERT_EQ(got[0].rec.size(), got[1].rec.size());
        for (size_t r = 0; r < got[0].rec.size(); ++r) {
          ASSERT_EQ(got[0].rec[r].value, got[1].rec[r].value) << r;
          ASSERT_EQ(got[0].rec[r].cell_code, got[1].rec[r].cell_code) << r;
        }
        EXPECT_EQ(got[0].nodeid, got[1].nodeid);
        EXPECT_EQ(got[0].eleid, got[1].eleid);
        EXPECT_EQ(got[0].shown, got[1].shown);
        EXPECT_EQ(got[0].num_elems, got[1].num_elems);
        // The one cell of the smallest block is blanked; the others show some cells.
        if (c.I * c.J * c.K > 8) {
          EXPECT_GT(got[0].shown, 0);
        }
      }
}

// A part of every node of the block, built piecewise, takes each node's coordinates, id
// and iblank value from file node t, and its z values decide model_is_2d: flat blocks and
// blocks whose only other z is at the last node, on lattices with rows of every length
// around the vector blocks.
TEST_F(BlockParts, WholeBlockScatterTakesEveryNodeAsTheFileHasIt) {
  struct Case {
    int I, J, K;
    bool last_z_differs;
  };
  const Case cases[] = {{3, 2, 2, false}, {17, 5, 3, true}, {4, 3, 1, false}, {33, 1, 2, true}, {1, 1, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.I << " x " << c.J << " x " << c.K << (c.last_z_differs ? ", last z" : ""));
    Block b(c.I, c.J, c.K);
    const size_t nn = b.blank.size();
    for (size_t n = 0; n < nn; ++n) {
      b.x[n] = static_cast<float>(n) * 0.5f;
      b.z[n] = 3.0f;
      b.blank[n] = static_cast<int32_t>(n % 5) - 1;
    }
    if (c.last_z_differs) b.z[nn - 1] = 4.0f;
    BlockPartShape s = whole_shape(b);
    s.track_z = true;
    set_model_is_2d(1);
    first_z = FIRST_Z_UNSET;
    int number = -1;
    slot_ = take_part_slot(5, 5, 1, &number);
    ASSERT_GE(slot_, 0);
    set_block_part_identity(slot_, number, 1, 2, 2);
    const float* xyz[3] = {b.x.data(), b.y.data(), b.z.data()};
    ASSERT_EQ(begin_block_part(slot_, s), 0);
    for (int a = 0; a < 3; ++a) scatter_block_component(part(), a, xyz[a], b.blank.data(), s);
    const PART& p = part();
    ASSERT_EQ(static_cast<size_t>(p.nnode), nn);
    for (size_t t = 1; t <= nn; ++t) {
      ASSERT_EQ((*p.coords)[0][t], b.x[t - 1]) << t;
      ASSERT_EQ((*p.coords)[1][t], b.y[t - 1]) << t;
      ASSERT_EQ((*p.coords)[2][t], b.z[t - 1]) << t;
      ASSERT_EQ(p.nodeid[t], static_cast<int32_t>(t)) << t;
      ASSERT_EQ((*p.iblank)[t].value, b.blank[t - 1]) << t;
    }
    EXPECT_EQ(model_is_2d, c.last_z_differs ? 0 : 1);
    EXPECT_EQ(first_z, 3.0f);
    int gone = -1;
    delete_part(number, &gone);
  }
}

// Rows handed over become the coordinates of a part of the whole block; a sub-range copies
// what it takes and leaves them with the reader.
TEST_F(BlockParts, WholeBlockTakesTheRowsItIsHanded) {
  Block b(3, 2, 2);
  block_count = 1;
  Idim.assign(1, 3);
  Jdim.assign(1, 2);
  Kdim.assign(1, 2);
  for (const bool whole : {true, false}) {
    Array1<float> rows[3];
    for (int c = 0; c < 3; ++c) {
      const std::vector<float>& v = c == 0 ? b.x : c == 1 ? b.y : b.z;
      rows[c].assign(1, 0.0f);
      rows[c].insert(rows[c].end(), v.begin(), v.end());
    }
    const float* const kept = rows[1].data();
    int number = -1;
    slot_ = take_part_slot(whole ? 3 : 4, whole ? 3 : 4, 1, &number);
    set_block_part_identity(slot_, number, 1, 1, 2);
    BlockPartShape s;
    s.dims[0] = 3;
    s.dims[1] = 2;
    s.dims[2] = 2;
    const std::vector<int> r9 = {whole ? 0 : 1, 2, 1, 0, 1, 1, 0, 1, 1};
    std::copy(r9.begin(), r9.end(), s.ranges);
    for (int c = 0; c < 3; ++c) s.adopt_rows[c] = &rows[c];
    const float* xyz[3] = {rows[0].data() + 1, rows[1].data() + 1, rows[2].data() + 1};
    ASSERT_EQ(build_block_part(slot_, s, xyz, nullptr), 0);
    EXPECT_EQ(rows[1].empty(), whole);
    EXPECT_EQ((*part().coords)[1].data() == kept, whole);
    EXPECT_FLOAT_EQ((*part().coords)[0][2], whole ? 10.0f : 20.0f);
    EXPECT_FLOAT_EQ((*part().coords)[2][part().nnode], 1000.0f);
  }
}

TEST_F(BlockParts, RangesOutsideTheBlockBuildNothing) {
  Block b(4, 3, 2);
  for (const auto& r9 : {std::vector<int>{0, 4, 1, 0, 2, 1, 0, 1, 1}, std::vector<int>{-1, 3, 1, 0, 2, 1, 0, 1, 1},
                         std::vector<int>{2, 1, 1, 0, 2, 1, 0, 1, 1}, std::vector<int>{0, 3, 0, 0, 2, 1, 0, 1, 1}}) {
    EXPECT_EQ(build(b, r9, 2), ERR_BAD_PART);
    EXPECT_EQ(part().nnode, 0);
    EXPECT_FALSE(part().coords);
  }
}

// A build may leave its ids to be written on first use; whenever they are first read they
// are what the build would have written. Three ways over one history: the ids read after
// every step; read first once the records were changed in place (a new selection's codes,
// then every record written over); read first once the part was rebuilt in place from a
// smaller block (the entries past its nodes and cells keep the first build's numbers).
// Over a hexa lattice (coded in one walk), a flat block (coded cell by cell), a block
// without iblank values and a stepped sub-range (its ids written at once), each selection.
TEST_F(BlockParts, IdsReadLateAreThoseTheBuildWrote) {
  struct Case {
    int I, J, K;
    bool iblanked, sub;
  };
  const Case cases[] = {
      {19, 4, 3, true, false}, {19, 4, 1, true, false}, {19, 4, 3, false, false}, {19, 4, 3, true, true}};
  struct Ids {
    std::vector<int32_t> nodes, cells;
    bool operator==(const Ids&) const = default;
  };
  for (const Case& c : cases)
    for (int select : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << c.I << " x " << c.J << " x " << c.K << (c.iblanked ? "" : ", no iblank")
                                      << (c.sub ? ", sub-range" : "") << ", selection " << select);
      select_data_type(DATA_TYPE_PLOT3D);
      Block big(c.I, c.J, c.K), small(c.I - 2, c.J, c.K);
      for (Block* b : {&big, &small})
        for (size_t n = 0; n < b->blank.size(); ++n) {
          const size_t h = (n * 2654435761u + static_cast<size_t>(b->I)) % 13;
          b->blank[n] = h < 3 ? 0 : h == 4 ? 5 : 1;
        }
      auto build_from = [&](const Block& b, bool create) {
        BlockPartShape s = whole_shape(b);
        s.iblanked = c.iblanked;
        if (c.sub) s.ranges[2] = 2;
        int number = -1;
        slot_ = take_part_slot(9, 9, create ? 1 : 0, &number);
        ASSERT_GE(slot_, 0);
        set_block_part_identity(slot_, number, 1, c.iblanked ? 2 : 1, select);
        const float* xyz[3] = {b.x.data(), b.y.data(), b.z.data()};
        ASSERT_EQ(build_block_part(slot_, s, xyz, c.iblanked ? b.blank.data() : nullptr), 0);
      };
      auto read = [&] {
        const PART& p = part();
        return Ids{{p.nodeid.begin(), p.nodeid.end()}, {p.eleid[p.cell_type].begin(), p.eleid[p.cell_type].end()}};
      };
      Ids built[3], rebuilt[3];
      for (int way = 0; way < 3; ++way) {
        build_from(big, true);
        if (way == 0) built[way] = read();
        if (c.iblanked) {
          part().iblank_select = (select + 1) % 3;
          ASSERT_EQ(block_assign_cell_codes(slot_), 1);
          for (IBLANK_REC& r : part().iblank.writable()) r = IBLANK_REC{0x5a5a5a5a, 0xa5a5a5a5u};
        }
        if (way == 1) built[way] = read();
        build_from(small, false);
        rebuilt[way] = read();
        int gone = -1;
        delete_part(9, &gone);
      }
      EXPECT_EQ(built[0], built[1]);
      EXPECT_EQ(rebuilt[0], rebuilt[1]);
      EXPECT_EQ(rebuilt[0], rebuilt[2]);
      // What the first build wrote: node n's number (its file node's on the sub-range), -1
      // where the selection drops it; the cells of the lattice are numbered in order, -1
      // where absent.
      const Ids& first = built[0];
      ASSERT_EQ(first.nodes.size(), c.sub ? static_cast<size_t>((c.I + 1) / 2 * c.J * c.K + 1) : big.blank.size() + 1);
      if (!c.sub) {
        for (size_t n = 1; n < first.nodes.size(); ++n) {
          const bool dropped = c.iblanked && select != 2 && big.blank[n - 1] == (select == 1 ? 0 : 1);
          ASSERT_EQ(first.nodes[n], dropped ? -1 : static_cast<int32_t>(n)) << "node " << n;
        }
      }
      for (size_t m = 0; m < first.cells.size(); ++m)
        ASSERT_TRUE(first.cells[m] == static_cast<int32_t>(m) + 1 || (first.cells[m] == -1 && c.iblanked)) << m;
      // The rebuilt part is smaller: its arrays keep the first build's entries past it.
      const Ids& last = rebuilt[0];
      ASSERT_EQ(last.nodes.size(), first.nodes.size());
      ASSERT_EQ(last.cells.size(), first.cells.size());
      const size_t nodes_now = c.sub ? static_cast<size_t>((c.I - 1) / 2 * c.J * c.K) : small.blank.size();
      EXPECT_TRUE(std::equal(first.nodes.begin() + static_cast<long>(nodes_now) + 1, first.nodes.end(),
                             last.nodes.begin() + static_cast<long>(nodes_now) + 1));
    }
}

// A part's arrays are archived with the same bytes whether its ids were still pending
// when it was saved or had been read before.
TEST_F(BlockParts, ArchiveIsTheSameWithIdsPendingOrRead) {
  set_node_id_mode(IDS_ASSIGN, 0);
  set_element_id_mode(IDS_ASSIGN, 0);
  Block b(19, 4, 3);
  for (size_t n = 0; n < b.blank.size(); n += 5) b.blank[n] = 0;
  std::vector<char> saved[2];
  for (int way = 0; way < 2; ++way) {
    ASSERT_EQ(build(b, {0, 18, 1, 0, 3, 1, 0, 2, 1}, 1), 0);
    if (way == 1) {
      // Node 1 is blanked, and its cell takes the code of a cell with a blanked corner.
      EXPECT_EQ(part().nodeid[1], -1);
      EXPECT_EQ(part().nodeid[2], 2);
      EXPECT_EQ(part().eleid[HEXA8][1], 2);
    }
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_GE(save_part_arrays(f, part()), 0);
    saved[way].resize(static_cast<size_t>(std::ftell(f)));
    std::rewind(f);
    ASSERT_EQ(std::fread(saved[way].data(), 1, saved[way].size(), f), saved[way].size());
    std::fclose(f);
    int gone = -1;
    delete_part(7, &gone);
  }
  EXPECT_GT(saved[0].size(), b.blank.size() * 4);
  EXPECT_EQ(saved[0], saved[1]);
}

TEST_F(BlockParts, NewPartReplacesThePartOfItsNumberAndARebuildKeepsTheSlot) {
  Block b(3, 3, 2);
  ASSERT_EQ(build(b, {0, 2, 1, 0, 2, 1, 0, 1, 1}, 2, true, 5), 0);
  ASSERT_EQ(build(b, {0, 1, 1, 0, 2, 1, 0, 1, 1}, 2, true, 5), 0);
  EXPECT_EQ(part_count, 1);
  EXPECT_EQ(part_slot(5), slot_);
  EXPECT_EQ(part().nnode, 12);
  const int slot = slot_;
  ASSERT_EQ(build(b, {0, 2, 2, 0, 2, 1, 0, 1, 1}, 1, false, 5), 0);
  EXPECT_EQ(slot_, slot);
  EXPECT_EQ(part().nnode, 12);
  EXPECT_EQ(part().iblank_select, 1);
  EXPECT_EQ(part().gui_part_num, 5);
}

}  // namespace
}  // namespace varnix
