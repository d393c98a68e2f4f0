// The ESTET file and the reader's module state: the one binary file of the data set (a
// control record, name records, one structured block's coordinates and node indicators,
// then steps of node and cell scalars, every record framed by Fortran length words), its
// control values, the cached record positions, the step index, the titles and names, the
// scalar and vector tables of the variables, and the last part request.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "server/core/alloc.h"

namespace varnix {

// Steps the index holds: entry s + 1 of step_offset is written when step s is indexed,
// so steps 0 .. ESTET_MAX_STEPS - 2 can be read.
inline constexpr int ESTET_MAX_STEPS = 1000;
inline constexpr int ESTET_STEP_RECORDS = 40;
// The two name records have room for 9 + 25 scalars.
inline constexpr int ESTET_MAX_SCALARS = 34;
inline constexpr int ESTET_CONTROL_WORDS = 100;
inline constexpr int ESTET_NAME_CAP = 17;
inline constexpr int ESTET_DESC_CAP = 80;
inline constexpr int ESTET_TITLE_CAP = 84;
inline constexpr int ESTET_FILE_NAME_CAP = 256;
// Vectors and scalars together stay below this (the variable table's last usable index).
inline constexpr int ESTET_MARK_LIMIT = 300;

// Byte offsets of the fixed records: two 400-byte records, then the 800-byte name records.
inline constexpr long long ESTET_NAMES_AT = 816;
inline constexpr long long ESTET_NAME_RECORD = 808;

extern std::FILE* estet_file;
extern char estet_file_name[ESTET_FILE_NAME_CAP];
// Bytes of the open file, measured when it was opened.
extern long long estet_file_bytes;
// Control words 0, 1, 2 (ni, nj, nk), 7 (c7) and 8 (c8), and what follows from them.
extern int estet_ni, estet_nj, estet_nk;
extern int estet_nodes;  // ni nj nk
extern int estet_cells;  // cells of the block (an axis of one node counts one)
extern int num_node_scalars;
extern int num_cell_scalars;
// 0 cylindrical axes (R, T in radians, Z), 1 axis arrays, 2 coordinates of every node.
extern int coord_kind;

// The block's node coordinates, node n = i + ni (j + nj k) at entry n + 1 (entry 0 is
// unused, so that a part of the whole block can take the arrays over as its coordinate
// rows), and its indicators (-1 and 1 exchanged), 0-based by node, with their loaded flags.
extern Array1<float> Xcoore, Ycoore, Zcoore;
extern int coords_loaded;
extern Array1<int32_t> Pindic;
extern int pindic_loaded;
// 0 some node 0 and none 1, 1 some 1 and none 0, 2 both, 3 neither.
extern int indicator_kind;

// The step index: per step its start (the header's leading length word) and the start of
// each of its scalar records. Offsets are 64-bit.
extern std::array<int, ESTET_MAX_STEPS> step_indexed;
extern std::array<long long, ESTET_MAX_STEPS> step_offset;
extern std::vector<long long> scalar_offset;  // ESTET_MAX_STEPS x ESTET_STEP_RECORDS

// Title lines 1 and 2 (each at most 78 characters and a newline).
extern char estet_title[2][ESTET_TITLE_CAP];
// Names and units of the file's scalars, then the tables of the variables.
extern std::vector<std::array<char, ESTET_NAME_CAP>> Namevar;
extern std::vector<std::array<char, ESTET_NAME_CAP>> Unitvar;
extern std::vector<std::array<char, ESTET_DESC_CAP>> Scalar_desc;
// Per offered scalar the file scalar it reads; -1 after the last.
extern Array1<int> Estscan;
// Per combined vector the file scalars of its x, y, z (negative for none).
extern std::vector<std::array<int, 3>> Estvecn;
extern std::vector<std::array<char, ESTET_DESC_CAP>> Vector_desc;

// The last part request: number, 0-based planes and steps, and the iblank selection.
struct EstetPartRequest {
  int part = 0;
  int ranges[9] = {};
};
extern EstetPartRequest estet_request;
extern int estet_iblank_select;
// Set once the data set's steps beyond the tables have been warned of.
extern int estet_steps_warned;

// The file's own access through the shared framed-record reader: a position (a record's
// leading length word), then the records from there on, each checked to hold the payload
// the layout gives. 0 / true on success.
int estet_seek(long long position);
long long estet_tell();
// The next record: n 4-byte words (ints or floats) into dst, reversed under the swapbytes
// option; or n bytes as they stand (names and titles).
bool estet_read_words(void* dst, size_t n);
bool estet_read_bytes(void* dst, size_t n);
// One word at a byte position inside a record (a value for a query), reversed as above.
bool estet_read_value(long long position, void* dst);
// Opens name (made a full path) as the data set's file: the old one is closed, the
// cached positions and the step index start over. 0, or -1 when it cannot be opened (the
// file open before then stays).
int estet_open(const char* name);
void estet_close();

// Whether the file `name` (made a full path) opens and its control record describes a
// block that can be read, without touching the data set that is loaded: 0, 1 when it
// cannot be opened, 7 when its control record cannot be read or describes no such block.
int estet_probe(const char* name);
// Reads the control record and sets the control values and the block tables: 0; -1 when
// the record cannot be read whole or describes no block this server can hold (sizes
// beyond an int, more scalars than the name records hold, records past the file's end);
// 1 when an allocation fails.
int read_control();
// Whether the control values describe a block the file and the server can hold.
bool estet_control_sane(int ni, int nj, int nk, int c7, int c8);
// File scalars per step.
inline int estet_scalars() { return num_node_scalars + num_cell_scalars; }
// Values of a cell-scalar record: (ni + 1)(nj + 1)(nk + 1).
long long estet_cell_values();

// Position the file at the start of record 5 (the coordinates), record 3 (the first name
// record) or record 8 (the indicators); each position is computed once per open file.
// 0, or -1 when the seek fails.
int estet_seek_coords();
int estet_seek_names();
int estet_seek_indicators();
// Where step 0 begins: right behind the indicators.
long long estet_first_step_position();
// Indexes step s: its header read, its records' starts kept. 0, or 3 when the step is not
// whole in the file (a seek, a short header, a record past the end) or past the tables.
int estet_index_step(int s);
// Positions the file at step s, indexing it first when needed. 0, or 3.
int estet_seek_step(int s);
// The start of scalar record s of step t, -1 when not indexed.
long long estet_record_position(int t, int s);
// Reads the name records into Namevar, Unitvar and the titles: n, or -1.
int estet_read_names();
void strip_leading_blanks(char* text);

// Puts the module back to its start state (the file is closed).
void estet_reset();

// The ESTET file's record of the data set files table: the two title lines, then the
// file's size and date as they are now ("dataset info").
void refresh_estet_record();

}  // namespace varnix
