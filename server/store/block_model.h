// Structured blocks: node and cell numbering over the i, j, k lattice, the node list of a
// block cell (how every other module sees block cells as elements), flat-block dimensions,
// cell neighbours, the maps between part planes and file-block planes, and the readiness
// and sub-range tests of a loaded block.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "server/core/alloc.h"
#include "server/store/part_table.h"

namespace varnix {

// The node counts of each file block, entry b - 1 for the block whose file sequence
// number is b, and the number of blocks: filled by the readers of block files (one block
// for ESTET, one per zone for PLOT3D) and saved by the block section of the archive.
extern int block_count;
extern Array1<int> Idim;
extern Array1<int> Jdim;
extern Array1<int> Kdim;
// Empties the block tables.
void block_tables_reset();

// Levels: 0 the current geometry, 1 the second time level (ijk2, iblank2).

// Writes the 2, 4 or 8 nodes of a cell of type BAR2, QUAD4 or HEXA8 (a partly blanked cell
// gets its collapsed list). 1 when the cell exists; -1 for an unstructured part, an absent
// cell, a cell number outside the level's cells or another type.
int block_elem_nodes(int slot, int cell_type, int cell, int* nodes, int level);
// The same list before any collapse of a partly blanked cell (the cell's full corners).
int block_plain_cell_nodes(int slot, int cell_type, int cell, int* nodes, int level);
// The collapse list (8 or 4 positions) of a partial cell in the part's view, read from the
// level's own iblank array. 1; -1 when the cell is not partial or has no shape in the view.
int block_cell_collapse(int slot, int cell, int* list, int level = 0);

// The node list of any element of a part, the one way every module reads it: element
// `element` (0-based within type etype) of the part in slot. A block cell's nodes are
// computed into buffer (room for 8); an unstructured element points into its connectivity
// row (an n-sided row just behind its leading node count). 1 with *nodes and *count set;
// 0 for an absent block cell (or a block cell of another type); -1, with *nodes null and
// *count 0, for a slot, type or element the part does not hold whole: no row, an n-sided
// count beyond its row, or a node outside 1..nnode.
int element_nodes(int slot, int etype, int element, int32_t* buffer, int* count, const int32_t** nodes);

// Cell type and cell count of the block's current range, and (when count_existing) the
// cells that are not absent. 1; -1 for a flat block without any free axis. An unstructured
// part gives 1 and leaves the outputs alone.
int block_reduced_dims(int slot, int* cell_type, int* cells, int* existing, int count_existing, int level);

// Runs f(t, value, cell_code) over the records 0..count-1 of an iblank array. The records
// are taken sixteen at a time as whole words, so that a loop over one of their fields is
// one the compiler vectorises (it leaves a loop over a field of every other word scalar).
template <class F>
[[gnu::always_inline]] inline void for_iblank_records(const IBLANK_REC* rec, int count, F&& f) {
  constexpr int kBlock = 16;
  // A record's value is its first word.
  constexpr int kValueShift = std::endian::native == std::endian::little ? 0 : 32;
  int t = 0;
  for (; t + kBlock <= count; t += kBlock) {
    uint64_t w[kBlock];
    std::memcpy(w, rec + t, sizeof w);
    for (int j = 0; j < kBlock; ++j)
      f(t + j, static_cast<int32_t>(w[j] >> kValueShift), static_cast<uint32_t>(w[j] >> (32 - kValueShift)));
  }
  for (; t < count; ++t) f(t, rec[t].value, rec[t].cell_code);
}

// Writes one field of the records 0..count-1 of an iblank array from words[t], the other
// field kept: the values (code false) or the cell codes (code true), of which the bits of
// `kept` stay as they were (words[t] has none of them). The records go sixteen at a time
// through whole words, a loop the compiler vectorises (it leaves a store to every other
// word scalar).
template <bool code, class W>
[[gnu::always_inline]] inline void put_iblank_field(IBLANK_REC* __restrict rec, const W* __restrict words, int count,
                                                    uint32_t kept = 0) {
  constexpr int kBlock = 16;
  constexpr int kShift = (std::endian::native == std::endian::little) == code ? 32 : 0;
  const uint64_t keep = ~(uint64_t{0xffffffffu} << kShift) | (uint64_t{kept} << kShift);
  int t = 0;
  for (; t + kBlock <= count; t += kBlock) {
    uint64_t w[kBlock];
    std::memcpy(w, rec + t, sizeof w);
    for (int j = 0; j < kBlock; ++j) w[j] = (w[j] & keep) | (uint64_t{static_cast<uint32_t>(words[t + j])} << kShift);
    std::memcpy(rec + t, w, sizeof w);
  }
  for (; t < count; ++t) {
    if constexpr (code) rec[t].cell_code = (rec[t].cell_code & kept) | static_cast<uint32_t>(words[t]);
    else rec[t].value = static_cast<int32_t>(words[t]);
  }
}

// The (up to) six neighbour cells of a cell, -1 where there is none.
void block_elem_neighbors(int slot, int cell, int nbrs[6], int level);
// The neighbour across one side (hexa: 0 i-, 1 j+, 2 i+, 3 j-, 4 k-, 5 k+), or -1.
int block_elem_neighbor(int slot, int cell_type, int cell, int side, int level);

// The 0-based plane of a 1-based plane number from the client; -1, which every range
// check refuses, for a number below 1 (INT_MIN included, with no arithmetic on it).
inline int block_plane_index(int one_based) { return one_based < 1 ? -1 : one_based - 1; }

// Sets the axis records of the current range (0-based planes, max inclusive) and nnode;
// keep also copies them into the part's Origs record. 1; -1 on a bad range (min < 0,
// min > max, step < 1, too many nodes) with error 14, or on an allocation failure.
int block_set_orig_index_maps(int slot, int imin, int imax, int istep, int jmin, int jmax, int jstep, int kmin,
                              int kmax, int kstep, int keep);

// The node number of 1-based file-block indices, or -1.
int block_ijk_to_node(int slot, int i, int j, int k);
// 1-based file-block indices of a node; 1, or -1 with all three -1.
int block_node_to_ijk(int slot, int node, int* i, int* j, int* k);

// 0 when the range is the whole file block at step 1, else 1.
int block_is_subrange(int slot);
// Readiness of a loaded part's geometry: 1, 0 or -1.
int block_part_state(int slot);

// The mean of a value array indexed by file cell (1-based: values[0] unused) over the file
// cells one cell of a stepped block covers. 0.0 for an absent cell or a file cell beyond
// the array.
float block_elem_orig_cell(int slot, int cell, std::span<const float> values);

// The file block's i, j, k node counts of the part (each at least 1), from the reader's
// tables by data type; 0 when they are not known.
int block_file_dims(int slot, int dims[3]);

}  // namespace varnix
