#include "server/readers/pelko4/scratch_cache.h"

#include "server/store/data_set.h"
#include "server/store/scratch_pool.h"

namespace varnix {

pelko4_cache_set pelko4_cache;

namespace {

// Calls f(array, tag) with the 1-D array of kinds 1 to 8; 0 for any other kind.
template <class F>
int with_kind(int kind, F&& f) {
  pelko4_cache_set& c = pelko4_cache;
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

}  // namespace

int pelko4_temp_array(int kind, int rows, int cols, int zero_fill) {
  if (kind == P4_TCOORDS) return scratch_grow_2d(pelko4_cache.tcoords, rows, cols, zero_fill, "TA_D2FAST");
  return with_kind(kind, [&](auto& a, const char* tag) { return scratch_grow_1d(a, rows, zero_fill, tag); });
}

void pelko4_temp_array_free(int kind) {
  if (Geom_change != NO_CHANGE) return;
  if (kind == P4_TCOORDS) {
    pelko4_cache.tcoords.clear();
    return;
  }
  with_kind(kind, [](auto& a, const char*) {
    std::remove_reference_t<decltype(a)>().swap(a);
    return 1;
  });
}

void pelko4_cache_reset() { pelko4_cache = pelko4_cache_set{}; }

}  // namespace varnix
