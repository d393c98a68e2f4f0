/*
 * The element pass of the sever engine: every element of a parent is classified by the
 * field values of its nodes, then kept whole, dropped, or chopped along the cut.
 *
 * Two passes. The counting pass counts the kept elements per type and the distinct cut
 * edges, so that the new part's arrays are sized exactly; the filling pass writes them.
 * Both walk the elements in the same order (types ascending, elements ascending,
 * sub-elements in table order), so both meet the cut edges in the same order.
 *
 * Classification band. A node is front above the cut value plus the part's tolerance,
 * back below the value minus it, on the cut in between (iso kind 13 reverses the sides;
 * kind 14 classifies by two bands, see classify_nodes). An undefined node value leaves
 * the element out.
 *
 * Sub-element tables. A crossed element is chopped as linear pieces: bars into bar2s,
 * surfaces into triangles, volumes into tetrahedra (quadratic types through their
 * midside nodes), each with the element's own orientation. A crossed tetrahedron is
 * rotated by an even permutation (a crossed triangle cyclically) into the canonical
 * order of its case, so every piece keeps the orientation: a tetra4, pyramid5 or penta6
 * of positive volume for a tetrahedron of positive volume.
 *
 * Edge hash. The new node of a cut edge is found by the edge's lower node number (key)
 * and its higher one (tag) in hash table 0, so two pieces sharing an edge share its node;
 * the cut-edge list (the shared isonode records, numbered from 1) keeps the edge's ends
 * and its fraction for the node building of sever_parts.cpp.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "server/core/error.h"
#include "server/core/utils.h"
#include "server/derived/part_copy.h"
#include "server/derived/sever.h"
#include "server/store/block_model.h"
#include "server/store/data_set.h"
#include "server/store/hash_tables.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"

namespace varnix {

namespace {

// ---- sub-element tables --------------------------------------------------------------------

constexpr int kPoint[][4] = {{0}};
constexpr int kBar2[][4] = {{0, 1}};
// A bar3 runs end, middle, end, as the download and the feature lines read it: its
// halves are (0, 1) and (1, 2).
constexpr int kBar3[][4] = {{0, 1}, {1, 2}};
constexpr int kTria3[][4] = {{0, 1, 2}};
constexpr int kTria6[][4] = {{0, 3, 5}, {3, 1, 4}, {5, 4, 2}, {3, 4, 5}};
constexpr int kQuad4[][4] = {{0, 1, 2}, {0, 2, 3}};
constexpr int kQuad8[][4] = {{0, 4, 7}, {7, 6, 3}, {6, 5, 2}, {5, 4, 1}, {4, 5, 6}, {4, 6, 7}};
constexpr int kTetra4[][4] = {{0, 1, 2, 3}};
constexpr int kTetra10[][4] = {{7, 8, 9, 3}, {4, 7, 6, 0}, {5, 6, 9, 2}, {4, 5, 8, 1},
                               {4, 8, 6, 7}, {7, 8, 6, 9}, {9, 8, 6, 5}, {5, 8, 6, 4}};
constexpr int kPyramid5[][4] = {{0, 1, 2, 4}, {0, 2, 3, 4}};
constexpr int kPyramid13[][4] = {{9, 10, 11, 4}, {9, 11, 12, 4}, {0, 5, 8, 9},   {5, 1, 6, 10}, {6, 2, 7, 11},
                                 {7, 3, 8, 12},  {5, 6, 7, 10},  {10, 6, 7, 11}, {5, 7, 8, 9},  {7, 12, 8, 9},
                                 {9, 7, 12, 11}, {9, 10, 7, 11}, {9, 5, 7, 10}};
constexpr int kPenta6[][4] = {{3, 4, 2, 5}, {0, 4, 2, 3}, {0, 1, 2, 4}};
// The middle prism (6,7,8)-(9,10,11) as (9,11,10,8), (7,10,8,9), (6,7,8,9): node 10 closes
// the two tetrahedra of the pyramid (7,8,11,10) over node 9.
constexpr int kPenta15[][4] = {{8, 7, 2, 14},  {10, 11, 5, 14}, {8, 10, 7, 14}, {8, 11, 10, 14}, {6, 8, 0, 12},
                               {9, 3, 11, 12}, {6, 9, 8, 12},   {9, 11, 8, 12}, {6, 1, 7, 13},   {9, 10, 4, 13},
                               {6, 7, 9, 13},  {7, 10, 9, 13},  {9, 11, 10, 8}, {7, 10, 8, 9},   {6, 7, 8, 9}};
constexpr int kHexa8[][4] = {{0, 1, 3, 4}, {5, 7, 6, 2}, {4, 3, 7, 2}, {4, 2, 7, 5}, {1, 3, 4, 2}, {1, 2, 4, 5}};
constexpr int kHexa20[][4] = {{16, 17, 11, 15}, {13, 19, 18, 9},  {15, 11, 19, 9},  {15, 9, 19, 13}, {17, 11, 15, 9},
                              {17, 9, 15, 13},  {0, 11, 16, 8},   {1, 17, 9, 8},    {16, 11, 17, 8}, {11, 9, 17, 8},
                              {3, 19, 11, 10},  {2, 9, 18, 10},   {11, 19, 9, 10},  {19, 18, 9, 10}, {7, 15, 19, 14},
                              {6, 18, 13, 14},  {19, 15, 13, 14}, {19, 13, 18, 14}, {4, 16, 15, 12}, {5, 13, 17, 12},
                              {15, 16, 17, 12}, {15, 17, 13, 12}};

template <size_t N>
constexpr SubElementTable table_of(const int (&rows)[N][4], int corners) {
  return {static_cast<int>(N), corners, rows};
}

constexpr SubElementTable kTables[NUM_ELEMENT_TYPES] = {
    table_of(kPoint, 1),   table_of(kBar2, 2),     table_of(kBar3, 2),      table_of(kTria3, 3),
    table_of(kTria6, 3),   table_of(kQuad4, 3),    table_of(kQuad8, 3),     table_of(kTetra4, 4),
    table_of(kTetra10, 4), table_of(kPyramid5, 4), table_of(kPyramid13, 4), table_of(kPenta6, 4),
    table_of(kPenta15, 4), table_of(kHexa8, 4),    table_of(kHexa20, 4),    {0, 0, nullptr},
};

// The even permutations of four positions: position i of the rotated tetrahedron holds
// position perm[i] of the original. Only these keep its orientation.
constexpr int kEven4[12][4] = {{0, 1, 2, 3}, {1, 2, 0, 3}, {2, 0, 1, 3}, {0, 2, 3, 1}, {0, 3, 1, 2}, {2, 1, 3, 0},
                               {3, 1, 0, 2}, {1, 3, 2, 0}, {3, 0, 2, 1}, {1, 0, 3, 2}, {2, 3, 0, 1}, {3, 2, 1, 0}};

// ---- the pass context ------------------------------------------------------------------------

struct ElemVar {
  int v, type;
};

// What the counting pass decided of each element, for the filling pass of the same parent:
// nothing of it is kept, it is kept whole, or it is crossed.
enum : uint8_t { kDropped = 0, kWhole = 1, kCrossed = 2 };

struct PassContext {
  int slot = -1;
  PART* p = nullptr;
  const float* f = nullptr;  // field values 1..nnode (and beyond: none)
  int field_var = 0;
  int option = CUT_FRONT, kind = 0;
  float cv[2] = {0, 0};
  float lo[2] = {0, 0}, hi[2] = {0, 0};
  float tol = 0;
  int error = 0;
  int parent_type = 0;
  bool keep_front = true;
  std::vector<ElemVar> elem_vars;
  // Per node its class (SIDE_*, or kUndefinedNode) for the one-band rules, taken once per
  // pass: every element then reads its nodes' classes instead of their values.
  std::vector<uint8_t> node_class;
  bool classes_cached = false;
  // Per element (over the types in order) what the counting pass of decision_slot
  // decided; the filling pass of that parent reads it instead of classifying again.
  std::vector<uint8_t> decision;
  int decision_slot = -1;
  bool use_decisions = false;
};
PassContext ctx;
constexpr uint8_t kUndefinedNode = 3;

// The classes of an element's (or sub-element's) nodes.
struct NodeClasses {
  int front = 0, back = 0, on = 0;
  bool undefined = false;
  bool value1 = false;  // its cut edges are at cut_values[1]
  bool both = false;    // it crosses both iso values
  int cls[20];          // entries 0..n-1 written by whoever classifies (left unset: hot path)
};

inline int default_class(float v, float lo, float hi) { return v > hi ? SIDE_FRONT : (v < lo ? SIDE_BACK : SIDE_ON); }

void classify_nodes(int n, const int* nodes, NodeClasses* c) {
  c->front = c->back = c->on = 0;
  c->undefined = c->value1 = c->both = false;
  if (ctx.classes_cached) {
    int count[4] = {0, 0, 0, 0};
    for (int i = 0; i < n; ++i) {
      const int k = ctx.node_class[static_cast<size_t>(nodes[i])];
      c->cls[i] = k;
      ++count[k];
    }
    c->undefined = count[kUndefinedNode] > 0;
    if (!c->undefined) {
      c->back = count[SIDE_BACK];
      c->on = count[SIDE_ON];
      c->front = count[SIDE_FRONT];
    }
    return;
  }
  const float* f = ctx.f;
  for (int i = 0; i < n; ++i)
    if (f[nodes[i]] == undef_value) {
      c->undefined = true;
      c->front = c->back = c->on = 0;
      return;
    }
  const float lo0 = ctx.lo[0], hi0 = ctx.hi[0];
  auto tally = [&](int i, int k) {
    c->cls[i] = k;
    if (k == SIDE_FRONT) ++c->front;
    else if (k == SIDE_BACK) ++c->back;
    else ++c->on;
  };
  if (ctx.kind == CUT_KIND_ISO_BELOW && ctx.option == CUT_ISO) {
    for (int i = 0; i < n; ++i) {
      const float v = f[nodes[i]];
      tally(i, v < lo0 ? SIDE_FRONT : (v > hi0 ? SIDE_BACK : SIDE_ON));
    }
    return;
  }
  if (ctx.kind != CUT_KIND_ISO_BETWEEN || ctx.option != CUT_ISO) {
    for (int i = 0; i < n; ++i) tally(i, default_class(f[nodes[i]], lo0, hi0));
    return;
  }
  // Two values: band 0 about the lower value, band 1 about the upper one.
  const float lo1 = ctx.lo[1], hi1 = ctx.hi[1];
  int at_or_below0 = 0, above0 = 0, above1 = 0, below1 = 0, within1 = 0;
  for (int i = 0; i < n; ++i) {
    const float v = f[nodes[i]];
    if (v <= hi0) ++at_or_below0;
    if (v > hi0) ++above0;
    if (v > hi1) ++above1;
    if (v < lo1) ++below1;
    if (v >= lo1 && v <= hi1) ++within1;
  }
  if (at_or_below0 > 0 && above0 > 0 && above1 > 0 && below1 > 0) {
    c->both = true;
    sever_state.needs_second_pass = 1;
  }
  if (c->both || (within1 > 0 && above1 == 0)) {
    for (int i = 0; i < n; ++i) tally(i, default_class(f[nodes[i]], lo0, hi0));
    return;
  }
  for (int i = 0; i < n; ++i) {
    const float v = f[nodes[i]];
    tally(i, (v > hi0 && v < lo1) ? SIDE_FRONT : ((v < lo0 || v > hi1) ? SIDE_BACK : SIDE_ON));
  }
  c->value1 = above1 > 0 && below1 > 0;
}

// ---- new nodes and new elements --------------------------------------------------------

// The new node of the cut edge (a, b): found in the edge hash, or numbered next and
// logged with its fraction. -1 when the hash or the list cannot take it.
int cut_edge_node(int a, int b, bool value1) {
  int v = sever_state.counter + 1;
  const int r = lookup_cut_edge(a, b, &v);
  if (r == 1) return v;
  if (r < 0) return -1;
  float t = 0.0f;
  edge_cut_fraction(a, b, &t, ctx.slot, ctx.field_var, ctx.cv[value1 ? 1 : 0]);
  if (log_cut_edge(a, b, t) < 0) return -1;
  ++sever_state.counter;
  return v;
}

// One kept element of `n` nodes: counted, or stored at the next index of its type.
void new_elem(int type, int n, const int* list, const int* index, bool front, int parent_type, int parent_elem,
              int keep_id) {
  int* counts = front ? sever_state.front_counts : sever_state.back_counts;
  int* nodes = front ? &sever_state.front_nodes : &sever_state.back_nodes;
  if (!sever_state.counting) {
    int row[NSIDED_MAX_SIDES] = {};
    for (int i = 0; i < n; ++i) row[i] = list[index != nullptr ? index[i] : i];
    store_new_elem(ctx.slot, parent_type, parent_elem, keep_id, front ? sever_state.front_slot : sever_state.back_slot,
                   type, counts[type], n, row);
  }
  ++counts[type];
  *nodes += n;
}

void emit_piece(int type, const int* list, std::initializer_list<int> idx, bool front, int pt, int pe) {
  new_elem(type, static_cast<int>(idx.size()), list, idx.begin(), front, pt, pe, 0);
}

// ---- the choppers ------------------------------------------------------------------------

bool fail_edges() {
  ctx.error = ERR_MEMORY;
  return false;
}

// A bar (two nodes) of the element: whole on its side, or cut with its direction kept.
bool chop_bar_nodes(const int* nodes, const int* cls, bool value1, int pt, int pe) {
  const bool front = cls[0] == SIDE_FRONT || cls[1] == SIDE_FRONT;
  const bool crossed = (cls[0] == SIDE_FRONT && cls[1] == SIDE_BACK) || (cls[0] == SIDE_BACK && cls[1] == SIDE_FRONT);
  if (!crossed) {
    if (front == ctx.keep_front && (ctx.keep_front || cls[0] == SIDE_BACK || cls[1] == SIDE_BACK))
      emit_piece(BAR2, nodes, {0, 1}, front, pt, pe);
    return true;
  }
  int w[2] = {nodes[0], nodes[1]}, k[2] = {cls[0], cls[1]};
  const bool swapped = k[0] != SIDE_FRONT;
  update_cut_side_state(w, k);
  const int nn = cut_edge_node(w[0], w[1], value1);
  if (nn < 0) return fail_edges();
  // Position 0 the front node, 1 the back node, 2 the new node.
  const int list[3] = {w[0], w[1], nn};
  if (ctx.keep_front) {
    if (swapped) emit_piece(BAR2, list, {2, 0}, true, pt, pe);
    else emit_piece(BAR2, list, {0, 2}, true, pt, pe);
  } else {
    if (swapped) emit_piece(BAR2, list, {1, 2}, false, pt, pe);
    else emit_piece(BAR2, list, {2, 1}, false, pt, pe);
  }
  return true;
}

// Case of a triangle's classes: 0 no crossing, 1 front, back and on, 2 one alone against
// two, 3 two on the cut and one off.
int tria_case(const NodeClasses& c) {
  if (c.front > 0 && c.back > 0) return c.on == 1 ? 1 : 2;
  return c.on == 2 ? 3 : 0;
}

bool whole_sub(int type, const int* nodes, const NodeClasses& c, int corners, int pt, int pe) {
  // A sub-element without a front node counts as back.
  const bool front = c.front > 0;
  if (front != ctx.keep_front) return true;
  if (!front && c.back == 0) return true;  // wholly on the cut: option 4 keeps nothing of it
  int idx[4] = {0, 1, 2, 3};
  new_elem(type, corners, nodes, idx, front, pt, pe, 0);
  return true;
}

bool chop_tria_nodes(int* nodes, NodeClasses& c, int pt, int pe) {
  const int kase = tria_case(c);
  if (kase == 0 || kase == 3) return whole_sub(TRIA3, nodes, c, 3, pt, pe);
  const int flipped = update_cut_side_state_tri(nodes, c.cls, kase);
  if (kase == 1) {
    const int nn = cut_edge_node(nodes[0], nodes[1], c.value1);
    if (nn < 0) return fail_edges();
    const int list[4] = {nodes[0], nodes[1], nodes[2], nn};
    if (ctx.keep_front) {
      if (flipped) emit_piece(TRIA3, list, {0, 2, 3}, true, pt, pe);
      else emit_piece(TRIA3, list, {0, 3, 2}, true, pt, pe);
    } else {
      if (flipped) emit_piece(TRIA3, list, {3, 2, 1}, false, pt, pe);
      else emit_piece(TRIA3, list, {3, 1, 2}, false, pt, pe);
    }
    return true;
  }
  // The lone node at position 2.
  const int n3 = cut_edge_node(nodes[0], nodes[2], c.value1);
  const int n4 = n3 < 0 ? -1 : cut_edge_node(nodes[1], nodes[2], c.value1);
  if (n4 < 0) return fail_edges();
  const int list[5] = {nodes[0], nodes[1], nodes[2], n3, n4};
  const bool lone_front = c.cls[2] == SIDE_FRONT;
  if (lone_front == ctx.keep_front) emit_piece(TRIA3, list, {3, 4, 2}, lone_front, pt, pe);
  else emit_piece(QUAD4, list, {0, 1, 4, 3}, !lone_front, pt, pe);
  return true;
}

// Rotates the tetrahedron by the first even permutation whose classes satisfy `want`.
template <class Want>
bool rotate_tetra(int* nodes, int* cls, Want want) {
  for (const auto& perm : kEven4) {
    const int k[4] = {cls[perm[0]], cls[perm[1]], cls[perm[2]], cls[perm[3]]};
    if (!want(k)) continue;
    const int n[4] = {nodes[perm[0]], nodes[perm[1]], nodes[perm[2]], nodes[perm[3]]};
    std::copy(n, n + 4, nodes);
    std::copy(k, k + 4, cls);
    return true;
  }
  return false;
}

bool chop_tetra_nodes(int* nodes, NodeClasses& c, int pt, int pe) {
  if (!(c.front > 0 && c.back > 0)) {
    // No crossing, or three nodes on the cut: whole on the side of its off-cut nodes.
    return whole_sub(TETRA4, nodes, c, 4, pt, pe);
  }
  int* k = c.cls;
  const bool value1 = c.value1;
  if (c.on == 2) {
    // Case 2: on, on, back, front.
    rotate_tetra(nodes, k, [](const int* q) { return q[0] == SIDE_ON && q[1] == SIDE_ON && q[2] == SIDE_BACK; });
    const int n4 = cut_edge_node(nodes[3], nodes[2], value1);
    if (n4 < 0) return fail_edges();
    const int list[5] = {nodes[0], nodes[1], nodes[2], nodes[3], n4};
    if (ctx.keep_front) emit_piece(TETRA4, list, {0, 1, 4, 3}, true, pt, pe);
    else emit_piece(TETRA4, list, {0, 1, 2, 4}, false, pt, pe);
    return true;
  }
  if (c.on == 0 && c.front == 2) {
    // Case 4: back, back, front, front.
    rotate_tetra(nodes, k, [](const int* q) { return q[0] == SIDE_BACK && q[1] == SIDE_BACK; });
    const int n4 = cut_edge_node(nodes[3], nodes[0], value1);
    const int n5 = n4 < 0 ? -1 : cut_edge_node(nodes[3], nodes[1], value1);
    const int n6 = n5 < 0 ? -1 : cut_edge_node(nodes[2], nodes[1], value1);
    const int n7 = n6 < 0 ? -1 : cut_edge_node(nodes[2], nodes[0], value1);
    if (n7 < 0) return fail_edges();
    const int list[8] = {nodes[0], nodes[1], nodes[2], nodes[3], n4, n5, n6, n7};
    if (ctx.keep_front) emit_piece(PENTA6, list, {2, 7, 6, 3, 4, 5}, true, pt, pe);
    else emit_piece(PENTA6, list, {0, 7, 4, 1, 6, 5}, false, pt, pe);
    return true;
  }
  const int lone = c.front == 1 ? SIDE_FRONT : SIDE_BACK;
  const bool lone_front = lone == SIDE_FRONT;
  if (c.on == 0) {
    // Case 3: the lone node at position 3.
    rotate_tetra(nodes, k, [lone](const int* q) { return q[3] == lone; });
    const int n4 = cut_edge_node(nodes[3], nodes[0], value1);
    const int n5 = n4 < 0 ? -1 : cut_edge_node(nodes[3], nodes[1], value1);
    const int n6 = n5 < 0 ? -1 : cut_edge_node(nodes[3], nodes[2], value1);
    if (n6 < 0) return fail_edges();
    const int list[7] = {nodes[0], nodes[1], nodes[2], nodes[3], n4, n5, n6};
    if (lone_front == ctx.keep_front) emit_piece(TETRA4, list, {4, 5, 6, 3}, lone_front, pt, pe);
    else emit_piece(PENTA6, list, {0, 1, 2, 4, 5, 6}, !lone_front, pt, pe);
    return true;
  }
  // Case 5: on at position 0, the lone node at 3, the other side at 1 and 2.
  rotate_tetra(nodes, k, [lone](const int* q) { return q[0] == SIDE_ON && q[3] == lone; });
  const int n4 = cut_edge_node(nodes[3], nodes[1], value1);
  const int n5 = n4 < 0 ? -1 : cut_edge_node(nodes[3], nodes[2], value1);
  if (n5 < 0) return fail_edges();
  const int list[6] = {nodes[0], nodes[1], nodes[2], nodes[3], n4, n5};
  if (lone_front == ctx.keep_front) emit_piece(TETRA4, list, {0, 4, 5, 3}, lone_front, pt, pe);
  else emit_piece(PYRAMID5, list, {4, 5, 2, 1, 0}, !lone_front, pt, pe);
  return true;
}

double tetra_volume6(const PART& p, const int* n) {
  const auto& xyz = *p.coords;
  double d[3][3];
  for (int i = 0; i < 3; ++i)
    for (int a = 0; a < 3; ++a)
      d[i][a] = static_cast<double>(xyz[a][static_cast<size_t>(n[i + 1])]) - xyz[a][static_cast<size_t>(n[0])];
  // (P3 - P0) . ((P1 - P0) x (P2 - P0))
  return d[2][0] * (d[0][1] * d[1][2] - d[0][2] * d[1][1]) + d[2][1] * (d[0][2] * d[1][0] - d[0][0] * d[1][2]) +
         d[2][2] * (d[0][0] * d[1][1] - d[0][1] * d[1][0]);
}

// A crossed element of types 1 to 14 through its sub-element table.
bool chop_by_table(int type, const int* nodes, const NodeClasses& whole, int pe) {
  const SubElementTable& tab = kTables[type];
  const bool reclassify = ctx.kind == CUT_KIND_ISO_BETWEEN && ctx.option == CUT_ISO;
  for (int s = 0; s < tab.count; ++s) {
    int sub[4];
    NodeClasses c;
    for (int i = 0; i < tab.corners; ++i) sub[i] = nodes[tab.rows[s][i]];
    if (reclassify) {
      classify_nodes(tab.corners, sub, &c);
      if (c.undefined) continue;
    } else {
      for (int i = 0; i < tab.corners; ++i) {
        const int k = whole.cls[tab.rows[s][i]];
        c.cls[i] = k;
        c.front += k == SIDE_FRONT;
        c.back += k == SIDE_BACK;
        c.on += k == SIDE_ON;
      }
    }
    bool ok = true;
    if (tab.corners == 2) {
      ok = chop_bar_nodes(sub, c.cls, c.value1, type, pe);
    } else if (tab.corners == 3) {
      ok = chop_tria_nodes(sub, c, type, pe);
    } else {
      if (datacheck_flag != 0) orient_tetra(ctx.slot, sub, c.cls);
      ok = chop_tetra_nodes(sub, c, type, pe);
    }
    if (!ok) return false;
  }
  return true;
}

// A crossed n-sided polygon: the ring walked edge by edge, each node to its side's list
// (on the cut to both), each edge crossing the band giving a new node in both lists.
bool chop_nsided(const int* nodes, int m, const NodeClasses& c, int pe) {
  std::vector<int> kept;
  kept.reserve(static_cast<size_t>(2 * m));
  const int want = ctx.keep_front ? SIDE_FRONT : SIDE_BACK;
  const int edges = m > 2 ? m : m - 1;
  for (int i = 0; i < edges; ++i) {
    const int j = (i + 1) % m;
    const int ki = c.cls[i], kj = c.cls[j];
    if (ki == want || ki == SIDE_ON) kept.push_back(nodes[i]);
    if ((ki == SIDE_FRONT && kj == SIDE_BACK) || (ki == SIDE_BACK && kj == SIDE_FRONT)) {
      const int nn = cut_edge_node(nodes[i], nodes[j], c.value1);
      if (nn < 0) return fail_edges();
      kept.push_back(nn);
    }
  }
  if (m == 2 && (c.cls[1] == want || c.cls[1] == SIDE_ON)) kept.push_back(nodes[1]);
  const int k = static_cast<int>(kept.size());
  if (k < 3) return true;
  // A ring longer than a row holds goes as a fan of rows sharing its first node.
  constexpr int room = NSIDED_MAX_SIDES - 1;
  for (int first = 1; first + 1 < k; first += room - 2) {
    int row[room];
    row[0] = kept[0];
    const int last = std::min(k - 1, first + room - 2);
    int n = 1;
    for (int i = first; i <= last; ++i) row[n++] = kept[static_cast<size_t>(i)];
    new_elem(NSIDED, n, row, nullptr, ctx.keep_front, NSIDED, pe, 0);
  }
  return true;
}

// One element of the parent.
bool handle_element(int type, int j, const int* nodes, int n, size_t g) {
  SeverState& s = sever_state;
  if (!s.counting && ctx.use_decisions) {
    const uint8_t d = ctx.decision[g];
    if (d == kDropped) return true;
    if (d == kWhole) {
      const int side = ctx.keep_front ? s.front_slot : s.back_slot;
      int* counts = ctx.keep_front ? s.front_counts : s.back_counts;
      store_new_elem(ctx.slot, type, j, 1, side, type, counts[type]++, n, nodes);
      (ctx.keep_front ? s.front_nodes : s.back_nodes) += n;
      return true;
    }
  }
  NodeClasses c;
  classify_nodes(n, nodes, &c);
  uint8_t decision = kDropped;
  bool ok = true;
  if (c.undefined) {
    decision = kDropped;
  } else if (c.front > 0 && c.back > 0) {
    decision = kCrossed;
    if (type == NSIDED) ok = chop_nsided(nodes, n, c, j);
    else if (type != POINT) ok = chop_by_table(type, nodes, c, j);
  } else {
    if (ctx.keep_front) {
      if (c.front > 0 || (c.on > 0 && c.back == 0)) {
        decision = kWhole;
        if (s.counting) {
          ++s.front_counts[type];
        } else {
          store_new_elem(ctx.slot, type, j, 1, s.front_slot, type, s.front_counts[type]++, n, nodes);
        }
        s.front_nodes += c.front + c.on;
      }
    } else if (c.back > 0) {
      decision = kWhole;
      if (s.counting) {
        ++s.back_counts[type];
        s.back_nodes += c.on;
      } else {
        store_new_elem(ctx.slot, type, j, 1, s.back_slot, type, s.back_counts[type]++, n, nodes);
        s.back_nodes += c.back + c.on;
      }
    }
    if (s.counting) {
      s.back_nodes += c.back;
      if (c.back > 0) s.back_seen = 1;
      if (c.front > 0) s.front_seen = 1;
    }
  }
  if (s.counting && g < ctx.decision.size()) ctx.decision[g] = decision;
  return ok;
}

}  // namespace

const SubElementTable& sub_element_table(int type) { return kTables[std::clamp(type, 0, NUM_ELEMENT_TYPES - 1)]; }

void update_cut_side_state(int* nodes, int* cls) {
  if (cls[0] != SIDE_FRONT) {
    std::swap(nodes[0], nodes[1]);
    std::swap(cls[0], cls[1]);
  }
}

int update_cut_side_state_tri(int* nodes, int* cls, int case_index) {
  auto rotate = [&](int r) {
    const int n[3] = {nodes[r], nodes[(r + 1) % 3], nodes[(r + 2) % 3]};
    const int k[3] = {cls[r], cls[(r + 1) % 3], cls[(r + 2) % 3]};
    std::copy(n, n + 3, nodes);
    std::copy(k, k + 3, cls);
  };
  if (case_index == 1) {
    int r = 0;
    while (cls[r] != SIDE_FRONT) ++r;
    rotate(r);
    // Ring front, on, back: the back node goes to position 1 and the pieces turn round.
    if (cls[1] != SIDE_BACK) {
      std::swap(nodes[1], nodes[2]);
      std::swap(cls[1], cls[2]);
      return 1;
    }
    return 0;
  }
  if (case_index == 2) {
    // The lone node is the one whose class the other two share not.
    int lone = 0;
    for (int i = 0; i < 3; ++i)
      if (cls[i] != cls[(i + 1) % 3] && cls[i] != cls[(i + 2) % 3]) lone = i;
    rotate((lone + 1) % 3);
  }
  return 0;
}

void edge_cut_fraction(int a, int b, float* fraction, int slot, int field_var, float x) {
  const PVAR* pv = values_of(part_at(slot), field_var);
  const double fa = pv->rn->sca[static_cast<size_t>(a)], fb = pv->rn->sca[static_cast<size_t>(b)];
  const double da = std::fabs(fa - x), db = std::fabs(fb - x), s = da + db;
  if (!(s > 1000.0 * machine_epsilon_double)) {
    *fraction = a < b ? 1.0f : 0.0f;
    return;
  }
  *fraction = static_cast<float>(da / s);
}

int log_cut_edge(int a, int b, float fraction) {
  const int k = isonode_count + 1;
  if (static_cast<size_t>(k) >= isonodes.size()) {
    const int want = std::max(2 * static_cast<int>(isonodes.size()), 1024);
    if (alloc_isonode_list(want) < 0) return -1;
  }
  isonodes[static_cast<size_t>(k)] = ISONODE_LIST{a, b, fraction, 0};
  isonode_count = k;
  return k;
}

int lookup_cut_edge(int a, int b, int* value) {
  const int lo = std::min(a, b), hi = std::max(a, b);
  return hash_lookup_int_tagged(lo, 1, value, hi);
}

void store_new_elem(int parent_slot, int parent_type, int parent_elem, int keep_id, int new_slot, int new_type,
                    int index, int n, const int* nodes) {
  PART* q = part_at(new_slot);
  if (q == nullptr || !q->ele_con[new_type] || index < 0 || index >= q->ele_con[new_type]->rows) {
    // The counting pass sized every type exactly: a row beyond it is a fault, not data.
    ::varnix::report_errorf("store_new_elem", __FILE__, __LINE__, ERR_MEMORY,
                            "No room for element %d of type %d in the cut part", index, new_type);
    ctx.error = ERR_MEMORY;
    return;
  }
  int32_t* row = (*q->ele_con[new_type])[index];
  if (new_type == NSIDED) {
    row[0] = n;
    std::copy(nodes, nodes + std::min(n, NSIDED_MAX_SIDES - 1), row + 1);
  } else {
    std::copy(nodes, nodes + n, row);
  }
  const PART* p = part_at(parent_slot);
  if (sever_state.elem_vars)
    for (const ElemVar& ev : ctx.elem_vars) {
      const PVAR* from = values_of(p, ev.v);
      PVAR* to = values_of(q, ev.v);
      if (from == nullptr || to == nullptr) continue;
      to->has_defined |= from->has_defined;
      to->has_undefined |= from->has_undefined;
      copy_elem_value(*from, parent_type, parent_elem, *to, new_type, index, ev.type);
    }
  const int pt = p->part_type;
  if (Element_Labels != IDS_OFF && static_cast<size_t>(index) < q->eleid[new_type].size() &&
      (pt == 0 || pt == 20 || pt == 21 || pt == 22)) {
    int id = -1;
    if (keep_id && static_cast<size_t>(parent_elem) < p->eleid[parent_type].size())
      id = p->eleid[parent_type][static_cast<size_t>(parent_elem)];
    q->eleid[new_type][static_cast<size_t>(index)] = id;
  }
}

void flag_particle_sides(int slot, int* front, int* back, int* flags, int field_var, const float cut_values[2],
                         int cut_option, int kind) {
  const PART* p = part_at(slot);
  const PVAR* pv = values_of(p, field_var);
  *front = *back = 0;
  if (p == nullptr || pv == nullptr || !pv->rn) return;
  const auto& f = pv->rn->sca;
  for (int n = 1; n <= p->nnode && static_cast<size_t>(n) < f.size(); ++n) {
    const float v = f[static_cast<size_t>(n)];
    bool in = v >= cut_values[0];
    if (cut_option == CUT_ISO && kind == CUT_KIND_ISO_BELOW) in = v < cut_values[0];
    if (cut_option == CUT_ISO && kind == CUT_KIND_ISO_BETWEEN) in = v >= cut_values[0] && v <= cut_values[1];
    flags[n] = in ? 1 : 0;
    if (in) ++*front;
    else ++*back;
  }
}

void orient_tetra(int slot, int* nodes, int* cls) {
  const PART* p = part_at(slot);
  if (p == nullptr || !p->coords) return;
  if (tetra_volume6(*p, nodes) < 0.0) {
    std::swap(nodes[1], nodes[2]);
    std::swap(cls[1], cls[2]);
  }
}

void set_carried_elem_vars(int parent_slot) {
  ctx.elem_vars.clear();
  const PART* p = part_at(parent_slot);
  if (sever_state.elem_vars && p != nullptr)
    for_each_carried_on(p, PER_ELEM, [&](int v, int type) {
      ctx.elem_vars.push_back({v, type});
      return true;
    });
}

void forget_element_decisions() {
  ctx.decision_slot = -1;
  ctx.decision.clear();
}

int split_old_part_elems(int cut_option, int kind, int slot, int field_var, int* new_nodes, const float cut_values[2],
                         float tolerance) {
  PART* p = part_at(slot);
  const PVAR* pv = values_of(p, field_var);
  if (p == nullptr || pv == nullptr || !pv->rn || pv->rn->sca.size() <= static_cast<size_t>(p->nnode)) {
    VARNIX_ERROR_NAMED("split_old_part_elems", ERR_INVALID_ARGUMENT, "The cut field is not defined on the part");
    return ERR_INVALID_ARGUMENT;
  }
  ctx.slot = slot;
  ctx.p = p;
  ctx.f = pv->rn->sca.data();
  ctx.field_var = field_var;
  ctx.option = cut_option;
  ctx.kind = kind;
  ctx.keep_front = cut_option != CUT_BACK;
  ctx.tol = tolerance;
  ctx.error = 0;
  ctx.parent_type = p->part_type;
  for (int k = 0; k < 2; ++k) {
    ctx.cv[k] = cut_values[k];
    ctx.lo[k] = cut_values[k] - tolerance;
    ctx.hi[k] = cut_values[k] + tolerance;
  }
  ctx.classes_cached = false;
  if (!(kind == CUT_KIND_ISO_BETWEEN && cut_option == CUT_ISO)) {
    try {
      ctx.node_class.resize(static_cast<size_t>(p->nnode) + 1);
    } catch (const std::bad_alloc&) {
      VARNIX_ERROR_NAMED("split_old_part_elems", ERR_MEMORY, "Allocating the node classes of the cut");
      return ERR_MEMORY;
    }
    const bool reversed = kind == CUT_KIND_ISO_BELOW && cut_option == CUT_ISO;
    const float lo = ctx.lo[0], hi = ctx.hi[0];
    for (int n = 1; n <= p->nnode; ++n) {
      const float v = ctx.f[n];
      uint8_t k = v > hi ? SIDE_FRONT : (v < lo ? SIDE_BACK : SIDE_ON);
      if (reversed && k != SIDE_ON) k = k == SIDE_FRONT ? SIDE_BACK : SIDE_FRONT;
      ctx.node_class[static_cast<size_t>(n)] = v == undef_value ? kUndefinedNode : k;
    }
    ctx.classes_cached = true;
  }
  set_carried_elem_vars(slot);
  sever_state.counter = *new_nodes;
  const int last_type = sever_state.nsided ? NSIDED : HEXA20;
  size_t total = 0;
  for (int t = 0; t <= last_type; ++t)
    total += static_cast<size_t>(p->structured_kind != 0 ? (t == p->cell_type ? p->num_cells : 0) : p->num_elems[t]);
  ctx.use_decisions = !sever_state.counting && ctx.decision_slot == slot && ctx.decision.size() == total;
  if (sever_state.counting) {
    ctx.decision_slot = -1;
    try {
      ctx.decision.assign(total, kDropped);
      ctx.decision_slot = slot;
    } catch (const std::bad_alloc&) {
      ctx.decision.clear();
    }
  }
  size_t g = 0;
  int32_t buffer[NSIDED_MAX_SIDES * 2];
  for (int t = 0; t <= last_type; ++t) {
    int count = p->num_elems[t];
    if (p->structured_kind != 0) count = t == p->cell_type ? p->num_cells : 0;
    // Plain rows are read in place; blocks and n-sided rows through element_nodes, which
    // checks them.
    const bool plain = p->structured_kind == 0 && t != NSIDED && p->ele_con[t] && p->ele_con[t]->rows >= count &&
                       p->ele_con[t]->cols >= nodes_per_element[t];
    for (int j = 0; j < count; ++j) {
      int n = 0;
      const int32_t* nodes = nullptr;
      if (plain) {
        // The counting pass checked the rows it kept; the filling pass skips the others.
        if (ctx.use_decisions && ctx.decision[g + static_cast<size_t>(j)] == kDropped) continue;
        n = nodes_per_element[t];
        nodes = (*p->ele_con[t])[j];
        if (!ctx.use_decisions) {
          unsigned bad = 0;
          const unsigned limit = static_cast<unsigned>(p->nnode);
          for (int i = 0; i < n; ++i) bad |= static_cast<unsigned>(nodes[i] - 1) >= limit;
          if (bad) continue;
        }
      } else if (element_nodes(slot, t, j, buffer, &n, &nodes) != 1 || n <= 0) {
        continue;
      }
      if (n > 20) continue;
      if (!handle_element(t, j, nodes, n, g + static_cast<size_t>(j))) return ctx.error;
      if (ctx.error != 0) return ctx.error;
    }
    g += static_cast<size_t>(count);
  }
  *new_nodes = sever_state.counter;
  return 0;
}

}  // namespace varnix
