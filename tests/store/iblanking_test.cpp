#include "server/store/iblanking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "tests/store/block_fixtures.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

class Iblanking : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_all_state(); }
  void TearDown() override { test::reset_all_state(); }
};

// Offsets (di, dj, dk) of the node positions of a hexa cell, and their class indices.
constexpr int POS_OFF[8][3] = {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}, {0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
int class_index(int pos) { return 4 * POS_OFF[pos][0] + 2 * POS_OFF[pos][1] + POS_OFF[pos][2]; }

std::vector<int> list_of(int code, int complement, int n = 8) {
  int l[8];
  if (decode_cell_shape(code, l, complement) < 0) return {};
  return std::vector<int>(l, l + n);
}

TEST_F(Iblanking, EveryHexaCornerPatternGivesConsistentShapes) {
  data_type = 0;
  int partial = 0;
  for (int pattern = 0; pattern < 256; ++pattern) {
    int classes[8];
    for (int c = 0; c < 8; ++c) classes[c] = (pattern >> c) & 1 ? 0 : 1;
    const int code = block_hexa_cell_code(classes);
    const int sc = shape_case_of(code);
    ASSERT_LE(sc, 6) << pattern;
    EXPECT_EQ(sc == 1, pattern == 0) << pattern;
    if (sc >= 2) ++partial;
    for (int comp = 0; comp <= 1; ++comp) {
      int l[8];
      const int ok = decode_cell_shape(code, l, comp);
      int nodes[8] = {10, 11, 12, 13, 14, 15, 16, 17};
      int out[4];
      int faces = 0;
      while (faces < 10 && block_hexa_subcell_nodes(faces, nodes, code, comp, out) > 0) ++faces;
      EXPECT_EQ(faces, block_code_corner(code, comp)) << "pattern " << pattern << " view " << comp;
      if (ok < 0) {
        EXPECT_EQ(faces, 0);
        continue;
      }
      for (int p = 0; p < 8; ++p) {
        ASSERT_GE(l[p], 0);
        ASSERT_LT(l[p], 8);
        EXPECT_EQ(l[l[p]], l[p]) << "kept positions map onto themselves";
        const bool blanked = (pattern >> class_index(l[p])) & 1;
        EXPECT_FALSE(!comp && blanked) << "the in view keeps no blanked corner, pattern " << pattern;
      }
      if (comp) {
        for (int p = 0; p < 8; ++p)
          EXPECT_TRUE(!((pattern >> class_index(p)) & 1) || std::find(l, l + 8, p) != l + 8)
              << "the complement keeps blanked corners, pattern " << pattern;
      }
      // Faces are 3 or 4 nodes of the shape, each turning outwards.
      for (int f = 0; f < faces; ++f) {
        const int n = block_hexa_subcell_nodes(f, nodes, code, comp, out);
        ASSERT_TRUE(n == 3 || n == 4);
        EXPECT_TRUE(n == 4 || out[3] == -1);
        double c[3] = {0, 0, 0}, normal[3] = {0, 0, 0};
        int pts[4][3];
        for (int i = 0; i < n; ++i) {
          const int pos = out[i] - 10;
          ASSERT_NE(std::find(l, l + 8, pos), l + 8);
          for (int a = 0; a < 3; ++a) {
            pts[i][a] = POS_OFF[pos][a];
            c[a] += pts[i][a] / static_cast<double>(n);
          }
        }
        for (int i = 0; i < n; ++i) {
          const int* p = pts[i];
          const int* q = pts[(i + 1) % n];
          normal[0] += (p[1] - q[1]) * (p[2] + q[2]);
          normal[1] += (p[2] - q[2]) * (p[0] + q[0]);
          normal[2] += (p[0] - q[0]) * (p[1] + q[1]);
        }
        // The shape's centre lies behind every face.
        double centre[3] = {0, 0, 0};
        std::set<int> kept(l, l + 8);
        for (int pos : kept)
          for (int a = 0; a < 3; ++a) centre[a] += POS_OFF[pos][a] / static_cast<double>(kept.size());
        double side = 0;
        for (int a = 0; a < 3; ++a) side += normal[a] * (c[a] - centre[a]);
        EXPECT_GT(side, 0) << "pattern " << pattern << " view " << comp << " face " << f;
      }
    }
  }
  EXPECT_GT(partial, 0);
}

TEST_F(Iblanking, NamedHexaShapes) {
  data_type = 0;
  auto code_of = [](std::initializer_list<std::array<int, 3>> blanked) {
    int classes[8];
    std::fill(classes, classes + 8, 1);
    for (auto b : blanked) classes[4 * b[0] + 2 * b[1] + b[2]] = 0;
    return block_hexa_cell_code(classes);
  };
  const int one = code_of({{0, 0, 0}});
  EXPECT_EQ(one, shape_code(3, 0, 0));
  EXPECT_EQ(list_of(one, 0), (std::vector<int>{0, 1, 2, 3, 5, 5, 6, 7}));
  EXPECT_EQ(list_of(one, 1), (std::vector<int>{0, 0, 0, 0, 4, 5, 5, 7}));
  EXPECT_EQ(code_of({{0, 0, 0}, {1, 1, 1}}), 0);
  const int face_i = code_of({{0, 0, 0}, {0, 0, 1}, {0, 1, 0}});
  EXPECT_EQ(face_i, shape_code(4, 7, 1));
  EXPECT_EQ(list_of(face_i, 0), (std::vector<int>{1, 1, 2, 3, 7, 6, 6, 7}));
  const int face_k = code_of({{0, 0, 1}, {0, 1, 1}, {1, 0, 1}});
  EXPECT_EQ(face_k, shape_code(4, 3, 4));
  EXPECT_EQ(list_of(face_k, 0), (std::vector<int>{2, 2, 2, 2, 4, 5, 6, 7}));
  // An edge along k: a wedge with r = N(1,1,0) = 3.
  const int edge = code_of({{0, 0, 0}, {0, 0, 1}});
  EXPECT_EQ(edge, shape_code(5, 3, 4));
  EXPECT_EQ(list_of(edge, 0), (std::vector<int>{1, 1, 2, 3, 5, 5, 6, 7}));
  // Golden faces of the tetrahedron kept at (0,0,0) (the complement of one cut corner).
  int nodes[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  std::set<std::set<int>> faces;
  int out[4];
  for (int f = 0; f < block_code_corner(one, 1); ++f) {
    const int n = block_hexa_subcell_nodes(f, nodes, one, 1, out);
    faces.insert(std::set<int>(out, out + n));
  }
  EXPECT_EQ(faces, (std::set<std::set<int>>{{4, 5, 7}, {0, 4, 5}, {0, 4, 7}, {0, 5, 7}}));
  // Without "partial_elements" a PLOT3D cell with a blanked corner is out.
  data_type = 1;
  partial_elements = 0;
  EXPECT_EQ(code_of({{0, 0, 0}}), 0);
  partial_elements = 1;
  EXPECT_EQ(code_of({{0, 0, 0}}), shape_code(3, 0, 0));
}

TEST_F(Iblanking, QuadAndBarCodes) {
  data_type = 0;
  // Class index 2 da + db; position 2 is (1,1), class index 3.
  int q[4] = {1, 1, 1, 0};
  const int code = block_quad_cell_code(q);
  EXPECT_EQ(code, shape_code(7, 0, 0));
  EXPECT_EQ(list_of(code, 0, 4), (std::vector<int>{0, 1, 3, 3}));
  int nodes[4] = {10, 11, 12, 13}, out[4];
  EXPECT_EQ(block_quad_subcell_nodes(nodes, code, 0, out), 3);
  EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{10, 13, 11, 0}));
  EXPECT_EQ(block_code_corner(code, 0), 3);
  EXPECT_EQ(block_hexa_subcell_nodes(2, nodes, code, 0, out), 2);
  EXPECT_EQ(out[0], 13);
  EXPECT_EQ(out[1], 10);
  int full[4] = {1, 1, 1, 1};
  EXPECT_EQ(block_quad_cell_code(full), 9);
  EXPECT_EQ(block_quad_subcell_nodes(nodes, 9, 1, out), 0);
  data_type = 4;
  int estet[4] = {0, 3, 3, 3};
  EXPECT_EQ(block_quad_cell_code(estet), 8);
  int bar[2] = {1, 0};
  EXPECT_EQ(block_bar_cell_code(bar), 10);
  EXPECT_EQ(block_code_corner(10, 0), 0);
  EXPECT_EQ(block_code_corner(10, 1), 1);
  EXPECT_EQ(block_hexa_subcell_nodes(0, nodes, 10, 1, out), 0);
}

TEST_F(Iblanking, BlockCellsCarryTheirCodesAndCollapse) {
  data_type = 0;
  const int slot = test::make_block_part(1, 3, 2, 2, true);  // two hexa cells
  PART& p = *Parts[0];
  (*p.iblank)[1].value = 0;  // corner (0,0,0) of cell 0
  ASSERT_EQ(block_assign_cell_codes(slot), 1);
  EXPECT_EQ((*p.iblank)[0].cell_code & 3u, 1u);
  EXPECT_EQ((*p.iblank)[1].cell_code & 3u, 2u);
  EXPECT_EQ(p.num_cell_elems, 2);
  int n[8];
  ASSERT_EQ(block_elem_nodes(slot, HEXA8, 0, n, 0), 1);
  // Full list 7 10 11 8 1 4 5 2; position 4 takes the node of position 5.
  EXPECT_EQ(std::vector<int>(n, n + 8), (std::vector<int>{7, 10, 11, 8, 4, 4, 5, 2}));

  // The blanked side shows the tetrahedron of the blanked corner, and the full cell goes.
  p.iblank_select = 0;
  ASSERT_EQ(block_assign_cell_codes(slot), 1);
  EXPECT_EQ(p.num_cell_elems, 1);
  ASSERT_EQ(block_elem_nodes(slot, HEXA8, 0, n, 0), 1);
  EXPECT_EQ(std::vector<int>(n, n + 8), (std::vector<int>{7, 7, 7, 7, 1, 4, 4, 2}));
  EXPECT_EQ(block_elem_nodes(slot, HEXA8, 1, n, 0), -1);

  // With iblank_select 2 every cell is whole.
  p.iblank_select = 2;
  ASSERT_EQ(block_assign_cell_codes(slot), 1);
  ASSERT_EQ(block_elem_nodes(slot, HEXA8, 0, n, 0), 1);
  EXPECT_EQ(n[4], 1);

  // The second level collapses with its own records.
  p.iblank_select = 1;
  ASSERT_EQ(block_assign_cell_codes(slot), 1);
  p.num_cells2 = p.num_cells;
  for (int a = 0; a < 3; ++a) p.ijk2[a] = p.ijk[a];
  auto& ib2 = p.iblank2.make();
  ib2 = *p.iblank;
  for (auto& r : ib2) r.cell_code = (r.cell_code & ~3u) | 2u;
  ASSERT_EQ(block_elem_nodes(slot, HEXA8, 0, n, 1), 1);
  EXPECT_EQ(n[4], 1);
  ASSERT_EQ(block_elem_nodes(slot, HEXA8, 0, n, 0), 1);
  EXPECT_EQ(n[4], 4);
}

// The codes of a whole hexa lattice are those each cell gets from its own corners, for
// every selection, with and without partial elements, under either family of rules, on
// random fields of every value class (0, 1, and others below and above) over lattices of a
// few slabs; the bits of the record above the code stay as they were. The walk takes the
// cells of a row eight at a time, a group of normal cells in one store: rows of one short
// group, of one whole group and of several with a short last one, on dense fields (no group
// is all normal) and on a sparse one, where most groups are, and some have their only other
// corner in the column just after them.
TEST_F(Iblanking, LatticeCodesAreThoseOfEachCell) {
  constexpr uint32_t kHighBits = 0xA5A5A000u;
  // I, J, K and the spread of the draw r of each node: 0 for r 3 or 4, -1 for 5, 2 for 6,
  // else 1.
  const int lattices[][4] = {{5, 4, 3, 7}, {9, 6, 5, 7}, {20, 5, 3, 7}, {37, 9, 8, 600}};
  for (int number = 1; number <= 4; ++number) {
    const int* size = lattices[number - 1];
    const int slot = test::make_block_part(number, size[0], size[1], size[2], true);
    PART& p = *Parts[static_cast<size_t>(slot)];
    unsigned seed = 7u * static_cast<unsigned>(number);
    for (int n = 1; n <= p.nnode; ++n) {
      seed = seed * 1103515245u + 12345u;
      const int r = static_cast<int>((seed >> 16) % static_cast<unsigned>(size[3]));
      (*p.iblank)[static_cast<size_t>(n)].value = r < 3 || r > 6 ? 1 : r < 5 ? 0 : r == 5 ? -1 : 2;
    }
    for (auto& rec : *p.iblank) rec.cell_code = kHighBits;
    for (int type : {DATA_TYPE_PLOT3D, DATA_TYPE_ESTET})
      for (int partial : {0, 1})
        for (int select : {0, 1, 2}) {
          data_type = type;
          partial_elements = partial;
          p.iblank_select = select;
          ASSERT_EQ(block_assign_cell_codes(slot), 1);
          for (int e = 0; e < p.num_cells; ++e) {
            int classes[8];
            ASSERT_EQ(block_hexa_corner_blanks(slot, e, 0, classes), 1);
            const uint32_t word = (*p.iblank)[static_cast<size_t>(e)].cell_code;
            const uint32_t code = (word & CELL_SHAPE_MASK) >> 2;
            EXPECT_EQ(code, (static_cast<uint32_t>(block_hexa_cell_code(classes)) << 2 & CELL_SHAPE_MASK) >> 2)
                << type << " " << partial << " " << select << " cell " << e;
            EXPECT_EQ(word & ~(CELL_SHAPE_MASK | CELL_STATE_MASK), kHighBits) << "cell " << e;
          }
        }
  }
}

}  // namespace
}  // namespace varnix
