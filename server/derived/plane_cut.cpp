#include "server/derived/plane_cut.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "server/core/error.h"
#include "server/core/platform_pool.h"
#include "server/core/utils.h"
#include "server/derived/clip_fields.h"
#include "server/derived/iso_cells.h"
#include "server/derived/iso_engine.h"
#include "server/derived/iso_tables.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/variables.h"

namespace varnix {

/*
 * The plane clip's straight path. A plane clip writes a fresh field and, as a rule, cuts it
 * once: the working set (a record per cell, sorted by its smallest corner value) would cost
 * several times the cut itself, and it pays only when the same field is cut again. Here
 * the field goes to polygons in three passes:
 *
 *   1. map    the part's element types in the order the working set numbers its cells;
 *   2. cross  one pass over every cell's corner values keeps, in ascending cell number,
 *             the cells that are not flat and whose range holds the value: the very cells
 *             the working set's window would hand the cut, in the same order. On the worker
 *             pool each task takes a run of cell numbers and the runs are joined in order,
 *             so the list does not depend on the pool's size;
 *   3. cut    the crossed cells are the engine's window: its cut makes the points, the
 *             polygons and their interpolated values exactly as the working-set path does.
 *
 * The working set is left forgotten (its list held only the crossed cells). A later cut of
 * the same field (a plane moved along its normal, a realtime drag) finds it stale and
 * builds it then, so only repeated cuts pay for the sort.
 */

namespace {

constexpr int kRunCells = 1 << 15;
constexpr int kParallelCells = 1 << 16;

// The cells one run keeps, and how many held the value (flat ones included, as the
// working set counts them: the engine sizes its lists by that count).
struct CrossedRun {
  std::vector<Isocell> cells;
  long span = 0;
  bool failed = false;
};

// Whether the corners' values reach the value from both sides (or touch it). Four or
// eight corners compare four at a time.
template <int N>
inline bool straddles(const float* f, const int32_t* row, int n, float iso) {
#if defined(__SSE2__)
  if constexpr (N == 4 || N == 8) {
    const __m128 v = _mm_set1_ps(iso);
    const __m128 a = _mm_setr_ps(f[row[0]], f[row[1]], f[row[2]], f[row[3]]);
    __m128 le = _mm_cmple_ps(a, v), ge = _mm_cmpge_ps(a, v);
    if constexpr (N == 8) {
      const __m128 b = _mm_setr_ps(f[row[4]], f[row[5]], f[row[6]], f[row[7]]);
      le = _mm_or_ps(le, _mm_cmple_ps(b, v));
      ge = _mm_or_ps(ge, _mm_cmpge_ps(b, v));
    }
    return _mm_movemask_ps(le) != 0 && _mm_movemask_ps(ge) != 0;
  }
#endif
  bool below = false, above = false;
  for (int q = 0; q < n; ++q) {
    const float x = f[row[q]];
    below |= x <= iso;
    above |= x >= iso;
  }
  return below && above;
}

// Cells [b, e) of one type (element numbers within the type; `first` its first cell
// number): the smallest and largest corner value as the working set takes them (the same
// comparisons in the same order, so a NaN or an undefined corner falls out alike), the
// cell kept when its range holds the value and is wider than the float epsilon. A cell
// with an undefined corner is never cut. N corners known at compile time, or 0 to read
// them; Undef whether the field may hold the undefined value.
template <int N, bool Undef>
void cross_cells(const FastArray2<int32_t>& con, int corners, const float* f, long first, long b, long e, float iso,
                 CrossedRun* run) {
  const int n = N > 0 ? N : corners;
  const float u = undef_value, eps = machine_epsilon;
  for (long c = b; c < e; ++c) {
    const int32_t* row = con[static_cast<int>(c)];
    // Most cells lie wholly on one side: a corner at or below and one at or above the value
    // are needed for the range to hold it (the range's ends are corner values), and only
    // those cells take the ordered comparisons below.
    if (!straddles<N>(f, row, n, iso)) continue;
    float v[N > 0 ? N : ISO_MAX_CORNERS];
    for (int q = 0; q < n; ++q) v[q] = f[row[q]];
    float lo = v[0], hi = lo;
    for (int q = 1; q < n; ++q) {
      if (Undef && (lo == u || v[q] == u)) {
        lo = hi = u;
      } else {
        lo = v[q] < lo ? v[q] : lo;
        hi = hi < v[q] ? v[q] : hi;
      }
    }
    if (!(lo <= iso && iso <= hi) || (Undef && lo == u)) continue;
    ++run->span;
    if (hi - lo > eps) run->cells.push_back({static_cast<int32_t>(first + c), lo, hi});
  }
}

template <bool Undef>
void cross_type(const FastArray2<int32_t>& con, int corners, const float* f, long first, long b, long e, float iso,
                CrossedRun* run) {
  switch (corners) {
    case 8: cross_cells<8, Undef>(con, 8, f, first, b, e, iso, run); break;
    case 4: cross_cells<4, Undef>(con, 4, f, first, b, e, iso, run); break;
    default: cross_cells<0, Undef>(con, corners, f, first, b, e, iso, run); break;
  }
}

// One run of cell numbers [b, e) across the map's types.
void cross_run(const PART& p, const float* f, bool undef, long b, long e, float iso, CrossedRun* run) {
  try {
    for_each_map_stretch(b, e, [&](int type, long first, long lo, long hi) {
      const int corners = iso_etype_of(type)->corners;
      const FastArray2<int32_t>& con = *p.ele_con[type];
      if (undef) cross_type<true>(con, corners, f, first, lo - first, hi - first, iso, run);
      else cross_type<false>(con, corners, f, first, lo - first, hi - first, iso, run);
    });
  } catch (const std::bad_alloc&) {
    run->failed = true;
  }
}

bool serves(const PART* p, int slot, int field_var, int realtime) {
  if (realtime || p == nullptr || p->structured_kind != 0 || slot < 0 || slot >= PART_SETTINGS_SLOTS) return false;
  // A field kept from an earlier cut is cut again: the working set pays from here on.
  if (part_settings.iso_field_kind[slot] != FIELD_KIND_PLANE || part_settings.iso_field_rebuilt[slot] != 1)
    return false;
  const NodeField f = iso_node_field(*p, field_var);
  return f.base != nullptr && f.stride == 1;
}

}  // namespace

int plane_cut_polys(int slot, int field_var, int keep_parent, int realtime, float iso) {
  const PART* p = part_at(slot);
  if (!serves(p, slot, field_var, realtime)) return 0;
  const float* f = iso_node_field(*p, field_var).base;
  const FVAR* fv = var_entry(field_var);
  const bool undef = fv != nullptr && fv->any_undef != 0;
  const long total = isocell_map_elems(*p);
  const int runs =
      total < kParallelCells ? 1 : static_cast<int>(std::clamp<long>(total / kRunCells, 1, plat_pool_size() * 4));
  std::vector<CrossedRun> crossed;
  try {
    crossed.resize(static_cast<size_t>(runs));
  } catch (const std::bad_alloc&) {
    VARNIX_ERROR(ERR_MEMORY, "Allocating the plane cut's cell lists");
    iso_forget_cells(0);
    return -1;
  }
  auto begin = [&](int r) { return total * r / runs; };
  plat_parallel_for(
      runs, [&](int r) { cross_run(*p, f, undef, begin(r), begin(r + 1), iso, &crossed[static_cast<size_t>(r)]); });
  long kept = 0, span = 0;
  for (const CrossedRun& r : crossed) {
    if (r.failed) {
      VARNIX_ERROR(ERR_MEMORY, "Allocating the plane cut's cell lists");
      iso_forget_cells(0);
      return -1;
    }
    kept += static_cast<long>(r.cells.size());
    span += r.span;
  }
  if (kept > 0 && init_isocell_lists(static_cast<int>(kept)) < 0) {
    iso_forget_cells(0);
    return -1;
  }
  long at = 0;
  for (const CrossedRun& r : crossed) {
    std::copy(r.cells.begin(), r.cells.end(), isocells.begin() + at);
    at += static_cast<long>(r.cells.size());
  }
  N_isocells = static_cast<int>(kept);
  isocells_sorted = 0;
  const int cut =
      create_isopolys(0, keep_parent, slot, field_var, 0, static_cast<int>(kept) - 1, static_cast<int>(span), iso);
  iso_forget_cells(0);
  return cut < 0 ? -1 : 1;
}

}  // namespace varnix
