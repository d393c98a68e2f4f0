/*
 * Holds the settings of the save in hand and the writer its files go through. Text and binary
 * output both end in SaveOut::write, so one place keeps the first failure and counts writes for
 * the injected one. The naming functions derive wildcards and file patterns from the variable and
 * from whether the item changes over the steps. The globals carry over from one save to the next
 * until save_state_reset runs.
 */
#include "server/native/save_state.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "server/core/error.h"
#include "server/core/utils.h"
#include "server/store/data_set.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace varnix {

int single_file_save = 0;
int one_file_per_step = 1;
float user_fsize_mb = 0.0f;
int file_size_exceeded = 0;
int save_model_geom = 0;
int save_meas_geom = 0;
int created_part_saved = 0;
int save_location = -1;
Array1<float> savf_times;
Array1<int> save_parts;
int listed_step_in_hand = -1;

namespace {

long write_fail_countdown = 0;
long writes_made = 0;

// With a countdown of 3, two writes pass and the third fails; the countdown is then 0, which means
// off. Writes are counted either way.
bool injected_write_failure() {
  ++writes_made;
  if (write_fail_countdown <= 0) return false;
  if (--write_fail_countdown == 0) return true;
  return false;
}

}  // namespace

int SaveOut::write(const void* bytes, size_t n) {
  // Once failed is set, nothing more reaches the file, so a caller may issue many writes and test
  // failed at the end.
  if (failed || f == nullptr) return -1;
  if (n == 0) return 0;
  // The injected failure is tested first, so a write chosen to fail puts no bytes in the file. A
  // short fwrite counts as a failure too.
  if (injected_write_failure() || std::fwrite(bytes, 1, n, f) != n) {
    failed = 1;
    return -1;
  }
  return 0;
}

int SaveOut::printf(const char* fmt, ...) {
  if (failed || f == nullptr) return -1;
  char small[512];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0) {
    failed = 1;
    return -1;
  }
  if (static_cast<size_t>(n) < sizeof small) return write(small, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  // The first vsnprintf used up the argument list, so it has to be started again for the second
  // pass. The extra byte in big takes the terminator, which is not written out.
  va_start(ap, fmt);
  std::vsnprintf(big.data(), big.size(), fmt, ap);
  va_end(ap);
  return write(big.data(), static_cast<size_t>(n));
}

int SaveOut::string80(const char* text) {
  // The text goes in as an argument, not as the format, so a percent sign in it is kept.
  if (!binary) return printf("%s\n", text);
  char rec[80];
  put_fixed_field(rec, sizeof rec, text);
  return write(rec, sizeof rec);
}

// Values go out in the machine's own byte order.
int SaveOut::ints(const int* v, size_t n) { return write(v, n * sizeof(int)); }
int SaveOut::floats(const float* v, size_t n) { return write(v, n * sizeof(float)); }

void save_write_fail_after(long n) {
  write_fail_countdown = n > 0 ? n : 0;
  writes_made = 0;
}

long save_writes_made() { return writes_made; }

// ---- Naming -----------------------------------------------------------------------------

const char* location_prefix(int location) {
  switch (location) {
    case PER_ELEM: return "E_";
    case PER_ENOD: return "D_";
    case PER_NODE: return "N_";
    default: return "";
  }
}

int other_location(int location) { return location == PER_NODE ? PER_ELEM : PER_NODE; }

int saved_geometry_changes(int side) {
  if (side == 1) return Meas_change != NO_CHANGE ? 1 : 0;
  return (Geom_change != NO_CHANGE || created_part_saved) ? 1 : 0;
}

int meas_only_transient() {
  if (Geom_change != NO_CHANGE) return 0;
  bool meas_changes = Meas_change != NO_CHANGE;
  for (int v = 1; v <= Vsum.numvars; ++v) {
    const FVAR* f = var_entry(v);
    if (f == nullptr || !f->defined) continue;
    // One model variable with several steps settles the answer, even if measured variables change
    // as well.
    if ((f->origin & ORIGIN_MODEL) && get_var_tset_nsteps(v, 0) > 1) return 0;
    if ((f->origin & ORIGIN_MEASURED) && get_var_tset_nsteps(v, 1) > 1) meas_changes = true;
  }
  return meas_changes ? 1 : 0;
}

void file_name_wildcard(int v, int side, int n, char* out) {
  out[0] = '\0';
  if (n <= 1) return;
  if (v == 0 && !saved_geometry_changes(side)) return;
  // Static model variables of a data set whose measured side alone changes are saved once.
  if (v > 0 && side == 0 && meas_only_transient()) return;
  if (single_file_save) {
    std::snprintf(out, 80, "*");
    return;
  }
  // One star per decimal digit of n: 120 steps give an underscore and three stars.
  int digits = 0;
  for (int k = n; k > 0; k /= 10) ++digits;
  out[0] = '_';
  for (int d = 0; d < digits && d < 10; ++d) out[1 + d] = '*';
  out[1 + (digits < 10 ? digits : 10)] = '\0';
}

int save_file_pattern(char* out, int cap, const char* base, int v, int side, const char* prefix, int imag,
                      const char* suffix) {
  int w = 0;
  if (v == 0) {
    w = std::snprintf(out, static_cast<size_t>(cap), "%s.%sgeo%s", base, side ? "m" : "", suffix);
  } else {
    const FVAR* f = var_entry(v);
    char name[80] = {};
    if (f != nullptr) std::snprintf(name, sizeof name, "%s", f->name);
    sanitize_name(name);
    if (f != nullptr && f->modl.complex)
      w = std::snprintf(out, static_cast<size_t>(cap), "%s.%s%s%s%s", base, prefix, name, imag ? "_i" : "_r", suffix);
    else w = std::snprintf(out, static_cast<size_t>(cap), "%s.%s%s%s", base, prefix, name, suffix);
  }
  // snprintf returns the length the whole name needs, so w >= cap catches a name that was cut
  // short.
  if (w < 0 || w > SAVE_NAME_MAX_CHARS || w >= cap) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Save file name beyond %d characters", SAVE_NAME_MAX_CHARS);
    return -1;
  }
  return 0;
}

void save_state_reset() {
  single_file_save = 0;
  one_file_per_step = 1;
  user_fsize_mb = 0.0f;
  file_size_exceeded = 0;
  save_model_geom = save_meas_geom = created_part_saved = 0;
  save_location = -1;
  listed_step_in_hand = -1;
  Array1<float>().swap(savf_times);
  save_parts.clear();
  // This also sets the count of writes back to 0.
  save_write_fail_after(0);
}

}  // namespace varnix
