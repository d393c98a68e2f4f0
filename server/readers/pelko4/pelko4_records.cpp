#include "server/readers/pelko4/pelko4_records.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <utility>
#include <vector>

#include "server/core/loops.h"
#include "server/core/platform_memory.h"
#include "server/native/data_files.h"
#include "server/readers/pelko4/bank_buffer.h"
#include "server/readers/pelko4/element_lists.h"
#include "server/readers/pelko4/pelko4_state.h"
#include "server/readers/pelko4/scratch_cache.h"
#include "server/store/element_types.h"

namespace varnix {

namespace {

constexpr int kMaxFilePart = 4095;

// A list entry made 0-based: entries of 1 or more count from 1, the last one is negated.
int32_t zero_based(int32_t v) { return v >= 1 ? v - 1 : static_cast<int32_t>(-static_cast<int64_t>(v) - 1); }

// One list from `list` at *at: entries of 1 or more, then the first below 1, which ends
// it; all made 0-based (the last one un-negated). The first `keep` are stored; k counts
// every entry taken. A list that runs off the end stops there.
int take_list(const int32_t* list, int64_t length, int64_t* at, int keep, int32_t* out) {
  int k = 0;
  while (*at < length) {
    const int32_t v = list[(*at)++];
    if (k < keep) out[k] = zero_based(v);
    ++k;
    if (v < 1) break;
  }
  return k;
}

// Room in the bank buffer for k ints, filled from list. 0, or 1 when the bank fails.
// Forced inline: it is called once for each of millions of lists. N, when not 0, is k
// known at compile time: a quad's four ints are then moved inline, not through memcpy.
template <int N = 0>
[[gnu::always_inline]] inline int bank_store(const int32_t* list, int k, uint32_t* index) {
  const int n = N > 0 ? N : k;
  int bank = 0, offset = 0;
  const int64_t at = bankbuf_append(n, &bank, &offset);
  if (at < 0 || at > UINT32_MAX) return 1;
  int32_t* dst = bankbuf.banks[static_cast<size_t>(bank)].data() + offset;
  for (int i = 0; i < n; ++i) dst[i] = list[i];
  *index = static_cast<uint32_t>(at);
  return 0;
}

// The k entries of a polygon's list made 0-based into nodes; not 0 when one lies outside
// the file's nodes. N as for bank_store.
template <int N = 0>
[[gnu::always_inline]] inline uint32_t polygon_nodes(const int32_t* list, int k, uint32_t nodes_in_file,
                                                     int32_t* nodes) {
  const int n = N > 0 ? N : k;
  uint32_t outside = 0;
  for (int i = 0; i < n; ++i) {
    nodes[i] = zero_based(list[i]);
    outside |= static_cast<uint32_t>(static_cast<uint32_t>(nodes[i]) >= nodes_in_file);
  }
  return outside;
}

bool lists_in_place = false;
// The entries of the polygon list below this index are still in the file's byte order.
int64_t raw_below = 0;
// The polygons before the first that is not a plain quad, while the lists stay in place.
int plain_lead = 0;
// By file part, the lowest and highest node its leading plain quads name.
std::vector<EntrySpan> lead_spans;

void widen(EntrySpan& s, int32_t lo, int32_t hi) {
  s.lo = std::min(s.lo, lo);
  s.hi = std::max(s.hi, hi);
}

int32_t reversed_word(int32_t v) { return static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(v))); }

// Polygons a block of the leading quads holds.
constexpr int kQuadBlock = 256;

// Of kQuadBlock polygons whose lists are the quads at list[4 q] (in the file's byte order
// when `raw`) and whose part ids are ids[q]: whether every one is a plain quad (nodes of
// 1 to last_node, the last negated, a part of 1 to kMaxFilePart), and whether every one
// lies in part `part`, and the lowest and highest node they name. Unsigned compares, ors,
// minima and maxima without a branch over a fixed count, the words reversed by the
// clone's own reversal (with_word_swap), so that the compiler makes vector code (the AVX2
// clone twice the width of the baseline).
struct QuadBlock {
  bool plain, one_part;
  // The lowest and highest node the quads name.
  int32_t lo, hi;
};
__attribute__((target_clones("avx2", "default"))) QuadBlock plain_quad_block(const int32_t* __restrict list,
                                                                             const int32_t* __restrict ids, bool raw,
                                                                             uint32_t last_node, int32_t part) {
  constexpr int kLanes = 8;
  // The ors in lanes too: one scalar or would fold the lanes together at every step.
  uint32_t outside[kLanes] = {}, other[kLanes] = {};
  int32_t low[kLanes], high[kLanes];
  for (int j = 0; j < kLanes; ++j) {
    low[j] = INT32_MAX;
    high[j] = INT32_MIN;
  }
  // v - 1 below last_node is 1 <= v <= last_node; the last entry is checked negated.
  auto entries = [&]<bool RAW>(std::bool_constant<RAW>, auto swap) __attribute__((always_inline)) {
    for (int i = 0; i < 4 * kQuadBlock; i += kLanes)
      for (int j = 0; j < kLanes; ++j) {
        const uint32_t w = RAW ? swap(static_cast<uint32_t>(list[i + j])) : static_cast<uint32_t>(list[i + j]);
        const uint32_t v = (j & 3) == 3 ? 0u - w : w;
        outside[j] |= static_cast<uint32_t>(v - 1u >= last_node);
        const int32_t m = static_cast<int32_t>(v);
        low[j] = m < low[j] ? m : low[j];
        high[j] = m > high[j] ? m : high[j];
      }
  };
  if (raw) with_word_swap([&](auto swap) __attribute__((always_inline)) { entries(std::true_type{}, swap); });
  else entries(std::false_type{}, WordSwap{});
  for (int q = 0; q < kQuadBlock; q += kLanes)
    for (int j = 0; j < kLanes; ++j) {
      const uint32_t id = static_cast<uint32_t>(ids[q + j]);
      outside[j] |= static_cast<uint32_t>(id - 1u >= static_cast<uint32_t>(kMaxFilePart));
      other[j] |= id ^ static_cast<uint32_t>(part);
    }
  uint32_t any_outside = 0, any_other = 0;
  for (int j = 0; j < kLanes; ++j) {
    any_outside |= outside[j];
    any_other |= other[j];
  }
  QuadBlock b{any_outside == 0, any_other == 0, low[0], high[0]};
  for (int j = 1; j < kLanes; ++j) {
    b.lo = std::min(b.lo, low[j]);
    b.hi = std::max(b.hi, high[j]);
  }
  return b;
}

// Up to kQuadBlock polygons of one part, whose lists are the quads at list[4 q] (in the
// file's byte order when `raw`), checked, copied and measured in one pass while they are in
// the nearest cache: whether every one is a plain quad (nodes of 1 to last_node, the last
// negated), the lowest and highest node they name, their rows less base written to rows
// (which may be the list itself), and whether those rows go on the chains of a structured
// surface's quads (quad_chains_hold) from the row before them, whose second and third
// entries are before_b and before_c (quads that start their part pass the first quad's own
// first and last entries, which link to nothing). The rows are written whatever the check
// finds.
struct QuadRowsBlock {
  bool plain, chained;
  int32_t lo, hi;
};

// Two quads a step. The chain neighbour of each lane of two quads a b c d a' b' c' d' (the
// vector before them at 0..7, theirs at 8..15): a's is the last quad's b, b's its a, c's
// its d, d's the last quad's c. Each lane less its neighbour is 0 or 1 along a chain. An
// odd last quad is taken alone.
template <bool RAW, class Swap>
[[gnu::always_inline]] inline QuadRowsBlock quad_rows_pass(const int32_t* list, int32_t* rows, int quads,
                                                           uint32_t last_node, int32_t base, int32_t before_b,
                                                           int32_t before_c) {
  using Words = uint32_t __attribute__((vector_size(32)));
  const Words negated = {0, 0, 0, ~0u, 0, 0, 0, ~0u};
  const Words shift = Words{} + static_cast<uint32_t>(base);
  // Entries less 1: a node of the file is one below last_node, unsigned.
  Words low = Words{} + ~0u, high = {}, steps = {};
  Words before = {0, 0, 0, 0, 0, static_cast<uint32_t>(before_b), static_cast<uint32_t>(before_c), 0};
  const int pairs = quads / 2 * 8;
  for (int i = 0; i < pairs; i += 8) {
    Words w;
    std::memcpy(&w, list + i, sizeof w);
    if constexpr (RAW) swap_lanes<Swap>(w);
    const Words v = (w ^ negated) - negated;
    const Words m = v - 1u;
    low = m < low ? m : low;
    high = m > high ? m : high;
    const Words r = v - shift;
    std::memcpy(rows + i, &r, sizeof r);
    const Words next = __builtin_shufflevector(before, r, 5, 8, 11, 6, 9, 12, 15, 10);
    const Words d = r - next;
    steps = d > steps ? d : steps;
    before = r;
  }
  uint32_t lo = low[0], hi = high[0], step = steps[0];
  for (int j = 1; j < 8; ++j) {
    lo = std::min(lo, low[j]);
    hi = std::max(hi, high[j]);
    step = std::max(step, steps[j]);
  }
  if (quads % 2 != 0) {
    uint32_t r[4];
    for (int c = 0; c < 4; ++c) {
      const uint32_t w =
          RAW ? __builtin_bswap32(static_cast<uint32_t>(list[pairs + c])) : static_cast<uint32_t>(list[pairs + c]);
      const uint32_t v = c == 3 ? 0u - w : w;
      lo = std::min(lo, v - 1u);
      hi = std::max(hi, v - 1u);
      r[c] = v - static_cast<uint32_t>(base);
      rows[pairs + c] = static_cast<int32_t>(r[c]);
    }
    step = std::max({step, r[0] - before[5], r[1] - r[0], r[2] - r[3], r[3] - before[6]});
  }
  return {hi < last_node, step <= 1u, static_cast<int32_t>(lo + 1u), static_cast<int32_t>(hi + 1u)};
}

__attribute__((target_clones("avx2", "default"))) QuadRowsBlock plain_quad_rows(const int32_t* list, int32_t* rows,
                                                                                int quads, bool raw, uint32_t last_node,
                                                                                int32_t base, int32_t before_b,
                                                                                int32_t before_c) {
  if (!raw) return quad_rows_pass<false, WordSwap>(list, rows, quads, last_node, base, before_b, before_c);
  return with_word_swap([&]<class Swap>(Swap) __attribute__((always_inline)) {
    return quad_rows_pass<true, Swap>(list, rows, quads, last_node, base, before_b, before_c);
  });
}

// Lanes of the quad copy's minimum and maximum: two quads a step.
constexpr int kQuadLanes = 8;

// The body of quad_rows, always inlined so that it takes the target of each clone.
template <bool REV, class Swap>
[[gnu::always_inline]] inline void copy_quads(const int32_t* __restrict list, int32_t* __restrict rows, long n,
                                              const Swap& swap, uint32_t base, int32_t* low, int32_t* high) {
  long i = 0;
  for (; i + kQuadLanes <= n; i += kQuadLanes)
    for (int j = 0; j < kQuadLanes; ++j) {
      const uint32_t w = REV ? swap(static_cast<uint32_t>(list[i + j])) : static_cast<uint32_t>(list[i + j]);
      const int32_t v = static_cast<int32_t>(((j & 3) == 3 ? 0u - w : w) - base);
      rows[i + j] = v;
      low[j] = v < low[j] ? v : low[j];
      high[j] = v > high[j] ? v : high[j];
    }
  for (; i < n; ++i) {
    const uint32_t w = REV ? swap(static_cast<uint32_t>(list[i])) : static_cast<uint32_t>(list[i]);
    const int32_t v = static_cast<int32_t>(((i & 3) == 3 ? 0u - w : w) - base);
    rows[i] = v;
    low[0] = std::min(low[0], v);
    high[0] = std::max(high[0], v);
  }
}

// Makes polygon r a face of a solid: a polygon counted as an element of its own leaves
// its count.
void into_solid(poly_rec& r, type_count_row* counts) {
  if (gives_element(r)) --counts[r.part - 1].n[boundary_list_type(static_cast<int>(r.nodes))];
  r.in_solid = 1;
}

}  // namespace

// A run of plain quads' lists as read (1-based, the last entry negated, in the file's byte
// order when `reversed`) into their rows less base, the lowest and highest entry written
// taken into *span: eight lanes of minimum and maximum, the words reversed by the clone's
// own reversal (with_word_swap), in the loop form the compiler makes vector code (the
// AVX2 clone twice the width of the baseline).
__attribute__((target_clones("avx2", "default"))) void quad_rows(const int32_t* __restrict list,
                                                                 int32_t* __restrict rows, long quads, bool reversed,
                                                                 int32_t base, EntrySpan* span) {
  int32_t low[kQuadLanes], high[kQuadLanes];
  for (int j = 0; j < kQuadLanes; ++j) {
    low[j] = span->lo;
    high[j] = span->hi;
  }
  const uint32_t b = static_cast<uint32_t>(base);
  if (reversed)
    with_word_swap([&](auto swap)
                       __attribute__((always_inline)) { copy_quads<true>(list, rows, 4 * quads, swap, b, low, high); });
  else copy_quads<false>(list, rows, 4 * quads, WordSwap{}, b, low, high);
  for (int j = 0; j < kQuadLanes; ++j) {
    span->lo = std::min(span->lo, low[j]);
    span->hi = std::max(span->hi, high[j]);
  }
}

const int32_t* pelko4_lists_in_place() { return lists_in_place ? pelko4_ints(P4_CONN) : nullptr; }
int64_t pelko4_lists_reversed_below() { return lists_in_place ? raw_below : 0; }
int pelko4_plain_lead() { return lists_in_place ? plain_lead : 0; }
EntrySpan pelko4_lead_span(int part) {
  return part >= 0 && static_cast<size_t>(part) < lead_spans.size() ? lead_spans[static_cast<size_t>(part)]
                                                                    : EntrySpan{};
}

namespace {

// The pass over the leading plain quads, as far as it has gone: the polygons taken, the
// quads of each file part among them (added to the type counts once they are made), and
// the run of one part that the next block may go on.
struct LeadPass {
  bool raw = false, stopped = true;
  int lead = 0, run_part = 0, run_quads = 0;
  std::vector<int> quads;
};
LeadPass lead_pass;

// The rows the pass writes ahead: by file part, the block its part will take and the span
// of what is written; `end` the polygons written so far (0 while the pass writes none).
struct RowsAhead {
  bool on = false;
  int end = 0;
  std::vector<FastArray2<int32_t>> blocks;
  std::vector<PartRowSpan> spans;
  // The end of each run of one part id, and the run that holds polygon `end`.
  std::vector<int> run_ends;
  size_t run = 0;
};
RowsAhead rows_ahead;

// Runs of one part id past which the rows are not written ahead: a list whose parts
// change at nearly every polygon gains nothing from it.
int ahead_run_limit(int polygons) { return std::max(polygons / 64, 16); }

// By file part, a block of rows for each of its ids among the n at ids: false, with no
// block kept, when an id names no part of 1 to the largest, the runs are too many, or
// memory fails (the read then takes its rows as it would without).
bool make_rows_ahead(const int32_t* ids, int n) {
  RowsAhead& a = rows_ahead;
  std::vector<int> quads(static_cast<size_t>(pelko4_max_part) + 1, 0);
  a.run_ends.clear();
  a.run = 0;
  for (int j = 0; j < n;) {
    const int part = ids[j];
    if (part < 1 || part > pelko4_max_part || a.run_ends.size() >= static_cast<size_t>(ahead_run_limit(n)))
      return false;
    const int end = pelko4_run_end(ids, j, n);
    quads[static_cast<size_t>(part)] += end - j;
    a.run_ends.push_back(end);
    j = end;
  }
  // The blocks' pages are taken as the rows reach them, each just before it is written,
  // rather than all at once here, long before.
  const PlatLazyPages lazy;
  try {
    a.blocks.resize(quads.size());
    a.spans.assign(quads.size(), PartRowSpan{});
    for (size_t p = 1; p < quads.size(); ++p) {
      if (quads[p] == 0) continue;
      // Every row is written before the part takes the block.
      FastArray2<int32_t>& b = a.blocks[p];
      resize_for_overwrite(b.block, 4 * static_cast<size_t>(quads[p]));
      b.rows = quads[p];
      b.cols = 4;
    }
  } catch (const std::bad_alloc&) {
    pelko4_rows_ahead_drop();
    return false;
  }
  return true;
}

// Polygons [from, end), all plain quads at their lists in conn (in the file's byte order
// when raw), written into the rows of their parts, each part's rows relative to the lowest
// node of its first quad (the lowest of all its nodes when its quads run as a structured
// surface's), and checked for the chains of one.
void write_rows_ahead(const int32_t* conn, const int32_t* ids, int from, int end, bool raw) {
  RowsAhead& a = rows_ahead;
  for (int j = from; j < end;) {
    const int part = ids[j];
    while (a.run_ends[a.run] <= j) ++a.run;
    const int e = std::min(a.run_ends[a.run], end);
    const int32_t* list = conn + 4 * static_cast<int64_t>(j);
    PartRowSpan& s = a.spans[static_cast<size_t>(part)];
    FastArray2<int32_t>& b = a.blocks[static_cast<size_t>(part)];
    if (s.quads + (e - j) > b.rows) {
      // The ids counted fewer rows than the list gives: never, as both come from the ids.
      pelko4_rows_ahead_drop();
      return;
    }
    if (s.quads == 0) {
      const int32_t first = raw ? reversed_word(list[0]) : list[0], last = raw ? reversed_word(list[3]) : list[3];
      s.span.base = std::min(first, -last) - 1;
    }
    int32_t* const rows = b.block.data();
    quad_rows(list, rows + 4 * static_cast<int64_t>(s.quads), e - j, raw, s.span.base, &s.span);
    if (s.chained) s.chained = quad_chains_hold(rows, std::max(s.quads - 1, 0), s.quads + (e - j));
    s.quads += e - j;
    j = e;
  }
  a.end = end;
}

// The next m quads (at most kQuadBlock) of file part `part`, their lists at list (in the
// file's byte order when raw; list may be where their rows go), written into the part's
// rows after those it holds, checked and measured in one pass (plain_quad_rows). True when
// they are all plain quads: the rows then take them, and *lo and *hi are the lowest and
// highest node they name; false when they are not (nothing of the rows changes but the
// cells past their end). The rows have room for them.
bool take_quads_ahead(const int32_t* list, int part, int m, bool raw, uint32_t last_node, int32_t* lo, int32_t* hi) {
  PartRowSpan& s = rows_ahead.spans[static_cast<size_t>(part)];
  int32_t* const rows = rows_ahead.blocks[static_cast<size_t>(part)].block.data() + 4 * static_cast<int64_t>(s.quads);
  int32_t base = s.span.base, before_b = 0, before_c = 0;
  if (s.quads == 0) {
    // Taken wide: the quads may not be plain.
    const int64_t first = raw ? reversed_word(list[0]) : list[0], last = raw ? reversed_word(list[3]) : list[3];
    base = static_cast<int32_t>(std::min(first, -last) - 1);
    before_b = static_cast<int32_t>(first - base);
    before_c = static_cast<int32_t>(-last - base);
  } else {
    before_b = rows[-3];
    before_c = rows[-2];
  }
  const QuadRowsBlock r = plain_quad_rows(list, rows, m, raw, last_node, base, before_b, before_c);
  if (!r.plain) return false;
  s.span.base = base;
  s.span.lo = std::min(s.span.lo, r.lo - base);
  s.span.hi = std::max(s.span.hi, r.hi - base);
  s.chained = s.chained && r.chained;
  s.quads += m;
  *lo = r.lo;
  *hi = r.hi;
  return true;
}

// The block of kQuadBlock polygons from `lead` (lists at conn), when they lie in one part
// whose rows have room for them: taken by take_quads_ahead, its part in *part. 1 when the
// block is all plain quads, -1 when it is not, 0 when it is not of one part or finds no
// room: the block is then checked and written by the steps that take any block.
int write_block_ahead(const int32_t* conn, const int32_t* ids, int lead, bool raw, uint32_t last_node, int* part,
                      int32_t* lo, int32_t* hi) {
  RowsAhead& a = rows_ahead;
  while (a.run_ends[a.run] <= lead) ++a.run;
  if (a.run_ends[a.run] < lead + kQuadBlock) return 0;
  *part = ids[lead];
  if (a.spans[static_cast<size_t>(*part)].quads + kQuadBlock > a.blocks[static_cast<size_t>(*part)].rows) return 0;
  if (!take_quads_ahead(conn + 4 * static_cast<int64_t>(lead), *part, kQuadBlock, raw, last_node, lo, hi)) return -1;
  a.end = lead + kQuadBlock;
  return 1;
}

// m leading plain quads of file part `part` naming nodes lo to hi counted: the quads of a
// run of one part in *run_quads, added to the part's count at a change of part.
void count_lead(int part, int m, int32_t lo, int32_t hi, int* run_part, int* run_quads) {
  if (part != *run_part) {
    lead_pass.quads[static_cast<size_t>(*run_part)] += *run_quads;
    *run_part = part;
    *run_quads = 0;
  }
  *run_quads += m;
  widen(lead_spans[static_cast<size_t>(part)], lo, hi);
}

}  // namespace

__attribute__((target_clones("avx2", "default"))) int pelko4_run_end(const int32_t* ids, int from, int end) {
  const int32_t part = ids[from];
  int k = from + 1;
  // Thirty-two ids a step by one or of their differences, which the compiler makes vector
  // code; the step that holds another id is searched one by one.
  constexpr int kStep = 32;
  for (; k + kStep <= end; k += kStep) {
    uint32_t other = 0;
    for (int l = 0; l < kStep; ++l) other |= static_cast<uint32_t>(ids[k + l] ^ part);
    if (other != 0) break;
  }
  while (k < end && ids[k] == part) ++k;
  return k;
}

int pelko4_part_run_end(const int32_t* ids, int from, int end) {
  const RowsAhead& a = rows_ahead;
  // The runs the rows ahead were counted by, when they reach so far.
  if (a.on && !a.run_ends.empty() && a.run_ends.back() >= end) {
    const auto e = std::upper_bound(a.run_ends.begin(), a.run_ends.end(), from);
    return std::min(*e, end);
  }
  return pelko4_run_end(ids, from, end);
}

int pelko4_rows_ahead_end() { return rows_ahead.on ? rows_ahead.end : 0; }

const PartRowSpan* pelko4_rows_ahead_span(int part) {
  const RowsAhead& a = rows_ahead;
  if (!a.on || part < 1 || static_cast<size_t>(part) >= a.spans.size()) return nullptr;
  return a.spans[static_cast<size_t>(part)].quads > 0 ? &a.spans[static_cast<size_t>(part)] : nullptr;
}

const int32_t* pelko4_rows_ahead(int part) {
  const RowsAhead& a = rows_ahead;
  if (!a.on || part < 1 || static_cast<size_t>(part) >= a.blocks.size()) return nullptr;
  const FastArray2<int32_t>& b = a.blocks[static_cast<size_t>(part)];
  return b.block.empty() ? nullptr : b.block.data();
}

bool pelko4_adopt_rows_ahead(int part, int rows, FastArray2<int32_t>* into) {
  RowsAhead& a = rows_ahead;
  if (!a.on || part < 1 || static_cast<size_t>(part) >= a.blocks.size()) return false;
  FastArray2<int32_t>& b = a.blocks[static_cast<size_t>(part)];
  if (b.rows != rows || b.block.empty()) return false;
  *into = std::move(b);
  b = FastArray2<int32_t>{};
  return true;
}

void pelko4_rows_ahead_drop() {
  RowsAhead& a = rows_ahead;
  a.on = false;
  a.end = 0;
  std::vector<FastArray2<int32_t>>().swap(a.blocks);
  std::vector<PartRowSpan>().swap(a.spans);
  std::vector<int>().swap(a.run_ends);
  a.run = 0;
}

void pelko4_lead_begin(bool reversed, bool ahead) {
  LeadPass& l = lead_pass;
  lists_in_place = pelko4_nsolid == 0 && pelko4_npoly_conn > 0;
  l.raw = reversed && pelko4_npoly_conn > 0;
  l.stopped = !lists_in_place;
  l.lead = 0;
  l.run_part = 0;
  l.run_quads = 0;
  l.quads.assign(lists_in_place ? static_cast<size_t>(pelko4_max_part) + 1 : 0, 0);
  plain_lead = 0;
  lead_spans.assign(lists_in_place ? static_cast<size_t>(pelko4_max_part) + 1 : 0, EntrySpan{});
  pelko4_rows_ahead_drop();
  if (ahead && lists_in_place && pelko4_npoly > 0 && pelko4_npoly_conn == 4 * static_cast<int64_t>(pelko4_npoly))
    rows_ahead.on = make_rows_ahead(pelko4_ints(P4_POLY_PART_IDS), pelko4_npoly);
}

// The leading plain quads a block at a time: each is only checked and counted, and a
// block within one part is counted at once. The first block that is not all plain quads
// stops the pass; pelko4_polygons takes it polygon by polygon.
void pelko4_lead_take(int64_t entries) {
  LeadPass& l = lead_pass;
  if (l.stopped) return;
  const int n = pelko4_npoly;
  const int64_t length = std::min<int64_t>(entries, pelko4_npoly_conn);
  const int32_t* ids = pelko4_ints(P4_POLY_PART_IDS);
  const int32_t* conn = pelko4_ints(P4_CONN);
  const uint32_t nodes_in_file = static_cast<uint32_t>(pelko4_nnode);
  // The run of one part in locals, as in the pass below.
  int run_part = l.run_part, run_quads = l.run_quads, lead = l.lead;
  constexpr int kBlock = kQuadBlock;
  while (lead + kBlock <= n && 4 * static_cast<int64_t>(lead + kBlock) <= length) {
    if (rows_ahead.on) {
      // A block of one part is checked as its rows are written.
      int part = 0;
      int32_t lo = 0, hi = 0;
      const int ahead = write_block_ahead(conn, ids, lead, l.raw, nodes_in_file, &part, &lo, &hi);
      if (ahead < 0) {
        l.stopped = true;
        break;
      }
      if (ahead > 0) {
        count_lead(part, kBlock, lo, hi, &run_part, &run_quads);
        lead += kBlock;
        continue;
      }
    }
    const int32_t* list = conn + 4 * static_cast<int64_t>(lead);
    const QuadBlock b = plain_quad_block(list, ids + lead, l.raw, nodes_in_file, run_part);
    if (!b.plain) {
      l.stopped = true;
      break;
    }
    if (b.one_part) {
      run_quads += kBlock;
      widen(lead_spans[static_cast<size_t>(run_part)], b.lo, b.hi);
    } else {
      for (int j = lead; j < lead + kBlock; ++j) {
        const int part = ids[j];
        if (part != run_part) {
          l.quads[static_cast<size_t>(run_part)] += run_quads;
          run_part = part;
          run_quads = 0;
        }
        ++run_quads;
        const int32_t* q = conn + 4 * static_cast<int64_t>(j);
        int32_t v[4];
        for (int c = 0; c < 4; ++c) v[c] = l.raw ? reversed_word(q[c]) : q[c];
        v[3] = -v[3];
        widen(lead_spans[static_cast<size_t>(part)], *std::min_element(v, v + 4), *std::max_element(v, v + 4));
      }
    }
    // Written ahead while the block is in the nearest cache.
    if (rows_ahead.on) write_rows_ahead(conn, ids, lead, lead + kBlock, l.raw);
    lead += kBlock;
  }
  l.run_part = run_part;
  l.run_quads = run_quads;
  l.lead = lead;
}

int pelko4_read_rows_ahead(size_t piece, const std::function<bool(int32_t*, size_t)>& read) {
  RowsAhead& a = rows_ahead;
  LeadPass& l = lead_pass;
  const int n = pelko4_npoly;
  if (!a.on || l.stopped || l.lead != 0 || a.end != 0 || n <= 0) return 0;
  const int32_t* ids = pelko4_ints(P4_POLY_PART_IDS);
  const uint32_t last_node = static_cast<uint32_t>(pelko4_nnode);
  const int piece_quads = static_cast<int>(std::max<size_t>(piece / 4 / kQuadBlock, 1)) * kQuadBlock;
  int run_part = 0, run_quads = 0;
  for (size_t run = 0, j = 0; run < a.run_ends.size(); j = static_cast<size_t>(a.run_ends[run++])) {
    const int part = ids[j], quads = a.run_ends[run] - static_cast<int>(j);
    FastArray2<int32_t>& b = a.blocks[static_cast<size_t>(part)];
    // The ids counted fewer rows than the list gives: never, as both come from the ids.
    if (a.spans[static_cast<size_t>(part)].quads + quads > b.rows) return 0;
    for (int q = 0; q < quads;) {
      const int k = std::min(piece_quads, quads - q);
      int32_t* const at = b.block.data() + 4 * static_cast<int64_t>(a.spans[static_cast<size_t>(part)].quads);
      if (!read(at, 4 * static_cast<size_t>(k))) return -1;
      // Each piece taken a block at a time, in place, while it is in the nearest cache.
      for (int c = 0; c < k; c += kQuadBlock) {
        const int m = std::min(kQuadBlock, k - c);
        int32_t lo = 0, hi = 0;
        if (!take_quads_ahead(at + 4 * static_cast<int64_t>(c), part, m, l.raw, last_node, &lo, &hi)) return 0;
        count_lead(part, m, lo, hi, &run_part, &run_quads);
      }
      q += k;
    }
  }
  l.run_part = run_part;
  l.run_quads = run_quads;
  l.lead = n;
  a.end = n;
  return 1;
}

int pelko4_polygons() {
  const int n = pelko4_npoly;
  // Every record is written below: the array is not cleared.
  if (n > 0 && pelko4_temp_array(P4_POLY_RECS, n, 0, 0) < 0) return 1;
  // The elements of each file part by type, counted as the records are made (a solid's
  // faces leave the count when the solids take them).
  if (pelko4_max_part > 0 && pelko4_temp_array(P4_TYPE_COUNTS, pelko4_max_part, 0, 1) < 0) return 1;
  type_count_row* counts = pelko4_max_part > 0 ? pelko4_cache.counts.data() : nullptr;
  const int32_t* ids = n > 0 ? pelko4_ints(P4_POLY_PART_IDS) : nullptr;
  int32_t* conn = pelko4_npoly_conn > 0 ? pelko4_ints(P4_CONN) : nullptr;
  const int64_t length = pelko4_npoly_conn;
  const uint32_t nodes_in_file = static_cast<uint32_t>(pelko4_nnode);
  poly_rec* recs = pelko4_cache.polys.data();
  // The leading plain quads the pass over the read took, to its last block.
  pelko4_lead_take(length);
  LeadPass& l = lead_pass;
  l.stopped = true;
  if (!l.quads.empty()) l.quads[static_cast<size_t>(l.run_part)] += l.run_quads;
  for (int p = 1; p < static_cast<int>(l.quads.size()); ++p) counts[p - 1].n[QUAD4] += l.quads[static_cast<size_t>(p)];
  // The quads of a run of one part are counted in a local and added at a change of part:
  // counting each in the part's row would make every quad wait on the store of the last.
  int run_part = 0, run_quads = 0;
  auto count_quad = [&](int part) {
    if (part != run_part) {
      if (run_quads > 0) counts[run_part - 1].n[QUAD4] += run_quads;
      run_part = part;
      run_quads = 0;
    }
    ++run_quads;
  };
  const int32_t last_node = pelko4_nnode;
  // While the list is in the file's byte order, each plain quad's entries are reversed as
  // they are read; the first polygon that is not one reverses the rest of the list in place
  // for the steps below.
  bool raw = l.raw;
  raw_below = raw ? length : 0;
  // Counted in a local, put in plain_lead at the end: the global would be stored again at
  // every quad.
  int lead = l.lead;
  int64_t at = 4 * static_cast<int64_t>(lead);
  // One pass over the list: each polygon's entries are measured and checked where they
  // stand and copied once, 0-based, into the bank; lists kept in place are left as read.
  for (int j = lead; j < n; ++j) {
    int32_t* list = conn + at;
    const int64_t left = length - at;
    if (left >= 4) {
      // The common case whole: a quad of nodes 1 to the node count (its last negated) in
      // a part of 1 to the largest. Anything else takes the steps below, with its message.
      int32_t a = list[0], b = list[1], c = list[2], d = list[3];
      if (raw) {
        a = reversed_word(a);
        b = reversed_word(b);
        c = reversed_word(c);
        d = reversed_word(d);
      }
      const int part = ids[j];
      const bool plain = (a >= 1) & (b >= 1) & (c >= 1) & (a <= last_node) & (b <= last_node) & (c <= last_node) &
                         (d <= -1) & (d >= -last_node) & (part >= 1) & (part <= kMaxFilePart);
      if (plain) {
        if (lists_in_place && j == lead) {
          // Its record would say only what its place says: polygon j is the quad at 4 j of
          // the part its id names.
          ++lead;
          widen(lead_spans[static_cast<size_t>(part)], std::min({a, b, c, -d}), std::max({a, b, c, -d}));
        } else {
          poly_rec r{};
          r.part = static_cast<uint32_t>(part);
          r.nodes = 4;
          uint32_t index = static_cast<uint32_t>(at);
          if (!lists_in_place) {
            const int32_t nodes[4] = {a - 1, b - 1, c - 1, -d - 1};
            if (bank_store<4>(nodes, 4, &index) != 0) return 1;
          }
          r.bank_index = index;
          recs[j] = r;
        }
        at += 4;
        count_quad(part);
        continue;
      }
    }
    if (raw) {
      reverse_words(list, static_cast<size_t>(left));
      raw = false;
      raw_below = at;
    }
    int64_t k = 0;
    // Most files are quads: three entries of 1 or more and a fourth below 1 are measured
    // at once, without stepping entry by entry.
    const bool quad = left >= 4 && ((list[0] >= 1) & (list[1] >= 1) & (list[2] >= 1) & (list[3] < 1));
    if (quad) {
      k = 4;
    } else {
      while (k < left && list[k] >= 1) ++k;
      if (k < left) ++k;  // the negated last entry
    }
    at += k;
    poly_rec r{};
    int part = ids[j];
    if (part > kMaxFilePart) {
      // Kept in 12 bits, it would land in another part.
      std::printf("Polygon %d with part id %d above %d, flagged as 0\n", j + 1, part, kMaxFilePart);
      part = 0;
    }
    r.part = static_cast<uint32_t>(part) & 0xfffu;
    if (k < 2 || k > 8 || k == 5 || k == 7) {
      std::printf("Can't handle polygon %d with %d nodes\n", j + 1, static_cast<int>(std::min<int64_t>(k, INT32_MAX)));
      r.ignored = 1;
      recs[j] = r;
      continue;
    }
    int32_t nodes[8];
    const int kn = static_cast<int>(k);
    const uint32_t outside =
        quad ? polygon_nodes<4>(list, kn, nodes_in_file, nodes) : polygon_nodes(list, kn, nodes_in_file, nodes);
    if (outside != 0) {
      std::printf("Polygon %d with %d nodes names a node outside 1 to %d, not processed\n", j + 1, static_cast<int>(k),
                  pelko4_nnode);
      r.ignored = 1;
      recs[j] = r;
      continue;
    }
    if (part == 0) {
      if (ids[j] <= kMaxFilePart) std::printf("Polygon %d with %d nodes, flagged as 0\n", j + 1, static_cast<int>(k));
      r.ignored = 1;
    } else {
      ++counts[part - 1].n[quad ? QUAD4 : boundary_list_type(kn)];
    }
    r.nodes = static_cast<uint32_t>(k);
    // The index comes back in a local: r stays in registers and is stored whole.
    uint32_t index = 0;
    if (lists_in_place) {
      // Where it was read, 1-based with its last entry negated: not copied, not written.
      index = static_cast<uint32_t>(list - conn);
    } else if ((quad ? bank_store<4>(nodes, kn, &index) : bank_store(nodes, kn, &index)) != 0) {
      return 1;
    }
    r.bank_index = index;
    recs[j] = r;
  }
  if (run_quads > 0) counts[run_part - 1].n[QUAD4] += run_quads;
  plain_lead = lead;
  // Every polygon a leading plain quad: the last ones, after the pass's last whole block,
  // join the rows written ahead (they stand as read).
  if (rows_ahead.on && lead == n && rows_ahead.end == l.lead) write_rows_ahead(conn, ids, l.lead, n, l.raw);
  return 0;
}

int pelko4_solids() {
  const int n = pelko4_nsolid;
  if (n > 0 && pelko4_temp_array(P4_SOLID_RECS, n, 0, 0) < 0) return 1;
  const int32_t* faces_list = pelko4_nsolid_conn > 0 ? pelko4_ints(P4_CONN) : nullptr;
  poly_rec* polys = pelko4_cache.polys.data();
  solid_rec* recs = pelko4_cache.solids.data();
  type_count_row* counts = pelko4_max_part > 0 ? pelko4_cache.counts.data() : nullptr;
  int64_t at = 0;
  for (int j = 0; j < n; ++j) {
    int32_t faces[6];
    const int k = take_list(faces_list, pelko4_nsolid_conn, &at, 6, faces);
    solid_rec& s = recs[j];
    s = solid_rec{};
    if (k < 4 || k > 6) continue;
    bool outside = false;
    for (int i = 0; i < k; ++i) outside = outside || faces[i] < 0 || faces[i] >= pelko4_npoly;
    if (outside) {
      std::printf("Solid %d with %d faces names a face outside 1 to %d, not processed\n", j + 1, k, pelko4_npoly);
      continue;
    }
    int by_nodes[9] = {};
    for (int i = 0; i < k; ++i) ++by_nodes[polys[faces[i]].nodes];
    int type = -1;
    if (k == 4 && by_nodes[3] == 4) type = TETRA4;
    else if (k == 4 && by_nodes[6] == 4) type = TETRA10;
    else if (k == 5 && by_nodes[4] == 3 && by_nodes[3] == 2) type = PENTA6;
    else if (k == 6 && by_nodes[4] == 6) type = HEXA8;
    else if (k == 6 && by_nodes[8] == 6) type = HEXA20;
    if (type < 0) {
      std::printf("Solid %d with %d faces is invalid.\n", j + 1, k);
      continue;
    }
    const uint32_t p = polys[faces[0]].part;
    bool mixed = false, some_zero = false;
    for (int i = 0; i < k; ++i) {
      mixed = mixed || polys[faces[i]].part != p;
      some_zero = some_zero || polys[faces[i]].part == 0;
    }
    if (mixed && some_zero) {
      std::printf("Solid %d ignored, has some faces flagged as 0\n", j + 1);
      for (int i = 0; i < k; ++i) {
        into_solid(polys[faces[i]], counts);
        polys[faces[i]].ignored = 0;
      }
      continue;
    }
    if (!mixed && p == 0) {
      std::printf("Solid %d ignored, has all %d faces flagged as 0\n", j + 1, k);
      continue;
    }
    s.part = mixed ? 1 : static_cast<int32_t>(p);
    s.mixed = mixed ? 1 : 0;
    for (int i = 0; i < k; ++i)
      if (!mixed || polys[faces[i]].part == 1) into_solid(polys[faces[i]], counts);
    s.faces = static_cast<uint32_t>(k);
    s.type = static_cast<uint32_t>(type);
    if (bank_store(faces, k, &s.bank_index) != 0) return 1;
  }
  return 0;
}

}  // namespace varnix
