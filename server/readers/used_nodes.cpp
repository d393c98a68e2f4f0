#include "server/readers/used_nodes.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "server/core/error.h"
#include "server/core/loops.h"
#include "server/core/platform_pool.h"
#include "server/store/element_types.h"
#include "server/store/part_arrays.h"
#include "server/store/part_table.h"

namespace varnix {

void start_model_part(int slot, int number, int file_label, const char* description, size_t description_cap) {
  PART& p = *Parts[static_cast<size_t>(slot)];
  p.gui_part_num = number;
  p.file_lab_num = static_cast<uint32_t>(file_label) & 0x7fffu;
  p.file_seq_num = 0;
  p.part_type = part_type_code::MODEL;
  p.dimension_state = 0;
  p.elem_maps_built = 0;
  p.nsided_maps_built = 0;
  p.loaded = 0;
  p.nnode = 0;
  for (int& n : p.num_elems) n = 0;
  std::memset(p.description, 0, sizeof p.description);
  std::snprintf(p.description, std::min(description_cap, sizeof p.description), "%s", description);
  ORIG& o = *Origs[static_cast<size_t>(slot)];
  o.nnode = 0;
  for (int& n : o.num_elems) n = 0;
  o.structured_kind = 0;
  part_slot_map[number] = slot;
  part_count = slot + 1;
}

bool UsedNodeMarks::prepare(int count) {
  if (count < 0) return false;
  if (marks_.size() < static_cast<size_t>(count) + 1) {
    Array1<uint8_t>().swap(marks_);
    if (D1CALLOC(marks_, static_cast<size_t>(count) + 1, "used node marks") < 0) {
      count_ = 0;
      return false;
    }
  }
  count_ = count;
  return true;
}

int32_t* UsedNodeMarks::Room::take(size_t n) {
  if (n > size) {
    ints.reset();
    size = 0;
    ints = std::make_unique_for_overwrite<int32_t[]>(n);
    size = n;
  }
  return ints.get();
}

namespace {

// A large pass runs on the worker pool, in pieces of its entries.
int pieces_of(long k) { return static_cast<int>(std::min<long>(std::max<long>(k >> 16, 1), 4L * plat_pool_size())); }

// Where the coordinates of model node m are: base[c][stride * m - shift].
struct NodeSource {
  const float* base[3];
  size_t stride, shift;
  const int32_t* labels;
  explicit NodeSource(const ModelNodeList& model)
      : base{model.x, model.y, model.z}, stride(1), shift(0), labels(model.labels) {
    if (model.xyz != nullptr) {
      // Rows of three, row m - 1 holding model node m.
      for (int c = 0; c < 3; ++c) base[c] = model.xyz + c;
      stride = 3;
      shift = 3;
    }
  }
};

// The part's arrays one numbering fills: node i is model node fm[i].
struct NodeTargets {
  float* xyz[3];
  int32_t* fm;
  int32_t* id;
  // Gives part node i the model node m: its map, coordinates and id.
  void take(int32_t i, int32_t m, const NodeSource& from) const {
    fm[i] = m;
    const size_t at = from.stride * static_cast<size_t>(m) - from.shift;
    xyz[0][i] = from.base[0][at];
    xyz[1][i] = from.base[1][at];
    xyz[2][i] = from.base[2][at];
    id[i] = from.labels != nullptr ? from.labels[m] : m;
  }
};

// The lowest and highest of the k entries at q, taken into *lo and *hi: eight lanes of
// minimum and maximum, which the compiler makes vector code (the AVX2 clone twice the
// width of the baseline).
__attribute__((target_clones("avx2", "default"))) void entry_span(const int32_t* q, long k, int32_t* lo, int32_t* hi) {
  constexpr int kLanes = 8;
  int32_t low[kLanes], high[kLanes];
  for (int j = 0; j < kLanes; ++j) {
    low[j] = *lo;
    high[j] = *hi;
  }
  long c = 0;
  for (; c + kLanes <= k; c += kLanes)
    for (int j = 0; j < kLanes; ++j) {
      const int32_t v = q[c + j];
      low[j] = v < low[j] ? v : low[j];
      high[j] = v > high[j] ? v : high[j];
    }
  for (; c < k; ++c) {
    low[0] = std::min(low[0], q[c]);
    high[0] = std::max(high[0], q[c]);
  }
  for (int j = 0; j < kLanes; ++j) {
    *lo = std::min(*lo, low[j]);
    *hi = std::max(*hi, high[j]);
  }
}

// Entries [from, end) of in made span-relative (shift subtracted, into out, which is in
// itself) when out is given, then marked. SHARED marks as workers that share the marks
// do: each mark is read first and set to the same 1 by a relaxed atomic store, so a node
// of many elements keeps its cache line shared instead of bouncing it with every store.
template <bool SHARED>
void mark_entries(const int32_t* in, int32_t* out, long from, long end, int32_t shift, uint8_t* seen) {
  // A block of entries is shifted by vector code, then marked while it is in the cache.
  constexpr long kStep = 2048;
  for (long c0 = from; c0 < end; c0 += kStep) {
    const long n = std::min(end - c0, kStep);
    if (out != nullptr) {
      int32_t* const q = out + c0;
      const int32_t s = shift;
      for_blocks(n, [q, s](long c) { q[c] -= s; });
    }
    const int32_t* const q = in + c0;
    if constexpr (SHARED) {
      for (long c = 0; c < n; ++c) {
        std::atomic_ref<uint8_t> a(seen[q[c]]);
        if (a.load(std::memory_order_relaxed) == 0) a.store(1, std::memory_order_relaxed);
      }
    } else {
      // Four marks a step: one a step is bound by the loop's own count, not the stores.
      long c = 0;
      for (; c + 4 <= n; c += 4) {
        const int32_t a = q[c], b = q[c + 1], d = q[c + 2], e = q[c + 3];
        seen[a] = 1;
        seen[b] = 1;
        seen[d] = 1;
        seen[e] = 1;
      }
      for (; c < n; ++c) seen[q[c]] = 1;
    }
  }
}

// Quads [from, end) of the rows at q checked for the two chains of a structured surface's
// quads, each made of steps of 0 or 1: chain A the first two entries of every quad in
// turn (a0 b0 a1 b1 ...), chain B the last two in reverse (d0 c0 d1 c1 ...), the steps
// within each quad and to the next quad before `link_end` (a later quad may be another
// piece's, shifted meanwhile). A block at a time: each is checked while unshifted, then
// shifted by s (into out, which is q itself, when out is given) while in the cache; past
// the first step that fails, the blocks are only shifted. Whether every step held.
__attribute__((target_clones("avx2", "default"))) bool shift_quad_chains(const int32_t* q, int32_t* out, long from,
                                                                         long end, long link_end, int32_t s) {
  constexpr long kStep = 512;
  // A difference of 0 or 1 is an unsigned one of at most 1; the entries lie in the model,
  // so no difference overflows.
  auto step = [](int32_t lo, int32_t hi) {
    return static_cast<uint32_t>(static_cast<uint32_t>(hi) - static_cast<uint32_t>(lo) > 1u);
  };
  // Each entry after a block's first quad against the one before it in its chain: a's
  // is the last quad's b (3 back), b's its a (1 back), c's its d (1 on), d's the last
  // quad's c (5 back).
  constexpr int kBefore[4] = {-3, -1, 1, -5};
  auto entries = [&](long c0, long c1) {
    uint32_t b = 0;
    for (long c = c0; c < c1; ++c) b |= step(q[c + kBefore[c & 3]], q[c]);
    return b;
  };
  // Two quads a step, from the third of the block on (so that every load stays in the
  // rows): the four loads of their chain neighbours, one lane of each taken by masks, in
  // vector code (the AVX2 clone one step a vector).
  using Lanes = int32_t __attribute__((vector_size(32)));
  using Words = uint32_t __attribute__((vector_size(32)));
  const Lanes m0 = {-1, 0, 0, 0, -1, 0, 0, 0}, m1 = {0, -1, 0, 0, 0, -1, 0, 0}, m2 = {0, 0, -1, 0, 0, 0, -1, 0},
              m3 = {0, 0, 0, -1, 0, 0, 0, -1};
  uint32_t bad = 0;
  for (long b0 = from; b0 < end; b0 += kStep) {
    const long b1 = std::min(end, b0 + kStep);
    if (bad == 0) {
      bad |= step(q[4 * b0], q[4 * b0 + 1]) | step(q[4 * b0 + 3], q[4 * b0 + 2]);
      const long e = 4 * b1;
      long c = std::min(4 * b0 + 8, e);
      bad |= entries(4 * b0 + 4, c);
      Lanes acc = {};
      for (; c + 8 < e; c += 8) {
        Lanes v, back3, back1, on1, back5;
        std::memcpy(&v, q + c, sizeof v);
        std::memcpy(&back3, q + c - 3, sizeof v);
        std::memcpy(&back1, q + c - 1, sizeof v);
        std::memcpy(&on1, q + c + 1, sizeof v);
        std::memcpy(&back5, q + c - 5, sizeof v);
        const Words diff = reinterpret_cast<Words>(v - ((back3 & m0) | (back1 & m1) | (on1 & m2) | (back5 & m3)));
        acc |= reinterpret_cast<Lanes>(diff > 1u);
      }
      for (int l = 0; l < 8; ++l) bad |= static_cast<uint32_t>(acc[l] != 0);
      bad |= entries(c, e);
      if (b1 < link_end) bad |= step(q[4 * b1 - 3], q[4 * b1]) | step(q[4 * b1 - 2], q[4 * b1 + 3]);
    }
    if (out != nullptr) {
      int32_t* const w = out + 4 * b0;
      for_blocks(4 * (b1 - b0), [w, s](long c) { w[c] -= s; });
    }
  }
  return bad == 0;
}

// The marks among seen[from, end), each 0 or 1: eight a step, summed by one multiply (the
// top byte of w * 0x0101010101010101 is the sum of w's bytes, at most 8 here).
int32_t count_marks(const uint8_t* seen, int32_t from, int32_t end) {
  int32_t c = 0, r = from;
  for (; r + 8 <= end; r += 8) {
    uint64_t w;
    std::memcpy(&w, seen + r, sizeof w);
    c += static_cast<int32_t>((w * 0x0101010101010101ull) >> 56);
  }
  for (; r < end; ++r) c += seen[r];
  return c;
}

// The n rows of three at rows split into their three axes. (Vector shuffles of four rows
// a step gain nothing here: the pass waits on memory.)
void split_rows(const float* rows, long n, float* x, float* y, float* z) {
  for (long i = 0; i < n; ++i) {
    x[i] = rows[3 * i];
    y[i] = rows[3 * i + 1];
    z[i] = rows[3 * i + 2];
  }
}

// Of part nodes [first, end), the ones stream_run takes: from the first whose cells start
// a 16-byte piece of every target array, a multiple of four of them. None when the
// arrays are not aligned alike.
struct StreamedNodes {
  int32_t from = 0, n = 0;
};
StreamedNodes streamed_nodes(const NodeTargets& to, int32_t first, int32_t end) {
  auto offset = [](const void* p) { return reinterpret_cast<uintptr_t>(p) & 15u; };
  const uintptr_t o = offset(to.fm + first);
  bool alike = o % 4 == 0 && offset(to.id + first) == o;
  for (int c = 0; c < 3 && to.xyz[0] != nullptr; ++c) alike = alike && offset(to.xyz[c] + first) == o;
  if (!alike) return {};
  const int32_t from = first + static_cast<int32_t>((16 - o) % 16 / 4);
  return {from, std::max<int32_t>(0, (end - from) / 4 * 4)};
}

// The four rows of three at r split into cells i..i + 3 (16-byte aligned) of the three
// axes, stored past the cache.
[[gnu::always_inline]] inline void stream_four(const float* r, float* const xyz[3], size_t i) {
  // The rows of four nodes: a = x0 y0 z0 x1, b = y1 z1 x2 y2, c = z2 x3 y3 z3.
  const __m128 a = _mm_loadu_ps(r), b = _mm_loadu_ps(r + 4), c = _mm_loadu_ps(r + 8);
  const __m128 xs = _mm_shuffle_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 2, 3, 0)),
                                   _mm_shuffle_ps(b, c, _MM_SHUFFLE(1, 1, 2, 2)), _MM_SHUFFLE(2, 0, 1, 0));
  const __m128 ys = _mm_shuffle_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 0, 1, 1)),
                                   _mm_shuffle_ps(b, c, _MM_SHUFFLE(2, 2, 3, 3)), _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 zs = _mm_shuffle_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 1, 2, 2)),
                                   _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 3, 0, 0)), _MM_SHUFFLE(2, 0, 2, 0));
  _mm_stream_ps(xyz[0] + i, xs);
  _mm_stream_ps(xyz[1] + i, ys);
  _mm_stream_ps(xyz[2] + i, zs);
}

// The n rows of three at rows split into their three axes, stored past the cache four
// nodes a step from the first node whose cells start a 16-byte piece of all three axes
// (one by one when the axes are not aligned alike): for rows in the cache whose axes are
// not read again soon.
void split_rows_streamed(const float* rows, long n, float* x, float* y, float* z) {
  auto offset = [](const float* p) { return reinterpret_cast<uintptr_t>(p) & 15u; };
  long i = 0;
  const uintptr_t o = offset(x);
  if (n >= 16 && o % 4 == 0 && offset(y) == o && offset(z) == o) {
    i = static_cast<long>((16 - o) % 16 / 4);
    split_rows(rows, i, x, y, z);
    float* const axes[3] = {x, y, z};
    for (; i + 4 <= n; i += 4) stream_four(rows + 3 * i, axes, static_cast<size_t>(i));
    _mm_sfence();
  }
  split_rows(rows + 3 * i, n - i, x + i, y + i, z + i);
}

// Part nodes [first, first + n) (n a multiple of four, the cells of `first` 16-byte
// aligned in every target) of a run of model rows of three without labels: map and ids
// the model nodes, coordinates split from the rows. The arrays are written once and not
// read again by the build, and are far larger than the cache: they are stored past it
// (streaming stores), which saves reading every line in before it is written over.
void stream_run(const NodeTargets& to, const float* xyz, int32_t shift, int32_t first, int32_t n) {
  const __m128i four = _mm_set1_epi32(4);
  __m128i m = _mm_add_epi32(_mm_set1_epi32(first + shift), _mm_setr_epi32(0, 1, 2, 3));
  for (int32_t i = first; i < first + n; i += 4) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(to.fm + i), m);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to.id + i), m);
    m = _mm_add_epi32(m, four);
    // Coordinates split before the pass are the part's already.
    if (to.xyz[0] != nullptr) stream_four(xyz + 3 * (static_cast<size_t>(i + shift) - 1), to.xyz, i);
  }
  // The streamed stores are seen by every later load, of this thread or another.
  _mm_sfence();
}

// Part nodes [first, end) are model nodes first + shift onward, one run: their map, ids
// and coordinates are straight copies of the model's.
void copy_run(const NodeTargets& to, const ModelNodeList& model, int32_t shift, int32_t first, int32_t end) {
  if (end <= first) return;
  const long count = static_cast<long>(end) - first;
  const size_t bytes = static_cast<size_t>(count) * sizeof(int32_t);
  int32_t* const fm = to.fm + first;
  int32_t* const id = to.id + first;
  const int32_t m0 = first + shift;
  // One store a step: the compiler leaves a loop that stores to both the map and the ids
  // scalar, not knowing that they do not overlap.
  for_blocks(count, [fm, m0](long i) { fm[i] = m0 + static_cast<int32_t>(i); });
  // The ids are the model's labels, or else the model node numbers, the map itself.
  std::memcpy(id, model.labels != nullptr ? model.labels + m0 : fm, bytes);
  if (to.xyz[0] == nullptr) return;
  if (model.xyz != nullptr) {
    split_rows(model.xyz + 3 * (static_cast<size_t>(m0) - 1), count, to.xyz[0] + first, to.xyz[1] + first,
               to.xyz[2] + first);
    return;
  }
  const float* axes[3] = {model.x, model.y, model.z};
  for (int c = 0; c < 3; ++c) std::memcpy(to.xyz[c] + first, axes[c] + m0, bytes);
}

// Nodes of a run from which its arrays are streamed: a run of fewer leaves its arrays in
// the cache, where the next pass over them finds them.
constexpr int32_t kStreamedRun = 1 << 15;

// The same, the bulk of a long run of rows of three without labels streamed.
void take_run(const NodeTargets& to, const ModelNodeList& model, int32_t shift, int32_t first, int32_t end) {
  const bool streamed = model.xyz != nullptr && model.labels == nullptr && end - first >= kStreamedRun;
  const StreamedNodes s = streamed ? streamed_nodes(to, first, end) : StreamedNodes{};
  if (s.n == 0) return copy_run(to, model, shift, first, end);
  copy_run(to, model, shift, first, s.from);
  stream_run(to, model.xyz, shift, s.from, s.n);
  copy_run(to, model, shift, s.from + s.n, end);
}

}  // namespace

bool make_split_run(SplitNodeRun& run, int32_t shift, int32_t count) {
  run = SplitNodeRun{};
  if (count <= 0) return false;
  try {
    run.xyz.resize(3);
    for (Array1<float>& axis : run.xyz) {
      resize_for_overwrite(axis, static_cast<size_t>(count) + 1);
      axis[0] = 0.0f;
    }
  } catch (const std::bad_alloc&) {
    run = SplitNodeRun{};
    return false;
  }
  run.shift = shift;
  run.count = count;
  return true;
}

void split_into_run(SplitNodeRun& run, const float* xyz, int32_t from, int32_t end) {
  if (run.count <= 0) return;
  // Part node i is model node i + shift: model nodes shift + 1 .. shift + count.
  const int32_t lo = std::max(from, run.shift);
  const int32_t hi = static_cast<int32_t>(std::min<int64_t>(end, static_cast<int64_t>(run.shift) + run.count));
  if (hi <= lo) return;
  const int32_t i = lo - run.shift + 1;
  split_rows_streamed(xyz + 3 * static_cast<size_t>(lo), hi - lo, run.xyz[0].data() + i, run.xyz[1].data() + i,
                      run.xyz[2].data() + i);
}

bool quad_chains_hold(const int32_t* q, long from, long end) {
  return shift_quad_chains(q, nullptr, from, end, end, 0);
}

// Each chain covers every node from its first entry to its last; when the two ranges meet
// they cover the span.
bool quad_chains_cover(const int32_t* q, long quads) {
  const int32_t a_first = q[0], a_last = q[4 * quads - 3], b_first = q[3], b_last = q[4 * quads - 2];
  return static_cast<int64_t>(b_first) <= static_cast<int64_t>(a_last) + 1 &&
         static_cast<int64_t>(a_first) <= static_cast<int64_t>(b_last) + 1;
}

/*
 * Over the part's own connectivity, five steps:
 *   1. span: the lowest and highest entry (a vector pass that reads only), or the span the
 *      builder measured as it wrote the rows. An entry outside the model refuses the part
 *      before anything changes.
 *   2. mark: every entry made relative to the span (the lowest becomes 1) and marked in a
 *      byte a node; the marks of a span of a million nodes stay in the cache. A part of
 *      quads only whose rows run as a structured surface's do (its quads' first two
 *      entries in turn, and their last two, each a chain of steps of 0 or 1, the two
 *      chains meeting) uses every node of its span: it is checked as it is shifted, and
 *      neither marked nor counted.
 *   3. count: a sweep of the span's marks, when the span is no more than sixteen times the
 *      connectivity (dense); a span far wider (a small part of a large model) has its
 *      nodes listed at their first uses by a second walk of the rows, and the list sorted.
 *   4. take: the marked nodes numbered in ascending model order while their map,
 *      coordinates and ids are taken. A part that uses every node of its span (a part of
 *      rows of a structured-looking model, one part of all the nodes) is numbered by the
 *      shift of step 2: its rows are final already and its nodes are taken as one run of
 *      straight copies.
 *   5. rewrite: any other part's rows through the numbers of step 4.
 * The marks are cleared where they were set, so the next part starts from zeros without a
 * pass over the model; the numbers are read only where a mark was set, so they are never
 * cleared. A part that uses every model node keeps the model's numbering: its span starts
 * at 1 and its rows stay as read.
 *
 * A large part on a pool of several workers takes its span, marks and rewrites in pieces
 * of its entries, counts the marks of each piece of the span, and numbers the pieces from
 * their running counts, so the result is the serial one.
 */
int compact_part_nodes(int slot, const ModelNodeList& model, UsedNodeMarks& marks, const EntrySpan* known,
                       SplitNodeRun* split) {
  PART* p = part_at(slot);
  ORIG* o = slot >= 0 && slot <= MAXPART ? Origs[static_cast<size_t>(slot)].get() : nullptr;
  if (p == nullptr || o == nullptr || marks.count() < model.count) return ERR_BAD_PART;
  const int n = model.count;
  uint8_t* const seen = marks.data();
  long cells = 0;
  for (int t = 0; t < NSIDED; ++t) cells += static_cast<long>(p->num_elems[t]) * nodes_per_element[t];
  struct Rows {
    int t;
    const int32_t* in;
    long k;
  };
  std::vector<Rows> rows;
  // The entries the rows hold: no more nodes than these can be used.
  long entries = 0;
  for (int t = 0; t < NSIDED; ++t) {
    if (p->num_elems[t] == 0 || !p->ele_con[t]) continue;
    rows.push_back({t, p->ele_con[t]->block.data(), static_cast<long>(p->num_elems[t]) * nodes_per_element[t]});
    entries += std::max(rows.back().k, 0L);
  }
  const bool large = plat_pool_size() > 1 && cells >= (1L << 17);
  // 1. span, unless the builder gives it.
  int32_t lo = known != nullptr ? known->lo : INT32_MAX, hi = known != nullptr ? known->hi : INT32_MIN;
  for (size_t j = 0; j < rows.size() && known == nullptr; ++j) {
    const Rows& r = rows[j];
    const int pieces = large ? pieces_of(r.k) : 1;
    std::vector<std::pair<int32_t, int32_t>> spans(static_cast<size_t>(pieces), {INT32_MAX, INT32_MIN});
    plat_parallel_for(pieces, [&](int i) {
      const long from = r.k * i / pieces, end = r.k * (i + 1) / pieces;
      auto& [l, h] = spans[static_cast<size_t>(i)];
      entry_span(r.in + from, end - from, &l, &h);
    });
    for (const auto& [l, h] : spans) {
      lo = std::min(lo, l);
      hi = std::max(hi, h);
    }
  }
  const bool any = lo <= hi;
  const int32_t base = known != nullptr ? known->base : 0;
  if (any && (static_cast<int64_t>(lo) + base < 1 || static_cast<int64_t>(hi) + base > n)) return ERR_BAD_PART;
  const int32_t span = any ? hi - lo + 1 : 0;
  // The rows' entries less shift are the part's nodes; part node i is model node i +
  // model_shift.
  const int32_t shift = any ? lo - 1 : 0;
  const int32_t model_shift = shift + base;
  const bool dense = 16L * cells >= span;
  const bool wide = large && dense;
  // 2. mark. The rows change only when the span does not start at 1.
  std::vector<int32_t*> out(rows.size(), nullptr);
  bool out_shifted = false;
  if (shift != 0)
    for (size_t j = 0; j < rows.size(); ++j) {
      out[j] = p->ele_con[rows[j].t].writable().block.data();
      rows[j].in = out[j];
    }
  // A part of quads only is first checked for a structured surface's chains as its rows
  // are shifted: proven, it uses every node of its span and needs no marks; else its rows
  // are marked as they stand.
  bool chained = any && known != nullptr && known->covered;
  if (chained) {
    for (size_t j = 0; j < rows.size(); ++j)
      if (int32_t* const q = out[j]; q != nullptr) {
        const int32_t s = shift;
        for_blocks(rows[j].k, [q, s](long c) { q[c] -= s; });
      }
  } else if (rows.size() == 1 && rows[0].t == QUAD4 && rows[0].k >= 4) {
    const long quads = rows[0].k / 4;
    const int32_t* const q = rows[0].in;
    const int pieces = large ? pieces_of(rows[0].k) : 1;
    auto quad_start = [&](int i) { return quads * i / pieces; };
    // The steps between pieces, while no piece has been shifted.
    bool held = true;
    for (int i = 1; i < pieces && held; ++i) {
      const long f = quad_start(i);
      held = shift_quad_chains(q, nullptr, f - 1, f, f + 1, 0);
    }
    std::vector<char> piece_held(static_cast<size_t>(pieces), 0);
    plat_parallel_for(pieces, [&](int i) {
      piece_held[static_cast<size_t>(i)] =
          shift_quad_chains(q, out[0], quad_start(i), quad_start(i + 1), quad_start(i + 1), shift);
    });
    for (char h : piece_held) held = held && h != 0;
    chained = held && quad_chains_cover(q, quads);
    // The rows are shifted now: the marks take them as they stand.
    out_shifted = out[0] != nullptr;
  }
  for (size_t j = 0; j < rows.size() && !chained; ++j) {
    const Rows& r = rows[j];
    int32_t* const to = out_shifted ? nullptr : out[j];
    if (!wide) {
      mark_entries<false>(r.in, to, 0, r.k, shift, seen);
      continue;
    }
    const int pieces = pieces_of(r.k);
    plat_parallel_for(
        pieces, [&](int i) { mark_entries<true>(r.in, to, r.k * i / pieces, r.k * (i + 1) / pieces, shift, seen); });
  }
  // 3. count: of each piece of the span in a dense part (one piece but on the pool), or
  // the first uses of a sparse one, in the order met.
  int32_t nn = 0;
  int32_t* used = nullptr;
  const int span_pieces = wide ? pieces_of(span) : 1;
  std::vector<int32_t> before(static_cast<size_t>(span_pieces) + 1, 0);
  auto piece_start = [&](int i) { return static_cast<int32_t>(1 + static_cast<long>(span) * i / span_pieces); };
  auto clear = [&] {
    if (chained) return;
    if (dense) {
      if (span > 0) std::memset(seen + 1, 0, static_cast<size_t>(span));
    } else {
      for (int32_t u = 0; u < nn; ++u) seen[used[u]] = 0;
    }
  };
  // A failure after the marks puts the rows back as they were read.
  auto give_up = [&](int status) {
    clear();
    for (size_t j = 0; j < rows.size(); ++j)
      if (int32_t* const q = out[j]; q != nullptr) {
        const int32_t s = shift;
        for_blocks(rows[j].k, [q, s](long c) { q[c] += s; });
      }
    return status;
  };
  if (chained) {
    nn = span;
  } else if (dense) {
    plat_parallel_for(span_pieces, [&](int i) {
      before[static_cast<size_t>(i) + 1] = count_marks(seen, piece_start(i), piece_start(i + 1));
    });
    for (int i = 0; i < span_pieces; ++i) before[static_cast<size_t>(i) + 1] += before[static_cast<size_t>(i)];
    nn = before[static_cast<size_t>(span_pieces)];
  } else {
    try {
      used = marks.list(static_cast<size_t>(std::min<long>(entries, span)) + 1);
    } catch (const std::bad_alloc&) {
      VARNIX_ERROR(ERR_MEMORY, "Allocating the used node list");
      return give_up(ERR_MEMORY);
    }
    for (const Rows& r : rows)
      for (long c = 0; c < r.k; ++c) {
        const int32_t m = r.in[c];
        if (seen[m] == 1) {
          seen[m] = 2;
          used[nn++] = m;
        }
      }
    std::sort(used, used + nn);
  }
  // Every node of the span used: the rows are final, the nodes one run.
  const bool full = nn > 0 && nn == span;
  int32_t* numbers = nullptr;
  if (!full && nn > 0) {
    try {
      numbers = marks.numbers(static_cast<size_t>(span) + 1);
    } catch (const std::bad_alloc&) {
      VARNIX_ERROR(ERR_MEMORY, "Allocating the used node list");
      return give_up(ERR_MEMORY);
    }
  }
  // The coordinates split before the pass, when they are exactly the part's nodes.
  bool taken = false;
  if (full && split != nullptr && split->count == nn && split->shift == model_shift && split->xyz.size() == 3 &&
      (!p->coords || p->coords->empty())) {
    try {
      p->coords.make() = std::move(split->xyz);
      part_coords_changed(*p);
      taken = true;
    } catch (const std::bad_alloc&) {
      p->coords.reset();
    }
  }
  // Every node's cells are written below, and the unused entry 0 here.
  if ((!taken && inpart_alloc_whole(slot, PCOORD, 0, 3, nn + 1) < 0) ||
      inpart_alloc_whole(slot, NODEID, 0, nn + 1, 0) < 0 || inpart_alloc_whole(slot, FNODE_MAP, 0, nn + 1, 0) < 0)
    return give_up(ERR_MEMORY);
  // 4. take.
  Array2<float>& xyz = p->coords.writable();
  const NodeTargets to{{xyz[0].data(), xyz[1].data(), xyz[2].data()}, p->fnode_map.data(), p->nodeid.data()};
  for (float* axis : to.xyz) axis[0] = 0.0f;
  // The take fills the map and the ids only.
  const NodeTargets to_run = taken ? NodeTargets{{nullptr, nullptr, nullptr}, to.fm, to.id} : to;
  to.fm[0] = 0;
  to.id[0] = 0;
  const NodeSource from(model);
  if (full) {
    plat_parallel_for(span_pieces,
                      [&](int i) { take_run(to_run, model, model_shift, piece_start(i), piece_start(i + 1)); });
  } else if (dense) {
    plat_parallel_for(span_pieces, [&](int i) {
      // Local copies, so the stores through the part's arrays do not make the loop reload
      // the pointers.
      const NodeTargets put = to;
      const NodeSource take = from;
      const uint8_t* const marked = seen;
      int32_t* const number = numbers;
      const int32_t s = model_shift;
      int32_t k = before[static_cast<size_t>(i)];
      for (int32_t r = piece_start(i), end = piece_start(i + 1); r < end; ++r)
        if (marked[r] != 0) {
          number[r] = ++k;
          put.take(k, r + s, take);
        }
    });
  } else {
    for (int32_t u = 0; u < nn; ++u) {
      numbers[used[u]] = u + 1;
      to.take(u + 1, used[u] + model_shift, from);
    }
  }
  // 5. rewrite.
  for (size_t j = 0; j < rows.size() && !full; ++j) {
    const long k = rows[j].k;
    int32_t* q = out[j] != nullptr ? out[j] : p->ele_con[rows[j].t].writable().block.data();
    // Each piece rewrites its own entries.
    const int pieces = large ? pieces_of(k) : 1;
    plat_parallel_for(pieces, [&](int i) {
      int32_t* const q_of = q;
      const int32_t* const number = numbers;
      for (long c = k * i / pieces, end = k * (i + 1) / pieces; c < end; ++c) q_of[c] = number[q_of[c]];
    });
  }
  clear();
  p->nnode = nn;
  o->nnode = nn;
  // Every model node, in ascending order: node i is model node i.
  p->fnode_map_identity = nn == n;
  // One run of the model's nodes: part node i is model node i + model_shift.
  p->fnode_map_run = full ? model_shift : -1;
  return 0;
}

}  // namespace varnix
