#include "server/derived/iso_block.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "server/core/alloc.h"
#include "server/core/error.h"
#include "server/core/platform_pool.h"
#include "server/derived/iso_cells.h"
#include "server/derived/iso_tables.h"
#include "server/derived/isonodes.h"
#include "server/store/part_table.h"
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
 *
 * Passes 1 and 2 run on the worker pool, each task over its own rows; pass 3 is serial
 * and touches only the cut cells. The cells cut and their order are those of the window
 * the working set gives (a cell whose corner range holds the value: a flat cell has no
 * cut points anyway), so the lists come out as the cell-list engine makes them. Pass 3
 * alone also cuts the window of a realtime value on a block, for the engine.
 */

int iso_block_rows = 1;

namespace {

// Per node row, two bit masks of its nodes (node i: word i / 64, bit i % 64): the values
// at or below the iso value, then those at or above it.
Array1<uint64_t> side_bits;
std::vector<std::vector<int32_t>> held_runs;
// Isonodes of the node layers (two, by parity) and of the k-edges between them.
struct LayerSlots {
  Array1<int32_t> node, iedge, jedge;
};
LayerSlots layer_slots[2];
Array1<int32_t> kedge_slots;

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

// Pass 3 over the held cells; 0 when a case point is not on a lattice edge.
class BlockCutter {
 public:
  BlockCutter(const Lattice& g, const NodeField& f, int keep_parent, int realtime, float iso)
      : g_(g), f_(f), keep_parent_(keep_parent), realtime_(realtime), iso_(iso) {}

  // The corner values and isonode slots of a cell to be cut soon: the cut waits on
  // memory, not on arithmetic. Inlined by force: g++ takes a function that only
  // prefetches for one without effects and drops its calls.
  [[gnu::always_inline]] void prefetch(int32_t cell) const {
    const int cells_i = g_.I - 1;
    const long layer = static_cast<long>(cells_i) * (g_.J - 1);
    const int k = static_cast<int>(cell / layer), rem = static_cast<int>(cell % layer);
    const long at = rem % cells_i + static_cast<long>(g_.I) * (rem / cells_i);
    const long b = 1 + at + g_.IJ * k;
    const size_t stride = static_cast<size_t>(f_.stride);
    __builtin_prefetch(f_.base + static_cast<size_t>(b) * stride);
    __builtin_prefetch(f_.base + static_cast<size_t>(b + g_.I) * stride);
    __builtin_prefetch(f_.base + static_cast<size_t>(b + g_.IJ) * stride);
    __builtin_prefetch(f_.base + static_cast<size_t>(b + g_.IJ + g_.I) * stride);
    for (int up = 0; up < 2; ++up) {
      const long row = at + up * g_.I;
      for (const LayerSlots& ls : layer_slots) {
        __builtin_prefetch(ls.node.data() + row);
        __builtin_prefetch(ls.iedge.data() + row);
        __builtin_prefetch(ls.jedge.data() + row);
      }
      __builtin_prefetch(kedge_slots.data() + row);
    }
  }

  int cut(int32_t cell) {
    const int cells_i = g_.I - 1;
    const long layer = static_cast<long>(cells_i) * (g_.J - 1);
    const int k = static_cast<int>(cell / layer);
    const int rem = static_cast<int>(cell % layer);
    const int j = rem / cells_i, i = rem % cells_i;
    if (k != k_) enter_layer(k);
    const int b = static_cast<int>(1 + i + g_.I * static_cast<long>(j) + g_.IJ * k);
    const int I = g_.I, IJ = static_cast<int>(g_.IJ);
    const int nodes[8] = {b + IJ, b + IJ + I, b + IJ + I + 1, b + IJ + 1, b, b + I, b + I + 1, b + 1};
    float values[8];
    for (int q = 0; q < 8; ++q) values[q] = f_.at(nodes[q]);
    IsoCutPoint pts[ISO_MAX_POINTS];
    const int c = iso_cut_points(ISO_HEX, iso_, nodes, values, pts);
    const iso_case_row& row = iso_case(ISO_HEX)[c];
    if (row.npoints == 0) return 1;
    if (cell_room(ISO_MAX_POINTS, ISO_MAX_POLYS) < 0) return -1;
    const int* order = iso_node_order[ISO_HEX];
    int found[ISO_MAX_POINTS];
    for (int p = 0; p < row.npoints; ++p) {
      const int pa = order[row.edge[p][0]], pb = order[row.edge[p][1]];
      int32_t* s = slot_of(pts[p], nodes, pa, pb, i, j);
      if (s == nullptr) return 0;
      if (*s <= threshold_) {
        *s = ++isonode_count;
        isonodes[static_cast<size_t>(*s)] = {pts[p].a, pts[p].b, pts[p].t, 0};
      }
      found[p] = *s;
    }
    if (keep_parent_ && iso_parent_room(row.npolys) < 0) return -1;
    if (realtime_) store_isopolys(keep_parent_, HEXA8, cell, ISO_HEX, c, found);
    else store_isopolys_filtered(keep_parent_, HEXA8, cell, ISO_HEX, c, found);
    return 1;
  }

 private:
  // Slots of layers k and k + 1 written before this cell layer began belong to other
  // layers (or are this call's lower layer, met from the layer below): an isonode number
  // above the threshold of its layer is one this layer may share.
  void enter_layer(int k) {
    lower_threshold_ = k == k_ + 1 ? layer_start_ : isonode_count;
    upper_threshold_ = isonode_count;
    layer_start_ = isonode_count;
    k_ = k;
  }

  // The slot of a case point of the cell at (i, j, k_), nullptr when it lies off the
  // lattice's edges. Sets threshold_ to the slot's layer's.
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
    if (axis == 2) {
      threshold_ = upper_threshold_;
      return &kedge_slots[at];
    }
    const int layer = k_ + low[2];
    LayerSlots& ls = layer_slots[layer & 1];
    threshold_ = low[2] == 0 ? lower_threshold_ : upper_threshold_;
    if (axis < 0) return &ls.node[at];
    return axis == 0 ? &ls.iedge[at] : &ls.jedge[at];
  }

  const Lattice& g_;
  const NodeField& f_;
  int keep_parent_, realtime_;
  float iso_;
  int k_ = -2;
  int layer_start_ = 0, lower_threshold_ = 0, upper_threshold_ = 0, threshold_ = 0;
};

// The isonode slots of a lattice, cleared.
int slot_tables(const Lattice& g) {
  const size_t layer = static_cast<size_t>(g.IJ);
  for (Array1<int32_t>* a : {&layer_slots[0].node, &layer_slots[0].iedge, &layer_slots[0].jedge, &layer_slots[1].node,
                             &layer_slots[1].iedge, &layer_slots[1].jedge, &kedge_slots}) {
    if (a->size() < layer && D1REALLOC(*a, layer, "iso_block_polys") < 0) return -1;
    std::fill(a->begin(), a->begin() + static_cast<long>(layer), 0);
  }
  return 1;
}

// The side masks of a lattice's node rows.
int side_masks(const Lattice& g) {
  const size_t masks = 2 * static_cast<size_t>(g.words()) * static_cast<size_t>(g.J) * static_cast<size_t>(g.K);
  if (side_bits.size() < masks && D1REALLOC(side_bits, masks, "iso_block_polys") < 0) return -1;
  return 1;
}

// Cuts n cells of ascending number, each asked for a few cells before it is cut. 1, -1,
// or 0 (a point off the lattice's edges); on 0 or -1 the lists are left empty.
int cut_run(BlockCutter& cutter, const int32_t* cells, size_t n) {
  constexpr size_t AHEAD = 8;
  for (size_t h = 0; h < n; ++h) {
    if (h + AHEAD < n) cutter.prefetch(cells[h + AHEAD]);
    const int done = cutter.cut(cells[h]);
    if (done <= 0) {
      // Empty again, and no chain left for the next cut of the same lists to follow.
      for (int q = 1; q <= isopoly_count; ++q) isopolys[static_cast<size_t>(q)].chain = 0;
      isonode_count = isopoly_count = isoconn_count = 0;
      return done;
    }
  }
  return 1;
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
int start_lists(long held) {
  const int n = static_cast<int>(std::min<long>(held + 29, 1L << 30));
  iso_grow_step = n / 2;
  isonode_count = 0;
  if (alloc_isonode_list(n) < 0) return -1;
  isopoly_count = 0;
  if (init_isopoly_list(n) < 0) return -1;
  isoconn_count = 0;
  if (init_isoconn_list(4 * n) < 0) return -1;
  isopolys[1].start = 0;
  iso_realtime_triangles = 0;
  return 1;
}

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
  if (side_masks(g) < 0 || slot_tables(g) < 0) {
    VARNIX_ERROR(ERR_MEMORY, "Allocating the block isosurface passes");
    return -1;
  }
  classify_rows(g, f, iso);
  const int runs = find_held_cells(g);
  if (runs < 0) return -1;
  long held = 0;
  for (int r = 0; r < runs; ++r) held += static_cast<long>(held_runs[static_cast<size_t>(r)].size());
  if (start_lists(held) < 0) return -1;
  BlockCutter cutter(g, f, keep_parent, realtime, iso);
  for (int r = 0; r < runs; ++r) {
    const std::vector<int32_t>& run = held_runs[static_cast<size_t>(r)];
    const int done = cut_run(cutter, run.data(), run.size());
    if (done <= 0) return done;
  }
  return 1;
}

int iso_block_cut_cells(int slot, int field_var, int keep_parent, int realtime, float iso, const int32_t* cells,
                        int count) {
  const PART* p = part_at(slot);
  if (p == nullptr || !iso_block_rows || !lattice_served(*p, field_var)) return 0;
  const Lattice g = lattice_of(*p);
  if (slot_tables(g) < 0) {
    VARNIX_ERROR(ERR_MEMORY, "Allocating the block isosurface passes");
    return -1;
  }
  const NodeField f = iso_node_field(*p, field_var);
  BlockCutter cutter(g, f, keep_parent, realtime, iso);
  return cut_run(cutter, cells, static_cast<size_t>(std::max(count, 0)));
}

void iso_block_reset() {
  Array1<uint64_t>().swap(side_bits);
  std::vector<std::vector<int32_t>>().swap(held_runs);
  for (LayerSlots& ls : layer_slots) {
    Array1<int32_t>().swap(ls.node);
    Array1<int32_t>().swap(ls.iedge);
    Array1<int32_t>().swap(ls.jedge);
  }
  Array1<int32_t>().swap(kedge_slots);
  iso_block_rows = 1;
}

}  // namespace varnix
