/*
 * Builds one part out of the whole elements of several source parts by testing nodes against a
 * box, and falls back to bare nodes when no element passes. The first pass only counts, so the
 * target's arrays can be allocated at their exact size before the second pass fills them; both
 * passes must therefore apply the same test. Each source in turn uses the shared flag array
 * temp_arrays.flint, first as a mark for kept nodes and then as the map from source node number to
 * new number. Nodes are not merged across sources.
 */
#include "server/derived/box_clip.h"

#include <algorithm>
#include <vector>

#include "server/core/error.h"
#include "server/derived/clip_values.h"
#include "server/store/classification.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_arrays.h"
#include "server/store/part_table.h"
#include "server/store/scratch_pool.h"

namespace varnix {

/*
 * The box clip in two passes over the source parts, in list order:
 *
 *   count   each element (a block's present cells, or the elements of types 0 to 14) is
 *           tested node by node against the box; the kept ones are counted by type and
 *           their nodes flagged. No element at all kept: the clip keeps the nodes that
 *           pass the test alone (point mode).
 *   copy    the same tests again, the kept elements appended by type with their source
 *           node numbers, ids and values; then each part's flagged nodes take the next
 *           numbers, in node order, with their coordinates, ids and values, and the
 *           part's appended rows are renumbered.
 */

namespace {

// One axis of the box; an open side has no bound.
struct Side {
  bool open_lo = true, open_hi = true;
  // Read only when the matching open flag is false; on an open side they may hold undef_value.
  float lo = 0, hi = 0;
};

struct Box {
  Side axis[3];
  int mode = 1;
  bool inside(const float x[3]) const {
    for (int a = 0; a < 3; ++a) {
      const Side& s = axis[a];
      if ((!s.open_lo && x[a] < s.lo) || (!s.open_hi && x[a] > s.hi)) return false;
    }
    return true;
  }
  // Any mode other than 1 takes the complement, so a node lying exactly on a face is taken by mode
  // 1 and refused by mode 0.
  bool takes(const float x[3]) const { return inside(x) == (mode == 1); }
};

// With both corners set on an axis their order does not matter: 5 and 2 give lo 2, hi 5. With one
// set, corner 1 can only be the lower bound and corner 2 the upper.
Box make_box(const float c1[3], const float c2[3], int mode) {
  Box b;
  b.mode = mode;
  for (int a = 0; a < 3; ++a) {
    Side& s = b.axis[a];
    const bool d1 = c1[a] != undef_value, d2 = c2[a] != undef_value;
    s.open_lo = !d1;
    s.open_hi = !d2;
    if (d1 && d2) {
      s.lo = std::min(c1[a], c2[a]);
      s.hi = c1[a] < c2[a] ? c2[a] : c1[a];
    } else {
      s.lo = c1[a];
      s.hi = c2[a];
    }
  }
  return b;
}

// What the count pass learns about a source part; nodes_taken sums into the size of the target's
// node arrays.
struct Source {
  int slot;
  bool node_ids, elem_ids;
  int nodes_taken = 0;
};

// Every node must pass, so an element with nodes on both sides of a face is dropped in either
// mode.
bool element_taken(const PART& p, const Box& box, const int* nodes, int n) {
  const auto& xyz = *p.coords;
  for (int i = 0; i < n; ++i) {
    const size_t k = static_cast<size_t>(nodes[i]);
    const float x[3] = {xyz[0][k], xyz[1][k], xyz[2][k]};
    if (!box.takes(x)) return false;
  }
  return true;
}

bool node_taken(const PART& p, const Box& box, int n) {
  const auto& xyz = *p.coords;
  const float x[3] = {xyz[0][static_cast<size_t>(n)], xyz[1][static_cast<size_t>(n)], xyz[2][static_cast<size_t>(n)]};
  return box.takes(x);
}

// One word more than there are nodes, because node numbers start at 1 and index the flags
// directly. The next source's call reuses the same array, so a source's flags must be used up
// before then.
int zero_flags(const PART& p) {
  if (temp_array_alloc(T_FLINT, p.nnode + 1, 0, 1) < 0) return -1;
  return 1;
}

}  // namespace

int build_box_clip_part(int count, const int* parents, int number, const float corner1[3], const float corner2[3],
                        int mode, int realtime, int variable) {
  const Box box = make_box(corner1, corner2, mode);
  std::vector<Source> sources;
  for (int i = 0; i < count; ++i) {
    const int s = part_slot(parents[i]);
    const PART* p = part_at(s);
    if (p == nullptr || !p->coords) continue;
    bool eids = false;
    // A block keeps its ids under its one cell type; other parts count as having ids if at least
    // one type in use does.
    if (p->structured_kind != 0) eids = !p->eleid[p->cell_type].empty();
    else
      for (int t = POINT; t <= HEXA20; ++t) eids = eids || (p->num_elems[t] > 0 && !p->eleid[t].empty());
    sources.push_back({s, p->nodeid.size() > static_cast<size_t>(p->nnode), eids});
  }
  // Nothing to clip: a new part is not made, an existing one keeps what it has.
  if (sources.empty()) return 0;
  const int slot = clip_part_record(number, 25, "Clip_box");
  if (slot < 0) return 1;
  PART& t = *Parts[static_cast<size_t>(slot)];
  std::fill(t.num_elems, t.num_elems + NSIDED, 0);
  bool carry_node_ids = false, carry_elem_ids = false;
  for (const Source& s : sources) {
    carry_node_ids = carry_node_ids || s.node_ids;
    carry_elem_ids = carry_elem_ids || s.elem_ids;
  }
  // Ids are carried as soon as one source has them; entries from sources without ids become -1.
  carry_node_ids = carry_node_ids && Ignore_node == 0;
  carry_elem_ids = carry_elem_ids && Ignore_element == 0;

  // The count pass.
  int counts[NUM_ELEMENT_TYPES] = {};
  int total = 0;
  for (Source& s : sources) {
    const PART& p = *part_at(s.slot);
    if (zero_flags(p) < 0) return 1;
    flint_word* flag = temp_arrays.flint.data();
    // Flags count a shared node once: two 8-node bricks with a common face give 12 nodes, not 16.
    each_source_element(s.slot, [&](int type, int, const int* nodes, int n) {
      if (!element_taken(p, box, nodes, n)) return;
      ++counts[type];
      ++total;
      for (int i = 0; i < n; ++i) flag[nodes[i]].i = 1;
    });
    for (int n = 1; n <= p.nnode; ++n) s.nodes_taken += flag[n].i != 0 ? 1 : 0;
  }
  // Decided over all sources together: if one of them kept an element, a source that kept none
  // adds no nodes.
  const bool point_mode = total == 0;
  int nodes = 0;
  for (Source& s : sources) {
    if (point_mode) {
      const PART& p = *part_at(s.slot);
      s.nodes_taken = 0;
      for (int n = 1; n <= p.nnode; ++n) s.nodes_taken += node_taken(p, box, n) ? 1 : 0;
    }
    nodes += s.nodes_taken;
  }
  // Room for everything kept.
  if (!point_mode)
    for (int type = POINT; type <= HEXA20; ++type) {
      if (counts[type] == 0) continue;
      if (inpart_alloc(slot, ELECON, type, counts[type], element_type_table[type].nodes, 0) < 0) return 1;
      if (carry_elem_ids && inpart_alloc(slot, ELEID, type, counts[type], 1, 0) < 0) return 1;
      // Holds the final counts while carry_clip_vars runs; the copy pass then resets them and uses
      // them as append positions.
      t.num_elems[type] = counts[type];
    }
  CarriedVars carried;
  if (nodes >= 1) {
    t.nnode = nodes;
    Origs[static_cast<size_t>(slot)]->nnode = nodes;
    // Entry 0 of each axis is unused, hence nodes + 1.
    if (inpart_alloc(slot, PCOORD, 0, 3, nodes + 1, 0) < 0) return 1;
    if (carry_node_ids && inpart_alloc(slot, NODEID, 0, nodes + 1, 1, 0) < 0) return 1;
    if (const int r = carry_clip_vars(slot, realtime, variable, &carried); r != 0) return r;
  } else {
    t.nnode = 0;
    Origs[static_cast<size_t>(slot)]->nnode = 0;
    std::fill(t.num_elems, t.num_elems + NSIDED, 0);
  }

  // The copy pass.
  std::fill(t.num_elems, t.num_elems + NSIDED, 0);
  if (nodes >= 1) {
    auto& xyz = t.coords.writable();
    // Runs on across the sources: if the first gives 12 nodes, the second starts at 13.
    int next = 1;
    float re[6], im[6];
    for (const Source& s : sources) {
      const PART& p = *part_at(s.slot);
      if (zero_flags(p) < 0) return 1;
      flint_word* flag = temp_arrays.flint.data();
      int first[NUM_ELEMENT_TYPES];
      // Remembers where this source's rows begin in each type. Only those may be renumbered with
      // its flags: with 4 rows already there and 3 added, rows 4 to 6.
      std::copy(t.num_elems, t.num_elems + NUM_ELEMENT_TYPES, first);
      if (!point_mode) {
        each_source_element(s.slot, [&](int type, int e, const int* src, int n) {
          if (!element_taken(p, box, src, n)) return;
          const int at = t.num_elems[type]++;
          int32_t* row = (*t.ele_con[type])[at];
          for (int i = 0; i < n; ++i) {
            // Still the source's node number; the new one is unknown until all of this source's
            // nodes are flagged.
            row[i] = src[i];
            flag[src[i]].i = 1;
          }
          if (carry_elem_ids) {
            const Array1<int32_t>& ids = p.eleid[type];
            t.eleid[type][static_cast<size_t>(at)] =
                static_cast<size_t>(e) < ids.size() ? ids[static_cast<size_t>(e)] : -1;
          }
          for (int v : carried.elem_vars) {
            // A source without a value for this variable passes null in place of re.
            const bool held = source_clip_value(s.slot, v, false, type, e, re, im);
            put_clip_value(slot, v, false, type, at, held ? re : nullptr, im);
          }
        });
      } else {
        for (int n = 1; n <= p.nnode; ++n)
          if (node_taken(p, box, n)) flag[n].i = 1;
      }
      const auto& sxyz = *p.coords;
      for (int n = 1; n <= p.nnode; ++n) {
        if (flag[n].i == 0) continue;
        // The mark becomes the new number, which is at least 1.
        flag[n].i = next;
        for (int a = 0; a < 3; ++a)
          xyz[static_cast<size_t>(a)][static_cast<size_t>(next)] = sxyz[static_cast<size_t>(a)][static_cast<size_t>(n)];
        if (carry_node_ids) t.nodeid[static_cast<size_t>(next)] = s.node_ids ? p.nodeid[static_cast<size_t>(n)] : -1;
        for (int v : carried.node_vars) {
          const bool held = source_clip_value(s.slot, v, true, 0, n, re, im);
          put_clip_value(slot, v, true, 0, next, held ? re : nullptr, im);
        }
        ++next;
      }
      // Must follow the numbering loop, which turns marks into node numbers. In point mode no rows
      // were added and nothing happens here.
      for (int type = POINT; type <= HEXA20; ++type)
        for (int e = first[type]; e < t.num_elems[type]; ++e) {
          int32_t* row = (*t.ele_con[type])[e];
          for (int i = 0; i < element_type_table[type].nodes; ++i) row[i] = flag[row[i]].i;
        }
    }
    part_coords_changed(t);
  }
  ORIG& o = *Origs[static_cast<size_t>(slot)];
  std::copy(t.num_elems, t.num_elems + NUM_ELEMENT_TYPES, o.num_elems);
  if (!realtime) {
    classify_part_dimension(slot);
    t.num_border_nodes = 0;
    t.num_feature_nodes = 0;
  }
  return 0;
}

}  // namespace varnix
