#include "server/native/measured_matching.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "server/core/error.h"
#include "server/native/case_file.h"
#include "server/native/measured_files.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/scratch_pool.h"
#include "server/store/time_sets.h"

namespace varnix {

BETWEEN_INFO Between_info;
int between_count = 0;
int between_capacity = 0;
int meas_left_count = 0;
int meas_right_count = 0;
float last_matched_step = -1.0f;

void measured_matching_forget() {
  last_matched_step = -1.0f;
  between_count = 0;
  meas_right_count = 0;
}

void measured_matching_reset() {
  Between_info = BETWEEN_INFO{};
  between_count = between_capacity = 0;
  meas_left_count = meas_right_count = 0;
  last_matched_step = -1.0f;
}

int grow_between_info(int n, const char* first_msg, const char* again_msg) {
  if (n <= between_capacity && !Between_info.id.empty()) return 0;
  const bool first = Between_info.id.empty();
  const size_t len = static_cast<size_t>(std::max(n, 1));
  // A growth starts from fresh rows: what they held belonged to an earlier matching.
  if (D1CALLOC(Between_info.id, len, "Between_info") < 0 || D1CALLOC(Between_info.left, len, "Between_info") < 0 ||
      D1CALLOC(Between_info.right, len, "Between_info") < 0) {
    Between_info = BETWEEN_INFO{};
    between_capacity = between_count = 0;
    VARNIX_ERROR(ERR_MEMORY, first ? first_msg : again_msg);
    return error_state;
  }
  between_capacity = static_cast<int>(len);
  return 0;
}

/*
 * Matching by id. The pairs are those of a walk along the list of right particles for
 * every left particle (the first right particle of the id not yet taken), found in
 * linear time instead of the walk's quadratic one:
 *  - the right particles are chained by id in file order (next[m] is the next right
 *    particle of m's id) behind a table of chain heads: indexed by the id itself when the
 *    right ids span a range not much wider than their count (the usual numbering of
 *    particles), else an open-addressing table keyed by id (linear probing, at most two
 *    thirds full);
 *  - a left particle looks its id up, takes the chain head and moves the head on, so a
 *    taken particle is never offered again. Without a repeated right id every chain has
 *    one particle and the head is simply marked taken.
 * In the keyed table a head of -1 marks an empty entry and -2 an id whose particles are
 * all taken (the entry must stay occupied, or the probes of other ids would stop at it).
 * The lookups run well ahead of the particle being placed, so the table's cache misses
 * overlap instead of following each other.
 */
namespace {

constexpr int32_t EMPTY = -1;
constexpr int32_t TAKEN = -2;
constexpr int PREFETCH_AHEAD = 64;

int table_bits(int nright) {
  int bits = 4;
  while (bits < 30 && (1L << bits) < static_cast<long>(nright) + nright / 2 + 1) ++bits;
  return bits;
}

inline uint32_t home(int32_t id, int bits) { return (static_cast<uint32_t>(id) * 0x9E3779B1u) >> (32 - bits); }

// The pairs go to Between_info in the order of the left file.
struct PairOut {
  int32_t* ids = Between_info.id.data();
  int32_t* lefts = Between_info.left.data();
  int32_t* rights = Between_info.right.data();
  int count = 0;
  void add(int32_t id, int i, int32_t m) {
    ids[count] = id;
    lefts[count] = i;
    rights[count] = m;
    ++count;
  }
};

// Chain heads indexed by id - lo (range entries in work), next after them.
int match_direct(const int32_t* left, int nleft, const int32_t* right, int nright, int32_t lo, int32_t hi,
                 int32_t* work) {
  const long range = static_cast<long>(hi) - lo + 1;
  int32_t* head = work;
  int32_t* next = work + range;
  std::fill(head, head + range, EMPTY);
  bool repeated = false;
  for (int m = nright - 1; m >= 0; --m) {
    if (m >= PREFETCH_AHEAD) __builtin_prefetch(&head[static_cast<long>(right[m - PREFETCH_AHEAD]) - lo], 1);
    int32_t& h = head[static_cast<long>(right[m]) - lo];
    next[m] = h;
    repeated = repeated || h != EMPTY;
    h = m;
  }
  PairOut out;
  for (int i = 0; i < nleft; ++i) {
    if (i + PREFETCH_AHEAD < nleft) {
      const int32_t ahead = left[i + PREFETCH_AHEAD];
      if (ahead >= lo && ahead <= hi) __builtin_prefetch(&head[static_cast<long>(ahead) - lo], 1);
    }
    const int32_t id = left[i];
    if (id < lo || id > hi) continue;
    int32_t& h = head[static_cast<long>(id) - lo];
    const int32_t m = h;
    if (m < 0) continue;
    h = repeated ? next[m] : EMPTY;
    out.add(id, i, m);
  }
  return out.count;
}

// Chain heads in an open-addressing table of (id, head) pairs, next after it.
int match_keyed(const int32_t* left, int nleft, const int32_t* right, int nright, int32_t* work) {
  const int bits = table_bits(nright);
  const uint32_t mask = (1u << bits) - 1;
  int32_t* table = work;
  int32_t* next = work + 2 * (1L << bits);
  for (long s = 0; s < (1L << bits); ++s) table[2 * s + 1] = EMPTY;
  bool repeated = false;
  for (int m = nright - 1; m >= 0; --m) {
    if (m >= PREFETCH_AHEAD) __builtin_prefetch(&table[2 * home(right[m - PREFETCH_AHEAD], bits)], 1);
    const int32_t id = right[m];
    uint32_t s = home(id, bits);
    while (table[2 * s + 1] != EMPTY && table[2 * s] != id) s = (s + 1) & mask;
    if (table[2 * s + 1] == EMPTY) {
      table[2 * s] = id;
      next[m] = -1;
    } else {
      next[m] = table[2 * s + 1];
      repeated = true;
    }
    table[2 * s + 1] = m;
  }
  PairOut out;
  for (int i = 0; i < nleft; ++i) {
    if (i + PREFETCH_AHEAD < nleft) __builtin_prefetch(&table[2 * home(left[i + PREFETCH_AHEAD], bits)], 1);
    const int32_t id = left[i];
    uint32_t s = home(id, bits);
    while (table[2 * s + 1] != EMPTY && table[2 * s] != id) s = (s + 1) & mask;
    const int32_t m = table[2 * s + 1];
    if (m < 0) continue;  // no right particle of the id, or all taken
    table[2 * s + 1] = repeated && next[m] >= 0 ? next[m] : TAKEN;
    out.add(id, i, m);
  }
  return out.count;
}

}  // namespace

long match_work_ints(int nright) { return 2 * (1L << table_bits(nright)) + std::max(nright, 0); }

int match_particles_by_id(const int32_t* left_ids, int nleft, const int32_t* right_ids, int nright, int32_t* work) {
  if (nleft <= 0 || nright <= 0) return 0;
  int32_t lo = right_ids[0], hi = right_ids[0];
  for (int m = 1; m < nright; ++m) {
    lo = std::min(lo, right_ids[m]);
    hi = std::max(hi, right_ids[m]);
  }
  // The heads indexed by id fit the work room the keyed table would take.
  if (static_cast<long long>(hi) - lo + 1 <= 2 * (1LL << table_bits(nright)))
    return match_direct(left_ids, nleft, right_ids, nright, lo, hi, work);
  return match_keyed(left_ids, nleft, right_ids, nright, work);
}

namespace {

// Every left particle is its own partner: the time stands on a step, or no right file
// holds particles.
int identity_match(const char* first_msg, const char* again_msg) {
  if (grow_between_info(meas_left_count, first_msg, again_msg) != 0) return error_state;
  const int32_t* ids = temp_arrays.nid.data();
  for (int i = 0; i < meas_left_count; ++i) {
    Between_info.id[static_cast<size_t>(i)] = ids[i];
    Between_info.left[static_cast<size_t>(i)] = i;
    Between_info.right[static_cast<size_t>(i)] = i;
  }
  between_count = meas_left_count;
  return 0;
}

// The header and the ids of one side's file into the scratch array of that side. 0, or
// error_state after the report; *count gets the file's particle count.
int read_side_ids(int step, int side, int* count) {
  std::FILE* f = nullptr;
  char label[MEAS_LABEL_CAP];
  const bool left = side == 1;
  *count = 0;
  if (read_meas_headers(0, side, &f, step, label, count) != 0) {
    close_meas_file(f);
    VARNIX_ERRORF(error_state, "Reading 1st 3 header lines of (%s) meas file(%d) for nids:\n%s",
                  left ? "left" : "right", step, meas_geom_pattern);
    return error_state;
  }
  if (*count < 1) {
    close_meas_file(f);
    return 0;
  }
  if (temp_array_alloc(left ? T_NID : T_NEWID, *count, 0, 0) < 0) {
    close_meas_file(f);
    VARNIX_ERROR(ERR_MEMORY, left ? "Allocing T_NID for (left) temp nodeids" : "allocing T_NEWID for temp nodeids");
    return error_state;
  }
  int32_t* ids = left ? temp_arrays.nid.data() : temp_arrays.newid.data();
  const int r = read_meas_node_ids(f, *count, ids);
  close_meas_file(f);
  if (r != 0) {
    VARNIX_ERRORF(error_state, "Reading the (%s) measure-file node ids", left ? "left" : "right");
    return error_state;
  }
  return 0;
}

int match_step(int step, float frac) {
  int left = 0;
  if (read_side_ids(step, 1, &left) != 0) return error_state;
  meas_left_count = left;
  if (left < 1) return 0;
  if (Meas_change == COORD_CHANGE && Node_Labels != 0) return 0;
  if (frac <= TSTEP_LOW_TOL) {
    meas_right_count = -1;
    return identity_match("Allocating Between_info for some left - no right",
                          "ReAllocating Between_info for some left - no right");
  }
  int right = 0;
  if (read_side_ids(step + 1, 2, &right) != 0) return error_state;
  if (right < 1) {
    meas_right_count = -1;
    return identity_match("Allocating Between_info", "ReAllocating Between_info");
  }
  meas_right_count = right;
  if (grow_between_info(std::max(left, right), "Allocating Between_info for some left and right",
                        "ReAllocating Between_info for some left and right") != 0)
    return error_state;
  const long work = match_work_ints(right);
  if (work > INT32_MAX || temp_array_alloc(T_TMPELECON, static_cast<int>(work), 0, 0) < 0) {
    VARNIX_ERROR(ERR_MEMORY, "allocing T_TMPELECON for comparing measured step ids");
    return error_state;
  }
  between_count = match_particles_by_id(temp_arrays.nid.data(), left, temp_arrays.newid.data(), right,
                                        temp_arrays.tmpelecon.data());
  return 0;
}

}  // namespace

int get_measured_step_info() {
  const float cur = get_tspan_cur_step(0, 1);
  int step = 0;
  float frac = 0.0f;
  if (cur == undef_value || get_current_tstep(0, 1, &step, &frac) == undef_step) {
    last_matched_step = -1.0f;
    return 0;
  }
  if (cur == last_matched_step) return 0;
  last_matched_step = cur;
  between_count = 0;
  if (match_step(step, frac) != 0) {
    // Nothing of a failed matching stands: the next call reads the files again.
    last_matched_step = -1.0f;
    between_count = 0;
    return error_state;
  }
  return 0;
}

}  // namespace varnix
