#include "server/derived/iso_cells.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "server/core/error.h"
#include "server/core/platform_pool.h"
#include "server/core/utils.h"  // machine_epsilon
#include "server/derived/iso_tables.h"
#include "server/store/block_model.h"
#include "server/store/option_values.h"  // undef_value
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

// A run of cell numbers one task fills (and, building, filters).
struct CellRange {
  long begin, end;
};

// What filling a record needs, for any range of the part's cells.
class CellFiller {
 public:
  CellFiller(const PART& p, int slot, int v) : p_(p), slot_(slot), f_(iso_node_field(p, v)) {
    const FVAR* fv = var_entry(v);
    undef_ = fv != nullptr && fv->any_undef != 0;
    block_ = p.structured_kind != 0;
    I_ = p.ijk[0].count;
    J_ = p.ijk[1].count;
    // A block without iblanking and with hexahedral cells reads its node rows straight.
    plain_hexa_ = p.structured_kind == 1 && p.cell_type == HEXA8 && f_.stride == 1 && I_ >= 2 && J_ >= 2 &&
                  p.ijk[2].count >= 2 && static_cast<long>(I_ - 1) * (J_ - 1) * (p.ijk[2].count - 1) == p.num_cells;
  }
  bool ok() const { return f_.base != nullptr; }

  // Ranges of about `least` cells over n; a plain hexa block's cut between rows of cells.
  std::vector<CellRange> plan(long n, int least) const {
    std::vector<CellRange> out;
    const long unit = plain_hexa_ ? I_ - 1 : 1;
    const long units = n / unit;
    const int chunks = chunk_count(n, least);
    for (int c = 0; c < chunks; ++c)
      out.push_back({chunk_begin(units, chunks, c) * unit, chunk_begin(units, chunks, c + 1) * unit});
    return out;
  }

  // The field's value the working set's field_max starts from.
  float first_value() const {
    if (block_) return f_.at(1);
    const int t0 = Isocell_map[0].type;
    return p_.num_elems[t0] > 0 ? f_.at((*p_.ele_con[t0])[0][0]) : 0.0f;
  }

  // Records [b, e); the largest maximum among them.
  float fill(long b, long e) const {
    if (plain_hexa_) return fill_plain_hexa(b, e);
    return block_ ? fill_block(b, e) : fill_elems(b, e);
  }

 private:
  float fill_plain_hexa(long b, long e) const {
    const long IJ = static_cast<long>(I_) * J_;
    float mx = -FLT_MAX;
    for (long row = b / (I_ - 1); row < e / (I_ - 1); ++row) {
      const long j = row % (J_ - 1), k = row / (J_ - 1);
      const float* r00 = f_.base + 1 + j * I_ + k * IJ;
      const float* r01 = r00 + I_;
      const float* r10 = r00 + IJ;
      const float* r11 = r10 + I_;
      Isocell* out = isocells.data() + row * (I_ - 1);
      float lo0 = std::min(std::min(r00[0], r01[0]), std::min(r10[0], r11[0]));
      float hi0 = std::max(std::max(r00[0], r01[0]), std::max(r10[0], r11[0]));
      const int cell0 = static_cast<int>(row * (I_ - 1));
      for (int i = 0; i + 1 < I_; ++i) {
        const float lo1 = std::min(std::min(r00[i + 1], r01[i + 1]), std::min(r10[i + 1], r11[i + 1]));
        const float hi1 = std::max(std::max(r00[i + 1], r01[i + 1]), std::max(r10[i + 1], r11[i + 1]));
        const float hi = std::max(hi0, hi1);
        out[i] = {cell0 + i, std::min(lo0, lo1), hi};
        mx = std::max(mx, hi);
        lo0 = lo1;
        hi0 = hi1;
      }
    }
    return mx;
  }

  float fill_block(long b, long e) const {
    const int type = p_.cell_type;
    const int corners = type == HEXA8 ? 8 : type == QUAD4 ? 4 : 2;
    float mx = -FLT_MAX;
    int nodes[8];
    for (long i = b; i < e; ++i) {
      Isocell& r = isocells[static_cast<size_t>(i)];
      if (block_elem_nodes(slot_, type, static_cast<int>(i), nodes, 0) != 1) {
        r = {-1, FLT_MAX, FLT_MAX};  // absent: no value reaches it
        continue;
      }
      float lo = f_.at(nodes[0]), hi = lo;
      for (int k = 1; k < corners; ++k) {
        const float x = f_.at(nodes[k]);
        lo = std::min(lo, x);
        hi = std::max(hi, x);
      }
      r = {static_cast<int>(i), lo, hi};
      mx = std::max(mx, hi);
    }
    return mx;
  }

  float fill_elems(long b, long e) const {
    const float u = undef_value;
    float mx = -FLT_MAX;
    for_each_map_stretch(b, e, [&](int type, long first, long lo_e, long hi_e) {
      const int corners = iso_etype_of(type)->corners;
      const FastArray2<int32_t>& con = *p_.ele_con[type];
      for (long c = lo_e; c < hi_e; ++c) {
        const int32_t* row = con[static_cast<int>(c - first)];
        float lo = f_.at(row[0]), hi = lo;
        for (int q = 1; q < corners; ++q) {
          const float x = f_.at(row[q]);
          if (undef_ && (lo == u || x == u)) {
            lo = hi = u;
          } else {
            lo = std::min(lo, x);
            hi = std::max(hi, x);
          }
        }
        isocells[static_cast<size_t>(c)] = {static_cast<int>(c), lo, hi};
        mx = std::max(mx, hi);
      }
    });
    return mx;
  }

  const PART& p_;
  int slot_;
  NodeField f_;
  bool undef_ = false, block_ = false, plain_hexa_ = false;
  int I_ = 0, J_ = 0;
};

// field_max: the first value, raised by every task's largest maximum.
void fill_all(int slot, int v, long n) {
  const PART* p = part_at(slot);
  if (p == nullptr) return;
  const CellFiller filler(*p, slot, v);
  if (!filler.ok()) return;
  field_max = filler.first_value();
  const auto ranges = filler.plan(n, 1 << 14);
  std::vector<float> part_max(ranges.size(), -FLT_MAX);
  plat_parallel_for(static_cast<int>(ranges.size()), [&](int c) {
    part_max[static_cast<size_t>(c)] =
        filler.fill(ranges[static_cast<size_t>(c)].begin, ranges[static_cast<size_t>(c)].end);
  });
  for (float m : part_max) field_max = std::max(field_max, m);
}

// ---- the radix sort ------------------------------------------------------------------------

// The minimum as an unsigned key in the same order (negative values flipped whole,
// positive ones above them).
inline uint32_t radix_key(float x) {
  uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

// The digits of a sort: the keys less `base`, `passes` digits of `width` bits.
struct RadixDigits {
  uint32_t base = 0;
  int width = 0, passes = 0;
  uint32_t buckets() const { return 1u << width; }
  uint32_t digit(const Isocell& r, int pass) const {
    return ((radix_key(r.min) - base) >> (pass * width)) & (buckets() - 1);
  }
};

// Digits for keys in [lo, hi]: two passes of up to 13 bits, three of up to 11 past 26 bits;
// none when every key is the same.
RadixDigits radix_digits(uint32_t lo, uint32_t hi) {
  RadixDigits d;
  d.base = lo;
  if (hi <= lo) return d;
  const int bits = 32 - __builtin_clz(hi - lo);
  d.passes = bits <= 26 ? 2 : 3;
  d.width = (bits + d.passes - 1) / d.passes;
  return d;
}

// Stable LSD radix sort. Pass 0 reads the records from `in` (ranges of the list, each with
// its digit-0 counts, so a build can count while it fills); later passes run over the
// whole list in equal ranges. Each pass is split over the pool: the counts give every
// task its place per digit and every task scatters its range in order, so the result is
// the serial one. The sorted records end in the list.
void radix_from(const std::vector<CellRange>& in, std::vector<std::vector<uint32_t>>& count, long n,
                const RadixDigits& d) {
  Isocell* src = isocells.data();
  Isocell* dst = isocell_scratch.data();
  std::vector<CellRange> ranges = in;
  for (int pass = 0; pass < d.passes; ++pass) {
    const int tasks = static_cast<int>(ranges.size());
    if (pass > 0) {
      plat_parallel_for(tasks, [&](int c) {
        auto& h = count[static_cast<size_t>(c)];
        std::fill(h.begin(), h.end(), 0u);
        for (long i = ranges[static_cast<size_t>(c)].begin; i < ranges[static_cast<size_t>(c)].end; ++i)
          ++h[d.digit(src[i], pass)];
      });
    }
    uint32_t at = 0;
    for (uint32_t g = 0; g < d.buckets(); ++g)
      for (int c = 0; c < tasks; ++c) {
        uint32_t& k = count[static_cast<size_t>(c)][g];
        const uint32_t here = k;
        k = at;
        at += here;
      }
    plat_parallel_for(tasks, [&](int c) {
      auto& place = count[static_cast<size_t>(c)];
      for (long i = ranges[static_cast<size_t>(c)].begin; i < ranges[static_cast<size_t>(c)].end; ++i)
        dst[place[d.digit(src[i], pass)]++] = src[i];
    });
    std::swap(src, dst);
    // From here on the records are one compact run, split evenly.
    const int chunks = static_cast<int>(count.size());
    ranges.clear();
    for (int c = 0; c < chunks; ++c) ranges.push_back({chunk_begin(n, chunks, c), chunk_begin(n, chunks, c + 1)});
  }
  if (src != isocells.data()) std::swap(isocells, isocell_scratch);
}

// The second buffer the radix sort scatters into; false when it cannot be had.
bool radix_room(long n) {
  if (isocell_scratch.size() >= static_cast<size_t>(n)) return true;
  try {
    if (alloc_injected_failure()) throw std::bad_alloc();
    isocell_scratch.resize(isocells.size());
    return true;
  } catch (const std::bad_alloc&) {
    Array1<Isocell>().swap(isocell_scratch);
    return false;
  }
}

// The radix sort of a compact list of n records.
void radix_sort_isocells(int n) {
  const int chunks = chunk_count(n, 1 << 16);
  std::vector<std::array<uint32_t, 2>> range(static_cast<size_t>(chunks), {UINT32_MAX, 0});
  plat_parallel_for(chunks, [&](int c) {
    uint32_t lo = UINT32_MAX, hi = 0;
    for (long i = chunk_begin(n, chunks, c); i < chunk_begin(n, chunks, c + 1); ++i) {
      const uint32_t k = radix_key(isocells[static_cast<size_t>(i)].min);
      lo = std::min(lo, k);
      hi = std::max(hi, k);
    }
    range[static_cast<size_t>(c)] = {lo, hi};
  });
  uint32_t lo = UINT32_MAX, hi = 0;
  for (const auto& r : range) lo = std::min(lo, r[0]), hi = std::max(hi, r[1]);
  const RadixDigits d = radix_digits(lo, hi);
  if (d.passes == 0) return;  // one minimum throughout: in order already
  std::vector<CellRange> ranges;
  for (int c = 0; c < chunks; ++c) ranges.push_back({chunk_begin(n, chunks, c), chunk_begin(n, chunks, c + 1)});
  std::vector<std::vector<uint32_t>> count(static_cast<size_t>(chunks), std::vector<uint32_t>(d.buckets()));
  plat_parallel_for(chunks, [&](int c) {
    for (long i = ranges[static_cast<size_t>(c)].begin; i < ranges[static_cast<size_t>(c)].end; ++i)
      ++count[static_cast<size_t>(c)][d.digit(isocells[static_cast<size_t>(i)], 0)];
  });
  radix_from(ranges, count, n, d);
}

// The smallest and largest key of the field's node values: every cell minimum lies
// between them.
std::array<uint32_t, 2> node_key_range(const PART& p, int v) {
  const NodeField f = iso_node_field(p, v);
  const long n = p.nnode;
  const int chunks = chunk_count(n, 1 << 16);
  std::vector<std::array<uint32_t, 2>> r(static_cast<size_t>(chunks), {UINT32_MAX, 0});
  plat_parallel_for(chunks, [&](int c) {
    uint32_t lo = UINT32_MAX, hi = 0;
    for (long i = chunk_begin(n, chunks, c); i < chunk_begin(n, chunks, c + 1); ++i) {
      const uint32_t k = radix_key(f.at(static_cast<int>(i) + 1));
      lo = std::min(lo, k);
      hi = std::max(hi, k);
    }
    r[static_cast<size_t>(c)] = {lo, hi};
  });
  std::array<uint32_t, 2> out = {UINT32_MAX, 0};
  for (const auto& x : r) out = {std::min(out[0], x[0]), std::max(out[1], x[1])};
  return out;
}

}  // namespace

void fill_isocells_block(int slot, int v) {
  const PART* p = part_at(slot);
  if (p != nullptr) fill_all(slot, v, p->num_cells);
}

void fill_isocells_elems(int slot, int v) {
  if (isocell_map_count > 0) fill_all(slot, v, Isocell_map[static_cast<size_t>(isocell_map_count) - 1].cumulative);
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

long isocell_map_elems(const PART& p) {
  isocell_map_count = 0;
  long total = 0;
  for (int t = BAR2; t <= HEXA20; ++t) {
    if (p.num_elems[t] <= 0 || !p.ele_con[t]) continue;
    total += p.num_elems[t];
    Isocell_map[static_cast<size_t>(isocell_map_count++)] = {t, static_cast<int32_t>(total)};
  }
  return total;
}

int create_isolists(int slot, int v, float iso) {
  const PART* p = part_at(slot);
  if (p == nullptr) return -1;
  if (isocell_map_count == 0) {
    if (p->structured_kind != 0) {
      if (p->num_cells > 0) Isocell_map[0] = {p->cell_type, p->num_cells}, isocell_map_count = 1;
    } else {
      isocell_map_elems(*p);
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
  const long n = N_isocells;
  const CellFiller filler(*p, slot, v);
  if (!filler.ok()) {
    N_isocells = 0;
    return 1;
  }
  // Each task fills its cells and at once keeps, in order, those an iso value can cut
  // (counting the ones that hold this value); a large part also counts the first radix
  // digit there, while the records are at hand.
  const bool radix = n >= RADIX_MIN_CELLS && radix_room(n);
  RadixDigits d;
  if (radix) {
    const auto keys = node_key_range(*p, v);
    d = radix_digits(keys[0], keys[1]);
  }
  const FVAR* fv = var_entry(v);
  const bool undef = fv != nullptr && fv->any_undef != 0;
  const float u = undef_value, eps = machine_epsilon;
  const auto ranges = filler.plan(n, 1 << 15);
  struct Kept {
    long count = 0;
    double range = 0.0;
    int span = 0;
    float max = -FLT_MAX;
  };
  std::vector<Kept> kept(ranges.size());
  std::vector<std::vector<uint32_t>> count(d.passes > 0 ? ranges.size() : 0, std::vector<uint32_t>(d.buckets()));
  plat_parallel_for(static_cast<int>(ranges.size()), [&](int c) {
    Kept k;
    const long b = ranges[static_cast<size_t>(c)].begin, e = ranges[static_cast<size_t>(c)].end;
    k.max = filler.fill(b, e);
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
    if (d.passes > 0)
      for (long i = b; i < b + k.count; ++i) ++count[static_cast<size_t>(c)][d.digit(list[i], 0)];
    kept[static_cast<size_t>(c)] = k;
  });
  long total = 0;
  double range = 0.0;
  span_count = 0;
  field_max = filler.first_value();
  std::vector<CellRange> runs;
  for (size_t c = 0; c < ranges.size(); ++c) {
    const Kept& k = kept[c];
    runs.push_back({ranges[c].begin, ranges[c].begin + k.count});
    total += k.count;
    range = std::max(range, k.range);
    span_count += k.span;
    field_max = std::max(field_max, k.max);
  }
  // The window's reach: never narrower than a kept cell, so no cell holding a value can
  // fall outside it through rounding.
  max_cell_range = static_cast<float>(range);
  if (static_cast<double>(max_cell_range) < range) max_cell_range = std::nextafter(max_cell_range, FLT_MAX);
  N_isocells = static_cast<int>(total);
  isocells_sorted = 0;
  if (d.passes > 0) {
    // The first pass reads the kept runs where they lie.
    radix_from(runs, count, total, d);
    isocells_sorted = 1;
    return 1;
  }
  long at = 0;
  for (const auto& r : runs) {
    if (r.begin != at && r.end > r.begin)
      std::memmove(&isocells[static_cast<size_t>(at)], &isocells[static_cast<size_t>(r.begin)],
                   static_cast<size_t>(r.end - r.begin) * sizeof(Isocell));
    at += r.end - r.begin;
  }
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

int sort_isocells() {
  const int n = N_isocells;
  if (n > 1000) {
    if (n >= RADIX_MIN_CELLS && radix_room(n)) {
      radix_sort_isocells(n);
    } else if (quick_sort_isocells(n, isocells.data()) < 0) {
      // Out of stack: finish with a plain sort rather than leave the list half ordered.
      std::sort(isocells.begin(), isocells.begin() + n,
                [](const Isocell& a, const Isocell& b) { return a.min < b.min; });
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
    if (key > isocells[static_cast<size_t>(m)].min) l = m;
    else h = m;
  }
  return l;
}

int isocell_upto(int lo, int hi, double key) {
  int l = lo, h = hi + 1;
  while (h - l > 1) {
    const int m = (l + h) / 2;
    if (key >= isocells[static_cast<size_t>(m)].min) l = m;
    else h = m;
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

size_t iso_working_set_bytes() {
  const size_t n = static_cast<size_t>(N_isocells);
  return n * sizeof(Isocell) * (N_isocells >= RADIX_MIN_CELLS ? 2 : 1);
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
