#include "server/readers/plot3d/plot3d_results.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/native/dataset_files.h"
#include "server/native/file_patterns.h"
#include "server/native/file_sets.h"
#include "server/native/variable_files.h"
#include "server/readers/plot3d/plot3d_coords.h"
#include "server/readers/plot3d/plot3d_grid.h"
#include "server/store/block_model.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/scratch_pool.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

/*
 * PLOT3D results files follow the grid's zones and are read with the grid's form:
 *   the zone count (multi-zone files only; one Fortran record);
 *   every zone's sizes (I; I J; I J K), a function file adding each zone's variable count
 *   NV; all zones in one record;
 *   per zone: a solution file's header (FSMACH, ALPHA, RE, TIME; its own record), then the
 *   zone's variables one block of nodes values after the other (one record): density,
 *   the momentum components the dimensions give and energy in a solution file, NV
 *   functions in a function file.
 * Reals are floats, or doubles at results precision; binary words, record lengths
 * included, are byte-reversed while "swapbytes" is set, as the grid's are.
 *
 * A variable's index keeps, per zone with a part and per step, the byte offset of its
 * first block in that step's file. Each step is indexed the first time that step's file is
 * read, so files whose layouts differ between steps (ASCII widths) read right.
 */

namespace varnix {

namespace {

int real_bytes() { return plot3d_qr_precision != 0 ? 8 : 4; }
int components() { return plot3d_dim_code + 1; }
int solution_vars() { return plot3d_dim_code + 3; }

bool read_real(std::FILE* f, float* v) {
  if (plot3d_form == PLOT3D_ASCII) return std::fscanf(f, plot3d_free_format ? "%f" : "%12f", v) == 1;
  if (plot3d_qr_precision != 0) {
    uint64_t w = 0;
    if (std::fread(&w, 8, 1, f) != 1) return false;
    plot3d_doubles_to_floats(&w, 1, swap_bytes != 0, v);
    return true;
  }
  if (std::fread(v, 4, 1, f) != 1) return false;
  if (swap_bytes) reverse_units(v, 1, 4);
  return true;
}

// A record's start in the Fortran form (nothing in the others).
bool begin_record(std::FILE* f, long long* length) {
  *length = 0;
  return plot3d_form != PLOT3D_FORTRAN || plot3d_read_record_length(f, length);
}
bool finish_record(std::FILE* f, long long length, long long used) {
  return plot3d_form != PLOT3D_FORTRAN || plot3d_end_record(f, length, used);
}

// One zone's sizes (1 for the indices the dimension code lacks).
bool read_dims(std::FILE* f, int32_t s[3]) {
  s[0] = s[1] = s[2] = 1;
  for (int a = 0; a < components(); ++a)
    if (!plot3d_read_int(f, &s[a])) return false;
  return true;
}

bool dims_match_zone(const int32_t s[3], int zone) {
  if (zone < 0 || static_cast<size_t>(zone) >= Idim.size()) return false;
  const int grid[3] = {Idim[static_cast<size_t>(zone)], Jdim[static_cast<size_t>(zone)],
                       Kdim[static_cast<size_t>(zone)]};
  for (int a = 0; a < components(); ++a)
    if (s[a] != grid[a]) return false;
  return true;
}

// A zone's header record into *h (only the values read are set). false on a short read.
bool read_zone_header(std::FILE* f, FreeStreamHeader* h) {
  long long length = 0;
  if (!begin_record(f, &length)) return false;
  float* fields[4] = {&h->fsmach, &h->alpha, &h->re, &h->time};
  for (float* x : fields)
    if (!read_real(f, x)) return false;
  return finish_record(f, length, 4LL * real_bytes());
}

// The zone count of a file in the grid's form: its own record with a zone count, else by
// count_plot3d_file_zones. 0 when it cannot be read.
int file_zone_count(std::FILE* f) {
  if (!plot3d_multi_zone) return count_plot3d_file_zones(f);
  long long length = 0;
  int32_t count = 0;
  if (!begin_record(f, &length) || !plot3d_read_int(f, &count) || !finish_record(f, length, 4)) return 0;
  return count;
}

// The sizes record of a results file (the file standing at it): sizes and, for a function
// file, the variable count of each zone. false on a read failure or a size below 1.
bool read_sizes(std::FILE* f, int zones, bool function, std::vector<std::array<int32_t, 3>>* dims,
                std::vector<int32_t>* nv) {
  long long length = 0;
  if (!begin_record(f, &length)) return false;
  dims->assign(static_cast<size_t>(zones), {1, 1, 1});
  nv->assign(static_cast<size_t>(zones), solution_vars());
  for (size_t z = 0; z < static_cast<size_t>(zones); ++z) {
    if (!read_dims(f, (*dims)[z].data())) return false;
    for (int32_t s : (*dims)[z])
      if (s < 1) return false;
    if (function && !plot3d_read_int(f, &(*nv)[z])) return false;
  }
  const long long used = static_cast<long long>(zones) * (components() + (function ? 1 : 0)) * 4;
  return finish_record(f, length, used);
}

// Passes over n values of the open file (ASCII: reads them). false when the file does
// not hold them.
bool skip_values(std::FILE* f, long long n, long long end) {
  if (plot3d_form == PLOT3D_ASCII) {
    for (long long m = 0; m < n; ++m) {
      float v = 0.0f;
      if (!read_real(f, &v)) return false;
    }
    return true;
  }
  const off_t at = ftello(f);
  const long long bytes = n * real_bytes();
  return at >= 0 && at + bytes <= end && fseeko(f, static_cast<off_t>(bytes), SEEK_CUR) == 0;
}

// Opens the solution file at path and reads its zone count (1 without one) and every
// zone's sizes; *ok tells whether they read. Null when the file does not open.
std::FILE* open_solution_sizes(const char* path, int* zones, std::vector<std::array<int32_t, 3>>* dims, bool* ok) {
  int status = 0;
  std::FILE* f = en_fopen(path, 'r', &status);
  if (status != 0 || f == nullptr) return nullptr;
  *zones = plot3d_multi_zone ? file_zone_count(f) : 1;
  std::vector<int32_t> nv;
  *ok = *zones >= 1 && *zones <= PLOT3D_MAX_ZONES && read_sizes(f, *zones, false, dims, &nv);
  return f;
}

FVIN* model_record(int v) {
  FVAR* f = var_entry(v);
  return f != nullptr ? f->modl.r.get() : nullptr;
}

int var_index_of(const FVIN& vin) {
  return static_cast<int>((vin.vf_flags & PLOT3D_VAR_INDEX_MASK) >> PLOT3D_VAR_INDEX_SHIFT);
}

// The offset of step in rec, 0 when the step is not indexed.
int32_t offset_at(const VF_LPART& rec, int zone, int step) {
  const int t = plot3d_zone_elem_type[zone];
  if (t < 0 || static_cast<size_t>(t) >= rec.deloff.size()) return 0;
  const auto& a = rec.deloff[static_cast<size_t>(t)];
  return step >= 0 && static_cast<size_t>(step) < a.size() ? a[static_cast<size_t>(step)] : 0;
}

// Whether every zone with a part has an offset for step.
bool step_indexed(const FVIN& vin, int step) {
  if (vin.vf_nparts <= 0) return false;
  const int zones = std::min<int>(vin.vf_nparts, static_cast<int>(vin.vf_lparts.size()));
  bool any = false;
  for (int z = 0; z < zones && z < PLOT3D_MAX_ZONES; ++z) {
    const VF_LPART& rec = vin.vf_lparts[static_cast<size_t>(z)];
    if (rec.lpart == 0) continue;
    any = true;
    if (offset_at(rec, z, step) == 0) return false;
  }
  return any;
}

int refuse(const char* what) {
  VARNIX_ERRORF(ERR_READ, "%s", what);
  return ERR_READ;
}

}  // namespace

int plot3d_zone_node_count(int i) {
  if (i < 0 || static_cast<size_t>(i) >= Idim.size() || static_cast<size_t>(i) >= Jdim.size() ||
      static_cast<size_t>(i) >= Kdim.size())
    return 0;
  const long long n = static_cast<long long>(std::max(Idim[static_cast<size_t>(i)], 1)) *
                      std::max(Jdim[static_cast<size_t>(i)], 1) * std::max(Kdim[static_cast<size_t>(i)], 1);
  return n > INT_MAX ? 0 : static_cast<int>(n);
}

int count_plot3d_file_zones(std::FILE* file) {
  int32_t s[3];
  if (std::fseek(file, 0, SEEK_SET) != 0) return 0;
  long long length = 0;
  // Fortran: the first record is the sizes record when it is as long as one zone's sizes
  // (a function file's with the variable count), else a count record of one int.
  if (plot3d_form == PLOT3D_FORTRAN) {
    if (!plot3d_read_record_length(file, &length)) return 0;
    if (length != 4) {
      if (read_dims(file, s) && dims_match_zone(s, 0)) {
        std::fseek(file, 0, SEEK_SET);
        return 1;
      }
      return 0;
    }
    int32_t count = 0;
    if (!plot3d_read_int(file, &count) || !plot3d_end_record(file, length, 4)) return 0;
    const long at = std::ftell(file);
    long long inner = 0;
    if (!plot3d_read_record_length(file, &inner) || !read_dims(file, s) || !dims_match_zone(s, 0)) return 0;
    std::fseek(file, at, SEEK_SET);
    return count;
  }
  if (read_dims(file, s) && dims_match_zone(s, 0)) {
    std::fseek(file, 0, SEEK_SET);
    return 1;
  }
  std::fseek(file, 0, SEEK_SET);
  int32_t count = 0;
  if (!plot3d_read_int(file, &count)) return 0;
  const long at = std::ftell(file);
  if (!read_dims(file, s) || !dims_match_zone(s, 0)) return 0;
  std::fseek(file, at, SEEK_SET);
  return count;
}

int read_plot3d_q_header(const char* path, FreeStreamHeader* header) {
  int zones = 0;
  std::vector<std::array<int32_t, 3>> dims;
  bool ok = false;
  std::FILE* f = open_solution_sizes(path, &zones, &dims, &ok);
  if (f == nullptr) return 2;
  if (ok) read_zone_header(f, header);
  en_fclose(f);
  show_free_stream_header();
  return 1;
}

int readplot3d_fvar_sect_data(std::FILE* file, long offset, int comp, int count, float* values) {
  if (count < 0) return refuse("A negative value count");
  if (comp >= components()) {
    std::fill(values + 1, values + 1 + count, 0.0f);
    return 0;
  }
  if (no_io_flag) return 0;
  if (plot3d_form == PLOT3D_ASCII) {
    if (comp <= 0 && std::fseek(file, offset, SEEK_SET) != 0) {
      VARNIX_ERROR(ERR_SEEK, "Seeking to the data section in the variable file");
      return ERR_SEEK;
    }
    for (int m = 1; m <= count; ++m)
      if (!read_real(file, &values[m])) return refuse("A value of the variable file cannot be read");
    return 0;
  }
  const long long width = real_bytes();
  if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) {
    VARNIX_ERROR(ERR_SEEK, "Seeking to the data section in the variable file");
    return ERR_SEEK;
  }
  if (comp > 0 && fseeko(file, static_cast<off_t>(comp * count * width), SEEK_CUR) != 0) {
    VARNIX_ERROR(ERR_SEEK, "Seeking from current offset to next data section");
    return ERR_SEEK;
  }
  const size_t n = static_cast<size_t>(count);
  if (width == 8) {
    if (temp_array_alloc(T_DCOMP1, std::max(count, 1), 0, 0) < 0) {
      VARNIX_ERROR(ERR_MEMORY, "Allocating temp memeory");
      return ERR_MEMORY;
    }
    double* raw = temp_arrays.dcomp[0].data();
    if (std::fread(raw, 8, n, file) != n) return refuse("The variable file ends inside a block");
    plot3d_doubles_to_floats(reinterpret_cast<const uint64_t*>(raw), n, swap_bytes != 0, values + 1);
    return 0;
  }
  if (std::fread(values + 1, 4, n, file) != n) return refuse("The variable file ends inside a block");
  if (swap_bytes) reverse_units(values + 1, n, 4);
  return 0;
}

int readplot3d_fvar_sect_ptrs(std::FILE* file, int v, int step, int* value_major) {
  *value_major = 0;
  FVIN* vin = model_record(v);
  if (vin == nullptr) return refuse("The variable has no file record");
  if (no_io_flag) return 0;
  const int nsteps = get_var_tset_nsteps(v, 0);
  if (step < 0 || step >= std::max(nsteps, 1)) return refuse("The step is outside the variable's time set");
  const bool function = (vin->vf_flags & PLOT3D_FUNCTION_FILE) != 0;
  const int index = var_index_of(*vin);
  // A vector takes the components the dimensions give, from either kind of file.
  const int vars_wanted = var_entry(v)->type == VECTOR ? components() : 1;
  if (file == nullptr || std::fseek(file, 0, SEEK_SET) != 0) return refuse("The variable file cannot be read");
  const int zones = file_zone_count(file);
  if (zones < 1 || zones > PLOT3D_MAX_ZONES) {
    VARNIX_ERRORF(ERR_READ, "The variable file gives %d zones; the grid has %d", zones, plot3d_zone_count);
    return ERR_READ;
  }
  // A single-zone grid's file of several zones is one zone whose variables are those of
  // all of them in order (a function file only: a solution file's zones each have their
  // own header and variables).
  const bool joined = !plot3d_multi_zone && zones > 1;
  if (joined && !function) {
    VARNIX_ERRORF(ERR_READ, "The solution file gives %d zones; the grid has 1", zones);
    return ERR_READ;
  }
  if (!joined && zones != plot3d_zone_count) {
    VARNIX_ERRORF(ERR_READ, "The variable file gives %d zones; the grid has %d", zones, plot3d_zone_count);
    return ERR_READ;
  }
  std::vector<std::array<int32_t, 3>> dims;
  std::vector<int32_t> nv;
  if (!read_sizes(file, zones, function, &dims, &nv)) return refuse("The sizes of the variable file cannot be read");
  const long long end = plot3d_form == PLOT3D_ASCII ? LLONG_MAX : ftello(file) + plot3d_bytes_left(file);
  for (size_t z = 0; z < static_cast<size_t>(zones); ++z) {
    // A variable count is believed only as far as the file's bytes can hold its blocks,
    // so that no product of counts below can wrap.
    const long long block =
        std::max<long long>(plot3d_zone_node_count(joined ? 0 : static_cast<int>(z)), 1) * real_bytes();
    if (!dims_match_zone(dims[z].data(), joined ? 0 : static_cast<int>(z)) || nv[z] < 1 || nv[z] > end / block) {
      VARNIX_ERRORF(ERR_READ, "Zone %zu of the variable file does not fit the grid", z + 1);
      return ERR_READ;
    }
  }
  if (index < 1) return refuse("The variable has no index in its file");
  int walked_used = 0, base = 0;
  bool found = false;
  for (int z = 0; z < zones; ++z) {
    const int gz = joined ? 0 : z;
    const bool used =
        static_cast<size_t>(gz) < plot3d_zone_used.size() && plot3d_zone_used[static_cast<size_t>(gz)] == 1;
    if (joined ? found : walked_used >= plot3d_zones_used) break;
    if (!function && !read_zone_header(file, &free_stream_header)) return refuse("A zone header cannot be read");
    if (!function) show_free_stream_header();
    const long long nodes = plot3d_zone_node_count(gz);
    long long length = 0;
    if (!begin_record(file, &length)) return refuse("A zone of the variable file cannot be read");
    for (int h = 1; h <= nv[static_cast<size_t>(z)]; ++h) {
      if (base + h == index && used) {
        if (index + vars_wanted - 1 > base + nv[static_cast<size_t>(z)]) {
          VARNIX_ERRORF(ERR_READ, "Index %d lies outside the %d variables of zone %d", index,
                        nv[static_cast<size_t>(z)], z + 1);
          return ERR_READ;
        }
        const off_t at = ftello(file);
        if (at <= 0 || at > INT32_MAX) return refuse("The block lies beyond what the index can hold");
        if (plot3d_form != PLOT3D_ASCII && at + nodes * vars_wanted * real_bytes() > end)
          return refuse("The variable file ends inside a block");
        VF_LPART& rec = vin->vf_lparts[static_cast<size_t>(gz)];
        if (calloc_long_etyp_by_nsteps(&rec.deloff, plot3d_zone_elem_type[gz], std::max(nsteps, 1)) < 0) {
          VARNIX_ERRORF(ERR_MEMORY, "callocing (long*)vars->modl.r->vf_lparts[%d].deloff[%d]x[%d]", gz,
                        plot3d_zone_elem_type[gz], step);
          return ERR_MEMORY;
        }
        rec.lpart = gz + 1;
        rec.deloff[static_cast<size_t>(plot3d_zone_elem_type[gz])][static_cast<size_t>(step)] =
            static_cast<int32_t>(at);
        found = true;
      }
      if (joined && found) break;
      if (!skip_values(file, nodes, end)) return refuse("The variable file ends inside a zone");
    }
    if (joined && found) break;
    if (!finish_record(file, length, nv[static_cast<size_t>(z)] * nodes * real_bytes()))
      return refuse("A zone record of the variable file is not whole");
    base = joined ? base + nv[static_cast<size_t>(z)] : 0;
    if (used) ++walked_used;
  }
  if (joined && !found) {
    VARNIX_ERRORF(ERR_READ, "Index %d lies outside the %d variables of the file", index, base);
    return ERR_READ;
  }
  vin->vf_flags &= ~VF_SECTIONS_BUILT;
  vin->vf_nparts = joined ? 1 : zones;
  return 0;
}

int readplot3d_fvar_sect_setup(std::FILE* file, int v, int step, int* value_major) {
  *value_major = 0;
  FVIN* vin = model_record(v);
  if (vin == nullptr) return refuse("The variable has no file record");
  if (!vf_lparts_hold(&vin->vf_lparts, plot3d_zone_count)) return ERR_MEMORY;
  if (vin->vf_nparts == 0 || Geom_change == CONN_CHANGE || !step_indexed(*vin, step))
    return readplot3d_fvar_sect_ptrs(file, v, step, value_major);
  return 0;
}

int readplot3d_fvar_sect(std::FILE* file, long offset, int v, int comp, int count, float* buf, int step,
                         float fraction) {
  if (int st = readplot3d_fvar_sect_data(file, offset, comp, count, buf); st != 0) return st;
  if (fraction <= 0.01f || comp >= components() || no_io_flag) return 0;
  FVIN* vin = model_record(v);
  if (vin == nullptr) return refuse("The variable has no file record");
  // The zone whose block this is: the one whose offset for step it is.
  int zone = -1;
  const int zones = std::min<int>(vin->vf_nparts, static_cast<int>(vin->vf_lparts.size()));
  for (int z = 0; z < zones && zone < 0; ++z)
    if (vin->vf_lparts[static_cast<size_t>(z)].lpart != 0 &&
        offset_at(vin->vf_lparts[static_cast<size_t>(z)], z, step) == offset)
      zone = z;
  if (zone < 0) return refuse("The block is not in the variable's index");
  if (temp_array_alloc(T_SCAL2, count + 1, 0, 0) < 0) {
    VARNIX_ERROR(ERR_MEMORY, "Can not allocate memory to do variable interpolation");
    return 0;
  }
  std::FILE* next = nullptr;
  if (fopen_fvar(&next, vin->vf_fname, step + 1, 0, v) != 0) return 2;
  int st = 0;
  int major = 0;
  if (!step_indexed(*vin, step + 1)) st = readplot3d_fvar_sect_ptrs(next, v, step + 1, &major);
  float* other = temp_arrays.scal2.data();
  if (st == 0) {
    const int32_t at = offset_at(vin->vf_lparts[static_cast<size_t>(zone)], zone, step + 1);
    if (at == 0) st = refuse("The next step's file does not hold the block");
    // An ASCII file read here first passes over the components before this one.
    const int first = plot3d_form == PLOT3D_ASCII ? 0 : comp;
    for (int c = first; st == 0 && c <= comp; ++c) st = readplot3d_fvar_sect_data(next, at, c, count, other);
  }
  en_fclose_fvar(next);
  if (st != 0) return st;
  const float a = 1.0f - fraction;
  for (int m = 1; m <= count; ++m) buf[m] = a * buf[m] + fraction * other[m];
  return 0;
}

namespace {

// Appends a file entry to Q_files: the name as given, its description lines, the size and
// date of the file. false when the table or its lines cannot be had.
bool add_q_file(const char* name, const std::vector<std::string>& lines = {}) {
  const size_t n = static_cast<size_t>(std::max(Q_files.count, 0));
  if (Q_files.entries.size() < n + 1 && D1REALLOC(Q_files.entries, n + 1, "Q_files") < 0) return false;
  QFILES& q = Q_files.entries[n];
  q = QFILES{};
  std::snprintf(q.name, sizeof q.name, "%s", name);
  if (!lines.empty()) {
    if (D2CALLOC(q.f_desc, lines.size(), QF_LINE_CAP, "Q_files[].f_desc") < 0) return false;
    for (size_t l = 0; l < lines.size(); ++l) std::snprintf(q.f_desc[l].data(), QF_LINE_CAP, "%s", lines[l].c_str());
    q.line_count = static_cast<int>(lines.size());
  }
  file_size_and_date(name, &q.size, q.date);
  Q_files.count = static_cast<int>(n) + 1;
  return true;
}

int declare(int type, const char* name, const char* pattern, bool function, int index) {
  const int v = vars_merge_file(type, name, ORIGIN_MODEL, PER_NODE, geom_tset_ids[0], 0, pattern, 0, 0, nullptr,
                                nullptr, 0, 0, 0);
  FVIN* vin = v < 0 ? nullptr : model_record(v);
  if (vin == nullptr) return -1;
  vin->vf_flags &= ~(PLOT3D_FUNCTION_FILE | PLOT3D_VAR_INDEX_MASK);
  if (function) vin->vf_flags |= PLOT3D_FUNCTION_FILE;
  vin->vf_flags |= (static_cast<uint32_t>(index) << PLOT3D_VAR_INDEX_SHIFT) & PLOT3D_VAR_INDEX_MASK;
  return v;
}

}  // namespace

int readplot3d_qfile_vars(const char* name) {
  free_stream_shown = 0;
  char path[PATH_CAP];
  if (!plot3d_full_path(name, path)) return 2;
  int zones = 0;
  std::vector<std::array<int32_t, 3>> dims;
  bool fits = false;
  std::FILE* f = open_solution_sizes(path, &zones, &dims, &fits);
  if (f == nullptr) return 2;
  fits = fits && zones == plot3d_zone_count;
  for (int z = 0; fits && z < zones; ++z) fits = dims_match_zone(dims[static_cast<size_t>(z)].data(), z);
  en_fclose(f);
  if (!fits) return -1;
  set_geometry_change(NO_CHANGE);
  TSET* set = tset_of(geom_tset_ids[0]);
  if (set == nullptr || alloc_sim_times(geom_tset_ids[0], 1) != 0) return -1;
  set = tset_of(geom_tset_ids[0]);
  set->nsteps = 1;
  if (!add_q_file(name)) {
    VARNIX_ERROR(ERR_MEMORY, "D1REALLOC memory reallocation failed.");
    return -1;
  }
  set_tspan_cur_step(0, 0, 0.0f);
  set_tspan_cur_time(0, 0, set->sim_times[0]);
  read_plot3d_q_header(path, &free_stream_header);
  if (declare(SCALAR, "Density", name, false, 1) < 0) return -1;
  if (declare(SCALAR, "Energy", name, false, solution_vars()) < 0) return -1;
  if (declare(VECTOR, "Momentum", name, false, 2) < 0) return -1;
  return 1;
}

namespace {

// A line of at most 79 characters (a longer one reads as two). false at the end.
bool next_line(std::FILE* f, char line[81]) { return std::fgets(line, 80, f) != nullptr; }

bool printable_head(std::FILE* f) {
  unsigned char head[50];
  const size_t n = std::fread(head, 1, sizeof head, f);
  size_t printable = 0;
  for (size_t k = 0; k < n; ++k)
    if (head[k] < 128 && (std::isalnum(head[k]) || std::isspace(head[k]) || std::ispunct(head[k]))) ++printable;
  return static_cast<double>(printable) >= 0.9 * static_cast<double>(n);
}

// A meta file's step count is bounded before anything is sized by it.
constexpr int META_MAX_STEPS = 100000;
// Description lines kept for the meta file's entry of the data set's files.
constexpr size_t META_MAX_LINES = 50;

// One scalar or vector line: file name pattern, type letter, first index, name (empty
// when the line gives none).
struct MetaVar {
  char pattern[256] = {};
  char type = 0;
  int index = 0;
  char name[256] = {};
  bool vector = false;
  bool function() const { return type == 'F' || type == 'f'; }
};

// What a meta file says, line by line.
struct MetaFile {
  int free_format = 1;
  int scalars = 0, vectors = 0, grid_flag = 0;
  int steps = 1;
  bool times_from_headers = false;
  std::vector<float> times;
  int start = 1, incr = 1;
  char grid_pattern[256] = {};
  std::vector<MetaVar> vars;
  std::vector<std::string> lines;  // the description lines of the file's entry

  void keep(const char* line) {
    if (lines.size() >= META_MAX_LINES) return;
    lines.emplace_back(line, std::strcspn(line, "\r\n"));
  }
};

// The next line that is not a comment, keeping the comments passed when keep is set.
bool next_content_line(std::FILE* f, char line[81], MetaFile* keep) {
  while (next_line(f, line)) {
    if (!is_comment_line(line)) return true;
    if (keep != nullptr) keep->keep(line);
  }
  return false;
}

// A variable line by the vector form of the dimensions: pattern, type letter, one index
// per dimension (only the first used), name. An invalid letter is printed; a line without
// an index, or with one outside 1 .. 2^20 - 1, is refused.
bool parse_var_line(const char* line, bool vector, MetaVar* v) {
  char type[256] = {};
  int idx[3] = {0, 0, 0};
  const int extra = vector ? plot3d_dim_code : 0;
  int got = 0;
  if (extra == 0) got = std::sscanf(line, "%255s%255s%d%255s", v->pattern, type, &idx[0], v->name);
  else if (extra == 1) got = std::sscanf(line, "%255s%255s%d%d%255s", v->pattern, type, &idx[0], &idx[1], v->name);
  else got = std::sscanf(line, "%255s%255s%d%d%d%255s", v->pattern, type, &idx[0], &idx[1], &idx[2], v->name);
  if (got < 2) return false;
  const char c = type[0];
  if (std::strchr("FfSsQq", c) == nullptr) {
    std::printf("\n  %s\n", line);
    std::printf("===> Invalid file type specified  (%c)\n", c);
    std::printf("        Need F for function file, S or Q for solution file\n");
    return false;
  }
  if (got < 3 || idx[0] < 1 || static_cast<uint32_t>(idx[0]) > (PLOT3D_VAR_INDEX_MASK >> PLOT3D_VAR_INDEX_SHIFT))
    return false;
  if (got < 4 + extra) v->name[0] = '\0';
  v->type = c;
  v->index = idx[0];
  v->vector = vector;
  return true;
}

// Reads a meta file from its start: the optional format line, the counts, the steps, the
// times (after any comments), the numbering, the grid pattern and the variable lines. The
// check and the reader both take a file by this, so every file read is also recognised.
// false for anything that is not a whole meta file.
bool read_meta(std::FILE* f, MetaFile* m) {
  char line[81];
  if (!next_content_line(f, line, m)) return false;
  if (std::strncmp(line, "free", 4) == 0 || std::strncmp(line, "fixed", 5) == 0) {
    m->free_format = std::strncmp(line, "fixed", 5) == 0 ? 0 : 1;
    if (!next_content_line(f, line, m)) return false;
  }
  if (std::sscanf(line, "%d %d %d", &m->scalars, &m->vectors, &m->grid_flag) != 3 || m->scalars < 0 || m->vectors < 0 ||
      (m->scalars | m->vectors | m->grid_flag) == 0)
    return false;
  m->keep(line);
  int steps = 0;
  if (!next_content_line(f, line, m) || std::sscanf(line, "%d", &steps) != 1) return false;
  m->keep(line);
  if (steps < -META_MAX_STEPS || steps > META_MAX_STEPS) {
    VARNIX_ERRORF(ERR_READ, "The meta file gives %d steps; at most %d are read", steps, META_MAX_STEPS);
    return false;
  }
  m->times_from_headers = steps < 0;
  m->steps = steps < 0 ? -steps : std::max(steps, 1);
  if (!m->times_from_headers) {
    m->keep("-- ALL the time values --");
    // The times start on the first line after the comments and may run over several
    // lines; the rest of the last one is passed over.
    long at = std::ftell(f);
    while (next_line(f, line) && is_comment_line(line)) at = std::ftell(f);
    if (at < 0 || std::fseek(f, at, SEEK_SET) != 0) return false;
    for (int k = 0; k < m->steps; ++k) {
      float t = 0.0f;
      if (std::fscanf(f, "%f", &t) != 1) return false;
      m->times.push_back(t);
    }
    next_line(f, line);
  } else {
    m->times.assign(static_cast<size_t>(m->steps), 0.0f);
  }
  if (m->steps > 1) {
    if (!next_content_line(f, line, m) || std::sscanf(line, "%d %d", &m->start, &m->incr) != 2) return false;
    m->keep(line);
  }
  if (m->grid_flag != 0) {
    if (!next_content_line(f, line, m) || std::sscanf(line, "%255s", m->grid_pattern) != 1) return false;
    m->keep(line);
  }
  for (int k = 0; k < m->scalars + m->vectors; ++k) {
    MetaVar v;
    if (!next_content_line(f, line, m) || !parse_var_line(line, k >= m->scalars, &v)) return false;
    m->keep(line);
    m->vars.push_back(v);
  }
  return true;
}

// The file name of a step from a pattern; a file that is not there still has its name
// (its read reports it). false when the step has no file number.
bool step_file_name(const char* pattern, int step, char name[PATH_CAP]) {
  fix_name(pattern, step, name, geom_tset_ids[0], geom_fset_ids[0]);
  return name[0] != '\0';
}

// Appends the files of a pattern for every step to Q_files, each with one empty
// description line. false when the table cannot be grown.
bool add_step_files(const char* pattern, int steps) {
  for (int s = 0; s < steps; ++s) {
    char name[PATH_CAP];
    if (!step_file_name(pattern, s, name)) std::snprintf(name, sizeof name, "%s", pattern);
    if (!add_q_file(name, {std::string()})) return false;
  }
  return true;
}

int meta_failed(const char* message) {
  VARNIX_ERROR_NAMED("readplot3d_resu", ERR_MEMORY, message);
  return -1;
}

}  // namespace

int check_plot3d_results_file(const char* name, int* is_meta) {
  *is_meta = 0;
  char path[PATH_CAP];
  if (!plot3d_full_path(name, path)) return -1;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    // A solution file that cannot be opened is answered by its own read (status 2).
    return 1;
  }
  if (printable_head(f)) {
    std::rewind(f);
    char line[81];
    if (next_content_line(f, line, nullptr)) {
      if (std::strncmp(line, "free", 4) == 0 || std::strncmp(line, "fixed", 5) == 0) {
        *is_meta = 1;
      } else {
        std::rewind(f);
        MetaFile m;
        *is_meta = read_meta(f, &m) ? 1 : 0;
      }
    }
  }
  std::fclose(f);
  return 1;
}

int readplot3d_resu(const char* name) {
  char path[PATH_CAP];
  if (!plot3d_full_path(name, path)) return -1;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return -1;
  free_stream_shown = 0;
  MetaFile m;
  const bool whole = read_meta(f, &m);
  std::fclose(f);
  plot3d_free_format = m.free_format;
  if (!whole) return -1;
  if (m.grid_flag != 0) set_geometry_change(COORD_CHANGE);
  const int id = geom_tset_ids[0];
  alloc_sim_times(id, m.steps);
  TSET* set = tset_of(id);
  if (set == nullptr || set->sim_times.size() < static_cast<size_t>(m.steps)) return -1;
  set->nsteps = m.steps;
  std::copy(m.times.begin(), m.times.end(), set->sim_times.begin());
  if (m.steps > 1) {
    set->fname_start = m.start;
    set->fname_incr = m.incr;
    Array1<int>().swap(set->fname_nums);
    if (vars_add_time_const() < 0) return -1;
  }
  if (m.grid_flag != 0) std::snprintf(plot3d_grid_pattern, sizeof plot3d_grid_pattern, "%s", m.grid_pattern);
  if (!add_q_file(name, m.lines)) return meta_failed("D1REALLOC memory reallocation failed.");
  if (m.grid_flag != 0 && m.steps > 1 && !add_step_files(plot3d_grid_pattern, m.steps))
    return meta_failed("D1REALLOC memory reallocation failed.");
  bool function_listed = false, solution_listed = false;
  int scalar_number = 0, vector_number = 0;
  for (const MetaVar& v : m.vars) {
    char var_name[256];
    if (v.name[0] != '\0') std::snprintf(var_name, sizeof var_name, "%s", v.name);
    else if (v.vector) std::snprintf(var_name, sizeof var_name, "vector number %d", vector_number + 1);
    else std::snprintf(var_name, sizeof var_name, "scalar number %d", scalar_number + 1);
    ++(v.vector ? vector_number : scalar_number);
    if (declare(v.vector ? VECTOR : SCALAR, var_name, v.pattern, v.function(), v.index) < 0) return -1;
    bool& listed = v.function() ? function_listed : solution_listed;
    if (listed) continue;
    listed = true;
    if (!add_step_files(v.pattern, m.steps)) return meta_failed("D1REALLOC memory reallocation failed.");
    if (v.function()) continue;
    for (int s = 0; s < m.steps; ++s) {
      char step_name[PATH_CAP], step_path[PATH_CAP];
      if (!step_file_name(v.pattern, s, step_name) || !plot3d_full_path(step_name, step_path)) return -1;
      const int r = read_plot3d_q_header(step_path, &free_stream_header);
      if (r != 1 && m.times_from_headers) {
        // The step's time would otherwise be another step's.
        VARNIX_ERRORF(ERR_READ, "The solution file %s of step %d cannot be opened for its time", step_path, s + 1);
        return -1;
      }
      if (m.times_from_headers) set->sim_times[static_cast<size_t>(s)] = free_stream_header.time;
    }
  }
  for (int s = 0; s < m.steps; ++s) {
    const float t = set->sim_times[static_cast<size_t>(s)];
    if (t < 0.0f || (s > 0 && t < set->sim_times[static_cast<size_t>(s) - 1])) return -10;
  }
  set_tspan_cur_step(0, 0, 0.0f);
  set_tspan_cur_time(0, 0, set->sim_times[0]);
  return 1;
}

std::FILE* open_plot3d_var_file(int v, int step) {
  FVIN* vin = model_record(v);
  if (vin == nullptr) return nullptr;
  std::FILE* f = nullptr;
  return fopen_fvar(&f, vin->vf_fname, step, 0, v) == 0 ? f : nullptr;
}

int get_plot3d_node_value(int slot, int node, int v, int, float dx, float dy, float dz, int step, float* value) {
  PART* p = part_at(slot);
  FVAR* var = var_entry(v);
  FVIN* vin = model_record(v);
  if (p == nullptr || var == nullptr || vin == nullptr) return refuse("No part or variable for the query");
  const int zone = static_cast<int>(p->file_seq_num) - 1;
  // The zone's coordinates follow the current time; the value read below does not
  // depend on them, so a grid file that cannot give them does not fail the query.
  check_zone_loaded(zone);
  const int count = plot3d_zone_node_count(zone);
  // The part node's file node (1-based): the sub-range's map names it.
  int file_node = node;
  if (!p->fnode_map.empty() && node >= 0 && static_cast<size_t>(node) < p->fnode_map.size())
    file_node = p->fnode_map[static_cast<size_t>(node)];
  if (count <= 0 || file_node < 1 || file_node > count) return refuse("The node is not in the part's zone");
  std::FILE* f = open_plot3d_var_file(v, step);
  if (f == nullptr) return 2;
  int major = 0;
  int st = readplot3d_fvar_sect_setup(f, v, step, &major);
  const int32_t at = st == 0 && static_cast<size_t>(zone) < vin->vf_lparts.size()
                         ? offset_at(vin->vf_lparts[static_cast<size_t>(zone)], zone, step)
                         : 0;
  if (st == 0 && at == 0) st = refuse("The zone has no block in the variable file");
  if (st == 0 && temp_array_alloc(T_SCAL, count + 1, 0, 0) < 0) {
    VARNIX_ERROR(ERR_MEMORY, "Allocating T_SCAL for vbuf");
    st = ERR_MEMORY;
  }
  float x[3] = {0.0f, 0.0f, 0.0f};
  const int comps = var->type == SCALAR ? 1 : components();
  for (int c = 0; st == 0 && c < comps; ++c) {
    st = readplot3d_fvar_sect_data(f, at, c, count, temp_arrays.scal.data());
    if (st == 0) x[c] = temp_arrays.scal[static_cast<size_t>(file_node)];
  }
  en_fclose_fvar(f);
  if (st != 0) return st;
  if (var->type == VECTOR)
    *value = dx == 0.0f && dy == 0.0f && dz == 0.0f ? std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2])
                                                    : x[0] * dx + x[1] * dy + x[2] * dz;
  else *value = x[0];
  return 0;
}

}  // namespace varnix
