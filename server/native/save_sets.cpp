/*
 * Records, for each saved item and side, the steps and times written, and splits a single-file
 * series into files by estimated size. alloc_init_csets comes first and fixes how many steps a set
 * can hold. Each step then passes through log_cset_info, which in a single-file save calls
 * update_filename_index, and that in turn weighs the step with total_tstep_bytes. After the last
 * step, sync_unique_csets numbers the distinct time sets and file sets. All of this lives in
 * globals, so they describe one save at a time.
 */
#include "server/native/save_sets.h"

#include <cstdio>

#include "server/core/error.h"
#include "server/core/utils.h"
#include "server/native/save_state.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace varnix {

Array1<CSET> Cset;
int ncsets = 0;
USET Uset;
int num_utsets = 0;
int num_ufsets = 0;

namespace {

constexpr int MEASURED_PART = 12;

int var_ncomp(const FVAR* f) {
  if (f->type == VECTOR) return 3;
  if (f->type == TENSOR) return 6;
  return 1;
}

// The variables whose sets get their arrays: those that exist and are active.
bool var_saved_kind(int v) {
  const FVAR* f = var_entry(v);
  return f != nullptr && f->defined && f->active;
}

}  // namespace

// The limit is in units of 1e6 bytes: 2^31 bytes give 2147.48 for a 4-byte size_t. With the 0 of
// an unknown width, update_filename_index refuses every step whose estimate is above zero.
void set_max_file_size_limit() {
  const int w = static_cast<int>(sizeof(size_t));
  if (w == 4) {
    Max_fsize_mb = 2147.483648f;
  } else if (w == 8) {
    Max_fsize_mb = static_cast<float>(9223372036854775808.0 / 1.0e6);
  } else {
    Max_fsize_mb = 0.0f;
    char msg[96];
    std::snprintf(msg, sizeof msg, "Max_fsize_mb = 0. due to new sizeof(size_t) = %d value", w);
    report_problem("set_max_file_size_limit", __FILE__, __LINE__, 0, msg);
  }
}

// Index 0 of each side is the geometry, hence the stride of numvars + 1: with 5 variables,
// variable 2 is at 2 on the model side and at 8 on the measured side. Vsum.numvars must stay as it
// was at allocation, or indices point at other sets.
int cset_index(int v, int side) { return v + side * (Vsum.numvars + 1); }

CSET* cset_of(int v, int side) {
  const int i = cset_index(v, side);
  // When the sets were allocated without the measured side, a measured index lies at or past
  // ncsets and gives nullptr.
  if (i < 0 || i >= ncsets || static_cast<size_t>(i) >= Cset.size()) return nullptr;
  return &Cset[static_cast<size_t>(i)];
}

int alloc_init_csets(int with_measured, int n) {
  free_csets(n);
  ncsets = (Vsum.numvars + 1) * (with_measured ? 2 : 1);
  if (D1CALLOC(Cset, static_cast<size_t>(ncsets)) < 0) {
    VARNIX_ERRORF(ERR_MEMORY, "Allocating %d (CSET*) Cset", ncsets);
    ncsets = 0;
    return error_state;
  }
  for (int i = 0; i < ncsets; ++i) {
    CSET& c = Cset[static_cast<size_t>(i)];
    c = CSET{};
    const int v = i % (Vsum.numvars + 1);
    // The remainder undoes cset_index for both sides. A skipped set keeps empty arrays, so
    // log_cset_info rejects any step for it and its zero count keeps it out of the merges.
    if (v != 0 && !var_saved_kind(v)) continue;
    if (D1CALLOC(c.tvalues, static_cast<size_t>(n)) < 0) {
      VARNIX_ERRORF(ERR_MEMORY, "Allocing %d (float*) Cset[%d].tvalues", n, i);
      return error_state;
    }
    if (D1CALLOC(c.cvalues, static_cast<size_t>(n)) < 0) {
      VARNIX_ERRORF(ERR_MEMORY, "Allocing %d (float*) Cset[%d].cvalues", n, i);
      return error_state;
    }
    if (single_file_save && D1CALLOC(c.findexs, static_cast<size_t>(n)) < 0) {
      VARNIX_ERRORF(ERR_MEMORY, "Allocing %d (float*) Cset[%d].findexs", n, i);
      return error_state;
    }
  }
  // One entry per set is enough, since merge_sets lists a set at most once.
  if (D1CALLOC(Uset.utsets_Cset_i, static_cast<size_t>(ncsets)) < 0) {
    VARNIX_ERRORF(ERR_MEMORY, "Allocating %d (int*) Uset.utsets_Cset_i", ncsets);
    return error_state;
  }
  if (single_file_save && D1CALLOC(Uset.ufsets_Cset_i, static_cast<size_t>(ncsets)) < 0) {
    VARNIX_ERRORF(ERR_MEMORY, "Allocating %d (int*) Uset.ufsets_Cset_i", ncsets);
    return error_state;
  }
  return error_state;
}

void free_csets(int) {
  Array1<CSET>().swap(Cset);
  ncsets = 0;
  Array1<int>().swap(Uset.utsets_Cset_i);
  Array1<int>().swap(Uset.ufsets_Cset_i);
  num_utsets = 0;
  num_ufsets = 0;
}

int log_cset_info(int v, int side, int binary, int nparts, const int* parts, float time, int* file_number) {
  CSET* c = cset_of(v, side);
  // The second test also stops a step beyond the capacity given to alloc_init_csets.
  if (c == nullptr || static_cast<size_t>(c->nsteps) >= c->tvalues.size()) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Logging info for file time step %d", c != nullptr ? c->nsteps : 0);
    return error_state;
  }
  const int step = c->nsteps;
  c->tvalues[static_cast<size_t>(step)] = time;
  // The count must rise before update_filename_index runs, which knows the first geometry step by
  // nsteps == 1.
  c->nsteps += 1;
  *file_number = c->nsteps;
  if (single_file_save) {
    if (update_filename_index(v, side, binary, nparts, parts) != 0 || error_state != 0) {
      VARNIX_ERRORF(error_state != 0 ? error_state : ERR_INVALID_ARGUMENT, "Updating filename index for time step %d",
                    step);
      return error_state;
    }
    if (static_cast<size_t>(step) < c->findexs.size())
      c->findexs[static_cast<size_t>(step)] = static_cast<float>(c->nfiles);
    *file_number = c->nfiles;
  }
  return error_state;
}

int update_filename_index(int v, int side, int binary, int nparts, const int* parts) {
  CSET* c = cset_of(v, side);
  if (c == nullptr) {
    VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Invalid variable index[%d]", v);
    return error_state;
  }
  // -1 asks for the size of the first geometry step, 0 for a later one, and a positive value names
  // the variable.
  const int kind = v == 0 ? (c->nsteps == 1 ? -1 : 0) : v;
  const float bytes = total_tstep_bytes(kind, side, binary, nparts, parts);
  if (bytes == -1.0f) return error_state != 0 ? error_state : ERR_INVALID_ARGUMENT;
  const float mb = bytes > machine_epsilon ? bytes / 1.0e6f : 0.0f;
  if (mb > Max_fsize_mb) {
    VARNIX_ERRORF(ERR_TABLE_LIMIT, "Approx. tstep MB size > max file size limit (%g MB)",
                  static_cast<double>(Max_fsize_mb));
    return error_state;
  }
  float limit = user_fsize_mb;
  // A step above the user's limit is still saved, in a file of its own. With a limit of 10 and 4
  // MB in the file, a 20 MB step raises the limit to 20 for this call; the sum of 24 opens a new
  // file, and the next step opens another.
  if (mb > limit) {
    file_size_exceeded = 1;
    char msg[160];
    std::snprintf(msg, sizeof msg, "w/file size(%g MB) exceeding user-defined file size limit(%g MB)",
                  static_cast<double>(mb), static_cast<double>(limit));
    // Restoring error_state keeps the report a notice, whatever reporting does to it.
    const int keep = error_state;
    report_problem("update_filename_index", __FILE__, __LINE__, 0, msg);
    error_state = keep;
    limit = mb;
  }
  c->file_mb += mb;
  // With a limit of 10 and steps of 4 MB, the sums are 4, 8 and 12; the third step opens file 2,
  // whose sum restarts at 4.
  if (c->file_mb > limit) {
    c->nfiles += 1;
    c->file_mb = mb;
  } else if (c->nfiles == 0) {
    c->nfiles = 1;
  }
  return error_state;
}

// Adds up an estimate in bytes, with R for an 80-byte record and W for a 4-byte word. Float sums
// lose low digits for huge parts where int products would overflow. A variable that is undefined
// or inactive gives -1.
float total_tstep_bytes(int kind, int side, int binary, int nparts, const int* parts) {
  constexpr float R = 80.0f, W = 4.0f;
  const bool node_ids = Node_Labels == IDS_GIVEN && Ignore_node == 0;
  const bool elem_ids = Element_Labels == IDS_GIVEN && Ignore_element == 0;
  const bool geom = kind <= 0;
  const FVAR* f = nullptr;
  float m = 1.0f;
  int own = PER_NODE;
  if (!geom) {
    f = var_entry(kind);
    if (f == nullptr || !f->defined || !f->active) {
      VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Invalid variable index[%d]", kind);
      return -1.0f;
    }
    m = static_cast<float>(var_ncomp(f));
    own = static_cast<int>(f->vref);
  }
  // Nodes per ASCII line of measured values, so that a line holds six numbers: 6 scalars, 2
  // vectors or 1 tensor. Seven scalar nodes give (7 + 5) / 6 = 2 line ends.
  const float L = m == 1.0f ? 6.0f : (m == 3.0f ? 2.0f : 1.0f);
  const bool node_cond_all = both_orders_flag != 0;
  float b = 2.0f * R;
  if (geom) {
    if (binary) b += (kind == -1 ? R : 0.0f) + (side ? 2.0f * R : 6.0f * R) + W;
    else b += side ? 3.0f * R : 8.0f * R;
  } else {
    b += R;
  }
  for (int i = 0; i < nparts; ++i) {
    const PART* p = part_at(part_slot(parts[i]));
    // Structured parts wait for the second loop, which counts their node data along with their
    // elements; counting them here too would double it.
    if (p == nullptr || (p->part_type == MEASURED_PART) != (side == 1) || p->structured_kind != 0) continue;
    const float nn = static_cast<float>(p->nnode);
    if (geom) {
      if (side) b += binary ? 3.0f * W + 3.0f * W * nn : 8.0f * nn + 37.0f * nn;
      else b += 5.0f * R + (node_ids ? (binary ? W : 11.0f) * nn : 0.0f) + (binary ? 3.0f * W : 39.0f) * nn;
      continue;
    }
    const PVAR* pv = values_of(p, kind);
    if (pv == nullptr || !pv->has_defined) continue;
    b += 3.0f * R + (pv->has_undefined ? R : 0.0f);
    if (node_cond_all || (own == PER_NODE && pv->rn && other_order_flag == 0)) {
      if (binary) b += W * nn * m;
      else if (side) b += 12.0f * nn * m + static_cast<float>(static_cast<long>((nn + L - 1.0f) / L));
      else b += 13.0f * nn * m;
    }
  }
  if (side == 0) {
    for (int i = 0; i < nparts; ++i) {
      const PART* p = part_at(part_slot(parts[i]));
      if (p == nullptr || p->part_type == MEASURED_PART) continue;
      const PVAR* pv = geom ? nullptr : values_of(p, kind);
      b += geom ? 2.0f * R : R;
      const float nn = static_cast<float>(p->nnode);
      for (int t = 0; t < NSIDED; ++t) {
        if (p->num_elems[t] <= 0) continue;
        const float ne = static_cast<float>(p->num_elems[t]);
        b += R + (pv != nullptr && pv->has_undefined ? R : 0.0f);
        const bool elem_cond = node_cond_all || (pv != nullptr && own == PER_ELEM && pv->re && other_order_flag == 0);
        const bool node_cond = node_cond_all || (pv != nullptr && own == PER_NODE && pv->rn && other_order_flag == 0);
        if (p->structured_kind != 0) {
          if (geom) {
            const bool ib = p->structured_kind == 2;
            b += binary ? 3.0f * W + 3.0f * W * nn + (ib ? W * nn : 0.0f)
                        : 31.0f + 39.0f * nn + (ib ? 11.0f * nn : 0.0f);
          } else if (pv != nullptr && pv->has_defined) {
            if (node_cond) b += (binary ? W : 13.0f) * nn * m;
            if (elem_cond) b += (binary ? W : 13.0f) * ne * m;
          }
        } else if (geom) {
          const float npe = static_cast<float>(nodes_per_element[t]);
          // For 100 elements of 8 nodes without ids, binary takes 4 + 3200 bytes and ASCII 80 +
          // 8100.
          if (binary) b += W + (elem_ids ? W * ne : 0.0f) + W * ne * npe;
          else b += R + (elem_ids ? 11.0f * ne : 0.0f) + (10.0f * npe + 1.0f) * ne;
        } else if (pv != nullptr && elem_cond) {
          b += (binary ? W : 13.0f) * ne * m;
        }
      }
    }
  }
  return b;
}

namespace {

// Numbers the sets that take part (count > 0, no number yet) in index order; a later set
// with the same count and the same values gets the number of the first. The numbers go
// into the set's own field (number) and, in order, into the list of representatives.
void merge_sets(int CSET::*number, int CSET::*count, Array1<float> CSET::*values, Array1<int>& list, int* listed) {
  *listed = 0;
  // Going upward makes the representative the lowest index of its group. If sets 0 and 2 match and
  // set 1 differs, the numbers are 0, 1, 0 and the list is 0, 1.
  for (int i = 0; i < ncsets; ++i) {
    CSET& a = Cset[static_cast<size_t>(i)];
    if (a.*count <= 0 || a.*number != -1) continue;
    a.*number = *listed;
    list[static_cast<size_t>((*listed)++)] = i;
    for (int j = i + 1; j < ncsets; ++j) {
      CSET& b = Cset[static_cast<size_t>(j)];
      if (b.*count != a.*count || b.*number != -1) continue;
      bool same = true;
      // The comparison is exact, so times that differ only in the last bit make separate sets.
      for (int k = 0; k < a.*count && same; ++k)
        same = (a.*values)[static_cast<size_t>(k)] == (b.*values)[static_cast<size_t>(k)];
      if (same) b.*number = a.*number;
    }
  }
}

}  // namespace

// Call it once per allocation, after the last step is logged: sets already numbered are skipped
// while the counts restart at 0, and findexs changes its meaning here.
void sync_unique_csets() {
  num_ufsets = 0;
  // Time sets: items with the same recorded steps at the same times share one.
  merge_sets(&CSET::tset_no, &CSET::nsteps, &CSET::tvalues, Uset.utsets_Cset_i, &num_utsets);
  if (!single_file_save) return;
  // Steps per file in place of the file of each step.
  for (int i = 0; i < ncsets; ++i) {
    CSET& c = Cset[static_cast<size_t>(i)];
    if (c.nfiles <= 0 || c.fset_no != -1) continue;
    Array1<float> per(static_cast<size_t>(c.nfiles), 0.0f);
    // Files 1, 1, 2 become the step counts 2, 1, and the unused tail is zeroed. The counts fit in
    // findexs because a step opens at most one file, so nfiles never exceeds nsteps.
    for (int k = 0; k < c.nsteps; ++k) {
      const int f = static_cast<int>(c.findexs[static_cast<size_t>(k)]);
      if (f >= 1 && f <= c.nfiles) per[static_cast<size_t>(f - 1)] += 1.0f;
    }
    for (size_t k = 0; k < c.findexs.size(); ++k) c.findexs[k] = k < per.size() ? per[k] : 0.0f;
  }
  // File sets: items whose files hold the same numbers of steps share one.
  merge_sets(&CSET::fset_no, &CSET::nfiles, &CSET::findexs, Uset.ufsets_Cset_i, &num_ufsets);
}

void save_sets_reset() { free_csets(0); }

}  // namespace varnix
