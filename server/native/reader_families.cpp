#include "server/native/reader_families.h"

#include "server/core/error.h"
#include "server/native/cobalt_change.h"
#include "server/native/constant_reads.h"
#include "server/native/geometry_change.h"
#include "server/native/geometry_coords.h"
#include "server/native/geometry_file.h"
#include "server/native/geometry_read.h"
#include "server/native/part_builder.h"
#include "server/native/results_file.h"
#include "server/native/step_files.h"
#include "server/readers/abaqus/abaqus_geometry.h"
#include "server/readers/abaqus/abaqus_steps.h"
#include "server/readers/abaqus/abaqus_values.h"
#include "server/readers/ansys/ansys_geometry.h"
#include "server/readers/ansys/ansys_sets.h"
#include "server/readers/ansys/ansys_values.h"
#include "server/readers/estet/estet_geometry.h"
#include "server/readers/estet/estet_parts.h"
#include "server/readers/estet/estet_queries.h"
#include "server/readers/estet/estet_results.h"
#include "server/readers/fast/fast_coords.h"
#include "server/readers/fast/fast_grid.h"
#include "server/readers/fast/fast_results.h"
#include "server/readers/fast/fast_values.h"
#include "server/readers/fidap/fidap_geometry.h"
#include "server/readers/fidap/fidap_values.h"
#include "server/readers/n3s/n3s_geometry.h"
#include "server/readers/n3s/n3s_results.h"
#include "server/readers/pelko4/movie_geometry.h"
#include "server/readers/pelko4/pelko4_geometry.h"
#include "server/readers/plot3d/plot3d_coords.h"
#include "server/readers/plot3d/plot3d_grid.h"
#include "server/readers/plot3d/plot3d_parts.h"
#include "server/readers/plot3d/plot3d_results.h"
#include "server/readers/userd/userd_geometry.h"
#include "server/readers/userd/userd_parts.h"
#include "server/readers/userd/userd_values.h"
#include "server/store/block_model.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"

namespace varnix {

namespace {

// ---- Geometry reads -----------------------------------------------------------------------

// The solver readers give both id modes at once; whether ids are ignored stays as set.
int with_id_modes(int result, int mode) {
  if (result == 0) {
    set_node_id_mode(mode, Ignore_node);
    set_element_id_mode(mode, Ignore_element);
  }
  return result;
}

int plot3d_geometry(const char* name, int) { return with_id_modes(readplot3d_geom(name), IDS_ASSIGN); }
int fidap_geometry(const char* name, int) { return readfidap_geom(name, 1); }
int n3s_geometry(const char* name, int) { return with_id_modes(readn3s_geom(name), IDS_GIVEN); }
int estet_geometry(const char* name, int) { return with_id_modes(readestet_geom(name), IDS_ASSIGN); }
int pelko4_geometry(const char* name, int) { return with_id_modes(readpelko4_geom(name, 1), IDS_ASSIGN); }
int movie_geometry(const char* name, int) { return with_id_modes(readmovie_geom(name, 1), IDS_ASSIGN); }
int ansys_geometry(const char* name, int) { return read_ansys(name, 1); }
int abaqus_geometry(const char* name, int) { return read_abaqus(name, 1); }
int fastuns_geometry(const char* name, int) { return with_id_modes(readfastuns_geom(name, 1), IDS_ASSIGN); }

// A data type without a reader is a failure, not an empty success.
int no_geometry_reader(const char*, int) {
  VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "No geometry reader for data type %d", data_type);
  return ERR_INVALID_ARGUMENT;
}

// ---- Results reads ------------------------------------------------------------------------

// The families whose geometry read already found the variables.
int results_with_geometry(const char*) { return 1; }
int plot3d_results(const char* name) {
  int meta = 0;
  const int r = check_plot3d_results_file(name, &meta);
  if (r != 1) return r;
  return meta ? readplot3d_resu(name) : readplot3d_qfile_vars(name);
}
int estet_results(const char*) { return readestet_resu(); }
int ansys_results(const char*) { return readansys_varlist(); }
int userd_results(const char*) { return readuserd_resu(); }
int no_results_reader(const char*) { return -1; }

// ---- Constant reads -----------------------------------------------------------------------

int results_file_constant(int v, int, int, int, float, float* value) { return readpelko_constant(v, value); }
int n3s_constant(int v, int, int, int step, float fraction, float* value) {
  return readn3s_constant(v, value, step, fraction);
}
int case_constant(int v, int measured, int imag, int step, float, float* value) {
  return readvarnix_constant(v, measured, imag, value, step);
}
int userd_constant(int v, int, int, int step, float fraction, float* value) {
  return readuserd_constant(v, value, step, static_cast<double>(fraction));
}

// ---- Values for queries ------------------------------------------------------------------

// The Abaqus query reads by node label (the part's node id of the node), the ANSYS query
// by model node index (the part's file node map).
using NodeQuery = float (*)(int, int, float, float, float, int);
template <Array1<int32_t> PART::*Key, NodeQuery Query>
int part_node_value(int slot, int node, int v, int, float dx, float dy, float dz, int step, float* value) {
  const PART* p = part_at(slot);
  if (p == nullptr || node < 1 || static_cast<size_t>(node) >= (p->*Key).size()) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "No node %d in part slot %d", node, slot);
    return ERR_INVALID_ARGUMENT;
  }
  *value = Query((p->*Key)[static_cast<size_t>(node)], v, dx, dy, dz, step);
  return 0;
}
constexpr auto abaqus_node_value = part_node_value<&PART::nodeid, readabaqus_query_value>;
constexpr auto ansys_node_value = part_node_value<&PART::fnode_map, readansys_query_value>;

// ---- Structured rebuilds ------------------------------------------------------------------

// The solver readers' rebuilds take no step.
using StepFreeRebuild = int (*)(int, const int*, const int*, const int*, const int*, const int*, const int*, const int*,
                                const int*, const int*, const int*);
template <StepFreeRebuild Rebuild>
int rebuild_without_step(int n, const int* parts, int, const int* imin, const int* imax, const int* istep,
                         const int* jmin, const int* jmax, const int* jstep, const int* kmin, const int* kmax,
                         const int* kstep) {
  return Rebuild(n, parts, imin, imax, istep, jmin, jmax, jstep, kmin, kmax, kstep);
}
constexpr auto plot3d_rebuild = rebuild_without_step<update_plot3d_structured_conn_by_parts>;
constexpr auto estet_rebuild = rebuild_without_step<update_estet_structured_conn_by_parts>;
constexpr auto userd_rebuild = rebuild_without_step<update_userd_structured_conn_by_parts>;

int case_rebuild(int n, const int* parts, int step, const int* imin, const int* imax, const int* istep,
                 const int* jmin, const int* jmax, const int* jstep, const int* kmin, const int* kmax,
                 const int* kstep) {
  const int r = cobalt_format_flag
                    ? al_update_varnix_structured_conn_by_parts(n, parts, step, imin, imax, istep, jmin, jmax, jstep,
                                                                kmin, kmax, kstep)
                    : update_varnix_structured_conn_by_parts(n, parts, step, imin, imax, istep, jmin, jmax, jstep,
                                                             kmin, kmax, kstep);
  return r == undef_step ? 0 : r;
}

// ---- Boundary names -----------------------------------------------------------------------

const char* plot3d_boundary_name(int value) { return value <= 0 ? "Between (%d)" : "IntBnd (%d)"; }
const char* estet_boundary_name(int value) { return value == 4 ? "Symmetry (%d)" : nullptr; }
const char* case_boundary_name(int) { return "Bnd (%d)"; }
const char* userd_boundary_name(int value) {
  if (value == 3) return "IntBnd (%d)";
  if (value == 4) return "Symmetry (%d)";
  return "Bnd (%d)";
}

// ---- Block value counts -------------------------------------------------------------------

int plot3d_block_values(int file_part, int) { return plot3d_zone_node_count(file_part - 1); }
int estet_block_values(int file_part, int) { return estet_block_size(file_part); }
int case_block_values(int file_part, int per_cell) { return block_node_count(file_part, per_cell ? 1 : 0); }
int userd_block_values(int file_part, int) { return userd_block_node_count(file_part); }

// ---- File block sizes ---------------------------------------------------------------------

// The block dimension tables that the PLOT3D and ESTET readers fill.
int block_table_dims(int seq, int dims[3]) {
  const size_t b = static_cast<size_t>(seq) - 1;
  if (seq < 1 || seq > block_count || b >= Idim.size() || b >= Jdim.size() || b >= Kdim.size()) return -1;
  dims[0] = Idim[b];
  dims[1] = Jdim[b];
  dims[2] = Kdim[b];
  return 1;
}

// ---- Geometry that changes over time ----------------------------------------------------

int varnix_reread(const char* path, int step) {
  return cobalt_format_flag ? al_update_varnix_parts_conn(path, step) : update_varnix_parts_conn(path, step);
}
int pelko4_reread(const char* path, int) { return readpelko4_geom(path, 0); }
int movie_reread(const char* path, int) { return readmovie_geom(path, 0); }

int fidap_coords(int all, int count, const int* slots, int step, float f) {
  return all ? update_fidap_coords(step, f) : update_fidap_coords_by_parts(count, slots, step, f);
}
int n3s_coords(int all, int count, const int* slots, int step, float f) {
  return all ? update_n3s_coords(step, f) : update_n3s_coords_by_parts(count, slots, step, f);
}
int userd_coords(int all, int count, const int* slots, int step, float f) {
  return update_userd_coords(all, count, slots, step, static_cast<double>(f));
}

// The connectivity updates: the whole geometry re-read from the step's file, the whole
// re-read that is handed no file, the re-read of nothing, and the families that keep
// their geometry. The re-read of nothing only clears the parts' change flags: a FAST grid
// whose connectivity changes keeps the first grid's (the README says so).
constexpr ConnectivityUpdate reread_step_file(int (*reread)(const char*, int)) { return {1, 1, reread}; }
constexpr ConnectivityUpdate reread_without_file(int (*reread)(const char*, int)) { return {1, 0, reread}; }
constexpr ConnectivityUpdate flags_only = {1, 0, nullptr};
constexpr ConnectivityUpdate keeps_geometry = {0, 0, nullptr};

constexpr ReaderFamily no_reader = {
    "none", 0, no_geometry_reader, no_results_reader, results_file_constant, nullptr, nullptr, nullptr, nullptr,
    keeps_geometry, nullptr, nullptr,
};

}  // namespace

// clang-format off
const ReaderFamily reader_families[DATA_TYPE_COUNT] = {
    // name           step  geometry            results                constant               rebuild         boundary names        block values          file blocks       connectivity update                           coordinate update      node values              element values
    {"Varnix5",       1,    read_geometry_file, readpelko_resu,        results_file_constant, nullptr,        nullptr,              nullptr,              nullptr,          reread_step_file(varnix_reread),              update_varnix_coords,  results_file_node_value},
    {"PLOT3D",        0,    plot3d_geometry,    plot3d_results,        results_file_constant, plot3d_rebuild, plot3d_boundary_name, plot3d_block_values,  block_table_dims, keeps_geometry,                               update_plot3d_coords,  get_plot3d_node_value},
    {"FIDAP",         0,    fidap_geometry,     results_with_geometry, results_file_constant, nullptr,        nullptr,              nullptr,              nullptr,          keeps_geometry,                               fidap_coords,          fidap_part_node_value},
    {"N3S",           0,    n3s_geometry,       readn3s_resu,          n3s_constant,          nullptr,        nullptr,              nullptr,              nullptr,          keeps_geometry,                               n3s_coords,            n3s_part_node_value},
    {"ESTET",         0,    estet_geometry,     estet_results,         results_file_constant, estet_rebuild,  estet_boundary_name,  estet_block_values,   block_table_dims, keeps_geometry,                               nullptr,               estet_part_node_value},
    {"Pelko4",        0,    pelko4_geometry,    readpelko_resu,        results_file_constant, nullptr,        nullptr,              nullptr,              nullptr,          reread_step_file(pelko4_reread),              nullptr,               results_file_node_value},
    {"movie",         0,    movie_geometry,     readpelko_resu,        results_file_constant, nullptr,        nullptr,              nullptr,              nullptr,          reread_step_file(movie_reread),               nullptr,               results_file_node_value},
    {"ANSYS",         0,    ansys_geometry,     ansys_results,         results_file_constant, nullptr,        nullptr,              nullptr,              nullptr,          keeps_geometry,                               nullptr,               ansys_node_value},
    {"Abaqus",        0,    abaqus_geometry,    readabaqus_times,      results_file_constant, nullptr,        nullptr,              nullptr,              nullptr,          keeps_geometry,                               nullptr,               abaqus_node_value},
    {"FAST",          0,    fastuns_geometry,   readfastuns_resu,      results_file_constant, nullptr,        nullptr,              nullptr,              nullptr,          flags_only,                                   update_fastuns_coords, fastuns_query_value},
    {"case",          1,    read_case_geometry, results_with_geometry, case_constant,         case_rebuild,   case_boundary_name,   case_block_values,    file_block_ijk,   reread_step_file(varnix_reread),              update_varnix_coords,  case_node_value,          case_elem_value},
    {"user-defined",  1,    read_geometry_file, userd_results,         userd_constant,        userd_rebuild,  userd_boundary_name,  userd_block_values,   file_block_ijk,   reread_without_file(update_userd_parts_conn), userd_coords,          userd_node_value_at_step, userd_elem_value_at_step},
};
// clang-format on

int file_block_dims(int file_seq_num, int dims[3]) {
  const ReaderFamily& family = loaded_family();
  return family.file_block_dims != nullptr ? family.file_block_dims(file_seq_num, dims) : -1;
}

const ReaderFamily& reader_family(int type) {
  if (type < 0 || type >= DATA_TYPE_COUNT) return no_reader;
  return reader_families[type];
}

int rebuild_block_parts(int n, const int* parts, int step, const int* imin, const int* imax,
                        const int* istep, const int* jmin, const int* jmax, const int* jstep, const int* kmin,
                        const int* kmax, const int* kstep) {
  const ReaderFamily& family = loaded_family();
  if (family.rebuild_blocks == nullptr) return 0;
  return family.rebuild_blocks(n, parts, step, imin, imax, istep, jmin, jmax, jstep, kmin, kmax, kstep);
}

}  // namespace varnix
