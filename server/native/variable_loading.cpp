#include "server/native/variable_loading.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

#include "server/core/error.h"
#include "server/core/platform_pool.h"
#include "server/elements/vector_math.h"
#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/native/geometry_file.h"
#include "server/native/measured_matching.h"
#include "server/native/measured_part.h"
#include "server/native/part_builder.h"
#include "server/native/reader_families.h"
#include "server/native/variable_files.h"
#include "server/store/block_model.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/scratch_pool.h"
#include "server/store/store_hooks.h"
#include "server/store/time_sets.h"

/*
 * One load of a side reads every section once and hands it to all parts that use it:
 * the global section (editions 5 and 6 per-node values, measured values, the solver
 * formats' whole model) goes to every unstructured part through its file node map; a
 * part's sections go to every part built from that file part. Value counts come from
 * the geometry, never from the file, and every index into the read values (a node's
 * file node number, an element's entry) is checked against the count read before use.
 * A part whose values carry the current step stamp is not read again.
 */

namespace varnix {

namespace {

int status_or(int fallback) { return error_state ? error_state : fallback; }

// The family a side's files are read by: the measured side is always the case format.
int reading_family(int meas) { return meas ? DATA_TYPE_CASE : data_type; }

// Whether the part already holds the values of this step.
bool is_current(PART* p, int v, float cur) {
  const PVAR* pv = values_of(p, v);
  return pv != nullptr && pv->time == cur;
}

bool scope_admits(const PART* p, int scope) { return scope == 1 || p->part_type == part_type_code::MODEL; }

const PBUILD* file_part(int pbfi) {
  if (pbfi < 1 || pbfi > file_part_count || static_cast<size_t>(pbfi) >= Pbuild.size()) return nullptr;
  return &Pbuild[static_cast<size_t>(pbfi)];
}

int32_t deloff_at(const VF_LPART& rec, int kind, int step) {
  if (kind < 0 || static_cast<size_t>(kind) >= rec.deloff.size()) return 0;
  const auto& a = rec.deloff[static_cast<size_t>(kind)];
  if (step < 0 || static_cast<size_t>(step) >= a.size()) return 0;
  return a[static_cast<size_t>(step)];
}

bool has_record(const FVIN* vin, int label) {
  for (int r = 0; r < vin->vf_nparts && r < static_cast<int>(vin->vf_lparts.size()); ++r)
    if (vin->vf_lparts[static_cast<size_t>(r)].lpart == label) return true;
  return false;
}

// Values of a block file part (per node or per cell): the family's count, or the block's
// own sizes when the family keeps none.
int block_values(int pbfi, int vref, const PBUILD& pb) {
  const ReaderFamily& family = loaded_family();
  if (family.block_value_count != nullptr) return family.block_value_count(pbfi, vref == PER_ELEM ? 1 : 0);
  long long n = 1;
  for (int a = 0; a < 3; ++a) {
    long long d = std::max(pb.elem_counts[a], 1);
    if (vref == PER_ELEM && d > 1) --d;
    n *= d;
  }
  return n > INT32_MAX ? INT32_MAX : static_cast<int>(n);
}

void mark_all_undefined(int v) {
  for (int s = 0; s < part_count && s < MAXPART; ++s) {
    PART* p = part_at(s);
    int loc = 0;
    if (p == nullptr || !var_on_part(p, v, &loc)) continue;
    PVAR* pv = values_of(p, v);
    pv->has_defined = 0;
    pv->has_undefined = 1;
    // Values that did not come in whole are not those of any step: the next load
    // reads them again.
    pv->time = -1.0f;
  }
}

size_t node_cells(const PVAR_NODES& n, int type) {
  return type == SCALAR ? n.sca.size() : (type == VECTOR ? n.vec.size() : n.ten.size());
}

float& elem_cell(PVAR_ELEM_BLOCK& b, int type, int e, int comp) {
  if (type == SCALAR) return b.sca[e][0];
  if (type == VECTOR) return b.vec[e][0][comp];
  return b.ten[e][0][comp];
}

int elem_rows_of(const PVAR_ELEM_BLOCK& b, int type) {
  const int rows = type == SCALAR ? b.sca.rows : (type == VECTOR ? b.vec.rows : b.ten.rows);
  const int cols = type == SCALAR ? b.sca.cols : (type == VECTOR ? b.vec.cols : b.ten.cols);
  return cols >= 1 ? rows : 0;
}

PVAR* take_values(PART* part, int v, int comp, int* slot_out, int* status, NodesWritten written = NodesWritten::none);
// A part's own node values that a section read fills: where they start, their size in
// floats, and whether they were allocated for the read without being cleared.
struct OwnValues {
  float* at = nullptr;
  size_t room = 0;
  bool unfilled = false;
};
OwnValues own_values_in_file_order(PART* p, int v, int imag, int count, int* status);
long section_run_of(const PART* p, int v, int count);
OwnValues own_node_values(PART* p, int v, int imag, int* status);
void settle_own_values(const OwnValues& own, const PART* p, bool read);

int entry_outside(int entry, int count, int slot) {
  VARNIX_ERRORF(ERR_INVALID_TYPE, "Entry %d of part[%d] outside the %d values read", entry, slot, count);
  return ERR_INVALID_TYPE;
}

}  // namespace

int act_fvar(int v, int scope) {
  FVAR* f = var_entry(v);
  if (f == nullptr) {
    VARNIX_ERRORF(ERR_INVALID_TYPE, "Invalid variable index %d", v);
    return ERR_INVALID_TYPE;
  }
  if (f->vref != PER_NODE && f->vref != PER_ELEM && f->vref != PER_ENOD) {
    VARNIX_ERROR(ERR_COUNT_MISMATCH, "vars->vref != {PER_NODE, PER_ELEM, PER_ENOD}");
    return ERR_COUNT_MISMATCH;
  }
  if (!(f->origin & ORIGIN_COMPUTED)) {
    auto named = [](const std::unique_ptr<FVIN>& r) { return r && r->vf_fname[0] != '\0'; };
    if (f->modl.has_vin && named(f->modl.r)) {
      const int st = add_fvar(v, scope, 0, 0);
      if (st != 0) return st;
    }
    if (f->modl.complex && named(f->modl.i)) {
      const int st = add_fvar(v, scope, 0, 1);
      if (st != 0) return st;
    }
    // Measured files are always case-format files of editions 5 and 6: the loaders read
    // them by that family whatever the model's (see reading_family).
    if (meas_num_particles > 0 && get_tspan_cur_step(v, 1) >= 0.0f) {
      for (int imag = 0; imag <= 1; ++imag) {
        const std::unique_ptr<FVIN>& r = imag ? f->meas.i : f->meas.r;
        if (imag ? !f->meas.complex : !f->meas.has_vin) continue;
        if (!named(r)) continue;
        const int st = add_fvar(v, scope, 1, imag);
        if (st != 0) return st;
      }
    }
    if (!f->active) {
      if (f->type == SCALAR) ++Vsum.numactsca;
      else if (f->type == VECTOR) ++Vsum.numactvec;
      else if (f->type == TENSOR) ++Vsum.numactten;
    }
  }
  f->active = 1;
  return error_state;
}

namespace {

// add_fvar at a given step (and fraction toward the next).
int add_fvar_at(int v, int scope, int meas, int imag, int step, float fraction) {
  std::FILE* file = nullptr;
  FVAR* f = var_entry(v);
  if (f == nullptr) {
    VARNIX_ERRORF(ERR_INVALID_TYPE, "Invalid variable index %d", v);
    return ERR_INVALID_TYPE;
  }
  int vm = 0;
  int st = prep_fvar_by_format(v, meas, imag, step, fraction, &vm, &file);
  int n = 0;
  if (st == 0) st = fvar_max_values(v, meas, imag, &n);
  if (st == 0 && n > 0) {
    long long cells = n;
    if (vm) cells *= f->type == VECTOR ? 3 : (f->type == TENSOR ? 6 : 1);
    // The scratch array is taken by the first read that needs it: parts that read their
    // values straight from the file need none.
    st = add_fvar_data(file, v, scope, meas, imag, step, fraction, nullptr, static_cast<size_t>(cells));
  }
  if (st != 0 && st != undef_step) mark_all_undefined(v);
  if (file != nullptr) en_fclose_fvar(file);
  if (st != 0 && st != undef_step) return status_or(st);
  return error_state;
}

}  // namespace

int add_fvar(int v, int scope, int meas, int imag) {
  if (part_count <= 0) return 0;
  int step = 0;
  float fraction = 0.0f;
  if (get_current_tstep(v, meas, &step, &fraction) == undef_step) return 0;
  return add_fvar_at(v, scope, meas, imag, step, fraction);
}

int read_fvar_at_step(int v, int step, std::vector<std::unique_ptr<PVAR>>* out) {
  out->clear();
  if (part_count <= 0) return 0;
  const size_t n = static_cast<size_t>(std::min(part_count, MAXPART));
  const size_t at = static_cast<size_t>(v);
  // The parts' own values step aside while the load fills fresh ones, which are then
  // handed out: one pass over the step's files, as the load of the current step reads.
  std::vector<std::unique_ptr<PVAR>> own(n);
  for (size_t s = 0; s < n; ++s)
    if (PART* p = part_at(static_cast<int>(s)); p != nullptr && at < p->va.size()) own[s] = std::move(p->va[at]);
  const int status = add_fvar_at(v, 0, 0, 0, step, 0.0f);
  out->resize(n);
  for (size_t s = 0; s < n; ++s) {
    PART* p = part_at(static_cast<int>(s));
    if (p == nullptr || at >= p->va.size()) continue;
    (*out)[s] = std::move(p->va[at]);
    p->va[at] = std::move(own[s]);
  }
  return status;
}

int prep_fvar_by_format(int v, int meas, int imag, int step, float fraction, int* value_major, std::FILE** file) {
  *file = nullptr;
  *value_major = 0;
  FVIN* vin = fvar_info(v, meas, imag);
  if (vin == nullptr) {
    VARNIX_ERRORF(ERR_INVALID_TYPE, "Variable %d has no file information", v);
    return ERR_INVALID_TYPE;
  }
  // A geometry of changing connectivity may list more parts at this step than when the
  // table was made.
  if (!vf_lparts_hold(&vin->vf_lparts, file_part_count)) return status_or(ERR_MEMORY);
  const int dt = reading_family(meas);
  const ReaderFamily& family = reader_family(dt);
  if (family.prepare_variable == nullptr) {
    VARNIX_ERRORF(ERR_INVALID_OPTION, "Unknown data type %d", dt);
    return ERR_INVALID_OPTION;
  }
  return family.prepare_variable(vin, v, meas, imag, step, fraction, value_major, file);
}

int prepare_native_variable(FVIN* vin, int v, int meas, int imag, int step, float fraction, int* value_major,
                            std::FILE** file) {
  if (fopen_fvar(file, vin->vf_fname, step, meas, v) != 0) return status_or(2);
  if (prepvarnix_fvar(*file, v, meas, imag, step, value_major, 1) != 0) return status_or(ERR_READ);
  if (fraction > TSTEP_LOW_TOL) {
    std::FILE* next = nullptr;
    if (fopen_fvar(&next, vin->vf_fname, step + 1, meas, v) != 0) return status_or(2);
    int vm = 0;
    const int st = prepvarnix_fvar(next, v, meas, imag, step + 1, &vm, 1);
    en_fclose_fvar(next);
    if (st != 0) return status_or(st);
  }
  return 0;
}

int prepare_global_section(FVIN* vin, int, int, int, int, float, int* value_major, std::FILE**) {
  vin->vf_flags |= VF_HAS_GLOBAL;
  *value_major = 1;
  return 0;
}

int fvar_max_values(int v, int meas, int imag, int* n) {
  *n = 0;
  FVIN* vin = fvar_info(v, meas, imag);
  FVAR* f = var_entry(v);
  if (vin == nullptr || f == nullptr) {
    VARNIX_ERRORF(ERR_INVALID_TYPE, "Variable %d has no file information", v);
    return ERR_INVALID_TYPE;
  }
  const ReaderFamily& family = reader_family(reading_family(meas));
  long long best = 0;
  const int nrec = std::min<int>(vin->vf_nparts, static_cast<int>(vin->vf_lparts.size()));
  for (int r = 0; r < nrec; ++r) {
    VF_LPART& rec = vin->vf_lparts[static_cast<size_t>(r)];
    rec.found = 0;
    for (int s = 0; s < part_count && s < MAXPART; ++s) {
      PART* p = part_at(s);
      if (p == nullptr || static_cast<int>(p->file_lab_num) != rec.lpart) continue;
      rec.found = 1;
      const bool block = p->structured_kind != 0 || p->from_block;
      const int seq = static_cast<int>(p->file_seq_num);
      if (f->vref == PER_NODE) {
        if (!block) best = std::max<long long>(best, p->nnode);
        else if (family.block_value_count != nullptr)
          best = std::max<long long>(best, family.block_value_count(seq, 0));
        else
          best = std::max<long long>(best, static_cast<long long>(std::max(p->ijk[0].count, 1)) *
                                               std::max(p->ijk[1].count, 1) * std::max(p->ijk[2].count, 1));
      } else {
        for (int t = 0; t <= HEXA20; ++t) best = std::max<long long>(best, p->num_elems[t]);
        if (block && family.block_value_count != nullptr)
          best = std::max<long long>(best, family.block_value_count(seq, 1));
      }
      // The sections are sized by the file part, which may hold more than the part
      // built from it: the scratch array must hold what the file gives.
      if (const PBUILD* pb = file_part(static_cast<int>(p->file_seq_num)); pb != nullptr && pb->kind == 0) {
        best = std::max<long long>(best, pb->nnodes);
        if (f->vref != PER_NODE)
          for (int t = 0; t <= HEXA20; ++t) best = std::max<long long>(best, pb->elem_counts[t]);
      }
    }
  }
  if (f->vref == PER_NODE && !(cobalt_format_flag && !meas)) {
    if (!meas) best = std::max<long long>(best, num_global_nodes);
    else best = std::max<long long>({best, meas_left_count, meas_right_count, meas_num_particles});
  }
  if (best > INT32_MAX - 1) {
    VARNIX_ERROR(ERR_MEMORY, "Allocating T_SCAL");
    return ERR_MEMORY;
  }
  *n = best > 0 ? static_cast<int>(best) + 1 : 0;
  return 0;
}

namespace {

// read_fvar_data of count values from entry first + 1 on (a run of the section).
int read_fvar_run(std::FILE* file, long offset, int v, int meas, int imag, int comp, int count, int kind, int step,
                  float fraction, float* buf, size_t cap, const VF_LPART* rec, long first) {
  sect_has_undef = 0;
  sect_has_defined = 1;
  char desc[82] = {};
  FVAR* f = var_entry(v);
  if (f == nullptr) {
    VARNIX_ERRORF(ERR_INVALID_TYPE, "Invalid variable index %d", v);
    return ERR_INVALID_TYPE;
  }
  FVIN* vin = fvar_info(v, meas, imag);
  const char* fname = vin != nullptr ? vin->vf_fname : "";
  const bool scal = f->type == SCALAR;
  const bool vect = f->type == VECTOR;
  const int dt = reading_family(meas);
  const ReaderFamily& family = reader_family(dt);
  if (family.read_variable_section == nullptr) {
    VARNIX_ERRORF(ERR_INVALID_OPTION, "Unknown data type %d", dt);
    return ERR_INVALID_OPTION;
  }
  const SectionRead read = {file, offset,   v,   meas, imag, comp,  count, kind,
                            step, fraction, buf, cap,  rec,  fname, f,     first};
  const int st = family.read_variable_section(read, desc);
  if (st == 0 && family.names_sections && comp < 1) desc_string(desc, scal ? 1 : (vect ? 2 : 4), v, 1);
  return st;
}

}  // namespace

int read_fvar_data(std::FILE* file, long offset, int v, int meas, int imag, int comp, int count, int kind, int step,
                   float fraction, float* buf, size_t cap, const VF_LPART* rec) {
  return read_fvar_run(file, offset, v, meas, imag, comp, count, kind, step, fraction, buf, cap, rec, 0);
}

int read_native_section(const SectionRead& r, char*) {
  return readvarnix_fvar_sect(r.file, r.v, r.meas, r.imag, r.comp, r.count, r.buf, r.cap, r.kind, r.step, r.fraction,
                              r.rec, r.first);
}

int read_case_section(const SectionRead& r, char* desc) {
  // A case section says itself which of its values are defined.
  sect_has_defined = 0;
  return read_native_section(r, desc);
}

// A side's load in four passes: check the step and the side (the load's words), hand the
// global section to every part that takes it, read each file part's sections and scatter
// them to the parts built from it, then turn the vectors of the parts filled.
namespace {

// One load of a side: its arguments, the words every pass reads, and the slots given
// values so far.
struct FvarLoad {
  std::FILE* file;
  int v, scope, meas, imag, step;
  float fraction;
  float* buf;
  size_t cap;
  float cur;
  FVAR* f;
  FVIN* vin;
  const ReaderFamily& family;
  int c;
  // The real part of a complex variable is only half its values: the stamp waits for
  // the imaginary part.
  bool stamp;
  bool vector;
  std::vector<int> loaded_here{};
  // Whether the file holds the global section whole (-1 until asked).
  int section_whole = -1;

  // The scratch array, T_SCAL of cap floats taken now when the load was given none. Not
  // cleared: every entry the parts take is one the read filled (entries are checked
  // against the count read). Null, the error reported, when it cannot be had.
  float* scratch() {
    if (buf != nullptr) return buf;
    if (cap > INT32_MAX || temp_array_alloc(T_SCAL, static_cast<int>(cap), 0, 0) < 0) {
      VARNIX_ERROR(ERR_MEMORY, "Allocating T_SCAL");
      return nullptr;
    }
    buf = temp_arrays.scal.data();
    cap = temp_arrays.scal.size();
    return buf;
  }
};

// Pass 1, check: the current step must be defined and the side must have its file
// information. 0 with the step, the variable and the side, or the error number.
int check_fvar_side(int v, int meas, int imag, float* cur, FVAR** f, FVIN** vin) {
  *cur = get_tspan_cur_step(v, meas);
  if (*cur == undef_value) {
    VARNIX_ERROR(ERR_INVALID_ARGUMENT, "Invalid undefined step detected");
    return ERR_INVALID_ARGUMENT;
  }
  *f = var_entry(v);
  *vin = fvar_info(v, meas, imag);
  if (*f == nullptr || *vin == nullptr) {
    VARNIX_ERRORF(ERR_INVALID_TYPE, "Variable %d has no file information", v);
    return ERR_INVALID_TYPE;
  }
  return 0;
}

// The part's defined and undefined flags after a section (gathered over the sections of
// the part, or set by the one section), its step stamp, and its slot among those loaded.
void finish_part(FvarLoad& ld, PART* p, int slot, int has_def, int has_undef, bool gather) {
  PVAR* pv = values_of(p, ld.v);
  if (pv == nullptr) return;
  if (gather) {
    if (!pv->has_defined) pv->has_defined = has_def;
    if (!pv->has_undefined) pv->has_undefined = has_undef;
  } else {
    pv->has_defined = has_def;
    pv->has_undefined = has_undef;
  }
  if (ld.stamp) pv->time = ld.cur;
  if (std::find(ld.loaded_here.begin(), ld.loaded_here.end(), slot) == ld.loaded_here.end())
    ld.loaded_here.push_back(slot);
}

// Whether a part takes the global section: a measured part on the measured side, else an
// unstructured (or, for the families that read it there, block) part of the scope.
bool takes_global_section(const FvarLoad& ld, const PART* p, int s) {
  if (ld.meas) return p->part_type == part_type_code::MEASURED;
  return p->part_type != part_type_code::MEASURED && scope_admits(p, ld.scope) &&
         (ld.family.global_section_on_blocks ? block_part_state(s) >= 0 : (p->loaded && !p->fnode_map.empty()));
}

// The global section's value count: the model's nodes, or the measured side's values.
int global_section_count(const FvarLoad& ld) {
  if (ld.meas && ld.family.native_sections) return Meas_change != NO_CHANGE ? meas_left_count : meas_num_particles;
  return num_global_nodes;
}

// The entries of the global section before the part's nodes when the part reads its run
// of the section straight into its own values (-1 when it does not): a part whose file
// node map is a run of the model's nodes, on the model side of a native section read
// without blending, from a file that holds the section whole. A part of every node in
// file order is left to the whole read, which the parts after it then take from it.
long own_run_first(FvarLoad& ld, const PART* p, int count) {
  if (ld.meas || !ld.family.native_sections || ld.fraction > TSTEP_LOW_TOL || p->nnode == count) return -1;
  const long first = section_run_of(p, ld.v, count);
  if (first < 0) return -1;
  if (ld.section_whole < 0) ld.section_whole = global_section_in_file(ld.file, ld.v, ld.imag, ld.step, count);
  return ld.section_whole ? first : -1;
}

// The part's run of the global section, from entry first + 1, into its own values. 0;
// 1 when the values are short (the part then takes the section as the others do); or the
// error number.
int read_own_run(FvarLoad& ld, PART* p, long first) {
  int st = 0;
  const OwnValues own = own_node_values(p, ld.v, ld.imag, &st);
  if (own.at == nullptr) return st != 0 ? st : 1;
  const bool read = read_fvar_run(ld.file, 0, ld.v, 0, ld.imag, -1, p->nnode, -1, ld.step, ld.fraction, own.at,
                                  own.room, nullptr, first) == 0;
  settle_own_values(own, p, read);
  if (!read) {
    VARNIX_ERROR(status_or(ERR_READ), "Reading unstructured nodal data");
    return error_state;
  }
  return 0;
}

// Pass 2, the global section of count values: read once, on the first part that takes
// it, and handed to every part that takes it; a part that takes a run of it reads that
// run for itself.
int load_global_section(FvarLoad& ld, int count) {
  const ReaderFamily& family = ld.family;
  bool read = false;
  // Where the section's values stand once read: the scratch array, or the first part's
  // own values when that part takes them one for one.
  const float* section = nullptr;
  for (int s = 0; s < part_count && s < MAXPART; ++s) {
    PART* p = part_at(s);
    if (p == nullptr || (!family.global_section_on_blocks && p->structured_kind != 0) || is_current(p, ld.v, ld.cur))
      continue;
    if (!takes_global_section(ld, p, s)) continue;
    if (p->from_block && has_record(ld.vin, static_cast<int>(p->file_lab_num))) continue;
    bool in_place = false;
    if (const long first = own_run_first(ld, p, count); first >= 0) {
      const int st = read_own_run(ld, p, first);
      if (st != 0 && st != 1) return st;
      in_place = st == 0;
    }
    if (!in_place && !read) {
      // A part that takes every value in file order has the section read straight into
      // its own values: no copy through the scratch array, no pass over the map.
      int st = 0;
      const OwnValues own =
          ld.meas || !family.native_sections ? OwnValues{} : own_values_in_file_order(p, ld.v, ld.imag, count, &st);
      if (st != 0) return st;
      in_place = own.at != nullptr;
      float* into = in_place ? own.at : ld.scratch();
      if (into == nullptr) return ERR_MEMORY;
      const bool ok = read_fvar_data(ld.file, 0, ld.v, ld.meas, ld.imag, -1, count, -1, ld.step, ld.fraction, into,
                                     in_place ? own.room : ld.cap, nullptr) == 0;
      if (in_place) settle_own_values(own, p, ok);
      if (!ok) {
        VARNIX_ERROR(status_or(ERR_READ), "Reading unstructured nodal data");
        return error_state;
      }
      read = true;
      section = into;
    }
    int slot = s;
    if (!in_place && !(family.places_element_values && ld.f->vref == PER_ELEM) &&
        load_fvar_inpvar(p, ld.v, ld.imag, -1, -1, section, count, &slot) != 0)
      return status_or(ERR_INVALID_TYPE);
    finish_part(ld, p, s, sect_has_defined, sect_has_undef, false);
    if (ld.vector && update_aline_vectors(p, ld.v, ld.imag) != 0) return status_or(ERR_INVALID_TYPE);
  }
  return 0;
}

// The slots of the parts built from the record's file part that still wait for values.
std::vector<int> parts_of_record(const FvarLoad& ld, const VF_LPART& rec) {
  std::vector<int> slots;
  for (int s = 0; s < part_count && s < MAXPART; ++s) {
    PART* p = part_at(s);
    if (p == nullptr || block_part_state(s) < 0 || p->part_type == part_type_code::MEASURED ||
        !scope_admits(p, ld.scope) || is_current(p, ld.v, ld.cur) || static_cast<int>(p->file_lab_num) != rec.lpart)
      continue;
    if (std::find(ld.loaded_here.begin(), ld.loaded_here.end(), s) != ld.loaded_here.end()) continue;
    slots.push_back(s);
  }
  return slots;
}

// The size of one section of a file part: its value count and the components read one
// by one (-1..-1 for a value-major section read whole).
struct SectionSize {
  int count = 0;
  int first_comp = 0, last_comp = 0;
};

// Sizes the section of the given kind from the geometry, never from the file.
int size_part_section(const FvarLoad& ld, int cobalt, const PBUILD& pb, int pbfi, int kind, SectionSize* size) {
  const FVAR* f = ld.f;
  size->first_comp = 0;
  size->last_comp = ld.c - 1;
  if (pb.kind == 0) {
    if (f->vref == PER_NODE) size->count = cobalt ? pb.nnodes : num_global_nodes;
    else size->count = kind == COORDS_SECTION_KIND ? pb.nnodes : (kind < NUM_ELEMENT_TYPES ? pb.elem_counts[kind] : 0);
    if (!cobalt) size->first_comp = size->last_comp = -1;
  } else {
    if (f->vref != PER_NODE && f->vref != PER_ELEM) {
      VARNIX_ERROR(ERR_INVALID_TYPE, "Unsupported variable reference option");
      return ERR_INVALID_TYPE;
    }
    size->count = block_values(pbfi, static_cast<int>(f->vref), pb);
  }
  return 0;
}

// Reads one component of a section at off and scatters it to the record's parts; a
// part's flags start over at its first section. The slots filled join `filled`.
int scatter_part_section(FvarLoad& ld, const VF_LPART& rec, const PBUILD& pb, int kind, int32_t off, int comp,
                         int count, std::span<const int> slots, std::vector<bool>& started, std::vector<int>& filled) {
  const FVAR* f = ld.f;
  if (ld.scratch() == nullptr) return ERR_MEMORY;
  if (read_fvar_data(ld.file, off, ld.v, 0, ld.imag, comp, count, kind, ld.step, ld.fraction, ld.buf, ld.cap, &rec) !=
      0) {
    VARNIX_ERROR(status_or(ERR_READ), "Reading component data");
    return error_state;
  }
  for (size_t i = 0; i < slots.size(); ++i) {
    PART* p = part_at(slots[i]);
    int slot = slots[i];
    const int target = (f->vref == PER_NODE) ? -1 : (pb.kind != 0 ? p->cell_type : kind);
    if (!(ld.family.places_element_values && f->vref == PER_ELEM) &&
        load_fvar_inpvar(p, ld.v, ld.imag, target, comp, ld.buf, count, &slot) != 0)
      return status_or(ERR_INVALID_TYPE);
    // The flags gather over every section and component of the part.
    PVAR* pv = values_of(p, ld.v);
    if (pv != nullptr && !started[i]) {
      pv->has_defined = 0;
      pv->has_undefined = 0;
      started[i] = true;
    }
    finish_part(ld, p, slots[i], sect_has_defined, sect_has_undef, true);
    if (std::find(filled.begin(), filled.end(), slots[i]) == filled.end()) filled.push_back(slots[i]);
  }
  return 0;
}

// Pass 3, the parts' sections: every section of each record found, kind after kind,
// read and scattered to the parts built from its file part. The slots filled join
// `filled`.
int load_part_sections(FvarLoad& ld, std::vector<int>& filled) {
  const int cobalt = cobalt_format_flag;
  const int top_kind = cobalt ? COORDS_SECTION_KIND : HEXA20;
  const int nrec = std::min<int>(ld.vin->vf_nparts, static_cast<int>(ld.vin->vf_lparts.size()));
  for (int r = 0; r < nrec; ++r) {
    const VF_LPART& rec = ld.vin->vf_lparts[static_cast<size_t>(r)];
    if (!rec.found) continue;
    const std::vector<int> slots = parts_of_record(ld, rec);
    std::vector<bool> started(slots.size(), false);
    for (int kind = 0; kind <= top_kind && !slots.empty(); ++kind) {
      const int32_t off = deloff_at(rec, kind, ld.step);
      if (off == 0) continue;
      const int pbfi = convert_part_num("file_lab_num", rec.lpart, "file_seq_num");
      const PBUILD* pb = file_part(pbfi);
      if (pbfi < 1 || pb == nullptr) {
        VARNIX_ERROR(ERR_INVALID_TYPE, "Invalid part-builder-file-index, pbfi < 1");
        return ERR_INVALID_TYPE;
      }
      SectionSize size;
      if (const int st = size_part_section(ld, cobalt, *pb, pbfi, kind, &size); st != 0) return st;
      for (int comp = size.first_comp; comp <= size.last_comp; ++comp)
        if (const int st = scatter_part_section(ld, rec, *pb, kind, off, comp, size.count, slots, started, filled);
            st != 0)
          return st;
    }
  }
  return 0;
}

// Pass 4, the vectors: the filled parts' vector lines follow their new values.
int update_filled_vectors(const FvarLoad& ld, std::span<const int> filled) {
  if (!ld.vector || get_tspan_cur_step(ld.v, ld.meas) < 0.0f) return 0;
  for (int s : filled)
    if (update_aline_vectors(part_at(s), ld.v, ld.imag) != 0) return status_or(ERR_INVALID_TYPE);
  return 0;
}

}  // namespace

int add_fvar_data(std::FILE* file, int v, int scope, int meas, int imag, int step, float fraction, float* buf,
                  size_t cap) {
  float cur = 0.0f;
  FVAR* f = nullptr;
  FVIN* vin = nullptr;
  if (const int st = check_fvar_side(v, meas, imag, &cur, &f, &vin); st != 0) return st;
  FvarLoad ld{.file = file,
              .v = v,
              .scope = scope,
              .meas = meas,
              .imag = imag,
              .step = step,
              .fraction = fraction,
              .buf = buf,
              .cap = cap,
              .cur = cur,
              .f = f,
              .vin = vin,
              .family = reader_family(reading_family(meas)),
              .c = fvar_file_components(f->type),
              .stamp = !(f->side(meas).complex && imag == 0),
              .vector = f->type == VECTOR};
  if ((vin->vf_flags & VF_HAS_GLOBAL) || meas) {
    // No global values (no model nodes, no measured values): nothing of the side is read.
    const int count = global_section_count(ld);
    if (count <= 0) return 0;
    if (const int st = load_global_section(ld, count); st != 0) return st;
    if (meas) return 0;
  }
  std::vector<int> filled;
  if (const int st = load_part_sections(ld, filled); st != 0) return st;
  return update_filled_vectors(ld, filled);
}

namespace {

// The part's values of v, allocated for the load (the first component allocates them): its
// slot, or null with *status the error number.
PVAR* take_values(PART* part, int v, int comp, int* slot_out, int* status, NodesWritten written) {
  const FVAR* f = var_entry(v);
  *status = ERR_INVALID_TYPE;
  if (part == nullptr || f == nullptr) {
    VARNIX_ERROR(ERR_INVALID_TYPE, "Invalid part or variable");
    return nullptr;
  }
  int slot = -1;
  if (part->gui_part_num >= 0 && part->gui_part_num < MAXPART) slot = part_slot_map[part->gui_part_num];
  if (slot < 0 || part_at(slot) != part) {
    VARNIX_ERRORF(ERR_INVALID_TYPE, "Part %d has no slot", part->gui_part_num);
    return nullptr;
  }
  *slot_out = slot;
  PVAR* pv = nullptr;
  if (comp > 0 || inpvar_alloc(slot, 0, v, static_cast<int>(f->vref), 0, written) >= 0) pv = values_of(part, v);
  if (pv == nullptr) {
    VARNIX_ERRORF(ERR_MEMORY, "Allocating part[%d] variable[%d]", slot, v);
    *status = ERR_MEMORY;
    return nullptr;
  }
  pv->flags &= ~PVAR_AVERAGED;
  *status = 0;
  return pv;
}

/*
 * The gather through a part's file node map, node i taking file value map[i]. A shuffled
 * map (as many solver files number their nodes) sends each read to a place of the
 * section that is far from the last, so a node costs a cache miss and often a miss of
 * the translation buffer, and one thread has only so many misses in flight. The nodes go
 * in pieces of NODE_PIECE to the worker pool, each piece writing only its own nodes, so
 * the result is the serial one whatever the pool's size. (Asking for the reads a few
 * dozen nodes ahead gained nothing measurable over the processor's own look-ahead.)
 */
constexpr int NODE_PIECE = 1 << 15;

// Runs body(from, to) over the nodes from..to-1 of 1..nnode, a piece at a time on the pool.
template <class Body>
void by_node_pieces(int nnode, Body&& body) {
  const int pieces = (nnode + NODE_PIECE - 1) / NODE_PIECE;
  if (pieces <= 1) {
    body(1, nnode + 1);
    return;
  }
  plat_parallel_for(pieces, [&](int piece) {
    const int from = 1 + piece * NODE_PIECE;
    body(from, from + std::min(NODE_PIECE, nnode + 1 - from));
  });
}

// Whether entries from..to-1 of a map leave 1..count (outside != 0) and whether any of
// them sends node i elsewhere than to file node i + shift (diff != 0). Eight lanes of
// plain compares and ors: the compiler turns them into vector code with the base
// instruction set, which it does not for a running minimum and maximum of 32-bit integers.
struct MapCheck {
  int32_t outside = 0, diff = 0;
};

MapCheck check_map_entries(const int32_t* map, int from, int to, int32_t count, int32_t shift = 0) {
  constexpr int LANES = 8;
  int32_t outside[LANES] = {}, diff[LANES] = {};
  int i = from;
  for (; i + LANES <= to; i += LANES)
    for (int j = 0; j < LANES; ++j) {
      const int32_t m = map[i + j];
      outside[j] |= (m < 1) | (m > count);
      diff[j] |= m ^ (i + j + shift);
    }
  MapCheck all;
  for (int j = 0; j < LANES; ++j) {
    all.outside |= outside[j];
    all.diff |= diff[j];
  }
  for (; i < to; ++i) {
    all.outside |= (map[i] < 1) | (map[i] > count);
    all.diff |= map[i] ^ (i + shift);
  }
  return all;
}

// Whether the map sends every node i of 1..nnode to file node i + shift. A map that does
// not shows itself in its first entries: the check stops at the first piece that differs.
bool map_is_run(const int32_t* map, int nnode, int32_t shift) {
  constexpr int CHUNK = 4096;
  for (int from = 1; from <= nnode; from += CHUNK)
    if (check_map_entries(map, from, from + std::min(CHUNK, nnode + 1 - from), INT32_MAX, shift).diff != 0)
      return false;
  return true;
}

// The map's nodes 1..nnode checked against the count read, a piece at a time on the pool.
MapCheck check_map(const int32_t* map, int nnode, int32_t count) {
  const int pieces = (nnode + NODE_PIECE - 1) / NODE_PIECE;
  std::vector<MapCheck> of(static_cast<size_t>(std::max(pieces, 1)));
  by_node_pieces(nnode, [&](int from, int to) {
    of[static_cast<size_t>((from - 1) / NODE_PIECE)] = check_map_entries(map, from, to, count);
  });
  MapCheck all;
  for (const MapCheck& m : of) {
    all.outside |= m.outside;
    all.diff |= m.diff;
  }
  return all;
}

// The entry a map outside 1..count is reported by: its lowest when below 1, else its
// highest.
int32_t reported_entry(const int32_t* map, int nnode) {
  int32_t lo = map[1], hi = map[1];
  for (int i = 1; i <= nnode; ++i) {
    lo = std::min(lo, map[i]);
    hi = std::max(hi, map[i]);
  }
  return lo < 1 ? lo : hi;
}

float* cells_of(float* dst, int i) { return dst + i; }
template <size_t N>
float* cells_of(std::array<float, N>* dst, int i) {
  return dst[i].data();
}

// Node i takes the C values of file entry map[i] (a value-major section of C components)
// into its cells at + 0 .. at + C - 1. Every map entry is known to lie in the section.
template <int C, class Row>
void gather_through_map(Row* dst, size_t at, const float* buf, const int32_t* map, int nnode) {
  by_node_pieces(nnode, [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      const float* src = buf + static_cast<size_t>(map[i]) * C;
      float* out = cells_of(dst, i) + at;
      for (int k = 0; k < C; ++k) out[k] = src[k];
    }
  });
}

// Whether the part's node values of v can be read as a value-major section delivers them:
// a node scalar or vector on an unstructured part. Periodic copies and developed surfaces
// are left out: their vectors are turned after the load, and the parts after them must
// find the section as it was read.
bool takes_values_as_read(const PART* p, const FVAR* f) {
  return f != nullptr && f->vref == PER_NODE && (f->type == SCALAR || f->type == VECTOR) && p->nnode > 0 &&
         p->structured_kind == 0 && p->part_type != part_type_code::DEVELOPED_SURFACE &&
         !(p->periodic_info.frame != 0 && p->periodic_info.second != 0);
}

// The part's node values of v (a node scalar or vector), allocated for the load, as a
// block of floats laid out as a value-major section read (entry 0 unused). No block when
// they could not be had (*status the error number when the allocation failed; 0 when they
// are short, which the copy through the scratch array then reports). The read fills every
// entry but 0, so values that are new are not cleared first (settle_own_values does the
// rest); while an archive is replayed nothing is read, and they are.
OwnValues own_node_values(PART* p, int v, int imag, int* status) {
  const FVAR* f = var_entry(v);
  int slot = -1;
  const PVAR* before = values_of(p, v);
  const PVAR_NODES* had = before == nullptr ? nullptr : (imag ? before->in.get() : before->rn.get());
  const bool fresh = !no_io_flag && (had == nullptr || node_cells(*had, f->type) == 0);
  PVAR* pv = take_values(p, v, -1, &slot, status,
                         fresh ? (imag ? NodesWritten::imag : NodesWritten::real) : NodesWritten::none);
  if (pv == nullptr) return {};
  PVAR_NODES* nd = imag ? pv->in.get() : pv->rn.get();
  const size_t cells = static_cast<size_t>(p->nnode) + 1;
  if (nd == nullptr || node_cells(*nd, f->type) < cells) return {};
  static_assert(sizeof(VEC3) == 3 * sizeof(float));
  return {f->type == VECTOR ? nd->vec.data()->data() : nd->sca.data(), cells * (f->type == VECTOR ? 3 : 1), fresh};
}

// After the read into values that own_node_values did not clear: their entry 0 zeroed, as
// a fresh array holds it, and every entry when the read failed, so that no cell keeps
// what the memory held.
void settle_own_values(const OwnValues& own, const PART* p, bool read) {
  if (!own.unfilled) return;
  const size_t entry = own.room / (static_cast<size_t>(p->nnode) + 1);
  std::fill(own.at, own.at + (read ? entry : own.room), 0.0f);
}

// The part's node values of v, when the part takes a value-major section of count nodes
// one for one: a part of count nodes whose map sends every node to its own file node.
// Null when the part does not qualify, or (*status the error number) when its values
// could not be allocated.
OwnValues own_values_in_file_order(PART* p, int v, int imag, int count, int* status) {
  *status = 0;
  if (!takes_values_as_read(p, var_entry(v)) || p->nnode != count) return {};
  if (p->loaded && !p->fnode_map_identity && p->fnode_map_run != 0 &&
      (p->fnode_map.size() < static_cast<size_t>(count) + 1 || !map_is_run(p->fnode_map.data(), count, 0)))
    return {};
  return own_node_values(p, v, imag, status);
}

// The file entries before the part's nodes when its file node map is a run of the count
// file nodes (node i takes file node first + i) and the part takes its values as read;
// -1 otherwise.
long section_run_of(const PART* p, int v, int count) {
  const int nn = p->nnode;
  if (!takes_values_as_read(p, var_entry(v)) || !p->loaded || nn > count ||
      p->fnode_map.size() < static_cast<size_t>(nn) + 1)
    return -1;
  if (p->fnode_map_identity) return 0;
  // A run its builder recorded needs no pass over the map.
  const int32_t* map = p->fnode_map.data();
  const long first = p->fnode_map_run >= 0 ? p->fnode_map_run : static_cast<long>(map[1]) - 1;
  if (first < 0 || first + nn > count) return -1;
  return p->fnode_map_run >= 0 || map_is_run(map, nn, static_cast<int32_t>(first)) ? first : -1;
}

}  // namespace

int load_fvar_inpvar(PART* part, int v, int imag, int kind, int comp, const float* buf, int count, int* slot_out) {
  int status = 0;
  PVAR* pv = take_values(part, v, comp, slot_out, &status);
  if (pv == nullptr) return status;
  const int slot = *slot_out;
  const FVAR* f = var_entry(v);
  const int location = static_cast<int>(f->vref);
  const int type = f->type;
  const int c = fvar_file_components(type);
  if (c < 1 || comp >= c) {
    VARNIX_ERROR(ERR_INVALID_TYPE, "Invalid variable type");
    return ERR_INVALID_TYPE;
  }
  const int bstate = block_part_state(slot);
  const bool mapped = !part->fnode_map.empty();

  if (location == PER_NODE) {
    PVAR_NODES* nd = imag ? pv->in.get() : pv->rn.get();
    const int nnode = part->nnode;
    if (nnode <= 0) return 0;
    if (nd == nullptr || node_cells(*nd, type) < static_cast<size_t>(nnode) + 1) {
      VARNIX_ERRORF(ERR_MEMORY, "Allocating part[%d] variable[%d]", slot, v);
      return ERR_MEMORY;
    }
    // Whether node i takes file value fnode_map[i] or value i.
    bool use_map;
    if (comp >= 0) use_map = bstate != 0;
    else use_map = part->loaded && (!loaded_family().global_section_on_blocks || bstate != 0);
    if (use_map && part->fnode_map.size() < static_cast<size_t>(nnode) + 1) {
      VARNIX_ERRORF(ERR_INVALID_TYPE, "Part[%d] has no file node map", slot);
      return ERR_INVALID_TYPE;
    }
    (void)mapped;
    // The map is checked whole first (a pass the compiler vectorises), so that the
    // gathers below run without a test per node. A map that sends every node to its own
    // file node (one part holding the whole section in order) needs no gather: the
    // values are the read ones as they stand. A part whose builder recorded such a map
    // needs no check pass either.
    const int32_t* map = use_map ? part->fnode_map.data() : nullptr;
    bool moved = false;
    if (map != nullptr && !part->fnode_map_identity) {
      const MapCheck check = check_map(map, nnode, count);
      if (check.outside != 0) return entry_outside(reported_entry(map, nnode), count, slot);
      moved = check.diff != 0;
    }
    if (!moved && nnode > count) return entry_outside(nnode, count, slot);
    if (type == SCALAR && (comp >= 0 || c == 1)) {
      float* dst = nd->sca.data();
      if (moved) {
        gather_through_map<1>(dst, 0, buf, map, nnode);
        return 0;
      }
      std::copy(buf + 1, buf + nnode + 1, dst + 1);
      return 0;
    }
    // One component of each node (a section per component), or all of them (value-major).
    auto gather = [&](auto* dst) {
      if (comp >= 0) {
        const size_t k = static_cast<size_t>(comp);
        if (moved) gather_through_map<1>(dst, k, buf, map, nnode);
        else
          for (int i = 1; i <= nnode; ++i) dst[i][k] = buf[i];
        return;
      }
      // The components as a constant count, so that each node's copy is a few moves, not
      // a call.
      auto all_components = [&]<int C>(std::integral_constant<int, C>) {
        if (moved) {
          gather_through_map<C>(dst, 0, buf, map, nnode);
          return;
        }
        for (int i = 1; i <= nnode; ++i) {
          const float* src = buf + static_cast<size_t>(i) * C;
          for (int k = 0; k < C; ++k) dst[i][static_cast<size_t>(k)] = src[k];
        }
      };
      if (c == 3) all_components(std::integral_constant<int, 3>{});
      else all_components(std::integral_constant<int, 6>{});
    };
    if (type == VECTOR) gather(nd->vec.data());
    else gather(nd->ten.data());
    return 0;
  }
  if (location == PER_ELEM) {
    PVAR_ELEMS* blocks = imag ? pv->ie.get() : pv->re.get();
    if (blocks == nullptr || kind < 0 || kind >= NUM_ELEMENT_TYPES) {
      VARNIX_ERRORF(ERR_INVALID_TYPE, "Invalid element kind %d for part[%d]", kind, slot);
      return ERR_INVALID_TYPE;
    }
    PVAR_ELEM_BLOCK& b = blocks->type[static_cast<size_t>(kind)];
    const bool block = part->structured_kind != 0;
    int n = part->num_elems[kind];
    if (block && kind == part->cell_type) n = std::max(n, part->num_cells);
    if (n <= 0) return 0;
    if (elem_rows_of(b, type) < n) {
      VARNIX_ERRORF(ERR_MEMORY, "Allocating part[%d] variable[%d]", slot, v);
      return ERR_MEMORY;
    }
    if (comp >= 0) {
      for (int e = 0; e < n; ++e) {
        if (block && bstate != 0) {
          elem_cell(b, type, e, comp) =
              block_elem_orig_cell(slot, e, std::span<const float>(buf, static_cast<size_t>(count) + 1));
        } else {
          if (e + 1 > count) return entry_outside(e + 1, count, slot);
          elem_cell(b, type, e, comp) = buf[e + 1];
        }
      }
      return 0;
    }
    // A periodic copy repeats its source's elements: it takes the source's values.
    int period = n;
    if (part->periodic_info.frame != 0 && Origs[static_cast<size_t>(slot)] &&
        Origs[static_cast<size_t>(slot)]->num_elems[kind] > 0)
      period = Origs[static_cast<size_t>(slot)]->num_elems[kind];
    for (int e = 0; e < n; ++e) {
      const int s = e % period;
      if (s + 1 > count) return entry_outside(s + 1, count, slot);
      for (int k = 0; k < c; ++k) elem_cell(b, type, e, k) = buf[static_cast<size_t>(s + 1) * c + k];
    }
    return 0;
  }
  VARNIX_ERROR(ERR_INVALID_TYPE, "Unsupported variable reference option");
  return ERR_INVALID_TYPE;
}

int update_aline_vectors(PART* part, int v, int imag) {
  const FVAR* f = var_entry(v);
  if (part == nullptr || f == nullptr || f->type != VECTOR) return 0;
  PVAR* pv = values_of(part, v);
  if (pv == nullptr) return 0;
  if (part->periodic_info.frame != 0 && part->periodic_info.second != 0) {
    // A vector turns with the copy; it does not move with it, so the translation row of
    // the instance matrix is left out.
    double m[16];
    for (int r = 0; r < 4; ++r)
      for (int col = 0; col < 4; ++col) m[r * 4 + col] = part->periodic_transform[r][col];
    m[12] = m[13] = m[14] = 0.0;
    auto turn = [&](VEC3& x) {
      double p[3] = {x[0], x[1], x[2]};
      transform_point_d(p, m);
      for (int k = 0; k < 3; ++k) x[static_cast<size_t>(k)] = static_cast<float>(p[k]);
    };
    if (f->vref == PER_NODE) {
      PVAR_NODES* nd = imag ? pv->in.get() : pv->rn.get();
      if (nd != nullptr)
        for (int i = 1; i <= part->nnode && static_cast<size_t>(i) < nd->vec.size(); ++i)
          turn(nd->vec[static_cast<size_t>(i)]);
    } else if (f->vref == PER_ELEM) {
      PVAR_ELEMS* blocks = imag ? pv->ie.get() : pv->re.get();
      if (blocks != nullptr)
        for (int t = 0; t <= HEXA20; ++t) {
          PVAR_ELEM_BLOCK& b = blocks->type[static_cast<size_t>(t)];
          for (int e = 0; e < part->num_elems[t] && e < b.vec.rows && b.vec.cols >= 1; ++e) turn(b.vec[e][0]);
        }
    }
  }
  if (f->vref == PER_NODE && part->part_type == part_type_code::DEVELOPED_SURFACE) {
    int slot = part->gui_part_num >= 0 && part->gui_part_num < MAXPART ? part_slot_map[part->gui_part_num] : -1;
    return store_hooks.map_developed_vectors != nullptr ? store_hooks.map_developed_vectors(v, slot, imag) : 0;
  }
  return 0;
}

}  // namespace varnix
