// The reader families: one row per data type with what the commands that depend on the
// data type ask of its reader (the geometry read of "read geom", the results read of "read
// result", the constant read, the structured rebuild of "update struct parts", the names
// of boundary values, the value count of a block, what the results update re-reads when
// the geometry changes over time), so that no command chooses a reader by a switch of its
// own. The struct and the lookup stand here with the reader front end; the rows stand in
// server/families/reader_registry.cpp, above native/ and readers/.
#pragma once

#include <cstddef>
#include <cstdio>

#include "server/store/data_set.h"

namespace varnix {

// What a family re-reads when the connectivity changes over time (Geom_change
// CONN_CHANGE).
struct ConnectivityUpdate {
  // 1 when the change re-reads the whole model geometry, after which the parts' cached
  // normals and element maps are dropped; 0 when the family leaves the geometry alone.
  int whole_reread = 0;
  // 1 when the re-read opens the step's own geometry file (named by the model geometry
  // pattern), 0 when it is handed an empty name.
  int step_file = 0;
  // The re-read at `step`: 0, or an error number; nullptr when the family only has the
  // cached flags dropped.
  int (*reread)(const char* path, int step) = nullptr;
};

struct FVAR;
struct FVIN;
struct VF_LPART;

// One section read of a variable load: count values (component comp, or all of them
// value-major with comp -1) of variable v's side (meas, imag) at `step` + `fraction`
// into buf[1..] of cap floats. The native sections come by file offset and element
// kind with the file part's record; the solver readers find theirs by `fname` (the
// variable's file name).
struct SectionRead {
  std::FILE* file;
  long offset;
  int v, meas, imag, comp, count, kind, step;
  float fraction;
  float* buf;
  size_t cap;
  const VF_LPART* rec;
  const char* fname;
  const FVAR* var;  // v's entry
  // Entries of the section before the count read (a run of the global section; the
  // native sections alone read runs).
  long first = 0;
};

// What a family's time operands of the calculator open: the step's own file, the results
// file its reader keeps open for every query, or nothing (the readers that find their
// values by themselves).
enum class OperandFile : int { nothing, own_file, kept_file };
struct TimeOperandReads {
  OperandFile scalar_vector = OperandFile::nothing;  // kinds 0 and 1
  OperandFile constant = OperandFile::nothing;       // kind -1
  // 1 when a step is read whole through the variable load, once per operand.
  int whole_steps = 0;
  // The operand's own file (OperandFile::own_file).
  std::FILE* (*open_file)(int v, int step) = nullptr;
  // The kept file's open (saying whether it was open already) and close.
  std::FILE* (*open_kept)(int* was_open) = nullptr;
  void (*close_kept)(int close_it) = nullptr;
  // A constant at another step from the reader's own record: 0, or the reader's code;
  // nullptr where the step's simulation time stands for it.
  int (*constant_at_step)(int v, int step, float* value) = nullptr;
  // 1 when the family gives no value at another step (no_times: nor a simulation time).
  int no_values = 0;
  int no_times = 0;
  // 1 when an equation may name a variable at the current step only.
  int current_step_only = 0;
};

// What "dataset info" sends of the grid: its code, the node count and three sizes. The
// caller fills it with 1, the global node count and zeros before the family's column.
struct DatasetCounts {
  int grid_code;
  int nodes;
  int dims[3];
};

struct ReaderFamily {
  const char* name = nullptr;
  // "read geom" needs the current time step defined before it reads.
  int needs_time_step = 0;
  // The geometry read of "read geom" at `step`: 0, or an error number. It may reply on
  // the client link itself (the part table, the match reply) as its format asks.
  int (*read_geometry)(const char* name, int step) = nullptr;
  // The results read of "read result": 1 on success, else the reader's failure.
  int (*read_results)(const char* name) = nullptr;
  // The value of constant v at `step` (+ fraction) into *value; the value passed in stays
  // when the format has none. 0, or an error number.
  int (*read_constant)(int v, int measured, int imag, int step, float fraction, float* value) = nullptr;
  // Rebuilds the listed block parts with new ranges (0-based minima and maxima); nullptr
  // when the family has no blocks to rebuild. 0, or an error number.
  int (*rebuild_blocks)(int count, const int* parts, int step, const int* imin, const int* imax, const int* istep,
                        const int* jmin, const int* jmax, const int* jstep, const int* kmin, const int* kmax,
                        const int* kstep) = nullptr;
  // The name format of an iblank value in the boundary-name list, nullptr when the family
  // does not list it; nullptr for a family without boundary names.
  const char* (*boundary_name_format)(int value) = nullptr;
  // The values a block of file part `file_part` holds per node (per_cell 0) or per cell;
  // nullptr when the family keeps no block sizes of its own (the caller counts the block).
  int (*block_value_count)(int file_part, int per_cell) = nullptr;
  // The i, j, k sizes of file block `file_seq_num`; nullptr for a family without blocks.
  // 1, or -1 when the block is not known.
  int (*file_block_dims)(int file_seq_num, int dims[3]) = nullptr;
  // The connectivity update of a geometry that changes over time.
  ConnectivityUpdate update_connectivity = {};
  // The moving-coordinate update (Geom_change COORD_CHANGE) at `step` + `fraction`, for
  // all parts (all 1) or the `count` listed part slots: 0, or an error number; nullptr
  // when the family has no coordinates to re-read.
  int (*update_coordinates)(int all, int count, const int* slots, int step, float fraction) = nullptr;
  // The value of variable v at one node (a part node) of a part for one step, for queries
  // over time:
  // 0 (with `undef_value` for a value that cannot be read), or an error number. nullptr
  // for a family without a single-value read.
  int (*node_value)(int slot, int node, int v, int imag, float dx, float dy, float dz, int step,
                    float* value) = nullptr;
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

  // The index pass of the geometry file that "read geom" reads (read_geometry_file), of the
  // first step (first 1) or a later one; nullptr for the native geometry file's own.
  int (*geometry_summary)(const char* name, int first, int step) = nullptr;
  // "read casefile" and "reload case time": 0, or the failure; nullptr for a family that
  // reads no case file (the command then fails).
  int (*read_casefile)(const char* name) = nullptr;
  int (*reload_casefile_time)(const char* name) = nullptr;
  // What the server's exit asks of the family's reader; nullptr for nothing.
  void (*at_exit)() = nullptr;

  // ---- Variable loads (native/variable_loading.cpp)
  // Opens and indexes the side's file for the step (and the next step's when blending), or
  // sets up the reader: 0, or an error number; *file stays null when nothing was opened.
  // nullptr for a family that loads no variables.
  int (*prepare_variable)(FVIN* vin, int v, int meas, int imag, int step, float fraction, int* value_major,
                          std::FILE** file) = nullptr;
  // One section read into read.buf: 0, or an error number. The reader may put the
  // section's description into desc (82 characters).
  int (*read_variable_section)(const SectionRead& read, char* desc) = nullptr;
  // 1 when the description a section read gives is stored as the variable's.
  int names_sections = 0;
  // 1 when the variable files are the native format's: a global section may be read
  // straight into a part's values, and a measured section counts the measured nodes.
  int native_sections = 0;
  // 1 when the global section also goes to the block parts (through their file node map).
  int global_section_on_blocks = 0;
  // 1 when the reader puts element values into the parts itself.
  int places_element_values = 0;

  // ---- Time operands of the calculator (calculator/values_at_steps.cpp)
  TimeOperandReads time_operands = {};

  // ---- "dataset info" (results/dataset_info.cpp)
  // Sets the grid code, node count and sizes the family sends; nullptr keeps the defaults.
  void (*dataset_counts)(DatasetCounts* counts) = nullptr;
  // Refreshes the family's records of the data set files table before they are sent.
  void (*refresh_file_records)() = nullptr;

  // ---- What the store asks of the family by trait (store/data_set.h)
  FamilyTraits traits = {};

  // ---- Puts the family's reader state back to its start; nullptr when it keeps none.
  void (*reset)() = nullptr;

  // ---- The values node_value gives, at one step for the part nodes first .. first +
  // count - 1 of the part in `slot`, into values[0 .. count - 1] (undef_value where a
  // node's read fails), from one read of the step; nullptr where the nodes are asked one by
  // one (family_node_values). 0, or the error number of a node that failed.
  int (*node_values)(int slot, int first, int count, int v, int imag, float dx, float dy, float dz, int step,
                     float* values) = nullptr;
};

// Rows by data type 0..11, defined by the registration file.
extern const ReaderFamily reader_families[DATA_TYPE_COUNT];

// A family registered at run time under a data type of its own above the built ones
// (a test's own reader): DATA_TYPE_COUNT .. DATA_TYPE_COUNT + EXTRA_FAMILY_SLOTS - 1. The
// row must outlive its registration; nullptr takes it out again. 0, or -1 for a data type
// outside that range.
inline constexpr int EXTRA_FAMILY_SLOTS = 4;
int register_reader_family(int type, const ReaderFamily* row);

// The row of a data type; a data type of no built or registered family gets the row of no
// reader, whose geometry and results reads fail.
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
// The family's values at one step for a run of part nodes: its node_values, or node_value
// asked node by node. 0, or the error number of a node that failed (ERR_INVALID_ARGUMENT,
// every value undefined, for a family without a single-value read).
int family_node_values(const ReaderFamily& family, int slot, int first, int count, int v, int imag, float dx, float dy,
                       float dz, int step, float* values);
// The loaded family's name format of an iblank value; nullptr when it lists no such name.
inline const char* boundary_name_format(int value) {
  const ReaderFamily& f = loaded_family();
  return f.boundary_name_format != nullptr ? f.boundary_name_format(value) : nullptr;
}

}  // namespace varnix
