// The rows of the reader families: what each data type's reader does for the commands
// that depend on the data type. This file stands on a floor of its own above native/ and
// readers/, the only one that sees both, as the command table stands above its handlers;
// the struct and the lookup stay with the reader front end in native/reader_families.h.
#include "server/families/reader_registry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/core/error.h"
#include "server/core/utils.h"
#include "server/native/case_file.h"
#include "server/native/cobalt_change.h"
#include "server/native/cobalt_geometry.h"
#include "server/native/constant_reads.h"
#include "server/native/dataset_files.h"
#include "server/native/file_parts.h"
#include "server/native/geometry_change.h"
#include "server/native/geometry_coords.h"
#include "server/native/geometry_file.h"
#include "server/native/geometry_read.h"
#include "server/native/part_builder.h"
#include "server/native/reader_families.h"
#include "server/native/results_file.h"
#include "server/native/step_files.h"
#include "server/native/variable_files.h"
#include "server/native/variable_loading.h"
#include "server/readers/abaqus/abaqus_geometry.h"
#include "server/readers/abaqus/abaqus_steps.h"
#include "server/readers/abaqus/abaqus_values.h"
#include "server/readers/ansys/ansys_geometry.h"
#include "server/readers/ansys/ansys_sets.h"
#include "server/readers/ansys/ansys_values.h"
#include "server/readers/estet/estet_file.h"
#include "server/readers/estet/estet_geometry.h"
#include "server/readers/estet/estet_parts.h"
#include "server/readers/estet/estet_queries.h"
#include "server/readers/estet/estet_results.h"
#include "server/readers/fast/fast_coords.h"
#include "server/readers/fast/fast_grid.h"
#include "server/readers/fast/fast_results.h"
#include "server/readers/fast/fast_values.h"
#include "server/readers/fidap/fidap_geometry.h"
#include "server/readers/fidap/fidap_state.h"
#include "server/readers/fidap/fidap_values.h"
#include "server/readers/n3s/n3s_geometry.h"
#include "server/readers/n3s/n3s_results.h"
#include "server/readers/n3s/n3s_state.h"
#include "server/readers/pelko4/movie_geometry.h"
#include "server/readers/pelko4/pelko4_geometry.h"
#include "server/readers/pelko4/pelko4_reset.h"
#include "server/readers/plot3d/plot3d_coords.h"
#include "server/readers/plot3d/plot3d_grid.h"
#include "server/readers/plot3d/plot3d_parts.h"
#include "server/readers/plot3d/plot3d_results.h"
#include "server/readers/userd/userd_calls.h"
#include "server/readers/userd/userd_geometry.h"
#include "server/readers/userd/userd_parts.h"
#include "server/readers/userd/userd_values.h"
#include "server/readers/userd_binding.h"
#include "server/store/block_model.h"
#include "server/store/data_set.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

// ---- Geometry reads -----------------------------------------------------------------------

// The solver readers give both id modes at once; whether ids are ignored stays as set.
int with_id_modes(int result, int mode) {
  // The read has already run by the time this is entered, since its result is the argument. Only a
  // result of 0 sets the modes; after a failed read the previous modes stay. Passing Ignore_node
  // and Ignore_element back in is what keeps the ignore settings unchanged.
  if (result == 0) {
    set_node_id_mode(mode, Ignore_node);
    set_element_id_mode(mode, Ignore_element);
  }
  return result;
}

// These wrappers fit each reader to the table's signature and drop the second argument, which none
// of them uses. N3S is the one that passes IDS_GIVEN; the others that go through with_id_modes
// pass IDS_ASSIGN.
int plot3d_geometry(const char* name, int) { return with_id_modes(readplot3d_geom(name), IDS_ASSIGN); }
// FIDAP, like ANSYS and Abaqus below, returns its reader's result directly, so no id mode is set
// at this level.
int fidap_geometry(const char* name, int) { return readfidap_geom(name, 1); }
int n3s_geometry(const char* name, int) { return with_id_modes(readn3s_geom(name), IDS_GIVEN); }
int estet_geometry(const char* name, int) { return with_id_modes(readestet_geom(name), IDS_ASSIGN); }
// The 1 marks the first read here; pelko4_reread calls the same reader with 0 when the geometry is
// read again. The movie reader follows the same pattern.
int pelko4_geometry(const char* name, int) { return with_id_modes(readpelko4_geom(name, 1), IDS_ASSIGN); }
int movie_geometry(const char* name, int) { return with_id_modes(readmovie_geom(name, 1), IDS_ASSIGN); }
int ansys_geometry(const char* name, int) { return read_ansys(name, 1); }
int abaqus_geometry(const char* name, int) { return read_abaqus(name, 1); }
int fastuns_geometry(const char* name, int) { return with_id_modes(readfastuns_geom(name, 1), IDS_ASSIGN); }

// ---- Results reads ------------------------------------------------------------------------

// The families whose geometry read already found the variables.
int results_with_geometry(const char*) { return 1; }
// The check does two jobs: any result but 1 is returned as the outcome of the whole read, and meta
// selects between the two ways of reading the variables. The file name is used for both steps.
int plot3d_results(const char* name) {
  int meta = 0;
  const int r = check_plot3d_results_file(name, &meta);
  if (r != 1) return r;
  return meta ? readplot3d_resu(name) : readplot3d_qfile_vars(name);
}
// The three readers from here on take no file name, so the name handed in by the caller has no
// effect on them.
int estet_results(const char*) { return readestet_resu(); }
int ansys_results(const char*) { return readansys_varlist(); }
int userd_results(const char*) { return readuserd_resu(); }

// ---- Constant reads -----------------------------------------------------------------------

int results_file_constant(int v, int, int, int, float, float* value) { return readpelko_constant(v, value); }
// The constant readers share one signature: variable, measured, imaginary, step, fraction, value.
// Each wrapper picks what its reader needs and reorders it. N3S uses step and fraction, while
// results_file_constant above uses neither.
int n3s_constant(int v, int, int, int step, float fraction, float* value) {
  return readn3s_constant(v, value, step, fraction);
}
// The case reader is the only one told about measured and imaginary data, and the one with a step
// that gets no fraction.
int case_constant(int v, int measured, int imag, int step, float, float* value) {
  return readvarnix_constant(v, measured, imag, value, step);
}
// The fraction is widened to double for the user-defined reader; measured and imaginary are
// dropped.
int userd_constant(int v, int, int, int step, float fraction, float* value) {
  return readuserd_constant(v, value, step, static_cast<double>(fraction));
}

// ---- Values for queries ------------------------------------------------------------------

// The Abaqus query reads by node label (the part's node id of the node), the ANSYS query
// by model node index (the part's file node map).
using NodeQuery = float (*)(int, int, float, float, float, int);
// Key is a pointer to a member of PART, so one body serves both families while the id table and
// the query function are fixed at compile time. That yields a plain function that fits the table's
// node_value entry.
template <auto Key, NodeQuery Query>
int part_node_value(int slot, int node, int v, int, float dx, float dy, float dz, int step, float* value) {
  // Nodes count from 1 and index the table directly, so entry 0 is never used: a table of size 11
  // accepts nodes 1 to 10. A part without the table has size 0 and every node is refused. On
  // refusal the error is recorded and value is left as it was.
  const PART* p = part_at(slot);
  if (p == nullptr || node < 1 || static_cast<size_t>(node) >= (p->*Key).size()) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "No node %d in part slot %d", node, slot);
    return ERR_INVALID_ARGUMENT;
  }
  *value = Query((p->*Key)[static_cast<size_t>(node)], v, dx, dy, dz, step);
  return 0;
}
// Instances are named here so that the rows can refer to them like ordinary functions.
constexpr auto abaqus_node_value = part_node_value<&PART::nodeid, readabaqus_query_value>;
constexpr auto ansys_node_value = part_node_value<&PART::fnode_map, readansys_query_value>;

// ---- Structured rebuilds ------------------------------------------------------------------

// The solver readers' rebuilds take no step.
using StepFreeRebuild = int (*)(int, const int*, const int*, const int*, const int*, const int*, const int*, const int*,
                                const int*, const int*, const int*);
// The unnamed third parameter is the step, which is accepted to match the table's signature and
// then dropped. Everything else is passed on in the same order, three values for each of the
// directions i, j and k.
template <StepFreeRebuild Rebuild>
int rebuild_without_step(int n, const int* parts, int, const int* imin, const int* imax, const int* istep,
                         const int* jmin, const int* jmax, const int* jstep, const int* kmin, const int* kmax,
                         const int* kstep) {
  return Rebuild(n, parts, imin, imax, istep, jmin, jmax, jstep, kmin, kmax, kstep);
}
constexpr auto plot3d_rebuild = rebuild_without_step<update_plot3d_structured_conn_by_parts>;
constexpr auto estet_rebuild = rebuild_without_step<update_estet_structured_conn_by_parts>;
constexpr auto userd_rebuild = rebuild_without_step<update_userd_structured_conn_by_parts>;

int case_rebuild(int n, const int* parts, int step, const int* imin, const int* imax, const int* istep, const int* jmin,
                 const int* jmax, const int* jstep, const int* kmin, const int* kmax, const int* kstep) {
  // The flag is read at each call, not when the table is built, so the one case row serves both
  // formats. It must therefore be set before a rebuild is asked for.
  const int r = cobalt_format_flag ? al_update_varnix_structured_conn_by_parts(n, parts, step, imin, imax, istep, jmin,
                                                                               jmax, jstep, kmin, kmax, kstep)
                                   : update_varnix_structured_conn_by_parts(n, parts, step, imin, imax, istep, jmin,
                                                                            jmax, jstep, kmin, kmax, kstep);
  // A result of undef_step is handed on as 0, so callers of the table do not meet that special
  // value here; all other results pass through unchanged.
  return r == undef_step ? 0 : r;
}

// ---- Boundary names -----------------------------------------------------------------------

const char* case_boundary_name(int) { return "Bnd (%d)"; }

// ---- Block value counts -------------------------------------------------------------------

int plot3d_block_values(int file_part, int) { return plot3d_zone_node_count(file_part - 1); }
// Block numbers are passed as they come, counting from 1, except to the PLOT3D count above, which
// takes zones from 0.
int estet_block_values(int file_part, int) { return estet_block_size(file_part); }
// The case family is the only one here that looks at per_cell, and it reduces any non-zero value
// to 1.
int case_block_values(int file_part, int per_cell) { return block_node_count(file_part, per_cell ? 1 : 0); }
int userd_block_values(int file_part, int) { return userd_block_node_count(file_part); }

// ---- File block sizes ---------------------------------------------------------------------

// The block dimension tables that the PLOT3D and ESTET readers fill.
int block_table_dims(int seq, int dims[3]) {
  // Sequence numbers count from 1, so block 3 is read at index 2. For seq 0 the unsigned
  // subtraction wraps to a huge index, but the first test refuses it before any table is read. All
  // three tables are checked since each has its own size, and dims is written only when every
  // check passes.
  const size_t b = static_cast<size_t>(seq) - 1;
  if (seq < 1 || seq > block_count || b >= Idim.size() || b >= Jdim.size() || b >= Kdim.size()) return -1;
  dims[0] = Idim[b];
  dims[1] = Jdim[b];
  dims[2] = Kdim[b];
  return 1;
}

// ---- Geometry that changes over time ----------------------------------------------------

int varnix_reread(const char* path, int step) {
  // Shared by the Varnix5 and case rows; the format flag is looked up at the time of the call, as
  // in case_rebuild.
  return cobalt_format_flag ? al_update_varnix_parts_conn(path, step) : update_varnix_parts_conn(path, step);
}
// Passing 0 where pelko4_geometry passes 1 tells the reader that this is not the first read. The
// step is ignored, because the path already belongs to the step's file.
int pelko4_reread(const char* path, int) { return readpelko4_geom(path, 0); }
int movie_reread(const char* path, int) { return readmovie_geom(path, 0); }

// When all is set the part list is ignored, so count and slots matter only in the other branch.
// The N3S wrapper below works the same way.
int fidap_coords(int all, int count, const int* slots, int step, float f) {
  return all ? update_fidap_coords(step, f) : update_fidap_coords_by_parts(count, slots, step, f);
}
int n3s_coords(int all, int count, const int* slots, int step, float f) {
  return all ? update_n3s_coords(step, f) : update_n3s_coords_by_parts(count, slots, step, f);
}
// The user-defined reader makes the choice between all parts and the listed ones itself, so all is
// passed on instead of being tested here.
int userd_coords(int all, int count, const int* slots, int step, float f) {
  return update_userd_coords(all, count, slots, step, static_cast<double>(f));
}

// The connectivity updates: the whole geometry re-read from the step's file, the whole
// re-read that is handed no file, the re-read of nothing, and the families that keep
// their geometry. The re-read of nothing only clears the parts' change flags: a FAST grid
// whose connectivity changes keeps the first grid's (the README says so).
constexpr ConnectivityUpdate reread_step_file(int (*reread)(const char*, int)) { return {1, 1, reread}; }
constexpr ConnectivityUpdate reread_without_file(int (*reread)(const char*, int)) { return {1, 0, reread}; }
// Differs from keeps_geometry only in its first field: with 1 the update still takes place, but
// with no reader to run.
constexpr ConnectivityUpdate flags_only = {1, 0, nullptr};
constexpr ConnectivityUpdate keeps_geometry = {0, 0, nullptr};

// ---- Variable loads -----------------------------------------------------------------------

int status_or(int fallback) { return error_state ? error_state : fallback; }

// On success the opened file stays in *file for the section reads that follow; nothing here closes
// it. An open that fails returns the current error state, or 2 when no error was recorded, so the
// failure never looks like 0.
int plot3d_prepare(FVIN* vin, int v, int meas, int, int step, float, int* value_major, std::FILE** file) {
  if (fopen_fvar(file, vin->vf_fname, step, meas, v) != 0) return status_or(2);
  return readplot3d_fvar_sect_setup(*file, v, step, value_major);
}
// No file is opened, and the file parameter is not touched: the Abaqus sections are read by name
// or variable number. The variable's steps are looked up from vin.
int abaqus_prepare(FVIN* vin, int v, int, int, int, float, int* value_major, std::FILE**) {
  return readabaqus_var_steps(v, vin, value_major);
}
// Measured is passed as a fixed 0, whatever the caller asks for, while the imaginary flag and the
// step are handed on.
int userd_prepare(FVIN*, int v, int, int imag, int step, float, int* value_major, std::FILE**) {
  return readuserd_var_description(v, 0, imag, step, value_major);
}

// Reads a run of values starting at the given offset from the file that plot3d_prepare opened, so
// the two functions have to be used as a pair. The description is left alone.
int plot3d_section(const SectionRead& r, char*) {
  return readplot3d_fvar_sect(r.file, r.offset, r.v, r.comp, r.count, r.buf, r.step, r.fraction);
}
// The readers whose variable file name is the number of the variable's record in their
// results file; the description starts as the variable's name.
using NumberedRead = int (*)(int, float*, int, float);
// Both readers are template arguments, which gives FIDAP, N3S and ESTET a plain function each from
// one body.
template <NumberedRead Scalar, NumberedRead Vector>
int numbered_section(const SectionRead& r, char* desc) {
  // A file name of 12 selects record 12. Text that does not start with a number gives 0, and no
  // check is made here, so the reader receives that 0.
  const int n = std::atoi(r.fname);
  put_fixed_field(desc, 20, r.var->name);
  // A variable that is neither scalar nor vector reads nothing and returns 0, with buf unchanged.
  // The other section readers that branch on the type end the same way.
  return r.var->type == SCALAR   ? Scalar(n, r.buf, r.step, r.fraction)
         : r.var->type == VECTOR ? Vector(n, r.buf, r.step, r.fraction)
                                 : 0;
}
constexpr auto fidap_section = numbered_section<readfidap_scal, readfidap_vect>;
constexpr auto n3s_section = numbered_section<readn3s_scal, readn3s_vect>;
constexpr auto estet_section = numbered_section<readestet_scal, readestet_vect>;
// Same numbering as numbered_section, but the ANSYS readers also take desc, so the name stored
// just before is what the description holds unless the reader replaces it. That extra argument is
// why the template does not fit.
int ansys_section(const SectionRead& r, char* desc) {
  const int n = std::atoi(r.fname);
  put_fixed_field(desc, 20, r.var->name);
  return r.var->type == SCALAR   ? readansys_scal(n, r.buf, desc, r.step, r.fraction)
         : r.var->type == VECTOR ? readansys_vect(n, r.buf, desc, r.step, r.fraction)
                                 : 0;
}
// Element values take a separate path: those readers get the variable number and no buffer, so
// r.buf stays unfilled. The Abaqus row sets places_element_values to match, and the two must be
// changed together.
int abaqus_section(const SectionRead& r, char* desc) {
  const bool scal = r.var->type == SCALAR, vect = r.var->type == VECTOR;
  if (r.var->vref == PER_ELEM)
    return scal   ? readabaqus_scalperelem(r.v, r.fname, desc, r.step, r.fraction)
           : vect ? readabaqus_vectperelem(r.v, r.fname, desc, r.step, r.fraction)
                  : 0;
  return scal   ? readabaqus_scal(r.fname, r.buf, desc, r.step, r.fraction)
         : vect ? readabaqus_vect(r.fname, r.buf, desc, r.step, r.fraction)
                : 0;
}
// The name is passed as text and not turned into a record number. Unlike numbered_section, desc is
// not filled beforehand, so its content is up to the reader.
int fastuns_section(const SectionRead& r, char* desc) {
  return r.var->type == SCALAR   ? readfastuns_scal(r.fname, r.buf, desc, r.step, r.fraction)
         : r.var->type == VECTOR ? readfastuns_vect(r.fname, r.buf, desc, r.step, r.fraction)
                                 : 0;
}
// There is no branch on the type: the component number and the offset tell the reader which values
// to deliver, for scalars and vectors alike.
int userd_section(const SectionRead& r, char*) {
  return readuserd_fvar_sect(r.offset, r.v, r.meas, r.imag, r.comp, r.count, r.buf, r.step, r.fraction);
}

// ---- Time operands of the calculator ------------------------------------------------------

// The native readers open a step file by variable and step like the PLOT3D and FAST ones,
// and read a step whole through the variable load.
std::FILE* native_step_file(int v, int step) { return open_var_file_step(v, step, 0); }
// Used by the Varnix5, Pelko4, movie and case rows, so a change here reaches all four.
constexpr TimeOperandReads native_operands = {
    .scalar_vector = OperandFile::own_file, .whole_steps = 1, .open_file = native_step_file};

// ---- "dataset info" -----------------------------------------------------------------------

void case_counts(DatasetCounts* c) {
  // Unstructured and block nodes are counted separately and added. The third count joins in only
  // for the Cobalt format, so a number left over from an earlier data set of that format is not
  // added.
  c->nodes = num_global_nodes + block_node_total + (cobalt_format_flag ? cobalt_part_node_count : 0);
}
void plot3d_counts(DatasetCounts* c) { c->nodes = block_node_total; }
void userd_counts(DatasetCounts* c) { c->nodes = num_global_nodes + block_node_total; }
// Every node, the vertex nodes, and the mid-side nodes between them.
void n3s_counts(DatasetCounts* c) {
  // The call must come first, as the difference below uses both numbers it stores. With 100 nodes
  // of which 30 are vertex nodes, dims becomes 30 and 70.
  n3s_node_counts(&c->nodes, &c->dims[0]);
  c->dims[1] = c->nodes - c->dims[0];
}
// ESTET data sends its grid code and the block's dimensions.
void estet_counts(DatasetCounts* c) {
  // Here dims carries the block's i, j and k sizes, whereas n3s_counts puts node counts in the
  // same array; a reader of the structure has to know the family.
  c->grid_code = coord_kind;
  c->nodes = estet_nodes;
  c->dims[0] = estet_ni;
  c->dims[1] = estet_nj;
  c->dims[2] = estet_nk;
}

// ---- The user-defined reader's index pass and exit ----------------------------------------

int userd_summary(const char* name, int first, int) { return userd_geometry_summary(name, first); }
// The library is told the run is over: untraced, and only into a library bound whole.
void userd_at_exit() {
  // The entry comes from the table of bound procedures as a generic pointer and is cast back to
  // its real signature before use. Both tests matter: the entry may be empty, and a library may be
  // only partly bound. The step of -1 is the end signal.
  auto fn = reinterpret_cast<UserdSetTimeStepFn>(userd_api.proc[USERD_SLOT_set_time_step]);
  if (fn != nullptr && userd_reader_available()) fn(-1);
}

// ---- Resets -------------------------------------------------------------------------------

void userd_reset() {
  // The reader's state is spread over four modules, and each clears its own. A module that gains
  // state for this family needs its reset added here, because the table holds a single function
  // per row.
  userd_binding_reset();
  userd_geometry_reset();
  userd_parts_reset();
  userd_values_reset();
}
void fastuns_reset() {
  // The grid, results and query modules are cleared together so that no query after a reset works
  // from values of the previous grid.
  fastuns_grid_reset();
  fastuns_results_reset();
  fastuns_query_reset();
}

// Rows use designated initialisers, which must follow the order of the members in the struct;
// whatever is not named takes its default. This row names no reset, so reader_families_reset has
// nothing to run for it, and no rebuild_blocks, so it offers no structured rebuild.
constexpr ReaderFamily varnix5_family = {
    .name = "Varnix5",
    .needs_time_step = 1,
    .read_geometry = read_geometry_file,
    .read_results = readpelko_resu,
    .read_constant = results_file_constant,
    .update_connectivity = reread_step_file(varnix_reread),
    .update_coordinates = update_varnix_coords,
    .node_value = results_file_node_value,
    .prepare_variable = prepare_native_variable,
    .read_variable_section = read_native_section,
    .native_sections = 1,
    .time_operands = native_operands,
};

// The connectivity is kept while the coordinates may still be updated, so a grid can move over
// time but not change its cells. The block sizes come from the tables checked in block_table_dims.
constexpr ReaderFamily plot3d_family = {
    .name = "PLOT3D",
    .read_geometry = plot3d_geometry,
    .read_results = plot3d_results,
    .read_constant = results_file_constant,
    .rebuild_blocks = plot3d_rebuild,
    .boundary_name_format = plot3d_boundary_name,
    .block_value_count = plot3d_block_values,
    .file_block_dims = block_table_dims,
    .update_connectivity = keeps_geometry,
    .update_coordinates = update_plot3d_coords,
    .node_value = get_plot3d_node_value,
    .prepare_variable = plot3d_prepare,
    .read_variable_section = plot3d_section,
    .names_sections = 1,
    .time_operands = {.scalar_vector = OperandFile::own_file,
                      .open_file = open_plot3d_var_file,
                      .current_step_only = 1},
    .dataset_counts = plot3d_counts,
    .traits = {.whole_cells_only = 1},
    .reset = plot3d_reset,
};

// The results entry only reports success, because the variables are known after the geometry read.
// Calculator operands work on a file that is kept open, so open_kept and close_kept have to be
// supplied as a pair.
constexpr ReaderFamily fidap_family = {
    .name = "FIDAP",
    .read_geometry = fidap_geometry,
    .read_results = results_with_geometry,
    .read_constant = results_file_constant,
    .update_connectivity = keeps_geometry,
    .update_coordinates = fidap_coords,
    .node_value = fidap_part_node_value,
    .prepare_variable = prepare_global_section,
    .read_variable_section = fidap_section,
    .names_sections = 1,
    .time_operands = {.scalar_vector = OperandFile::kept_file,
                      .open_kept = fidap_open_cached,
                      .close_kept = fidap_close_cached},
    .reset = fidap_reset,
};

// The only row that also takes constants over time from the kept file, which is why it names
// constant_at_step next to the open and close functions. The other rows with a kept file use it
// for scalars and vectors alone.
constexpr ReaderFamily n3s_family = {
    .name = "N3S",
    .read_geometry = n3s_geometry,
    .read_results = readn3s_resu,
    .read_constant = n3s_constant,
    .update_connectivity = keeps_geometry,
    .update_coordinates = n3s_coords,
    .node_value = n3s_part_node_value,
    .prepare_variable = prepare_global_section,
    .read_variable_section = n3s_section,
    .names_sections = 1,
    .time_operands = {.scalar_vector = OperandFile::kept_file,
                      .constant = OperandFile::kept_file,
                      .open_kept = open_n3s_results,
                      .close_kept = close_n3s_results,
                      .constant_at_step = read_n3s_record},
    .dataset_counts = n3s_counts,
    .refresh_file_records = refresh_n3s_records,
    .reset = n3s_reset,
};

// Names no update_coordinates, so unlike PLOT3D this family has neither connectivity nor
// coordinates that follow the time step. It is the one row that sets global_section_on_blocks and
// the blanking trait.
constexpr ReaderFamily estet_family = {
    .name = "ESTET",
    .read_geometry = estet_geometry,
    .read_results = estet_results,
    .read_constant = results_file_constant,
    .rebuild_blocks = estet_rebuild,
    .boundary_name_format = estet_boundary_name,
    .block_value_count = estet_block_values,
    .file_block_dims = block_table_dims,
    .update_connectivity = keeps_geometry,
    .node_value = estet_part_node_value,
    .prepare_variable = prepare_global_section,
    .read_variable_section = estet_section,
    .names_sections = 1,
    .global_section_on_blocks = 1,
    .time_operands = {.scalar_vector = OperandFile::kept_file,
                      .open_kept = get_estet_results_file,
                      .close_kept = close_estet_results_file},
    .dataset_counts = estet_counts,
    .refresh_file_records = refresh_estet_record,
    .traits = {.estet_blanking = 1},
    .reset = estet_reset,
};

// Geometry has its own reader, but results, constants, node values and sections come from the same
// functions as the Varnix5 row. A change to those functions affects both families, and the movie
// family too.
constexpr ReaderFamily pelko4_family = {
    .name = "Pelko4",
    .read_geometry = pelko4_geometry,
    .read_results = readpelko_resu,
    .read_constant = results_file_constant,
    .update_connectivity = reread_step_file(pelko4_reread),
    .node_value = results_file_node_value,
    .prepare_variable = prepare_native_variable,
    .read_variable_section = read_native_section,
    .native_sections = 1,
    .time_operands = native_operands,
    .reset = pelko4_reset,
};

// Differs from the Pelko4 row only in its name, its geometry read and its re-read. Both name
// pelko4_reset, a sharing that reader_families_reset recognises.
constexpr ReaderFamily movie_family = {
    .name = "movie",
    .read_geometry = movie_geometry,
    .read_results = readpelko_resu,
    .read_constant = results_file_constant,
    .update_connectivity = reread_step_file(movie_reread),
    .node_value = results_file_node_value,
    .prepare_variable = prepare_native_variable,
    .read_variable_section = read_native_section,
    .native_sections = 1,
    .time_operands = native_operands,
    .reset = pelko4_reset,
};

// The operands name no file to open, only that the current step is available, so the calculator
// gets no other step through this row.
constexpr ReaderFamily ansys_family = {
    .name = "ANSYS",
    .read_geometry = ansys_geometry,
    .read_results = ansys_results,
    .read_constant = results_file_constant,
    .update_connectivity = keeps_geometry,
    .node_value = ansys_node_value,
    .prepare_variable = prepare_global_section,
    .read_variable_section = ansys_section,
    .names_sections = 1,
    .time_operands = {.current_step_only = 1},
    .reset = ansys_reset,
};

// The results entry reads the times. Preparation goes through abaqus_prepare and not through the
// shared prepare_global_section used by ANSYS, since the steps have to be looked up for each
// variable.
constexpr ReaderFamily abaqus_family = {
    .name = "Abaqus",
    .read_geometry = abaqus_geometry,
    .read_results = readabaqus_times,
    .read_constant = results_file_constant,
    .update_connectivity = keeps_geometry,
    .node_value = abaqus_node_value,
    .prepare_variable = abaqus_prepare,
    .read_variable_section = abaqus_section,
    .names_sections = 1,
    .places_element_values = 1,
    .time_operands = {.current_step_only = 1},
    .reset = abaqus_reset,
};

// Coordinates follow the time step, but connectivity updates only clear flags. This is the one row
// that supplies node_values, a query for several nodes, beside the single node_value.
constexpr ReaderFamily fastuns_family = {
    .name = "FAST",
    .read_geometry = fastuns_geometry,
    .read_results = readfastuns_resu,
    .read_constant = results_file_constant,
    .update_connectivity = flags_only,
    .update_coordinates = update_fastuns_coords,
    .node_value = fastuns_query_value,
    .prepare_variable = prepare_global_section,
    .read_variable_section = fastuns_section,
    .names_sections = 1,
    .time_operands = {.scalar_vector = OperandFile::own_file,
                      .open_file = fastuns_open_var_file,
                      .current_step_only = 1},
    .reset = fastuns_reset,
    .node_values = fastuns_query_values,
};

// The only row with the two case file entries. Its sections are read by read_case_section,
// although preparation is the one shared with the native formats. With no reset named, clearing
// this family's state is not done through the table.
constexpr ReaderFamily case_family = {
    .name = "case",
    .needs_time_step = 1,
    .read_geometry = read_case_geometry,
    .read_results = results_with_geometry,
    .read_constant = case_constant,
    .rebuild_blocks = case_rebuild,
    .boundary_name_format = case_boundary_name,
    .block_value_count = case_block_values,
    .file_block_dims = file_block_ijk,
    .update_connectivity = reread_step_file(varnix_reread),
    .update_coordinates = update_varnix_coords,
    .node_value = case_node_value,
    .elem_value = case_elem_value,
    .read_casefile = readvarnix_casefile,
    .reload_casefile_time = reload_casefile_time,
    .prepare_variable = prepare_native_variable,
    .read_variable_section = read_case_section,
    .native_sections = 1,
    .time_operands = native_operands,
    .dataset_counts = case_counts,
    .traits = {.whole_cells_only = 1},
};

// The only row with a geometry summary and an exit call. The connectivity re-read is handed no
// file, since the bound library supplies the data, and the calculator is told that neither values
// nor times are to be had beyond the current step.
constexpr ReaderFamily userd_family = {
    .name = "user-defined",
    .needs_time_step = 1,
    .read_geometry = read_geometry_file,
    .read_results = userd_results,
    .read_constant = userd_constant,
    .rebuild_blocks = userd_rebuild,
    .boundary_name_format = userd_boundary_name,
    .block_value_count = userd_block_values,
    .file_block_dims = file_block_ijk,
    .update_connectivity = reread_without_file(update_userd_parts_conn),
    .update_coordinates = userd_coords,
    .node_value = userd_node_value_at_step,
    .elem_value = userd_elem_value_at_step,
    .geometry_summary = userd_summary,
    .at_exit = userd_at_exit,
    .prepare_variable = userd_prepare,
    .read_variable_section = userd_section,
    .time_operands = {.no_values = 1, .no_times = 1, .current_step_only = 1},
    .dataset_counts = userd_counts,
    .traits = {.whole_cells_only = 1},
    .reset = userd_reset,
};

}  // namespace

// The rows are placed by position and none carries its own data type number, so their order has to
// match the numbering of the types. Inserting a row in the middle would shift every later type to
// the wrong reader. A row too many does not compile, but one too few would leave a default row at
// the end.
const ReaderFamily reader_families[DATA_TYPE_COUNT] = {
    varnix5_family, plot3d_family, fidap_family,  n3s_family,     estet_family, pelko4_family,
    movie_family,   ansys_family,  abaqus_family, fastuns_family, case_family,  userd_family,
};

void reader_families_reset() {
  // The loop runs past the built-in rows to cover the extra slots as well, so families added there
  // are reset along with the others.
  constexpr int types = DATA_TYPE_COUNT + EXTRA_FAMILY_SLOTS;
  for (int t = 0; t < types; ++t) {
    // A row without a reset counts as done from the start and is skipped.
    void (*reset)() = reader_family(t).reset;
    bool done = reset == nullptr;
    // A reset runs only at the first row that names it. Pelko4 at index 5 runs pelko4_reset; movie
    // at index 6 finds the same pointer at u = 5 and skips it, so the shared state is cleared
    // once.
    for (int u = 0; u < t && !done; ++u) done = reader_family(u).reset == reset;
    if (!done) reset();
  }
}

}  // namespace varnix
