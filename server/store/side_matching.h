// Matching the sides of a part's elements (the edges of its 2-D elements, the faces of
// its 3-D ones) by their node keys: the one pass under the neighbour maps and the border.
// Owns the grow-only arrays the passes sort in.
//
// A side is keyed by three numbers: its smallest node k0 (0..max_k0), and two more that
// the caller derives from its other nodes. Sides with equal keys are one side seen from
// two elements. They pair in the order they are listed: the first two with equal keys
// pair, a third starts anew and pairs with a fourth, and one left over has no partner.
//
// The passes:
//   1. count:   the caller lists every side; each is counted in the bucket of k0's high
//               bits;
//   2. scatter: the caller lists them again, and each key is written into its bucket,
//               in listing order (a few thousand sequential streams);
//   3. match:   bucket by bucket (each small enough to stay in cache), a counting sort
//               by k0 that keeps the listing order, then the sides of each k0 paired.
// A hash chain walked per side costs a cache miss at every step once the mesh outgrows
// the cache, and a miss per side whatever the cache when the node numbers are shuffled, as
// a solver's often are; these passes stream, so the cost per side stays flat with the
// size and the numbering. The pairs and the sides left come out in order of k0, then of
// listing: the order a walk of a table bucketed by k0 meets them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>

#include "server/core/alloc.h"

namespace varnix {

// Grows a grow-only scratch array to at least n entries, contents not kept (the old
// ones are not copied). 1, or -1 (error 1, the block naming `who`; the array then empty).
template <class T>
int scratch_at_least(Array1<T>& a, size_t n, const char* who) {
  if (a.size() >= n) return 1;
  return D1CALLOC(a, n, who);
}

// Sorts the n (2, 3 or 4) node numbers of a side ascending, by a sorting network: no
// branch to mispredict, on a step taken for every side of every element.
inline void sort_side_nodes(int* a, int n) {
  auto order = [a](int i, int j) {
    const int lo = std::min(a[i], a[j]);
    a[j] = std::max(a[i], a[j]);
    a[i] = lo;
  };
  if (n == 4) {
    order(0, 1), order(2, 3), order(0, 2), order(1, 3), order(1, 2);
  } else if (n == 3) {
    order(0, 1), order(1, 2), order(0, 1);
  } else if (n == 2) {
    order(0, 1);
  }
}

struct SideKey {
  int32_t k0, k1, k2;
  int32_t seq;  // listing order, from 0
};

namespace side_match_detail {
// Passes 1 and 2: the buckets of k0's high bits, for keys 0..max_k0.
struct Placing {
  uint32_t max_k0 = 0;
  int shift = 0;
  bool bad_key = false;       // a key outside 0..max_k0 was listed
  int64_t* cursor = nullptr;  // pass 1: the counts; pass 2: each bucket's next slot
  SideKey* keys = nullptr;    // every side, bucket by bucket
};
extern Placing placing;

void begin(int max_k0);
inline void count(int32_t k0) {
  if (static_cast<uint32_t>(k0) > placing.max_k0) {
    placing.bad_key = true;
    return;
  }
  ++placing.cursor[static_cast<uint32_t>(k0) >> placing.shift];
}
// Ends pass 1: allocates the key array and the bucket starts; -1 (error 1, the block
// naming `who`) when they cannot be had.
int finish_count(const char* who);
inline void place(int32_t k0, int32_t k1, int32_t k2, int32_t seq) {
  placing.keys[placing.cursor[static_cast<uint32_t>(k0) >> placing.shift]++] = SideKey{k0, k1, k2, seq};
}
int bucket_count();
// Pass 3 over bucket b: its keys sorted by k0, listing order kept within a k0; returns
// how many and points `keys` at them.
long sorted_bucket(int b, const SideKey** keys);
// A k0 shared by more sides than the small-group scan takes (a fan of elements round one
// node): its sides sorted by (k1, k2, listing), so that equal keys stand together in
// listing order. -1 when the index array cannot be had.
int sort_group(const SideKey* k, long n, int32_t** order);

// The sides of one k0, k[0..n) in listing order: pairs, then the sides left, each in
// listing order. -1 when a large group's index array cannot be had.
template <class Pair, class Lone>
int match_group(const SideKey* k, long n, Pair& pair, Lone& lone) {
  constexpr int kSmall = 32;
  if (n <= kSmall) {
    // The first open side with equal second and third keys pairs with this one; there is
    // never more than one, since two would have paired with each other.
    int open_at[kSmall];
    bool paired[kSmall] = {};
    int open = 0;
    for (int i = 0; i < n; ++i) {
      int hit = -1;
      for (int o = 0; o < open; ++o)
        if (k[open_at[o]].k1 == k[i].k1 && k[open_at[o]].k2 == k[i].k2) {
          hit = o;
          break;
        }
      if (hit < 0) {
        open_at[open++] = i;
        continue;
      }
      pair(k[open_at[hit]].seq, k[i].seq);
      paired[open_at[hit]] = paired[i] = true;
      open_at[hit] = open_at[--open];
    }
    for (int i = 0; i < n; ++i)
      if (!paired[i]) lone(k[i].seq);
    return 1;
  }
  int32_t* order = nullptr;
  if (sort_group(k, n, &order) < 0) return -1;
  // order[] runs through equal keys in listing order: they pair first with second, third
  // with fourth. A paired side is marked by negating its index (plus one).
  for (long i = 0; i + 1 < n;) {
    const SideKey& a = k[order[i]];
    const SideKey& b = k[order[i + 1]];
    if (a.k1 == b.k1 && a.k2 == b.k2) {
      pair(a.seq, b.seq);
      order[i] = -order[i] - 1;
      order[i + 1] = -order[i + 1] - 1;
      i += 2;
    } else {
      ++i;
    }
  }
  // The sides left, back in listing order: their positions in k[] are ascending there.
  int32_t* lonely = order;
  long left = 0;
  for (long i = 0; i < n; ++i)
    if (order[i] >= 0) lonely[left++] = order[i];
  std::sort(lonely, lonely + left);
  for (long i = 0; i < left; ++i) lone(k[lonely[i]].seq);
  return 1;
}
}  // namespace side_match_detail

// Runs the three passes. list(put) lists the sides, calling put(k0, k1, k2) once per side
// in the same order each time it runs (it runs twice), and returns -1 to stop the
// matching; pair(a, b) is called for every pair of sequence numbers (a listed before b),
// lone(seq) for every side left without a partner, in order of k0, then of listing.
// Returns the number of sides, or -1 when list stopped it or the arrays could not be had
// (error 1, the allocation's block naming `who`).
template <class List, class Pair, class Lone>
long match_sides(int max_k0, const char* who, List&& list, Pair&& pair, Lone&& lone) {
  namespace d = side_match_detail;
  d::begin(max_k0);
  long sides = 0;
  if (list([&](int32_t k0, int32_t, int32_t) {
        d::count(k0);
        ++sides;
      }) < 0)
    return -1;
  if (d::finish_count(who) < 0) return -1;
  int32_t seq = 0;
  if (list([&](int32_t k0, int32_t k1, int32_t k2) { d::place(k0, k1, k2, seq++); }) < 0) return -1;
  for (int b = 0; b < d::bucket_count(); ++b) {
    const SideKey* k = nullptr;
    const long n = d::sorted_bucket(b, &k);
    for (long g0 = 0, g1 = 0; g0 < n; g0 = g1) {
      g1 = g0 + 1;
      while (g1 < n && k[g1].k0 == k[g0].k0) ++g1;
      if (g1 - g0 == 1) lone(k[g0].seq);
      else if (d::match_group(k + g0, g1 - g0, pair, lone) < 0) return -1;
    }
  }
  return sides;
}

// Releases the arrays (the reset of the store).
void side_matching_reset();

}  // namespace varnix
