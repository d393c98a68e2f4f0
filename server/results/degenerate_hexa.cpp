/*
 * Finds hexa8 elements whose repeated nodes make them really a tetra, pyramid or wedge, and moves
 * them to the part's lists of those types. A classifier compares node ids against position tables
 * and rewrites the row in place. The splitter runs it twice over the part: once on copies to
 * count, then, after all the room has been allocated, again to move nodes, ids and element values.
 * The remaining hexas are closed up at the end, and the element counts change only in this last
 * stage.
 */
#include "server/results/degenerate_hexa.h"

#include <algorithm>

#include "server/derived/part_copy.h"
#include "server/store/data_set.h"
#include "server/store/element_types.h"
#include "server/store/part_arrays.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

// Positions below are 1-based positions in the hexa8 row, as the tables are written.
struct Pair {
  int a, b;
};
// One face shrunk to a point. The pairs are the four edges of the opposite face: if one of them
// has collapsed too, the solid is a tetra, otherwise a pyramid. The two edges of a group share a
// corner (position 2 for the first group of the first row), and the group's tetra leaves that
// corner out, so one pick serves both edges. The last position picked is the apex, a corner of the
// shrunk face.
struct CollapsedFace {
  int face[4];
  Pair first[2];
  int tetra_first[4];
  Pair second[2];
  int tetra_second[4];
  int pyramid[5];
};
constexpr CollapsedFace kFaces[6] = {
    {{5, 6, 7, 8}, {{2, 3}, {1, 2}}, {1, 3, 4, 5}, {{1, 4}, {3, 4}}, {1, 2, 3, 5}, {1, 2, 3, 4, 5}},
    {{1, 2, 3, 4}, {{6, 7}, {5, 6}}, {5, 8, 7, 1}, {{5, 8}, {7, 8}}, {5, 7, 6, 1}, {8, 7, 6, 5, 1}},
    {{1, 4, 5, 8}, {{3, 7}, {6, 7}}, {2, 6, 3, 1}, {{2, 6}, {2, 3}}, {3, 6, 7, 1}, {3, 2, 6, 7, 1}},
    {{2, 3, 6, 7}, {{4, 8}, {5, 8}}, {1, 4, 5, 2}, {{1, 5}, {1, 4}}, {5, 4, 8, 2}, {1, 4, 8, 5, 2}},
    {{3, 4, 7, 8}, {{5, 6}, {2, 6}}, {1, 5, 2, 3}, {{1, 2}, {1, 5}}, {2, 5, 6, 3}, {5, 6, 2, 1, 3}},
    {{1, 2, 5, 6}, {{7, 8}, {3, 7}}, {4, 3, 8, 1}, {{3, 4}, {4, 8}}, {3, 7, 8, 1}, {4, 3, 7, 8, 1}},
};
// Two opposite edges of one face have collapsed, which leaves a wedge. Six faces with two edge
// pairings each give the twelve rows.
struct CollapsedEdges {
  Pair eq[2];
  int penta[6];
};
constexpr CollapsedEdges kEdges[12] = {
    {{{1, 2}, {3, 4}}, {1, 5, 6, 3, 8, 7}}, {{{1, 4}, {2, 3}}, {1, 8, 5, 2, 7, 6}},
    {{{5, 6}, {7, 8}}, {1, 5, 2, 4, 7, 3}}, {{{5, 8}, {6, 7}}, {1, 4, 5, 2, 3, 6}},
    {{{4, 8}, {3, 7}}, {1, 4, 5, 2, 3, 6}}, {{{3, 4}, {7, 8}}, {1, 2, 3, 5, 6, 7}},
    {{{1, 5}, {2, 6}}, {1, 4, 8, 2, 3, 7}}, {{{1, 2}, {5, 6}}, {1, 3, 4, 5, 7, 8}},
    {{{1, 4}, {5, 8}}, {1, 2, 3, 5, 6, 7}}, {{{1, 5}, {4, 8}}, {4, 3, 7, 1, 2, 6}},
    {{{2, 3}, {6, 7}}, {1, 2, 4, 5, 6, 8}}, {{{2, 6}, {3, 7}}, {1, 5, 2, 4, 8, 3}},
};

template <size_t N>
void pick(int nodes[8], const int (&pos)[N]) {
  // Goes through a copy because source and target positions overlap. Entries past N keep their old
  // nodes, so callers may use only the new type's node count.
  int out[N];
  for (size_t i = 0; i < N; ++i) out[i] = nodes[pos[i] - 1];
  for (size_t i = 0; i < N; ++i) nodes[i] = out[i];
}

bool same(const int n[8], Pair p) { return n[p.a - 1] == n[p.b - 1]; }

// Element ids move with the elements only while the data set keeps them.
bool element_ids_kept() { return Element_Labels != IDS_OFF && Ignore_element == 0; }

// Room for the grown element counts in every active variable the part holds per element.
// The value allocator sizes blocks from the part's element counts, so the counts are raised
// for the call and put back; the values already loaded stay current, so their time and
// flags are kept as they were.
int grow_elem_values(int slot, PART& p, const int want[NUM_ELEMENT_TYPES]) {
  int saved[NUM_ELEMENT_TYPES];
  std::copy(p.num_elems, p.num_elems + NUM_ELEMENT_TYPES, saved);
  // Types that do not grow have 0 in want, and the maximum keeps their present count.
  for (int t : {TETRA4, PYRAMID5, PENTA6}) p.num_elems[t] = std::max(p.num_elems[t], want[t]);
  int result = 1;
  for (int v = 1; v <= Vsum.numvars && result > 0; ++v) {
    const FVAR* f = var_entry(v);
    int location = -1;
    if (f == nullptr || !f->active || !var_on_part(&p, v, &location) || location != PER_ELEM) continue;
    PVAR& pv = *p.va[static_cast<size_t>(v)];
    const float time = pv.time;
    const uint32_t flags = pv.flags;
    if (inpvar_alloc(slot, 0, v, PER_ELEM, 0) < 0) result = -1;
    pv.time = time;
    pv.flags = flags;
  }
  // Reached after a failed allocation too, so the part never keeps the raised counts.
  std::copy(saved, saved + NUM_ELEMENT_TYPES, p.num_elems);
  return result;
}

}  // namespace

int degenerate_hexa_type(int n[8]) {
  // The tetra's four nodes already stand in front, so nothing is picked: {1, 2, 3, 9, 9, 9, 9, 9}
  // is read as 1, 2, 3, 9.
  if (n[3] == n[4] && n[4] == n[5] && n[5] == n[6] && n[6] == n[7]) return TETRA4;
  // Faces must be tried before edge pairs, since a face shrunk to a point also satisfies the pairs
  // of that face and would pass for a wedge. For example, {1, 2, 3, 4, 9, 9, 9, 9} gives the
  // pyramid 1, 2, 3, 4, 9, while {1, 2, 2, 4, 9, 9, 9, 9} gives the tetra 1, 2, 4, 9.
  for (const CollapsedFace& f : kFaces) {
    const int a = n[f.face[0] - 1];
    if (n[f.face[1] - 1] != a || n[f.face[2] - 1] != a || n[f.face[3] - 1] != a) continue;
    if (same(n, f.first[0]) || same(n, f.first[1])) {
      pick(n, f.tetra_first);
      return TETRA4;
    }
    if (same(n, f.second[0]) || same(n, f.second[1])) {
      pick(n, f.tetra_second);
      return TETRA4;
    }
    pick(n, f.pyramid);
    return PYRAMID5;
  }
  for (const CollapsedEdges& e : kEdges) {
    if (same(n, e.eq[0]) && same(n, e.eq[1])) {
      pick(n, e.penta);
      return PENTA6;
    }
  }
  return HEXA8;
}

// Returns 1 when room could not be had, with the hexas and element counts still as they were; 0
// otherwise, also when there was nothing to split.
int split_degenerate_hexas(int slot) {
  PART* rec = part_at(slot);
  if (rec == nullptr || rec->structured_kind != 0) return 0;
  PART& p = *rec;
  const int nh = p.num_elems[HEXA8];
  if (nh <= 0 || !p.ele_con[HEXA8] || p.ele_con[HEXA8]->rows < nh) return 0;
  const auto& hex = *p.ele_con[HEXA8];
  int moved[NUM_ELEMENT_TYPES] = {};
  int d = 0;
  for (int i = 0; i < nh; ++i) {
    int row[8];
    // The classifier reorders its argument, so this counting pass gives it a copy.
    std::copy(hex[i], hex[i] + 8, row);
    const int t = degenerate_hexa_type(row);
    if (t != HEXA8) {
      ++moved[t];
      ++d;
    }
  }
  if (d == 0) return 0;
  const bool ids_kept = element_ids_kept();
  const bool hexa_ids = ids_kept && p.eleid[HEXA8].size() >= static_cast<size_t>(nh);
  int want[NUM_ELEMENT_TYPES] = {};
  for (int t : {TETRA4, PYRAMID5, PENTA6}) {
    if (moved[t] == 0) continue;
    want[t] = p.num_elems[t] + moved[t];
    if (inpart_alloc(slot, ELECON, t, want[t], nodes_per_element[t], 0) < 0) return 1;
    if (ids_kept && inpart_alloc(slot, ELEID, t, want[t], 1, 0) < 0) return 1;
  }
  if (grow_elem_values(slot, p, want) < 0) return 1;
  // The split may not fail from here on: nothing below allocates.
  auto& hexw = p.ele_con[HEXA8].writable();
  for (int i = 0; i < nh; ++i) {
    int row[8];
    std::copy(hexw[i], hexw[i] + 8, row);
    const int t = degenerate_hexa_type(row);
    if (t == HEXA8) continue;
    // The current count is the next free row of the target type; it is raised once the element is
    // in.
    const int k = p.num_elems[t];
    int32_t* dst = p.ele_con[t].writable()[k];
    std::copy(row, row + nodes_per_element[t], dst);
    if (hexa_ids && p.eleid[t].size() > static_cast<size_t>(k))
      p.eleid[t][static_cast<size_t>(k)] = p.eleid[HEXA8][static_cast<size_t>(i)];
    ext_elem_pvars(&p, HEXA8, i, &p, t, k);
    ++p.num_elems[t];
    // Marks the row as moved for the closing-up loop below.
    hexw[i][0] = -1;
  }
  // The target index never passes the source, so no row is overwritten before it has been read.
  // With five hexas of which 1 and 3 moved, rows 0, 2 and 4 end up at 0, 1 and 2. Ids and values
  // must follow the same moves as the nodes.
  int to = 0;
  for (int i = 0; i < nh; ++i) {
    if (hexw[i][0] == -1) continue;
    if (to != i) {
      std::copy(hexw[i], hexw[i] + 8, hexw[to]);
      if (hexa_ids) p.eleid[HEXA8][static_cast<size_t>(to)] = p.eleid[HEXA8][static_cast<size_t>(i)];
      ext_elem_pvars(&p, HEXA8, i, &p, HEXA8, to);
    }
    ++to;
  }
  p.num_elems[HEXA8] = nh - d;
  return 0;
}

}  // namespace varnix
