#include "server/derived/iso_block.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "server/core/alloc.h"
#include "server/core/error.h"
#include "server/core/platform_pool.h"
#include "server/derived/iso_cells.h"
#include "server/derived/iso_tables.h"
#include "server/derived/isonodes.h"
#include "server/store/part_table.h"
#include "server/store/scratch_pool.h"
#include "server/store/variables.h"

namespace varnix {

/*
 * The isosurface of a block in row passes. A block has its cells in a lattice, so the
 * cells that can hold the value are found from the nodes alone, with no cell list:
 *
 *   1. sides    each node row along i (the fastest index) becomes two bit masks: its
 *               nodes at or below the iso value, and those at or above it.
 *   2. cells    a cell holds the value when its eight corners have bits in both masks:
 *               a row of cells or-s the masks of its four node rows, and the mask or-ed
 *               with itself one node on gives 64 cells a step.
 *   3. cut      the holding cells, in ascending number, are cut by the hexahedron's case
 *               table as the cell-list engine cuts its window: a point at a node is that
 *               node's isonode, an interior point its edge's. Isonodes are looked up in
 *               tables of the two node layers around the cell layer (a slot per node and
 *               per i-, j- and k-edge), not in a hash, and numbered as first met.
 *               Every cell lists a crossed edge from its corner inside the value to the
 *               one outside, so the cells sharing the edge compute the same point: its
 *               edge slot keeps the isonode the first found (at a node too), and the
 *               others take it from there without computing the point again.
 *
 * Passes 1 and 2 run on the worker pool, each task over its own rows; pass 3 touches
 * only the cut cells, serially or on the pool in stretches of cell layers (see the cut on
 * the pool below), with the same lists either way. The cells cut and their order are
 * those of the window the working set gives (a cell whose corner range holds the value:
 * a flat cell has no cut points anyway), so the lists come out as the cell-list engine
 * makes them. Pass 3 alone also cuts the window of a realtime value on a block, for the
 * engine.
 */

int iso_block_rows = 1;
int iso_block_stretch_cells = 4096;
int iso_block_wide = 1;
int iso_block_slot_stamp = 0;

namespace {

// Per node row, two bit masks of its nodes (node i: word i / 64, bit i % 64): the values
// at or below the iso value, then those at or above it.
Array1<uint64_t> side_bits;
std::vector<std::vector<int32_t>> held_runs;
Array1<int32_t> held_cells;  // the runs one after the other
// Isonodes of the node layers (two, by parity: a node slot and i- and j-edge slots per
// node) and of the k-edges between them, one table each.
struct SlotSet {
  Array1<int32_t> table[7];  // layer parity p: 3p + (0 node, 1 i-edge, 2 j-edge); 6 k-edges
};
constexpr int KEDGE_TABLE = 6;
SlotSet serial_slots;

struct Lattice {
  int I = 0, J = 0, K = 0;
  long IJ = 0;
  long words() const { return (I + 63) / 64; }  // per mask of a node row
};

Lattice lattice_of(const PART& p) {
  return {p.ijk[0].count, p.ijk[1].count, p.ijk[2].count, static_cast<long>(p.ijk[0].count) * p.ijk[1].count};
}

// Tasks for `n` rows of about `least` each, at most four per worker.
int row_tasks(long n, long least) { return static_cast<int>(std::clamp<long>(n / least, 1, plat_pool_size() * 4L)); }
long task_begin(long n, int tasks, int t) { return n * t / tasks; }

// The two masks of n values (n <= 64) into below[0] and above[0].
inline void classify_word(const float* v, size_t stride, int n, float iso, uint64_t* below, uint64_t* above) {
  uint64_t lo = 0, hi = 0;
  int i = 0;
#if defined(__SSE2__)
  if (stride == 1) {
    const __m128 t = _mm_set1_ps(iso);
    for (; i + 4 <= n; i += 4) {
      const __m128 x = _mm_loadu_ps(v + i);
      lo |= static_cast<uint64_t>(_mm_movemask_ps(_mm_cmple_ps(x, t))) << i;
      hi |= static_cast<uint64_t>(_mm_movemask_ps(_mm_cmpge_ps(x, t))) << i;
    }
  }
#endif
  for (; i < n; ++i) {
    const float x = v[static_cast<size_t>(i) * stride];
    lo |= static_cast<uint64_t>(x <= iso) << i;
    hi |= static_cast<uint64_t>(x >= iso) << i;
  }
  *below = lo;
  *above = hi;
}

void classify_rows(const Lattice& g, const NodeField& f, float iso) {
  const long rows = static_cast<long>(g.J) * g.K, W = g.words();
  const size_t stride = static_cast<size_t>(f.stride);
  const int tasks = row_tasks(rows, 256);
  plat_parallel_for(tasks, [&](int t) {
    for (long r = task_begin(rows, tasks, t); r < task_begin(rows, tasks, t + 1); ++r) {
      const float* v = f.base + static_cast<size_t>(1 + r * g.I) * stride;
      uint64_t* m = side_bits.data() + 2 * r * W;
      for (long w = 0; w < W; ++w)
        classify_word(v + static_cast<size_t>(64 * w) * stride, stride,
                      static_cast<int>(std::min<long>(64, g.I - 64 * w)), iso, m + w, m + W + w);
    }
  });
}

// The cells of cell row (j, k) whose corners hold the value (some corner at or below it,
// some at or above), appended in ascending order. Bit i of a row's or-ed masks covers
// nodes i and i + 1, so 64 cells go in a step.
void held_in_row(const Lattice& g, int j, int k, std::vector<int32_t>& out) {
  const long W = g.words();
  const long r0 = j + static_cast<long>(g.J) * k;
  const uint64_t* m[4];
  const long rows[4] = {r0, r0 + 1, r0 + g.J, r0 + g.J + 1};
  for (int q = 0; q < 4; ++q) m[q] = side_bits.data() + 2 * rows[q] * W;
  auto both = [&](long w, long side) {
    return w < W ? m[0][side + w] | m[1][side + w] | m[2][side + w] | m[3][side + w] : 0;
  };
  const int cells = g.I - 1;
  const int32_t first = static_cast<int32_t>((j + static_cast<long>(g.J - 1) * k) * cells);
  uint64_t lo = both(0, 0), hi = both(0, W);
  for (long w = 0; w < W; ++w) {
    const uint64_t lo_next = both(w + 1, 0), hi_next = both(w + 1, W);
    uint64_t held = (lo | (lo >> 1) | (lo_next << 63)) & (hi | (hi >> 1) | (hi_next << 63));
    const long left = cells - 64 * w;  // cells of this word
    if (left < 64) held &= (uint64_t{1} << left) - 1;
    while (held != 0) {
      out.push_back(first + static_cast<int32_t>(64 * w) + __builtin_ctzll(held));
      held &= held - 1;
    }
    lo = lo_next;
    hi = hi_next;
  }
}

int find_held_cells(const Lattice& g) {
  const long rows = static_cast<long>(g.J - 1) * (g.K - 1);
  const int tasks = row_tasks(rows, 64);
  try {
    if (static_cast<int>(held_runs.size()) < tasks) held_runs.resize(static_cast<size_t>(tasks));
  } catch (const std::bad_alloc&) {
    VARNIX_ERROR(ERR_MEMORY, "Allocating the held cell runs");
    return -1;
  }
  std::vector<char> failed(static_cast<size_t>(tasks), 0);
  plat_parallel_for(tasks, [&](int t) {
    std::vector<int32_t>& out = held_runs[static_cast<size_t>(t)];
    out.clear();
    try {
      for (long r = task_begin(rows, tasks, t); r < task_begin(rows, tasks, t + 1); ++r)
        held_in_row(g, static_cast<int>(r % (g.J - 1)), static_cast<int>(r / (g.J - 1)), out);
    } catch (const std::bad_alloc&) {
      failed[static_cast<size_t>(t)] = 1;
    }
  });
  if (std::find(failed.begin(), failed.end(), 1) != failed.end()) {
    VARNIX_ERROR(ERR_MEMORY, "Allocating the held cell runs");
    return -1;
  }
  return tasks;
}

// Room for one more cell's largest case: `points` isonodes, `polys` polygons.
int cell_room(int points, int polys) {
  const int want_nodes = isonode_count + points + 1;
  if (static_cast<int>(isonodes.size()) < want_nodes &&
      alloc_isonode_list(std::max(static_cast<int>(isonodes.size()) + iso_grow_step, want_nodes)) < 0) {
    VARNIX_ERROR(ERR_MEMORY, "ReAllocating Isonode list");
    return -1;
  }
  const size_t want_polys = static_cast<size_t>(isopoly_count) + static_cast<size_t>(polys) + 2;
  if (isopolys.size() < want_polys &&
      D1REALLOC(isopolys, std::max(isopolys.size() + static_cast<size_t>(iso_grow_step), want_polys),
                "create_isopolys") < 0)
    return -1;
  const size_t want_conn = static_cast<size_t>(isoconn_count) + static_cast<size_t>(points);
  if (isoconn.size() < want_conn &&
      D1REALLOC(isoconn, std::max(isoconn.size() + 4 * static_cast<size_t>(iso_grow_step), want_conn),
                "create_isoconns") < 0)
    return -1;
  return 1;
}

// The lattice offsets (di, dj, dk) of the corners in the order the cell-list engine lists
// a block cell's nodes.
constexpr int CORNER_OFFSET[8][3] = {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1},
                                     {0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};

// The lattice edge between two corners: its axis (-1 when the corners do not differ along
// exactly one) and its lower end's offsets.
struct EdgePlace {
  int axis;
  int low[3];
};
constexpr std::array<std::array<EdgePlace, 8>, 8> EDGE_PLACE = [] {
  std::array<std::array<EdgePlace, 8>, 8> t{};
  for (int a = 0; a < 8; ++a)
    for (int b = 0; b < 8; ++b) {
      EdgePlace e{-1, {0, 0, 0}};
      int differ = 0;
      for (int x = 0; x < 3; ++x) {
        e.low[x] = std::min(CORNER_OFFSET[a][x], CORNER_OFFSET[b][x]);
        if (CORNER_OFFSET[a][x] != CORNER_OFFSET[b][x]) e.axis = x, ++differ;
      }
      if (differ != 1) e.axis = -1;
      t[static_cast<size_t>(a)][static_cast<size_t>(b)] = e;
    }
  return t;
}();

// The case index of a hexahedron's corner bits in row order (bit q: corner q inside).
const std::array<uint8_t, 256>& hex_case_order() {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t{};
    for (unsigned in = 0; in < 256; ++in)
      for (int i = 0; i < 8; ++i)
        if ((in >> iso_node_order[ISO_HEX][i]) & 1) t[in] = static_cast<uint8_t>(t[in] | 1 << i);
    return t;
  }();
  return table;
}

// A crossed edge's point is first met in the lowest numbered of the cells around the
// edge: the cell whose upper side, along both other axes, holds the edge, or a cell at the
// lattice's (or the cut's) first row or layer along them.
//
// The owned cut's plan of a case at a place (bit 0: i == 0, bit 1: j == 0, bit 2: the
// first cell layer): the case points whose edge the cell meets first, with the corners
// (row order) the point runs from and to and the edge, those it takes from the edge's
// slot, and the triangles of its polygons as case points, as the gather cuts them. Edges
// are numbered 4 * axis + the lower end's offsets along the other two axes (the lower
// first). Shared points come in fours, so that the cut runs fewer distinct loop counts:
// the list is padded with copies of its last entry (a shared point read twice).
struct OwnedPlan {
  uint8_t served = 1;  // 0: a case point off the lattice's edges
  uint8_t owned = 0, shared = 0, tris = 0;
  uint8_t own_point[ISO_MAX_POINTS] = {}, own_in[ISO_MAX_POINTS] = {}, own_out[ISO_MAX_POINTS] = {},
          own_edge[ISO_MAX_POINTS] = {};
  uint8_t shared_point[ISO_MAX_POINTS] = {}, shared_edge[ISO_MAX_POINTS] = {};
  // Three case points a triangle; read eight at a time, the last read four past them.
  uint8_t tri[3 * ISO_MAX_POINTS + 4] = {};
};
using OwnedPlans = std::array<std::array<OwnedPlan, 256>, 8>;

int edge_number(const EdgePlace& e) {
  const int a = (e.axis + 1) % 3, b = (e.axis + 2) % 3;
  return 4 * e.axis + e.low[std::min(a, b)] + 2 * e.low[std::max(a, b)];
}

const OwnedPlans& owned_plans() {
  static const OwnedPlans* table = [] {
    auto* t = new OwnedPlans{};
    const int* order = iso_node_order[ISO_HEX];
    for (int place = 0; place < 8; ++place)
      for (int c = 0; c < 256; ++c) {
        const iso_case_row& row = iso_case(ISO_HEX)[c];
        OwnedPlan& plan = (*t)[static_cast<size_t>(place)][static_cast<size_t>(c)];
        for (int p = 0; p < row.npoints; ++p) {
          const int pa = order[row.edge[p][0]], pb = order[row.edge[p][1]];
          const EdgePlace& e = EDGE_PLACE[static_cast<size_t>(pa)][static_cast<size_t>(pb)];
          if (e.axis < 0) {
            plan.served = 0;
            break;
          }
          bool first = true;
          for (int x = 0; x < 3; ++x) first = first && (x == e.axis || e.low[x] == 1 || ((place >> x) & 1) != 0);
          const uint8_t edge = static_cast<uint8_t>(edge_number(e));
          if (first) {
            plan.own_point[plan.owned] = static_cast<uint8_t>(p);
            plan.own_in[plan.owned] = static_cast<uint8_t>(pa);
            plan.own_out[plan.owned] = static_cast<uint8_t>(pb);
            plan.own_edge[plan.owned++] = edge;
          } else {
            plan.shared_point[plan.shared] = static_cast<uint8_t>(p);
            plan.shared_edge[plan.shared++] = edge;
          }
        }
        for (const int last = plan.shared - 1; plan.shared % 4 != 0; ++plan.shared) {
          plan.shared_point[plan.shared] = plan.shared_point[last];
          plan.shared_edge[plan.shared] = plan.shared_edge[last];
        }
        plan.tris = static_cast<uint8_t>(case_triangle_points(row, plan.tri));
      }
    return t;
  }();
  return *table;
}

// A plan's triangles as isonode numbers from the case points found (twelve readable):
// eight corners a step, by two lane permutations of the found points and a blend. The last
// step writes up to five corners past the triangles (TRIANGLE_SPILL triangles of room).
constexpr int TRIANGLE_SPILL = 2;
#if defined(__x86_64__)
__attribute__((target("avx2"))) void plan_triangles_avx2(const int32_t* found, const OwnedPlan& plan, int32_t* out) {
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(found));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(found + 4));
  const __m256i seven = _mm256_set1_epi32(7), four = _mm256_set1_epi32(4);
  for (int x = 0; x < 3 * plan.tris; x += 8) {
    const __m256i at = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(plan.tri + x)));
    const __m256i a = _mm256_permutevar8x32_epi32(low, at);
    const __m256i b = _mm256_permutevar8x32_epi32(high, _mm256_sub_epi32(at, four));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_blendv_epi8(a, b, _mm256_cmpgt_epi32(at, seven)));
  }
}
bool wide_triangles() { return iso_block_wide && __builtin_cpu_supports("avx2"); }
#else
void plan_triangles_avx2(const int32_t*, const OwnedPlan&, int32_t*) {}
bool wide_triangles() { return false; }
#endif

// Pass 3 over the held cells; 0 when a case point is not on a lattice edge. Isonode
// numbers come from `counter`; a slot holds its isonode's number plus `stamp`, so that the
// slots of earlier cuts, all at or below the stamp, pass for stale and no table is cleared
// between cuts. The sink stores the points and polygons under the numbers themselves: the
// engine's lists for a serial cut, a stretch's own for a cut on the pool.
template <class Sink>
class BlockCutter {
 public:
  BlockCutter(const Lattice& g, const NodeField& f, float iso, SlotSet& slots, int& counter, int stamp, Sink& sink)
      : g_(g), f_(f), iso_(iso), slots_(slots), counter_(counter), stamp_(stamp), sink_(sink) {
    place_edges();
  }

  // The corner values and isonode slots of a cell to be cut soon: the cut waits on
  // memory, not on arithmetic. Inlined by force: g++ takes a function that only
  // prefetches for one without effects and drops its calls.
  //
  // A cell one step along its row from the cell asked for before it reads that cell's
  // lines again but for one node a row further on, so it is asked for only when the step
  // takes the lower row's values, or the slots' row, onto a new line: the other rows cross
  // at other steps, and a run of cut cells along a row is mostly a few cells. Asking again
  // for lines at hand takes places in the miss queue that the lines the cut waits on want.
  [[gnu::always_inline]] void prefetch(int32_t cell) {
    const bool stepped = cell == ahead_.cell + 1 && ahead_.i + 1 < g_.I - 1;
    locate(cell, ahead_);
    const long at = ahead_.i + static_cast<long>(g_.I) * ahead_.j;
    const long b = 1 + at + g_.IJ * ahead_.k;
    const size_t stride = static_cast<size_t>(f_.stride);
    if (stepped && stride == 1 && (reinterpret_cast<uintptr_t>(f_.base + b + 1) & 63) != 0 && ((at + 1) & 15) != 0)
      return;
    __builtin_prefetch(f_.base + static_cast<size_t>(b) * stride);
    __builtin_prefetch(f_.base + static_cast<size_t>(b + g_.I) * stride);
    __builtin_prefetch(f_.base + static_cast<size_t>(b + g_.IJ) * stride);
    __builtin_prefetch(f_.base + static_cast<size_t>(b + g_.IJ + g_.I) * stride);
    // The owned cut writes its slots and reads those of the row before and the layer
    // before: only the last, written a layer of cells ago, are asked for.
    if (owning_) {
      for (int up = 0; up < 2; ++up)
        for (int t = 1; t < 3; ++t) __builtin_prefetch(slots_.table[3 * (ahead_.k & 1) + t].data() + at + up * g_.I);
      return;
    }
    for (int up = 0; up < 2; ++up) {
      const long row = at + up * g_.I;
      for (const Array1<int32_t>& t : slots_.table) __builtin_prefetch(t.data() + row);
    }
  }

  // Realtime cuts take their points as the lattice orders them (classify, store_owned),
  // with 2 for a cell that the general steps must cut.
  void own_edges() { owning_ = true; }
  bool owning() const { return owning_; }

  int cut(int32_t cell) {
    int nodes[8];
    enter_cell(cell, nodes);
    const int i = here_.i, j = here_.j;
    float values[8];
    for (int q = 0; q < 8; ++q) values[q] = f_.at(nodes[q]);
    const int c = hex_case(values);
    const iso_case_row& row = iso_case(ISO_HEX)[c];
    if (row.npoints == 0) return 1;
    if (sink_.room() < 0) return -1;
    const int* order = iso_node_order[ISO_HEX];
    int found[ISO_MAX_POINTS] = {};
    for (int p = 0; p < row.npoints; ++p) {
      const int pa = order[row.edge[p][0]], pb = order[row.edge[p][1]];
      // Every cell lists a lattice edge from its node inside the value to its node
      // outside, so each cell crossing the edge computes the same point: the edge's slot
      // keeps the isonode the first one found, at a node or on the edge, for the others.
      int32_t* e = edge_slot(pa, pb, i, j);
      // Whether the point is new or not is a coin toss for the branch predictor: the point
      // is computed and stored in the next free place either way, and kept when it is
      // new. A new point at a node (rare) takes the general steps below.
      if (e != nullptr) {
        const int32_t known = *e;
        const bool have = known > threshold_;
        const IsoCutPoint q = edge_point(nodes, values, pa, pb);
        if (have || q.a != q.b) {
          const int32_t next = counter_ + 1;
          sink_.point(q, next, have ? -1 : bottom_code(e, kind_));
          counter_ += have ? 0 : 1;
          const int32_t v = have ? known : next + stamp_;
          *e = v;
          found[p] = v - stamp_;
          continue;
        }
      }
      const IsoCutPoint q = edge_point(nodes, values, pa, pb);
      int32_t* s = slot_of(q, nodes, pa, pb, i, j);
      if (s == nullptr) return 0;
      if (*s <= threshold_) {
        *s = ++counter_ + stamp_;
        sink_.point(q, counter_, slot_code_);
      }
      found[p] = *s - stamp_;
      if (e != nullptr) *e = *s;
    }
    return sink_.polys(cell, c, found);
  }

  // The cut of a cell whose every point is first met where its plan says: a point the
  // cell meets first is computed and numbered, any other is its edge slot's, with no test
  // of which comes first. 2 when the cell is not such a cell (a point at a node, corners
  // near the value taken as out, an edge slot no lower cell wrote, a point off the
  // lattice's edges): the whole list is then cut again by the general steps, which give
  // these lists for any cells.
  //
  // It goes in two steps. classify finds what depends on the cell alone: its place, its
  // corner values, its case and plan. store_owned then numbers and stores its points and
  // polygons, in cell order, as they depend on the cells before. A run classifies a batch
  // of cells before it stores them: the chain from a cell's loads to its plan no longer
  // waits behind the stores of the cell before, and the batch's chains overlap.
  struct Classified {
    int32_t cell;
    int i, j, k;
    int status;  // 0: cut by its plan; 1: no triangle (skipped); 2: for the general steps
    const OwnedPlan* plan;
    int c;
    float values[8];
  };
  [[gnu::always_inline]] void classify(int32_t cell, Classified& x) {
    locate(cell, here_);
    x.cell = cell;
    x.i = here_.i;
    x.j = here_.j;
    x.k = here_.k;
    const long b = 1 + here_.i + g_.I * static_cast<long>(here_.j) + g_.IJ * here_.k;
    const unsigned in = owned_corners(f_.base + static_cast<size_t>(b) * static_cast<size_t>(f_.stride),
                                      iso_ - machine_epsilon, x.values);
    x.c = case_order_[in];
    const unsigned place = (x.i == 0 ? 1u : 0u) | (x.j == 0 ? 2u : 0u) | (x.k == first_layer_ ? 4u : 0u);
    x.plan = &plans_[place][static_cast<size_t>(x.c)];
    x.status = in == 255 ? 2 : x.plan->tris == 0 ? 1 : 0;
  }

  int store_owned(const Classified& x) {
    if (x.k != k_) enter_layer(x.k);
    if (x.status != 0) return x.status == 2 ? 2 : 1;
    const OwnedPlan& plan = *x.plan;
    if (sink_.room() < 0) return -1;
    const long at = x.i + static_cast<long>(g_.I) * x.j;
    const int b = static_cast<int>(1 + at + g_.IJ * x.k);
    const float* values = x.values;
    const float eps = machine_epsilon;
    bool plain = true;
    sink_.begin_points();
    int32_t* found = sink_.found_place();
    for (int o = 0; o < plan.owned; ++o) {
      const int pa = plan.own_in[o], pb = plan.own_out[o], e = plan.own_edge[o];
      int32_t* s = edge_base_[e] + at;
      const float t = (iso_ - values[pa]) / (values[pb] - values[pa]);
      plain &= (t > eps) & (t <= 1.0f) & (1.0f - t > eps);
      const int na = b + node_step_[pa], nb = b + node_step_[pb];
      const IsoCutPoint q = na < nb ? IsoCutPoint{na, nb, t} : IsoCutPoint{nb, na, 1.0f - t};
      found[plan.own_point[o]] = ++counter_;
      *s = counter_ + stamp_;
      sink_.point(q, counter_, bottom_code(s, edge_kind_[e]));
    }
    for (int o = 0; o < plan.shared; o += 4)
      for (int y = o; y < o + 4; ++y) {
        const int e = plan.shared_edge[y];
        const int32_t v = edge_base_[e][at];
        found[plan.shared_point[y]] = v - stamp_;
        plain &= v > edge_threshold_[e];
      }
    if (!plain || !plan.served) return 2;
    return sink_.planned_polys(x.cell, x.c, found, plan);
  }

  // The corner values of the cell whose lower corner's value is at v, in row order, and
  // the bits of those at or above lo. A scalar field takes its four pairs of neighbours
  // along i in two vectors.
  [[gnu::always_inline]] unsigned owned_corners(const float* v, float lo, float* values) const {
#if defined(__SSE2__)
    if (f_.stride == 1) {
      // Two neighbours in the low half, by an unaligned 64-bit load.
      const auto pair = [](const float* at) {
        return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)));
      };
      // The rows below give corners (4, 7, 5, 6), those above (0, 3, 1, 2): a shuffle puts
      // each half in row order.
      const __m128 below = _mm_movelh_ps(pair(v), pair(v + corner_step_[5]));
      const __m128 above = _mm_movelh_ps(pair(v + corner_step_[0]), pair(v + corner_step_[1]));
      const __m128 upper = _mm_shuffle_ps(above, above, _MM_SHUFFLE(1, 3, 2, 0));
      const __m128 lower = _mm_shuffle_ps(below, below, _MM_SHUFFLE(1, 3, 2, 0));
      _mm_storeu_ps(values, upper);
      _mm_storeu_ps(values + 4, lower);
      const __m128 t = _mm_set1_ps(lo);
      return static_cast<unsigned>(_mm_movemask_ps(_mm_cmpge_ps(upper, t))) |
             static_cast<unsigned>(_mm_movemask_ps(_mm_cmpge_ps(lower, t))) << 4;
    }
#endif
    unsigned in = 0;
    for (int q = 0; q < 8; ++q) {
      values[q] = v[corner_step_[q]];
      in |= static_cast<unsigned>(values[q] >= lo) << q;
    }
    return in;
  }

  // Cell `cell` located, its layer entered, and its corners' node numbers.
  [[gnu::always_inline]] void enter_cell(int32_t cell, int* nodes) {
    locate(cell, here_);
    if (here_.k != k_) enter_layer(here_.k);
    const int b = static_cast<int>(1 + here_.i + g_.I * static_cast<long>(here_.j) + g_.IJ * here_.k);
    const int I = g_.I, IJ = static_cast<int>(g_.IJ);
    const int at[8] = {b + IJ, b + IJ + I, b + IJ + I + 1, b + IJ + 1, b, b + I, b + I + 1, b + 1};
    std::copy(at, at + 8, nodes);
  }

  // The last cell layer entered, and the counter when it was: its upper node layer's
  // slots above that number are its own.
  int layer() const { return k_; }
  int upper_threshold() const { return upper_threshold_; }
  // The cell layer whose lower node layer's slots the sink is told of (slot_code_).
  void mark_bottom(int k) { bottom_ = first_layer_ = k; }

 private:
  // A cell's place in the lattice. The cells come in ascending number, mostly one after
  // another along a row: the next cell of the row is a step, any other a division.
  struct Place {
    int32_t cell = -2;
    int i = 0, j = 0, k = 0;
  };
  [[gnu::always_inline]] void locate(int32_t cell, Place& at) const {
    const int cells_i = g_.I - 1;
    if (cell == at.cell + 1 && at.i + 1 < cells_i) {
      at.cell = cell;
      ++at.i;
      return;
    }
    // Cell numbers and layer sizes are below 2^31: the unsigned division is exact.
    const uint32_t c = static_cast<uint32_t>(cell), row = static_cast<uint32_t>(cells_i);
    const uint32_t layer = row * static_cast<uint32_t>(g_.J - 1);
    const uint32_t k = c / layer, rem = c - k * layer, j = rem / row;
    at = {cell, static_cast<int>(rem - j * row), static_cast<int>(j), static_cast<int>(k)};
  }

  // Slots of layers k and k + 1 written before this cell layer began belong to other
  // layers (or are this call's lower layer, met from the layer below): an isonode number
  // above the threshold of its layer is one this layer may share.
  void enter_layer(int k) {
    const int now = counter_ + stamp_;
    lower_threshold_ = k == k_ + 1 ? layer_start_ : now;
    upper_threshold_ = now;
    layer_start_ = now;
    k_ = k;
    for (int up = 0; up < 2; ++up)
      for (int t = 0; t < 3; ++t) {
        kind_base_[3 * up + t] = slots_.table[3 * ((k + up) & 1) + t].data();
        kind_threshold_[3 * up + t] = up == 0 ? lower_threshold_ : upper_threshold_;
      }
    kind_base_[KEDGE_TABLE] = slots_.table[KEDGE_TABLE].data();
    kind_threshold_[KEDGE_TABLE] = upper_threshold_;
    for (int e = 0; e < 12; ++e) {
      edge_base_[e] = kind_base_[edge_kind_[e]] + edge_offset_[e];
      edge_threshold_[e] = kind_threshold_[edge_kind_[e]];
    }
  }

  // The slot of each corner pair's lattice edge, for the cells of a layer: which of the
  // layer's seven tables (the lower node layer's node, i- and j-edge slots, the upper
  // one's, the k-edges; -1 for no edge) and how far past the cell's lower corner.
  struct EdgeRef {
    int kind = -1;
    long offset = 0;
  };
  void place_edges() {
    for (int q = 0; q < 8; ++q)
      node_step_[q] = static_cast<int>(CORNER_OFFSET[q][0] + g_.I * static_cast<long>(CORNER_OFFSET[q][1]) +
                                       g_.IJ * CORNER_OFFSET[q][2]);
    for (int q = 0; q < 8; ++q) corner_step_[q] = node_step_[q] * static_cast<long>(f_.stride);
    for (int a = 0; a < 8; ++a)
      for (int b = 0; b < 8; ++b) {
        const EdgePlace& e = EDGE_PLACE[static_cast<size_t>(a)][static_cast<size_t>(b)];
        EdgeRef& r = edge_ref_[a][b];
        if (e.axis < 0) continue;
        r.kind = e.axis == 2 ? KEDGE_TABLE : 3 * e.low[2] + e.axis + 1;
        r.offset = e.low[0] + static_cast<long>(g_.I) * e.low[1];
        edge_kind_[edge_number(e)] = r.kind;
        edge_offset_[edge_number(e)] = r.offset;
      }
  }
  EdgeRef edge_ref_[8][8];
  // Per edge number (edge_number): its table, its place past the cell's lower corner, and
  // for the current layer its slot at the lattice's first cell and its threshold.
  int edge_kind_[12] = {};
  long edge_offset_[12] = {};
  int32_t* edge_base_[12] = {};
  int edge_threshold_[12] = {};
  const std::array<uint8_t, 256>& case_order_ = hex_case_order();
  const OwnedPlans& plans_ = owned_plans();
  // Each corner's node, and its field place, past the cell's lower corner (corner 4).
  int node_step_[8] = {};
  long corner_step_[8] = {};
  int32_t* kind_base_[7] = {};
  int kind_threshold_[7] = {};
  int kind_ = -1;

  // The case index of a cell's corner values (iso_case_index for a hexahedron), with the
  // corners taken in their row order and put in case order by a table.
  [[gnu::always_inline]] int hex_case(const float* values) const {
    const float lo = iso_ - machine_epsilon;
    unsigned in = 0;
    for (int q = 0; q < 8; ++q) in |= static_cast<unsigned>(values[q] >= lo) << q;
    if (in == 255) {
      // Every corner at or above the value: those within eps of it are taken as out.
      const float hi = iso_ + machine_epsilon;
      in = 0;
      for (int q = 0; q < 8; ++q) in |= static_cast<unsigned>(values[q] > hi) << q;
    }
    return case_order_[in];
  }

  // The cut point on the edge from corner a (inside the value) to corner b.
  [[gnu::always_inline]] IsoCutPoint edge_point(const int* nodes, const float* values, int a, int b) const {
    const float eps = machine_epsilon;
    float t = (iso_ - values[a]) / (values[b] - values[a]);
    // In key form: a point at a node is the node; an interior one from its smaller node.
    if (t <= eps) return {nodes[a], nodes[a], 0.0f};
    if (t > 1.0f || 1.0f - t <= eps) return {nodes[b], nodes[b], 0.0f};
    return nodes[a] < nodes[b] ? IsoCutPoint{nodes[a], nodes[b], t} : IsoCutPoint{nodes[b], nodes[a], 1.0f - t};
  }

  // The slot of the lattice edge between corners a and b of the cell at (i, j, k_),
  // nullptr when they do not span one; sets threshold_ to its layer's.
  [[gnu::always_inline]] int32_t* edge_slot(int a, int b, int i, int j) {
    const EdgeRef& e = edge_ref_[a][b];
    if (e.kind < 0) return nullptr;
    threshold_ = kind_threshold_[e.kind];
    kind_ = e.kind;
    return kind_base_[e.kind] + i + static_cast<long>(g_.I) * j + e.offset;
  }

  // The table and place of the edge slot edge_slot just gave when it lies in the bottom
  // layer's lower node layer (as slot_of gives them), else -1.
  [[gnu::always_inline]] long bottom_code(const int32_t* e, int kind) const {
    if (kind >= 3 || k_ != bottom_) return -1;
    return static_cast<long>(3 * (k_ & 1) + kind) * g_.IJ + (e - kind_base_[kind]);
  }

  // The slot of a case point of the cell at (i, j, k_), nullptr when it lies off the
  // lattice's edges. Sets threshold_ to the slot's layer's, and slot_code_ to the table
  // and place of a slot in the bottom layer's node layer (-1 elsewhere).
  int32_t* slot_of(const IsoCutPoint& q, const int* nodes, int pa, int pb, int i, int j) {
    const int* oa = CORNER_OFFSET[pa];
    const int* ob = CORNER_OFFSET[pb];
    int low[3];
    int axis = -1, differ = 0;
    if (q.a == q.b) {
      const int* o = q.a == nodes[pa] ? oa : ob;
      std::copy(o, o + 3, low);
    } else {
      for (int a = 0; a < 3; ++a) {
        low[a] = std::min(oa[a], ob[a]);
        if (oa[a] != ob[a]) axis = a, ++differ;
      }
      if (differ != 1) return nullptr;
    }
    const size_t at = static_cast<size_t>(i + low[0]) + static_cast<size_t>(g_.I) * static_cast<size_t>(j + low[1]);
    slot_code_ = -1;
    if (axis == 2) {
      threshold_ = upper_threshold_;
      return &slots_.table[KEDGE_TABLE][at];
    }
    const int layer = k_ + low[2];
    threshold_ = low[2] == 0 ? lower_threshold_ : upper_threshold_;
    const int t = 3 * (layer & 1) + axis + 1;
    if (layer == bottom_) slot_code_ = static_cast<long>(t) * g_.IJ + static_cast<long>(at);
    return &slots_.table[t][at];
  }

  const Lattice& g_;
  const NodeField& f_;
  float iso_;
  SlotSet& slots_;
  int& counter_;
  int stamp_;
  Sink& sink_;
  Place here_, ahead_;
  int k_ = -2, bottom_ = -1, first_layer_ = 0;
  bool owning_ = false;
  int layer_start_ = 0, lower_threshold_ = 0, upper_threshold_ = 0, threshold_ = 0;
  long slot_code_ = -1;
};

// A serial cut's sink: the engine's lists, as the cell-list engine fills them. The room
// the largest case needs is had for a run of cells at once, before the first of them is
// cut (the sizes are not compared cell by cell), so a point may be stored past the last
// isonode (a spare, overwritten unless kept) and a case's corners copied whole.
// Realtime, each polygon's triangles go to the triangle list too, as the gather would cut
// them, so that the gather copies them; when that list cannot grow it is left short and
// the gather cuts the polygons itself.
struct ListSink {
  static constexpr int RUN = 64;
  int keep_parent, realtime;
  bool tris = realtime != 0;
  bool wide = wide_triangles();  // the owned cut's triangles eight corners a step
  int left = 0;                  // cells the room had holds yet
  [[gnu::always_inline]] int room() {
    if (left > 0) {
      --left;
      return 1;
    }
    write_held();  // before the lists it points into can move
    // A cell's triangles are at most its points: a polygon of n corners makes n - 2, and
    // a point or segment one.
    if (tris && isotri_room(RUN * ISO_MAX_POINTS + TRIANGLE_SPILL) < 0) tris = false;
    if (cell_room(RUN * ISO_MAX_POINTS, RUN * ISO_MAX_POLYS) < 0) return -1;
    left = RUN - 1;
    return 1;
  }
  void point(const IsoCutPoint& q, int isonode, long) { isonodes[static_cast<size_t>(isonode)] = {q.a, q.b, q.t, 0}; }
  [[gnu::always_inline]] int polys(int32_t cell, int c, const int* found) const {
    const iso_case_row& row = iso_case(ISO_HEX)[c];
    if (keep_parent && iso_parent_room(row.npolys) < 0) return -1;
    if (!realtime) {
      store_isopolys_filtered(keep_parent, HEXA8, cell, ISO_HEX, c, found);
      return 1;
    }
    // The plain store: every polygon as the case gives it, its corners one after the
    // other in case order, as found holds them.
    int32_t* to = isoconn.data() + isoconn_count;
    for (int q = 0; q < ISO_MAX_POINTS; ++q) to[q] = found[q];  // a fixed count: no call
    const int first = isoconn_count;
    plain_polygons(cell, row);
    if (tris) {
      for (int q = 0, at = first; q < row.npolys; at += row.corners[q], ++q)
        isotri_count += put_poly_triangles(isoconn.data() + at, row.corners[q], 0,
                                           isotris.data() + 3 * static_cast<size_t>(isotri_count), 3);
      isotri_polys += row.npolys;
    }
    return 1;
  }
  // The owned cut's store (realtime): the plain store's polygons over the case points the
  // cut wrote in place (found_place), their triangles from the case's plan, eight corners a
  // step where the processor has the permutes (the last step's spill lands past the count,
  // in room the run had, and under the next cell's triangles).
  //
  // The case points were stored one by one just before: vector loads of them at once wait
  // until those stores reach the cache, as a wide load is not forwarded from several
  // narrow stores. So a cell's triangles are counted here but written when the next cell
  // begins its points (begin_points), or when the run ends or the cut does, by which time
  // the stores have landed; nothing reads them before.
  [[gnu::always_inline]] int32_t* found_place() const { return isoconn.data() + isoconn_count; }
  [[gnu::always_inline]] int planned_polys(int32_t cell, int c, const int32_t* found, const OwnedPlan& plan) {
    const iso_case_row& row = iso_case(ISO_HEX)[c];
    if (keep_parent && iso_parent_room(row.npolys) < 0) return -1;
    plain_polygons(cell, row);
    if (tris) {
      held_found = found;
      held_plan = &plan;
      held_out = isotris.data() + 3 * static_cast<size_t>(isotri_count);
      isotri_count += plan.tris;
      isotri_polys += row.npolys;
    }
    return 1;
  }
  [[gnu::always_inline]] void begin_points() { write_held(); }
  // The held cell's triangles written, if one is held.
  [[gnu::always_inline]] void write_held() {
    if (held_plan == nullptr) return;
    if (wide) plan_triangles_avx2(held_found, *held_plan, held_out);
    else
      for (int x = 0; x < 3 * held_plan->tris; ++x) held_out[x] = held_found[held_plan->tri[x]];
    held_plan = nullptr;
  }
  const int32_t* held_found = nullptr;
  const OwnedPlan* held_plan = nullptr;  // null: none held
  int32_t* held_out = nullptr;
  // The polygons of a case whose corners stand at the end of the connectivity, in order.
  [[gnu::always_inline]] void plain_polygons(int32_t cell, const iso_case_row& row) const {
    int at = isoconn_count;
    for (int q = 0; q < row.npolys; ++q) {
      const int p = ++isopoly_count;
      isopolys[static_cast<size_t>(p)] = {0, at};
      if (keep_parent) {
        temp_arrays.short1[static_cast<size_t>(p)] = static_cast<int16_t>(HEXA8);
        temp_arrays.nid[static_cast<size_t>(p)] = cell;
      }
      at += row.corners[q];
    }
    isoconn_count = at;
    isopolys[static_cast<size_t>(isopoly_count) + 1].start = at;
  }
};

// The isonode slots of a lattice, cleared.
int slot_tables(SlotSet& slots, const Lattice& g) {
  const size_t layer = static_cast<size_t>(g.IJ);
  for (Array1<int32_t>& a : slots.table) {
    if (a.size() < layer && D1REALLOC(a, layer, "iso_block_polys") < 0) return -1;
    std::fill(a.begin(), a.begin() + static_cast<long>(layer), 0);
  }
  return 1;
}

// Slot tables whose numbers rise from cut to cut, `stamp` at or above every number they
// hold: a cut numbers its slots above it, so those of earlier cuts pass for stale. Tables
// met anew (or grown), or whose numbers could run past the int range in the next cut, are
// cleared and the stamp starts again from 0.
int rising_slots(SlotSet& slots, const Lattice& g, int& stamp) {
  const long room = 4L * g.IJ * (static_cast<long>(g.K) + 1) + 16;
  bool fresh = static_cast<long>(INT32_MAX) - stamp < room;
  for (const Array1<int32_t>& t : slots.table) fresh = fresh || t.size() < static_cast<size_t>(g.IJ);
  if (!fresh) return 1;
  stamp = 0;
  return slot_tables(slots, g);
}

// The side masks of a lattice's node rows.
int side_masks(const Lattice& g) {
  const size_t masks = 2 * static_cast<size_t>(g.words()) * static_cast<size_t>(g.J) * static_cast<size_t>(g.K);
  if (side_bits.size() < masks && D1REALLOC(side_bits, masks, "iso_block_polys") < 0) return -1;
  return 1;
}

// Cuts n cells of ascending number, each asked for a few cells before it is cut. 1, -1,
// 0 (a point off the lattice's edges), or 2 (a realtime cell the lattice's order of points
// does not serve).
template <class Cutter>
int cut_run(Cutter& cutter, const int32_t* cells, size_t n) {
  if (cutter.owning()) {
    // Batches classified, then stored; each cell is asked for a batch and a few cells
    // before it is classified, as its batch's stores take most of the time between.
    constexpr size_t BATCH = 16, OWNED_AHEAD = BATCH + 8;
    typename Cutter::Classified batch[BATCH];
    for (size_t h0 = 0; h0 < n; h0 += BATCH) {
      const size_t m = std::min(BATCH, n - h0);
      for (size_t x = 0; x < m; ++x) {
        if (h0 + x + OWNED_AHEAD < n) cutter.prefetch(cells[h0 + x + OWNED_AHEAD]);
        cutter.classify(cells[h0 + x], batch[x]);
      }
      for (size_t x = 0; x < m; ++x)
        if (const int done = cutter.store_owned(batch[x]); done != 1) return done;
    }
    return 1;
  }
  constexpr size_t AHEAD = 8;
  for (size_t h = 0; h < n; ++h) {
    if (h + AHEAD < n) cutter.prefetch(cells[h + AHEAD]);
    const int done = cutter.cut(cells[h]);
    if (done != 1) return done;
  }
  return 1;
}

// The lists emptied after a failed cut, with no chain left for the next cut of the same
// lists to follow.
void empty_lists() {
  for (int q = 1; q <= isopoly_count; ++q) isopolys[static_cast<size_t>(q)].chain = 0;
  isonode_count = isopoly_count = isoconn_count = isotri_count = isotri_polys = 0;
}

// The serial cut of n cells into the engine's lists. A realtime cut takes the lattice's
// order of its points first and, for cells that order does not serve, goes again by the
// general steps.
int cut_serial(const Lattice& g, const NodeField& f, int keep_parent, int realtime, float iso, const int32_t* cells,
               size_t n) {
  int done = 2;
  for (int owned = realtime ? 1 : 0; done == 2 && owned >= 0; --owned) {
    if (rising_slots(serial_slots, g, iso_block_slot_stamp) < 0) {
      VARNIX_ERROR(ERR_MEMORY, "Allocating the block isosurface passes");
      return -1;
    }
    ListSink sink{keep_parent, realtime};
    BlockCutter<ListSink> cutter(g, f, iso, serial_slots, isonode_count, iso_block_slot_stamp, sink);
    if (owned) cutter.own_edges();
    done = cut_run(cutter, cells, n);
    iso_block_slot_stamp += isonode_count;  // every slot this pass wrote is stale for the next
    if (done == 1) sink.write_held();
    else empty_lists();
  }
  return done;
}

/*
 * The cut on the pool. The cells to cut, in ascending order, are split at cell layers into
 * stretches of about as many cells each, and the lists come out as the serial cut makes
 * them, number for number:
 *
 *   A. cut     each stretch cuts its cells alone into lists of its own: its points in
 *              the order it first met them (numbered from its own counter through its
 *              own slot tables) and each cut cell's case with its points' numbers. The
 *              points in the node layer below its first cell layer are noted.
 *   B. share   such a point is the previous stretch's when that stretch's last cell
 *              layer is the one just below and put a point in the same slot: the serial
 *              cut met it there first. The others are the stretch's new points, ranked
 *              in the order met; an exclusive prefix sum of the new points' counts gives
 *              each stretch its first isonode number.
 *   C. store   each stretch writes its new isonodes and forms its polygons in isonode
 *              numbers. Normal mode drops collapsed polygons and repeats as the filtered
 *              store does: a polygon with a point of the stretch's own can only repeat
 *              one of the stretch's, so the stretch decides it alone; a polygon of shared
 *              points only (a face on the value in the layer between two stretches) may
 *              repeat the previous stretch's, and these few are decided serially, in
 *              order. A prefix sum of the kept polygons and their corners places each
 *              stretch's in the lists.
 *
 * Slot tables are a stretch's own and kept from call to call; their numbers keep rising,
 * so a slot at or below the counter's value at the start is stale and no table is cleared.
 * The chain links of the filtered store are left clear: they serve only while a list is
 * being filled.
 */
struct Stretch {
  size_t first = 0, end = 0;  // its cells: [first, end) of the list cut
  int k0 = 0;                 // its first cell layer
  SlotSet slots;
  int counter = 0, base = 0;  // slot numbers; local point p is number base + p
  int status = 1;
  int last_layer = -2, top_threshold = 0;
  std::vector<IsoCutPoint> points;              // local point p at p - 1
  std::vector<std::pair<int32_t, long>> below;  // local points in the node layer below: slot code
  std::vector<int32_t> cells;                   // cut cells, their cases, and per cell
  std::vector<uint8_t> cases;                   //   its case points' local numbers
  std::vector<int32_t> found;
  std::vector<int32_t> rank;  // per local point: its rank among the new, or minus the previous one's
  int fresh = 0, point_offset = 0;
  // Polygons (corners as isonode numbers), and for normal mode their smallest corner's
  // local point, whether they are of shared points only, and whether they are kept.
  std::vector<int32_t> conn, poly_at, elem, lead;
  std::vector<uint8_t> shared_only, kept;
  std::vector<int32_t> head, next;  // kept polygons by their smallest corner's local point
  int polys = 0, corners = 0, poly_offset = 0, conn_offset = 0;
};
std::vector<Stretch> stretches;
size_t stretch_count = 0;  // those of the current cut

// A stretch's sink: its own lists. Its points' list is kept longer than the points met,
// by a cell's largest case and a spare, and cut to them at the end.
struct StretchSink {
  Stretch& s;
  int room() const {  // the list grows; a failure to throws
    const size_t need = static_cast<size_t>(s.counter - s.base) + ISO_MAX_POINTS + 1;
    if (s.points.size() < need) s.points.resize(std::max(need, 2 * s.points.size()));
    return 1;
  }
  void point(const IsoCutPoint& q, int isonode, long code) {
    const int32_t local = isonode - s.base;
    s.points[static_cast<size_t>(local) - 1] = q;
    if (code >= 0) s.below.emplace_back(local, code);
  }
  int polys(int32_t cell, int c, const int* found) {
    s.cells.push_back(cell);
    s.cases.push_back(static_cast<uint8_t>(c));
    for (int p = 0; p < iso_case(ISO_HEX)[c].npoints; ++p) s.found.push_back(found[p] - s.base);
    return 1;
  }
  int32_t* found_place() { return found_; }
  void begin_points() {}
  int planned_polys(int32_t cell, int c, const int32_t* found, const OwnedPlan&) { return polys(cell, c, found); }
  int32_t found_[ISO_MAX_POINTS] = {};
};

void cut_stretch(const Lattice& g, const NodeField& f, float iso, const int32_t* cells, Stretch& s, bool owned) {
  s.points.clear();
  s.below.clear();
  s.cells.clear();
  s.cases.clear();
  s.found.clear();
  s.last_layer = -2;
  // The stretch's counter is its tables' stamp: its numbers are the slots' own.
  if (rising_slots(s.slots, g, s.counter) < 0) {
    s.status = -1;
    return;
  }
  s.base = s.counter;
  StretchSink sink{s};
  BlockCutter<StretchSink> cutter(g, f, iso, s.slots, s.counter, 0, sink);
  cutter.mark_bottom(s.k0);
  if (owned) cutter.own_edges();
  s.status = cut_run(cutter, cells + s.first, s.end - s.first);
  // Cells the lattice's order does not serve: the stretch again by the general steps.
  if (s.status == 2) return cut_stretch(g, f, iso, cells, s, false);
  s.points.resize(static_cast<size_t>(s.counter - s.base));
  s.last_layer = cutter.layer();
  s.top_threshold = cutter.upper_threshold();
}

// Pass B for stretch `at`: which of its points the previous stretch met first, and the
// ranks of its new ones.
void share_points(const Lattice& g, std::vector<Stretch>& all, size_t at) {
  Stretch& s = all[at];
  s.rank.assign(s.points.size(), 0);
  if (at > 0 && all[at - 1].last_layer == s.k0 - 1) {
    const Stretch& prev = all[at - 1];
    for (const auto& [local, code] : s.below) {
      const int32_t v = prev.slots.table[code / g.IJ][static_cast<size_t>(code % g.IJ)];
      if (v > prev.top_threshold) s.rank[static_cast<size_t>(local) - 1] = -(v - prev.base);
    }
  }
  int r = 0;
  for (int32_t& x : s.rank)
    if (x >= 0) x = r++;
  s.fresh = r;
}

// The isonode number of a stretch's local point.
int isonode_of(const std::vector<Stretch>& all, size_t at, int local) {
  const Stretch& s = all[at];
  const int r = s.rank[static_cast<size_t>(local) - 1];
  if (r >= 0) return s.point_offset + r + 1;
  const Stretch& prev = all[at - 1];
  return prev.point_offset + prev.rank[static_cast<size_t>(-r) - 1] + 1;
}

// Whether a kept polygon of the chain from `head`, one before `before`, is `poly` again.
bool repeated(const Stretch& s, int32_t head, const int* poly, int m, size_t before) {
  for (int32_t q = head; q != 0; q = s.next[static_cast<size_t>(q) - 1]) {
    const size_t i = static_cast<size_t>(q) - 1;
    if (i < before && iso_polygon_repeats(s.conn.data() + s.poly_at[i], s.poly_at[i + 1] - s.poly_at[i], poly, m))
      return true;
  }
  return false;
}

void keep_polygon(Stretch& s, size_t i) {
  s.kept[i] = 1;
  ++s.polys;
  s.corners += s.poly_at[i + 1] - s.poly_at[i];
  const size_t lead = static_cast<size_t>(s.lead[i]);
  s.next[i] = s.head[lead];
  s.head[lead] = static_cast<int32_t>(i) + 1;
}

// Pass C for stretch `at`, up to the polygons of shared points only: its new isonodes
// written, its polygons formed and, in normal mode, filtered.
void form_polygons(std::vector<Stretch>& all, size_t at, int realtime) {
  Stretch& s = all[at];
  for (size_t p = 0; p < s.points.size(); ++p)
    if (s.rank[p] >= 0) {
      const IsoCutPoint& q = s.points[p];
      isonodes[static_cast<size_t>(s.point_offset + s.rank[p]) + 1] = {q.a, q.b, q.t, 0};
    }
  for (auto* v : {&s.conn, &s.poly_at, &s.elem, &s.lead, &s.next}) v->clear();
  s.shared_only.clear();
  s.kept.clear();
  if (!realtime) s.head.assign(s.points.size() + 1, 0);
  s.poly_at.push_back(0);
  s.polys = s.corners = 0;
  size_t from = 0;
  for (size_t c = 0; c < s.cells.size(); ++c) {
    const iso_case_row& row = iso_case(ISO_HEX)[s.cases[c]];
    const int32_t* local = s.found.data() + from;
    from += row.npoints;
    int number[ISO_MAX_POINTS];
    for (int j = 0; j < row.npoints; ++j) number[j] = isonode_of(all, at, local[j]);
    if (realtime) {
      // The plain store: every polygon kept as the case gives it, with no chain to find
      // repeats by.
      for (int q = 0, k = 0; q < row.npolys; k += row.corners[q], ++q) {
        s.conn.insert(s.conn.end(), number + k, number + k + row.corners[q]);
        s.poly_at.push_back(static_cast<int32_t>(s.conn.size()));
        s.elem.push_back(s.cells[c]);
        s.kept.push_back(1);
        ++s.polys;
        s.corners += row.corners[q];
      }
      continue;
    }
    for (int q = 0, k = 0; q < row.npolys; k += row.corners[q], ++q) {
      int order[ISO_MAX_POINTS], poly[ISO_MAX_POINTS];
      const int m = iso_polygon_order(ISO_HEX, number + k, row.corners[q], order);
      if (m == 0) continue;
      bool shared = true;
      for (int j = 0; j < m; ++j) shared = shared && s.rank[static_cast<size_t>(local[k + order[j]]) - 1] < 0;
      for (int j = 0; j < m; ++j) poly[j] = number[k + order[j]];
      const int32_t lead = local[k + order[0]];
      if (!shared && repeated(s, s.head[static_cast<size_t>(lead)], poly, m, SIZE_MAX)) continue;
      s.conn.insert(s.conn.end(), poly, poly + m);
      s.poly_at.push_back(static_cast<int32_t>(s.conn.size()));
      s.elem.push_back(s.cells[c]);
      s.lead.push_back(lead);
      s.shared_only.push_back(shared ? 1 : 0);
      s.kept.push_back(0);
      s.next.push_back(0);
      if (!shared) keep_polygon(s, s.kept.size() - 1);
    }
  }
}

// The polygons of shared points only, in the serial cut's order: each is a repeat when
// the previous stretch or this one kept the same polygon before it.
void filter_shared(std::vector<Stretch>& all, size_t count) {
  for (size_t at = 1; at < count; ++at) {
    Stretch& s = all[at];
    const Stretch& prev = all[at - 1];
    for (size_t i = 0; i < s.shared_only.size(); ++i) {
      if (!s.shared_only[i]) continue;
      const int* poly = s.conn.data() + s.poly_at[i];
      const int m = s.poly_at[i + 1] - s.poly_at[i];
      const size_t lead = static_cast<size_t>(s.lead[i]);
      const size_t prev_lead = static_cast<size_t>(-s.rank[lead - 1]);
      if (repeated(prev, prev.head[prev_lead], poly, m, SIZE_MAX) || repeated(s, s.head[lead], poly, m, i)) continue;
      keep_polygon(s, i);
    }
  }
}

// Pass C's end for one stretch: its kept polygons into the lists at its place.
void write_polygons(const Stretch& s, int keep_parent) {
  int p = s.poly_offset;
  int at = s.conn_offset;
  for (size_t i = 0; i < s.kept.size(); ++i) {
    if (!s.kept[i]) continue;
    ++p;
    isopolys[static_cast<size_t>(p)] = {0, at};
    if (keep_parent) {
      temp_arrays.short1[static_cast<size_t>(p)] = static_cast<int16_t>(HEXA8);
      temp_arrays.nid[static_cast<size_t>(p)] = s.elem[i];
    }
    std::copy(s.conn.begin() + s.poly_at[i], s.conn.begin() + s.poly_at[i + 1], isoconn.begin() + at);
    at += s.poly_at[i + 1] - s.poly_at[i];
  }
}

// Runs a pass over the stretches on the pool; false when one ran out of memory.
template <class F>
bool over_stretches(size_t count, F&& pass) {
  std::vector<char> failed(count, 0);
  plat_parallel_for(static_cast<int>(count), [&](int t) {
    try {
      pass(static_cast<size_t>(t));
    } catch (const std::bad_alloc&) {
      failed[static_cast<size_t>(t)] = 1;
    }
  });
  return std::find(failed.begin(), failed.end(), 1) == failed.end();
}

// The stretches of n cells: about `want` of as many cells each, split at cell layers.
bool split_stretches(const Lattice& g, const int32_t* cells, size_t n, int want) {
  const long layer = static_cast<long>(g.I - 1) * (g.J - 1);
  std::vector<size_t> cut{0};
  for (int t = 1; t < want; ++t) {
    const long k = cells[n * static_cast<size_t>(t) / static_cast<size_t>(want)] / layer;
    const size_t b = static_cast<size_t>(std::lower_bound(cells, cells + n, static_cast<int32_t>(k * layer)) - cells);
    if (b > cut.back()) cut.push_back(b);
  }
  if (cut.size() < 2) return false;
  cut.push_back(n);
  if (stretches.size() < cut.size() - 1) stretches.resize(cut.size() - 1);
  stretch_count = cut.size() - 1;
  for (size_t t = 0; t < stretch_count; ++t) {
    Stretch& s = stretches[t];
    s.first = cut[t];
    s.end = cut[t + 1];
    s.k0 = static_cast<int>(cells[s.first] / layer);
  }
  return true;
}

// The cut of n cells on the pool: 1, -1, 0 (a point off the lattice's edges: the lists
// left empty), or 2 when the cells are too few for more than one stretch (nothing done).
int cut_on_pool(const Lattice& g, const NodeField& f, int keep_parent, int realtime, float iso, const int32_t* cells,
                size_t n) {
  const int want = static_cast<int>(
      std::clamp<long>(static_cast<long>(n) / std::max(iso_block_stretch_cells, 1), 1, plat_pool_size() * 2L));
  if (want < 2 || plat_pool_size() < 2) return 2;
  try {
    if (!split_stretches(g, cells, n, want)) return 2;
  } catch (const std::bad_alloc&) {
    return 2;
  }
  std::vector<Stretch>& all = stretches;
  const size_t count = stretch_count;
  const auto failed = [](int status) {
    if (status < 0) VARNIX_ERROR(ERR_MEMORY, "Allocating the block isosurface passes");
    empty_lists();
    return status;
  };
  if (!over_stretches(count, [&](size_t t) { cut_stretch(g, f, iso, cells, all[t], realtime != 0); }))
    return failed(-1);
  for (size_t t = 0; t < count; ++t)
    if (all[t].status <= 0) return failed(all[t].status);
  if (!over_stretches(count, [&](size_t t) { share_points(g, all, t); })) return failed(-1);
  long points = 0;
  for (size_t t = 0; t < count; ++t) {
    all[t].point_offset = static_cast<int>(points);
    points += all[t].fresh;
  }
  if (points > INT32_MAX - 2 || alloc_isonode_list(static_cast<int>(points) + 1) < 0) return failed(-1);
  if (!over_stretches(count, [&](size_t t) { form_polygons(all, t, realtime); })) return failed(-1);
  if (!realtime) filter_shared(all, count);
  long polys = 0, corners = 0;
  for (size_t t = 0; t < count; ++t) {
    all[t].poly_offset = static_cast<int>(polys);
    all[t].conn_offset = static_cast<int>(corners);
    polys += all[t].polys;
    corners += all[t].corners;
  }
  if (polys > INT32_MAX - 2 || corners > INT32_MAX) return failed(-1);
  isonode_count = isopoly_count = isoconn_count = 0;
  if ((isopolys.size() < static_cast<size_t>(polys) + 2 &&
       D1REALLOC(isopolys, static_cast<size_t>(polys) + 2, "create_isopolys") < 0) ||
      (isoconn.size() < static_cast<size_t>(corners) &&
       D1REALLOC(isoconn, static_cast<size_t>(corners), "create_isoconns") < 0) ||
      (keep_parent && iso_parent_room(static_cast<int>(polys)) < 0))
    return failed(-1);
  plat_parallel_for(static_cast<int>(count), [&](int t) { write_polygons(all[static_cast<size_t>(t)], keep_parent); });
  isonode_count = static_cast<int>(points);
  isopoly_count = static_cast<int>(polys);
  isoconn_count = static_cast<int>(corners);
  isopolys[static_cast<size_t>(polys) + 1].start = isoconn_count;
  return 1;
}

// The cut of n cells of ascending number: on the pool when they are many, else serially.
int cut_cells(const Lattice& g, const NodeField& f, int keep_parent, int realtime, float iso, const int32_t* cells,
              size_t n) {
  const int done = cut_on_pool(g, f, keep_parent, realtime, iso, cells, n);
  return done != 2 ? done : cut_serial(g, f, keep_parent, realtime, iso, cells, n);
}

bool lattice_served(const PART& p, int field_var) {
  if (p.structured_kind != 1 || p.cell_type != HEXA8) return false;
  const Lattice g = lattice_of(p);
  if (g.I < 2 || g.J < 2 || g.K < 2) return false;
  if (static_cast<long>(g.I - 1) * (g.J - 1) * (g.K - 1) != p.num_cells || g.IJ * g.K != p.nnode) return false;
  return iso_node_field(p, field_var).base != nullptr;
}

// The engine's lists emptied and sized for `held` cells, as the cell-list engine sizes
// them for the cells holding the value.
int start_lists(long held) { return start_iso_lists(static_cast<int>(std::min<long>(held + 29, 1L << 30))); }

}  // namespace

bool iso_block_served(const PART& p, int field_var) {
  if (!lattice_served(p, field_var)) return false;
  const FVAR* fv = var_entry(field_var);
  return fv == nullptr || fv->any_undef == 0;
}

int iso_block_polys(int slot, int field_var, int keep_parent, int realtime, float iso) {
  const PART* p = part_at(slot);
  if (p == nullptr) return -1;
  if (!iso_block_served(*p, field_var)) return 0;
  const Lattice g = lattice_of(*p);
  const NodeField f = iso_node_field(*p, field_var);
  if (side_masks(g) < 0) {
    VARNIX_ERROR(ERR_MEMORY, "Allocating the block isosurface passes");
    return -1;
  }
  classify_rows(g, f, iso);
  const int runs = find_held_cells(g);
  if (runs < 0) return -1;
  std::vector<long> run_at(static_cast<size_t>(runs) + 1, 0);
  for (int r = 0; r < runs; ++r)
    run_at[static_cast<size_t>(r) + 1] =
        run_at[static_cast<size_t>(r)] + static_cast<long>(held_runs[static_cast<size_t>(r)].size());
  const long held = run_at.back();
  if (start_lists(held) < 0) return -1;
  // One list of the held cells, for the cut to split at cell layers.
  if (held_cells.size() < static_cast<size_t>(held) &&
      D1REALLOC(held_cells, static_cast<size_t>(held), "iso_block_polys") < 0)
    return -1;
  plat_parallel_for(runs, [&](int r) {
    const std::vector<int32_t>& run = held_runs[static_cast<size_t>(r)];
    std::copy(run.begin(), run.end(), held_cells.begin() + run_at[static_cast<size_t>(r)]);
  });
  return cut_cells(g, f, keep_parent, realtime, iso, held_cells.data(), static_cast<size_t>(held));
}

int iso_block_cut_cells(int slot, int field_var, int keep_parent, int realtime, float iso, const int32_t* cells,
                        int count) {
  const PART* p = part_at(slot);
  if (p == nullptr || !iso_block_rows || !lattice_served(*p, field_var)) return 0;
  const Lattice g = lattice_of(*p);
  const NodeField f = iso_node_field(*p, field_var);
  return cut_cells(g, f, keep_parent, realtime, iso, cells, static_cast<size_t>(std::max(count, 0)));
}

void iso_block_reset() {
  Array1<uint64_t>().swap(side_bits);
  std::vector<std::vector<int32_t>>().swap(held_runs);
  Array1<int32_t>().swap(held_cells);
  for (Array1<int32_t>& t : serial_slots.table) Array1<int32_t>().swap(t);
  iso_block_slot_stamp = 0;
  std::vector<Stretch>().swap(stretches);
  stretch_count = 0;
  iso_block_rows = 1;
  iso_block_stretch_cells = 4096;
  iso_block_wide = 1;
}

}  // namespace varnix
