// The PLOT3D reader's grid side: its module state (the form the client gave, the zone
// tables, the open grid file, the precisions, the last part request), the geometry entry
// of "read geom" for data type 1 (first-record check, header, zone scan, the zone replies
// and the file parts "Zone %d"), the load of one zone's coordinates and iblank values, and
// the opening of a time step's grid file.
#pragma once

#include <cstdint>
#include <cstdio>

#include "server/core/alloc.h"

namespace varnix {

struct IBLANK_REC;

// The fixed per-zone tables hold this many zones; a file with more is refused.
inline constexpr int PLOT3D_MAX_ZONES = 5000;
inline constexpr int PLOT3D_NAME_CAP = 256;

// Forms of a grid file.
enum Plot3dForm : int { PLOT3D_ASCII = 0, PLOT3D_CBIN = 1, PLOT3D_FORTRAN = 2 };

// What the archive carries for fields that no operation of the reader sets or reads: they
// go out as they are (zero until a restore fills them) and come back as they were.
struct Plot3dArchivedOnly {
  int ints[5] = {};  // state record words 1, 9, 26 and 31, and the int behind the strings
  int first_table[8] = {};
  int second_table[8] = {};
  char first_text[81] = {};
  char second_text[81] = {};
  int list_count = 0;
  Array1<int32_t> list;
};

// Module state (one instance for the server's life).
extern int plot3d_iblanked;
extern int plot3d_multi_zone;
extern int plot3d_form;
extern int plot3d_dim_code;
extern int plot3d_zone_count;
extern Array1<int> plot3d_zone_nodes;
extern Array1<int> plot3d_zone_cells;
extern Array1<int> plot3d_zone_iblank_class;
extern Array1<int> plot3d_zone_used;
// File offset of each zone's coordinate record (in Fortran form, of its leading length).
extern Array1<int64_t> Zone_start;
extern int plot3d_zone_first_node[PLOT3D_MAX_ZONES];
extern int plot3d_zone_elem_type[PLOT3D_MAX_ZONES];
extern int plot3d_zones_used;
extern std::FILE* plot3d_grid_file;
extern char plot3d_grid_name[PLOT3D_NAME_CAP];
extern char plot3d_grid_pattern[PLOT3D_NAME_CAP];
extern int plot3d_open_step;
// Zone whose coordinates T_COORD holds for the coordinate updates; -1 none.
extern int plot3d_loaded_zone;
extern int plot3d_grid_precision;
extern int plot3d_qr_precision;
extern int plot3d_free_format;
// The last "create plot3d part" request (ranges 0-based).
extern int plot3d_part_number;
extern int plot3d_imin, plot3d_imax, plot3d_istep;
extern int plot3d_jmin, plot3d_jmax, plot3d_jstep;
extern int plot3d_kmin, plot3d_kmax, plot3d_kstep;
extern int plot3d_zone_list_count;
extern int plot3d_iblank_select;
extern int plot3d_parts_built;
extern Plot3dArchivedOnly plot3d_archived_only;

// The geometry entry: the exchange of "read geom" for data type 1 (the form flags in, the
// first-record verdict out, then the zone count and I, J, K, class per zone). 0; 1 an
// allocation failure; 2 the file cannot be opened; 3 the first record is not of the form,
// or the file cannot be read whole; 5 the file holds no zone. Only a success replaces the
// data set loaded before.
int readplot3d_geom(const char* name);

// Loads zone (0-based) of the open grid file into rows[c][n] (c 0..2, zone node n 0-based;
// components the dimension code lacks get 0.0) and, for an iblanked file, its iblank
// values into iblank[n] (may be null otherwise). 0; 1 a scratch array cannot be grown; 3
// the file does not hold the zone whole.
int read_plot3d_zone_into(int zone, float* const rows[3], int32_t* iblank);
// The iblank records of a zone kept by the scan, as a part of the whole zone takes them
// (BlockPartShape::adopt_records): nodes + 1, node n's value at n + 1, and the cell codes
// the rule gives (-1: none), with `existing` cells not absent.
struct Plot3dKeptRecords {
  Array1<IBLANK_REC> records;
  int rule = -1;
  long long existing = 0;
};
// Hands over the values of zone (0-based) that the scan of "read geom" kept, when it kept
// them from the grid file still open: the three rows (nodes + 1 floats each, zone node n at
// n + 1, components the dimension code lacks 0.0) and, for an iblanked file, the records
// that hold its iblank values. What was kept is dropped either way; false when the zone
// has to be read from the file.
bool take_scanned_plot3d_zone(int zone, Array1<float> rows[3], Plot3dKeptRecords* records);
// Drops what the scan kept, with the memory its iblank classes took.
void drop_scanned_plot3d_zone();
// The zone into the scratch arrays T_COORD (3 rows of zone nodes + 1) and T_NID, which it
// grows. 0, 1 or 3 as above.
int load_plot3d_zone_coords(int zone);
// Opens the grid file of a time step (the pattern's '*' run replaced by the step's file
// number) as plot3d_grid_file, closing the one before; an ASCII file's zone offsets are
// found again. 0; 2 the file cannot be opened; 3 an ASCII file no longer has the zones.
int open_plot3d_grid_file(int step);
// Opens the step's grid file when it is not the one open; the zone cache is dropped when
// it changes. 0, or 1 when the file cannot be had.
int plot3d_grid_file_for_step(int step);

// Reads of the grid's form, shared with the results files (which are read with the
// grid's settings): one int (a text number in the ASCII form), a Fortran record's leading
// length, the end of a Fortran record after `used` of its bytes (its trailing length
// checked), k file doubles as floats, and the bytes left after the file position (-1 when
// they cannot be told). The bools are false on a short or malformed read.
bool plot3d_read_int(std::FILE* f, int32_t* v);
bool plot3d_read_record_length(std::FILE* f, long long* length);
bool plot3d_end_record(std::FILE* f, long long length, long long used);
void plot3d_doubles_to_floats(const uint64_t* raw, size_t k, bool swap, float* out);
long long plot3d_bytes_left(std::FILE* f);

// Nodes of zone z (0-based) as the tables give them; 0 for a zone that is not known.
int plot3d_zone_nodes_of(int zone);

// The full path of a data file name; false when it does not fit.
bool plot3d_full_path(const char* name, char* out);

void plot3d_reset();

// The name format of an iblank value in the boundary-name list.
const char* plot3d_boundary_name(int value);

}  // namespace varnix
