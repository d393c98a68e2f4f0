// The shape codes of structured cells: the bits of a cell's cell_code word (state, case,
// orientation, variant) and the collapse list of each shape, in the part's view and in the
// complement (blanked-side) view. Plain tables: no part, no iblank array.
#pragma once

#include <cstdint>

namespace varnix {

// cell_code bits: 0-1 state, 2-5 case, 6-8 orientation r, 9-11 variant g.
inline constexpr uint32_t CELL_STATE_MASK = 0x3u;
inline constexpr uint32_t CELL_SHAPE_MASK = 0xFFCu;  // bits 2-11: the shape code << 2
enum CellState : int { CELL_ABSENT = 0, CELL_PARTIAL = 1, CELL_FULL = 2 };

// Shape codes are case + 16 r + 128 g.
inline constexpr int shape_code(int shape_case, int r, int g) { return shape_case + 16 * r + 128 * g; }
inline constexpr int shape_case_of(int code) { return code & 15; }

// 1 with the collapse list of a code (8 positions of a hexa cell, 4 of a quad cell), or -1
// when the case has no shape in the view.
int decode_cell_shape(int code, int* list, int complement);

}  // namespace varnix
