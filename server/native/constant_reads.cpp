#include "server/native/constant_reads.h"

#include <cstring>

#include "server/native/variable_files.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

// Only the first 13 characters count, so "Analysis_Time_2" is a time constant too.
bool is_time_constant(const FVAR& f) { return std::strncmp(f.name, "Analysis_Time", 13) == 0; }

float time_constant_value(int v) { return get_tspan_cur_time(v, time_const_source.measured ? 1 : 0); }

}  // namespace

int readvarnix_constant(int v, int measured, int imag, float* value, int step) {
  FVAR* f = var_entry(v);
  if (f == nullptr || f->type != CONSTANT) return 0;
  FVIN* rec = fvar_info(v, measured, imag);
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
