// Global search grid.
//
// Record. Each element of a part becomes one entry: its box over the corner nodes,
// reduced to the two longest axes of the part (primary, secondary) and quantised to 16
// bits over the part's node box, packed as (qmax << 16) | qmin into one word per axis.
// Entries are sorted once by primary qmin, so the elements whose primary range can hold a
// key k form one run of entries: every entry that contains k has k - max_qext <= qmin <= k.
//
// Windows. A window is a range of entries that covers that run. Each record keeps one
// window per trace slot; a new key moves the window from the slot's previous key, each
// bound searched only over the part of the array the move can reach (the record's run
// table of primary minima finds it in a short run instead of by a search over the whole
// array). A slot never sees another slot's keys.
//
// Search. For each entry of the window: both keys inside the entry's quantised ranges,
// for a volume part the third coordinate inside the element's corner range, then the
// Newton point test; the first element that holds the point wins. Any window that covers
// the run gives the same answer, since every entry outside the run fails the key test.
//
// Candidate grid. A window of a part that is wide across the primary axis holds a whole
// slab of it (a cube of n^3 elements: n^2 entries), most of which the key tests reject.
// So the record also files its entries by cell of a coarse grid over the quantised box,
// ascending within each cell; the search walks only the window's entries filed in the
// point's grid cell, with their range words (and, for a volume part, a quantised range on
// the third axis that screens before the coordinates are read). Every entry that can hold
// the point reaches into that cell (the quantisation is monotone), so the answer is the
// one the whole window gives.
//
// Passes of a build: count the entries, allocate, box the part (flat axes widened), order
// the axes, fill and quantise the entries, sort, file them in the candidate grid. On the
// worker pool the box, the fill, the sort and the filing run in stretches of the part, each
// put together so that the record is the one a single thread builds, byte for byte (the
// one thread runs the same code with one stretch).
#include "server/elements/search_grid.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "server/core/alloc.h"
#include "server/core/platform_pool.h"
#include "server/core/utils.h"
#include "server/elements/point_in_element.h"
#include "server/store/block_model.h"
#include "server/store/data_set.h"
#include "server/store/part_arrays.h"

namespace varnix {

const int corner_nodes_per_type[16] = {1, 2, 2, 3, 3, 4, 4, 4, 4, 5, 5, 6, 6, 8, 8, 0};

namespace {

constexpr uint32_t kLow16 = 0xFFFFu;

inline int qmin_of(uint32_t w) { return static_cast<int>(w & kLow16); }
inline int qmax_of(uint32_t w) { return static_cast<int>(w >> 16); }
// k inside [qmin, qmax] (qmax >= qmin): one unsigned compare, a k below qmin wraps high.
inline bool key_inside(uint32_t w, int k) {
  return static_cast<uint32_t>(k) - (w & kLow16) <= (w >> 16) - (w & kLow16);
}

// ---- Stretches of a build on the pool ----

// Items (nodes, elements, entries) a stretch takes at least: below that the hand-over to
// the pool costs more than the stretch saves.
constexpr int kStretchMin = 16384;
// Stretches per thread of a pass whose stretches leave only a few words behind each: more
// than one, so that a thread held up elsewhere on the machine does not hold up the pass.
constexpr int kStretchesPerThread = 4;
constexpr int kMaxStretches = kStretchesPerThread * PLAT_POOL_MAX;

// Stretches of a pass over n items, at most per_thread for each thread of the pool: 1 on a
// one-thread pool or a small part, so that the serial build is the same code.
int stretches_for(long long n, int per_thread) {
  const int pool = plat_pool_size();
  if (pool <= 1) return 1;
  return static_cast<int>(std::clamp(n / kStretchMin, 1LL, static_cast<long long>(pool) * per_thread));
}

// The first item of stretch k of n items cut into `stretches`.
inline int stretch_begin(long long n, int stretches, int k) { return static_cast<int>(n * k / stretches); }

// The view of a part (or skin part) at one time level: the record, connectivity and
// coordinates the search reads.
struct LevelView {
  PART* part = nullptr;
  SRCHG* rec = nullptr;
  int slot = -1;  // for block cells (block_elem_nodes works by slot); -1 for a skin part
  int level = 0;
  const float* c[3] = {nullptr, nullptr, nullptr};
  int ncoords = 0;  // nodes the coordinate rows cover
};

// The part's slot when the record is in the table, else -1.
int slot_of(const PART* part) {
  const int num = part->gui_part_num;
  if (num < 0 || num >= MAXPART) return -1;
  const int s = part_slot_map[num];
  return part_at(s) == part ? s : -1;
}

int covered_nodes(const Array2<float>* c) {
  if (c == nullptr || c->size() < 3) return 0;
  size_t n = (*c)[0].size();
  for (int a = 1; a < 3; ++a) n = std::min(n, (*c)[static_cast<size_t>(a)].size());
  return n == 0 ? 0 : static_cast<int>(n - 1);
}

bool view_of(PART* part, int level, bool skin, int slot, LevelView* v) {
  v->part = part;
  v->slot = skin ? -1 : slot;
  v->level = skin ? 0 : level;
  const bool second = !skin && level == 1;
  v->rec = second ? part->srchg2.get() : part->srchg.get();
  const Array2<float>* c = second ? part->coords2.get() : part->coords.get();
  v->ncoords = covered_nodes(c);
  if (v->ncoords == 0) return false;
  for (int a = 0; a < 3; ++a) v->c[a] = (*c)[static_cast<size_t>(a)].data();
  return v->rec != nullptr;
}

// The corner nodes of an entry's element; false when they cannot be had.
bool corner_nodes(const LevelView& v, int type, int element, int* nodes, int* count) {
  const int k = corner_nodes_per_type[type];
  *count = k;
  if (v.part->structured_kind != 0 && v.slot >= 0) {
    int buf[8];
    if (k > 8 || block_elem_nodes(v.slot, type, element, buf, v.level) != 1) return false;
    for (int j = 0; j < k; ++j) nodes[j] = buf[j];
  } else {
    const bool second = v.level == 1;
    const FastArray2<int32_t>* con = second ? v.part->ele_con2[type].get() : v.part->ele_con[type].get();
    const int n = second ? v.part->num_elems2[type] : v.part->num_elems[type];
    if (con == nullptr || element < 0 || element >= n || element >= con->rows || con->cols < k) return false;
    const int32_t* row = (*con)[element];
    for (int j = 0; j < k; ++j) nodes[j] = row[j];
  }
  for (int j = 0; j < k; ++j)
    if (nodes[j] < 1 || nodes[j] > v.ncoords) return false;
  return true;
}

// ---- Sorting ----

// The parallel arrays of the entries; q2 (the third-axis ranges while a volume part's
// record is built) moves with them when it is there.
struct Entries {
  uint32_t* q0;
  uint32_t* q1;
  SRCH_ELEM* el;
  uint32_t* q2 = nullptr;
  int key(int i) const { return qmin_of(q0[i]); }
  void swap(int i, int j) const {
    std::swap(q0[i], q0[j]);
    std::swap(q1[i], q1[j]);
    std::swap(el[i], el[j]);
    if (q2) std::swap(q2[i], q2[j]);
  }
};

// Straight insertion of entries first..last taken h apart; equal keys keep their order.
void insert_run(const Entries& e, int first, int last, int h) {
  for (int i = first + h; i <= last; ++i) {
    const uint32_t a = e.q0[i], b = e.q1[i], c2 = e.q2 ? e.q2[i] : 0;
    const SRCH_ELEM c = e.el[i];
    const int k = qmin_of(a);
    int j = i;
    while (j - h >= first && e.key(j - h) > k) {
      e.q0[j] = e.q0[j - h];
      e.q1[j] = e.q1[j - h];
      e.el[j] = e.el[j - h];
      if (e.q2) e.q2[j] = e.q2[j - h];
      j -= h;
    }
    e.q0[j] = a;
    e.q1[j] = b;
    e.el[j] = c;
    if (e.q2) e.q2[j] = c2;
  }
}

void shell_sort(const Entries& e, int n) {
  if (n < 2) return;
  int h = 1;
  while (3 * h + 1 <= n - 1) h = 3 * h + 1;
  for (; h >= 1; h /= 3) insert_run(e, 0, n - 1, h);
}

// The median of three of a partition of first..last (last - first >= 7):
// key[first + 1] <= key[first] <= key[last], the pivot at first; the two ends stop the
// scans. The pivot.
int partition_setup(const Entries& e, int first, int last) {
  e.swap((first + last) / 2, first + 1);
  if (e.key(last) < e.key(first + 1)) e.swap(first + 1, last);
  if (e.key(last) < e.key(first)) e.swap(first, last);
  if (e.key(first) < e.key(first + 1)) e.swap(first + 1, first);
  return e.key(first);
}

// The scans and exchanges of a partition from the last exchange made (*i, *j; or
// first + 1, last before the first) until they cross; *i and *j where they stopped.
void partition_scans(const Entries& e, int pivot, int* i_io, int* j_io) {
  int i = *i_io, j = *j_io;
  for (;;) {
    do ++i;
    while (e.key(i) < pivot);
    do --j;
    while (e.key(j) > pivot);
    if (j < i) break;
    e.swap(i, j);
  }
  *i_io = i;
  *j_io = j;
}

// One partition of the quicksort over first..last (last - first >= 7). The two sides
// left are first..*j - 1 and *i..last.
void partition_range(const Entries& e, int first, int last, int* i_out, int* j_out) {
  const int pivot = partition_setup(e, first, last);
  int i = first + 1, j = last;
  partition_scans(e, pivot, &i, &j);
  e.swap(first, j);
  *i_out = i;
  *j_out = j;
}

// partition_range of a long range on the pool. The upward scan stops at the entries from
// first + 2 on whose key is >= the pivot (left stops), the downward one at those up to
// last - 1 whose key is <= it (right stops). While the k-th left stop lies at or below
// the k-th right stop, the k-th exchange is of those two, which the exchanges before it
// have not touched; K, the number of such k, is the largest over positions x of the
// smaller of (left stops up to x, right stops from x on). So the stops are counted per
// block, K is found from the counts (a scan of the block where the two counts meet), and
// the threads make the K exchanges side by side, each a run of ranks from stops found
// before any exchange. The serial scans then go on from the K-th exchange (they cross
// at once): the partition is the serial one.
void partition_on_pool(const Entries& e, int first, int last, int threads, int* i_out, int* j_out) {
  const int pivot = partition_setup(e, first, last);
  const int lo = first + 1;  // the blocks cover lo..last
  const long long span = last - lo + 1;
  const int blocks = std::min(kMaxStretches, threads * kStretchesPerThread);
  auto block_first = [&](int b) { return lo + stretch_begin(span, blocks, b); };
  auto is_left = [&](int p) { return p >= first + 2 && e.key(p) >= pivot; };
  auto is_right = [&](int p) { return p <= last - 1 && e.key(p) <= pivot; };
  std::array<int, kMaxStretches> nl{}, nr{};
  plat_parallel_for(blocks, [&](int b) {
    int l = 0, r = 0;
    for (int p = block_first(b); p < block_first(b + 1); ++p) l += is_left(p), r += is_right(p);
    nl[static_cast<size_t>(b)] = l;
    nr[static_cast<size_t>(b)] = r;
  });
  // left_before[b]: left stops below block b; right_from[b]: right stops in b and above.
  std::array<int, kMaxStretches + 1> left_before{}, right_from{};
  for (int b = 0; b < blocks; ++b) left_before[b + 1] = left_before[b] + nl[static_cast<size_t>(b)];
  for (int b = blocks - 1; b >= 0; --b) right_from[b] = right_from[b + 1] + nr[static_cast<size_t>(b)];
  int K = 0;
  for (int b = 0; b < blocks; ++b) {
    if (std::min(left_before[b + 1], right_from[b]) <= K) continue;
    int cl = left_before[b], cr = right_from[b];
    for (int x = block_first(b); x < block_first(b + 1); ++x) {
      cl += is_left(x);
      K = std::max(K, std::min(cl, cr));
      cr -= is_right(x);
    }
  }
  int i = first + 1, j = last;
  if (K > 0) {
    const int runs = std::min(threads, K);
    auto run_first = [&](int t) { return 1 + stretch_begin(K, runs, t); };  // ranks from 1
    // The k-th left stop (upwards) and the k-th right stop (downwards), from the counts.
    auto left_stop = [&](int k) {
      int b = 0;
      while (left_before[b + 1] < k) ++b;
      int p = block_first(b), c = left_before[b];
      for (;; ++p)
        if (is_left(p) && ++c == k) return p;
    };
    auto right_stop = [&](int k) {
      int b = blocks - 1;
      while (right_from[b] < k) --b;
      int q = block_first(b + 1) - 1, c = right_from[b + 1];
      for (;; --q)
        if (is_right(q) && ++c == k) return q;
    };
    std::array<int, kMaxStretches> from_l{}, from_r{};
    plat_parallel_for(runs, [&](int t) {
      from_l[static_cast<size_t>(t)] = left_stop(run_first(t));
      from_r[static_cast<size_t>(t)] = right_stop(run_first(t));
    });
    // Each run's stops lie between its first ones and the next run's, where no other run
    // exchanges: the keys it reads are still the first ones.
    plat_parallel_for(runs, [&](int t) {
      int p = from_l[static_cast<size_t>(t)], q = from_r[static_cast<size_t>(t)];
      for (int k = run_first(t); k < run_first(t + 1); ++k) {
        if (k > run_first(t)) {
          do ++p;
          while (e.key(p) < pivot);
          do --q;
          while (e.key(q) > pivot);
        }
        e.swap(p, q);
      }
      if (t == runs - 1) i = p, j = q;
    });
  }
  partition_scans(e, pivot, &i, &j);
  e.swap(first, j);
  *i_out = i;
  *j_out = j;
}

// The quicksort of entries first..last. How a range ends up depends on its own entries
// alone, which lets the pool sort disjoint ranges side by side.
int quick_sort_range(const Entries& e, int first, int last) {
  int stack[N_QSTACK + 2];
  int jstack = 0;
  for (;;) {
    if (last - first < 7) {
      if (last > first) insert_run(e, first, last, 1);
      if (jstack == 0) return 1;
      last = stack[--jstack];
      first = stack[--jstack];
      continue;
    }
    int i, j;
    partition_range(e, first, last, &i, &j);
    if (jstack + 2 > N_QSTACK) {
      std::fprintf(stderr, "E>quick_sort_srchg():  N_QSTACK(%d) < jstack(%d)\n", N_QSTACK, jstack + 2);
      return -1;
    }
    // The larger side waits on the stack; the smaller goes on now.
    if (last - i + 1 >= j - first) {
      stack[jstack++] = i;
      stack[jstack++] = last;
      last = j - 1;
    } else {
      stack[jstack++] = first;
      stack[jstack++] = j - 1;
      first = i;
    }
  }
}

int quick_sort(const Entries& e, int n) { return quick_sort_range(e, 0, n - 1); }

// The sort a record of n entries takes: insertion up to 20, Shell sort up to 50, else the
// quicksort. 1, or -1 when the quicksort's stack would overflow.
int sort_entries(const Entries& e, int n) {
  if (n <= 20) insert_run(e, 0, n - 1, 1);
  else if (n <= 50) shell_sort(e, n);
  else return quick_sort(e, n);
  return 1;
}

// Partition rounds of the pool's sort at most, so that a run of poor pivots neither holds
// the pool in rounds nor grows the range lists without bound.
constexpr int kSortRounds = 12;

// The sort of a record on the pool. Once a range is partitioned its two sides are sorted
// apart, each by its own entries alone, so the ranges of a round are partitioned side by
// side (while there are fewer of them than threads, each with the whole pool) and the
// ranges below a stretch's size are sorted whole by the threads: the entries end in the
// serial sort's order, equal keys included. 1, or -1 as the serial sort.
int sort_entries_on_pool(const Entries& e, int n) {
  const int threads = stretches_for(n, 1);
  if (threads <= 1 || n <= 50) return sort_entries(e, n);
  const int leaf = std::max(64, n / (8 * threads));
  struct Range {
    int first, last;
  };
  // Every range still open is at least a leaf long and they are disjoint, so a round holds
  // at most n / leaf of them and leaves twice as many; all is reserved before the first
  // partition, after which the sort can no longer fall back to the serial one.
  const size_t most_open = static_cast<size_t>(n / leaf) + 1;
  std::vector<Range> open, next, leaves;
  try {
    open.reserve(most_open);
    next.reserve(2 * most_open);
    leaves.reserve(2 * most_open * kSortRounds + most_open);
  } catch (const std::bad_alloc&) {
    return sort_entries(e, n);
  }
  open.push_back({0, n - 1});
  for (int round = 0; round < kSortRounds && !open.empty(); ++round) {
    next.resize(2 * open.size());
    auto split = [&](size_t k, bool on_pool) {
      const Range r = open[k];
      int i, j;
      if (on_pool) partition_on_pool(e, r.first, r.last, threads, &i, &j);
      else partition_range(e, r.first, r.last, &i, &j);
      next[2 * k] = {r.first, j - 1};
      next[2 * k + 1] = {i, r.last};
    };
    // Fewer ranges than threads: each range's partition takes the whole pool.
    if (2 * static_cast<int>(open.size()) <= threads)
      for (size_t k = 0; k < open.size(); ++k) split(k, true);
    else plat_parallel_for(static_cast<int>(open.size()), [&](int k) { split(static_cast<size_t>(k), false); });
    open.clear();
    for (const Range& r : next) (r.last - r.first >= leaf ? open : leaves).push_back(r);
  }
  leaves.insert(leaves.end(), open.begin(), open.end());
  // The longest first, so that the last ranges taken are short ones.
  std::sort(leaves.begin(), leaves.end(),
            [](const Range& a, const Range& b) { return a.last - a.first > b.last - b.first; });
  std::atomic<int> taken{0};
  std::atomic<bool> failed{false};
  plat_parallel_for(threads, [&](int) {
    for (size_t k = static_cast<size_t>(taken.fetch_add(1)); k < leaves.size();
         k = static_cast<size_t>(taken.fetch_add(1)))
      if (quick_sort_range(e, leaves[k].first, leaves[k].last) < 0) failed = true;
  });
  return failed ? -1 : 1;
}

}  // namespace

void insertion_sort_srchg(int n, uint32_t* q0, uint32_t* q1, SRCH_ELEM* elems) {
  if (n > 1) insert_run(Entries{q0, q1, elems}, 0, n - 1, 1);
}

void shell_sort_srchg(int n, uint32_t* q0, uint32_t* q1, SRCH_ELEM* elems) { shell_sort(Entries{q0, q1, elems}, n); }

int quick_sort_srchg(int n, uint32_t* q0, uint32_t* q1, SRCH_ELEM* elems) {
  return quick_sort(Entries{q0, q1, elems}, n);
}

// ---- Windows ----

int window_first_not_below(int start, int end, int k, const uint32_t* q0) {
  int lo = start - 1, hi = end;
  while (hi - lo > 1) {
    const int mid = (lo + hi) >> 1;
    if (qmin_of(q0[mid]) >= k) hi = mid;
    else lo = mid;
  }
  return hi;
}

int window_last_not_above(int start, int end, int k, const uint32_t* q0) {
  int lo = start, hi = end + 1;
  while (hi - lo > 1) {
    const int mid = (lo + hi) >> 1;
    if (qmin_of(q0[mid]) <= k) lo = mid;
    else hi = mid;
  }
  return lo;
}

namespace {

// The first entry whose primary minimum is >= k, from the run table (a short search in
// one run of the sorted entries); n when there is none.
int first_at_least(const SRCHG& r, int k) {
  const int n = r.nentries;
  if (k <= 0) return 0;
  if (k > 65535) return n;
  const size_t b = static_cast<size_t>(k >> r.key_shift);
  if (b + 1 >= r.key_first.size()) return n;
  const uint32_t* q0 = r.qxyz[0].data();
  int lo = r.key_first[b], hi = r.key_first[b + 1];
  while (lo < hi) {
    const int mid = (lo + hi) >> 1;
    if (qmin_of(q0[mid]) >= k) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// window_first_not_below and window_last_not_above over the sorted entries give the
// global first index at or above k (last at or below k) held to start..end; the run table
// finds that index without the searches' walk over the record.
int first_not_below(const SRCHG& r, int start, int end, int k) { return std::clamp(first_at_least(r, k), start, end); }
int last_not_above(const SRCHG& r, int start, int end, int k) {
  return std::clamp(k >= 65535 ? r.nentries - 1 : first_at_least(r, k + 1) - 1, start, end);
}

}  // namespace

// A window is moved from the previous one only while that one is a range of entries; an
// empty one (a key beyond either end) starts the next key from scratch, so the bounds
// never leave 0..n-1. A move that goes back by exactly max_qext still reaches the old hi:
// entries whose minimum equals the new key - max_qext can sit past the old lo.
void update_search_window(SRCHG* r, int k, int slot) {
  const int n = r->nentries;
  const int m = r->max_qext;
  const uint32_t* q0 = r->qxyz[0].data();
  int& lo = r->win_lo[slot];
  int& hi = r->win_hi[slot];
  int& last = r->win_key[slot];
  if (k > 65535) {
    lo = n;
    hi = n - 1;
  } else if (n == 0 || k < qmin_of(q0[0]) - m) {
    lo = 0;
    hi = -1;
  } else if (lo < 0 || lo > hi || hi > n - 1) {
    hi = last_not_above(*r, 0, n - 1, k);
    lo = first_not_below(*r, 0, hi, k - m);
  } else if (k > last) {
    const int old_lo = lo, old_hi = hi;
    hi = last_not_above(*r, old_hi, n - 1, k);
    lo = first_not_below(*r, k - last <= m ? old_lo : old_hi, hi, k - m);
  } else if (k < last) {
    const int old_lo = lo, old_hi = hi;
    lo = first_not_below(*r, 0, old_lo, k - m);
    hi = last_not_above(*r, lo, last - k <= m ? old_hi : old_lo, k);
  }
  last = k;
}

int search_key(const SRCHG& r, int a, float v, float eps) {
  const float mn = r.bbox_min[a];
  const float d = v - mn;
  if (std::fabs(d) <= eps) return 0;
  const float range = r.bbox_max[a] - mn;
  // An axis still flat after widening (one node, a bar along an axis) keys everything 0.
  if (!(range > 0.0f)) return 0;
  const float q = d / range * 65535.0f;
  // A point beyond a tiny box can quantise far out; it stays out without overflowing.
  if (!(q < 1.0e9f)) return 1000000000;
  if (q < -1.0e9f) return -1000000000;
  return static_cast<int>(q);
}

// ---- Building ----

namespace {

// The element types a record lists for a part: its cell type for a block, else the
// volume types (volume parts and skin parts of wedge work cells) or the others.
void listed_types(const PART& p, bool skin, int* first, int* last) {
  if (!skin && p.structured_kind != 0) {
    *first = *last = p.cell_type;
  } else if (skin || p.dimension_state == 0) {
    *first = FIRST_3D_TYPE;
    *last = LAST_3D_TYPE;
  } else {
    *first = FIRST_1D_TYPE;
    *last = LAST_2D_TYPE;
  }
}

int listed_count(const PART& p, int type, bool skin) {
  if (!skin && p.structured_kind != 0) return p.num_cells;
  return p.num_elems[type];
}

// The part box over nodes 1..nnode, a flat axis widened by half the smaller extent of the
// other two (taken before any widening).
//
// Nodes 2..nnode go in stretches, each from infinite extremes, folded in stretch order by
// the same comparisons: the first node to reach an extreme still gives it (a -0 before a
// +0 stays -0) and a NaN is passed over as in one loop, so the box is the serial one.
void part_search_box(const float* const c[3], int nnode, float mn[3], float mx[3]) {
  for (int a = 0; a < 3; ++a) mn[a] = mx[a] = c[a][1];
  const long long count = nnode - 1;
  const int stretches = stretches_for(count, kStretchesPerThread);
  struct Extremes {
    float lo[3], hi[3];
  };
  std::array<Extremes, kMaxStretches> got;
  plat_parallel_for(stretches, [&](int k) {
    Extremes x;
    for (int a = 0; a < 3; ++a) {
      x.lo[a] = HUGE_VALF;
      x.hi[a] = -HUGE_VALF;
    }
    const int last = 1 + stretch_begin(count, stretches, k + 1);
    for (int n = 2 + stretch_begin(count, stretches, k); n <= last; ++n)
      for (int a = 0; a < 3; ++a) {
        const float v = c[a][n];
        if (v < x.lo[a]) x.lo[a] = v;
        if (v > x.hi[a]) x.hi[a] = v;
      }
    got[static_cast<size_t>(k)] = x;
  });
  for (int k = 0; k < stretches; ++k)
    for (int a = 0; a < 3; ++a) {
      if (got[static_cast<size_t>(k)].lo[a] < mn[a]) mn[a] = got[static_cast<size_t>(k)].lo[a];
      if (got[static_cast<size_t>(k)].hi[a] > mx[a]) mx[a] = got[static_cast<size_t>(k)].hi[a];
    }
  float ext[3];
  for (int a = 0; a < 3; ++a) ext[a] = mx[a] - mn[a];
  for (int a = 0; a < 3; ++a) {
    if (std::fabs(mx[a] - mn[a]) > machine_epsilon * std::max(std::fabs(mn[a]), std::fabs(mx[a]))) continue;
    const float h = 0.5f * std::min(ext[(a + 1) % 3], ext[(a + 2) % 3]);
    mx[a] += h;
    mn[a] -= h;
  }
}

void fill_axis_order(SRCHG& r) {
  float e[3];
  for (int a = 0; a < 3; ++a) e[a] = r.bbox_max[a] - r.bbox_min[a];
  int p = (e[0] >= e[1] && e[0] >= e[2]) ? 0 : (e[1] >= e[0] && e[1] >= e[2]) ? 1 : 2;
  const int o1 = p == 0 ? 1 : 0, o2 = p == 2 ? 1 : 2;  // the two others in x, y, z order
  const int s = e[o1] >= e[o2] ? o1 : o2;
  r.axis_order[0] = p;
  r.axis_order[1] = s;
  r.axis_order[2] = 3 - p - s;
}

// What a stretch of the entries' fill leaves behind: the entries it wrote and the largest
// primary extent among them.
struct Filled {
  int count = 0;
  int ext = 0;
};

// The entries of the listed elements g0..g1 - 1 (counted through the listed types in
// order), written from entry g0 on; elements whose corners cannot be had are passed over.
Filled fill_stretch(const LevelView& v, bool skin, uint32_t* q2, long long g0, long long g1, float eps) {
  SRCHG& r = *v.rec;
  const PART& p = *v.part;
  int first, last;
  listed_types(p, skin, &first, &last);
  const int a0 = r.axis_order[0], a1 = r.axis_order[1], a2 = r.axis_order[2];
  uint32_t* q0 = r.qxyz[0].data();
  uint32_t* q1 = r.qxyz[1].data();
  SRCH_ELEM* el = r.elems.data();
  const int at = static_cast<int>(g0);
  int m = at, ext = 0;
  long long base = 0;  // the ordinal of type t's first element
  for (int t = first; t <= last && base < g1; ++t) {
    const int count = std::max(0, listed_count(p, t, skin));
    const int e0 = static_cast<int>(std::clamp(g0 - base, 0LL, static_cast<long long>(count)));
    const int e1 = static_cast<int>(std::clamp(g1 - base, 0LL, static_cast<long long>(count)));
    base += count;
    for (int e = e0; e < e1; ++e) {
      // Absent cells of a block with iblanking have no nodes, so no entry.
      int nodes[8], k = 0;
      if (!corner_nodes(v, t, e, nodes, &k)) continue;
      float lo0 = v.c[a0][nodes[0]], hi0 = lo0, lo1 = v.c[a1][nodes[0]], hi1 = lo1;
      for (int j = 1; j < k; ++j) {
        const float x0 = v.c[a0][nodes[j]], x1 = v.c[a1][nodes[j]];
        lo0 = std::min(lo0, x0);
        hi0 = std::max(hi0, x0);
        lo1 = std::min(lo1, x1);
        hi1 = std::max(hi1, x1);
      }
      const uint32_t l0 = static_cast<uint32_t>(search_key(r, a0, lo0, eps)),
                     h0 = static_cast<uint32_t>(search_key(r, a0, hi0, eps));
      const uint32_t l1 = static_cast<uint32_t>(search_key(r, a1, lo1, eps)),
                     h1 = static_cast<uint32_t>(search_key(r, a1, hi1, eps));
      q0[m] = (h0 << 16) | (l0 & kLow16);
      q1[m] = (h1 << 16) | (l1 & kLow16);
      el[m] = SRCH_ELEM{static_cast<int16_t>(t), e};
      if (q2 != nullptr) {
        float lo2 = v.c[a2][nodes[0]], hi2 = lo2;
        for (int j = 1; j < k; ++j) {
          lo2 = std::min(lo2, v.c[a2][nodes[j]]);
          hi2 = std::max(hi2, v.c[a2][nodes[j]]);
        }
        const uint32_t l2 = static_cast<uint32_t>(search_key(r, a2, lo2, eps)),
                       h2 = static_cast<uint32_t>(search_key(r, a2, hi2, eps));
        q2[m] = (h2 << 16) | (l2 & kLow16);
      }
      ext = std::max(ext, static_cast<int>(h0) - static_cast<int>(l0));
      ++m;
    }
  }
  return Filled{m - at, ext};
}

// Entries of every listed element (`count` of them), in type order and element order;
// max_qext and nentries follow. Elements whose corners cannot be had get no entry. q2,
// when given, receives each entry's third-axis range word.
//
// On the pool each stretch of elements writes from the entry of its first element on;
// where elements were passed over, the stretches are then moved down in order to follow
// each other, which gives the one loop's entries.
void fill_search_entries(const LevelView& v, bool skin, uint32_t* q2, long long count) {
  SRCHG& r = *v.rec;
  int first, last;
  listed_types(*v.part, skin, &first, &last);
  r.nentries = 0;
  r.max_qext = 0;
  if (first < FIRST_1D_TYPE || last > LAST_3D_TYPE) return;
  const float eps = machine_epsilon;
  const int stretches = stretches_for(count, kStretchesPerThread);
  std::array<Filled, kMaxStretches> got;
  plat_parallel_for(stretches, [&](int k) {
    got[static_cast<size_t>(k)] =
        fill_stretch(v, skin, q2, stretch_begin(count, stretches, k), stretch_begin(count, stretches, k + 1), eps);
  });
  int m = 0, ext = 0;
  for (int k = 0; k < stretches; ++k) {
    const int at = stretch_begin(count, stretches, k), n = got[static_cast<size_t>(k)].count;
    if (m != at) {
      auto down = [&](auto* a) { std::copy(a + at, a + at + n, a + m); };
      down(r.qxyz[0].data());
      down(r.qxyz[1].data());
      down(r.elems.data());
      if (q2 != nullptr) down(q2);
    }
    m += n;
    ext = std::max(ext, got[static_cast<size_t>(k)].ext);
  }
  r.max_qext = ext;
  r.nentries = m;
}

}  // namespace

// ---- Candidate grid ----

namespace {

// Entries per grid cell the grid aims at, and the most references per entry it may take
// before it is coarsened (elements much larger than a cell would reach into many).
constexpr double kEntriesPerCell = 16.0;
constexpr int64_t kRefsPerEntry = 8;
constexpr int kMaxCellsPerAxis = 4096;

inline int grid_cell(int k, int dim) { return static_cast<int>((static_cast<int64_t>(k) * dim) >> 16); }

struct Span {
  int lo[3], hi[3];
};

// The grid cells an entry's box reaches on each grid axis.
Span entry_span(const SRCHG& r, int i, const uint32_t* q2) {
  Span s;
  const uint32_t w[3] = {r.qxyz[0][i], r.qxyz[1][i], q2 ? q2[i] : 0xFFFF0000u};
  for (int a = 0; a < 3; ++a) {
    s.lo[a] = grid_cell(qmin_of(w[a]), r.grid_dims[a]);
    s.hi[a] = grid_cell(qmax_of(w[a]), r.grid_dims[a]);
  }
  return s;
}

// Cells per axis for about `cells` cells over the box's extents on the grid axes.
void choose_grid_dims(SRCHG& r, bool volume, double cells) {
  const int axes = volume ? 3 : 2;
  double e[3] = {0, 0, 0}, prod = 1.0;
  int used = 0;
  for (int a = 0; a < axes; ++a) {
    e[a] = static_cast<double>(r.bbox_max[r.axis_order[a]]) - r.bbox_min[r.axis_order[a]];
    if (e[a] > 0) prod *= e[a], ++used;
  }
  const double c = used > 0 ? std::pow(cells / prod, 1.0 / used) : 0.0;
  for (int a = 0; a < 3; ++a) {
    double d = a < axes && e[a] > 0 ? std::round(e[a] * c) : 1.0;
    r.grid_dims[a] = static_cast<int>(std::clamp(d, 1.0, static_cast<double>(kMaxCellsPerAxis)));
  }
}

// The references the entries take on the grid of the chosen dims: their cells summed.
int64_t grid_refs(const SRCHG& r, const uint32_t* q2) {
  const int n = r.nentries;
  const int stretches = stretches_for(n, kStretchesPerThread);
  std::array<int64_t, kMaxStretches> got{};
  plat_parallel_for(stretches, [&](int k) {
    int64_t refs = 0;
    for (int i = stretch_begin(n, stretches, k); i < stretch_begin(n, stretches, k + 1); ++i) {
      const Span sp = entry_span(r, i, q2);
      refs += int64_t{sp.hi[0] - sp.lo[0] + 1} * (sp.hi[1] - sp.lo[1] + 1) * (sp.hi[2] - sp.lo[2] + 1);
    }
    got[static_cast<size_t>(k)] = refs;
  });
  int64_t refs = 0;
  for (int k = 0; k < stretches; ++k) refs += got[static_cast<size_t>(k)];
  return refs;
}

// Files the sorted entries. q2: the third-axis range words of a volume part's entries
// (null for another part, whose third axis is not tested). 1, or -1 when the grid cannot
// be allocated.
//
// A counting sort of the references by cell. On the pool the entries go in stretches,
// each with its own row of counts per cell; the exclusive prefix over (cell, stretch) then
// gives each stretch its first slot in every cell, so that each cell holds its entries
// stretch after stretch, ascending as the one loop files them. One stretch counts straight
// into grid_start instead, whose slots walk up to the next cell's first and are then moved
// back.
int build_candidate_grid(SRCHG& r, const uint32_t* q2) {
  const int n = r.nentries;
  double cells = std::max(1.0, n / kEntriesPerCell);
  int64_t refs = 0;
  for (;;) {
    choose_grid_dims(r, q2 != nullptr, cells);
    refs = grid_refs(r, q2);
    if (refs <= kRefsPerEntry * n + 1024 || cells <= 1.0) break;
    cells = std::max(1.0, cells / 8.0);
  }
  const int64_t ncells = int64_t{r.grid_dims[0]} * r.grid_dims[1] * r.grid_dims[2];
  if (refs > INT_MAX || D1CALLOC(r.grid_start, static_cast<size_t>(ncells + 1), "init_search_global - grid") < 0 ||
      D1REALLOC(r.grid_entries, static_cast<size_t>(refs), "init_search_global - grid entries") < 0)
    return -1;
  // The rows of counts are held to about two words per entry.
  const int stretches =
      static_cast<int>(std::min<int64_t>(stretches_for(n, 1), std::max<int64_t>(1, 2 * int64_t{n} / ncells)));
  Array1<int32_t> rows;
  if (stretches > 1 && D1CALLOC(rows, static_cast<size_t>(stretches * ncells), "init_search_global - grid counts") < 0)
    return -1;
  int32_t* start = r.grid_start.data();
  int32_t* slots = stretches > 1 ? rows.data() : start;
  auto each_cell = [&](int i, auto&& f) {
    const Span sp = entry_span(r, i, q2);
    for (int c = sp.lo[2]; c <= sp.hi[2]; ++c)
      for (int b = sp.lo[1]; b <= sp.hi[1]; ++b)
        for (int a = sp.lo[0]; a <= sp.hi[0]; ++a) f(a + r.grid_dims[0] * (b + r.grid_dims[1] * c));
  };
  plat_parallel_for(stretches, [&](int k) {
    int32_t* row = slots + k * ncells;
    for (int i = stretch_begin(n, stretches, k); i < stretch_begin(n, stretches, k + 1); ++i)
      each_cell(i, [&](int cell) { ++row[cell]; });
  });
  int32_t filed = 0;
  for (int64_t c = 0; c < ncells; ++c) {
    const int32_t cell_first = filed;
    for (int k = 0; k < stretches; ++k) {
      const int32_t here = slots[k * ncells + c];
      slots[k * ncells + c] = filed;
      filed += here;
    }
    start[c] = cell_first;
  }
  start[ncells] = filed;
  plat_parallel_for(stretches, [&](int k) {
    int32_t* row = slots + k * ncells;
    for (int i = stretch_begin(n, stretches, k); i < stretch_begin(n, stretches, k + 1); ++i) {
      const SRCH_REF ref{i, {r.qxyz[0][i], r.qxyz[1][i], q2 ? q2[i] : 0xFFFF0000u}};
      each_cell(i, [&](int cell) { r.grid_entries[static_cast<size_t>(row[cell]++)] = ref; });
    }
  });
  if (stretches == 1) {
    for (int64_t c = ncells; c > 0; --c) start[c] = start[c - 1];
    start[0] = 0;
  }
  return 1;
}

// The run table of the sorted entries: about eight entries a run. 1 or -1.
int build_key_runs(SRCHG& r) {
  const int n = r.nentries;
  int runs_log2 = 0;
  while (runs_log2 < 16 && (int64_t{8} << runs_log2) < n) ++runs_log2;
  r.key_shift = 16 - runs_log2;
  const int runs = 1 << runs_log2;
  if (D1REALLOC(r.key_first, static_cast<size_t>(runs) + 1, "init_search_global - key runs") < 0) return -1;
  const uint32_t* q0 = r.qxyz[0].data();
  int i = 0;
  for (int b = 0; b <= runs; ++b) {
    while (i < n && (qmin_of(q0[i]) >> r.key_shift) < b) ++i;
    r.key_first[static_cast<size_t>(b)] = i;
  }
  return 1;
}

}  // namespace

int init_search_global(PART* part, int* skin_flag) {
  if (part == nullptr) return -1;
  const bool skin = skin_flag != nullptr && *skin_flag != 0;
  const int slot = skin ? -1 : slot_of(part);
  if (part->nnode <= 0) {
    std::fprintf(stderr, "E>init_search_global():  Parts[%d]->nnode = 0\n", skin ? part->gui_part_num : slot);
    return -1;
  }
  // A block's cells come by slot; a block outside the table cannot be listed.
  if (!skin && part->structured_kind != 0 && slot < 0) return -1;
  int first, last;
  listed_types(*part, skin, &first, &last);
  long long count = 0;
  if (first >= FIRST_1D_TYPE && last <= LAST_3D_TYPE)
    for (int t = first; t <= last; ++t) count += std::max(0, listed_count(*part, t, skin));
  if (count > INT_MAX) return -1;
  // A record the second time level shares is copied before it is written (the zeroing
  // allocation makes it private).
  const bool fresh = !part->srchg || part->srchg.shared();
  // At least one entry, so that a part without listed elements still has a record.
  const int rows = static_cast<int>(std::max(1LL, count));
  const int owner = skin ? part->gui_part_num : slot;
  const int r = slot >= 0 ? inpart_alloc(slot, SRCHG_A, 0, rows, 0, fresh ? 1 : 0)
                          : skinpart_alloc(part, owner, SRCHG_A, 0, rows, 0, fresh ? 1 : 0);
  if (r < 0) return -1;
  LevelView v;
  v.part = part;
  v.rec = part->srchg.get();
  v.slot = slot;
  v.level = 0;
  v.ncoords = std::min(part->nnode, covered_nodes(part->coords.get()));
  if (v.ncoords <= 0) {
    v.rec->nentries = 0;
    return -1;
  }
  for (int a = 0; a < 3; ++a) v.c[a] = (*part->coords)[static_cast<size_t>(a)].data();
  SRCHG& rec = *v.rec;
  part_search_box(v.c, v.ncoords, rec.bbox_min, rec.bbox_max);
  fill_axis_order(rec);
  // A volume part's third-axis ranges are kept while the record is built: the candidate
  // grid files its entries by them.
  Array1<uint32_t> q2;
  const bool volume = skin || part->dimension_state == 0;
  if (volume && D1CALLOC(q2, static_cast<size_t>(rows), "init_search_global - third axis") < 0) return -1;
  fill_search_entries(v, skin, volume ? q2.data() : nullptr, count);
  const Entries entries{rec.qxyz[0].data(), rec.qxyz[1].data(), rec.elems.data(), volume ? q2.data() : nullptr};
  if (sort_entries_on_pool(entries, rec.nentries) < 0 || build_key_runs(rec) < 0 ||
      build_candidate_grid(rec, volume ? q2.data() : nullptr) < 0) {
    rec.nentries = 0;
    return -1;
  }
  return 1;
}

int init_search_parts(int nparts, const int* slots, int* skin_flag, int force) {
  const bool skin = skin_flag != nullptr && *skin_flag != 0;
  int result = 1;
  for (int i = 0; i < nparts; ++i) {
    PART* p = part_at(slots[i]);
    if (p != nullptr && skin) p = p->skin.get();
    if (p == nullptr) continue;
    if (p->srchg && force == 0) continue;
    if (init_search_global(p, skin_flag) < 0) {
      result = -1;
      continue;
    }
    // Fresh windows; hi and key too, so a fresh slot reads the same whatever came before.
    std::fill(std::begin(p->srchg->win_lo), std::end(p->srchg->win_lo), -1);
    std::fill(std::begin(p->srchg->win_hi), std::end(p->srchg->win_hi), -1);
    std::fill(std::begin(p->srchg->win_key), std::end(p->srchg->win_key), 0);
  }
  return result;
}

float search_time = -1.0f;

void refresh_search_records(int count, const int* slots, float t, const char* failure_message) {
  const bool rebuild =
      (Geom_change == NO_CHANGE && search_time == -1.0f) || (Geom_change != NO_CHANGE && search_time != t);
  int skin = 0;
  if (init_search_parts(count, slots, &skin, rebuild ? 1 : 0) < 0) std::fputs(failure_message, stdout);
  if (rebuild) search_time = t;
}

// ---- Searching ----

namespace {

// The point moved onto the record's box where it lies within a float epsilon of a face.
void snap_to_box(const SRCHG& r, const float in[3], float out[3]) {
  const float eps = machine_epsilon;
  for (int a = 0; a < 3; ++a) {
    float p = in[a];
    if (std::fabs(p - r.bbox_max[a]) <= eps * std::max(std::fabs(p), std::fabs(r.bbox_max[a]))) p = r.bbox_max[a];
    else if (std::fabs(p - r.bbox_min[a]) <= eps * std::max(std::fabs(p), std::fabs(r.bbox_min[a]))) p = r.bbox_min[a];
    out[a] = p;
  }
}

bool outside_box(const SRCHG& r, const float p[3]) {
  const float eps2 = 2.0f * machine_epsilon;
  for (int a = 0; a < 3; ++a)
    if (p[a] < r.bbox_min[a] - eps2 || p[a] > r.bbox_max[a] + eps2) return true;
  return false;
}

// The point's third coordinate inside the element's corner range on the third axis.
bool third_axis_inside(const LevelView& v, int axis, int type, int element, float p) {
  int nodes[8], k = 0;
  if (!corner_nodes(v, type, element, nodes, &k)) return false;
  const float* c = v.c[axis];
  float lo = c[nodes[0]], hi = lo;
  for (int j = 1; j < k; ++j) {
    lo = std::min(lo, c[nodes[j]]);
    hi = std::max(hi, c[nodes[j]]);
  }
  return p >= lo && p <= hi;
}

// One part: 1 with the element and type out when an element of its window holds the point.
int search_one(const LevelView& v, bool skin, bool volume, const SkinSearchMode* mode, int owner_slot,
               const float point[3], int slot, int variable, double* w, double* vec, int* element_out, int* type_out) {
  SRCHG& r = *v.rec;
  if (r.nentries <= 0 || r.qxyz.size() < 2) return 0;
  float p[3];
  snap_to_box(r, point, p);
  if (outside_box(r, p)) return 0;
  const int a0 = r.axis_order[0], a1 = r.axis_order[1], a2 = r.axis_order[2];
  const int k0 = search_key(r, a0, p[a0]);
  const int k1 = search_key(r, a1, p[a1]);
  update_search_window(&r, k0, slot);
  const int lo = std::max(0, r.win_lo[slot]);
  const int hi = std::min(r.nentries - 1, r.win_hi[slot]);
  // Keys outside the box's range pass no entry's test (a part whose third axis is not
  // tested files every entry over the whole of it).
  const int k2 = volume ? search_key(r, a2, p[a2]) : 0;
  if (lo > hi || k0 < 0 || k0 > 65535 || k1 < 0 || k1 > 65535 || k2 < 0 || k2 > 65535) return 0;
  const int cell = grid_cell(k0, r.grid_dims[0]) +
                   r.grid_dims[0] * (grid_cell(k1, r.grid_dims[1]) + r.grid_dims[1] * grid_cell(k2, r.grid_dims[2]));
  if (static_cast<size_t>(cell) + 1 >= r.grid_start.size()) return 0;
  const SRCH_REF* first = r.grid_entries.data() + r.grid_start[static_cast<size_t>(cell)];
  const SRCH_REF* last = r.grid_entries.data() + r.grid_start[static_cast<size_t>(cell) + 1];
  const SRCH_ELEM* el = r.elems.data();
  const SRCH_REF* c = std::lower_bound(first, last, lo, [](const SRCH_REF& a, int i) { return a.entry < i; });
  for (; c != last && c->entry <= hi; ++c) {
    // The third range word only screens: the test of the coordinates below decides.
    if (!key_inside(c->q[0], k0) || !key_inside(c->q[1], k1) || !key_inside(c->q[2], k2)) continue;
    const int i = c->entry;
    const int type = el[i].type, e = el[i].index;
    if (volume && !third_axis_inside(v, a2, type, e, p[a2])) continue;
    double xi = newton_start_coords[0][type], eta = newton_start_coords[1][type], zeta = newton_start_coords[2][type];
    int counter = 0;
    int res;
    if (skin) {
      res = locate_in_skin_cell(p[0], p[1], p[2], v.part, 0, e, type, w, &xi, &eta, &zeta, variable, vec, &counter);
      if (res == POINT_INSIDE && mode->slot == owner_slot && mode->element == e && mode->type == type) continue;
    } else {
      res = locate_in_element(p[0], p[1], p[2], v.part, v.level, e, type, w, &xi, &eta, &zeta, variable, vec, &counter,
                              slot);
    }
    if (res == POINT_INSIDE) {
      *element_out = e;
      *type_out = type;
      return 1;
    }
  }
  return 0;
}

}  // namespace

int search_global(float x, float y, float z, int nparts, const int* slots, int* slot_out, int level, int* element_out,
                  int* type_out, double* w, int variable, double* vec, const SkinSearchMode* mode, int slot) {
  *slot_out = *element_out = *type_out = -1;
  if (slot < 0 || slot >= SRCHG_WINDOW_SLOTS) slot = 0;
  const SkinSearchMode none;
  if (mode == nullptr) mode = &none;
  const bool skin = mode->skin != 0;
  const float point[3] = {x, y, z};
  for (int i = 0; i < nparts; ++i) {
    PART* p = part_at(slots[i]);
    if (p == nullptr) continue;
    PART* target = skin ? p->skin.get() : p;
    if (target == nullptr) continue;
    LevelView v;
    if (!view_of(target, level, skin, slots[i], &v)) continue;
    const bool volume = skin || target->dimension_state == 0;
    int e = -1, t = -1;
    if (search_one(v, skin, volume, mode, slots[i], point, slot, variable, w, vec, &e, &t)) {
      *slot_out = slots[i];
      *element_out = e;
      *type_out = t;
      return 1;
    }
  }
  return 0;
}

}  // namespace varnix
