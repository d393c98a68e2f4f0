// The isosurface of a whole block of hexahedra by row passes: the nodes' sides classified
// row by row, the cells holding the value found from the rows around them, and each such
// cell cut into the engine's isonode and isopoly lists with its cut points looked up by
// the block's edges (no hash, no iso-cell working set).
#pragma once

#include <cstdint>

namespace varnix {

struct PART;

// True when the row passes serve the part and field: a block without iblanking whose
// cells are all whole hexahedra, the field at every node with no undefined value.
bool iso_block_served(const PART& p, int field_var);

// Cuts the block in the slot at the value into the isonode and isopoly lists exactly as
// the cell-list engine would from the part's full working set: the same cells in the
// same order, so the same isonode numbers and polygons. The working set is not touched.
// 1; -1 on a failure (error set); 0 when the block turned out not to be one the passes
// serve (nothing stored: the caller takes the cell-list engine).
int iso_block_polys(int slot, int field_var, int keep_parent, int realtime, float iso);

// Cuts the listed cells of a block (ascending numbers, those of the working set's window
// that hold the value) into the lists create_isopolys has just emptied, as its serial cut
// would, with the isonodes looked up by edge: 1, -1, or 0 when the part is no block of
// whole hexahedra (nothing stored: the caller cuts the cells itself).
int iso_block_cut_cells(int slot, int field_var, int keep_parent, int realtime, float iso, const int32_t* cells,
                        int count);

// 1: served blocks take the row passes; tests set 0 to compare with the cell-list engine.
extern int iso_block_rows;

// Cut cells per stretch of the cut on the pool, at least (fewer: one thread cuts); tests
// set it low to split small blocks.
extern int iso_block_stretch_cells;

// 1: a realtime cut writes its triangles with vector permutes where the processor has
// them; tests set 0 to compare with the plain loop.
extern int iso_block_wide;

// The serial cut's slot stamp: every number in its slot tables lies at or below it, and
// each cut numbers its slots above it, so that no table is cleared between cuts. Tests
// set it near the end of the int range, where the next cut must clear the tables and
// start again from 0.
extern int iso_block_slot_stamp;

// Frees the passes' buffers and sets iso_block_rows, iso_block_stretch_cells,
// iso_block_wide and iso_block_slot_stamp back.
void iso_block_reset();

}  // namespace varnix
