/*
 * Writes the case file that ties a saved data set together, section by section in a fixed order.
 * For the geometry and for each saved variable, case_suffix picks the file-name ending,
 * set_numbers prints the time-set and file-set numbers that go with it, and save_file_pattern
 * makes the name. Those numbers refer to the sets that write_case_tsets and write_case_fsets list
 * at the end, so both sides must number them alike, from 1. The output sets and the save flags
 * must be complete before write_casefile runs.
 */
#include "server/native/save_casefile.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "server/core/error.h"
#include "server/native/save_files.h"
#include "server/native/save_sets.h"
#include "server/native/variable_files.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

// The suffix of an item's files as the case file names them: "_1" for a component of a
// single-file save that recorded no step (written once, without step markers), else the
// step wildcard.
void case_suffix(int v, int side, int n, char* out) {
  const CSET* c = cset_of(v, side);
  if (single_file_save && (c == nullptr || c->nfiles == 0)) {
    std::snprintf(out, 80, "_1");
    return;
  }
  file_name_wildcard(v, side, n, out);
}

// " %d" with the time-set number and, in a single-file save, " %d" with the file-set number,
// when the item's files form a series.
void set_numbers(SaveOut* out, int v, int side, const char* suffix) {
  const CSET* c = cset_of(v, side);
  if (c == nullptr) return;
  // Stored set numbers count from 0 and are printed from 1: in a single-file save with recorded
  // files, tset_no 0 and fset_no 1 give " 1 2". Files that do not form a series get no number at
  // all.
  const bool series = (one_file_per_step && suffix[0] != '\0') || (single_file_save && c->nfiles != 0);
  if (!series || c->tset_no < 0) return;
  out->printf(" %d", c->tset_no + 1);
  if (single_file_save && c->fset_no >= 0) out->printf(" %d", c->fset_no + 1);
}

// Constants do not get here, since write_case_variables returns before this call for them; what is
// neither vector nor tensor is thus named a scalar.
const char* type_words(const FVAR* f) {
  if (f->type == VECTOR) return "vector per";
  if (f->type == TENSOR) return f->tens_ncomp == 9 ? "tensor asym per" : "tensor symm per";
  return "scalar per";
}

}  // namespace

int model_var_saved(int v) {
  const FVAR* f = var_entry(v);
  int loc = 0;
  if (f == nullptr || !var_location(v, &loc) || !f->defined || !f->active) return 0;
  // A variable with both origins passes here and in meas_var_saved, so it can get a line on each
  // side.
  if ((f->origin & ORIGIN_MEASURED) && !(f->origin & ORIGIN_MODEL)) return 0;
  // Entries with cplx_part set get no line of their own: the line of the complex variable names
  // both of its files.
  if (f->cplx_part != 0 || !f->modl.has_vin) return 0;
  return variable_saveable(v, 0);
}

int meas_var_saved(int v) {
  const FVAR* f = var_entry(v);
  int loc = 0;
  if (f == nullptr || !var_location(v, &loc) || !f->defined || !f->active) return 0;
  if (!(f->origin & ORIGIN_MEASURED) || !f->meas.has_vin || f->cplx_part != 0) return 0;
  return variable_saveable(v, 1);
}

// Breaks the list before a line would pass 80 columns and indents the next one to the label's
// width. After a 22-character label, values such as 0.125 take 6 columns each: nine reach column
// 76, and the tenth would reach 82, so it starts a new line. An empty list with an empty label
// prints nothing.
void write_value_list(SaveOut* out, const char* label, int count, const float* values) {
  const int lead = static_cast<int>(std::strlen(label));
  out->printf("%s", label);
  int width = lead;
  bool any = lead > 0;
  for (int i = 0; i < count; ++i) {
    char b[32];
    // Nine digits keep close times apart, so the saved set reloads in its order.
    const int w = std::snprintf(b, sizeof b, "%.9g", static_cast<double>(values[i]));
    if (width + w + 1 > 80) {
      out->printf("\n%*s", lead, "");
      width = lead;
    }
    out->printf(" %s", b);
    width += w + 1;
    any = true;
  }
  if (any) out->printf("\n");
}

void write_case_variables(SaveOut* out, int v, int location, int side, const char* base, int n) {
  const FVAR* f = var_entry(v);
  if (f == nullptr || f->cplx_part != 0) return;
  const FVAR_SIDE& s = side ? f->meas : f->modl;
  if (f->type == CONSTANT) {
    if (f->cplx_src != 0) return;
    const FVIN* r = fvar_info(v, side, 0);
    if (r == nullptr) return;
    if (!(r->vf_flags & VF_HAS_LIST)) {
      out->printf("constant per case:           %s %.9g\n", f->name, static_cast<double>(r->vc_val));
      return;
    }
    if (std::strncmp(f->name, "Analysis_Time", 13) == 0) return;
    // With recorded steps the line carries one value per step. Otherwise a single value is taken
    // from the first of these that exists: cvalue_last, the first list entry, vc_val.
    const CSET* c = cset_of(v, side);
    if (c != nullptr && c->nsteps > 0 && c->tset_no >= 0) {
      char label[160];
      std::snprintf(label, sizeof label, "constant per case:         %d %s", c->tset_no + 1, f->name);
      write_value_list(out, label, c->nsteps, c->cvalues.data());
    } else {
      // No step recorded: the one value of the steps written.
      float val = c != nullptr && c->has_cvalue ? c->cvalue_last
                                                : (r->vc_lis && r->vc_lis->n > 0 ? r->vc_lis->a[0] : r->vc_val);
      out->printf("constant per case:           %s %.9g\n", f->name, static_cast<double>(val));
    }
    return;
  }
  if (s.complex) out->printf("complex ");
  out->printf("%s", type_words(f));
  if (location == PER_NODE) out->printf("%s", side ? " measured node: " : " node:          ");
  else if (location == PER_ELEM) out->printf(" element:       ");
  else out->printf(" element node:  ");
  const int own = static_cast<int>(f->vref);
  // When a variable is saved at both locations, its two file names differ by this prefix alone, so
  // both lines need it. With other_order_flag alone, it is added just where the location is not
  // the variable's own.
  const char* prefix = side                                                          ? "m"
                       : (both_orders_flag || (other_order_flag && location != own)) ? location_prefix(location)
                                                                                     : "";
  char suffix[80];
  // The suffix comes first because set_numbers looks at it: in a one-file-per-step save an empty
  // one means that there is no series.
  case_suffix(v, side, n, suffix);
  set_numbers(out, v, side, suffix);
  char name[300];
  if (s.complex) {
    save_file_pattern(name, sizeof name, base, v, side, prefix, 0, suffix);
    out->printf(" %s %s", f->name, name);
    save_file_pattern(name, sizeof name, base, v, side, prefix, 1, suffix);
    out->printf(" %s %.9g", name, static_cast<double>(s.freq));
  } else {
    save_file_pattern(name, sizeof name, base, v, side, prefix, 0, suffix);
    out->printf(" %s %s", f->name, name);
  }
  out->printf("\n");
}

void write_case_tsets(SaveOut* out) {
  out->printf("\nTIME\n");
  for (int k = 1; k <= num_utsets; ++k) {
    const CSET& e = Cset[static_cast<size_t>(Uset.utsets_Cset_i[static_cast<size_t>(k - 1)])];
    out->printf("\ntime set:          %d\n", k);
    out->printf("number of steps:       %d\n", e.nsteps);
    if (one_file_per_step && e.nsteps > 1) out->printf("filename start number: %d\nfilename increment:    %d\n", 1, 1);
    write_value_list(out, "time values:          ", e.nsteps, e.tvalues.data());
  }
}

int write_case_fsets(SaveOut* out) {
  out->printf("\nFILE\n");
  for (int k = 1; k <= num_ufsets; ++k) {
    const CSET& e = Cset[static_cast<size_t>(Uset.ufsets_Cset_i[static_cast<size_t>(k - 1)])];
    out->printf("\nfile set:          %d\n", k);
    // Every file of a series carries its number, the only one included: the files are
    // named with the set's wildcard.
    for (int f = 1; f <= e.nfiles; ++f) {
      out->printf("filename index:        %d\n", f);
      out->printf("number of steps:       %d\n", static_cast<int>(e.findexs[static_cast<size_t>(f - 1)]));
    }
  }
  return error_state;
}

int write_casefile(SaveOut* out, const char* base, int n) {
  // Done before anything is printed, so a failure here leaves the output without a partial case
  // file.
  if (vars_cinch_into_lists(0) == -1) return error_state;
  char when[32] = {};
  const std::time_t now = std::time(nullptr);
  std::tm tmv{};
  localtime_r(&now, &tmv);
  std::strftime(when, sizeof when, "%a %b %d %H:%M:%S %Y", &tmv);
  out->printf("# \n# %s\n# Varnix %s (%s)\n# Case File: %s.case\n", when, kVersion, kVersionSuffix, base);
  out->printf("\nFORMAT\n\ntype:  varnix cobalt\n\nGEOMETRY\n\n");
  char suffix[80], name[300];
  if (save_model_geom) {
    case_suffix(0, 0, n, suffix);
    save_file_pattern(name, sizeof name, base, 0, 0, "", 0, suffix);
    out->printf("model:                    ");
    set_numbers(out, 0, 0, suffix);
    out->printf(" %s%s\n", name, Geom_change == COORD_CHANGE ? " change_coords_only" : "");
  }
  if (save_meas_geom) {
    case_suffix(0, 1, n, suffix);
    save_file_pattern(name, sizeof name, base, 0, 1, "m", 0, suffix);
    out->printf("measured:                 ");
    set_numbers(out, 0, 1, suffix);
    out->printf(" %s\n", name);
  }
  // The heading is printed at the first call of section and later calls add nothing, so each loop
  // may call it before every line.
  bool header = false;
  auto section = [&] {
    if (!header) out->printf("\nVARIABLE\n\n");
    header = true;
  };
  if (save_model_geom && (Vsum.numactcon + Vsum.numactsca + Vsum.numactvec + Vsum.numactten) > 0) section();
  if (save_model_geom) {
    for (int v = 1; v <= Vsum.numvars; ++v) {
      const FVAR* f = var_entry(v);
      // The computed origin is compared as a whole, not as a bit, so a computed variable with any
      // further origin bit needs ORIGIN_MODEL as well.
      if (!model_var_saved(v) || !((f->origin & ORIGIN_MODEL) || f->origin == ORIGIN_COMPUTED)) continue;
      section();
      // Constants have no location to change: they are declared once, in any order.
      if (!other_order_flag || f->type == CONSTANT) write_case_variables(out, v, static_cast<int>(f->vref), 0, base, n);
    }
    // With both_orders_flag alone the variables get a second line here, at the other location;
    // with other_order_flag this is their only model line, as the loop above then wrote constants
    // alone.
    if (both_orders_flag || other_order_flag)
      for (int v = 1; v <= Vsum.numvars; ++v) {
        const FVAR* f = var_entry(v);
        if (!model_var_saved(v) || f->type == CONSTANT || !((f->origin & ORIGIN_MODEL) || f->origin == ORIGIN_COMPUTED))
          continue;
        write_case_variables(out, v, other_location(static_cast<int>(f->vref)), 0, base, n);
      }
  }
  if (save_meas_geom)
    for (int v = 1; v <= Vsum.numvars; ++v) {
      if (!meas_var_saved(v)) continue;
      section();
      write_case_variables(out, v, static_cast<int>(var_entry(v)->vref), 1, base, n);
    }
  if (num_utsets > 0) write_case_tsets(out);
  if (single_file_save && num_ufsets > 0) write_case_fsets(out);
  return error_state;
}

}  // namespace varnix
