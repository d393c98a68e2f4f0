// Iblanking of structured blocks: the corner classes of a cell from its nodes' iblank
// values, the shape code of each cell (shown whole, not at all, or as a smaller solid with
// its blanked corners collapsed), the faces or edges of each shape in the normal view and in
// the complement (blanked-side) view, and the walk over a block's present cells. It stands
// on block_model; the codes' bits and collapse lists, which both read, are cell_shapes'.
#pragma once

#include <cstdint>

#include "server/store/cell_shapes.h"

namespace varnix {

// Corner classes: 0 blanked, 1 normal, 3 on a marked boundary (all 1 when iblank_select 2).
// Hexa classes in the order 4 di + 2 dj + dk, quad classes 2 da + db. 1; -1 for a cell
// outside the level's cells or a part without iblank records.
int block_hexa_corner_blanks(int slot, int cell, int level, int classes[8]);
int block_quad_corner_blanks(int slot, int cell, int level, int classes[4]);
int block_bar_end_blanks(int slot, int cell, int ignored, int classes[2]);

int block_hexa_cell_code(const int classes[8]);
int block_quad_cell_code(const int classes[4]);
int block_bar_cell_code(const int classes[2]);

// Faces (hexa), edges (quad) or 1/0 (bar) of the shape in the view.
int block_code_corner(int code, int complement);
// Nodes of face (hexa codes) or edge (quad codes) number `face` of the shape; 3 or 4 for a
// face, 2 for an edge, 0 otherwise. out entries beyond the count are -1.
int block_hexa_subcell_nodes(int face, const int cell_nodes[8], int code, int complement, int out[4]);
// Nodes of a quad cell's shape: 3 for a triangle, 4 for a full quad, else 0 (out zeroed).
int block_quad_subcell_nodes(const int cell_nodes[4], int code, int complement, int out[4]);

// One present cell of a block part as the walk below gives it: its nodes (a partly blanked
// cell's collapsed list, as block_elem_nodes gives it) and, for a partly blanked cell of an
// iblanked block, the polygons of its shape in the part's view: the quad cell's one
// polygon, or up to seven faces of a hexa cell, each `length` nodes, one after another in
// refs. A whole cell has no polygons listed: its faces are those of its type.
struct BlockCell {
  int cell = 0;
  int32_t corners[8] = {};
  bool partial = false;
  int polygons = 0;
  int start[7] = {};
  int length[7] = {};
  int refs[28] = {};
};
using BlockCellVisitor = void (*)(const BlockCell& cell, void* context);
// Walks the present cells of the block part in the slot, in cell order, calling visit once
// per cell. 1; -1 for an empty slot, an unstructured part, or cells of another type than
// bar2, quad4 and hexa8.
int walk_block_cells(int slot, BlockCellVisitor visit, void* context);
// The same with any callable taking a const BlockCell&.
template <class F>
int for_each_block_cell(int slot, F&& f) {
  return walk_block_cells(
      slot, [](const BlockCell& c, void* ctx) { (*static_cast<F*>(ctx))(c); }, &f);
}

// Computes and stores the code and state of every cell of an iblanked block (after its
// nodes, iblank values, cell_type and num_cells are set), then num_cell_elems and the
// element count of the cell type. 1, or -1 when the part has no iblank records for them.
int block_assign_cell_codes(int slot);
// The same for a part of a whole hexa block at step 1, in one walk of its lattice that
// writes records 0..nnode whole, whatever they held (record 0 no value, node f's record
// values[f - 1], the records past the last cell no code, every other bit zero). false,
// with nothing written, when the part is not a plain hexa lattice. classes, when given, are
// those iblank_classes_of_values gives of the values (node f's at f - 1), readable
// IBLANK_CLASS_PAD bytes past the last node's: the walk then takes them instead of working
// them out again.
bool block_codes_by_lattice(int slot, const int32_t* values, const uint8_t* classes = nullptr);

// The class of each corner value the cell codes are worked out from: 0 for 0, 1 for 1, 3
// for any other value. out[m] for values[m], m < n, in one pass that vectorises, so that a
// reader can class a block's values while they are in the cache.
void iblank_classes_of_values(uint8_t* out, const int32_t* values, int n);
// Bytes past the last node that the lattice walk reads of the classes it is given.
inline constexpr int IBLANK_CLASS_PAD = 16;

}  // namespace varnix
