#include "server/readers/used_nodes.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "server/core/error.h"
#include "server/core/platform_pool.h"
#include "server/store/element_types.h"
#include "server/store/part_arrays.h"
#include "server/store/part_table.h"

namespace varnix {

void start_model_part(int slot, int number, int file_label, const char* description, size_t description_cap) {
  PART& p = *Parts[static_cast<size_t>(slot)];
  p.gui_part_num = number;
  p.file_lab_num = static_cast<uint32_t>(file_label) & 0x7fffu;
  p.file_seq_num = 0;
  p.part_type = part_type_code::MODEL;
  p.dimension_state = 0;
  p.elem_maps_built = 0;
  p.nsided_maps_built = 0;
  p.loaded = 0;
  p.nnode = 0;
  for (int& n : p.num_elems) n = 0;
  std::memset(p.description, 0, sizeof p.description);
  std::snprintf(p.description, std::min(description_cap, sizeof p.description), "%s", description);
  ORIG& o = *Origs[static_cast<size_t>(slot)];
  o.nnode = 0;
  for (int& n : o.num_elems) n = 0;
  o.structured_kind = 0;
  part_slot_map[number] = slot;
  part_count = slot + 1;
}

bool UsedNodeMarks::prepare(int count) {
  if (count < 0) return false;
  if (marks_.size() < static_cast<size_t>(count) + 1) {
    Array1<int32_t>().swap(marks_);
    if (D1CALLOC(marks_, static_cast<size_t>(count) + 1, "used node marks") < 0) {
      count_ = 0;
      return false;
    }
  }
  count_ = count;
  return true;
}

int32_t* UsedNodeMarks::list(size_t n) {
  if (n > list_room_) {
    list_.reset();
    list_room_ = 0;
    // Written before it is read, so it is not zero-filled.
    list_ = std::make_unique_for_overwrite<int32_t[]>(n);
    list_room_ = n;
  }
  return list_.get();
}

namespace {

// A large pass runs on the worker pool, in pieces of its entries.
int pieces_of(long k) { return static_cast<int>(std::min<long>(std::max<long>(k >> 16, 1), 4L * plat_pool_size())); }

// Where the coordinates of model node m are: base[c][stride * m - shift].
struct NodeSource {
  const float* base[3];
  size_t stride, shift;
  const int32_t* labels;
  explicit NodeSource(const ModelNodeList& model)
      : base{model.x, model.y, model.z}, stride(1), shift(0), labels(model.labels) {
    if (model.xyz != nullptr) {
      // Rows of three, row m - 1 holding model node m.
      for (int c = 0; c < 3; ++c) base[c] = model.xyz + c;
      stride = 3;
      shift = 3;
    }
  }
};

// The part's arrays one numbering fills: node i is model node fm[i].
struct NodeTargets {
  float* xyz[3];
  int32_t* fm;
  int32_t* id;
  // Gives part node i the model node m: its number in the marks, map, coordinates and id.
  void place(int32_t i, int32_t m, int32_t* mark, const NodeSource& from) const {
    mark[m] = i;
    take(i, m, from);
  }
  // The same without the number in the marks.
  void take(int32_t i, int32_t m, const NodeSource& from) const {
    fm[i] = m;
    const size_t at = from.stride * static_cast<size_t>(m) - from.shift;
    xyz[0][i] = from.base[0][at];
    xyz[1][i] = from.base[1][at];
    xyz[2][i] = from.base[2][at];
    id[i] = from.labels != nullptr ? from.labels[m] : m;
  }
};

}  // namespace

/*
 * Over the part's own connectivity: mark every model node it names, noting the lowest and
 * highest; then number the marked nodes in ascending model order while their map,
 * coordinates and ids are taken, and rewrite the rows through the numbers. When the span
 * is no more than sixteen times the connectivity, the count and the numbering are sweeps
 * over the span, which then cost no more than the connectivity; the nodes of a span far
 * wider (a small part of a large model) are listed at their first uses by a second walk
 * of the rows, and the list sorted. The marks are
 * cleared where they were set, so the next part starts from zeros without a pass over the
 * model. A part that uses every node of its span (a part of rows of a structured-looking
 * model, one part of all the nodes) is numbered by a shift: node i is model node lo + i - 1,
 * taken in one straight sweep, and its rows are rewritten by a subtraction, not through
 * the marks.
 *
 * A large part on a pool of several workers marks in pieces of its entries (each mark to
 * the same -1, by relaxed atomic stores), counts the marks of each piece of the span, and
 * numbers the pieces from their running counts, so the result is the serial one.
 */
int compact_part_nodes(int slot, const ModelNodeList& model, UsedNodeMarks& marks) {
  PART* p = part_at(slot);
  ORIG* o = slot >= 0 && slot <= MAXPART ? Origs[static_cast<size_t>(slot)].get() : nullptr;
  if (p == nullptr || o == nullptr || marks.count() < model.count) return ERR_BAD_PART;
  const int n = model.count;
  int32_t* mark = marks.data();
  long cells = 0;
  for (int t = 0; t < NSIDED; ++t) cells += static_cast<long>(p->num_elems[t]) * nodes_per_element[t];
  struct Rows {
    const int32_t* q;
    long k;
  };
  std::vector<Rows> rows;
  for (int t = 0; t < NSIDED; ++t) {
    if (p->num_elems[t] == 0 || !p->ele_con[t]) continue;
    rows.push_back({p->ele_con[t]->block.data(), static_cast<long>(p->num_elems[t]) * nodes_per_element[t]});
  }
  const bool wide = plat_pool_size() > 1 && cells >= (1L << 17) && 16 * cells >= n;
  int32_t lo = n + 1, hi = 0;
  // The first uses, in the order met (the serial marking only), and their count.
  int32_t* used = nullptr;
  int nn = 0;
  try {
    if (!wide) used = marks.list(static_cast<size_t>(std::min<long>(cells, n)) + 1);
  } catch (const std::bad_alloc&) {
    VARNIX_ERROR(ERR_MEMORY, "Allocating the used node list");
    return ERR_MEMORY;
  }
  if (wide) {
    std::atomic<bool> outside{false};
    std::vector<std::pair<int32_t, int32_t>> spans;
    for (const Rows& r : rows) {
      const int pieces = pieces_of(r.k);
      spans.assign(static_cast<size_t>(pieces), {n + 1, 0});
      plat_parallel_for(pieces, [&](int i) {
        // Locals, so the stores through the marks do not make the loop reload them.
        const int32_t* const q = r.q;
        int32_t* const marks_of = mark;
        const int32_t last = n;
        int32_t low = last + 1, high = 0;
        for (long c = r.k * i / pieces, end = r.k * (i + 1) / pieces; c < end; ++c) {
          const int32_t m = q[c];
          if (m < 1 || m > last) {
            outside.store(true, std::memory_order_relaxed);
            return;
          }
          low = std::min(low, m);
          high = std::max(high, m);
          // A node of many elements is marked once: reading first keeps the cache line
          // shared between the workers instead of bouncing it with every store.
          std::atomic_ref<int32_t> a(marks_of[m]);
          if (a.load(std::memory_order_relaxed) == 0) a.store(-1, std::memory_order_relaxed);
        }
        spans[static_cast<size_t>(i)] = {low, high};
      });
      for (const auto& [l, h] : spans) {
        lo = std::min(lo, l);
        hi = std::max(hi, h);
      }
    }
    if (outside.load()) {
      std::fill(mark + 1, mark + n + 1, 0);
      return ERR_BAD_PART;
    }
  } else {
    // Every entry is marked without reading its mark first (a store does not wait on a
    // load, a test of the mark would); the marks set lie between the lowest and highest.
    for (const Rows& r : rows) {
      const int32_t* const q = r.q;
      int32_t* const marks_of = mark;
      const int32_t last = n;
      int32_t low = lo, high = hi;
      for (long c = 0; c < r.k; ++c) {
        const int32_t m = q[c];
        if (m < 1 || m > last) {
          if (high >= low) std::fill(mark + low, mark + high + 1, 0);
          return ERR_BAD_PART;
        }
        low = std::min(low, m);
        high = std::max(high, m);
        marks_of[m] = -1;
      }
      lo = low;
      hi = high;
    }
  }
  const long span = hi >= lo ? static_cast<long>(hi) - lo + 1 : 0;
  // The span is swept when that costs no more than the rows did; a span far wider than the
  // part has its first uses taken from a second walk of the rows instead.
  const bool dense = wide || 16L * cells >= span;
  if (!wide && dense) {
    const int32_t* const marks_of = mark;
    for (int32_t m = lo; m <= hi; ++m) nn += marks_of[m] != 0;
  } else if (!wide) {
    for (const Rows& r : rows)
      for (long c = 0; c < r.k; ++c) {
        const int32_t m = r.q[c];
        if (mark[m] == -1) {
          mark[m] = -2;
          used[nn++] = m;
        }
      }
  }
  // A dense numbering sweeps the span in pieces, each numbered from the marks before it.
  const int span_pieces = wide ? pieces_of(span) : 1;
  std::vector<int32_t> before(static_cast<size_t>(span_pieces) + 1, 0);
  auto piece_start = [&](int i) { return static_cast<int32_t>(lo + span * i / span_pieces); };
  if (wide) {
    plat_parallel_for(span_pieces, [&](int i) {
      const int32_t* const marks_of = mark;
      int32_t c = 0;
      for (int32_t m = piece_start(i), end = piece_start(i + 1); m < end; ++m) c += marks_of[m] != 0;
      before[static_cast<size_t>(i) + 1] = c;
    });
    for (int i = 0; i < span_pieces; ++i) before[static_cast<size_t>(i) + 1] += before[static_cast<size_t>(i)];
    nn = before[static_cast<size_t>(span_pieces)];
  } else if (!dense) {
    std::sort(used, used + nn);
  }
  auto clear = [&] {
    if (dense) std::fill(mark + lo, mark + lo + span, 0);
    else
      for (int u = 0; u < nn; ++u) mark[used[u]] = 0;
  };
  if (inpart_alloc(slot, PCOORD, 0, 3, nn + 1, 1) < 0 || inpart_alloc(slot, NODEID, 0, nn + 1, 0, 1) < 0 ||
      inpart_alloc(slot, FNODE_MAP, 0, nn + 1, 0, 1) < 0) {
    clear();
    return ERR_MEMORY;
  }
  Array2<float>& xyz = p->coords.writable();
  const NodeTargets to{{xyz[0].data(), xyz[1].data(), xyz[2].data()}, p->fnode_map.data(), p->nodeid.data()};
  const NodeSource from(model);
  // Every node of the span used: the numbering is a shift.
  const bool full = nn > 0 && nn == span;
  if (full) {
    plat_parallel_for(span_pieces, [&](int i) {
      const NodeTargets put = to;
      const NodeSource take = from;
      const int32_t first = lo;
      for (int32_t m = piece_start(i), end = piece_start(i + 1); m < end; ++m) put.take(m - first + 1, m, take);
    });
  } else if (dense) {
    plat_parallel_for(span_pieces, [&](int i) {
      // Local copies, so the stores through the part's arrays do not make the loop reload
      // the pointers.
      const NodeTargets put = to;
      const NodeSource take = from;
      int32_t* const marks_of = mark;
      int32_t k = before[static_cast<size_t>(i)];
      for (int32_t m = piece_start(i), end = piece_start(i + 1); m < end; ++m)
        if (marks_of[m] != 0) put.place(++k, m, marks_of, take);
    });
  } else {
    for (int u = 0; u < nn; ++u) to.place(u + 1, used[u], mark, from);
  }
  // A part that uses every model node keeps the model's numbering: its rows stay as read.
  const bool identity = nn == n;
  for (int t = 0; t < NSIDED && !identity; ++t) {
    if (p->num_elems[t] == 0 || !p->ele_con[t]) continue;
    const long k = static_cast<long>(p->num_elems[t]) * nodes_per_element[t];
    int32_t* q = p->ele_con[t].writable().block.data();
    // Each piece rewrites its own entries.
    const int pieces = pieces_of(k);
    plat_parallel_for(pieces, [&](int i) {
      int32_t* const q_of = q;
      const int32_t* const numbers = mark;
      const long from_c = k * i / pieces, end = k * (i + 1) / pieces;
      if (full) {
        const int32_t shift = lo - 1;
        for (long c = from_c; c < end; ++c) q_of[c] -= shift;
        return;
      }
      for (long c = from_c; c < end; ++c) q_of[c] = numbers[q_of[c]];
    });
  }
  clear();
  p->nnode = nn;
  o->nnode = nn;
  // Every model node, in ascending order: node i is model node i.
  p->fnode_map_identity = identity;
  return 0;
}

}  // namespace varnix
