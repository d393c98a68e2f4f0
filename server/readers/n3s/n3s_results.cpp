#include "server/readers/n3s/n3s_results.h"

#include <sys/types.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>

#include "server/core/error.h"
#include "server/core/utils.h"
#include "server/native/data_paths.h"
#include "server/native/part_coords.h"
#include "server/readers/fixed_columns.h"
#include "server/readers/fixed_columns_avx2.h"
#include "server/readers/n3s/n3s_fields.h"
#include "server/readers/n3s/n3s_state.h"
#include "server/readers/reader_parts.h"
#include "server/store/active_parts.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/scratch_pool.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

/*
 * Step s of the results file begins at s times the step size; its line 14 holds the step's
 * time and the five constants, its records stand in ascending slot order. A record is two
 * header lines, then its values in fields of 10 characters, 8 to a line, on the elements
 * (location 0), the vertex nodes (1) or every node (2). Vertex values of a quadratic mesh
 * reach the mid-side nodes through the P1 map: a vertex takes its own value, a mid-side
 * node the mean of its edge's two vertices.
 */

namespace varnix {

namespace {

constexpr float kSingleStepTolerance = 0.01f;
constexpr int kWidth = 10;
constexpr int kPerLine = 8;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::FILE* open_results() {
  char path[PATH_CAP];
  std::snprintf(path, sizeof path, "%s", n3s_resu_path);
  if (n3s_resu_path[0] == '\0' || make_data_path(path) < 0) return nullptr;
  return std::fopen(path, "rb");
}

// The slot of a variable's component (or of a coordinate record for var < 0); 0 for none.
int slot_of(int var, int component) {
  if (var < 0) {
    const int j = -var - 1;
    return j < 3 && N3svarn.rows > 0 ? N3svarn[0][j] : 0;
  }
  if (var < 1 || var >= N3svarn.rows || component < 0 || component > 2) return 0;
  return N3svarn[var][component];
}

// Where slot k's data begins in step s: after its two header lines. -1 when it cannot be
// read.
int64_t data_position(std::FILE* f, int slot, int step) {
  const int64_t offset = n3s_record_offset(slot);
  if (offset < 0 || step < 0) return -1;
  const int64_t at = static_cast<int64_t>(step) * n3s_step_size + n3s_first_rec_pos + offset;
  if (fseeko(f, static_cast<off_t>(at), SEEK_SET) != 0) return -1;
  char line[N3S_LINE_CAP];
  for (int l = 0; l < 2; ++l)
    if (std::fgets(line, sizeof line, f) == nullptr) return -1;
  return static_cast<int64_t>(ftello(f));
}

// The values of line l (its start at `line`) into out[8 l ...]: n values in all. The
// writers' reals are read a word at a time, the first of a run of lines by the general
// scanner: no character of the run stands before it.
template <int D>
[[gnu::always_inline]] inline void line_values(const char* line, int64_t l, int64_t n, bool first_of_run, float* out) {
  const int64_t base = l * kPerLine;
  const int in_line = static_cast<int>(std::min<int64_t>(kPerLine, n - base));
  for (int k = first_of_run ? 1 : 0; k < in_line; ++k)
    out[base + k] = static_cast<float>(n3s_point_real<kWidth, D>(line + k * kWidth));
  if (first_of_run) out[base] = static_cast<float>(scan_real(line, kWidth));
}

// Whole lines a..b-1 of a record's values (line a at text, `stride` bytes apart).
template <int D>
void value_lines(const char* text, int64_t stride, int64_t a, int64_t b, int64_t n, float* out) {
  for (int64_t l = a; l < b; ++l) line_values<D>(text + (l - a) * stride, l, n, l == a, out);
}

#if defined(VARNIX_FIXED_AVX2)
// The same, each line after the run's first in vectors where its eight fields have the
// writers' form.
template <int D>
[[gnu::target("avx2")]] void value_lines_avx2(const char* text, int64_t stride, int64_t a, int64_t b, int64_t n,
                                              float* out) {
  for (int64_t l = a; l < b; ++l) {
    const char* line = text + (l - a) * stride;
    if (l == a || !n3s_point_reals8_avx2<kWidth, D>(line, out + l * kPerLine)) line_values<D>(line, l, n, l == a, out);
  }
}
#endif

// n values of a record's data from the stream's position into values[1..n]. 0, 1 or 3.
// Its whole lines are read for the cut as the mesh's sections are (read_fixed_records), then
// the last line that holds fewer values.
int read_n3s_values(int64_t n, float* values, std::FILE* f) {
  if (n <= 0) return 0;
  const int64_t stride = kPerLine * kWidth + n3s_eol_len;
  const int64_t whole_lines = n / kPerLine, rest = n % kPerLine;
  int r = n3s_data_bytes(n) > INT32_MAX - 2 ? 3 : 0;
  // The loops are compiled for the decimals of the first value.
  char head[kWidth] = {};
  const off_t at = ftello(f);
  // A record too short for the first value reads it as blanks; its read then fails.
  if (std::fread(head, 1, sizeof head, f) < sizeof head) std::memset(head, ' ', sizeof head);
  if (r == 0 && fseeko(f, at, SEEK_SET) != 0) r = 3;
  float* out = values + 1;
  if (r == 0)
    n3s_with_decimals(n3s_point_decimals<kWidth>(head), [&]<int D>() {
      FixedRecords section;
      r = read_fixed_records(f, whole_lines, stride, &section, [&](const char* text, int64_t a, int64_t b) {
#if defined(VARNIX_FIXED_AVX2)
        // The vector lanes hold fields of 1 to 8 integer characters and 1 or more decimals.
        if constexpr (D >= 1)
          if (fixed_avx2()) return value_lines_avx2<D>(text, stride, a, b, n, out);
#endif
        value_lines<D>(text, stride, a, b, n, out);
      });
      if (r == 0 && rest != 0) {
        r = read_fixed_section(f, rest * kWidth + n3s_eol_len);
        if (r == 0) line_values<D>(fixed_section(), whole_lines, n, true, out);
      }
    });
  if (r == 1) std::fputs("Error getting Cbuf\n", stdout);
  if (r == 3) std::fputs("Error reading scalar\n", stdout);
  return r;
}

// The record of slot k in step s as node values: into out[stride * i + offset] for nodes
// 1..n3s_nnode. 0, 1 or 3.
int load_record(std::FILE* f, int slot, int step, float* out, int stride, int offset, const char* who) {
  const int loc = n3s_var_loc[slot];
  if (loc == 0) {
    std::printf("N3S slot %d holds values per element, which are not read: its values are undefined\n", slot);
    return 3;
  }
  if (data_position(f, slot, step) < 0) {
    std::fputs("Error reading scalar\n", stdout);
    return 3;
  }
  const int64_t nn = n3s_nnode;
  const bool spread = loc == 1 && n3s_np1 < n3s_nnode;
  const int64_t count = spread ? n3s_np1 : nn;
  if (!spread && stride == 1 && offset == 0) return read_n3s_values(count, out, f);
  if (count + 1 > INT32_MAX || temp_array_alloc(T_SCAL3, static_cast<int>(count + 1), 0, 0) < 0) {
    VARNIX_ERRORF(ERR_MEMORY, "T_SCAL3:%s Allocating memory for the n3s tmp scalar array", who);
    return 1;
  }
  float* vertex = temp_arrays.scal3.data();
  if (int r = read_n3s_values(count, vertex, f); r != 0) return r;
  if (!spread) {
    for (int64_t i = 1; i <= nn; ++i) out[stride * i + offset] = vertex[i];
    return 0;
  }
  if (int r = n3s_load_p1_map(who); r != 0) {
    std::printf("The P1 map of the N3S mesh cannot be read\n");
    return 3;
  }
  for (int64_t i = 1; i <= nn; ++i) {
    const int32_t a = P1[static_cast<int>(i)][0], b = P1[static_cast<int>(i)][1];
    out[stride * i + offset] = b == 0 ? vertex[a] : (vertex[a] + vertex[b]) * 0.5f;
  }
  return 0;
}

// The constants record of step s: time and five constants. 0, or 5.
int read_constants(std::FILE* f, int step, float fields[6]) {
  char line[N3S_LINE_CAP];
  const int64_t at = static_cast<int64_t>(step) * n3s_step_size + n3s_const_rec_pos;
  if (step < 0 || fseeko(f, static_cast<off_t>(at), SEEK_SET) != 0 || std::fgets(line, sizeof line, f) == nullptr)
    return 5;
  return std::sscanf(line, "%12e%12e%12e%12e%12e%12e", &fields[0], &fields[1], &fields[2], &fields[3], &fields[4],
                     &fields[5]) == 6
             ? 0
             : 5;
}

// The field of a constant variable: 0 the time, 1..5 a file constant; -1 for none.
int constant_field(int var, int time_chars) {
  const FVAR* f = var_entry(var);
  if (f == nullptr) return -1;
  if (std::strncmp(f->name, "Analysis_Time", static_cast<size_t>(time_chars)) == 0) return 0;
  for (int i = 0; i < 5; ++i)
    if (n3s_const_names[i][0] != '\0' && std::strncmp(f->name, n3s_const_names[i], 10) == 0) return i + 1;
  return -1;
}

// One 10-character field of a record: value m (1-based) from the data's start.
bool field_at(std::FILE* f, int64_t data, int64_t m, float* value) {
  char text[kWidth];
  if (fseeko(f, static_cast<off_t>(data + fixed_field_offset(m - 1, kPerLine, kWidth, n3s_eol_len)), SEEK_SET) != 0 ||
      std::fread(text, 1, kWidth, f) != kWidth)
    return false;
  *value = static_cast<float>(fixed_real(text, kWidth));
  return true;
}

// The value of slot k at node `node` in step s. false when it cannot be read.
bool sample_load(std::FILE* f, int node, int slot, int step, float* value) {
  const int loc = n3s_var_loc[slot];
  if (loc == 0) return false;
  const int64_t data = data_position(f, slot, step);
  if (data < 0) return false;
  if (loc != 1 || n3s_np1 == n3s_nnode) return field_at(f, data, node, value);
  if (n3s_load_p1_map("sample_load - P1") != 0) return false;
  const int32_t a = P1[node][0], b = P1[node][1];
  float va = 0.0f, vb = 0.0f;
  if (!field_at(f, data, a, &va)) return false;
  if (b == 0) {
    *value = va;
    return true;
  }
  if (!field_at(f, data, b, &vb)) return false;
  *value = (va + vb) * 0.5f;
  return true;
}

// Fills variable slot v as a per-node variable of the results file.
void declare_variable(int v, int type, const char* name) {
  FVAR& f = *Vars[static_cast<size_t>(v)];
  f.type = type;
  f.tens_ncomp = 0;
  f.cplx_part = 0;
  std::memset(f.name, 0, sizeof f.name);
  std::snprintf(f.name, sizeof f.name, "%.*s", N3S_NAME_CAP, name);
  f.defined = 1;
  f.active = 0;
  f.origin = ORIGIN_MODEL;
  f.vref = PER_NODE;
  f.modl.tset = static_cast<uint32_t>(geom_tset_ids[0]);
  std::snprintf(f.modl.r->vf_fname, sizeof f.modl.r->vf_fname, "%d", v);
}

// The vector's name: "VITESSE" or "VELOCITY" when the component's name starts so, else
// the component's whole name.
void vector_name(const char* component, char* out) {
  char name[N3S_NAME_CAP + 1] = {};
  std::memcpy(name, component, N3S_NAME_CAP);
  for (const char* prefix : {"VITESSE", "Vitesse", "vitesse", "VELOCITY", "Velocity", "velocity"}) {
    const size_t n = std::strlen(prefix);
    if (std::strncmp(name, prefix, n) == 0) {
      name[n] = '\0';
      break;
    }
  }
  sanitize_name(name);
  std::memcpy(out, name, N3S_NAME_CAP + 1);
}

int refuse(int slot, const char* why) {
  std::printf("N3S slot %d (%s) is not declared: %s\n", slot, n3s_var_names[slot], why);
  return 0;
}

// The slots as variables. 0, or -1 when the variable table refuses a slot.
int declare_slots() {
  int current_group = 0, current = 0, components = 0;
  const int rows = N3svarn.rows;
  for (int k = 1; k <= 25; ++k) {
    if (n3s_var_present[k] < 1) continue;
    const int kind = n3s_var_kind[k];
    if (kind == 0 && k >= 23) {
      n3s_coord_vars[k - 23] = 22 - k;
      N3svarn[0][k - 23] = k;
      --Vsum.numfilsca;
      continue;
    }
    if (kind == 1 && current > 0 && n3s_var_group[k] == current_group) {
      if (components >= 3) {
        refuse(k, "a vector has at most three components");
        continue;
      }
      N3svarn[current][components++] = k;
      continue;
    }
    if (kind != 0 && kind != 1) continue;
    if (kind == 1 && n3s_var_group[k] == 0) {
      refuse(k, "a vector's first component needs a group number");
      continue;
    }
    const int v = vars_new_slot(0, 0);
    if (v < 0) return -1;
    if (v >= rows) {
      // The variable table of this reader has a row for each record the header counts.
      vars_free_var(v);
      refuse(k, "the header's counts hold fewer records");
      continue;
    }
    N3svarn[v][0] = k;
    if (kind == 0) {
      declare_variable(v, SCALAR, n3s_var_names[k]);
      current = 0;
    } else {
      char name[N3S_NAME_CAP + 1];
      vector_name(n3s_var_names[k], name);
      declare_variable(v, VECTOR, name);
      current = v;
      components = 1;
      current_group = n3s_var_group[k];
    }
  }
  return 0;
}

// The results file for a read of variable var, whose first record is slot's: 0; 3 when the
// variable has no record; 2 when the file cannot be opened (error_state 2).
int open_for_read(int var, int slot, std::unique_ptr<std::FILE, FileCloser>& file) {
  if (slot < 1) {
    VARNIX_ERRORF(ERR_READ, "N3S variable %d has no record", var);
    return 3;
  }
  file.reset(open_results());
  if (!file) {
    error_state = 2;
    return 2;
  }
  return 0;
}

}  // namespace

int readn3s_resu(const char* name) {
  char path[PATH_CAP];
  std::snprintf(path, sizeof path, "%s", name);
  if (n3s_nnode < 1 || make_data_path(path) < 0) return -1;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
  if (!file) return -1;
  std::FILE* f = file.get();
  // The step times: line 14 of every step block. A name that opens no header (a folder, an
  // empty name, a file cut short) declares nothing.
  char line[N3S_LINE_CAP];
  for (int l = 0; l < 13; ++l)
    if (std::fgets(line, sizeof line, f) == nullptr) return -1;
  const int64_t const_rec_pos = static_cast<int64_t>(ftello(f));
  Vsum.numfilsca = n3s_nscal;
  Vsum.numfilvec = n3s_nvect;
  for (int& c : n3s_coord_vars) c = 0;
  if (D2FASTCALLOC(N3svarn, n3s_nscal + n3s_nvect + 1, 3, "readn3s_resu - N3svarn") < 0) return -1;
  if (declare_slots() != 0) return -1;
  n3s_const_rec_pos = const_rec_pos;
  std::vector<float> times;
  try {
    for (int64_t s = 0;; ++s) {
      if (s > 0 && n3s_step_size <= 0) break;
      const int64_t at = n3s_const_rec_pos + s * n3s_step_size;
      float t = 0.0f;
      if (fseeko(f, static_cast<off_t>(at), SEEK_SET) != 0 || std::fgets(line, sizeof line, f) == nullptr ||
          std::sscanf(line, "%12e", &t) != 1)
        break;
      times.push_back(t);
    }
  } catch (const std::bad_alloc&) {
    VARNIX_ERROR_NAMED("readn3s_resu - timestmp", ERR_MEMORY, "D1REALLOC memory reallocation failed.");
    return -1;
  }
  const int id = geom_tset_ids[0];
  const int steps = std::max(static_cast<int>(times.size()), 1);
  if (alloc_sim_times(id, steps) != 0) return -1;
  TSET* set = tset_of(id);
  if (set == nullptr) return -1;
  set->nsteps = steps;
  if (steps > 1 && vars_add_time_const() < 0) return -1;
  if (!times.empty()) {
    for (int i = 0; i < 5; ++i) {
      // A constant without a name could never be asked for.
      if (n3s_const_names[i][0] == '\0') continue;
      if (vars_merge_file(CONSTANT, n3s_const_names[i], ORIGIN_MODEL, PER_CASE, id, 0, "", 0, 0, nullptr, nullptr, 0, 0,
                          0) < 0)
        return -1;
    }
    for (size_t s = 0; s < times.size(); ++s) set->sim_times[s] = times[s];
  } else {
    set->sim_times[0] = 0.0f;
  }
  set_tspan_cur_step(0, 0, 0.0f);
  set_tspan_cur_time(0, 0, set->sim_times[0]);
  return 0;
}

int readn3s_scal(int var, float* values, int step, float fraction) {
  const int slot = slot_of(var, 0);
  std::unique_ptr<std::FILE, FileCloser> file;
  if (int r = open_for_read(var, slot, file); r != 0) return r;
  if (int r = load_record(file.get(), slot, step, values, 1, 0, "sca_load"); r != 0) return r;
  if (fraction > kSingleStepTolerance) {
    Array1<float> next;
    if (D1CALLOC(next, static_cast<size_t>(n3s_nnode) + 1, "readn3s_scal - scalar2") < 0) return 1;
    if (int r = load_record(file.get(), slot, step + 1, next.data(), 1, 0, "sca_load"); r != 0) return r;
    const float* b = next.data();
    for_record_ranges(n3s_nnode, [&](int64_t lo, int64_t hi) {
      for (int64_t i = lo + 1; i <= hi; ++i) values[i] = values[i] + (b[i] - values[i]) * fraction;
    });
  }
  return 0;
}

int readn3s_vect(int var, float* values, int step, float fraction) {
  std::unique_ptr<std::FILE, FileCloser> file;
  if (int r = open_for_read(var, slot_of(var, 0), file); r != 0) return r;
  const int64_t n = n3s_nnode;
  const bool blend = fraction > kSingleStepTolerance;
  float* next = nullptr;
  if (blend) {
    if (3 * (n + 1) > INT32_MAX || temp_array_alloc(T_SCAL2, static_cast<int>(3 * (n + 1)), 0, 0) < 0) {
      VARNIX_ERROR_NAMED("readn3s_vect", ERR_MEMORY, "Can not allocate memory to do vector interpolation");
      return 1;
    }
    next = temp_arrays.scal2.data();
  }
  const int comps = slot_of(var, 2) > 0 ? 3 : 2;
  for (int j = 0; j < comps; ++j) {
    const int slot = slot_of(var, j);
    if (slot < 1) continue;
    if (int r = load_record(file.get(), slot, step, values, 3, j, "vec_load"); r != 0) return r;
    if (!blend) continue;
    if (int r = load_record(file.get(), slot, step + 1, next, 3, j, "vec_load"); r != 0) return r;
    for_record_ranges(n, [&](int64_t lo, int64_t hi) {
      for (int64_t i = lo + 1; i <= hi; ++i)
        values[3 * i + j] = (1.0f - fraction) * values[3 * i + j] + fraction * next[3 * i + j];
    });
  }
  return 0;
}

int readn3s_constant(int var, float* value, int step, float fraction) {
  std::unique_ptr<std::FILE, FileCloser> file(open_results());
  if (!file) {
    VARNIX_ERROR_NAMED("N3sr:readn3s_constant", 2, "Opening N3S results file");
    return 2;
  }
  float a[6] = {}, b[6] = {};
  if (read_constants(file.get(), step, a) != 0) {
    VARNIX_ERRORF(ERR_READ, "The N3S constants of step %d cannot be read", step);
    return 5;
  }
  if (fraction > kSingleStepTolerance) {
    if (read_constants(file.get(), step + 1, b) != 0) {
      VARNIX_ERRORF(ERR_READ, "The N3S constants of step %d cannot be read", step + 1);
      return 5;
    }
    for (int i = 0; i < 6; ++i) a[i] = a[i] + (b[i] - a[i]) * fraction;
  }
  const int field = constant_field(var, 13);
  if (field >= 0) *value = a[field];
  error_state = 0;
  return 0;
}

int read_n3s_record(int var, int step, float* value) {
  float a[6] = {};
  if (n3s_resu_file == nullptr || read_constants(n3s_resu_file, step, a) != 0) return 5;
  const int field = constant_field(var, 12);
  if (field >= 0) *value = a[field];
  return 0;
}

std::FILE* open_n3s_results(int* was_open) {
  if (n3s_resu_file != nullptr) {
    *was_open = 1;
    return n3s_resu_file;
  }
  *was_open = 0;
  n3s_resu_file = open_results();
  return n3s_resu_file;
}

void close_n3s_results(int close_it) {
  if (close_it && n3s_resu_file != nullptr) std::fclose(n3s_resu_file);
  n3s_resu_file = nullptr;
}

float n3s_value_at(int node, int var, float dx, float dy, float dz, int step) {
  std::FILE* f = n3s_resu_file;
  const FVAR* v = var_entry(var);
  if (f == nullptr || v == nullptr || node < 1 || node > n3s_nnode) return undef_value;
  float u[3] = {0.0f, 0.0f, 0.0f};
  if (v->type == SCALAR) {
    const int slot = slot_of(var, 0);
    return slot > 0 && sample_load(f, node, slot, step, &u[0]) ? u[0] : undef_value;
  }
  if (v->type != VECTOR) return 0.0f;
  for (int j = 0; j < 3; ++j) {
    const int slot = slot_of(var, j);
    if (slot > 0 && !sample_load(f, node, slot, step, &u[j])) return undef_value;
  }
  if (dx != 0.0f || dy != 0.0f || dz != 0.0f) return dx * u[0] + dy * u[1] + dz * u[2];
  return std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
}

int n3s_part_node_value(int slot, int node, int var, int, float dx, float dy, float dz, int step, float* value) {
  const PART* p = part_at(slot);
  if (p == nullptr || node < 1 || static_cast<size_t>(node) >= p->fnode_map.size()) {
    VARNIX_ERRORF(ERR_BAD_PART, "No node %d in part slot %d", node, slot);
    return ERR_BAD_PART;
  }
  int was_open = 0;
  if (open_n3s_results(&was_open) == nullptr) {
    VARNIX_ERRORF(ERR_READ, "Couldn't open the N3S results file %s", n3s_resu_path);
    return ERR_READ;
  }
  *value = n3s_value_at(p->fnode_map[static_cast<size_t>(node)], var, dx, dy, dz, step);
  if (!was_open) close_n3s_results(1);
  return 0;
}

namespace {

// The coordinate records of the step into the chosen parts; a record that cannot be read
// leaves that coordinate as it was.
template <class EachSlot>
int update_coords(int step, float fraction, const char* who, EachSlot each_slot) {
  const float stamp = get_tspan_cur_step(0, 0);
  error_state = 0;
  const int n = n3s_nnode;
  bool any = false;
  for (int j = 0; j < 3; ++j) {
    if (n3s_coord_vars[j] >= 0) continue;
    if (temp_array_alloc(T_SCAL, n + 1, 0, 1) < 0) {
      report_error(who, __FILE__, __LINE__, ERR_MEMORY, "allocating memory for the component update array");
      return 1;
    }
    float* values = temp_arrays.scal.data();
    if (int r = readn3s_scal(n3s_coord_vars[j], values, step, fraction); r != 0) {
      error_state = r;
      continue;
    }
    any = true;
    const std::span<const float> list(values, static_cast<size_t>(n) + 1);
    each_slot([&](int slot) {
      const PART* p = part_at(slot);
      if (p != nullptr && part_takes_step_coordinates(*p, stamp)) update_part_coords_from_list(slot, list, j);
    });
  }
  if (any)
    each_slot([&](int slot) {
      PART* p = part_at(slot);
      if (p != nullptr && part_takes_step_coordinates(*p, stamp)) p->geom_time = stamp;
    });
  return error_state;
}

}  // namespace

int update_n3s_coords(int step, float fraction) {
  return update_coords(step, fraction, "update_n3s_coords", [](auto take) {
    for (int s = 0; s < part_count; ++s) take(s);
  });
}

int update_n3s_coords_by_parts(int count, const int* slots, int step, float fraction) {
  return update_coords(step, fraction, "update_n3s_coords_by_parts", [&](auto take) {
    for (int i = 0; i < count && slots != nullptr; ++i)
      if (slots[i] >= 0 && slots[i] < part_count) take(slots[i]);
  });
}

}  // namespace varnix
