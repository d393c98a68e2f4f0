// Iblanking of structured blocks: the corner classes of a cell from its nodes' iblank
// values, the shape code of each cell (shown whole, not at all, or as a smaller solid with
// its blanked corners collapsed), the faces or edges of each shape in the normal view and in
// the complement (blanked-side) view, and the walk over a block's present cells. It stands
// on block_model; the codes' bits and collapse lists, which both read, are cell_shapes'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "server/store/cell_shapes.h"
#include "server/store/part_table.h"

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
// with nothing written, when the part is not a plain hexa lattice.
bool block_codes_by_lattice(int slot, const int32_t* values);

// The records of a part of a whole block written as a reader reads the block's iblank
// values, each piece while it is in the cache, so that the values need no array of their
// own: record 0 no value, node f's record its value, and on a block of two planes or more
// on every axis each cell's code under an iblank selection (0 or 1), as
// block_codes_by_lattice writes them. A slab of cells is coded as soon as the values of
// its upper plane are in, its records being still in the cache then.
class IblankRecordStream {
 public:
  // The values a stream of a block of these node counts keeps at once, the room its
  // window must have.
  static long long window_values(const int dims[3]);
  // rec: the block's nodes + 1 records; classes: room for a class byte per node and
  // IBLANK_CLASS_PAD more; window: room for window_values(dims) values; dims: the block's
  // node counts along i, j and k.
  IblankRecordStream(IBLANK_REC* rec, uint8_t* classes, int32_t* window, const int dims[3], int select);
  ~IblankRecordStream();
  IblankRecordStream(const IblankRecordStream&) = delete;
  IblankRecordStream& operator=(const IblankRecordStream&) = delete;
  // Where the next values may be read to, so that add takes them where they are: up to *k
  // of them, *k lowered to what fits.
  int32_t* room(size_t* k);
  // The block's next k values, byte-reversed when `reversed` (they are turned round where
  // they are); the classes they hold, as bits: 1 for a 0, 2 for a 1, 8 for any other.
  unsigned add(int32_t* values, size_t k, bool reversed);
  // Once every value is in: the records past the last cell.
  void finish();
  // Then the rule the cells were coded by, for block_take_lattice_codes (-1 when they were
  // not), and the cells not absent.
  int rule() const;
  long long existing() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Takes the codes an IblankRecordStream wrote for the part in the slot (its records, with
// the rule and count the stream gave) as block_assign_cell_codes would have worked them
// out: true, with the shown cell count set, when the part is a plain hexa lattice and the
// rule is the one its selection codes by now; false, with nothing changed, else.
bool block_take_lattice_codes(int slot, int rule, long long existing);

// Bytes past the last node that the lattice walk reads of the classes it is given.
inline constexpr int IBLANK_CLASS_PAD = 16;

}  // namespace varnix
