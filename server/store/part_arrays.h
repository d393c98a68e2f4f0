// The grow-only arrays of a part, chosen by kind: one allocator (inpart_alloc) and one
// release (inpart_dealloc) for connectivity, ids, coordinates, neighbour maps, border and
// feature data, block index maps and the search record; and the slot capacity records.
#pragma once

#include <array>

#include "server/core/alloc.h"
#include "server/store/part_table.h"

namespace varnix {

enum PartArrayKind : int {
  MAPCOR = 0,
  ELECON = 1,
  ELEMAPC = 2,
  ELEMAPT = 3,
  ELEBORD = 4,
  ELEFEAT = 5,
  ELEID = 6,
  PCOORD = 7,
  NODEID = 8,
  BORDMAP = 9,
  BORDMAP_ELEM = 10,
  FEATMAP = 11,
  FEATMAP_ELEM = 12,
  UNDEV_COORDS = 13,
  UNDEV_SNORMS = 14,
  UNDEV_VERTEX = 15,
  SRCHG_A = 16,
  IBLANKING = 17,
  IJK_GRID = 18,
  IJK_RGRID = 19,
  CONTRIB_FPN = 20,
  FNODE_MAP = 21,
  FELEM_MAP = 22,
  BORDMATCH = 23,
};
inline constexpr int NUM_PART_ARRAY_KINDS = 24;

// The kind's name in messages ("BORDMATCH" for kind 23, which has no other).
const char* part_array_kind_name(int kind);

// Per-variable capacities of the value blocks of one part (or skin part), one entry per
// variable index; per element type for the element blocks.
struct VAR_CAPS {
  Array1<int> num_nodes_va;
  std::array<Array1<int>, NUM_ELEMENT_TYPES> num_elems_va;
  std::array<Array1<int>, NUM_ELEMENT_TYPES> num_enods_va;
  Array1<int> num_nodes_vb;
  std::array<Array1<int>, NUM_ELEMENT_TYPES> num_elems_vb;
  std::array<Array1<int>, NUM_ELEMENT_TYPES> num_enods_vb;
};

// The capacity record of a part slot. The capacities of the part's arrays are the sizes
// of the arrays themselves (inpart_capacity reads them); what the record keeps apart are
// the per-variable capacities of the value blocks.
struct PALLOC : VAR_CAPS {};

// By slot 0..MAXPART, parallel to Parts.
extern std::array<std::unique_ptr<PALLOC>, MAXPART + 1> Palloc;

// index: element type for kinds 1-6, axis for 18-19, ignored otherwise. Returns 1 or -1.
int inpart_alloc(int slot, int kind, int index, int rows, int cols, int zero);
// As inpart_alloc with zero 1, for a caller that writes every asked cell before one is
// read: a fresh 1-D or row array (coordinates, node ids, maps, element ids) is not zeroed
// first, so a heap block is not written twice. A reused array is cleared as before.
int inpart_alloc_whole(int slot, int kind, int index, int rows, int cols);
// Gives the part the element rows `rows` of one element type (rows x nodes of the type)
// in place of the ELECON block inpart_alloc would take for it and fill with the same
// rows: the part then shares the block, and takes its own copy before it changes one
// (SharedArray's rule). Counted, and failing, as that allocation: 1, or -1 after the same
// message. 0 when the part holds a block of the type already or the rows are not the
// type's; the caller then allocates and fills as ever.
int inpart_share_elements(int slot, int type, const SharedArray<FastArray2<int32_t>>& rows);
// The same for the part's coordinates (PCOORD): `rows` are x, y and z of the part's
// nnode + 1 entries.
int inpart_share_coords(int slot, const SharedArray<Array2<float>>& rows);
// Gives the part's coordinates a new generation, so that copies gathered from them are
// taken again. Allocating or releasing them (PCOORD) does it; a writer that rewrites them
// in place without either calls it.
void part_coords_changed(PART& record);
void inpart_dealloc(int slot, int kind, int index);

// The skin part's twin of inpart_alloc (also called alloc_part_table) for connectivity
// (kind 1, a rows of b), neighbour maps (2 and 3, a sides of b elements), coordinates (7,
// a rows of b) and the search record (16, a entries) of a record given by pointer; slot
// names the owner. Arrays only grow; with zero the cells a reused array serves are
// cleared. 1 when the array has room; -1 on failure (array absent) or when a zero size
// would need the array made or grown; 0 for any other kind (nothing allocated).
int skinpart_alloc(PART* record, int slot, int kind, int type, int a, int b, int zero);

// The capacity handed out for an array, in the unit the allocator counts it in (rows, or
// columns for the neighbour maps and the row arrays); 0 when absent. For SRCHG_A it is the
// entries of `elems`. -1 for an unknown kind or a record that is null.
int inpart_capacity(const PART* record, int kind, int index);

}  // namespace varnix
