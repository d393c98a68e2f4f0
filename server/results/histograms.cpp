#include "server/results/histograms.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "server/core/alloc.h"
#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/results/time_visits.h"
#include "server/store/element_types.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/pvar_cells.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

constexpr int kComponents = 4;  // a vector's magnitude, x, y, z
using Counts = std::array<int, HISTO_BINS>;

// Which values a histogram counts: element types from `first_type` (points only for the
// dynamic one), block nodes by their iblank value (any non-zero, or the part's selection).
struct CountRule {
  int first_type;
  bool node_by_selection;
};
constexpr CountRule kStatic = {1, false};
constexpr CountRule kDynamic = {0, true};

// Hands every counted defined value of v (scalar: 1 component; vector: magnitude, x, y, z)
// to visit(values, part_start) in part slot order; part_start is true for the first value
// of each part and location.
template <class Visit>
void for_each_counted(int v, int type, const CountRule& rule, Visit visit) {
  for (int s = 0; s < part_count; ++s) {
    const PART* p = part_at(s);
    int location = -1;
    if (p == nullptr || !var_on_part(p, v, &location)) continue;
    int has_undefined = 0, has_defined = 0;
    pvar_undef_status(s, v, &has_undefined, &has_defined);
    const PVAR* pv = pvar_of(p->va, v);
    if (!has_defined || pv == nullptr) continue;
    const bool blanked = p->structured_kind == 2 && p->iblank;
    bool start = true;
    auto take = [&](const float* cell) {
      if (cell == nullptr || cell[0] == undef_value) return;
      float c[kComponents] = {cell[0], 0, 0, 0};
      if (type == VECTOR) {
        c[0] = std::sqrt(cell[0] * cell[0] + cell[1] * cell[1] + cell[2] * cell[2]);
        c[1] = cell[0], c[2] = cell[1], c[3] = cell[2];
      }
      visit(c, start);
      start = false;
    };
    if (location == PER_NODE) {
      for (int n = 1; n <= p->nnode; ++n) {
        if (blanked) {
          if (static_cast<size_t>(n) >= p->iblank->size()) continue;
          const int value = (*p->iblank)[static_cast<size_t>(n)].value;
          if (rule.node_by_selection ? (p->iblank_select != 2 && value != p->iblank_select) : value == 0) continue;
        }
        take(pvar_node_cell(pv->rn.get(), type, n));
      }
    } else if (location == PER_ELEM) {
      start = true;
      for (int t = rule.first_type; t <= HEXA20; ++t) {
        const int count = p->structured_kind != 0 && t == p->cell_type ? p->num_cells : p->num_elems[t];
        for (int e = 0; e < count; ++e) {
          if (blanked && t == p->cell_type &&
              (static_cast<size_t>(e) >= p->iblank->size() ||
               ((*p->iblank)[static_cast<size_t>(e)].cell_code & 3u) == 0))
            continue;
          take(pvar_elem_cell(pv->re.get(), type, t, e));
        }
      }
    }
  }
}

// The bin search of "histo static", from the bin of the previous value. It ends when the
// window closes, so a value outside the edges lands in the end bin it runs to (0 or 99)
// instead of searching for ever.
int static_bin(const std::array<float, HISTO_BINS + 1>& e, float v, int b) {
  int lo = 0, hi = HISTO_BINS - 1;
  for (;;) {
    if (v < e[static_cast<size_t>(b)]) {
      if (b <= lo) return lo;
      hi = b;
    } else if (v > e[static_cast<size_t>(b) + 1]) {
      if (b >= hi) return hi;
      lo = b + 1;
    } else {
      return b;
    }
    b = (lo + hi) / 2;
  }
}

// The first bin b with e_b <= v <= e_b+1 (a value on an inner edge in the lower bin).
int first_bin(const std::array<float, HISTO_BINS + 1>& e, float v) {
  const auto it = std::lower_bound(e.begin() + 1, e.end(), v);
  const int b = static_cast<int>(it - e.begin()) - 1;
  return std::clamp(b, 0, HISTO_BINS - 1);
}

// One step of "histo dynamic": per component its range and counts.
struct StepRecord {
  float min[kComponents], max[kComponents];
  Counts counts[kComponents];
};

void scan_step(int v, int type, int ncomp, StepRecord* r) {
  bool any[kComponents] = {};
  for_each_counted(v, type, kDynamic, [&](const float* c, bool) {
    for (int k = 0; k < ncomp; ++k) {
      if (!any[k] || c[k] < r->min[k]) r->min[k] = c[k];
      if (!any[k] || c[k] > r->max[k]) r->max[k] = c[k];
      any[k] = true;
    }
  });
  std::array<std::array<float, HISTO_BINS + 1>, kComponents> edges;
  for (int k = 0; k < ncomp; ++k) {
    if (!any[k]) r->min[k] = r->max[k] = undef_value;
    else edges[static_cast<size_t>(k)] = histo_edges(r->min[k], r->max[k], true);
  }
  if (!any[0]) return;
  for_each_counted(v, type, kDynamic, [&](const float* c, bool) {
    for (int k = 0; k < ncomp; ++k) ++r->counts[k][static_cast<size_t>(first_bin(edges[static_cast<size_t>(k)], c[k]))];
  });
}

}  // namespace

std::array<float, HISTO_BINS + 1> histo_edges(float min, float max, bool widen) {
  std::array<float, HISTO_BINS + 1> e;
  const float w = (max - min) / static_cast<float>(HISTO_BINS);
  e[0] = min;
  for (int b = 1; b <= HISTO_BINS; ++b) e[static_cast<size_t>(b)] = e[static_cast<size_t>(b) - 1] + w;
  if (widen) {
    e[0] -= 100.0f;
    e[HISTO_BINS] += 100.0f;
  }
  return e;
}

void histo_static() {
  const int link = client_connection;
  int v = -1, kind = -1;
  ccrint(link, 1, &v);
  ccrint(link, 1, &kind);
  // At most four ranges count; more are read and dropped.
  float mins[CCP_CHUNK] = {}, maxs[CCP_CHUNK] = {};
  int nmin = 0, nmax = 0;
  ccrfar(link, 1, mins, CCP_CHUNK, &nmin);
  ccrfar(link, 1, maxs, CCP_CHUNK, &nmax);
  if (kind != 0 && kind != 1) return;
  const int ncomp = kind == 1 ? kComponents : 1;
  std::array<std::array<float, HISTO_BINS + 1>, kComponents> edges;
  for (int k = 0; k < ncomp; ++k) edges[static_cast<size_t>(k)] = histo_edges(mins[k], maxs[k], true);
  Counts counts[kComponents] = {};
  const FVAR* f = var_entry(v);
  if (f != nullptr && f->type == (kind == 1 ? VECTOR : SCALAR)) {
    int bin[kComponents] = {};
    for_each_counted(v, f->type, kStatic, [&](const float* c, bool start) {
      for (int k = 0; k < ncomp; ++k) {
        const size_t sk = static_cast<size_t>(k);
        bin[k] = static_bin(edges[sk], c[k], start ? HISTO_BINS / 2 - 1 : bin[k]);
        ++counts[k][static_cast<size_t>(bin[k])];
      }
    });
  }
  for (int k = 0; k < ncomp; ++k) ccsiar(link, counts[k].data(), HISTO_BINS);
}

void variable_minmax_range_dynamic() {
  const int link = client_connection;
  int v = -1, unused = 0, first = 0, last = -1;
  ccrint(link, 1, &v);
  ccrint(link, 1, &unused);
  ccrint(link, 1, &first);
  ccrint(link, 1, &last);
  // A range without a step (also one whose last step lies below the first) is refused
  // before anything is sized; the steps are held to the variable's time set.
  const FVAR* f = var_entry(v);
  if (last < first ||
      (f != nullptr && (f->type == SCALAR || f->type == VECTOR) && !clamp_steps(get_var_tset(v, 0), &first, &last))) {
    ccsint(link, -1);
    return;
  }
  const int type = f != nullptr ? f->type : CONSTANT;
  const int ncomp = type == VECTOR ? kComponents : 1;
  std::vector<StepRecord> steps;
  const size_t n = static_cast<size_t>(last) - static_cast<size_t>(first) + 1;
  if (D1CALLOC(steps, type == SCALAR || type == VECTOR ? n : 1, "variable_minmax_range_dynamic") < 0) {
    ccsint(link, -1);
    return;
  }
  ccsint(link, 1);
  if (type == SCALAR || type == VECTOR) {
    variable_range_over_steps(v, type, first, last, "variable_minmax_range_dynamic",
                              "update results from a tset sim-time array", "update results from the saved time",
                              [&](int step) { scan_step(v, type, ncomp, &steps[static_cast<size_t>(step - first)]); });
  }
  // The merge. A step without a defined value has no range: it adds nothing.
  for (int k = 0; k < ncomp; ++k) {
    float lo = undef_value, hi = undef_value;
    int defined = 0;
    const StepRecord* only = nullptr;
    for (const StepRecord& r : steps) {
      if (r.min[k] == undef_value) continue;
      if (defined == 0 || r.min[k] < lo) lo = r.min[k];
      if (defined == 0 || r.max[k] > hi) hi = r.max[k];
      only = &r;
      ++defined;
    }
    Counts merged{};
    if (type != SCALAR && type != VECTOR) {
      lo = hi = 0.0f;
    } else if (defined == 1) {
      merged = only->counts[k];
    } else if (defined > 1) {
      const auto e = histo_edges(lo, hi, true);
      for (const StepRecord& r : steps) {
        if (r.min[k] == undef_value) continue;
        const float w = (r.max[k] - r.min[k]) / static_cast<float>(HISTO_BINS);
        float lower = r.min[k];
        int m = 0;
        for (int b = 0; b < HISTO_BINS; ++b, lower += w) {
          while (m < HISTO_BINS - 1 && e[static_cast<size_t>(m) + 1] < lower) ++m;
          merged[static_cast<size_t>(m)] += r.counts[k][static_cast<size_t>(b)];
        }
      }
    }
    ccsflt(link, lo);
    ccsflt(link, hi);
    ccsiar(link, merged.data(), HISTO_BINS);
  }
}

}  // namespace varnix
