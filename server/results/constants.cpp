/*
 * Brings a constant's value up to date for the current time by finding the time step, asking the
 * loaded reader family, and storing the answer in the variable's value record. Constants of the
 * calculator skip the read and are only marked active.
 */
#include "server/results/constants.h"

#include <cstring>

#include "server/core/error.h"
#include "server/native/reader_families.h"
#include "server/native/variable_files.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

// The counter moves only on the change from inactive to active, so repeated loads do not count a
// constant twice.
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
  FVIN* rec = fvar_info(v, measured, imag);
  if (rec == nullptr) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Constant variable %d has no value record on that side", v);
    return error_state;
  }
  // The read works on a copy seeded with the stored value: a failed read leaves the record
  // untouched, and a format with nothing to give keeps the old value.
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
  return loaded_family().read_constant(v, measured, imag, step, fraction, value);
}

}  // namespace varnix
