#include "server/derived/iso_block.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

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
 *   1. sides    each node row along i (the fastest index) is classified node by node:
 *               bit 0 when the value is at or below the iso value, bit 1 at or above. A
 *               row whose nodes all lie strictly on one side is marked so.
 *   2. cells    each row of cells is skipped when its four node rows all lie strictly on
 *               the same side; else a cell holds the value when the classes of its eight
 *               corners, or-ed, give both bits. Eight cells are tested per step, a byte
 *               per node in a 64-bit word.
 *   3. cut      the holding cells, in ascending number, are cut by the hexahedron's case
 *               table as the cell-list engine cuts its window: a point at a node is that
 *               node's isonode, an interior point its edge's. Isonodes are looked up in
 *               tables of the two node layers around the cell layer (a slot per node and
 *               per i-, j- and k-edge), not in a hash, and numbered as first met.
 *
 * Passes 1 and 2 run on the worker pool, each task over its own rows; pass 3 is serial
 * and touches only the cut cells. The cells cut and their order are those of the window
 * the working set gives (a cell whose corner range holds the value: a flat cell has no
 * cut points anyway), so the lists come out as the cell-list engine makes them.
 */

int iso_block_rows = 1;

namespace {

Array1<uint8_t> node_sides;  // a class per node, then a word of padding
Array1<uint8_t> row_sides;   // per node row: 1 or 2 when every node is strictly on that side, else 0
std::vector<std::vector<int32_t>> held_runs;
// Isonodes of the node layers (two, by parity) and of the k-edges between them.
struct LayerSlots {
  Array1<int32_t> node, iedge, jedge;
};
LayerSlots layer_slots[2];
Array1<int32_t> kedge_slots;

constexpr uint8_t AT_OR_BELOW = 1, AT_OR_ABOVE = 2, BOTH = 3;

struct Lattice {
  int I = 0, J = 0, K = 0;
  long IJ = 0;
};

Lattice lattice_of(const PART& p) { return {p.ijk[0].count, p.ijk[1].count, p.ijk[2].count, static_cast<long>(p.ijk[0].count) * p.ijk[1].count}; }

// Tasks for `n` rows of about `least` each, at most four per worker.
int row_tasks(long n, long least) { return static_cast<int>(std::clamp<long>(n / least, 1, plat_pool_size() * 4L)); }
long task_begin(long n, int tasks, int t) { return n * t / tasks; }

inline void classify(const float* v, size_t stride, int n, float iso, uint8_t* out) {
  for (int i = 0; i < n; ++i) {
    const float x = v[static_cast<size_t>(i) * stride];
    out[i] = static_cast<uint8_t>((x <= iso) | ((x >= iso) << 1));
  }
}

void classify_rows(const Lattice& g, const NodeField& f, float iso) {
  const long rows = static_cast<long>(g.J) * g.K;
  const int tasks = row_tasks(rows, 256);
  plat_parallel_for(tasks, [&](int t) {
    for (long r = task_begin(rows, tasks, t); r < task_begin(rows, tasks, t + 1); ++r) {
      uint8_t* out = node_sides.data() + r * g.I;
      const float* v = f.base + static_cast<size_t>(1 + r * g.I) * static_cast<size_t>(f.stride);
      if (f.stride == 1)
        classify(v, 1, g.I, iso, out);  // the common case, which the compiler vectorises
      else
        classify(v, static_cast<size_t>(f.stride), g.I, iso, out);
      uint8_t all = BOTH, any = 0;
      for (int i = 0; i < g.I; ++i) {
        all &= out[i];
        any |= out[i];
      }
      row_sides[static_cast<size_t>(r)] = all == any && all != BOTH ? all : 0;
    }
  });
}

inline uint64_t word_at(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The cells of cell row (j, k) whose corners hold the value, appended in ascending order.
void held_in_row(const Lattice& g, int j, int k, std::vector<int32_t>& out) {
  const long r0 = j + static_cast<long>(g.J) * k;
  const long rows[4] = {r0, r0 + 1, r0 + g.J, r0 + g.J + 1};
  const uint8_t s = row_sides[static_cast<size_t>(rows[0])];
  if (s != 0 && row_sides[static_cast<size_t>(rows[1])] == s && row_sides[static_cast<size_t>(rows[2])] == s &&
      row_sides[static_cast<size_t>(rows[3])] == s)
    return;
  const uint8_t* c[4];
  for (int q = 0; q < 4; ++q) c[q] = node_sides.data() + rows[q] * g.I;
  const int cells = g.I - 1;
  const int32_t first = static_cast<int32_t>((j + static_cast<long>(g.J - 1) * k) * cells);
  int i = 0;
  // Eight cells a step: byte m of the word or-s the corners of cell i + m.
  for (; i + 8 <= cells; i += 8) {
    uint64_t w = 0;
    for (int q = 0; q < 4; ++q) w |= word_at(c[q] + i) | word_at(c[q] + i + 1);
    uint64_t both = w & (w >> 1) & 0x0101010101010101ull;
    while (both != 0) {
      out.push_back(first + i + (__builtin_ctzll(both) >> 3));
      both &= both - 1;
    }
  }
  for (; i < cells; ++i) {
    uint8_t w = 0;
    for (int q = 0; q < 4; ++q) w |= c[q][i] | c[q][i + 1];
    if (w == BOTH) out.push_back(first + i);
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
      D1REALLOC(isopolys, std::max(isopolys.size() + static_cast<size_t>(iso_grow_step), want_polys), "create_isopolys") < 0)
    return -1;
  const size_t want_conn = static_cast<size_t>(isoconn_count) + static_cast<size_t>(points);
  if (isoconn.size() < want_conn &&
      D1REALLOC(isoconn, std::max(isoconn.size() + 4 * static_cast<size_t>(iso_grow_step), want_conn), "create_isoconns") < 0)
    return -1;
  return 1;
}

// The lattice offsets (di, dj, dk) of the corners in the order the cell-list engine lists
// a block cell's nodes.
constexpr int CORNER_OFFSET[8][3] = {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}, {0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};

// Pass 3 over the held cells; 0 when a case point is not on a lattice edge.
class BlockCutter {
 public:
  BlockCutter(const Lattice& g, const NodeField& f, int keep_parent, int realtime, float iso)
      : g_(g), f_(f), keep_parent_(keep_parent), realtime_(realtime), iso_(iso) {}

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
    if (realtime_)
      store_isopolys(keep_parent_, HEXA8, cell, ISO_HEX, c, found);
    else
      store_isopolys_filtered(keep_parent_, HEXA8, cell, ISO_HEX, c, found);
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

// The passes' buffers for a lattice, the isonode slots cleared.
int block_buffers(const Lattice& g) {
  const size_t nodes = static_cast<size_t>(g.IJ) * static_cast<size_t>(g.K);
  const size_t layer = static_cast<size_t>(g.IJ);
  if (node_sides.size() < nodes + 8 && D1REALLOC(node_sides, nodes + 8, "iso_block_polys") < 0) return -1;
  if (row_sides.size() < static_cast<size_t>(g.J) * static_cast<size_t>(g.K) &&
      D1REALLOC(row_sides, static_cast<size_t>(g.J) * static_cast<size_t>(g.K), "iso_block_polys") < 0)
    return -1;
  for (Array1<int32_t>* a : {&layer_slots[0].node, &layer_slots[0].iedge, &layer_slots[0].jedge, &layer_slots[1].node,
                             &layer_slots[1].iedge, &layer_slots[1].jedge, &kedge_slots}) {
    if (a->size() < layer && D1REALLOC(*a, layer, "iso_block_polys") < 0) return -1;
    std::fill(a->begin(), a->begin() + static_cast<long>(layer), 0);
  }
  return 1;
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
  if (p.structured_kind != 1 || p.cell_type != HEXA8) return false;
  const Lattice g = lattice_of(p);
  if (g.I < 2 || g.J < 2 || g.K < 2) return false;
  if (static_cast<long>(g.I - 1) * (g.J - 1) * (g.K - 1) != p.num_cells || g.IJ * g.K != p.nnode) return false;
  if (iso_node_field(p, field_var).base == nullptr) return false;
  const FVAR* fv = var_entry(field_var);
  return fv == nullptr || fv->any_undef == 0;
}

int iso_block_polys(int slot, int field_var, int keep_parent, int realtime, float iso) {
  const PART* p = part_at(slot);
  if (p == nullptr) return -1;
  if (!iso_block_served(*p, field_var)) return 0;
  const Lattice g = lattice_of(*p);
  const NodeField f = iso_node_field(*p, field_var);
  if (block_buffers(g) < 0) {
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
  for (int r = 0; r < runs; ++r)
    for (const int32_t cell : held_runs[static_cast<size_t>(r)]) {
      const int done = cutter.cut(cell);
      if (done <= 0) {
        isonode_count = isopoly_count = isoconn_count = 0;
        return done;
      }
    }
  return 1;
}

void iso_block_reset() {
  Array1<uint8_t>().swap(node_sides);
  Array1<uint8_t>().swap(row_sides);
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
