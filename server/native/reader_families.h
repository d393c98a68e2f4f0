// The reader families: one row per data type with what the commands that depend on the
// data type ask of its reader (the geometry read of "read geom", the results read of "read
// result", the constant read, the structured rebuild of "update struct parts", the names
// of boundary values, the value count of a block), so that no command chooses a reader by
// a switch of its own. The rows also hold what the results update re-reads when the
// geometry changes over time.
#pragma once

#include "server/store/data_set.h"

namespace varnix {

// What a family re-reads when the connectivity changes over time (Geom_change
// CONN_CHANGE).
struct ConnectivityUpdate {
  // 1 when the change re-reads the whole model geometry, after which the parts' cached
  // normals and element maps are dropped; 0 when the family leaves the geometry alone.
  int whole_reread;
  // 1 when the re-read opens the step's own geometry file (named by the model geometry
  // pattern), 0 when it is handed an empty name.
  int step_file;
  // The re-read at `step`: 0, or an error number; nullptr when the family only has the
  // cached flags dropped.
  int (*reread)(const char* path, int step);
};

struct ReaderFamily {
  const char* name;
  // "read geom" needs the current time step defined before it reads.
  int needs_time_step;
  // The geometry read of "read geom" at `step`: 0, or an error number. It may reply on
  // the client link itself (the part table, the match reply) as its format asks.
  int (*read_geometry)(const char* name, int step);
  // The results read of "read result": 1 on success, else the reader's failure.
  int (*read_results)(const char* name);
  // The value of constant v at `step` (+ fraction) into *value; the value passed in stays
  // when the format has none. 0, or an error number.
  int (*read_constant)(int v, int measured, int imag, int step, float fraction, float* value);
  // Rebuilds the listed block parts with new ranges (0-based minima and maxima); nullptr
  // when the family has no blocks to rebuild. 0, or an error number.
  int (*rebuild_blocks)(int count, const int* parts, int step, const int* imin, const int* imax, const int* istep,
                        const int* jmin, const int* jmax, const int* jstep, const int* kmin, const int* kmax,
                        const int* kstep);
  // The name format of an iblank value in the boundary-name list, nullptr when the family
  // does not list it; nullptr for a family without boundary names.
  const char* (*boundary_name_format)(int value);
  // The values a block of file part `file_part` holds per node (per_cell 0) or per cell;
  // nullptr when the family keeps no block sizes of its own (the caller counts the block).
  int (*block_value_count)(int file_part, int per_cell);
  // The i, j, k sizes of file block `file_seq_num`; nullptr for a family without blocks.
  // 1, or -1 when the block is not known.
  int (*file_block_dims)(int file_seq_num, int dims[3]);
  // The connectivity update of a geometry that changes over time.
  ConnectivityUpdate update_connectivity;
  // The moving-coordinate update (Geom_change COORD_CHANGE) at `step` + `fraction`, for
  // all parts (all 1) or the `count` listed part slots: 0, or an error number; nullptr
  // when the family has no coordinates to re-read.
  int (*update_coordinates)(int all, int count, const int* slots, int step, float fraction);
  // The value of variable v at one node (a part node) of a part for one step, for queries
  // over time:
  // 0 (with `undef_value` for a value that cannot be read), or an error number. nullptr
  // for a family without a single-value read.
  int (*node_value)(int slot, int node, int v, int imag, float dx, float dy, float dz, int step, float* value);
  // The same at element `element` of element type `type`; nullptr where the element query
  // steps the data set through the times instead (every family but the case file and the
  // user-defined reader).
  int (*elem_value)(int slot, int type, int element, int v, int imag, const float direction[3], int step,
                    float* value) = nullptr;
  // A family that keeps its results file open between single-value reads: whether the
  // file was open before the query's first read (1) and the close after the query; nullptr
  // for a family that keeps none open (or never closes it).
  int (*query_file_was_open)() = nullptr;
  void (*close_query_file)() = nullptr;
};

// Rows by data type 0..11.
extern const ReaderFamily reader_families[DATA_TYPE_COUNT];

// The row of a data type; a data type outside 0..11 gets the row of no reader, whose
// geometry and results reads fail.
const ReaderFamily& reader_family(int type);
// The row of the loaded data set.
inline const ReaderFamily& loaded_family() { return reader_family(data_type); }
// The rebuild of the listed block parts by the loaded family's reader; ranges 0-based.
// 0 (also for a family without blocks), or the reader's failure.
int rebuild_block_parts(int n, const int* parts, int step, const int* imin, const int* imax, const int* istep,
                        const int* jmin, const int* jmax, const int* jstep, const int* kmin, const int* kmax,
                        const int* kstep);
// The loaded family's sizes of file block `file_seq_num`; 1, or -1 when not known.
int file_block_dims(int file_seq_num, int dims[3]);
// The loaded family's name format of an iblank value; nullptr when it lists no such name.
inline const char* boundary_name_format(int value) {
  const ReaderFamily& f = loaded_family();
  return f.boundary_name_format != nullptr ? f.boundary_name_format(value) : nullptr;
}

}  // namespace varnix
