#include "server/kernels/part_measure.h"

#include <algorithm>
#include <cmath>

#include "server/elements/element_kernels.h"
#include "server/elements/point_in_element.h"
#include "server/store/block_model.h"

namespace varnix {

namespace {

// One element's node coordinates in double, 1-based.
struct Pts {
  double x[MAX_ELEMENT_NODES + 1];
  double y[MAX_ELEMENT_NODES + 1];
  double z[MAX_ELEMENT_NODES + 1];
};

// What the measure reads of a part: its slot and coordinate rows.
struct Geometry {
  const PART* p = nullptr;
  int slot = -1;
  const float* c[3] = {};
  bool ok = false;
};

Geometry geometry_of(const PART& p) {
  Geometry g;
  g.p = &p;
  g.slot = part_slot(p.gui_part_num);
  if (!p.coords || p.coords->size() < 3) return g;
  for (size_t a = 0; a < 3; ++a) {
    if ((*p.coords)[a].size() < static_cast<size_t>(p.nnode) + 1) return g;
    g.c[a] = (*p.coords)[a].data();
  }
  g.ok = true;
  return g;
}

// Part nodes into the element's points; false when one is not a node of the part.
bool load(const Geometry& g, const int32_t* nodes, int n, Pts* q) {
  for (int i = 0; i < n; ++i) {
    const int node = nodes[i];
    if (node < 1 || node > g.p->nnode) return false;
    q->x[i + 1] = g.c[0][node];
    q->y[i + 1] = g.c[1][node];
    q->z[i + 1] = g.c[2][node];
  }
  return true;
}

// Border-local or feature-local node numbers through their map to part nodes.
bool load_mapped(const Geometry& g, const int32_t* row, int n, const Array1<int32_t>& map, int mapped, Pts* q) {
  int32_t nodes[MAX_ELEMENT_NODES];
  for (int i = 0; i < n; ++i) {
    const int k = row[i];
    if (k < 1 || k > mapped || static_cast<size_t>(k) >= map.size()) return false;
    nodes[i] = map[static_cast<size_t>(k)];
  }
  return load(g, nodes, n, q);
}

// Elements of type t with their points: `structured_branch` types of a block are its
// present cells (through element_nodes), every other type its connectivity rows.
template <class Fn>
void each_element(const Geometry& g, int t, bool structured_branch, Fn&& fn) {
  const PART& p = *g.p;
  Pts q;
  if (structured_branch) {
    const int count = p.structured_kind != 0 ? (p.cell_type == t ? p.num_cells : 0) : p.num_elems[t];
    int32_t buffer[8];
    for (int j = 0; j < count; ++j) {
      const int32_t* nodes = nullptr;
      int n = 0;
      if (element_nodes(g.slot, t, j, buffer, &n, &nodes) == 1 && n == nodes_per_element[t] && load(g, nodes, n, &q))
        fn(q);
    }
    return;
  }
  const FastArray2<int32_t>* con = p.ele_con[t].get();
  if (con == nullptr || con->cols < nodes_per_element[t]) return;
  const int count = std::min(p.num_elems[t], con->rows);
  for (int j = 0; j < count; ++j)
    if (load(g, (*con)[j], nodes_per_element[t], &q)) fn(q);
}

double distance(const Pts& q, int a, int b) {
  const double dx = q.x[b] - q.x[a], dy = q.y[b] - q.y[a], dz = q.z[b] - q.z[a];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The arc length of the parabola through ends e1 (s = -1) and e2 (s = +1) and mid node m
// (s = 0), by the trapezoid rule on nine intervals, each added to the float output.
void add_arc(const Pts& q, int e1, int e2, int m, float* out) {
  const double p1[3] = {q.x[e1], q.y[e1], q.z[e1]};
  const double p2[3] = {q.x[e2], q.y[e2], q.z[e2]};
  const double p3[3] = {q.x[m], q.y[m], q.z[m]};
  double A = 0.0, B = 0.0, C = 0.0;
  for (int c = 0; c < 3; ++c) {
    const double a = p1[c] - 2.0 * p3[c] + p2[c];
    const double b = (p2[c] - p1[c]) * 0.5;
    A += a * a;
    B += 2.0 * a * b;
    C += b * b;
  }
  // |b + a s|^2 cannot be negative; rounding must not make it so.
  auto speed = [&](double s) { return std::sqrt(std::max(0.0, B * s + A * s * s + C)); };
  const double h = 2.0 / (10 - 1);
  double f0 = speed(-1.0);
  for (int i = 1; i <= 9; ++i) {
    const double s = i * h - 1.0;
    const double f = speed(s);
    *out = static_cast<float>(*out + (f0 + f) * 0.5 * h);
    f0 = f;
  }
}

void add(float* out, double x) {
  if (std::isfinite(x)) *out = static_cast<float>(*out + x);
}

void lengths(const Geometry& g, float* length, float* feature_length) {
  const PART& p = *g.p;
  Pts q;
  each_element(g, BAR2, true, [&](const Pts& e) { add(length, distance(e, 1, 2)); });
  for (int r = 0; r < p.num_feature_elems[BAR2] && r < p.ele_con_feature[BAR2].rows; ++r)
    if (load_mapped(g, p.ele_con_feature[BAR2][r], 2, p.feature_map, p.num_feature_nodes, &q))
      add(feature_length, distance(q, 1, 2));
  // A bar3 lists end, mid, end, as the download reads it; so does a feature line, whether
  // an edge of a quadratic face or a copy of the part's own bar3.
  each_element(g, BAR3, false, [&](const Pts& e) { add_arc(e, 1, 3, 2, length); });
  for (int r = 0; r < p.num_feature_elems[BAR3] && r < p.ele_con_feature[BAR3].rows; ++r)
    if (load_mapped(g, p.ele_con_feature[BAR3][r], 3, p.feature_map, p.num_feature_nodes, &q))
      add_arc(q, 1, 3, 2, feature_length);
}

void areas(const Geometry& g, float* area, float* border_area) {
  const PART& p = *g.p;
  Pts q;
  for (int t = TRIA3; t <= QUAD8; ++t) {
    each_element(g, t, t == QUAD4, [&](const Pts& e) { add(area, face_area_by_fan(t, e.x, e.y, e.z)); });
    for (int r = 0; r < p.num_border_elems[t] && r < p.ele_con_border[t].rows; ++r)
      if (load_mapped(g, p.ele_con_border[t][r], nodes_per_element[t], p.border_map, p.num_border_nodes, &q))
        add(border_area, face_area_by_fan(t, q.x, q.y, q.z));
  }
}

void volumes(const Geometry& g, float* volume) {
  static constexpr int kOrder[] = {TETRA4, TETRA10, HEXA8, HEXA20, PENTA6, PENTA15, PYRAMID5, PYRAMID13};
  for (int t : kOrder) {
    // The one-point rule at the type's reference point: exact for straight tetrahedra and
    // parallelepipeds; a negative Jacobian counts by its size.
    const double xi = newton_start_coords[0][t], eta = newton_start_coords[1][t], zeta = newton_start_coords[2][t];
    each_element(g, t, t == HEXA8, [&](const Pts& e) {
      double jac[9], inv[9], measure = 0.0;
      solid_jacobian(t, e.x, e.y, e.z, xi, eta, zeta, jac, inv, &measure, 2);
      add(volume, measure);
    });
  }
}

}  // namespace

void pf_measure(PART* part, int v, float* volume, float* area, float* length, float* border_area, float* feature_length,
                int kind) {
  (void)v;
  *volume = *area = *length = *border_area = *feature_length = 0.0f;
  if (part == nullptr) return;
  const Geometry g = geometry_of(*part);
  if (!g.ok) return;
  switch (kind) {
    case MEASURE_LENGTH: lengths(g, length, feature_length); break;
    case MEASURE_AREA: areas(g, area, border_area); break;
    case MEASURE_VOLUME: volumes(g, volume); break;
    default: break;
  }
}

}  // namespace varnix
