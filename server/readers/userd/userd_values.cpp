/*
 * Registers the library's variables in the variable table and reads their values on demand.
 * readuserd_resu sets the variable count, which readuserd_constant later uses to tell library
 * constants from the time value. For field data, readuserd_var_description has a table of sections
 * built in which part id and element type are packed into one code, and readuserd_fvar_sect
 * unpacks that code, reads the section and blends it with the next step. Queries for one node or
 * element bypass the table and hand the step to the library directly.
 */
#include "server/readers/userd/userd_values.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "server/core/error.h"
#include "server/native/data_paths.h"
#include "server/native/file_parts.h"
#include "server/native/part_builder.h"
#include "server/native/variable_files.h"
#include "server/readers/userd/userd_calls.h"
#include "server/readers/userd/userd_geometry.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/pvar.h"
#include "server/store/scratch_pool.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace varnix {

// Variable numbers 1 to this count belong to the library; readuserd_constant answers a higher
// number with the simulation time.
int num_userd_vars = 0;

namespace {

constexpr float kFractionTol = 0.01f;

// Values stored per entry. The 0 for other types makes read_section read nothing and
// readuserd_fvar_sect stop before blending.
int per_entry(int type) { return type == SCALAR ? 1 : type == VECTOR ? 3 : type == TENSOR ? 6 : 0; }

// A negative `comp` selects the unstructured calls and 0 or more the block calls. Entry 0 of the
// buffer is left unused, so scalars start at index 1 and whole vectors at index 3. A type with no
// matching call leaves the buffer untouched and returns 0.
int read_section(int id, int etype, int v, int comp, int per, float* values) {
  int r = 0;
  if (comp < 0 && per == 1) {
    r = ud_get_scalar_values(v, id, etype, values + 1);
    if (r == -1) std::printf("PROBLEM: Trouble reading unstructured scalar values\n         For variable %d\n", v);
  } else if (comp < 0 && per == 3) {
    r = ud_get_vector_values(v, id, etype, values + 3);
    if (r == -1) std::printf("PROBLEM: Trouble reading unstructured vector values\n         For variable %d\n", v);
  } else if (per == 1) {
    r = ud_get_block_scalar_values(id, v, values + 1);
    if (r == -1)
      std::printf(
          "PROBLEM: Trouble reading structured block scalar values\n"
          "         For variable %d, block number %d\n",
          v, id);
  } else if (per == 3) {
    // Blocks deliver vectors one component at a time, so the buffer holds one value per entry
    // here, not three.
    r = ud_get_block_vector_values_by_component(id, v, comp, values + 1);
    if (r == -1) std::printf("         For variable %d, block %d, comp %d\n", v, id, comp);
  }
  if (r == -1) {
    error_state = ERR_READ;
    return ERR_READ;
  }
  return 0;
}

// A vector with an all-zero direction gives its length, otherwise the dot product with the
// direction as passed, which is not normalised. For (3, 4, 0) a zero direction gives 5 and (0, 1,
// 0) gives 4.
float projected(int v, const float x[3], float dx, float dy, float dz) {
  const FVAR* f = var_entry(v);
  if (f == nullptr || f->type != VECTOR) return x[0];
  if (dx == 0.0f && dy == 0.0f && dz == 0.0f) return std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
  return dx * x[0] + dy * x[1] + dz * x[2];
}

}  // namespace

// Returns 1 on success, also when the library has no variables, and -1 on failure. A negative
// count from the library is stored as 0.
int readuserd_resu() {
  const int n = ud_get_number_of_variables();
  num_userd_vars = std::max(n, 0);
  if (n == 0) return 1;
  if (n < 0) return -1;
  std::vector<std::array<char, 81>> desc, files;
  std::vector<char*> dp, fp;
  std::vector<int> types, locs;
  try {
    desc.assign(static_cast<size_t>(n), {});
    files.assign(static_cast<size_t>(n), {});
    types.assign(static_cast<size_t>(n), 0);
    locs.assign(static_cast<size_t>(n), 0);
    // The pointers lead into the arrays sized above, which must not be resized while the library
    // writes through them.
    for (size_t k = 0; k < desc.size(); ++k) {
      dp.push_back(desc[k].data());
      fp.push_back(files[k].data());
    }
  } catch (const std::bad_alloc&) {
    VARNIX_ERROR(ERR_MEMORY, "ERROR allocating var_descrip in readuserd_resu");
    return -1;
  }
  if (ud_get_variable_info(dp.data(), fp.data(), types.data(), locs.data()) == -1) {
    std::printf("PROBLEM: Trouble getting variable info\n");
    return -1;
  }
  for (int k = 0; k < n; ++k) {
    const size_t q = static_cast<size_t>(k);
    // Ends the text within its 81 characters even if the library filled them all.
    desc[q][80] = '\0';
    // The variable's 1-based number stands in for a file name, so k = 2 is registered as "3".
    // Skipped variables still use up their number.
    const std::string file = std::to_string(k + 1);
    int type, loc = locs[q];
    // Type codes other than 0, 1 and 2 are passed over without a message. A constant gets PER_CASE
    // whatever location the library reported, so the location check below applies to fields alone.
    if (types[q] == 1) type = SCALAR;
    else if (types[q] == 2) type = VECTOR;
    else if (types[q] == 0) type = CONSTANT, loc = PER_CASE;
    else continue;
    if (type != CONSTANT && loc != PER_NODE && loc != PER_ELEM) {
      std::printf("PROBLEM: variable %d has location %d; it is not read\n", k + 1, loc);
      continue;
    }
    if (vars_merge_file(type, desc[q].data(), ORIGIN_MODEL, loc, geom_tset_ids[0], 0, file.c_str(), 0, 0, nullptr,
                        nullptr, 0, 0, 0) < 0)
      return -1;
  }
  return 1;
}

int readuserd_constant(int v, float* value, int step, double fraction) {
  const bool blend = static_cast<float>(fraction) > kFractionTol;
  // Past the library's variables the value is the time itself. With times 2 and 4 at step and step
  // + 1, a fraction of 0.5 gives 3; at the last step there is no next time and the step's own is
  // returned.
  if (v > num_userd_vars) {
    const TSET* set = tset_of(geom_tset_ids[0]);
    if (set == nullptr || step < 0 || static_cast<size_t>(step) >= set->sim_times.size()) return ERR_INVALID_ARGUMENT;
    float t = set->sim_times[static_cast<size_t>(step)];
    if (blend && static_cast<size_t>(step) + 1 < set->sim_times.size())
      t += static_cast<float>(fraction) * (set->sim_times[static_cast<size_t>(step) + 1] - t);
    *value = t;
    return 0;
  }
  ud_set_time_step(step);
  float a = ud_get_constant_value(v);
  if (blend) {
    // The library is left at step + 1 after a blend, so a later read has to set its own step.
    ud_set_time_step(step + 1);
    a += static_cast<float>(fraction) * (ud_get_constant_value(v) - a);
  }
  *value = a;
  return 0;
}

int readuserd_var_description(int v, int measured, int imag, int step, int* whole_entries) {
  const FVAR* f = var_entry(v);
  FVIN* model = fvar_info(v, 0, imag);
  if (f == nullptr || model == nullptr) {
    VARNIX_ERRORF(ERR_INVALID_TYPE, "Variable %d has no file information", v);
    return ERR_INVALID_TYPE;
  }
  // Node values of unstructured parts are read over the global nodes, which the flag records. It
  // is cleared in the other branch because it may still be set from an earlier geometry.
  if (num_unstr_parts > 0 && f->vref == PER_NODE) {
    *whole_entries = 1;
    model->vf_flags |= VF_HAS_GLOBAL;
  } else {
    *whole_entries = f->vref == PER_ELEM ? 1 : 0;
    model->vf_flags &= ~VF_HAS_GLOBAL;
  }
  FVIN* side = fvar_info(v, measured, imag);
  char line[2][USERD_LINE_LENGTH + 1] = {};
  // The description line is optional: unless the call returns 1, the variable is simply left
  // without one.
  if (ud_get_description_lines(1, v, line[0], line[1]) == 1) {
    line[0][USERD_LINE_LENGTH] = '\0';
    desc_string(line[0], f->type == SCALAR ? 1 : f->type == VECTOR ? 2 : 4, v, 1);
  }
  // The section table is built on first use and rebuilt when connectivity changes, since the codes
  // depend on the part list.
  if (side != nullptr && (side->vf_nparts == 0 || Geom_change == CONN_CHANGE))
    return readuserd_fvar_sect_setup(v, measured, imag, step);
  return 0;
}

int readuserd_fvar_sect_setup(int v, int measured, int imag, int step) {
  FVIN* vin = fvar_info(v, measured, imag);
  const FVAR* f = var_entry(v);
  if (vin == nullptr || f == nullptr) return ERR_INVALID_TYPE;
  const int n = model_num_parts;
  // The part list of a changing connectivity can be longer than when the table was made.
  if (!vf_lparts_hold(&vin->vf_lparts, n)) return ERR_MEMORY;
  // At least step + 1 columns, so the column of the requested step exists even if the time set
  // reports fewer: step 5 needs 6.
  const int nsteps = std::max(get_var_tset_nsteps(v, measured), step + 1);
  // Every step's column gets the part's codes: the codes do not depend on the step, and
  // a load at another step then finds its sections without a second set-up.
  auto fill = [&](VF_LPART& rec, int i, int type, int code) {
    if (calloc_long_etyp_by_nsteps(&rec.deloff, type, nsteps) < 0) {
      VARNIX_ERRORF(ERR_MEMORY, "callocing (long*)vm->vf_lparts[%d].deloff[%d]x[%d]", i, type, nsteps);
      return false;
    }
    std::fill(rec.deloff[static_cast<size_t>(type)].begin(), rec.deloff[static_cast<size_t>(type)].end(), code);
    return true;
  };
  for (int i = 0; i < n; ++i) {
    VF_LPART& rec = vin->vf_lparts[static_cast<size_t>(i)];
    const int id = Part_list[static_cast<size_t>(i)];
    rec.lpart = id;
    // Drops the columns of an earlier set-up, so an element type the part no longer has does not
    // keep a code.
    rec.deloff.clear();
    // Pbuild counts from 1 while Part_list and block_cell_type count from 0, so i = 0 pairs with
    // Pbuild[1].
    const PBUILD& pb = Pbuild[static_cast<size_t>(i) + 1];
    if (pb.kind != 0) {
      const int t = block_cell_type[i];
      // A block gets one section under its cell type, for node and element variables alike. Id 7
      // with type 5 gives 229, which readuserd_fvar_sect splits back into 229 / 32 = 7 and 229 %
      // 32 = 5; the type must stay below 32.
      if (!fill(rec, i, t, id * 32 + t)) return ERR_MEMORY;
    } else if (f->vref == PER_ELEM) {
      for (int t = 0; t < USERD_ELEMENT_TYPES; ++t)
        if (pb.elem_counts[t] != 0 && !fill(rec, i, t, id * 32 + t)) return ERR_MEMORY;
    }
  }
  // Set last, so if a first set-up fails the count is still 0 and the next description call tries
  // again.
  vin->vf_nparts = n;
  return 0;
}

int readuserd_fvar_sect(long code, int v, int, int, int comp, int count, float* buf, int step, float fraction) {
  const FVAR* f = var_entry(v);
  if (f == nullptr || buf == nullptr) return error_state;
  const int per = per_entry(f->type);
  const int id = static_cast<int>(code / 32);
  const int etype = static_cast<int>(code % 32);
  ud_set_time_step(step);
  if (int r = read_section(id, etype, v, comp, per, buf); r != 0) return r;
  if (fraction <= kFractionTol || per == 0) return 0;
  const size_t width = comp < 0 ? static_cast<size_t>(per) : 1;
  // One entry more than `count` for the unused entry 0. Ten whole vectors take 3 * 11 = 33 values,
  // and the blend runs over 3 to 32.
  const size_t cells = width * (static_cast<size_t>(count) + 1);
  // The size is compared with the int limit before it is narrowed for the allocation.
  if (cells > INT32_MAX || temp_array_alloc(T_SCAL2, static_cast<int>(cells), 0, 1) < 0) {
    VARNIX_ERROR(ERR_MEMORY, "Can not allocate memory to do variable interpolation");
    return ERR_MEMORY;
  }
  ud_set_time_step(step + 1);
  float* next = temp_arrays.scal2.data();
  if (int r = read_section(id, etype, v, comp, per, next); r != 0) return r;
  // Starts after entry 0, which neither read filled.
  for (size_t i = width; i < cells; ++i) buf[i] = (1.0f - fraction) * buf[i] + fraction * next[i];
  return 0;
}

int userd_node_value_at_step(int slot, int node, int v, int, float dx, float dy, float dz, int step, float* value) {
  const int pos = convert_part_num("internal_num", slot, "file_seq_num");
  float x[3] = {0.0f, 0.0f, 0.0f};
  // The closing 1 asks for a node value, for which the element type is passed as 0. A value the
  // library cannot give becomes undef_value with a return of 0, so the caller sees an undefined
  // value and not an error.
  if (ud_get_variable_value_at_specific(v, node, pos, 0, step, x, 1) != 1) {
    std::printf("PROBLEM: Trouble getting variable value at node\n");
    std::printf("         variable %d, node %d, file part %d, time step %d\n", v, node, pos, step);
    *value = undef_value;
    return 0;
  }
  *value = projected(v, x, dx, dy, dz);
  return 0;
}

int userd_elem_value_at_step(int slot, int type, int element, int v, int, const float direction[3], int step,
                             float* value) {
  const int pos = convert_part_num("internal_num", slot, "file_seq_num");
  float x[3] = {0.0f, 0.0f, 0.0f};
  // Same call with a closing 0 for an element, now with its type; failure again yields undef_value
  // and a return of 0.
  if (ud_get_variable_value_at_specific(v, element, pos, type, step, x, 0) != 1) {
    std::printf("PROBLEM: Trouble getting variable value at element\n");
    std::printf("         variable %d, elemtype %d, elem# %d\n", v, type, element);
    std::printf("         file part %d, time step %d\n", pos, step);
    *value = undef_value;
    return 0;
  }
  *value = projected(v, x, direction[0], direction[1], direction[2]);
  return 0;
}

// Until readuserd_resu runs again, readuserd_constant treats any number from 1 up as the time
// value.
void userd_values_reset() { num_userd_vars = 0; }

}  // namespace varnix
