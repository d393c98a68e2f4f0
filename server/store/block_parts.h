// The structured block-part builder every reader of i, j, k blocks shares: the slot of a
// part to build or rebuild, its axis selections over a file block, its nodes gathered from
// the block's arrays, its cell type and counts, and on an iblanked block each cell's shape
// code and blank state by the part's iblank selection, with the ids of what the selection
// drops set to -1.
#pragma once

#include <cstdint>

#include "server/store/part_table.h"

namespace varnix {

// Nine range values per block: i min, i max, i step, j ..., k ... (0-based, max inclusive).
inline constexpr int BLOCK_RANGE_VALUES = 9;

// What a reader tells the builder about the part it wants from one file block.
struct BlockPartShape {
  int dims[3] = {0, 0, 0};              // the file block's node counts along i, j, k
  int ranges[BLOCK_RANGE_VALUES] = {};  // the part's planes, as above
  bool iblanked = false;                // the block has an iblank value per node
  bool node_ids = true;                 // nodes keep their file node number as id
  bool element_ids = true;              // cells are numbered 1, 2, ...
  bool keep_orig = false;               // the axis records go to the Origs record too
  bool zero_fill = true;                // coordinates and ids start zero-filled
  bool track_z = false;                 // copied z values keep model_is_2d (first_z)
  // Coordinate rows the reader may hand over (nnode + 1 entries each, entry 0 unused, the
  // block's values behind it): a part of the whole block at step 1, whose node n is file
  // node n, takes them as its own rows instead of a copy, and the reader's arrays are left
  // empty. Null, or rows of another size, are copied as usual.
  Array1<float>* adopt_rows[3] = {nullptr, nullptr, nullptr};
  // Iblank records the reader may hand over (nnode + 1, as the build would take them),
  // which it wrote as it read the block (IblankRecordStream): a part of the whole block
  // takes them as its own (the reader's array is left empty), or a copy of them when it
  // keeps records of its own. Their values are the block's, so the build is given none;
  // their codes, when records_rule is not -1, are taken where the part's selection codes
  // by that rule (block_take_lattice_codes), with records_existing cells not absent.
  Array1<IBLANK_REC>* adopt_records = nullptr;
  int records_rule = -1;
  long long records_existing = 0;
};

// The slot of a part to build. create 1: a new slot for `wanted` (a free number when it
// is -1 or taken by nobody's table; a part already carrying the number is replaced).
// create 0: the part carrying `old` is reset in place; when none does, a new slot as
// above for `old`. The slot with *number set, or -1 when none can be had.
int take_part_slot(int wanted, int old, int create, int* number);

// The identity fields of a block part cut from file block `file_block` (1-based): number,
// file label and sequence, the block bit, structured kind (part and Origs) and selection.
void set_block_part_identity(int slot, int number, int file_block, int structured_kind, int iblank_select);

// Whether the 0-based sub-range r9 lies within the block's planes; prints why not.
bool block_ranges_fit(const int dims[3], const int r9[BLOCK_RANGE_VALUES]);

// The three steps of a build, for readers that hand the block over piece by piece:
// begin checks the ranges, sets the axis records (nnode) and sizes the node arrays (and
// the file node map of a sub-range, which marks the part loaded); 0, ERR_BAD_PART or
// ERR_MEMORY.
int begin_block_part(int slot, const BlockPartShape& shape);
// The ids' rule (PartIds::Rule) of numbers 1, 2, ... in order, for a part that takes every
// node or cell in file order: nodes left from entry 1, cells from entry 0.
void number_in_order(int32_t* ids, const IBLANK_REC* records, int count, int32_t drop);
// Component c (0 x, 1 y, 2 z) of the block's nodes into the part: values[f - 1] is file
// node f = 1 + i + I (j + J k). With c == 0 also the node ids, the file node map and the
// iblank values (iblank[f - 1]; ignored unless the shape is iblanked).
void scatter_block_component(PART& p, int c, const float* values, const int32_t* iblank, const BlockPartShape& shape);
// Once the nodes are in place: cell type and counts, element ids, and on an iblanked block
// the ids the selection drops, each cell's code and state, and the shown cell count.
// 0, ERR_BAD_PART or ERR_MEMORY.
int finish_block_cells(int slot, const BlockPartShape& shape);

// The whole build from arrays of the whole block (xyz[c][f - 1], iblank[f - 1]).
int build_block_part(int slot, const BlockPartShape& shape, const float* const xyz[3], const int32_t* iblank);

}  // namespace varnix
