#include "server/results/constants.h"

#include <cstring>

#include "server/core/error.h"
#include "server/readers/unbuilt.h"
#include "server/store/data_set.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

// Only the first 13 characters count, so "Analysis_Time_2" is a time constant too.
bool is_time_constant(const FVAR& f) { return std::strncmp(f.name, "Analysis_Time", 13) == 0; }

float time_constant_value(int v) {
  return get_tspan_cur_time(v, time_const_source.measured ? 1 : 0);
}

FVIN* side_record(FVAR& f, int measured, int imag) {
  FVAR_SIDE& s = f.side(measured ? 1 : 0);
  return imag ? s.i.get() : s.r.get();
}

void mark_constant_active(FVAR& f) {
  if (!f.active) ++Vsum.numactcon;
  f.active = 1;
}

}  // namespace

int load_constant(int v, int imag, int measured, int activate) {
  FVAR* f = var_entry(v);
  if (f == nullptr) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Invalid constant variable index %d", v);
    return error_state;
  }
  // The calculator recomputes its constants itself; here they only become active.
  if (f->origin & ORIGIN_COMPUTED) {
    mark_constant_active(*f);
    return error_state;
  }
  FVIN* rec = side_record(*f, measured, imag);
  if (rec == nullptr) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Constant variable %d has no value record on that side", v);
    return error_state;
  }
  float value = rec->vc_val;
  if (read_a_constant(v, measured, imag, &value) != 0) return error_state;
  rec->vc_val = value;
  if (activate) mark_constant_active(*f);
  return error_state;
}

int read_a_constant(int v, int measured, int imag, float* value) {
  int step = 0;
  float fraction = 0.0f;
  if (get_current_tstep(v, measured ? 1 : 0, &step, &fraction) == undef_step) {
    VARNIX_ERROR(ERR_INVALID_ARGUMENT, "Time step must be defined for this data format");
    return ERR_INVALID_ARGUMENT;
  }
  switch (data_type) {
    case DATA_TYPE_N3S: return readn3s_constant(v, value, step, fraction);
    case DATA_TYPE_CASE: return readvarnix_constant(v, measured, imag, value, step);
    case DATA_TYPE_USERD: return readuserd_constant(v, value, step, static_cast<double>(fraction));
    default: return readpelko_constant(v, value);
  }
}

int readvarnix_constant(int v, int measured, int imag, float* value, int step) {
  FVAR* f = var_entry(v);
  if (f == nullptr || f->type != CONSTANT) return 0;
  FVIN* rec = side_record(*f, measured, imag);
  if (rec == nullptr || !(rec->vf_flags & VF_HAS_LIST)) return 0;
  if (is_time_constant(*f)) {
    *value = time_constant_value(v);
    return 0;
  }
  // A step the list does not cover keeps the value rather than reading past the list.
  const FLIS* l = rec->vc_lis.get();
  if (l == nullptr || step < 0 || step >= l->n || static_cast<size_t>(step) >= l->a.size()) return 0;
  *value = l->a[static_cast<size_t>(step)];
  return 0;
}

int readpelko_constant(int v, float* value) {
  FVAR* f = var_entry(v);
  if (f != nullptr && f->type == CONSTANT && is_time_constant(*f)) *value = time_constant_value(v);
  return 0;
}

}  // namespace varnix
