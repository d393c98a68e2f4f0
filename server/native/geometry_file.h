// Geometry files of editions 5 and 6: the index pass that finds every part of the
// current step (`Geom_ptrs`) and fills the file-part table (native/file_parts.h), the id
// modes, the model extents, and the readers of the global node list and of one block's
// coordinates.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

#include "server/core/alloc.h"
#include "server/native/data_files.h"
#include "server/native/file_parts.h"
#include "server/store/scratch_pool.h"

namespace varnix {

inline constexpr int GEOM_PTRS_CHUNK = 5000;
inline constexpr float GEOM_PTRS_TIME_NONE = -9999.99f;

extern Array1<long> Geom_ptrs;  // entry 0 the node list, entry i the part line of file part i
extern float geom_ptrs_time;
// 1 while the global node list of the current step is known: its count and, when node
// ids are used, the ids with their hash.
extern int global_nodes_loaded;
// 1 while its coordinates are held in scratch kind 15. Binary coordinates are read from
// the file by the parts that use them, so a binary list is held only once a part that
// uses few of its nodes has needed it.
extern int global_coords_in_memory;

// The index pass of "read geom" (first 1) or of a later step (first 0).
int varnix_geometry_summary(const char* name, int first, int step);
int read_results_change_flag();
int readvarnix_file_descrip(int first, std::FILE* stream, int binc, int kind, int index, int mode);
int load_id_info(int first, std::FILE* stream);
int set_varnix_geometry_pointers(std::FILE* stream, int first, int step);
int load_part_build_info(std::FILE* stream, int first);
int geom_model_extents(std::FILE* stream, int first);
// Reads the global coordinates into scratch kind 15 (held from then on).
int read_varnix_global_coords(std::FILE* stream);
// Passes the binary global coordinates through a small buffer: visit(first, piece, k)
// gets nodes first + 1 .. first + k. 0, ERR_READ (message printed) or ERR_MEMORY.
using CoordPieceVisitor = std::function<void(long, const gcoord_rec*, long)>;
int stream_global_coords(std::FILE* stream, const CoordPieceVisitor& visit);
// The same by the helper threads: visit(share, first, piece, k) runs on the thread of
// share `share` (below global_coords_shares()), the pieces in no particular order. False,
// nothing read, when the list is text, too short to gain from helpers, or not read at all
// (archive replay); else *status is as stream_global_coords gives it.
using SharedCoordVisitor = std::function<void(unsigned, long, const gcoord_rec*, long)>;
unsigned global_coords_shares();
bool stream_global_coords_shared(std::FILE* stream, const SharedCoordVisitor& visit, int* status);
// Where a step's binary global list stands: its node count and the offset of its record
// (Geom_ptrs[0] of that step; below 0 when the step has none).
struct GlobalCoordList {
  long count = 0;
  long at = -1;
};
// The list of the step the pointers were last set for.
GlobalCoordList current_global_list();
// The binary global list into g[0 .. list.count), by the helper threads when it is long,
// each piece read in its place; 0 or as stream_global_coords.
int copy_global_coords(std::FILE* stream, gcoord_rec* g, const GlobalCoordList& list = current_global_list());
// For a blend of two steps' binary lists of the same count: seek_global_coords puts the
// first step's stream at its first coordinate (0 or ERR_READ, message printed); then
// stream_global_coords_beside streams the second step's list as the two readers above do,
// reading each piece of the first list at beside_into + first just before the same piece
// of the second, so that visit(share, first, second's piece, k) finds both in the cache.
int seek_global_coords(std::FILE* stream);
int stream_global_coords_beside(std::FILE* stream, std::FILE* beside, gcoord_rec* beside_into,
                                const SharedCoordVisitor& visit);
int get_varnix_block_data(std::FILE* stream, int file_part, int component);
// Byte size of an element section's ids and connectivity; -1 when an ASCII line end
// cannot be measured.
long element_section_bytes(int type, int count, std::FILE* stream);
int dummy_read_element_section(int type, int count, std::FILE* stream);

// --- Shared with the part builder and the geometry change code. ---

// One line of the file: an 80-byte string record in binary files, a header line in
// ASCII files. 0, or 3 (*at_end set when nothing was left to read).
int read_geom_line(std::FILE* stream, char* line, bool* at_end);
// The next line of a part's sections that holds a word, split into words (*nw of them),
// and the position it starts at, to put it back. 1, 0 at the end of the file, or -1 once
// msg is out (a failed read).
int next_section_line(std::FILE* stream, char* line, char words[5][HEADER_LINE_CAP], int* nw, long* pos,
                      const char* msg);
// One integer item: an int record (binary) or the first integer of a line (ASCII). 0 or 3.
int read_geom_int(std::FILE* stream, int* value);
// Reads `bytes` bytes of an ASCII section into Cbuf; the last line may lack its line end
// (the missing byte reads as a blank). 0, 1 (allocation) or 3 (short, or too large).
int read_ascii_block(std::FILE* stream, long bytes);
// Line-end characters of the ASCII line at the current position whose data fill
// `width` columns (the line is put back); 0 when it cannot be measured.
int measured_extra(std::FILE* stream, int width);
// The integer and float values of a fixed-width field (blanks allowed around them).
int field_int(const char* p, int width);
float field_float(const char* p, int width);
// Bytes of the ASCII coordinates of an n-node block (e: line-end characters per line).
long ascii_block_component_bytes(long n, int e);
long ascii_iblank_bytes(long n, int e);
// The full path of a data file name into out (PATH_CAP); -1 when it does not fit.
int geom_full_path(const char* name, char* out);
// Reads the iblank values of an n-node block behind its coordinates into T_NEWID
// entries 0..n-1; the stream stands at the coordinates. 0, 1 or 3.
int read_block_iblanks(std::FILE* stream, long n);

// The integer of a whole word; false when the word is not one.
bool word_int(const char* w, long* value);

void geometry_file_reset();

}  // namespace varnix
