#include "server/results/values_at_time.h"

#include <algorithm>
#include <vector>

#include "server/core/alloc.h"
#include "server/core/error.h"
#include "server/native/data_files.h"
#include "server/native/reader_families.h"
#include "server/native/step_files.h"
#include "server/store/option_values.h"
#include "server/store/time_sets.h"

namespace varnix {

int query_first_access = 1;
int query_file_was_open = 0;

namespace {

// The two steps around t in v's time set on the side, and the fraction between them.
struct StepPair {
  int lo = 0, hi = 0;
  float frac = 0.0f;
};

bool step_pair(float t, int v, int side, StepPair* p) {
  float f = 0.0f;
  if (time_to_step(t, v, side, &f) == undef_step || f == undef_value) return false;
  const int last = get_var_tset_nsteps(v, side) - 1;
  p->lo = static_cast<int>(f);
  p->frac = f - static_cast<float>(p->lo);
  p->hi = p->lo < last ? p->lo + 1 : p->lo;
  return true;
}

// The lower step's value a blended with the upper one's b; a step without a value leaves
// none.
float blend(const StepPair& p, float a, float b) {
  return a == undef_value || b == undef_value ? undef_value : a + p.frac * (b - a);
}

// v_lo, or its blend with the upper step.
template <class Read>
float blended(const StepPair& p, Read read) {
  const float a = read(p.lo);
  if (p.frac <= step_fraction_min) return a;
  return blend(p, a, read(p.hi));
}

// The family that reads the model side's values at one step, with the note of whether its
// kept results file was open before the query's first read; null (reported) when it reads
// none.
const ReaderFamily* node_value_family() {
  const ReaderFamily& family = loaded_family();
  if (family.node_value == nullptr) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "No value at one step is read for data type %d", data_type);
    return nullptr;
  }
  if (query_first_access && family.query_file_was_open != nullptr) {
    if (family.query_file_was_open()) query_file_was_open = 1;
    query_first_access = 0;
  }
  return &family;
}

}  // namespace

int grab_node_value(int slot, int node, int v, int imag, float dx, float dy, float dz, float t, float* value) {
  StepPair p;
  if (!step_pair(t, v, 0, &p)) return undef_step;
  const ReaderFamily* family = node_value_family();
  if (family == nullptr) {
    *value = undef_value;
    return error_state;
  }
  *value = blended(p, [&](int step) {
    float x = undef_value;
    if (family->node_value(slot, node, v, imag, dx, dy, dz, step, &x) != 0) return undef_value;
    return x;
  });
  return error_state;
}

int grab_node_values(int slot, int first, int count, int v, int imag, float dx, float dy, float dz, float t,
                     float* values) {
  StepPair p;
  if (!step_pair(t, v, 0, &p)) return undef_step;
  const ReaderFamily* family = node_value_family();
  if (family == nullptr || count <= 0) {
    std::fill(values, values + std::max(count, 0), undef_value);
    return error_state;
  }
  family_node_values(*family, slot, first, count, v, imag, dx, dy, dz, p.lo, values);
  if (p.frac <= step_fraction_min) return error_state;
  std::vector<float> upper;
  if (D1CALLOC(upper, static_cast<size_t>(count), "grab_node_values") < 0) {
    std::fill(values, values + count, undef_value);
    return error_state;
  }
  family_node_values(*family, slot, first, count, v, imag, dx, dy, dz, p.hi, upper.data());
  // The blend of each node as a single read blends it.
  for (int k = 0; k < count; ++k) values[k] = blend(p, values[k], upper[static_cast<size_t>(k)]);
  return error_state;
}

int grab_meas_node_value(int node, int v, float dx, float dy, float dz, float t, float* value) {
  StepPair p;
  if (!step_pair(t, v, 1, &p)) return undef_step;
  *value = blended(p, [&](int step) {
    std::FILE* file = open_meas_var_file_step(v, step);
    if (file == nullptr) return undef_value;
    const float x = read_node_value_at(node, v, dx, dy, dz, file);
    en_fclose(file);
    return x;
  });
  return error_state;
}

int grab_elem_value(int slot, int type, int element, int v, int side, int imag, const float direction[3], float t,
                    float* value) {
  *value = 0.0f;
  StepPair p;
  if (!step_pair(t, v, side, &p)) return undef_step;
  const ReaderFamily& family = loaded_family();
  if (family.elem_value == nullptr) return error_state;
  *value = blended(p, [&](int step) {
    float x = undef_value;
    if (family.elem_value(slot, type, element, v, imag, direction, step, &x) != 0) return undef_value;
    return x;
  });
  return error_state;
}

void close_query_files() {
  const ReaderFamily& family = loaded_family();
  if (!query_file_was_open && family.close_query_file != nullptr) family.close_query_file();
  values_at_time_reset();
}

void values_at_time_reset() {
  query_first_access = 1;
  query_file_was_open = 0;
}

}  // namespace varnix
