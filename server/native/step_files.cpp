#include "server/native/step_files.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "server/core/error.h"
#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/native/file_patterns.h"
#include "server/native/geometry_file.h"
#include "server/native/variable_files.h"
#include "server/native/variable_loading.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

std::FILE* open_side_file_step(int v, int step, int measured, int imag) {
  FVAR* f = var_entry(v);
  if (f == nullptr || no_io_flag) return nullptr;
  const FVAR_SIDE& side = f->side(measured);
  const FVIN* vin = imag ? side.i.get() : side.r.get();
  if (vin == nullptr || vin->vf_fname[0] == '\0') return nullptr;
  char name[PATH_CAP];
  if (fix_name(vin->vf_fname, step, name, static_cast<int>(side.tset), static_cast<int>(side.fset)) == -1)
    return nullptr;
  if (make_data_path(name) < 0) return nullptr;
  int status = 0;
  return en_fopen(name, 'r', &status);
}

// Fields of an ASCII per-node file.
constexpr int kField = 12;

// Reads `n` 12-character fields of an ASCII file from its position into out; false when a
// field is missing or no number.
bool ascii_fields(std::FILE* file, int n, float* out) {
  char text[3 * kField + 1] = {};
  const size_t want = static_cast<size_t>(n) * kField;
  if (std::fread(text, 1, want, file) != want) return false;
  for (int k = 0; k < n; ++k) {
    char field[kField + 1] = {};
    std::memcpy(field, text + k * kField, kField);
    char* end = nullptr;
    out[k] = std::strtof(field, &end);
    if (end == field) return false;
  }
  return true;
}

}  // namespace

std::FILE* open_var_file_step(int v, int step, int imag) { return open_side_file_step(v, step, 0, imag); }

std::FILE* open_meas_var_file_step(int v, int step) { return open_side_file_step(v, step, 1, 0); }

float read_node_value_at(int node, int v, float dx, float dy, float dz, std::FILE* file) {
  const FVAR* f = var_entry(v);
  if (f == nullptr || (f->type != SCALAR && f->type != VECTOR)) return 0.0f;
  if (no_io_flag || file == nullptr) return 0.0f;
  if (node < 1) return undef_value;
  const int ncomp = f->type == VECTOR ? 3 : 1;
  const bool movie = data_type == DATA_TYPE_MOVIE;
  const long index = static_cast<long>(node) - 1;
  float c[3] = {0, 0, 0};
  if (BinC == ASCII_FILE) {
    std::rewind(file);
    char header[HEADER_LINE_CAP];
    if (!movie && read_header_line(file, header) != 0) return undef_value;
    // The line end is measured once, on the first value line: CR LF files count two bytes
    // per line where the layout counts one.
    const long values_at = std::ftell(file);
    char first[4 * kField * 3];
    if (values_at < 0 || std::fgets(first, sizeof first, file) == nullptr) return undef_value;
    const long eol = std::strstr(first, "\r\n") != nullptr ? 2 : 1;
    const long per_line = ncomp == 3 ? 2 : 6;
    const long at = values_at + index * kField * ncomp + (index / per_line) * eol;
    if (std::fseek(file, at, SEEK_SET) != 0 || !ascii_fields(file, ncomp, c)) return undef_value;
  } else {
    const long start = BinC == FORTRANBIN ? (movie ? 4 : 92) : (movie ? 0 : 80);
    if (BinC == FORTRANBIN) {
      // The length word that opens the value record bounds the nodes: past it stand the
      // record's closing word and whatever follows, which are no values.
      uint32_t bytes = 0;
      if (std::fseek(file, start - 4, SEEK_SET) != 0 || std::fread(&bytes, 4, 1, file) != 1) return undef_value;
      if (swap_bytes) reverse_units(&bytes, 1, 4);
      if ((index + 1) * 4 * ncomp > static_cast<long>(bytes)) return undef_value;
    }
    if (std::fseek(file, start + index * 4 * ncomp, SEEK_SET) != 0) return undef_value;
    if (std::fread(c, 4, static_cast<size_t>(ncomp), file) != static_cast<size_t>(ncomp)) return undef_value;
    if (swap_bytes) reverse_units(c, static_cast<size_t>(ncomp), 4);
  }
  if (ncomp == 1) return c[0];
  if (dx == 0.0f && dy == 0.0f && dz == 0.0f) return std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  return dx * c[0] + dy * c[1] + dz * c[2];
}

int part_file_node(int slot, int node) {
  const PART* p = part_at(slot);
  if (p == nullptr || node < 1 || node > p->nnode) return -1;
  if (!p->loaded || p->fnode_map_identity || p->fnode_map.empty()) return node;
  return static_cast<size_t>(node) < p->fnode_map.size() ? p->fnode_map[static_cast<size_t>(node)] : -1;
}

int results_file_node_value(int slot, int node, int v, int imag, float dx, float dy, float dz, int step, float* value) {
  const int fnode = part_file_node(slot, node);
  std::FILE* file = fnode > 0 ? open_var_file_step(v, step, imag) : nullptr;
  *value = file != nullptr ? read_node_value_at(fnode, v, dx, dy, dz, file) : undef_value;
  if (file != nullptr) en_fclose(file);
  return 0;
}

namespace {

// The case reader's one-entry read of entry n (a file node, or an element's index + 1);
// a failed read is reported by the reader and gives the undefined value.
float case_entry_value(int slot, int kind, int n, int v, int imag, float dx, float dy, float dz, int step) {
  // A variable not loaded yet has no part records for the step index to fill.
  FVIN* vin = var_entry(v) != nullptr ? fvar_info(v, 0, imag) : nullptr;
  if (vin != nullptr && !vf_lparts_hold(&vin->vf_lparts, file_part_count)) return undef_value;
  std::FILE* file = n > 0 ? open_var_file_step(v, step, imag) : nullptr;
  if (file == nullptr) return undef_value;
  const int before = error_state;
  error_state = 0;
  // The step index names the file's parts; which of them the geometry holds is marked by
  // the load's sizing pass, which a variable never loaded has not had.
  if (vin != nullptr &&
      std::none_of(vin->vf_lparts.begin(), vin->vf_lparts.end(), [](const VF_LPART& r) { return r.found != 0; })) {
    int value_major = 0, most = 0;
    if (prepvarnix_fvar(file, v, 0, imag, step, &value_major, 2) == 0) fvar_max_values(v, 0, imag, &most);
  }
  const float value = get_varnix6_node_value(slot, kind, n, v, 0, imag, dx, dy, dz, step, file);
  const bool failed = error_state != 0;
  if (!failed) error_state = before;
  en_fclose(file);
  return failed ? undef_value : value;
}

}  // namespace

int case_node_value(int slot, int node, int v, int imag, float dx, float dy, float dz, int step, float* value) {
  *value = case_entry_value(slot, 0, part_file_node(slot, node), v, imag, dx, dy, dz, step);
  return 0;
}

int case_elem_value(int slot, int type, int element, int v, int imag, const float direction[3], int step,
                    float* value) {
  // A node variable has no value of its own at an element, loaded or in the file.
  const FVAR* f = var_entry(v);
  if (f == nullptr || f->vref != PER_ELEM) {
    *value = undef_value;
    return 0;
  }
  *value = case_entry_value(slot, type, element + 1, v, imag, direction[0], direction[1], direction[2], step);
  return 0;
}

}  // namespace varnix
