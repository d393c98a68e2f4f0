#include "server/derived/iso_cells.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "server/core/error.h"
#include "server/core/options.h"  // undef_value
#include "server/core/platform_pool.h"
#include "server/core/utils.h"  // machine_epsilon
#include "server/derived/iso_tables.h"
#include "server/store/block_model.h"
#include "server/store/part_table.h"
#include "server/store/variables.h"

namespace varnix {

/*
 * The iso-cell working set. Building it is one pass over the part's cells (smallest and
 * largest corner value per cell), a filter that drops cells no iso value can cut (flat
 * ones, and ones with an undefined corner), and one sort by the smallest value. Cutting
 * at a value then visits only the window of cells whose minimum lies in [v - R, v], R the
 * widest kept cell: no other cell can hold v. The window moves from the previous one by
 * two bisections, so a value dragged by a little costs almost nothing.
 *
 * Large parts fill their records on the platform's worker pool, each task its own range
 * of cells, and sort by a stable radix sort whose passes split the same way; the records
 * and their order do not depend on how many workers ran.
 */

std::array<isocell_map_entry, ISOCELL_MAP_MAX> Isocell_map{};
int isocell_map_count = 0;
Array1<Isocell> isocells;
int N_isocells = 0;
int isocells_sorted = 0;
int isocell_lo = 0, isocell_hi = 0;
float last_iso = 0.0f;
float max_cell_range = 0.0f;
float field_max = 0.0f;
int span_count = 0;
int isocell_qstack_limit = 64;
int iso_cache_part = -1, iso_cache_var = -1, iso_cache_kind = -1;

namespace {

constexpr int N_QSTACK = 64;
// Below this many cells a part is filled and sorted on the caller alone.
constexpr int PARALLEL_MIN_CELLS = 1 << 16;
constexpr int RADIX_MIN_CELLS = 1 << 16;

Array1<Isocell> isocell_scratch;  // the radix sort's second buffer

}  // namespace

NodeField iso_node_field(const PART& p, int v) {
  NodeField f;
  if (v < 0 || static_cast<size_t>(v) >= p.va.size() || !p.va[static_cast<size_t>(v)]) return f;
  const PVAR& pv = *p.va[static_cast<size_t>(v)];
  if (!pv.rn) return f;
  if (!pv.rn->sca.empty()) {
    f.base = pv.rn->sca.data();
  } else if (!pv.rn->vec.empty()) {
    f.base = pv.rn->vec.data()->data();
    f.stride = 3;
  } else if (!pv.rn->ten.empty()) {
    f.base = pv.rn->ten.data()->data();
    f.stride = 9;
  }
  return f;
}

namespace {

// Splits n items into at most `parts` ranges of at least `least` items each.
int chunk_count(long n, int least) {
  if (n < PARALLEL_MIN_CELLS) return 1;
  return static_cast<int>(std::clamp<long>(n / least, 1, plat_pool_size() * 4));
}
long chunk_begin(long n, int chunks, int c) { return n * c / chunks; }

// ---- filling -----------------------------------------------------------------------------

// A block without iblanking and with hexahedral cells: each row of cells reads four node
// rows straight, two corner columns at a time, instead of asking for every cell's nodes.
bool fill_plain_hexa_block(const PART& p, const NodeField& f, float* fmax) {
  if (p.structured_kind != 1 || p.cell_type != HEXA8 || f.stride != 1) return false;
  const int I = p.ijk[0].count, J = p.ijk[1].count, K = p.ijk[2].count;
  if (I < 2 || J < 2 || K < 2) return false;
  const long rows = static_cast<long>(J - 1) * (K - 1);
  if (rows * (I - 1) != p.num_cells) return false;
  const long IJ = static_cast<long>(I) * J;
  const int chunks = chunk_count(p.num_cells, 1 << 15);
  std::vector<float> part_max(static_cast<size_t>(chunks), -FLT_MAX);
  plat_parallel_for(chunks, [&](int c) {
    float mx = -FLT_MAX;
    for (long row = chunk_begin(rows, chunks, c); row < chunk_begin(rows, chunks, c + 1); ++row) {
      const long j = row % (J - 1), k = row / (J - 1);
      const float* r00 = f.base + 1 + j * I + k * IJ;
      const float* r01 = r00 + I;
      const float* r10 = r00 + IJ;
      const float* r11 = r10 + I;
      Isocell* out = isocells.data() + row * (I - 1);
      float lo0 = std::min(std::min(r00[0], r01[0]), std::min(r10[0], r11[0]));
      float hi0 = std::max(std::max(r00[0], r01[0]), std::max(r10[0], r11[0]));
      const int cell0 = static_cast<int>(row * (I - 1));
      for (int i = 0; i + 1 < I; ++i) {
        const float lo1 = std::min(std::min(r00[i + 1], r01[i + 1]), std::min(r10[i + 1], r11[i + 1]));
        const float hi1 = std::max(std::max(r00[i + 1], r01[i + 1]), std::max(r10[i + 1], r11[i + 1]));
        const float hi = std::max(hi0, hi1);
        out[i] = {cell0 + i, std::min(lo0, lo1), hi};
        mx = std::max(mx, hi);
        lo0 = lo1;
        hi0 = hi1;
      }
    }
    part_max[static_cast<size_t>(c)] = mx;
  });
  for (float m : part_max) *fmax = std::max(*fmax, m);
  return true;
}

}  // namespace

void fill_isocells_block(int slot, int v) {
  const PART* p = part_at(slot);
  if (p == nullptr) return;
  const NodeField f = iso_node_field(*p, v);
  if (f.base == nullptr) return;
  field_max = f.at(1);
  if (fill_plain_hexa_block(*p, f, &field_max)) return;
  const int type = p->cell_type;
  const int corners = type == HEXA8 ? 8 : type == QUAD4 ? 4 : 2;
  const int n = p->num_cells;
  const int chunks = chunk_count(n, 1 << 14);
  std::vector<float> part_max(static_cast<size_t>(chunks), -FLT_MAX);
  plat_parallel_for(chunks, [&](int c) {
    float mx = -FLT_MAX;
    int nodes[8];
    for (long i = chunk_begin(n, chunks, c); i < chunk_begin(n, chunks, c + 1); ++i) {
      Isocell& r = isocells[static_cast<size_t>(i)];
      if (block_elem_nodes(slot, type, static_cast<int>(i), nodes, 0) != 1) {
        r = {-1, FLT_MAX, FLT_MAX};
        continue;
      }
      float lo = f.at(nodes[0]), hi = lo;
      for (int k = 1; k < corners; ++k) {
        const float x = f.at(nodes[k]);
        lo = std::min(lo, x);
        hi = std::max(hi, x);
      }
      r = {static_cast<int>(i), lo, hi};
      mx = std::max(mx, hi);
    }
    part_max[static_cast<size_t>(c)] = mx;
  });
  for (float m : part_max) field_max = std::max(field_max, m);
}

void fill_isocells_elems(int slot, int v) {
  const PART* p = part_at(slot);
  if (p == nullptr || isocell_map_count == 0) return;
  const NodeField f = iso_node_field(*p, v);
  if (f.base == nullptr) return;
  const FVAR* fv = var_entry(v);
  const bool undef = fv != nullptr && fv->any_undef != 0;
  const float u = undef_value;
  {
    const int t0 = Isocell_map[0].type;
    field_max = p->num_elems[t0] > 0 ? f.at((*p->ele_con[t0])[0][0]) : 0.0f;
  }
  struct Range {
    int entry;
    long begin, end;
  };
  std::vector<Range> ranges;
  for (int k = 0; k < isocell_map_count; ++k) {
    const long first = k == 0 ? 0 : Isocell_map[static_cast<size_t>(k) - 1].cumulative;
    const long count = Isocell_map[static_cast<size_t>(k)].cumulative - first;
    const int chunks = chunk_count(count, 1 << 14);
    for (int c = 0; c < chunks; ++c) ranges.push_back({k, chunk_begin(count, chunks, c), chunk_begin(count, chunks, c + 1)});
  }
  std::vector<float> part_max(ranges.size(), -FLT_MAX);
  plat_parallel_for(static_cast<int>(ranges.size()), [&](int ri) {
    const Range& rg = ranges[static_cast<size_t>(ri)];
    const int type = Isocell_map[static_cast<size_t>(rg.entry)].type;
    const int first = rg.entry == 0 ? 0 : Isocell_map[static_cast<size_t>(rg.entry) - 1].cumulative;
    const int corners = iso_etype_of(type)->corners;
    const FastArray2<int32_t>& con = *p->ele_con[type];
    float mx = -FLT_MAX;
    for (long e = rg.begin; e < rg.end; ++e) {
      const int32_t* row = con[static_cast<int>(e)];
      float lo = f.at(row[0]), hi = lo;
      for (int k = 1; k < corners; ++k) {
        const float x = f.at(row[k]);
        if (undef && (lo == u || x == u)) {
          lo = hi = u;
        } else {
          lo = std::min(lo, x);
          hi = std::max(hi, x);
        }
      }
      isocells[static_cast<size_t>(first + e)] = {static_cast<int>(first + e), lo, hi};
      mx = std::max(mx, hi);
    }
    part_max[static_cast<size_t>(ri)] = mx;
  });
  for (float m : part_max) field_max = std::max(field_max, m);
}

int init_isocell_lists(int n) {
  const size_t want = static_cast<size_t>(n);
  if (isocells.empty()) {
    if (D1CALLOC(isocells, want, "init_isocell_lists") < 0) {
      std::fprintf(stderr, "E>init_isocell_lists:\n  Isocell list D1CALLOC failed at N_isocells = %d \n", N_isocells);
      return -1;
    }
  } else if (isocells.size() < want && D1REALLOC(isocells, want, "init_isocell_lists") < 0) {
    std::fprintf(stderr, "E>init_isocell_lists:\n  Isocell list D1REALLOC failed at N_isocells = %d \n", N_isocells);
    return -1;
  }
  return 1;
}

int create_isolists(int slot, int v, float iso) {
  const PART* p = part_at(slot);
  if (p == nullptr) return -1;
  if (isocell_map_count == 0) {
    if (p->structured_kind != 0) {
      if (p->num_cells > 0) Isocell_map[0] = {p->cell_type, p->num_cells}, isocell_map_count = 1;
    } else {
      int total = 0;
      for (int t = BAR2; t <= HEXA20; ++t) {
        if (p->num_elems[t] <= 0 || !p->ele_con[t]) continue;
        total += p->num_elems[t];
        Isocell_map[static_cast<size_t>(isocell_map_count++)] = {t, total};
      }
    }
  }
  if (isocell_map_count == 0) {
    N_isocells = 0;
    return 1;
  }
  N_isocells = Isocell_map[static_cast<size_t>(isocell_map_count) - 1].cumulative;
  if (N_isocells != 0 && init_isocell_lists(N_isocells) < 0) {
    VARNIX_ERRORF(ERR_MEMORY, "C/RE-ALLOCing Iso-cell lists at N_isocells = %d", N_isocells);
    return -1;
  }
  if (p->structured_kind != 0)
    fill_isocells_block(slot, v);
  else
    fill_isocells_elems(slot, v);

  // Keep, in order, the cells an iso value can cut; count those that hold this one.
  const FVAR* fv = var_entry(v);
  const bool undef = fv != nullptr && fv->any_undef != 0;
  const float u = undef_value, eps = machine_epsilon;
  const int n = N_isocells;
  const int chunks = chunk_count(n, 1 << 15);
  struct Kept {
    long count = 0;
    double range = 0.0;
    int span = 0;
  };
  std::vector<Kept> kept(static_cast<size_t>(chunks));
  plat_parallel_for(chunks, [&](int c) {
    Kept k;
    const long b = chunk_begin(n, chunks, c), e = chunk_begin(n, chunks, c + 1);
    Isocell* list = isocells.data();
    for (long i = b; i < e; ++i) {
      const Isocell r = list[i];
      if (undef && r.min == u) continue;
      if (r.min <= iso && iso <= r.max) ++k.span;
      if (r.max - r.min > eps) {
        k.range = std::max(k.range, static_cast<double>(r.max) - static_cast<double>(r.min));
        list[b + k.count++] = r;
      }
    }
    kept[static_cast<size_t>(c)] = k;
  });
  long total = 0;
  double range = 0.0;
  span_count = 0;
  for (int c = 0; c < chunks; ++c) {
    const Kept& k = kept[static_cast<size_t>(c)];
    const long b = chunk_begin(n, chunks, c);
    if (b != total && k.count > 0) std::memmove(&isocells[static_cast<size_t>(total)], &isocells[static_cast<size_t>(b)], static_cast<size_t>(k.count) * sizeof(Isocell));
    total += k.count;
    range = std::max(range, k.range);
    span_count += k.span;
  }
  // The window's reach: never narrower than a kept cell, so no cell holding a value can
  // fall outside it through rounding.
  max_cell_range = static_cast<float>(range);
  if (static_cast<double>(max_cell_range) < range) max_cell_range = std::nextafter(max_cell_range, FLT_MAX);
  N_isocells = static_cast<int>(total);
  isocells_sorted = 0;
  sort_isocells();
  return 1;
}

// ---- sorting -------------------------------------------------------------------------------

void insertion_sort_isocells(int n, Isocell* a) {
  for (int i = 1; i < n; ++i) {
    const Isocell r = a[i];
    int j = i;
    for (; j > 0 && a[j - 1].min > r.min; --j) a[j] = a[j - 1];
    a[j] = r;
  }
}

void shell_sort_isocells(int n, Isocell* a) {
  int h = 1;
  while (h <= n - 1) h = 3 * h + 1;
  do {
    h /= 3;
    for (int i = h; i < n; ++i) {
      const Isocell r = a[i];
      int j = i;
      for (; j >= h && a[j - h].min > r.min; j -= h) a[j] = a[j - h];
      a[j] = r;
    }
  } while (h > 1);
}

namespace {
int quick_sort_isocells_with(int n, Isocell* a, int stack_cap) {
  int istack[N_QSTACK];
  stack_cap = std::min(stack_cap, N_QSTACK);
  int jstack = 0, l = 0, r = n - 1;
  for (;;) {
    if (r - l < 7) {
      insertion_sort_isocells(r - l + 1, a + l);
      if (jstack == 0) return 1;
      r = istack[--jstack];
      l = istack[--jstack];
      continue;
    }
    std::swap(a[(l + r) / 2], a[l + 1]);
    if (a[l + 1].min > a[r].min) std::swap(a[l + 1], a[r]);
    if (a[l].min > a[r].min) std::swap(a[l], a[r]);
    if (a[l + 1].min > a[l].min) std::swap(a[l + 1], a[l]);
    int i = l + 1, j = r;
    const Isocell pivot = a[l];
    for (;;) {
      do ++i;
      while (a[i].min < pivot.min);
      do --j;
      while (a[j].min > pivot.min);
      if (j < i) break;
      std::swap(a[i], a[j]);
    }
    a[l] = a[j];
    a[j] = pivot;
    jstack += 2;
    if (jstack > stack_cap) {
      std::fprintf(stderr, "E>quick_sort_isocells():  N_QSTACK(%d) < jstack(%d)\n", stack_cap, jstack);
      return -1;
    }
    if (r - i + 1 >= j - l) {
      istack[jstack - 1] = r;
      istack[jstack - 2] = i;
      r = j - 1;
    } else {
      istack[jstack - 1] = j - 1;
      istack[jstack - 2] = l;
      l = i;
    }
  }
}

}  // namespace

int quick_sort_isocells(int n, Isocell* a) { return quick_sort_isocells_with(n, a, isocell_qstack_limit); }

namespace {

// The minimum as an unsigned key in the same order (negative values flipped whole,
// positive ones above them).
inline uint32_t radix_key(float x) {
  uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

// Stable LSD radix sort, three passes of 11 bits, each pass split over the pool: every
// task counts its own range, the counts give each task its place per digit, and every
// task scatters its range in order, so the result is the serial one. The sorted records
// end in the scratch buffer, which then becomes the list.
void radix_sort_isocells(int n) {
  constexpr int BITS = 11, BUCKETS = 1 << BITS;
  if (isocell_scratch.size() < static_cast<size_t>(n) && D1REALLOC(isocell_scratch, isocells.size(), "radix_sort_isocells") < 0) {
    quick_sort_isocells(n, isocells.data());  // no room for the second buffer
    return;
  }
  const int chunks = chunk_count(n, 1 << 16);
  std::vector<std::array<uint32_t, BUCKETS>> count(static_cast<size_t>(chunks));
  Isocell* src = isocells.data();
  Isocell* dst = isocell_scratch.data();
  for (int pass = 0; pass < 3; ++pass) {
    const int shift = pass * BITS;
    plat_parallel_for(chunks, [&](int c) {
      auto& h = count[static_cast<size_t>(c)];
      h.fill(0);
      for (long i = chunk_begin(n, chunks, c); i < chunk_begin(n, chunks, c + 1); ++i)
        ++h[(radix_key(src[i].min) >> shift) & (BUCKETS - 1)];
    });
    uint32_t at = 0;
    for (int d = 0; d < BUCKETS; ++d)
      for (int c = 0; c < chunks; ++c) {
        const uint32_t k = count[static_cast<size_t>(c)][static_cast<size_t>(d)];
        count[static_cast<size_t>(c)][static_cast<size_t>(d)] = at;
        at += k;
      }
    plat_parallel_for(chunks, [&](int c) {
      auto& place = count[static_cast<size_t>(c)];
      for (long i = chunk_begin(n, chunks, c); i < chunk_begin(n, chunks, c + 1); ++i)
        dst[place[(radix_key(src[i].min) >> shift) & (BUCKETS - 1)]++] = src[i];
    });
    std::swap(src, dst);
  }
  // Three passes: the sorted records are in the scratch buffer.
  std::swap(isocells, isocell_scratch);
}

}  // namespace

int sort_isocells() {
  const int n = N_isocells;
  if (n > 1000) {
    if (n >= RADIX_MIN_CELLS) {
      radix_sort_isocells(n);
    } else if (quick_sort_isocells(n, isocells.data()) < 0) {
      // Out of stack: finish with a plain sort rather than leave the list half ordered.
      std::sort(isocells.begin(), isocells.begin() + n, [](const Isocell& a, const Isocell& b) { return a.min < b.min; });
    }
  } else if (n > 20) {
    shell_sort_isocells(n, isocells.data());
  } else {
    insertion_sort_isocells(n, isocells.data());
  }
  isocells_sorted = 1;
  return 1;
}

// ---- the window ----------------------------------------------------------------------------

int isocell_below(int lo, int hi, double key) {
  int l = lo, h = hi + 1;
  while (h - l > 1) {
    const int m = (l + h) / 2;
    if (key > isocells[static_cast<size_t>(m)].min)
      l = m;
    else
      h = m;
  }
  return l;
}

int isocell_upto(int lo, int hi, double key) {
  int l = lo, h = hi + 1;
  while (h - l > 1) {
    const int m = (l + h) / 2;
    if (key >= isocells[static_cast<size_t>(m)].min)
      l = m;
    else
      h = m;
  }
  return l;
}

int iso_window(float v) {
  const int n = N_isocells;
  if (!isocells_sorted) {
    isocell_lo = 0;
    isocell_hi = n - 1;
    last_iso = v;
    return 1;
  }
  if (v > field_max) {
    last_iso = v;
    isocell_lo = isocell_hi = n - 1;
    return 0;
  }
  if (v < isocells[0].min) {
    last_iso = v;
    isocell_lo = isocell_hi = 0;
    return 0;
  }
  // Keys in double: a cell whose minimum is below v - R cannot reach v, and the previous
  // window's bounds are reused only where the same keys prove them.
  const double R = max_cell_range;
  const double key = static_cast<double>(v) - R, last_key = static_cast<double>(last_iso) - R;
  const int lo = std::clamp(isocell_lo, 0, n - 1), hi = std::clamp(isocell_hi, lo, n - 1);
  if (v >= last_iso) {
    isocell_hi = isocell_upto(hi, n - 1, v);
    // Everything up to the old upper cursor lies at or below last_iso; when that is below
    // the new lower key the search may start there.
    const int s = key > static_cast<double>(last_iso) ? hi : lo;
    isocell_lo = isocell_below(s, isocell_hi, key);
  } else {
    isocell_lo = isocell_below(0, lo, key);
    // Everything after the old lower cursor lies at or above the old lower key; when v is
    // below it the upper search may end there.
    const int e = static_cast<double>(v) < last_key ? lo : hi;
    isocell_hi = isocell_upto(isocell_lo, std::max(e, isocell_lo), v);
  }
  last_iso = v;
  return 1;
}

void iso_forget_cells(int free_flag) {
  iso_cache_part = iso_cache_var = iso_cache_kind = -1;
  isocell_map_count = 0;
  N_isocells = 0;
  isocells_sorted = 0;
  if (free_flag) {
    isocell_qstack_limit = N_QSTACK;
    Array1<Isocell>().swap(isocells);
    Array1<Isocell>().swap(isocell_scratch);
  }
}

}  // namespace varnix
