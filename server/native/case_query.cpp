// The data set files table entries of a case data set: the case file itself, then one
// entry per distinct file of every series it names, the first file of each series
// with its first description lines.
#include <cstring>

#include "server/core/error.h"
#include "server/native/case_file.h"
#include "server/native/data_files.h"
#include "server/native/dataset_files.h"
#include "server/native/file_patterns.h"
#include "server/native/file_sets.h"
#include "server/store/data_set.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace varnix {

namespace {
// The kinds of the model and the measured files are found once per server run.
bool kind_known[2] = {false, false};
}  // namespace

void case_query_reset() { kind_known[0] = kind_known[1] = false; }

int count_query_files() {
  auto series = [](int v, int s) {
    int n = get_var_tset_nsteps(v, s);
    return n > 0 ? n : 1;
  };
  int total = series(0, 0);
  if (meas_geom_pattern[0] != '\0') total += series(0, 1);
  for (int v = 1; v <= Vsum.numvars; ++v) {
    FVAR* f = var_entry(v);
    if (f == nullptr || f->type == CONSTANT || f->cplx_part != 0) continue;
    for (int s = 0; s < 2; ++s) {
      FVAR_SIDE& side = f->side(s);
      if (!side.r) continue;
      total += series(v, s) * (side.complex && side.i ? 2 : 1);
    }
  }
  return total;
}

int load_dataset_query(int v, int s, const char* pattern, int binc, int* entry) {
  int tset = v == 0 ? geom_tset_ids[s] : get_var_tset_id(v, s);
  int fset = 0;
  if (v == 0) {
    fset = geom_fset_ids[s];
  } else if (FVAR* f = var_entry(v)) {
    fset = static_cast<int>(f->side(s).fset);
  }
  int nlines = (v == 0 && s == 0) ? (cobalt_format_flag ? 8 : 6) : 1;
  const TSET* ts = tset_of(tset);
  int nsteps = ts != nullptr && ts->nsteps > 0 ? ts->nsteps : 1;
  int prev = -3;
  for (int i = 0; i < nsteps; ++i) {
    char name[PATH_CAP];
    int num = fix_name(pattern, i, name, tset, fset);
    if (i > 0 && num == prev) continue;
    prev = num;
    if (*entry < 0 || *entry >= static_cast<int>(Q_files.entries.size())) {
      VARNIX_ERRORF(ERR_MEMORY, "Q_files has no room for entry %d", *entry);
      return -1;
    }
    char full[PATH_CAP];
    std::snprintf(full, sizeof full, "%s", name);
    make_data_path(full);
    QFILES& q = Q_files.entries[static_cast<size_t>(*entry)];
    std::FILE* f = nullptr;
    if (i == 0) {
      if (v == 0 && !kind_known[s]) {
        int kind = determine_data_file_type(full);
        if (kind < 0) {
          VARNIX_ERROR(2, full);
          return -1;
        }
        (s == 0 ? BinC : Meas_BinC) = kind;
        kind_known[s] = true;
      }
      if (v == 0) binc = s == 0 ? BinC : Meas_BinC;
      int status = 0;
      f = en_fopen(full, 'r', &status);
      if (f == nullptr) {
        VARNIX_ERROR(2, full);
        return -1;
      }
    }
    std::snprintf(q.name, sizeof q.name, "%s", name);
    if (i == 0) {
      if (D2CALLOC(q.f_desc, static_cast<size_t>(nlines), QF_LINE_CAP) < 0) {
        VARNIX_ERRORF(ERR_MEMORY, "Allocating Q_files[%d].f_desc of <%s>", *entry, name);
        en_fclose(f);
        return -1;
      }
      q.line_count = nlines;
    } else {
      q.line_count = 0;
      Array2<char>().swap(q.f_desc);
    }
    q.date[0] = '\0';
    file_size_and_date(name, &q.size, q.date);
    if (i == 0) {
      if (fseek_to_beg_byte_of_tstep_data(f, v, s, 0) != 0) {
        VARNIX_ERRORF(error_state != 0 ? error_state : ERR_INVALID_ARGUMENT,
                      s == 1 ? "Setting T1file.set[%d]->tstep[%d].meas_begoff[%d]"
                             : "Setting T1file.set[%d]->tstep[%d].modl_begoff[%d]",
                      cur_fset_id, i, v);
        en_fclose(f);
        return -1;
      }
      for (int l = 0; l < nlines; ++l) {
        char line[HEADER_LINE_CAP] = {};
        // A file with fewer lines leaves the rest of its lines empty.
        if (binc != ASCII_FILE) {
          if (read_binary_string80(f, line, binc) != 0) line[0] = '\0';
        } else if (read_header_line(f, line) != 0) {
          line[0] = '\0';
        }
        std::snprintf(q.f_desc[static_cast<size_t>(l)].data(), QF_LINE_CAP, "%.81s", line);
        if (gdbg) std::printf("VNX_CHECK: line %d of %s:\n%s\n", l + 1, q.name, line);
      }
      en_fclose(f);
    }
    ++*entry;
    if (num == -2) break;
  }
  return 1;
}

int set_case_query(const char* case_name) {
  free_q_files();
  int room = 1 + count_query_files();
  if (D1CALLOC(Q_files.entries, static_cast<size_t>(room)) < 0) {
    VARNIX_ERROR(ERR_MEMORY, "Allocating (QFILES*) Q_files");
    return -1;
  }
  QFILES& c = Q_files.entries[0];
  std::snprintf(c.name, sizeof c.name, "%s", case_name);
  if (D2CALLOC(c.f_desc, case_desclines.size(), QF_LINE_CAP) < 0) {
    VARNIX_ERRORF(ERR_MEMORY, "Allocating case file description for %s", case_name);
    free_q_files();
    return -1;
  }
  c.line_count = static_cast<int>(case_desclines.size());
  for (size_t l = 0; l < case_desclines.size(); ++l)
    std::snprintf(c.f_desc[l].data(), QF_LINE_CAP, "%s", case_desclines[l].c_str());
  file_size_and_date(case_name, &c.size, c.date);
  int entry = 1;
  Q_files.count = 1;
  auto done = [&](int r) {
    Q_files.count = entry;
    return r;
  };
  if (load_dataset_query(0, 0, model_geom_pattern, BinC, &entry) < 0) return done(-1);
  if (meas_geom_pattern[0] != '\0' && load_dataset_query(0, 1, meas_geom_pattern, Meas_BinC, &entry) < 0)
    return done(-1);
  for (int v = 1; v <= Vsum.numvars; ++v) {
    FVAR* f = var_entry(v);
    if (f == nullptr || !f->defined || f->type == CONSTANT || f->cplx_part != 0) continue;
    for (int s = 0; s < 2; ++s) {
      FVAR_SIDE& side = f->side(s);
      int kind = s == 0 ? BinC : Meas_BinC;
      if (side.r && side.r->vf_fname[0] != '\0' && load_dataset_query(v, s, side.r->vf_fname, kind, &entry) < 0)
        return done(-1);
      if (side.complex && side.i && side.i->vf_fname[0] != '\0' &&
          load_dataset_query(v, s, side.i->vf_fname, kind, &entry) < 0)
        return done(-1);
    }
  }
  Q_files.count = entry;
  return 1;
}

}  // namespace varnix
