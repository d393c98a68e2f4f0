/*
 * Turns the shape code of a structured cell into a collapse list, which makes a tetra, wedge or
 * triangle out of a hexa or quad by repeating nodes. The decoder splits the code into case,
 * orientation and variant, picks one constant table row and copies it out. The complement view
 * picks the row for the other side of the cut.
 */
#include "server/store/cell_shapes.h"

#include <algorithm>

namespace varnix {

namespace {

// The variant g of a code picks one of the three axes of a cut or wedge: 1 i, 2 j, 4 k.
constexpr int VARIANT_BLOCK[8] = {0, 0, 1, 0, 2, 0, 0, 0};

// Collapse lists by orientation r: each position of the cell's node list gives the position
// whose node it takes (a kept corner takes its own).
constexpr int TETRA[8][8] = {{0, 0, 0, 0, 4, 5, 5, 7}, {3, 3, 3, 3, 4, 6, 6, 7}, {1, 1, 1, 1, 4, 5, 6, 6},
                             {2, 2, 2, 2, 5, 5, 6, 7}, {0, 1, 1, 3, 4, 4, 4, 4}, {0, 0, 2, 3, 7, 7, 7, 7},
                             {0, 1, 2, 2, 5, 5, 5, 5}, {1, 1, 2, 3, 6, 6, 6, 6}};
// Row r moves onto a neighbour the corner that TETRA[r] keeps with its three neighbours. For r =
// 0, corner 4 takes node 5 here, while TETRA keeps 0, 4, 5 and 7.
constexpr int CUT1[8][8] = {{0, 1, 2, 3, 5, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 6}, {0, 1, 2, 3, 4, 4, 6, 7},
                            {0, 1, 2, 3, 4, 5, 7, 7}, {1, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 2, 4, 5, 6, 7},
                            {0, 0, 2, 3, 4, 5, 6, 7}, {0, 1, 3, 3, 4, 5, 6, 7}};
// Each row keeps the four nodes of TETRA[r] and a fifth set by the axis: for r = 0 it is node 1, 3
// or 6.
constexpr int CUT3[3][8][8] = {{{0, 1, 1, 0, 4, 5, 7, 7},
                                {3, 2, 2, 3, 4, 6, 6, 7},
                                {0, 1, 1, 0, 4, 5, 6, 6},
                                {3, 2, 2, 3, 5, 5, 6, 7},
                                {0, 1, 3, 3, 4, 5, 5, 4},
                                {0, 0, 2, 3, 7, 6, 6, 7},
                                {0, 1, 2, 2, 4, 5, 5, 4},
                                {1, 1, 2, 3, 7, 6, 6, 7}},
                               {{0, 0, 3, 3, 4, 5, 5, 7},
                                {0, 0, 3, 3, 4, 6, 6, 7},
                                {1, 1, 2, 2, 4, 5, 6, 6},
                                {1, 1, 2, 2, 5, 5, 6, 7},
                                {0, 1, 1, 3, 4, 4, 7, 7},
                                {0, 0, 2, 3, 4, 4, 7, 7},
                                {0, 1, 2, 2, 5, 5, 6, 6},
                                {1, 1, 2, 3, 5, 5, 6, 6}},
                               {{0, 0, 0, 0, 4, 5, 6, 7},
                                {3, 3, 3, 3, 4, 5, 6, 7},
                                {1, 1, 1, 1, 4, 5, 6, 7},
                                {2, 2, 2, 2, 4, 5, 6, 7},
                                {0, 1, 2, 3, 4, 4, 4, 4},
                                {0, 1, 2, 3, 7, 7, 7, 7},
                                {0, 1, 2, 3, 5, 5, 5, 5},
                                {0, 1, 2, 3, 6, 6, 6, 6}}};
constexpr int WEDGE[3][4][8] = {
    {{0, 0, 3, 3, 4, 5, 6, 7}, {1, 1, 2, 2, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 4, 7, 7}, {0, 1, 2, 3, 5, 5, 6, 6}},
    {{0, 1, 1, 0, 4, 5, 6, 7}, {3, 2, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 5, 4}, {0, 1, 2, 3, 7, 6, 6, 7}},
    {{0, 1, 1, 3, 4, 5, 5, 7}, {0, 2, 2, 3, 4, 6, 6, 7}, {0, 1, 2, 2, 4, 5, 6, 6}, {1, 1, 2, 3, 5, 5, 6, 7}}};
// Entries r and 7 - r add up to 3, and WEDGE rows s and 3 - s are the two halves of one cut; the
// complement view relies on both.
constexpr int WEDGE_SEL[3][8] = {{0, 0, 1, 1, 2, 2, 3, 3}, {0, 1, 0, 1, 2, 3, 2, 3}, {0, 1, 2, 3, 0, 1, 2, 3}};
constexpr int TRI[4][4] = {{0, 1, 3, 3}, {0, 2, 2, 3}, {0, 1, 2, 0}, {3, 1, 2, 3}};
}  // namespace

// The code comes without the two state bits of cell_code. Example: 309 = 5 + 16 * 3 + 128 * 2 is
// case 5, r = 3, axis 1, so WEDGE[1][1], or WEDGE[1][2] in the complement.
int decode_cell_shape(int code, int* list, int complement) {
  const int c = shape_case_of(code);
  const int r = (code >> 4) & 7;
  const int d = VARIANT_BLOCK[(code >> 7) & 7];
  const int* row = nullptr;
  static constexpr int IDENTITY[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  int n = 8;
  switch (c) {
    case 0: row = complement ? IDENTITY : nullptr; break;
    case 1: row = complement ? nullptr : IDENTITY; break;
    case 2: row = complement ? CUT1[r] : TETRA[r]; break;
    case 3: row = complement ? TETRA[r] : CUT1[r]; break;
    case 4: row = complement ? CUT1[r] : CUT3[d][r]; break;
    case 5: row = WEDGE[d][WEDGE_SEL[d][complement ? 7 - r : r]]; break;
    case 6: row = complement ? CUT3[d][r] : CUT1[r]; break;
    case 7:
      row = TRI[complement ? 3 - (r & 3) : (r & 3)];
      n = 4;
      break;
    case 8:
      row = complement ? IDENTITY : nullptr;
      n = 4;
      break;
    case 9:
      row = complement ? nullptr : IDENTITY;
      n = 4;
      break;
    default: row = nullptr;
  }
  // The list is left untouched here, so test the result before reading it.
  if (row == nullptr) return -1;
  std::copy(row, row + n, list);
  return 1;
}

}  // namespace varnix
