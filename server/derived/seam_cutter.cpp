// The seam cutter: opens a surface part along the seam half-plane before it is laid flat.
//
// The seam angle of every parent node (in [-pi, pi], 0 on the seam) sits in the field
// variable. Nodes are classed axis (a pole), far (|angle| > 1.6, the back of the surface
// where the angle jumps from pi to -pi: elements there stay whole), negative, on the seam
// (within tol, its angle then exactly 0) and positive. Two passes over the elements:
//   1. counting: the element counts of the new part and a bound on the made nodes;
//   2. making: the fragments are stored, and the made nodes get cut-edge records (the
//      sever engine's list), in the order they are made.
// Fragments on the positive side keep the parent's nodes; those on the negative side take
// the twin X' of each intersection node X and the duplicate of each seam node, which the
// planar mapping places at 2 pi. A pole is replaced in each fragment by one copy per
// neighbour node, so that each copy can take its neighbour's angle. Bars are cut by their
// segments; surface elements by their sub-triangles, each one of the cases 0 to 8 below
// (the flip flag keeps the triangle's winding); n-sided polygons are chopped into a
// negative and a positive polygon. Every list grows as it is filled.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "server/core/error.h"
#include "server/derived/developed_surfaces.h"
#include "server/derived/iso_files.h"
#include "server/derived/isonodes.h"
#include "server/derived/sever.h"
#include "server/store/block_model.h"
#include "server/store/classification.h"
#include "server/store/element_types.h"
#include "server/store/option_values.h"
#include "server/store/part_arrays.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"

namespace varnix {

std::vector<int> New_nodes, Dup_nodes, Dup_corres_nodes, Polar_nodes, Polar_corres_nodes;

namespace {

enum NodeClass { C_NEG, C_ON, C_POS, C_FAR };

// The state of one cut.
struct SeamCut {
  int parent = -1, slot = -1;  // slot -1 in the counting pass
  int n = 0;                   // parent node count
  int* counter = nullptr;
  std::vector<char> is_axis;
  const float* angle = nullptr;
  float tol = 0;
  int counts[NUM_ELEMENT_TYPES] = {};
  long pos_total = 0, neg_total = 0;
  long made = 0, intersections = 0, duplicates = 0, pole_entries = 0;
  std::vector<int> Lused_dup, Lused_pol1n, Lused_pol1c, Lused_pol2n, Lused_pol2c;
  std::vector<char> entered;  // axis nodes and duplicates already in the pole list
  int error = 0;
};
SeamCut cut;
std::vector<int> cutter_axis_nodes;

bool counting() { return cut.slot < 0; }

int class_of(int node) {
  if (node >= 1 && node <= cut.n && cut.is_axis[static_cast<size_t>(node)]) return C_ON;
  const float v = cut.angle[node];
  if (std::fabs(v) > 1.6f) return C_FAR;
  if (v < -cut.tol) return C_NEG;
  if (v <= cut.tol) return C_ON;
  return C_POS;
}
bool is_axis(int node) { return node >= 1 && node <= cut.n && cut.is_axis[static_cast<size_t>(node)]; }

int& at(std::vector<int>& v, int i) {
  if (static_cast<size_t>(i) >= v.size()) v.resize(static_cast<size_t>(i) + 64, 0);
  return v[static_cast<size_t>(i)];
}

// A made node defined by the cut-edge record (a, b, t). Its number, or 0 when the list
// cannot grow (the cut then fails).
int make_node(int a, int b, float t) {
  if (log_cut_edge(a, b, t) < 0) {
    cut.error = ERR_MEMORY;
    return 0;
  }
  return ++*cut.counter;
}

// The pair (X, X') of edge (a, b), made the first time the edge is asked for.
void seam_edge_nodes(int a, int b, int* x, int* xt) {
  if (counting()) {
    *x = *xt = 0;
    return;
  }
  int v = *cut.counter + 1;
  const int r = lookup_cut_edge(a, b, &v);
  if (r < 0) {
    cut.error = ERR_MEMORY;
    *x = *xt = 0;
    return;
  }
  if (r == 0) {
    float t = 0;
    edge_cut_fraction(a, b, &t, cut.parent, FIELD_VAR, 0.0f);
    if (make_node(a, b, t) == 0 || make_node(a, b, t) == 0) return;
    New_nodes.push_back(v);
    Dup_nodes.push_back(v + 1);
    Dup_corres_nodes.push_back(v);
  }
  *x = v;
  *xt = v + 1;
}

// The seam duplicate of node v.
int dup_of(int v) {
  if (counting()) return 0;
  int& d = at(cut.Lused_dup, v);
  if (d != 0) return d;
  const int k = make_node(v, v, 0.0f);
  if (k == 0) return 0;
  Dup_nodes.push_back(k);
  Dup_corres_nodes.push_back(v);
  return d = k;
}

// The pole copy of axis node a for neighbour q.
int pole_of(int q, int a) {
  if (counting()) return 0;
  if (at(cut.Lused_pol1n, q) != 0 && at(cut.Lused_pol1c, q) == a) return cut.Lused_pol1n[static_cast<size_t>(q)];
  if (at(cut.Lused_pol2n, q) != 0 && at(cut.Lused_pol2c, q) == a) return cut.Lused_pol2n[static_cast<size_t>(q)];
  const int k = make_node(a, a, 0.0f);
  if (k == 0) return 0;
  Polar_nodes.push_back(k);
  Polar_corres_nodes.push_back(q);
  if (cut.Lused_pol1n[static_cast<size_t>(q)] == 0) {
    cut.Lused_pol1n[static_cast<size_t>(q)] = k;
    cut.Lused_pol1c[static_cast<size_t>(q)] = a;
  } else if (cut.Lused_pol2n[static_cast<size_t>(q)] == 0) {
    cut.Lused_pol2n[static_cast<size_t>(q)] = k;
    cut.Lused_pol2c[static_cast<size_t>(q)] = a;
  }
  return k;
}

// An axis node or axis duplicate enters the pole list once, with its corresponding node.
void add_polar_pair(int node, int corres) {
  if (counting()) return;
  if (static_cast<size_t>(node) >= cut.entered.size()) cut.entered.resize(static_cast<size_t>(node) + 64, 0);
  if (cut.entered[static_cast<size_t>(node)]) return;
  cut.entered[static_cast<size_t>(node)] = 1;
  Polar_nodes.push_back(node);
  Polar_corres_nodes.push_back(corres);
}

// A fragment (or whole element) of parent element (pt, pe): counted, or stored at the
// running index of its type.
void store_dev_fragment(int pt, int pe, int whole, int type, int n, const int* nodes) {
  if (!counting() && cut.error == 0) {
    for (int i = 0; i < n; ++i)
      if (nodes[i] <= 0) {
        cut.error = ERR_MEMORY;
        return;
      }
    const PART* q = part_at(cut.slot);
    if (!q->ele_con[type] || cut.counts[type] >= q->ele_con[type]->rows) {
      // The counting pass walked the same fragments: a row beyond it is a fault.
      VARNIX_ERRORF(ERR_MEMORY, "No room for fragment %d of type %d", cut.counts[type], type);
      cut.error = ERR_MEMORY;
      return;
    }
    store_new_elem(cut.parent, pt, pe, whole, cut.slot, type, cut.counts[type], n, nodes);
  }
  ++cut.counts[type];
}

// The table bound of the made nodes of one case (intersections, duplicates, pole entries).
void count_case(int inter, int dups, int poles, int made) {
  cut.intersections += inter;
  cut.duplicates += dups;
  cut.pole_entries += poles;
  cut.made += made;
}

// Bar segment (a, b): cases 0 to 3.
void split_bar(int pt, int pe, int a, int b) {
  int nodes[2] = {a, b}, cls[2] = {class_of(a), class_of(b)};
  const int np = (cls[0] == C_POS) + (cls[1] == C_POS), ng = (cls[0] == C_NEG) + (cls[1] == C_NEG),
            ns = (cls[0] == C_ON) + (cls[1] == C_ON);
  const bool far = cls[0] == C_FAR || cls[1] == C_FAR;
  if (!far && np == 1 && ng == 1) {
    update_cut_side_state(nodes, cls);  // the positive node first
    int x = 0, xt = 0;
    seam_edge_nodes(nodes[0], nodes[1], &x, &xt);
    const int f1[2] = {nodes[0], x}, f2[2] = {xt, nodes[1]};
    store_dev_fragment(pt, pe, 0, BAR2, 2, f1);
    store_dev_fragment(pt, pe, 0, BAR2, 2, f2);
    if (counting()) count_case(1, 1, 0, 2);
  } else if (!far && ng == 1 && ns == 1) {
    const int f[2] = {cls[0] == C_ON ? dup_of(a) : a, cls[1] == C_ON ? dup_of(b) : b};
    store_dev_fragment(pt, pe, 0, BAR2, 2, f);
    if (counting()) count_case(0, 1, 0, 1);
  } else if (!far && ns == 2) {
    store_dev_fragment(pt, pe, 0, BAR2, 2, nodes);
    const int f[2] = {dup_of(a), dup_of(b)};
    store_dev_fragment(pt, pe, 0, BAR2, 2, f);
    if (counting()) count_case(0, 2, 0, 2);
  } else {
    store_dev_fragment(pt, pe, 0, BAR2, 2, nodes);
  }
}

// Sub-triangle (n0, n1, n2) of parent element (pt, pe): cases 0 to 8.
void split_tri(int pt, int pe, const int* tri) {
  int cls[3], ax = -1;
  for (int i = 0; i < 3; ++i) {
    cls[i] = class_of(tri[i]);
    if (is_axis(tri[i])) ax = i;
  }
  int np = 0, ng = 0, ns = 0, nf = 0;
  for (int c : cls) {
    np += c == C_POS;
    ng += c == C_NEG;
    ns += c == C_ON;
    nf += c == C_FAR;
  }
  auto pos_of = [&](int c, int skip) {
    for (int i = 0; i < 3; ++i)
      if (i != skip && cls[i] == c) return i;
    return -1;
  };
  auto follows = [&](int i, int j) { return (i + 1) % 3 == j; };  // tri[j] comes right after tri[i]
  auto emit = [&](int type, std::initializer_list<int> nodes) {
    store_dev_fragment(pt, pe, 0, type, static_cast<int>(nodes.size()), nodes.begin());
  };
  auto unchanged = [&] { store_dev_fragment(pt, pe, 0, TRIA3, 3, tri); };
  if (ax < 0) {
    if (nf > 0) return unchanged();
    if (np == 1 && ng == 1) {  // case 1
      const int p = pos_of(C_POS, -1), g = pos_of(C_NEG, -1), s = pos_of(C_ON, -1);
      int x = 0, xt = 0;
      seam_edge_nodes(tri[p], tri[g], &x, &xt);
      const int ds = dup_of(tri[s]);
      if (follows(p, g)) {
        emit(TRIA3, {tri[p], x, tri[s]});
        emit(TRIA3, {xt, tri[g], ds});
      } else {
        emit(TRIA3, {tri[p], tri[s], x});
        emit(TRIA3, {xt, ds, tri[g]});
      }
      if (counting()) count_case(1, 2, 0, 3);
      return;
    }
    if ((np == 1 && ng == 2) || (ng == 1 && np == 2)) {  // case 2
      const int lone = np == 1 ? pos_of(C_POS, -1) : pos_of(C_NEG, -1);
      const int L = tri[lone], q0 = tri[(lone + 1) % 3], q1 = tri[(lone + 2) % 3];
      int x0 = 0, x0t = 0, x1 = 0, x1t = 0;
      seam_edge_nodes(L, q0, &x0, &x0t);
      seam_edge_nodes(L, q1, &x1, &x1t);
      if (np == 1) {
        emit(TRIA3, {x0, x1, L});
        emit(QUAD4, {q0, q1, x1t, x0t});
      } else {
        emit(TRIA3, {x0t, x1t, L});
        emit(QUAD4, {q0, q1, x1, x0});
      }
      if (counting()) count_case(2, 2, 0, 4);
      return;
    }
    if ((ns == 2 && ng == 1) || (ns == 1 && np == 0)) {  // cases 3 and 4
      int f[3];
      for (int i = 0; i < 3; ++i) f[i] = cls[i] == C_ON ? dup_of(tri[i]) : tri[i];
      store_dev_fragment(pt, pe, 0, TRIA3, 3, f);
      if (counting()) count_case(0, ns, 0, ns);
      return;
    }
    return unchanged();
  }
  const int a = tri[ax];
  if (np == 1 && ng == 1) {  // case 5
    const int p = pos_of(C_POS, ax), g = pos_of(C_NEG, ax);
    int x = 0, xt = 0;
    seam_edge_nodes(tri[p], tri[g], &x, &xt);
    const int pp = pole_of(tri[p], a), pg = pole_of(tri[g], a), da = dup_of(a);
    if (follows(ax, g)) {
      emit(QUAD4, {x, tri[p], pp, a});
      emit(QUAD4, {tri[g], xt, da, pg});
    } else {
      emit(QUAD4, {tri[p], x, a, pp});
      emit(QUAD4, {xt, tri[g], pg, da});
    }
    add_polar_pair(a, x);
    add_polar_pair(da, xt);
    if (counting()) count_case(1, 2, 4, 5);
    return;
  }
  if (ns == 2 && (ng == 1 || np == 1)) {  // cases 7 and 8
    const int s = pos_of(C_ON, ax);
    if (ng == 1) {
      const int g = pos_of(C_NEG, ax);
      const int ds = dup_of(tri[s]), da = dup_of(a), pg = pole_of(tri[g], a);
      if (follows(ax, g)) emit(QUAD4, {tri[g], ds, da, pg});
      else emit(QUAD4, {ds, tri[g], pg, da});
      add_polar_pair(da, ds);
      if (counting()) count_case(0, 2, 2, 3);
    } else {
      const int p = pos_of(C_POS, ax);
      const int pp = pole_of(tri[p], a);
      if (follows(ax, s)) emit(QUAD4, {tri[s], tri[p], pp, a});
      else emit(QUAD4, {tri[p], tri[s], a, pp});
      add_polar_pair(a, tri[s]);
      if (counting()) count_case(0, 0, 2, 1);
    }
    return;
  }
  if (ns == 1) {  // case 6: only the axis node on the seam
    const int i = (ax + 1) % 3, j = (ax + 2) % 3;
    auto turned = [&](int k) {
      const float v = cut.angle[tri[k]];
      return v < 0 ? v + 6.2831855f : v;
    };
    const int u = turned(i) >= turned(j) ? i : j, w = u == i ? j : i;
    const int pu = pole_of(tri[u], a), pw = pole_of(tri[w], a);
    if (follows(ax, w)) emit(QUAD4, {tri[w], tri[u], pu, pw});
    else emit(QUAD4, {tri[u], tri[w], pw, pu});
    if (counting()) count_case(0, 0, 2, 2);
    return;
  }
  // An axis node with two seam nodes, or with a seam node and a far node: no case
  // describes it, so it stays as it is.
  unchanged();
}

// The rows of a surface element cut by its sub-triangles.
const std::vector<std::array<int, 3>>& sub_triangles(int type) {
  static const std::vector<std::array<int, 3>> tria3 = {{0, 1, 2}},
                                               tria6 = {{0, 3, 5}, {3, 1, 4}, {5, 4, 2}, {3, 4, 5}},
                                               quad4 = {{0, 1, 2}, {0, 2, 3}},
                                               quad8 = {{0, 4, 7}, {7, 6, 3}, {6, 5, 2},
                                                        {5, 4, 1}, {4, 5, 6}, {4, 6, 7}};
  switch (type) {
    case TRIA3: return tria3;
    case TRIA6: return tria6;
    case QUAD4: return quad4;
    default: return quad8;
  }
}

// The crossing pair of an n-sided edge: made here when no triangle fragment made it.
void nsided_pair(int a, int b, int* x, int* xt) {
  if (counting()) {
    count_case(1, 1, 0, 2);
    *x = *xt = 0;
    return;
  }
  seam_edge_nodes(a, b, x, xt);
}

// The pole copy that closes a polygon fragment over the axis at end node q.
int polygon_pole(int q, int a) {
  if (counting()) {
    count_case(0, 0, 1, 1);
    return 0;
  }
  for (size_t k = 0; k < Polar_corres_nodes.size(); ++k)
    if (Polar_corres_nodes[k] == q) return Polar_nodes[k];
  return pole_of(q, a);
}

void store_polygon(int pe, const std::vector<int>& f) {
  if (f.size() < 3) return;
  if (f.size() > static_cast<size_t>(NSIDED_MAX_SIDES - 1)) {
    VARNIX_ERROR(ERR_TABLE_LIMIT, "Too many nodes for one n-sided fragment");
    cut.error = ERR_TABLE_LIMIT;
    return;
  }
  store_dev_fragment(NSIDED, pe, 0, NSIDED, static_cast<int>(f.size()), f.data());
}

// An n-sided polygon that touches the seam or the axis.
void chop_nsided_dev(int pe, const int* nodes, int count) {
  std::vector<int> ring(nodes, nodes + count);
  int ax = -1;
  bool has_neg = false, has_far = false;
  for (int i = 0; i < count; ++i) {
    if (is_axis(ring[static_cast<size_t>(i)])) ax = i;
    const int c = class_of(ring[static_cast<size_t>(i)]);
    has_neg |= c == C_NEG;
    has_far |= c == C_FAR;
  }
  std::vector<int> neg, pos;
  auto walk = [&](int from, bool around_axis) {
    for (int k = 0; k < count; ++k) {
      const int i = (from + k) % count;
      const int node = ring[static_cast<size_t>(i)];
      if (around_axis && i == ax) continue;
      const int c = class_of(node);
      if (around_axis && has_far) {
        neg.push_back(node);
        continue;
      }
      if (c == C_NEG) neg.push_back(node);
      else if (c == C_POS) pos.push_back(node);
      else if (c == C_ON) {
        if (has_neg) {
          const int d = counting() ? 0 : dup_of(node);
          neg.push_back(d);
        } else {
          pos.push_back(node);
        }
      }
      const int next = ring[static_cast<size_t>((i + 1) % count)];
      const int cn = class_of(next);
      if ((c == C_NEG && cn == C_POS) || (c == C_POS && cn == C_NEG)) {
        if (around_axis && (i + 1) % count == ax) continue;
        int x = 0, xt = 0;
        nsided_pair(node, next, &x, &xt);
        neg.push_back(xt);
        pos.push_back(x);
      }
    }
  };
  if (ax < 0) {
    walk(0, false);
    store_polygon(pe, neg);
    store_polygon(pe, pos);
    return;
  }
  // Around the axis each side list closes over the axis through the pole copies of its
  // two end nodes: (pole(q0), q0, ..., qk, pole(qk)).
  walk((ax + 1) % count, true);
  const int a = ring[static_cast<size_t>(ax)];
  for (std::vector<int>* side : {&neg, &pos}) {
    if (side->empty()) continue;
    std::vector<int> f;
    f.push_back(polygon_pole(side->front(), a));
    f.insert(f.end(), side->begin(), side->end());
    f.push_back(polygon_pole(side->back(), a));
    store_polygon(pe, f);
  }
}

// One element of the parent: whole, or split by its segments, sub-triangles or polygon.
void split_element(int type, int e, const int* nodes, int n) {
  bool any_axis = false, all_neg = true, all_pos = true, any_far = false;
  for (int i = 0; i < n; ++i) {
    const int c = class_of(nodes[i]);
    any_axis |= is_axis(nodes[i]);
    all_neg &= c == C_NEG;
    all_pos &= c == C_POS;
    any_far |= c == C_FAR;
    cut.pos_total += c == C_POS;
    cut.neg_total += c == C_NEG;
  }
  if ((all_neg || all_pos || any_far) && !any_axis) {
    store_dev_fragment(type, e, 1, type, n, nodes);
    return;
  }
  switch (type) {
    case BAR2: split_bar(type, e, nodes[0], nodes[1]); break;
    case BAR3:
      split_bar(type, e, nodes[0], nodes[1]);
      split_bar(type, e, nodes[1], nodes[2]);
      break;
    case TRIA3:
    case TRIA6:
    case QUAD4:
    case QUAD8:
      for (const auto& s : sub_triangles(type)) {
        const int tri[3] = {nodes[s[0]], nodes[s[1]], nodes[s[2]]};
        split_tri(type, e, tri);
      }
      break;
    case NSIDED: chop_nsided_dev(e, nodes, n); break;
    default: VARNIX_ERROR(ERR_INVALID_TYPE, "Invalid type"); cut.error = ERR_INVALID_TYPE;
  }
}

}  // namespace

int split_dev_seam(int parent_slot, int new_slot, int* counter, int, float, float tol) {
  const PART* p = part_at(parent_slot);
  cut.slot = new_slot;
  cut.counter = counter;
  cut.tol = tol;
  cut.error = 0;
  static const int handled[] = {BAR2, BAR3, TRIA3, TRIA6, QUAD4, QUAD8, NSIDED};
  int nodes[NSIDED_MAX_SIDES] = {};
  if (p->structured_kind != 0) {
    // A block parent is walked as the cells of its current range.
    const int type = p->cell_type;
    if (type != BAR2 && type != QUAD4) return 0;
    for (int c = 0; c < p->num_cells && cut.error == 0; ++c)
      if (block_elem_nodes(parent_slot, type, c, nodes, 0) == 1) split_element(type, c, nodes, nodes_per_element[type]);
    return cut.error;
  }
  for (int type : handled) {
    if (type == NSIDED && !sever_state.nsided) continue;
    if (p->num_elems[type] <= 0 || !p->ele_con[type]) continue;
    for (int e = 0; e < p->num_elems[type] && cut.error == 0; ++e) {
      const int32_t* row = (*p->ele_con[type])[e];
      int n = nodes_per_element[type];
      const int32_t* first = row;
      if (type == NSIDED) {
        n = std::clamp(row[0], 0, NSIDED_MAX_SIDES - 1);
        first = row + 1;
      }
      bool ok = n > 0;
      for (int i = 0; i < n && ok; ++i) ok = first[i] >= 1 && first[i] <= p->nnode;
      if (!ok) continue;
      std::copy(first, first + n, nodes);
      split_element(type, e, nodes, n);
    }
  }
  return cut.error;
}

int get_polar_node_via_its_corres_node(int node) {
  for (size_t k = 0; k < Polar_corres_nodes.size(); ++k)
    if (Polar_corres_nodes[k] == node) return Polar_nodes[k];
  VARNIX_ERROR(ERR_INVALID_ARGUMENT, "Could not find polar node");
  return -1;
}

namespace {

int init_dev_part_and_elems(int parent_slot, int number, int* slot_out, const int* counts) {
  if (const int r = log_new_cut_part(CUT_KIND_IN_PLACE_KEEP, parent_slot, slot_out, counts, number)) {
    VARNIX_ERROR(r, "Allocating new dev part");
    return r;
  }
  if (alloc_new_part_elems(parent_slot, *slot_out, counts) != 0) {
    VARNIX_ERROR(ERR_MEMORY, "Allocating dev part elems");
    return ERR_MEMORY;
  }
  return 0;
}

int add_dev_part_nodals(int parent_slot, int new_slot, int count) {
  if (alloc_new_part_nodes(parent_slot, new_slot, count) != 0) {
    VARNIX_ERROR(ERR_MEMORY, "Allocating dev part nodal structs");
    return ERR_MEMORY;
  }
  sever_carry_from(parent_slot);
  const int n = part_at(parent_slot)->nnode;
  for (int i = 1; i <= count; ++i) {
    if (i <= n) copy_old_node_to_cut_part(parent_slot, i, new_slot, i);
    else add_interpolated_cut_node(parent_slot, i - n, new_slot, i);
  }
  part_coords_changed(*part_at(new_slot));
  classify_part_dimension(new_slot);
  delete_part_isofiles(new_slot);
  return 0;
}

}  // namespace

int clip_part_seam(int parent_slot, int number, int field_var, float seam_value, float* tolerance) {
  PART* p = part_at(parent_slot);
  PVAR* pv = values_of(p, field_var);
  if (pv == nullptr || !pv->rn || pv->rn->sca.size() <= static_cast<size_t>(p->nnode)) {
    VARNIX_ERROR(ERR_BAD_PART, "The seam angle is not defined on the part");
    return ERR_BAD_PART;
  }
  sever_state.nsided = p->num_elems[NSIDED] > 0 ? 1 : 0;
  cut_field_range(parent_slot, tolerance, field_var);
  cut = SeamCut{};
  cut.parent = parent_slot;
  cut.n = p->nnode;
  cut.tol = *tolerance;
  cut.is_axis.assign(static_cast<size_t>(cut.n) + 1, 0);
  for (int a : cutter_axis_nodes)
    if (a >= 1 && a <= cut.n) cut.is_axis[static_cast<size_t>(a)] = 1;
  // Nodes within tol of the seam lie on it exactly.
  float* angle = pv->rn->sca.data();
  for (int i = 1; i <= cut.n; ++i)
    if (!cut.is_axis[static_cast<size_t>(i)] && std::fabs(angle[i]) <= 1.6f && angle[i] >= -cut.tol &&
        angle[i] <= cut.tol)
      angle[i] = 0.0f;
  cut.angle = angle;

  int counter = cut.n;
  if (const int r = split_dev_seam(parent_slot, -1, &counter, field_var, seam_value, cut.tol)) {
    VARNIX_ERROR(r, "1st (recon) pass of split_dev_seam");
    return r;
  }
  if (cut.made == 0 && (cut.pos_total == 0 || cut.neg_total == 0)) return -2;
  if (cut.made > 0x7fffffffL - cut.n) {
    VARNIX_ERROR(ERR_TABLE_LIMIT, "Too many nodes for the cut part");
    return ERR_TABLE_LIMIT;
  }
  New_nodes.clear();
  Dup_nodes.clear();
  Dup_corres_nodes.clear();
  Polar_nodes.clear();
  Polar_corres_nodes.clear();
  isonode_count = 0;
  if (cut.made > 0 && alloc_isonode_list(static_cast<int>(cut.made) + 1) < 0) return ERR_MEMORY;
  isonode_count = 0;
  if (const int r = hash_set_i(cut.n, 5)) return r;
  const size_t room = static_cast<size_t>(cut.n) + static_cast<size_t>(cut.made) + 1;
  if (cut.duplicates > 0) cut.Lused_dup.assign(room, 0);
  if (cut.pole_entries > 0)
    for (auto* l : {&cut.Lused_pol1n, &cut.Lused_pol1c, &cut.Lused_pol2n, &cut.Lused_pol2c}) l->assign(room, 0);

  int counts[NUM_ELEMENT_TYPES];
  std::copy(std::begin(cut.counts), std::end(cut.counts), counts);
  int slot = -1;
  sever_state.combined = 0;
  sever_state.second_iso_pass = 0;
  sever_state.needs_second_pass = 0;
  sever_carry_from(parent_slot);
  if (const int r = init_dev_part_and_elems(parent_slot, number, &slot, counts)) {
    VARNIX_ERROR(r, "Initializing the dev part and its elem structs");
    return r;
  }
  std::fill(std::begin(cut.counts), std::end(cut.counts), 0);
  cut.pos_total = cut.neg_total = 0;
  counter = cut.n;
  if (const int r = split_dev_seam(parent_slot, slot, &counter, field_var, seam_value, cut.tol)) {
    VARNIX_ERROR(r, "2nd (split) pass of split_dev_seam");
    return r;
  }
  // The counting pass sized each type by the same walk; the part holds what was stored.
  PART* q = part_at(slot);
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
    q->num_elems[t] = std::min(q->num_elems[t], cut.counts[t]);
    if (ORIG* o = Origs[static_cast<size_t>(slot)].get()) o->num_elems[t] = q->num_elems[t];
  }
  const int r = add_dev_part_nodals(parent_slot, slot, counter);
  isonode_count = 0;
  return r;
}

int clip_dev_seam(int parent, int number, int axis_count, const int* axis_list, int* new_count, int** new_list,
                  int* dup_count, int** dup_list, int* pole_count, int** pole_list, int** pole_corres, float seam_value,
                  float* tolerance) {
  const int slot = part_slot(parent);
  const PART* p = part_at(slot);
  *new_count = *dup_count = *pole_count = 0;
  if (p == nullptr || p->nnode <= 0) return -2;
  cutter_axis_nodes.assign(axis_list, axis_list + std::max(axis_count, 0));
  const int r = clip_part_seam(slot, number, FIELD_VAR, seam_value, tolerance);
  if (r == -2) return -2;
  if (r != 0) return -1;
  *new_count = static_cast<int>(New_nodes.size());
  *dup_count = static_cast<int>(Dup_nodes.size());
  *pole_count = static_cast<int>(Polar_nodes.size());
  *new_list = New_nodes.empty() ? nullptr : New_nodes.data();
  *dup_list = Dup_nodes.empty() ? nullptr : Dup_nodes.data();
  *pole_list = Polar_nodes.empty() ? nullptr : Polar_nodes.data();
  *pole_corres = Polar_corres_nodes.empty() ? nullptr : Polar_corres_nodes.data();
  return 1;
}

void seam_cutter_reset() {
  New_nodes.clear();
  Dup_nodes.clear();
  Dup_corres_nodes.clear();
  Polar_nodes.clear();
  Polar_corres_nodes.clear();
  cutter_axis_nodes.clear();
  cut = SeamCut{};
}

}  // namespace varnix
