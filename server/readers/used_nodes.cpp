#include "server/readers/used_nodes.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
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

/*
 * Three steps over the part's own connectivity: mark each model node at its first use
 * (listing it), number the listed nodes in ascending model order, and rewrite the rows
 * through the numbers. A part that uses a sixteenth of the model or more is numbered by one
 * sweep over the marks, which then costs no more than its connectivity; a smaller part
 * sorts its own list. The marks are cleared where they were set, so the next part starts
 * from zeros without a pass over the model.
 */
int compact_part_nodes(int slot, const ModelNodeList& model, UsedNodeMarks& marks) {
  PART* p = part_at(slot);
  ORIG* o = slot >= 0 && slot <= MAXPART ? Origs[static_cast<size_t>(slot)].get() : nullptr;
  if (p == nullptr || o == nullptr || marks.count() < model.count) return ERR_BAD_PART;
  const int n = model.count;
  int32_t* mark = marks.data();
  std::vector<int32_t> used;
  long cells = 0;
  for (int t = 0; t < NSIDED; ++t) cells += static_cast<long>(p->num_elems[t]) * nodes_per_element[t];
  auto clear = [&] {
    for (int32_t m : used) mark[m] = 0;
  };
  // A large part is marked and renumbered on the worker pool, in pieces of its entries.
  auto pieces_of = [](long k) {
    return static_cast<int>(std::min<long>(std::max<long>(k >> 16, 1), 4L * plat_pool_size()));
  };
  // A part that uses much of the model sets its marks in parallel (each mark to the same
  // -1, by relaxed atomic stores) and lists its nodes by one scan of the marks, ascending;
  // a smaller part pays only for its own nodes.
  const bool wide = cells >= (1L << 17) && 16 * cells >= n;
  try {
    used.reserve(static_cast<size_t>(std::min<long>(cells, n)));
    if (wide) {
      std::atomic<bool> outside{false};
      for (int t = 0; t < NSIDED; ++t) {
        if (p->num_elems[t] == 0 || !p->ele_con[t]) continue;
        const long k = static_cast<long>(p->num_elems[t]) * nodes_per_element[t];
        const int32_t* q = p->ele_con[t]->block.data();
        const int pieces = pieces_of(k);
        plat_parallel_for(pieces, [&](int i) {
          // Locals, so the stores through the marks do not make the loop reload them.
          const int32_t* const rows = q;
          int32_t* const marks_of = mark;
          const int32_t last = n;
          for (long c = k * i / pieces, end = k * (i + 1) / pieces; c < end; ++c) {
            const int32_t m = rows[c];
            if (m < 1 || m > last) {
              outside.store(true, std::memory_order_relaxed);
              return;
            }
            // A node of many elements is marked once: reading first keeps the cache line
            // shared between the workers instead of bouncing it with every store.
            std::atomic_ref<int32_t> r(marks_of[m]);
            if (r.load(std::memory_order_relaxed) == 0) r.store(-1, std::memory_order_relaxed);
          }
        });
      }
      if (outside.load()) {
        std::fill(mark + 1, mark + n + 1, 0);
        return ERR_BAD_PART;
      }
      for (int m = 1; m <= n; ++m)
        if (mark[m] != 0) used.push_back(m);
    }
    for (int t = 0; t < NSIDED && !wide; ++t) {
      if (p->num_elems[t] == 0 || !p->ele_con[t]) continue;
      const long k = static_cast<long>(p->num_elems[t]) * nodes_per_element[t];
      const int32_t* q = p->ele_con[t]->block.data();
      for (long c = 0; c < k; ++c) {
        const int32_t m = q[c];
        if (m < 1 || m > n) {
          clear();
          return ERR_BAD_PART;
        }
        if (mark[m] == 0) {
          mark[m] = -1;
          used.push_back(m);
        }
      }
    }
  } catch (const std::bad_alloc&) {
    clear();
    VARNIX_ERROR(ERR_MEMORY, "Allocating the used node list");
    return ERR_MEMORY;
  }
  const int nn = static_cast<int>(used.size());
  // (A wide part's list is in ascending order already.)
  if (!wide && static_cast<long>(nn) * 16 >= n) {
    int k = 0;
    for (int m = 1; m <= n; ++m)
      if (mark[m] != 0) used[static_cast<size_t>(k++)] = m;
  } else if (!wide) {
    std::sort(used.begin(), used.end());
  }
  if (inpart_alloc(slot, PCOORD, 0, 3, nn + 1, 1) < 0 || inpart_alloc(slot, NODEID, 0, nn + 1, 0, 1) < 0 ||
      inpart_alloc(slot, FNODE_MAP, 0, nn + 1, 0, 1) < 0) {
    clear();
    return ERR_MEMORY;
  }
  Array2<float>& xyz = p->coords.writable();
  int32_t* fm = p->fnode_map.data();
  int32_t* id = p->nodeid.data();
  // A part that uses every model node keeps the model's numbering: its rows stay as read.
  const bool identity = nn == n;
  // Each piece fills its own nodes (and the marks of their distinct model nodes).
  const int node_pieces = pieces_of(nn);
  plat_parallel_for(node_pieces, [&](int piece) {
    for (int i = static_cast<int>(1 + static_cast<long>(nn) * piece / node_pieces),
             end = static_cast<int>(1 + static_cast<long>(nn) * (piece + 1) / node_pieces);
         i < end; ++i) {
      const int32_t m = used[static_cast<size_t>(i - 1)];
      mark[m] = i;
      fm[i] = m;
      const float* row = model.xyz != nullptr ? model.xyz + 3 * static_cast<size_t>(m - 1) : nullptr;
      xyz[0][static_cast<size_t>(i)] = row != nullptr ? row[0] : model.x[m];
      xyz[1][static_cast<size_t>(i)] = row != nullptr ? row[1] : model.y[m];
      xyz[2][static_cast<size_t>(i)] = row != nullptr ? row[2] : model.z[m];
      id[i] = model.labels != nullptr ? model.labels[m] : m;
    }
  });
  for (int t = 0; t < NSIDED && !identity; ++t) {
    if (p->num_elems[t] == 0 || !p->ele_con[t]) continue;
    const long k = static_cast<long>(p->num_elems[t]) * nodes_per_element[t];
    int32_t* q = p->ele_con[t].writable().block.data();
    // Each piece rewrites its own entries.
    const int pieces = pieces_of(k);
    plat_parallel_for(pieces, [&](int i) {
      int32_t* const rows = q;
      const int32_t* const numbers = mark;
      for (long c = k * i / pieces, end = k * (i + 1) / pieces; c < end; ++c) rows[c] = numbers[rows[c]];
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
