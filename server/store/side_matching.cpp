#include "server/store/side_matching.h"

#include <algorithm>
#include <bit>

#include "server/core/alloc.h"
#include "server/core/error.h"

namespace varnix {

namespace {

// About this many nodes to a bucket: a bucket's keys (some six sides a node) and its
// counting-sort table then stay in the core's own cache.
constexpr int kNodesPerBucket = 512;
// At most this many buckets, so that the scatter's write streams stay few enough to be
// held in cache lines at once.
constexpr int kMaxBuckets = 4096;

struct MatchArrays {
  int shift = 0;
  int buckets = 0;
  bool no_buckets = false;  // the bucket counts could not be had
  Array1<int64_t> start;    // buckets + 1: where each bucket's keys begin
  Array1<int64_t> cursor;   // buckets: pass 1 the counts, pass 2 the next slot
  Array1<SideKey> keys;     // every side, bucket by bucket, in listing order in each
  Array1<SideKey> sorted;   // one bucket sorted by k0
  Array1<int32_t> table;    // the counting sort's table for one bucket's nodes
  Array1<int32_t> order;    // a large group's index array
};
MatchArrays g;

}  // namespace

namespace side_match_detail {

Placing placing;

void begin(int max_k0) {
  const unsigned top = static_cast<unsigned>(std::max(max_k0, 0));
  const unsigned want = top / kNodesPerBucket + 1;
  g.buckets = static_cast<int>(std::min<unsigned>(std::bit_ceil(want), kMaxBuckets));
  g.shift = 0;
  while ((top >> g.shift) >= static_cast<unsigned>(g.buckets)) ++g.shift;
  g.no_buckets = scratch_at_least(g.cursor, static_cast<size_t>(g.buckets), "match_sides") < 0;
  if (g.no_buckets) g.buckets = 0;
  // With no buckets every key is refused, so pass 1 counts nothing.
  placing = Placing{g.no_buckets ? 0u : top, g.shift, g.no_buckets, g.cursor.data(), nullptr};
  std::fill(g.cursor.begin(), g.cursor.begin() + g.buckets, 0);
}

int finish_count(const char* who) {
  if (g.no_buckets) return -1;  // reported by the allocation
  if (placing.bad_key) {
    // The callers check every node number first, so this is a fault of the caller.
    VARNIX_ERROR_NAMED("match_sides", ERR_BAD_PART, "A side names a node outside the part");
    return -1;
  }
  if (scratch_at_least(g.start, static_cast<size_t>(g.buckets) + 1, who) < 0) return -1;
  int64_t total = 0;
  int64_t largest = 0;
  for (int b = 0; b < g.buckets; ++b) {
    g.start[static_cast<size_t>(b)] = total;
    largest = std::max(largest, g.cursor[static_cast<size_t>(b)]);
    total += g.cursor[static_cast<size_t>(b)];
    g.cursor[static_cast<size_t>(b)] = g.start[static_cast<size_t>(b)];
  }
  g.start[static_cast<size_t>(g.buckets)] = total;
  if (scratch_at_least(g.keys, static_cast<size_t>(total), who) < 0) return -1;
  if (scratch_at_least(g.sorted, static_cast<size_t>(largest), who) < 0) return -1;
  if (scratch_at_least(g.table, (size_t{1} << g.shift) + 1, who) < 0) return -1;
  placing.keys = g.keys.data();
  return 1;
}

int bucket_count() { return g.buckets; }

long sorted_bucket(int b, const SideKey** keys) {
  const int64_t first = g.start[static_cast<size_t>(b)];
  const long n = static_cast<long>(g.start[static_cast<size_t>(b) + 1] - first);
  const SideKey* in = g.keys.data() + first;
  const int32_t base = b << g.shift;
  const size_t width = size_t{1} << g.shift;
  int32_t* t = g.table.data();
  std::fill(t, t + width + 1, 0);
  for (long i = 0; i < n; ++i) ++t[static_cast<size_t>(in[i].k0 - base) + 1];
  for (size_t i = 1; i <= width; ++i) t[i] += t[i - 1];
  SideKey* out = g.sorted.data();
  for (long i = 0; i < n; ++i) out[t[static_cast<size_t>(in[i].k0 - base)]++] = in[i];
  *keys = out;
  return n;
}

int sort_group(const SideKey* k, long n, int32_t** order) {
  if (scratch_at_least(g.order, static_cast<size_t>(n), "match_sides") < 0) return -1;
  int32_t* o = g.order.data();
  for (long i = 0; i < n; ++i) o[i] = static_cast<int32_t>(i);
  std::stable_sort(o, o + n,
                   [k](int32_t a, int32_t b) { return k[a].k1 != k[b].k1 ? k[a].k1 < k[b].k1 : k[a].k2 < k[b].k2; });
  *order = o;
  return 1;
}

}  // namespace side_match_detail

void side_matching_reset() {
  g = MatchArrays{};
  side_match_detail::placing = side_match_detail::Placing{};
}

}  // namespace varnix
