#include "server/readers/pelko4/scratch_cache.h"

#include <type_traits>
#include <utility>

#include "server/store/data_set.h"
#include "server/store/scratch_pool.h"

namespace varnix {

pelko4_cache_set pelko4_cache;

namespace {

// The blocks of the arrays a reset let go. A new data set's read takes them back instead
// of mapping fresh pages: on a model of millions of nodes, taking and zeroing the pages of
// its scratch arrays costs as much as a pass of the read.
pelko4_cache_set kept_rooms;

// Calls f(array, tag) with the 1-D array of kinds 1 to 8 of c; 0 for any other kind.
template <class F>
int with_kind(pelko4_cache_set& c, int kind, F&& f) {
  switch (kind) {
    case P4_POLY_PART_IDS:
    case P4_CONN:
    case P4_ELEM_SIDES:
    case P4_PART_LIMITS:
    case P4_MOVIE_CONN: return f(c.ints[kind - 1], "TA_D1");
    case P4_TYPE_COUNTS: return f(c.counts, "TA_D1_SLOOP");
    case P4_POLY_RECS: return f(c.polys, "TA_D1_STR");
    case P4_SOLID_RECS: return f(c.solids, "TA_D1_STR");
    default: return 0;
  }
}

// Gives the empty array a of kind the block the kind kept over a reset when that holds
// rows cells or more, cut to rows: it then grows and clears as a fresh block of rows would,
// its cells as a reused array's.
template <class A>
void take_kept_room(A& a, A& kept, size_t rows) {
  if (!a.empty() || rows == 0 || kept.size() < rows) return;
  a.swap(kept);
  a.resize(rows);
}

// Calls f(array, kept) with the 1-D array of the kind in the cache and its kept room.
template <class F>
int with_kept(int kind, F&& f) {
  return with_kind(pelko4_cache, kind, [&](auto& a, const char* tag) {
    return with_kind(kept_rooms, kind, [&](auto& kept, const char*) {
      if constexpr (std::is_same_v<decltype(&a), decltype(&kept)>) return f(a, kept, tag);
      else return 0;
    });
  });
}

}  // namespace

int pelko4_temp_array(int kind, int rows, int cols, int zero_fill) {
  if (kind == P4_TCOORDS) {
    FastArray2<float>& a = pelko4_cache.tcoords;
    FastArray2<float>& kept = kept_rooms.tcoords;
    if (a.empty() && rows > 0 && cols > 0 && kept.rows >= rows && kept.cols == cols) {
      std::swap(a, kept);
      a.block.resize(static_cast<size_t>(rows) * static_cast<size_t>(cols));
      a.rows = rows;
    }
    return scratch_grow_2d(a, rows, cols, zero_fill, "TA_D2FAST");
  }
  return with_kept(kind, [&](auto& a, auto& kept, const char* tag) {
    if (rows > 0) take_kept_room(a, kept, static_cast<size_t>(rows));
    return scratch_grow_1d(a, rows, zero_fill, tag);
  });
}

void pelko4_temp_array_free(int kind) {
  if (Geom_change != NO_CHANGE) return;
  if (kind == P4_TCOORDS) {
    pelko4_cache.tcoords.clear();
    return;
  }
  with_kind(pelko4_cache, kind, [](auto& a, const char*) {
    std::remove_reference_t<decltype(a)>().swap(a);
    return 1;
  });
}

void pelko4_cache_reset() {
  // Each kind keeps the larger of its block and the one kept before.
  pelko4_cache_set& c = pelko4_cache;
  if (c.tcoords.block.size() > kept_rooms.tcoords.block.size()) std::swap(c.tcoords, kept_rooms.tcoords);
  for (int kind = P4_POLY_PART_IDS; kind < PELKO4_KINDS; ++kind)
    with_kept(kind, [](auto& a, auto& kept, const char*) {
      if (a.size() > kept.size()) a.swap(kept);
      return 1;
    });
  pelko4_cache = pelko4_cache_set{};
  size_t bytes = kept_rooms.tcoords.block.size() * sizeof(float);
  for (int kind = P4_POLY_PART_IDS; kind < PELKO4_KINDS; ++kind)
    with_kind(kept_rooms, kind, [&](auto& a, const char*) {
      bytes += a.size() * sizeof(a[0]);
      return 1;
    });
  if (bytes > PELKO4_KEEP_MAX_BYTES) kept_rooms = pelko4_cache_set{};
}

}  // namespace varnix
