// The case writer. Divisions of this file:
//   the save files (temporary names beside the final ones, commit by rename);
//   write_time_step, one step of one file;
//   case_save, the order of work over the listed steps.
#include "server/native/case_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "server/core/error.h"
#include "server/core/platform_temp.h"
#include "server/core/utils.h"
#include "server/native/file_patterns.h"
#include "server/native/save_casefile.h"
#include "server/native/save_files.h"
#include "server/native/save_sets.h"
#include "server/native/variable_files.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

// ---- The save files -----------------------------------------------------------------

struct SaveEntry {
  std::string final_name;
  std::string temp_name;
  bool case_file = false;
};
std::vector<SaveEntry> save_entries;

SaveEntry* entry_of(const char* final_name) {
  for (auto& e : save_entries)
    if (e.final_name == final_name) return &e;
  return nullptr;
}

}  // namespace

int save_file_written(const char* final_name) { return entry_of(final_name) != nullptr ? 1 : 0; }

namespace {

int open_entry(const char* final_name, int append, bool case_file, SaveOut* out) {
  out->f = nullptr;
  out->failed = 0;
  SaveEntry* e = entry_of(final_name);
  if (append && e != nullptr) {
    out->f = std::fopen(e->temp_name.c_str(), "ab");
    return out->f != nullptr ? 0 : -1;
  }
  if (e != nullptr) {
    // Created anew: the earlier temporary of the same name is dropped.
    plat_temp_file_remove(e->temp_name.c_str());
    e->temp_name.clear();
  }
  char temp[PLAT_TEMP_NAME_MAX];
  const int fd = plat_temp_file_beside(final_name, temp, sizeof temp);
  if (fd < 0) return -1;
  out->f = ::fdopen(fd, "wb");
  if (out->f == nullptr) {
    const int err = errno;
    ::close(fd);
    plat_temp_file_remove(temp);
    errno = err;
    return -1;
  }
  if (e != nullptr) {
    e->temp_name = temp;
  } else {
    save_entries.push_back(SaveEntry{final_name, temp, case_file});
  }
  return 0;
}

}  // namespace

int save_file_open(const char* final_name, int append, SaveOut* out) {
  return open_entry(final_name, append, false, out);
}

int save_file_close(SaveOut* out) {
  if (out->f == nullptr) return out->failed ? -1 : 0;
  const int bad = std::ferror(out->f) != 0 || out->failed;
  const int closed = std::fclose(out->f);
  out->f = nullptr;
  if (bad || closed != 0) {
    out->failed = 1;
    return -1;
  }
  return 0;
}

int save_files_commit() {
  // Data files first, the case file last: a case file never names a file not yet in place.
  for (int pass = 0; pass < 2; ++pass) {
    for (auto& e : save_entries) {
      if (e.case_file != (pass == 1) || e.temp_name.empty()) continue;
      if (plat_temp_file_commit(e.temp_name.c_str(), e.final_name.c_str()) != 0) {
        VARNIX_ERRORF(2, "Renaming the save file into place:\n<%s>", e.final_name.c_str());
        save_files_abandon();
        return -1;
      }
      e.temp_name.clear();
    }
  }
  save_entries.clear();
  return 0;
}

void save_files_abandon() {
  for (auto& e : save_entries)
    if (!e.temp_name.empty()) plat_temp_file_remove(e.temp_name.c_str());
  save_entries.clear();
}

// ---- One step of one file -----------------------------------------------------------

namespace {

// Whether a side's geometry, written once in a single-file save, will be read through the
// file set of one of the side's variables: the reader does so for a geometry without a
// set of its own when a variable of the side (not a constant) has one, that is when it is
// saved step by step.
bool geometry_takes_variable_set(int side, int n) {
  if (n <= 1 || (side == 0 && meas_only_transient())) return false;
  for (int v = 1; v <= Vsum.numvars; ++v) {
    const FVAR* f = var_entry(v);
    if (f == nullptr || f->type == CONSTANT) continue;
    if (side == 0 ? model_var_saved(v) : meas_var_saved(v)) return true;
  }
  return false;
}

}  // namespace

int write_time_step(int v, int side, int binary, const char* base, int n, float time, int nparts, const int* parts,
                    int per_step, int imag) {
  int step = 0;
  float fraction = 0.0f;
  if (get_current_tstep(v, side, &step, &fraction) == undef_step) return error_state;
  CSET* set = cset_of(v, side);
  if (set == nullptr) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Invalid variable index[%d]", v);
    return error_state;
  }
  const bool first = set->nsteps == 0;
  int number = 1;
  if (per_step) {
    if (set->last_listed == listed_step_in_hand && set->nsteps > 0) {
      // The imaginary part, or the variable at its second location: the step is recorded
      // already and its file number is the one recorded.
      const int k = set->nsteps - 1;
      number = single_file_save ? static_cast<int>(set->findexs[static_cast<size_t>(k)]) : set->nsteps;
    } else if (log_cset_info(v, side, binary, nparts, parts, time, &number) != 0) {
      VARNIX_ERRORF(error_state, "Logging info for file time step %d", set->nsteps - 1);
      return error_state;
    } else {
      set->last_listed = listed_step_in_hand;
    }
  }
  const int k = per_step ? set->nsteps : 0;
  const FVAR* f = v > 0 ? var_entry(v) : nullptr;
  if (f != nullptr && f->type == CONSTANT) {
    // A constant's values go into the case file: its value at this step is kept.
    const FVIN* r = fvar_info(v, side, 0);
    float value = r != nullptr ? r->vc_val : 0.0f;
    if (r != nullptr && r->vc_lis && step >= 0 && step < r->vc_lis->n) value = r->vc_lis->a[static_cast<size_t>(step)];
    if (per_step && k >= 1) set->cvalues[static_cast<size_t>(k - 1)] = value;
    set->cvalue_last = value;
    set->has_cvalue = 1;
    return error_state;
  }
  const char* prefix = "";
  if (side == 1) prefix = "m";
  else if (f != nullptr && (both_orders_flag || (other_order_flag && save_location != static_cast<int>(f->vref))))
    prefix = location_prefix(save_location);
  char suffix[80];
  if (single_file_save && !per_step) std::snprintf(suffix, sizeof suffix, "_1");
  else file_name_wildcard(v, side, n, suffix);
  char pattern[PLAT_TEMP_NAME_MAX], path[PLAT_TEMP_NAME_MAX];
  if (save_file_pattern(pattern, sizeof pattern, base, v, side, prefix, imag, suffix) < 0) return error_state;
  if (fix_name(pattern, number, path, -1, 0) == -1) {
    VARNIX_ERRORF(error_state != 0 ? error_state : ERR_INVALID_ARGUMENT, "Fixing file name index:\n %s", path);
    return error_state;
  }
  const bool append = single_file_save && !first && save_file_written(path);
  SaveOut out;
  out.binary = binary;
  if (save_file_open(path, append ? 1 : 0, &out) != 0) {
    const char* what =
        v == 0 ? (side ? "measured-geometry" : "model-geometry") : (side ? "measured-variable" : "model-variable");
    VARNIX_ERRORF(2, "Opening %s save file:\n<%s>", what, path);
    return error_state;
  }
  // Every new binary geometry file opens with its kind record.
  if (binary && v == 0 && !append) out.string80("C Binary");
  // A series of several steps per file marks each step. A file written once is a plain
  // file, which the reader takes whole, except a geometry that the reader will give the
  // file set of one of its side's variable series: it looks for a marked step (number 0).
  const bool markers = single_file_save && (per_step || (v == 0 && geometry_takes_variable_set(side, n)));
  if (markers) {
    char m[80];
    std::snprintf(m, sizeof m, "BEGIN TIME STEP # %d (%.9g)", k, static_cast<double>(time));
    out.string80(m);
  }
  int r = 0;
  if (v == 0)
    r = side ? write_mgeo_time_step(&out, binary, nparts, parts) : write_geom_time_step(&out, binary, nparts, parts);
  else r = write_var_time_step(&out, v, side, binary, imag, nparts, parts);
  if (r == 0 && markers) out.string80("END TIME STEP");
  const int closed = save_file_close(&out);
  if (r != 0 || closed != 0) {
    const char* what = v == 0 ? (side ? "measured-geom" : "model-geom") : "var";
    VARNIX_ERRORF(r != 0 ? error_state : ERR_READ, "Writing file tstep %d to %s file\n%s", k, what, path);
    return error_state;
  }
  return error_state;
}

// ---- The order of work --------------------------------------------------------------

namespace {

// Where the base name's folder ends: after its last '/' (a '\\' of the client's form has
// been turned into '/').
const char* short_base(const char* base) {
  const char* s = std::strrchr(base, '/');
  return s != nullptr ? s + 1 : base;
}

bool constant_per_step(int v, int imag) {
  const FVIN* r = fvar_info(v, 0, imag);
  return r != nullptr && (r->vf_flags & VF_HAS_LIST) != 0;
}

int save_model_variables(const char* base, int binary, int n, float t, int nparts, const int* parts, int per_step) {
  // First pass at the own location (constants only, under "other order"), second at the
  // other location.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1 && !(both_orders_flag || other_order_flag)) break;
    for (int v = 1; v <= Vsum.numvars; ++v) {
      if (!model_var_saved(v)) continue;
      const FVAR* f = var_entry(v);
      const bool constant = f->type == CONSTANT;
      if (constant && (pass == 1 || !constant_per_step(v, 0))) continue;
      if (!constant && pass == 0 && other_order_flag) continue;
      save_location = pass == 0 ? static_cast<int>(f->vref) : other_location(static_cast<int>(f->vref));
      if (write_time_step(v, 0, binary, base, n, t, nparts, parts, per_step, 0) != 0 ||
          (f->modl.complex && (!constant || constant_per_step(v, 1)) &&
           write_time_step(v, 0, binary, base, n, t, nparts, parts, per_step, 1) != 0)) {
        VARNIX_ERRORF(error_state, "Writing Model Variable %d time step(s)", v);
        return error_state;
      }
    }
  }
  return error_state;
}

int save_meas_variables(const char* base, int binary, int n, float t, int nparts, const int* parts, int per_step) {
  for (int v = 1; v <= Vsum.numvars; ++v) {
    if (!meas_var_saved(v)) continue;
    const FVAR* f = var_entry(v);
    if (f->type == CONSTANT) {
      const FVIN* r = fvar_info(v, 1, 0);
      if (r == nullptr || !(r->vf_flags & VF_HAS_LIST)) continue;
    }
    save_location = static_cast<int>(f->vref);
    if (write_time_step(v, 1, binary, base, n, t, nparts, parts, per_step, 0) != 0) {
      VARNIX_ERRORF(error_state, "Writing Measured Variable %d time step(s)", v);
      return error_state;
    }
  }
  return error_state;
}

// Variables that have no form the readers take are named once per save.
void warn_unsaveable() {
  for (int v = 1; v <= Vsum.numvars; ++v) {
    const FVAR* f = var_entry(v);
    if (f == nullptr || !f->defined || !f->active || variable_saveable(v, 0)) continue;
    char msg[160];
    std::snprintf(msg, sizeof msg, "Variable %s is not saved: %s", f->name,
                  f->type == TENSOR && f->tens_ncomp == 3 ? "tensors of three components have no saved form"
                                                          : "values at element nodes have no saved form");
    report_warning("write_geom", __FILE__, __LINE__, msg);
  }
}

int save_steps(const char* base, int binary, int n, int nparts, const int* parts, int (*update)(), float* in_hand) {
  bool model_done = false, meas_done = false, vars_done = false;
  for (int i = 0; i < n; ++i) {
    const float t = savf_times[static_cast<size_t>(i)];
    listed_step_in_hand = i;
    if (t != *in_hand) {
      if (set_active_time_backside(t) == undef_step) continue;
      *in_hand = t;
      if (update != nullptr && update() != 0) {
        VARNIX_ERRORF(error_state != 0 ? error_state : ERR_INVALID_ARGUMENT, "updating results with time step %d", i);
        return error_state;
      }
    }
    if (save_model_geom) {
      const int per_step = n > 1 && saved_geometry_changes(0);
      if (!model_done || per_step) {
        if (write_time_step(0, 0, binary, base, n, t, nparts, parts, per_step, 0) != 0) {
          VARNIX_ERROR(error_state, "Writing Model Geometry time steps");
          return error_state;
        }
        model_done = true;
      }
    }
    if (save_meas_geom) {
      const int per_step = n > 1 && Meas_change != NO_CHANGE;
      if (!meas_done || per_step) {
        if (write_time_step(0, 1, binary, base, n, t, nparts, parts, per_step, 0) != 0) {
          VARNIX_ERROR(error_state, "Writing Measured Geometry time steps");
          return error_state;
        }
        meas_done = true;
      }
    }
    if (save_model_geom) {
      const int per_step = n > 1 && !meas_only_transient();
      if (!vars_done || per_step) {
        if (save_model_variables(base, binary, n, t, nparts, parts, per_step) != 0) return error_state;
        vars_done = true;
      }
    }
    if (save_meas_geom && save_meas_variables(base, binary, n, t, nparts, parts, n > 1) != 0) return error_state;
  }
  return error_state;
}

}  // namespace

int case_save(const char* base_in, int nparts, const int* parts, int binary, int n, int (*update)()) {
  std::string base(base_in);
  for (char& c : base)
    if (c == '\\') c = '/';
  save_parts.assign(parts, parts + nparts);
  float in_hand = active_sim_time;
  save_files_abandon();
  if (alloc_init_csets(save_meas_geom, n) == 0) {
    warn_unsaveable();
    if (save_steps(base.c_str(), binary, n, nparts, parts, update, &in_hand) == 0) {
      sync_unique_csets();
      char case_name[PLAT_TEMP_NAME_MAX];
      const int w = std::snprintf(case_name, sizeof case_name, "%s.case", base.c_str());
      SaveOut out;
      if (w < 0 || w > SAVE_NAME_MAX_CHARS) {
        VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Save file name beyond %d characters", SAVE_NAME_MAX_CHARS);
      } else if (open_entry(case_name, 0, true, &out) != 0) {
        VARNIX_ERRORF(2, "Opening case save file:\n<%s>", case_name);
      } else {
        const int r = write_casefile(&out, short_base(base.c_str()), n);
        const int closed = save_file_close(&out);
        if (r == 0 && closed != 0) VARNIX_ERRORF(2, "Writing case save file:\n<%s>", case_name);
        if (error_state == 0) save_files_commit();
      }
    }
  }
  // A failed save leaves nothing of itself; every earlier file stays as it was.
  if (error_state != 0) save_files_abandon();
  // The time model goes back to the client's time on every path.
  if (in_hand != active_sim_time) {
    const int keep = error_state;
    error_state = 0;
    set_active_time_backside(active_sim_time);
    if (update != nullptr && update() != 0)
      VARNIX_ERROR(error_state != 0 ? error_state : ERR_INVALID_ARGUMENT,
                   "updating results with original current time");
    error_state = keep != 0 ? keep : 0;
  }
  free_csets(n);
  Array1<float>().swap(savf_times);
  save_parts.clear();
  return error_state == 0 && file_size_exceeded ? 17 : error_state;
}

void case_writer_reset() {
  save_files_abandon();
  save_state_reset();
  save_sets_reset();
}

}  // namespace varnix
