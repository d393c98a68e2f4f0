// Geometry files of the Cobalt edition: the index pass that finds each part of a step
// (`Geom_ptrs`), reads the header options and extents, and fills `Pbuild` and
// `Extpn_to_filepn` without reading coordinates or connectivity; the skipping functions
// over its sections; and the 64-bit coordinate offsets kept beside `Pbuild`.
#pragma once

#include <cstdio>
#include <string>

#include "server/core/alloc.h"

namespace varnix {

// Per Pbuild record, the file offset of the part's x-coordinate run. The record's own
// `coord_offset` is a 32-bit word of the archive's layout; this table holds the full
// offset so that files of 2 GiB and more are read at the right place.
extern Array1<long> Pbuild_coord_offset;
// Nodes of the unstructured parts of a Cobalt file (first pass), for "dataset info".
extern int cobalt_part_node_count;

// Block coordinate layouts (`block_layout`).
enum BlockLayout : int { LAYOUT_CURVILINEAR = 0, LAYOUT_RECTILINEAR = 1, LAYOUT_UNIFORM = 2 };

int al_varnix_geometry_summary(const char* name, int first, int step);
int al_set_varnix_geometry_pointers(std::FILE* stream, int first, int step);
int al_load_id_and_extents(int first, std::FILE* stream);
int al_set_geom_part_ptr(std::FILE* stream, int first);
int al_within_part(int first, std::FILE* stream, int label, int i);
int al_load_part_build_info(std::FILE* stream, int first);
int al_load_element_info_for_part(int first, std::FILE* stream, int i);

// Skipping functions: the stream stands at the run to pass. Status 0, 1 or 3.
long al_element_section_bytes(int type, int m, std::FILE* stream);
int al_skip_nsided_section(int m, std::FILE* stream);
int al_skip_part_coords(int n, std::FILE* stream, int first, int label, int print, int i);
int al_skip_block_coords(int i, int j, int k, int iblanked, std::FILE* stream, int first, int layout);
int al_skip_block_coords_but(int i, int j, int k, int iblanked, std::FILE* stream, int first, int* iblank_class,
                             int layout);
int al_dummy_read_element_section(int type, int m, std::FILE* stream);

// --- Shared with the Cobalt part builder and geometry change code ---

// Record framing bytes of one binary record (8 in Fortran binary, else 0).
long al_frame();
// Seeks forward over bytes, refusing to pass the end of the file. 0 or 3.
int al_skip(std::FILE* stream, long bytes);
// Line-end characters of the fixed-width run at the current position (see extra_chars);
// 0 when no line can be measured.
int al_pad(std::FILE* stream, int last_column);
// The part number item after a "part" line. 0, or 3 when unreadable or outside 0..32767.
int al_read_part_number(std::FILE* stream, int* label);
// Sizes i, j, k of a block line's record; 0, or 3 when unreadable, negative or too large.
int al_read_block_ijk(std::FILE* stream, int ijk[3]);
// Words of a block line: iblanked flag and layout.
void al_block_words(const char* line, int* iblanked, int* layout);
// i x j x k of a Pbuild block record, -1 when a size is negative or the product too large.
long al_block_nodes(int file_seq_num);
// A block whose reading takes at least this many bytes of memory says so first.
inline constexpr long long BLOCK_MEMORY_NOTE_BYTES = 1LL << 29;
// Bytes that reading block record s takes: its extents (one component of the whole block
// in the scratch array at a time), or a part of it built with the ranges r9 (0-based min,
// max, step per axis: its coordinates, ids and iblank values beside the scratch row).
long long al_block_extent_bytes(int file_seq_num);
long long al_block_part_bytes(int file_seq_num, const int r9[9], bool iblanked, bool node_ids);
// The log line of a large block ("" below BLOCK_MEMORY_NOTE_BYTES), and its print to standard
// output before the allocation; `what` names the work ("extents", "part").
std::string al_block_memory_note(const int dims[3], long long bytes, const char* what);
void al_note_block_memory(int file_seq_num, long long bytes, const char* what);
// Reads n iblank values into T_NEWID entries 0..n-1; the stream stands at them. 0, 1 or 3.
int al_read_iblanks(std::FILE* stream, long n);
// The full coordinate offset of record i (from Pbuild_coord_offset), -1 when not known.
long al_coord_offset(int i);

void cobalt_geometry_reset();

}  // namespace varnix
