/*
 * Saves and restores the time sets, periodic frames, variables and file sets as one section of an
 * archive. Both directions walk the blocks in the same order, because later blocks take array
 * lengths from earlier ones: the time sets give the step counts, and the counters give the number
 * of begin offsets. The restore collects everything in a Stage, enlarges the variable table and
 * only then moves the records into the global tables. Writer and reader share no description of
 * the layout beyond the span words and the size constants, so a change to one block has to be made
 * in both its save and its read function.
 */
#include "server/results/results_section.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "server/core/alloc.h"
#include "server/core/archive_frame.h"
#include "server/core/error.h"
#include "server/derived/periodic_frames.h"
#include "server/native/case_file.h"
#include "server/native/data_paths.h"
#include "server/native/file_sets.h"
#include "server/native/geometry_file.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

// The section's byte stream, native order, 4-byte words, no padding, every count before
// what it governs:
//   A  header: 8.0; model geometry name (255 bytes); undefined value; 34 ints (frame
//      count m, last time-set id, geometry set ids, the "Analysis_Time" source, highest
//      set id h, geometry span words 2-14); 5 floats (geometry span steps and times, the
//      active time).
//   B  per set id 0..h: a flag; when 1, 33 ints, 4 span floats, the label (80 bytes), the
//      n times, a flag and the n file numbers when it is 1.
//   C  when m > 0: the m frame images (40176 bytes each), then the instance lists of
//      every frame with source parts and copies.
//   D  15 ints: variable count N, per kind (constant, scalar, vector, tensor) the file,
//      computed and active counts, the highest model and measured file-variable index.
//   E  a flag; when 1, per index 0..N a present flag, a defined flag and, when defined,
//      the name (80 bytes), 20 ints, 2 frequencies and the file records (F1-F7).
//   G  7 file-set ints; when file sets are used, per file-set id 0..g a flag and, when 1,
//      4 ints and per step its file word pair and its begin offsets.
// A step count n of a variable's or file set's time set is the count the section
// archived for that set (0 for a set it does not archive), so the stream reads the same
// in any server.
//
// The restore reads the whole section into staged records first and puts them into the
// tables only when every block was read and every count checked: a damaged archive
// leaves the time model, the variable table, the frames and the file sets as they were.

namespace varnix {

namespace {

constexpr const char* kTag = "results_bkup:";
constexpr float kVersion = 8.0f;
constexpr size_t kNameField = 255;
constexpr size_t kLabelField = 80;
constexpr size_t kVarNameField = 80;
// Eight words of its own plus the 26 that span_pair_words delivers (2 spans of 13 words): 8 + 26 =
// 34.
constexpr int kHeadInts = 34;
constexpr int kHeadFloats = 5;
// Six words of the set, 26 span words and the label flag: 6 + 26 + 1 = 33.
constexpr int kSetInts = 33;
constexpr int kCounterInts = 15;
constexpr int kVarInts = 20;
constexpr int kFileSetInts = 7;
constexpr int kTimeConstChars = 13;

// The result is always -1, so a check can report and fail in one return statement.
int bad(const char* what, long long value) {
  report_errorf(kTag, __FILE__, __LINE__, ERR_INVALID_ARGUMENT, "%s %lld in the archive is out of range.", what, value);
  return -1;
}

int alloc_failed(const char* message) {
  // An error code that is already set is kept, so the report names the first cause; ERR_MEMORY is
  // used only when there is none.
  report_error(kTag, __FILE__, __LINE__, error_state != 0 ? error_state : ERR_MEMORY, message);
  return -1;
}

#define RES_IO(expr) ARC_IO(kTag, expr)
// Leaves the enclosing function with -1, so it belongs only in functions that return an int
// status. The do/while form makes it one statement, usable as the body of an if.
#define RES_TRY(expr)          \
  do {                         \
    if ((expr) < 0) return -1; \
  } while (0)

// A fresh zero-filled record through the allocation hook; false when it cannot be had
// (the error block "D1CALLOC memory allocation failed." is printed).
template <class R>
bool make_record(std::unique_ptr<R>& r) {
  if (new_record(r)) return true;
  VARNIX_ERROR_NAMED(kTag, ERR_MEMORY, "D1CALLOC memory allocation failed.");
  return false;
}

// 1 when the count is within [lo, hi] and `item` bytes each still stand in the file.
int counted(FILE* f, const char* what, long long count, long long lo, long long hi, size_t item) {
  // With item 0 only the range is tested, which suits ids and flags. With a size, a count larger
  // than the rest of the file could hold is refused before a caller allocates memory for it.
  if (count < lo || count > hi) return bad(what, count);
  if (item > 0 && arc_check_count(f, static_cast<long>(count), item, LONG_MAX) < 0) return bad(what, count);
  return 1;
}

// A 0/1 word.
int flag_word(const char* what, int32_t v) { return v == 0 || v == 1 ? 1 : bad(what, v); }

// ---- Span words ----------------------------------------------------------------------------

// Word w (2..14) of a span: the three policies, then the two groups of five.
int32_t span_word(const TSPAN& s, int w) {
  // Words 5-9 are mode_ok[0..4] and words 10-14 are ext_ok[0..4]; word 12, for example, is
  // ext_ok[2]. The set function below uses the same mapping and must change with this one.
  if (w == 2) return s.before;
  if (w == 3) return s.mode;
  if (w == 4) return s.after;
  return w < 10 ? s.mode_ok[w - 5] : s.ext_ok[w - 10];
}
void set_span_word(TSPAN& s, int w, int32_t v) {
  if (w == 2) s.before = v;
  else if (w == 3) s.mode = v;
  else if (w == 4) s.after = v;
  else if (w < 10) s.mode_ok[w - 5] = v;
  else s.ext_ok[w - 10] = v;
}

// The ints of a pair of spans in the section's order: words 2-4 of each, then words 5-14
// of each. One list serves the header and the time sets, in both directions.
template <class Fn>
void span_pair_words(Fn fn) {
  // k runs from 0 to 25: the policies of both spans take 0-5, the other words of the first span
  // 6-15 and those of the second 16-25. Callers add their own offset, so the header fills
  // a4[8..33] and a time set b2[6..31].
  int k = 0;
  for (int side = 0; side < 2; ++side)
    for (int w = 2; w <= 4; ++w) fn(k++, side, w);
  // Words 5-9 and 10-14 as two loops, each over one five-word array of the span: in one
  // loop over 5-14 the optimiser takes the first array's index past its end.
  for (int side = 0; side < 2; ++side) {
    for (int w = 5; w <= 9; ++w) fn(k++, side, w);
    for (int w = 10; w <= 14; ++w) fn(k++, side, w);
  }
}

// Only the first 13 characters are compared, the length of "Analysis_Time", so a longer name that
// begins with it matches too.
bool time_const_name(const char* name) { return std::strncmp(name, "Analysis_Time", kTimeConstChars) == 0; }

// A time set the section archives: data times with steps and their times.
bool archived(const TSET* s) {
  // The size test is what allows save_time_sets to write nsteps times straight from the array. A
  // set that fails here gets flag 0, and steps_archived then reports 0 steps for it.
  return s != nullptr && s->kind == TSET_DATA && s->nsteps > 0 && s->sim_times.size() >= static_cast<size_t>(s->nsteps);
}

// An array's first n values, zeros past its end.
template <class A>
int write_padded(FILE* f, const A& a, long n) {
  // Exactly n words are written whatever the array holds: 3 values with n = 5 give the 3 values
  // and two zeros, and 7 values lose the last two. The reader depends on n alone.
  for (long i = 0; i < n; ++i) {
    using V = typename A::value_type;
    // The readers fetch these arrays as 4 * n bytes, so an element type of another width would
    // shift everything after it in the stream.
    static_assert(sizeof(V) == 4, "the section's values are 32-bit words");
    const V v = static_cast<size_t>(i) < a.size() ? a[static_cast<size_t>(i)] : V{};
    RES_IO(arc_write(f, &v, 4));
  }
  return 1;
}

// ============================================================================ save ==

int save_header(FILE* f) {
  RES_IO(arc_write_float(f, kVersion));
  RES_IO(arc_write(f, model_geom_pattern, kNameField));
  RES_IO(arc_write_float(f, undef_value));
  int32_t a4[kHeadInts] = {};
  a4[0] = static_cast<int32_t>(periodic_frames.size());
  a4[1] = last_tset_id;
  a4[2] = geom_tset_ids[0];
  a4[3] = geom_tset_ids[1];
  a4[4] = time_const_source.measured;
  a4[5] = time_const_source.meas_var;
  a4[6] = time_const_source.modl_var;
  a4[7] = Tym.max_id;
  // These are words 8 to 33, the last of the block; commit reads them back with the same offset.
  span_pair_words([&](int k, int side, int w) { a4[8 + k] = span_word(geom_tspans[side], w); });
  RES_IO(arc_write_ints(f, a4, kHeadInts));
  const float a5[kHeadFloats] = {geom_tspans[0].cur_step, geom_tspans[0].cur_time, geom_tspans[1].cur_step,
                                 geom_tspans[1].cur_time, active_sim_time};
  RES_IO(arc_write(f, a5, sizeof a5));
  return 1;
}

int save_time_sets(FILE* f) {
  for (int t = 0; t <= Tym.max_id && t < MAX_SETS; ++t) {
    const TSET* s = tset_of(t);
    // Every id gets a flag, also an empty slot, because the reader knows a set's id only by its
    // position in the stream.
    RES_IO(arc_write_int(f, archived(s) ? 1 : 0));
    if (!archived(s)) continue;
    int32_t b2[kSetInts] = {s->kind, s->cycles, s->nsteps, s->fname_start, s->fname_incr, s->usage};
    const TSPAN* spans[2] = {&s->modl_span, &s->meas_span};
    span_pair_words([&](int k, int side, int w) { b2[6 + k] = span_word(*spans[side], w); });
    b2[kSetInts - 1] = s->own_label;
    RES_IO(arc_write_ints(f, b2, kSetInts));
    const float b3[4] = {s->modl_span.cur_step, s->modl_span.cur_time, s->meas_span.cur_step, s->meas_span.cur_time};
    RES_IO(arc_write(f, b3, sizeof b3));
    RES_IO(arc_write(f, s->label, kLabelField));
    RES_IO(arc_write(f, s->sim_times.data(), 4 * static_cast<size_t>(s->nsteps)));
    // The list of file numbers may be shorter than nsteps. It is padded with zeros, since the
    // reader expects nsteps numbers once the flag is 1.
    const bool numbered = !s->fname_nums.empty();
    RES_IO(arc_write_int(f, numbered ? 1 : 0));
    if (numbered) RES_TRY(write_padded(f, s->fname_nums, s->nsteps));
  }
  return 1;
}

int save_frames(FILE* f) {
  for (const periodic_frame& fr : periodic_frames) {
    periodic_frame_image img;
    periodic_frame_to_image(fr, &img);
    RES_IO(img.write(f));
  }
  // The lists need a second pass: the reader must have the images first, as they hold the source
  // and copy counts that size each list. A frame without sources or copies adds nothing here.
  for (const periodic_frame& fr : periodic_frames) {
    if (fr.source_count <= 0 || fr.instance_count <= 0) continue;
    const int p = std::min(fr.source_count, PFRAME_MAX_SOURCES);
    for (int i = 0; i < p; ++i) {
      static const std::vector<int32_t> none;
      // A source with no list of its own still writes instance_count zeros, because the reader
      // expects one list for each source.
      const auto& list =
          static_cast<size_t>(i) < fr.instance_lists.size() ? fr.instance_lists[static_cast<size_t>(i)] : none;
      RES_TRY(write_padded(f, list, fr.instance_count));
    }
  }
  return 1;
}

int save_counters(FILE* f) {
  const VSUM& s = Vsum;
  // The words are picked by position on restore. The last two do more than restore a counter:
  // each, plus one, is the number of begin offsets stored per step in the file sets.
  const int32_t d[kCounterInts] = {s.numvars,   s.numfilcon, s.numcmpcon, s.numactcon,       s.numfilsca,
                                   s.numcmpsca, s.numactsca, s.numfilvec, s.numcmpvec,       s.numactvec,
                                   s.numfilten, s.numcmpten, s.numactten, begoff_max_var[0], begoff_max_var[1]};
  RES_IO(arc_write_ints(f, d, kCounterInts));
  return 1;
}

// The counterpart of Stage::steps on the reading side. The two must give the same number for a
// set, or every array sized by it is misread.
int steps_archived(int tset) {
  const TSET* s = tset_of(tset);
  return archived(s) ? s->nsteps : 0;
}

// One per-element-type table of a section record: a flag per type, then n values.
template <class T>
int save_type_table(FILE* f, const std::vector<Array1<T>>& table, long n) {
  // A flag is written for each of the DEFINED_TYPES1 types even when the table is shorter; a
  // missing type counts as an empty one.
  for (int e = 0; e < DEFINED_TYPES1; ++e) {
    static const Array1<T> none;
    const Array1<T>& a = static_cast<size_t>(e) < table.size() ? table[static_cast<size_t>(e)] : none;
    RES_IO(arc_write_int(f, a.empty() ? 0 : 1));
    if (!a.empty()) RES_TRY(write_padded(f, a, n));
  }
  return 1;
}

int save_file_record(FILE* f, const FVIN& r, int n, const char* name) {
  RES_IO(arc_write_float(f, r.vc_val));
  RES_IO(arc_write(f, r.vf_fname, kNameField));
  RES_IO(arc_write_int(f, r.vf_begoff.empty() ? 0 : 1));
  if (!r.vf_begoff.empty()) RES_TRY(write_padded(f, r.vf_begoff, n));
  // The packed word is taken apart into bits 0-2, the 20-bit number in bits 3-22, and bits 23 and
  // 24. For example 0x2B (43) gives 1, 1, 0, the number 5, then 0 and 0. Higher bits are not
  // stored.
  const uint32_t fl = r.vf_flags;
  const int k = std::max(r.vf_nparts, 0);
  const int32_t f5[7] = {static_cast<int32_t>(fl & 1u),
                         static_cast<int32_t>((fl >> 1) & 1u),
                         static_cast<int32_t>((fl >> 2) & 1u),
                         static_cast<int32_t>((fl >> 3) & 0xFFFFFu),
                         k,
                         static_cast<int32_t>((fl >> 23) & 1u),
                         static_cast<int32_t>((fl >> 24) & 1u)};
  RES_IO(arc_write_ints(f, f5, 7));
  for (int i = 0; i < k; ++i) {
    // vf_nparts decides how many records are written. A part past the end of vf_lparts is written
    // from this empty record, so the count in the stream holds.
    static const VF_LPART empty;
    const VF_LPART& lp = static_cast<size_t>(i) < r.vf_lparts.size() ? r.vf_lparts[static_cast<size_t>(i)] : empty;
    const int32_t head[3] = {lp.lpart, lp.found, lp.deloff.empty() ? 0 : 1};
    RES_IO(arc_write_ints(f, head, 3));
    // Without offsets the part's record ends after its three words, even when the flags announce
    // undefined-value or partial tables. read_section_record returns at the same point.
    if (lp.deloff.empty()) continue;
    RES_TRY(save_type_table(f, lp.deloff, n));
    if (fl & VF_UNDEF_SECTIONS) {
      for (int e = 0; e < DEFINED_TYPES1; ++e) {
        static const Array1<int> no_int;
        static const Array1<float> no_float;
        const auto& flags =
            static_cast<size_t>(e) < lp.any_fundef.size() ? lp.any_fundef[static_cast<size_t>(e)] : no_int;
        const auto& vals =
            static_cast<size_t>(e) < lp.fundef_val.size() ? lp.fundef_val[static_cast<size_t>(e)] : no_float;
        // One flag stands for both arrays. It follows the flag array only, and the values are
        // padded with zeros to n when they are shorter.
        RES_IO(arc_write_int(f, flags.empty() ? 0 : 1));
        if (flags.empty()) continue;
        RES_TRY(write_padded(f, flags, n));
        RES_TRY(write_padded(f, vals, n));
      }
    }
    if (fl & VF_PARTIALS) RES_TRY(save_type_table(f, lp.n_partials, n));
  }
  // The reader repeats this test with the restored flags and name, so both have to be in the
  // stream before the list. The list of a time constant is left out.
  if ((fl & VF_HAS_LIST) && !time_const_name(name)) {
    // A record that is flagged but has no list writes capacity 0 and count 0, which keeps the two
    // words in place.
    const FLIS* l = r.vc_lis.get();
    const int32_t cap = l ? l->n_alloc : 0, c = l ? l->n : 0;
    RES_IO(arc_write_int(f, cap));
    RES_IO(arc_write_int(f, c));
    if (c > 0) RES_TRY(write_padded(f, l->a, c));
  }
  return 1;
}

int save_variables(FILE* f) {
  // Without a table only this flag is written, and the counters of the block before still go into
  // the archive.
  const bool table = !Vars.empty();
  RES_IO(arc_write_int(f, table ? 1 : 0));
  if (!table) return 1;
  for (int v = 0; v <= Vsum.numvars; ++v) {
    const FVAR* r = var_entry(v);
    // The two flags separate an empty slot from one whose record exists but is not defined; commit
    // treats these differently.
    RES_IO(arc_write_int(f, r ? 1 : 0));
    if (r == nullptr) continue;
    RES_IO(arc_write_int(f, r->defined ? 1 : 0));
    if (!r->defined) continue;
    RES_IO(arc_write(f, r->name, kVarNameField));
    const FVAR_SIDE& m = r->modl;
    const FVAR_SIDE& e = r->meas;
    // read_variable takes these words by index. Words 7, 8, 12 and 13 say which of the four file
    // records follow, in the order of recs below.
    const int32_t e5[kVarInts] = {static_cast<int32_t>(r->active),
                                  static_cast<int32_t>(r->origin),
                                  static_cast<int32_t>(r->vref),
                                  r->type,
                                  static_cast<int32_t>(m.tset),
                                  static_cast<int32_t>(m.has_vin),
                                  static_cast<int32_t>(m.complex),
                                  m.r ? 1 : 0,
                                  m.i ? 1 : 0,
                                  static_cast<int32_t>(e.tset),
                                  static_cast<int32_t>(e.has_vin),
                                  static_cast<int32_t>(e.complex),
                                  e.r ? 1 : 0,
                                  e.i ? 1 : 0,
                                  static_cast<int32_t>(m.fset),
                                  static_cast<int32_t>(e.fset),
                                  r->any_undef,
                                  r->cplx_part,
                                  r->cplx_src,
                                  r->tens_ncomp};
    RES_IO(arc_write_ints(f, e5, kVarInts));
    const float e6[2] = {m.freq, e.freq};
    RES_IO(arc_write(f, e6, sizeof e6));
    const FVIN* recs[4] = {m.r.get(), m.i.get(), e.r.get(), e.i.get()};
    // The first two records use the step count of the model time set, the last two that of the
    // measured one.
    for (int q = 0; q < 4; ++q)
      if (recs[q] != nullptr) RES_TRY(save_file_record(f, *recs[q], steps_archived(q < 2 ? m.tset : e.tset), r->name));
  }
  return 1;
}

// A begin offset that the section's 32-bit word cannot hold fails the save.
int write_offsets(FILE* f, const Array1<long>& a, long n, int set, int step) {
  // Offsets past the end of the array are written as 0. The range test prevents a silent wrap
  // where long has 64 bits: 3000000000 would otherwise come back as -1294967296.
  for (long i = 0; i < n; ++i) {
    const long v = static_cast<size_t>(i) < a.size() ? a[static_cast<size_t>(i)] : 0;
    if (v < INT32_MIN || v > INT32_MAX) {
      report_errorf(kTag, __FILE__, __LINE__, ERR_INVALID_ARGUMENT,
                    "File set %d step %d: the begin offset %ld does not fit the archive's 32-bit word.", set, step, v);
      return -1;
    }
    RES_IO(arc_write_int(f, static_cast<int32_t>(v)));
  }
  return 1;
}

int save_file_sets(FILE* f) {
  const int32_t g1[kFileSetInts] = {single_file_flag,     cur_fset_id,          geom_fset_ids[0], geom_fset_ids[1],
                                    geom_fset_adopted[0], geom_fset_adopted[1], T1file.max_id};
  RES_IO(arc_write_ints(f, g1, kFileSetInts));
  // The seven words above are written in any case; the sets follow only when the first of them is
  // not 0.
  if (single_file_flag == 0) return 1;
  for (int s = 0; s <= T1file.max_id && s < MAX_SETS; ++s) {
    const OTFSET* set = T1file.set[static_cast<size_t>(s)].get();
    const bool kept = set != nullptr && !set->tsteps.empty() && set->in_use == 1;
    RES_IO(arc_write_int(f, kept ? 1 : 0));
    if (!kept) continue;
    // The last word is the length of the step-record array, which can differ from the n steps
    // written below. The reader uses it to allocate room of the same size.
    const int32_t g3[4] = {set->in_use & 0xFF, set->num_files, set->time_set, static_cast<int32_t>(set->tsteps.size())};
    RES_IO(arc_write_ints(f, g3, 4));
    const TSET* ts = tset_of(set->time_set);
    const int n = steps_archived(set->time_set);
    // The stored value is the highest index, hence the + 1: 4 means five offsets, 0 to 4, and -1
    // means none. For a time set that is not archived n is 0, so these counts are not used at all.
    const long modl = (ts != nullptr && (ts->usage & TUSE_MODEL)) ? begoff_max_var[0] + 1L : 0;
    const long meas = (ts != nullptr && (ts->usage & TUSE_MEASURED)) ? begoff_max_var[1] + 1L : 0;
    for (int i = 0; i < n; ++i) {
      static const TSTEP_REC none;
      const TSTEP_REC& rec = static_cast<size_t>(i) < set->tsteps.size() ? set->tsteps[static_cast<size_t>(i)] : none;
      RES_IO(arc_write_int(f, rec.file_index));
      RES_IO(arc_write_int(f, rec.step_in_file));
      if (modl > 0) RES_TRY(write_offsets(f, rec.modl_begoff, modl, s, i));
      if (meas > 0) RES_TRY(write_offsets(f, rec.meas_begoff, meas, s, i));
    }
  }
  return 1;
}

int save_section(FILE* f) {
  RES_TRY(save_header(f));
  RES_TRY(save_time_sets(f));
  RES_TRY(save_frames(f));
  RES_TRY(save_counters(f));
  RES_TRY(save_variables(f));
  return save_file_sets(f);
}

// ========================================================================= restore ==

struct StagedVar {
  int32_t present = 0;
  std::unique_ptr<FVAR> rec;  // defined: the whole record; not defined: a fresh record
};

// Everything the restore has read so far. The arrays a4, a5, d and g1 keep the words in stream
// order, so their indices are those of the save functions. The records are owned here, and an
// early return frees them with the Stage.
struct Stage {
  char geom_file[PATH_CAP] = {};
  float undef = 0.0f;
  int32_t a4[kHeadInts] = {};
  float a5[kHeadFloats] = {};
  std::array<std::unique_ptr<TSET>, MAX_SETS> tsets;
  std::vector<periodic_frame> frames;
  int32_t d[kCounterInts] = {};
  int32_t e1 = 0;
  std::vector<StagedVar> vars;
  int32_t g1[kFileSetInts] = {};
  std::array<std::unique_ptr<OTFSET>, MAX_SETS> fsets;

  // Looks only at the sets read from this archive, not at those of the running server, whose step
  // counts may differ. An id out of range or without an archived set gives 0.
  int steps(int tset) const {
    const TSET* s = tset >= 0 && tset < MAX_SETS ? tsets[static_cast<size_t>(tset)].get() : nullptr;
    return s ? s->nsteps : 0;
  }
  int usage(int tset) const {
    const TSET* s = tset >= 0 && tset < MAX_SETS ? tsets[static_cast<size_t>(tset)].get() : nullptr;
    return s ? s->usage : 0;
  }
};

int read_header(FILE* f, Stage& st) {
  float version = 0.0f;  // written as 8.0; not checked
  RES_IO(arc_read_float(f, &version));
  RES_IO(arc_read(f, st.geom_file, kNameField));
  // All 255 bytes of the field may be in use, so the terminator goes into the byte after them.
  st.geom_file[kNameField] = '\0';
  RES_IO(arc_read_float(f, &st.undef));
  RES_IO(arc_read_ints(f, st.a4, kHeadInts));
  RES_IO(arc_read(f, st.a5, sizeof st.a5));
  const int32_t* a = st.a4;
  RES_TRY(counted(f, "periodic frame", a[0], 0, PFRAME_MAX_RECORDS, PERIODIC_FRAME_IMAGE_BYTES));
  const char* ids[] = {"last time-set id", "model geometry time-set id", "measured geometry time-set id"};
  // These ids are limited to valid slots because they are used as set ids once committed.
  for (int i = 0; i < 3; ++i) RES_TRY(counted(f, ids[i], a[1 + i], 0, MAX_SETS - 1, 0));
  RES_TRY(flag_word("Analysis_Time side", a[4]));
  RES_TRY(counted(f, "Analysis_Time measured variable", a[5], 0, MAX_MAXVARS - 1, 0));
  RES_TRY(counted(f, "Analysis_Time model variable", a[6], 0, MAX_MAXVARS - 1, 0));
  // Every set id up to h has at least its flag word in the stream.
  return counted(f, "highest time-set id", a[7], 0, MAX_SETS - 1, 0) < 0
             ? -1
             : counted(f, "time-set flag", a[7] + 1L, 0, MAX_SETS, 4);
}

int read_time_set(FILE* f, Stage& st, int t) {
  int32_t b2[kSetInts];
  float b3[4];
  RES_IO(arc_read_ints(f, b2, kSetInts));
  RES_IO(arc_read(f, b3, sizeof b3));
  std::unique_ptr<TSET> s;
  if (!make_record(s)) {
    VARNIX_ERRORF(ERR_MEMORY, "Allocing (TSET*) Tym.set[%d]", t);
    return alloc_failed("Calling alloc_init_tsets()");
  }
  s->kind = b2[0];
  s->cycles = b2[1];
  s->nsteps = b2[2];
  s->fname_start = b2[3];
  s->fname_incr = b2[4];
  s->usage = b2[5];
  TSPAN* spans[2] = {&s->modl_span, &s->meas_span};
  span_pair_words([&](int k, int side, int w) { set_span_word(*spans[side], w, b2[6 + k]); });
  s->own_label = b2[kSetInts - 1];
  s->modl_span.cur_step = b3[0];
  s->modl_span.cur_time = b3[1];
  s->meas_span.cur_step = b3[2];
  s->meas_span.cur_time = b3[3];
  RES_IO(arc_read(f, s->label, kLabelField));
  // The writer produces only TSET_DATA, but each kind from TSET_UNUSED to TSET_COMPOSED is
  // accepted here.
  if (s->kind < TSET_UNUSED || s->kind > TSET_COMPOSED) return bad("time-set kind", s->kind);
  const int n = s->nsteps;
  // The upper limit keeps the byte count 4 * n within 32 bits, and the times themselves must still
  // be in the file.
  RES_TRY(counted(f, "time step", n, 0, INT32_MAX / 4, 4));
  // With no steps neither the times nor the file-number flag is read. The writer never stores such
  // a set, so no flag is left behind in the stream.
  if (n > 0) {
    if (D1CALLOC(s->sim_times, static_cast<size_t>(n), kTag) < 0) {
      char m[80];
      std::snprintf(m, sizeof m, "Calling alloc_sim_times(t=%d,n=%d)", t, n);
      return alloc_failed(m);
    }
    // The array was allocated for exactly n times, so the capacity equals the step count.
    s->max_times = n;
    RES_IO(arc_read(f, s->sim_times.data(), 4 * static_cast<size_t>(n)));
    int32_t numbered = 0;
    RES_IO(arc_read_int(f, &numbered));
    RES_TRY(flag_word("file-number flag", numbered));
    if (numbered) {
      RES_TRY(counted(f, "file number", n, 0, INT32_MAX / 4, 4));
      if (D1CALLOC(s->fname_nums, static_cast<size_t>(n), kTag) < 0) return alloc_failed("Allocating fname_nums");
      RES_IO(arc_read_ints(f, s->fname_nums.data(), static_cast<size_t>(n)));
    }
  }
  // The set enters the stage only when it is complete; on an earlier return the local pointer
  // frees it.
  st.tsets[static_cast<size_t>(t)] = std::move(s);
  return 1;
}

int read_time_sets(FILE* f, Stage& st) {
  for (int t = 0; t <= st.a4[7]; ++t) {
    int32_t present = 0;
    RES_IO(arc_read_int(f, &present));
    RES_TRY(flag_word("time-set flag", present));
    if (present) RES_TRY(read_time_set(f, st, t));
  }
  return 1;
}

int frames_failed() {
  VARNIX_ERROR_NAMED("Pframe:results_bkup", ERR_MEMORY, "D1CALLOC memory allocation failed.");
  return -1;
}

int read_frames(FILE* f, Stage& st) {
  const int m = st.a4[0];
  if (m == 0) return 1;
  try {
    // When this call answers true, the code takes the same path as for a real allocation failure.
    if (alloc_injected_failure()) throw std::bad_alloc();
    st.frames.assign(static_cast<size_t>(m), periodic_frame{});
  } catch (const std::bad_alloc&) {
    return frames_failed();
  }
  for (periodic_frame& fr : st.frames) {
    periodic_frame_image img;
    RES_IO(img.read(f));
    periodic_frame_from_image(img, &fr);
    // The pointer words of the image are never followed; the lists come next.
  }
  for (periodic_frame& fr : st.frames) {
    if (fr.source_count == 0 || fr.instance_count == 0) continue;
    RES_TRY(counted(f, "periodic source part", fr.source_count, 1, PFRAME_MAX_SOURCES, 0));
    RES_TRY(counted(f, "periodic copy", fr.instance_count, 1, MAXPART, 0));
    // The product is formed in 64 bits, as two large counts could overflow an int. It must fit the
    // rest of the file at 4 bytes per entry before the lists are allocated.
    RES_TRY(counted(f, "periodic instance list", static_cast<long long>(fr.source_count) * fr.instance_count, 0,
                    LLONG_MAX, 4));
    try {
      if (alloc_injected_failure()) throw std::bad_alloc();
      fr.instance_lists.assign(static_cast<size_t>(fr.source_count),
                               std::vector<int32_t>(static_cast<size_t>(fr.instance_count)));
    } catch (const std::bad_alloc&) {
      return frames_failed();
    }
    for (auto& list : fr.instance_lists) RES_IO(arc_read_ints(f, list.data(), list.size()));
  }
  return 1;
}

int read_counters(FILE* f, Stage& st) {
  RES_IO(arc_read_ints(f, st.d, kCounterInts));
  // The limit is one below MAX_MAXVARS because slots 0 to N are used, which makes N + 1 entries.
  RES_TRY(counted(f, "variable", st.d[0], 0, MAX_MAXVARS - 1, 0));
  for (int i = 1; i <= 12; ++i) RES_TRY(counted(f, "variable summary", st.d[i], 0, MAX_MAXVARS, 0));
  // -1 is allowed and stands for no file variable: the offset count made from it is -1 + 1 = 0.
  RES_TRY(counted(f, "highest model file-variable index", st.d[13], -1, MAX_MAXVARS - 1, 0));
  return counted(f, "highest measured file-variable index", st.d[14], -1, MAX_MAXVARS - 1, 0);
}

// A per-element-type table of n values per type.
template <class T, class Alloc>
int read_type_table(FILE* f, std::vector<Array1<T>>* table, int n, Alloc alloc, const char* fmt) {
  for (int e = 0; e < DEFINED_TYPES1; ++e) {
    int32_t has = 0;
    RES_IO(arc_read_int(f, &has));
    RES_TRY(flag_word("section table flag", has));
    if (!has) continue;
    RES_TRY(counted(f, "section table step", n, 0, INT32_MAX / 4, 4));
    alloc(table, e, n);
    // The outcome of the allocation is judged by the sizes of the table and of its row, not by a
    // return value. fmt must take two ints, the type and n.
    if (table->size() != DEFINED_TYPES1 || (*table)[static_cast<size_t>(e)].size() < static_cast<size_t>(n)) {
      char m[80];
      std::snprintf(m, sizeof m, fmt, e, n);
      return alloc_failed(m);
    }
    RES_IO(arc_read(f, (*table)[static_cast<size_t>(e)].data(), 4 * static_cast<size_t>(n)));
  }
  return 1;
}

int read_section_record(FILE* f, VF_LPART& lp, int n, uint32_t flags) {
  int32_t head[3];
  RES_IO(arc_read_ints(f, head, 3));
  lp.lpart = head[0];
  lp.found = head[1];
  RES_TRY(flag_word("section offsets flag", head[2]));
  if (!head[2]) return 1;
  // The table itself marks that the record has offsets, also with no type filled.
  if (D1CALLOC(lp.deloff, DEFINED_TYPES1, kTag) < 0) return alloc_failed("callocing (long**) vfp->deloff");
  RES_TRY(read_type_table(f, &lp.deloff, n, calloc_long_etyp_by_nsteps, "callocing (long*) vfp->deloff[%d]x[%d]"));
  if (flags & VF_UNDEF_SECTIONS) {
    for (int e = 0; e < DEFINED_TYPES1; ++e) {
      int32_t has = 0;
      RES_IO(arc_read_int(f, &has));
      RES_TRY(flag_word("undefined-value table flag", has));
      if (!has) continue;
      // Two arrays of n words follow, the flags and the values, so both are checked together: for
      // n = 100 there must be 200 words, or 800 bytes, left.
      RES_TRY(counted(f, "undefined-value step", 2L * n, 0, INT32_MAX / 4, 4));
      char m[80];
      calloc_int_etyp_by_nsteps(&lp.any_fundef, e, n);
      if (lp.any_fundef.size() != DEFINED_TYPES1 ||
          lp.any_fundef[static_cast<size_t>(e)].size() < static_cast<size_t>(n)) {
        std::snprintf(m, sizeof m, "callocing (int*) vfp->any_fundef[%d]x[%d]", e, n);
        return alloc_failed(m);
      }
      calloc_float_etyp_by_nsteps(&lp.fundef_val, e, n);
      if (lp.fundef_val.size() != DEFINED_TYPES1 ||
          lp.fundef_val[static_cast<size_t>(e)].size() < static_cast<size_t>(n)) {
        std::snprintf(m, sizeof m, "callocing (float*) vfp->fundef_val[%d]x[%d]", e, n);
        return alloc_failed(m);
      }
      // Flags first, then values, the order in which save_file_record writes them.
      RES_IO(arc_read(f, lp.any_fundef[static_cast<size_t>(e)].data(), 4 * static_cast<size_t>(n)));
      RES_IO(arc_read(f, lp.fundef_val[static_cast<size_t>(e)].data(), 4 * static_cast<size_t>(n)));
    }
  }
  // The partial tables come after the undefined-value tables of all types, not between them.
  if (flags & VF_PARTIALS)
    RES_TRY(
        read_type_table(f, &lp.n_partials, n, calloc_int_etyp_by_nsteps, "callocing (int*) vfp->n_partials[%d]x[%d]"));
  return 1;
}

int read_file_record(FILE* f, std::unique_ptr<FVIN>* slot, int n, const char* name, const char* which) {
  if (vinfo_alloc_init(slot, 0) < 0 || !*slot) {
    char m[48];
    std::snprintf(m, sizeof m, "Calling vinfo_alloc_init(%s)", which);
    return alloc_failed(m);
  }
  FVIN& r = **slot;
  RES_IO(arc_read_float(f, &r.vc_val));
  RES_IO(arc_read(f, r.vf_fname, kNameField));
  r.vf_fname[kNameField] = '\0';
  int32_t has_begoff = 0;
  RES_IO(arc_read_int(f, &has_begoff));
  RES_TRY(flag_word("begin-offset flag", has_begoff));
  // The flag can be 1 with n = 0, when the saved record had offsets but its time set was not
  // archived. No values are in the stream then, and nothing is allocated.
  if (has_begoff && n > 0) {
    RES_TRY(counted(f, "begin offset", n, 0, INT32_MAX / 4, 4));
    if (D1CALLOC(r.vf_begoff, static_cast<size_t>(n), kTag) < 0) return alloc_failed("Calling calloc_vf_begoff()");
    RES_IO(arc_read_ints(f, r.vf_begoff.data(), static_cast<size_t>(n)));
  }
  int32_t f5[7];
  RES_IO(arc_read_ints(f, f5, 7));
  // Words 0, 1, 2, 5 and 6 are single bits and must be 0 or 1, or the shifts below would spill
  // into neighbouring bits. Word 3 is the 20-bit number and word 4 the section count.
  for (int b : {0, 1, 2, 5, 6}) RES_TRY(flag_word("file-record flag", f5[b]));
  RES_TRY(counted(f, "file-record reader number", f5[3], 0, 0xFFFFF, 0));
  // Every section record takes at least its three words.
  RES_TRY(counted(f, "variable section", f5[4], 0, MAX_FILE_LABEL + 1L, 12));
  // Puts the word back together as save_file_record took it apart: 1, 1, 0 and the number 5 give 1
  // + 2 + 40 = 43.
  r.vf_flags = static_cast<uint32_t>(f5[0]) | static_cast<uint32_t>(f5[1]) << 1 | static_cast<uint32_t>(f5[2]) << 2 |
               static_cast<uint32_t>(f5[3]) << 3 | static_cast<uint32_t>(f5[5]) << 23 |
               static_cast<uint32_t>(f5[6]) << 24;
  r.vf_nparts = f5[4];
  if (r.vf_nparts > 0) {
    if (D1CALLOC(r.vf_lparts, static_cast<size_t>(r.vf_nparts), kTag) < 0)
      return alloc_failed("Calling calloc_vf_lparts()");
    for (VF_LPART& lp : r.vf_lparts) RES_TRY(read_section_record(f, lp, n, r.vf_flags));
  }
  if ((r.vf_flags & VF_HAS_LIST) && !time_const_name(name)) {
    if (alloc_transient_const_lis(&r) != 0 || !r.vc_lis) {
      std::fprintf(stderr, "Allocing vin->vc_lis->a\n");
      return -1;
    }
    int32_t cap = 0, c = 0;
    RES_IO(arc_read_int(f, &cap));
    RES_IO(arc_read_int(f, &c));
    // This also refuses a negative capacity, since no count can then lie between 0 and cap.
    RES_TRY(counted(f, "constant value", c, 0, cap, 4));
    // The capacity sizes an array beyond the values in the stream: it may reach the step
    // count, or what the rest of the file could hold.
    if (cap > std::max(c, n)) RES_TRY(counted(f, "constant capacity", cap, 0, INT32_MAX / 4, 4));
    FLIS& l = *r.vc_lis;
    l.n_alloc = cap;
    l.n = c;
    if (cap > 0) {
      if (D1CALLOC(l.a, static_cast<size_t>(cap), kTag) < 0) {
        // The counts go back to 0 so that they agree with the array that could not be had.
        l.n_alloc = l.n = 0;
        return alloc_failed("Allocating (float*) vin->vc_lis->a");
      }
      // Only c values are in the stream, although the array has room for cap.
      RES_IO(arc_read(f, l.a.data(), 4 * static_cast<size_t>(c)));
    }
  }
  return 1;
}

int read_variable(FILE* f, Stage& st, int v, StagedVar& sv) {
  RES_IO(arc_read_int(f, &sv.present));
  RES_TRY(flag_word("variable slot flag", sv.present));
  if (!sv.present) return 1;
  if (!make_record(sv.rec)) {
    char m[48];
    std::snprintf(m, sizeof m, "Calling alloc_init_fvar(v=%d)", v);
    return alloc_failed(m);
  }
  int32_t defined = 0;
  RES_IO(arc_read_int(f, &defined));
  RES_TRY(flag_word("variable defined flag", defined));
  FVAR& r = *sv.rec;
  r.defined = static_cast<uint32_t>(defined);
  // The fresh record with defined 0 stays in the stage; commit needs it to clear the flag of a
  // variable that exists in the server.
  if (!defined) return 1;
  RES_IO(arc_read(f, r.name, kVarNameField));
  // The name fills the whole 80-byte field, so its last byte is made the terminator.
  r.name[kVarNameField - 1] = '\0';
  int32_t e5[kVarInts];
  RES_IO(arc_read_ints(f, e5, kVarInts));
  float e6[2];
  RES_IO(arc_read(f, e6, sizeof e6));
  RES_TRY(flag_word("variable active flag", e5[0]));
  RES_TRY(counted(f, "variable origin", e5[1], 0, 63, 0));
  RES_TRY(counted(f, "variable location", e5[2], 0, 15, 0));
  if (e5[3] != CONSTANT && e5[3] != SCALAR && e5[3] != VECTOR && e5[3] != TENSOR) return bad("variable type", e5[3]);
  // Words 4 and 9 are time-set ids, 14 and 15 file-set ids. They are checked before st.steps and
  // the commit make use of them.
  for (int i : {4, 9, 14, 15}) RES_TRY(counted(f, "variable time- or file-set id", e5[i], 0, MAX_SETS - 1, 0));
  for (int i : {5, 6, 7, 8, 10, 11, 12, 13}) RES_TRY(flag_word("variable side flag", e5[i]));
  r.active = static_cast<uint32_t>(e5[0]);
  r.origin = static_cast<uint32_t>(e5[1]);
  r.vref = static_cast<uint32_t>(e5[2]);
  r.type = e5[3];
  r.modl.tset = static_cast<uint32_t>(e5[4]);
  r.modl.has_vin = static_cast<uint32_t>(e5[5]);
  r.modl.complex = static_cast<uint32_t>(e5[6]);
  r.meas.tset = static_cast<uint32_t>(e5[9]);
  r.meas.has_vin = static_cast<uint32_t>(e5[10]);
  r.meas.complex = static_cast<uint32_t>(e5[11]);
  r.modl.fset = static_cast<uint32_t>(e5[14]);
  r.meas.fset = static_cast<uint32_t>(e5[15]);
  r.any_undef = e5[16];
  r.cplx_part = e5[17];
  r.cplx_src = e5[18];
  r.tens_ncomp = e5[19];
  r.modl.freq = e6[0];
  r.meas.freq = e6[1];
  std::unique_ptr<FVIN>* recs[4] = {&r.modl.r, &r.modl.i, &r.meas.r, &r.meas.i};
  const char* names[4] = {"modl.r", "modl.i", "meas.r", "meas.i"};
  // The same four positions at which save_variables notes whether each record exists.
  const int present[4] = {e5[7], e5[8], e5[12], e5[13]};
  for (int q = 0; q < 4; ++q) {
    if (!present[q]) continue;
    // The step count comes from the staged time sets, which is why they must be read before the
    // variables.
    const int n = st.steps(q < 2 ? e5[4] : e5[9]);
    RES_TRY(read_file_record(f, recs[q], n, r.name, names[q]));
  }
  return 1;
}

int read_variables(FILE* f, Stage& st) {
  RES_IO(arc_read_int(f, &st.e1));
  RES_TRY(flag_word("variable table flag", st.e1));
  if (!st.e1) return 1;
  try {
    // One entry more than the variable count, as the slots run from 0 to N.
    st.vars.resize(static_cast<size_t>(st.d[0]) + 1);
  } catch (const std::bad_alloc&) {
    return alloc_failed("Calling alloc_vars_related_ptrs()");
  }
  for (int v = 0; v <= st.d[0]; ++v) RES_TRY(read_variable(f, st, v, st.vars[static_cast<size_t>(v)]));
  return 1;
}

int read_file_set(FILE* f, Stage& st, int s) {
  int32_t g3[4];
  RES_IO(arc_read_ints(f, g3, 4));
  RES_TRY(counted(f, "file-set kind", g3[0], 0, 255, 0));
  RES_TRY(counted(f, "file-set file", g3[1], 0, INT32_MAX, 0));
  RES_TRY(counted(f, "file-set time-set id", g3[2], 0, MAX_SETS - 1, 0));
  const int n = st.steps(g3[2]);
  const int usage = st.usage(g3[2]);
  // The same rule as in save_file_sets, but with the usage and the highest indices taken from the
  // archive instead of the server's tables.
  const long modl = (usage & TUSE_MODEL) ? st.d[13] + 1L : 0;
  const long meas = (usage & TUSE_MEASURED) ? st.d[14] + 1L : 0;
  // A step takes two file words and its offsets at 4 bytes each: with 5 model offsets and no
  // measured ones that is 4 * (2 + 5) = 28 bytes, so 10 steps need 280 bytes in the file.
  RES_TRY(counted(f, "file-set step", n, 0, INT32_MAX, 4 * (2 + modl + meas)));
  // Step records beyond the steps in the stream: up to what the rest of the file holds.
  if (g3[3] > n) RES_TRY(counted(f, "file-set step-record capacity", g3[3], 0, INT32_MAX, 8));
  // Covers the capacities not above n, which the line before skips, and so rejects a negative one.
  RES_TRY(counted(f, "file-set step-record capacity", g3[3], 0, INT32_MAX, 0));
  std::unique_ptr<OTFSET> set;
  if (!make_record(set)) {
    char m[48];
    std::snprintf(m, sizeof m, "Allocing (OTFSET*) T1file.set[%d]", s);
    return alloc_failed(m);
  }
  set->in_use = static_cast<unsigned char>(g3[0]);
  set->num_files = g3[1];
  set->time_set = g3[2];
  // The larger number is allocated, so the loop below stays inside the array: a capacity of 3 with
  // 5 steps gives 5 records.
  if (D1CALLOC(set->tsteps, static_cast<size_t>(std::max(g3[3], n)), kTag) < 0)
    return alloc_failed("Allocating (int*) f_set->tsteps");
  set->ntsteps = n;
  for (int i = 0; i < n; ++i) {
    TSTEP_REC& rec = set->tsteps[static_cast<size_t>(i)];
    int32_t g4[2];
    RES_IO(arc_read_ints(f, g4, 2));
    // Both words go into 16-bit fields, so the limit is tested before the cast; 65536 would turn
    // into 0.
    RES_TRY(counted(f, "file index", g4[0], 0, UINT16_MAX, 0));
    RES_TRY(counted(f, "step position", g4[1], 0, UINT16_MAX, 0));
    rec.file_index = static_cast<uint16_t>(g4[0]);
    rec.step_in_file = static_cast<uint16_t>(g4[1]);
    Array1<long>* lists[2] = {&rec.modl_begoff, &rec.meas_begoff};
    const long counts[2] = {modl, meas};
    for (int side = 0; side < 2; ++side) {
      if (counts[side] <= 0) continue;
      if (D1CALLOC(*lists[side], static_cast<size_t>(counts[side]), kTag) < 0) {
        char m[80];
        std::snprintf(m, sizeof m, "Allocating T1file.set[%d]->tsteps[%d].%s", s, i,
                      side ? "meas_begoff" : "modl_begoff");
        return alloc_failed(m);
      }
      // The offsets are read one at a time because the stream has 32-bit words and the list holds
      // longs, which may be wider.
      for (long& o : *lists[side]) {
        int32_t w = 0;
        RES_IO(arc_read_int(f, &w));
        o = w;
      }
    }
  }
  st.fsets[static_cast<size_t>(s)] = std::move(set);
  return 1;
}

int read_file_sets(FILE* f, Stage& st) {
  int32_t* g = st.g1;
  RES_IO(arc_read_ints(f, g, kFileSetInts));
  RES_TRY(flag_word("file sets used", g[0]));
  for (int i = 1; i <= 3; ++i) RES_TRY(counted(f, "file-set id", g[i], 0, MAX_SETS - 1, 0));
  RES_TRY(flag_word("geometry file-set flag", g[4]));
  RES_TRY(flag_word("geometry file-set flag", g[5]));
  RES_TRY(counted(f, "highest file-set id", g[6], 0, MAX_SETS - 1, 0));
  // With file sets not in use the section ends here, as in save_file_sets.
  if (!g[0]) return 1;
  RES_TRY(counted(f, "file-set flag", g[6] + 1L, 0, MAX_SETS, 4));
  for (int s = 0; s <= g[6]; ++s) {
    int32_t kept = 0;
    RES_IO(arc_read_int(f, &kept));
    RES_TRY(flag_word("file-set flag", kept));
    if (kept) RES_TRY(read_file_set(f, st, s));
  }
  return 1;
}

// The variable table must hold index N before the staged records go in; this is the one
// step of the commit that can fail, so it runs first and puts the summary back on failure.
int make_room_for_variables(const Stage& st) {
  // A full copy of the summary, so that a failure brings back maxvars along with anything else the
  // call changed.
  const VSUM before = Vsum;
  Vsum.maxvars = 0;  // the next growth reallocates every per-variable list
  if (st.e1 && alloc_vars_related_ptrs(st.d[0]) < 0) {
    char m[48];
    std::snprintf(m, sizeof m, "Calling alloc_vars_related_ptrs(n=%d)", st.d[0]);
    Vsum = before;
    return alloc_failed(m);
  }
  return 1;
}

// Runs after every read has succeeded and has no way to report a failure, so a step that can fail
// belongs in make_room_for_variables instead. The records are moved out of the stage, which cannot
// be committed a second time.
void commit(Stage& st) {
  // A: the header.
  std::memcpy(model_geom_pattern, st.geom_file, PATH_CAP);
  set_undef_value(st.undef);
  const int32_t* a = st.a4;
  last_tset_id = a[1];
  geom_tset_ids[0] = a[2];
  geom_tset_ids[1] = a[3];
  time_const_source.measured = a[4];
  time_const_source.meas_var = a[5];
  time_const_source.modl_var = a[6];
  Tym.max_id = a[7];
  span_pair_words([&](int k, int side, int w) { set_span_word(geom_tspans[side], w, a[8 + k]); });
  geom_tspans[0].cur_step = st.a5[0];
  geom_tspans[0].cur_time = st.a5[1];
  geom_tspans[1].cur_step = st.a5[2];
  geom_tspans[1].cur_time = st.a5[3];
  active_sim_time = st.a5[4];
  // B: archived time sets replace those of their ids; the others stay.
  for (int t = 0; t < MAX_SETS; ++t)
    if (st.tsets[static_cast<size_t>(t)]) Tym.set[static_cast<size_t>(t)] = std::move(st.tsets[static_cast<size_t>(t)]);
  // C: the frame table.
  periodic_frames = std::move(st.frames);
  // D: the summary; the active lists are rebuilt from the flags.
  const int32_t* d = st.d;
  Vsum.numvars = d[0];
  Vsum.numfilcon = d[1], Vsum.numcmpcon = d[2], Vsum.numactcon = d[3];
  Vsum.numfilsca = d[4], Vsum.numcmpsca = d[5], Vsum.numactsca = d[6];
  Vsum.numfilvec = d[7], Vsum.numcmpvec = d[8], Vsum.numactvec = d[9];
  Vsum.numfilten = d[10], Vsum.numcmpten = d[11], Vsum.numactten = d[12];
  // The list counts and the lists are cleared together, since their entries refer to the variables
  // that were there before.
  Vsum.numliscon = Vsum.numlissca = Vsum.numlisvec = Vsum.numlisten = 0;
  std::fill(Vsum.conlis.begin(), Vsum.conlis.end(), 0);
  std::fill(Vsum.scalis.begin(), Vsum.scalis.end(), 0);
  std::fill(Vsum.veclis.begin(), Vsum.veclis.end(), 0);
  std::fill(Vsum.tenlis.begin(), Vsum.tenlis.end(), 0);
  begoff_max_var[0] = d[13];
  begoff_max_var[1] = d[14];
  // E: defined records replace the slot's record; an undefined one only clears the
  // defined flag of a record already there.
  for (size_t v = 0; v < st.vars.size() && v < Vars.size(); ++v) {
    StagedVar& sv = st.vars[v];
    // A slot that was empty in the archive leaves the server's record as it is.
    if (!sv.present) continue;
    // A record that is not defined still moves in when the slot is empty. In an occupied slot only
    // the flag changes, and the rest of the old record stays.
    if (sv.rec->defined || !Vars[v]) Vars[v] = std::move(sv.rec);
    else Vars[v]->defined = 0;
  }
  // G: the file-set globals and the archived sets.
  const int32_t* g = st.g1;
  single_file_flag = g[0];
  cur_fset_id = g[1];
  geom_fset_ids[0] = g[2];
  geom_fset_ids[1] = g[3];
  geom_fset_adopted[0] = g[4];
  geom_fset_adopted[1] = g[5];
  T1file.max_id = g[6];
  // As with the time sets, an id with no archived set keeps what the table held.
  for (int s = 0; s < MAX_SETS; ++s)
    if (st.fsets[static_cast<size_t>(s)])
      T1file.set[static_cast<size_t>(s)] = std::move(st.fsets[static_cast<size_t>(s)]);
}

int restore_section(FILE* f) {
  // The stage lives on the heap and is owned here, so each early return below frees all that was
  // read and leaves the global tables unchanged.
  std::unique_ptr<Stage> st;
  if (!make_record(st)) return -1;
  RES_TRY(read_header(f, *st));
  RES_TRY(read_time_sets(f, *st));
  RES_TRY(read_frames(f, *st));
  RES_TRY(read_counters(f, *st));
  RES_TRY(read_variables(f, *st));
  RES_TRY(read_file_sets(f, *st));
  // This has to come before commit, which skips staged variables that lie beyond the size of Vars.
  RES_TRY(make_room_for_variables(*st));
  commit(*st);
  return 1;
}

}  // namespace

int results_data(FILE* file, int mode) { return arc_run_section(file, mode, save_section, restore_section); }

}  // namespace varnix
