// Point in element.
//
// A point p is located in an element by inverting its isoparametric map X(s) = sum N_i(s)
// P_i with Newton's method from a start point s0 (`newton_start_coords`, near the centre of
// the natural domain): s <- s + J^-1(s) (p - X(s)). Triangles and tetrahedra use area and
// volume coordinates (the last one lambda = 1 - the others), pentahedra triangle
// coordinates with zeta in [-1, 1], quadrilaterals, hexahedra and pyramids xi, eta, zeta
// in [-1, 1]. A 2-D element is inverted through its extruded solid (element_kernels.cpp),
// updating only xi and eta, so a point off the element's surface keeps a residual.
//
// Tolerances: the iteration stops when the residual |p - X(s)|_1 is below 1e-4 of the
// largest axis extent of the edge node 1 - node 2 (100 double epsilons when that is tiny
// or out of proportion with the smallest extent), or after 51 steps. The point is inside
// when every natural coordinate lies in its region widened by 0.01 and the residual is at
// most 0.01 model units; otherwise the face rule of the type names the side across which
// the point lies, which is the side index of the neighbour maps (`element_sides`).
#include "server/elements/point_in_element.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "server/core/utils.h"
#include "server/store/block_model.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/variables.h"

namespace varnix {

// clang-format off
const float newton_start_coords[3][15] = {
    /* xi */   {0, 0, 0, 0.33333f, 0.33333f, 0, 0, 0.25f, 0.25f, 0, 0, 0.33333f, 0.33333f, 0, 0},
    /* eta */  {0, 0, 0, 0.33333f, 0.33333f, 0, 0, 0.25f, 0.25f, 0, 0, 0.33333f, 0.33333f, 0, 0},
    /* zeta */ {0, 0, 0, 0, 0, 0, 0, 0.25f, 0.25f, -0.5f, -0.5f, 0, 0, 0, 0},
};

#define TRI_SIDES {{2, {1, 2}}, {2, {2, 3}}, {2, {3, 1}}}
#define QUAD_SIDES {{2, {1, 2}}, {2, {2, 3}}, {2, {3, 4}}, {2, {4, 1}}}
#define TET_SIDES {{3, {1, 2, 3}}, {3, {2, 3, 4}}, {3, {1, 3, 4}}, {3, {1, 2, 4}}}
#define PYR_SIDES {{3, {1, 4, 5}}, {3, {1, 5, 2}}, {3, {2, 3, 5}}, {3, {3, 4, 5}}, {4, {1, 4, 3, 2}}}
#define PEN_SIDES {{4, {1, 2, 5, 4}}, {4, {2, 3, 6, 5}}, {4, {1, 3, 6, 4}}, {3, {1, 2, 3}}, {3, {4, 5, 6}}}
#define HEX_SIDES {{4, {1, 2, 6, 5}}, {4, {2, 3, 7, 6}}, {4, {4, 3, 7, 8}}, {4, {1, 4, 8, 5}}, \
                   {4, {5, 6, 7, 8}}, {4, {1, 2, 3, 4}}}
const ElementSide element_sides[15][6] = {
    {}, {}, {}, TRI_SIDES, TRI_SIDES, QUAD_SIDES, QUAD_SIDES, TET_SIDES, TET_SIDES,
    PYR_SIDES, PYR_SIDES, PEN_SIDES, PEN_SIDES, HEX_SIDES, HEX_SIDES,
};
#undef TRI_SIDES
#undef QUAD_SIDES
#undef TET_SIDES
#undef PYR_SIDES
#undef PEN_SIDES
#undef HEX_SIDES
// clang-format on

namespace {

constexpr double kLo = -0.01, kHi = 1.01;        // area/volume coordinate region
constexpr double kLoSym = -1.01, kHiSym = 1.01;  // [-1, 1] region

inline bool in01(double v) { return v >= kLo && v <= kHi; }
inline bool in11(double v) { return v >= kLoSym && v <= kHiSym; }

bool inside_region(int type, double xi, double eta, double zeta) {
  switch (type) {
    case TRIA3:
    case TRIA6: return in01(xi) && in01(eta) && in01(1.0 - xi - eta);
    case QUAD4:
    case QUAD8: return in11(xi) && in11(eta);
    case TETRA4:
    case TETRA10: return in01(xi) && in01(eta) && in01(zeta) && in01(1.0 - xi - eta - zeta);
    case PENTA6:
    case PENTA15: return in01(xi) && in01(eta) && in01(1.0 - xi - eta) && in11(zeta);
    default:  // pyramids, hexahedra
      return in11(xi) && in11(eta) && in11(zeta);
  }
}

int face_rule(int type, double xi, double eta, double zeta) {
  switch (type) {
    case TRIA3:
    case TRIA6: {
      double lam = 1.0 - xi - eta;
      if (xi <= eta && xi <= lam) return 1;
      if (eta <= lam) return 2;
      return 0;
    }
    case QUAD4:
    case QUAD8:
      if (std::fabs(eta) >= std::fabs(xi)) return eta >= 0 ? 1 : 3;
      return xi >= 0 ? 2 : 0;
    case TETRA4:
    case TETRA10: {
      double lam = 1.0 - xi - eta - zeta;
      double best = xi;
      int face = 1;
      if (eta < best) best = eta, face = 2;
      if (zeta < best) best = zeta, face = 3;
      if (lam < best) face = 0;
      return face;
    }
    case PYRAMID5:
    case PYRAMID13: {
      double ax = std::fabs(xi), ay = std::fabs(eta), az = std::fabs(zeta);
      if (zeta < 0) {
        if (ax >= ay && ax >= az) return xi < 0 ? 0 : 2;
        if (ay >= az) return eta < 0 ? 1 : 3;
        return 4;
      }
      if (zeta <= 1) {
        if (ay > ax) return eta < 0 ? 1 : 3;
        return xi < 0 ? 0 : 2;
      }
      // Beyond the apex the sides exchange.
      if (ay > ax) return eta > 0 ? 1 : 3;
      return xi > 0 ? 0 : 2;
    }
    case PENTA6:
    case PENTA15: {
      double lam = 1.0 - xi - eta;
      double d = zeta >= 0 ? 1.0 - zeta : 1.0 + zeta;
      if (xi <= eta && xi <= lam && xi <= d) return 1;
      if (eta <= xi && eta <= lam && eta <= d) return 2;
      if (lam <= xi && lam <= eta && lam <= d) return 0;
      return zeta >= 0 ? 4 : 3;
    }
    default: {  // hexahedra: xi wins ties over eta and zeta, eta over zeta
      double ax = std::fabs(xi), ay = std::fabs(eta), az = std::fabs(zeta);
      if (ax >= ay && ax >= az) return xi >= 0 ? 2 : 0;
      if (ay >= az) return eta >= 0 ? 1 : 3;
      return zeta >= 0 ? 5 : 4;
    }
  }
}

struct Mapped {
  double x, y, z;
};

inline Mapped map_point(int n, const double* w, const double* X, const double* Y, const double* Z) {
  Mapped m{0, 0, 0};
  for (int i = 1; i <= n; ++i) {
    m.x += w[i] * X[i];
    m.y += w[i] * Y[i];
    m.z += w[i] * Z[i];
  }
  return m;
}

// The Newton test common to types 3..14 (the skin wedge runs as penta6).
int newton_test(int type, double px, double py, double pz, const int* nodes, const float* cx, const float* cy,
                const float* cz, const float* node_vectors, PART* part, int slot, double* w, double* xi_io,
                double* eta_io, double* zeta_io, double* vec, int* counter) {
  const bool solid = type >= FIRST_3D_TYPE;
  const int n = nodes_per_element[type];
  double X[MAX_ELEMENT_NODES + 1], Y[MAX_ELEMENT_NODES + 1], Z[MAX_ELEMENT_NODES + 1];
  for (int i = 1; i <= n; ++i) {
    int node = nodes[i - 1];
    X[i] = cx[node];
    Y[i] = cy[node];
    Z[i] = cz[node];
  }
  double xi = *xi_io, eta = *eta_io, zeta = solid ? *zeta_io : 0.0;
  element_shape_values(type, xi, eta, zeta, w);
  Mapped m = map_point(n, w, X, Y, Z);

  // The tolerance is a ten-thousandth of the first edge's largest extent along an axis,
  // and 100 epsilons where that edge is degenerate. An edge that lies in a coordinate
  // plane is not degenerate: measured against its smallest extent (0 there) it would get
  // the 100 epsilons too, which a residual of coordinates much larger than 1 never
  // reaches, and the iteration would run to its step cap on most meshes.
  const double eps = machine_epsilon_double;
  double dx = std::fabs(X[2] - X[1]), dy = std::fabs(Y[2] - Y[1]), dz = std::fabs(Z[2] - Z[1]);
  double tol = 0.0001 * std::fmax(dx, std::fmax(dy, dz));
  if (tol < eps) tol = 100.0 * eps;

  double inv[9];
  int cnt = 0;
  double res;
  bool first = true;
  for (;;) {
    int r;
    if (solid) {
      double jac[9], meas;
      r = solid_jacobian(type, X, Y, Z, xi, eta, zeta, jac, inv, &meas, 0);
    } else {
      double jac6[6], area;
      r = extruded_jacobian_2d(type, X, Y, Z, xi, eta, jac6, inv, &area, 0, part, first ? 1 : 0, slot);
    }
    first = false;
    if (r == -1) return POINT_DEGENERATE;
    double rx = px - m.x, ry = py - m.y, rz = pz - m.z;
    xi += inv[0] * rx + inv[1] * ry + inv[2] * rz;
    eta += inv[3] * rx + inv[4] * ry + inv[5] * rz;
    if (solid) zeta += inv[6] * rx + inv[7] * ry + inv[8] * rz;
    element_shape_values(type, xi, eta, zeta, w);
    m = map_point(n, w, X, Y, Z);
    res = std::fabs(px - m.x) + std::fabs(py - m.y) + std::fabs(pz - m.z);
    if (res <= tol) break;
    if ((type == PYRAMID5 || type == PYRAMID13) && zeta == 1.0 && (xi != 0.0 || eta != 0.0)) break;
    bool go_on = cnt < NEWTON_STEP_CAP;
    ++cnt;
    if (!go_on) break;
  }
  *xi_io = xi;
  *eta_io = eta;
  if (solid) *zeta_io = zeta;

  bool inside = inside_region(type, xi, eta, zeta) && res <= INSIDE_RESIDUAL;
  bool tria = type == TRIA3 || type == TRIA6;
  if (!inside) {
    if (!tria) *counter = cnt;
    if (!solid && res > INSIDE_RESIDUAL) return POINT_OFF_SURFACE;
    return face_rule(type, xi, eta, zeta);
  }
  if (solid && node_vectors && vec) {
    // Curl: the kernel on the node values gives dv_k/ds; the last step's inverse gives
    // ds/dx_j; dv_k/dx_j = sum_s (dv_k/ds)(ds/dx_j).
    double V[3][MAX_ELEMENT_NODES + 1];
    for (int i = 1; i <= n; ++i)
      for (int c = 0; c < 3; ++c) V[c][i] = node_vectors[3 * nodes[i - 1] + c];
    double dv[9], scratch[9], meas;
    if (solid_jacobian(type, V[0], V[1], V[2], xi, eta, zeta, dv, scratch, &meas, 1) == -1) return POINT_DEGENERATE;
    double g[3][3];
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 3; ++j)
        g[k][j] = dv[k * 3 + 0] * inv[0 + j] + dv[k * 3 + 1] * inv[3 + j] + dv[k * 3 + 2] * inv[6 + j];
    vec[0] = g[2][1] - g[1][2];
    vec[1] = g[0][2] - g[2][0];
    vec[2] = g[1][0] - g[0][1];
  }
  double sum = 0;
  for (int i = 1; i <= n; ++i) sum += w[i];
  if (sum != 0.0)
    for (int i = 1; i <= n; ++i) w[i] /= sum;
  *counter = cnt;
  return POINT_INSIDE;
}

inline double dist3(double ax, double ay, double az, double bx, double by, double bz) {
  return std::sqrt((ax - bx) * (ax - bx) + (ay - by) * (ay - by) + (az - bz) * (az - bz));
}

}  // namespace

int point_in_bar2(double x, double y, double z, const int* nodes, const float* cx, const float* cy, const float* cz,
                  double* w, int* counter) {
  int a = nodes[0], b = nodes[1];
  double L = dist3(cx[b], cy[b], cz[b], cx[a], cy[a], cz[a]);
  // A bar of no length has no weights to give (they would divide by zero).
  if (L < machine_epsilon_double) return POINT_DEGENERATE;
  double D = dist3(cx[b], cy[b], cz[b], x, y, z);
  w[1] = D / L;
  w[2] = 1.0 - w[1];
  *counter = 0;
  return POINT_INSIDE;
}

int point_in_bar3(double x, double y, double z, const int* nodes, const float* cx, const float* cy, const float* cz,
                  double* w, int* counter) {
  int a = nodes[0], b = nodes[1];
  double L = dist3(cx[b], cy[b], cz[b], cx[a], cy[a], cz[a]);
  if (L < machine_epsilon_double) return POINT_DEGENERATE;
  double h = dist3(x, y, z, cx[a], cy[a], cz[a]);
  auto weights = [](double t, double& w1, double& w2, double& w3) {
    w1 = (4.0 - t - t * t) * (1.0 - t) / 4.0;
    w2 = (3.0 - t * t) * t / 2.0;
    w3 = -t * (1.0 - t * t) / 4.0;
  };
  if (h <= L) {
    weights(h / L, w[1], w[2], w[3]);
  } else {
    weights((2.0 * L - h) / L, w[3], w[2], w[1]);
  }
  *counter = 0;
  return POINT_INSIDE;
}

#define VARNIX_POINT_IN_2D_BODY(name, type)                                                                         \
  int name(double x, double y, double z, const int* nodes, const float* cx, const float* cy, const float* cz,       \
           double* w, double* xi, double* eta, int* counter, PART* part, int slot) {                                \
    double zeta = 0;                                                                                                \
    return newton_test(type, x, y, z, nodes, cx, cy, cz, nullptr, part, slot, w, xi, eta, &zeta, nullptr, counter); \
  }
VARNIX_POINT_IN_2D_BODY(point_in_tria3, TRIA3)
VARNIX_POINT_IN_2D_BODY(point_in_tria6, TRIA6)
VARNIX_POINT_IN_2D_BODY(point_in_quad4, QUAD4)
VARNIX_POINT_IN_2D_BODY(point_in_quad8, QUAD8)
#undef VARNIX_POINT_IN_2D_BODY

#define VARNIX_POINT_IN_3D_BODY(name, type)                                                                          \
  int name(double x, double y, double z, const int* nodes, const float* cx, const float* cy, const float* cz,        \
           const float* node_vectors, double* w, double* xi, double* eta, double* zeta, double* vec, int* counter) { \
    return newton_test(type, x, y, z, nodes, cx, cy, cz, node_vectors, nullptr, 0, w, xi, eta, zeta, vec, counter);  \
  }
VARNIX_POINT_IN_3D_BODY(point_in_tetra4, TETRA4)
VARNIX_POINT_IN_3D_BODY(point_in_tetra10, TETRA10)
VARNIX_POINT_IN_3D_BODY(point_in_pyramid5, PYRAMID5)
VARNIX_POINT_IN_3D_BODY(point_in_pyramid13, PYRAMID13)
VARNIX_POINT_IN_3D_BODY(point_in_penta6, PENTA6)
VARNIX_POINT_IN_3D_BODY(point_in_penta15, PENTA15)
VARNIX_POINT_IN_3D_BODY(point_in_hexa8, HEXA8)
VARNIX_POINT_IN_3D_BODY(point_in_hexa20, HEXA20)
VARNIX_POINT_IN_3D_BODY(point_in_skin_wedge, PENTA6)
#undef VARNIX_POINT_IN_3D_BODY

int point_in_element_nodes(int type, double x, double y, double z, const int* nodes, const float* cx, const float* cy,
                           const float* cz, const float* node_vectors, PART* part, int slot, double* w, double* xi,
                           double* eta, double* zeta, double* vec, int* counter) {
  switch (type) {
    case BAR2: return point_in_bar2(x, y, z, nodes, cx, cy, cz, w, counter);
    case BAR3: return point_in_bar3(x, y, z, nodes, cx, cy, cz, w, counter);
    case TRIA3: return point_in_tria3(x, y, z, nodes, cx, cy, cz, w, xi, eta, counter, part, slot);
    case TRIA6: return point_in_tria6(x, y, z, nodes, cx, cy, cz, w, xi, eta, counter, part, slot);
    case QUAD4: return point_in_quad4(x, y, z, nodes, cx, cy, cz, w, xi, eta, counter, part, slot);
    case QUAD8: return point_in_quad8(x, y, z, nodes, cx, cy, cz, w, xi, eta, counter, part, slot);
    case TETRA4: return point_in_tetra4(x, y, z, nodes, cx, cy, cz, node_vectors, w, xi, eta, zeta, vec, counter);
    case TETRA10: return point_in_tetra10(x, y, z, nodes, cx, cy, cz, node_vectors, w, xi, eta, zeta, vec, counter);
    case PYRAMID5: return point_in_pyramid5(x, y, z, nodes, cx, cy, cz, node_vectors, w, xi, eta, zeta, vec, counter);
    case PYRAMID13: return point_in_pyramid13(x, y, z, nodes, cx, cy, cz, node_vectors, w, xi, eta, zeta, vec, counter);
    case PENTA6: return point_in_penta6(x, y, z, nodes, cx, cy, cz, node_vectors, w, xi, eta, zeta, vec, counter);
    case PENTA15: return point_in_penta15(x, y, z, nodes, cx, cy, cz, node_vectors, w, xi, eta, zeta, vec, counter);
    case HEXA8: return point_in_hexa8(x, y, z, nodes, cx, cy, cz, node_vectors, w, xi, eta, zeta, vec, counter);
    case HEXA20: return point_in_hexa20(x, y, z, nodes, cx, cy, cz, node_vectors, w, xi, eta, zeta, vec, counter);
    default: return 1;
  }
}

namespace {

// What the gathering found for one element: its type, node numbers (entry 0 = local node
// 1), coordinate rows and, for a node-located vector variable, the node vectors.
struct Gathered {
  int type = 0;
  int n = 0;
  int nodes[MAX_ELEMENT_NODES] = {};
  const float* cx = nullptr;
  const float* cy = nullptr;
  const float* cz = nullptr;
};

// Nodes a coordinate array covers (its shortest row, less the unused entry 0).
int coord_nodes(const Array2<float>* c) {
  if (c == nullptr || c->size() < 3) return 0;
  size_t n = (*c)[0].size();
  for (int a = 1; a < 3; ++a) n = std::min(n, (*c)[static_cast<size_t>(a)].size());
  return n == 0 ? 0 : static_cast<int>(n - 1);
}

// The row of element e in a connectivity block, or nullptr when the block does not hold
// it with k columns.
const int32_t* con_row(const FastArray2<int32_t>* con, int count, int e, int k) {
  if (con == nullptr || e < 0 || e >= count || e >= con->rows || con->cols < k) return nullptr;
  return (*con)[e];
}

// Border (-1..-6) and feature (-101..-102) rows hold compact node numbers that map back to
// part nodes through the part's border or feature map.
bool translate(const int32_t* row, int k, int compact_count, const Array1<int32_t>& map, int* out) {
  for (int j = 0; j < k; ++j) {
    const int b = row[j];
    if (b < 1 || b > compact_count || static_cast<size_t>(b) >= map.size()) return false;
    out[j] = map[static_cast<size_t>(b)];
  }
  return true;
}

// The part's slot (block_elem_nodes works by slot); -1 when the record is not in the table.
int slot_of_part(const PART* part) {
  const int num = part->gui_part_num;
  if (num < 0 || num >= MAXPART) return -1;
  const int slot = part_slot_map[num];
  return part_at(slot) == part ? slot : -1;
}

// 1 with g filled; 0 for a type code without a test; -1 when the element cannot be had
// (index outside the part, a node outside the coordinates).
int gather_nodes(PART* part, int level, int element, int type, Gathered* g) {
  int base = type;
  int kind = 0;  // 0 own elements, 1 border, 2 feature
  if (type <= -101 && type >= -102) {
    base = -type - 100;
    kind = 2;
  } else if (type < 0 && type >= -6) {
    base = -type;
    kind = 1;
  } else if (type < 1 || type > 14) {
    return 0;
  }
  const int k = nodes_per_element[base];
  g->type = base;
  g->n = k;
  const bool second = kind == 0 && level == 1;
  if (kind == 1) {
    const int32_t* row = con_row(&part->ele_con_border[base], part->num_border_elems[base], element, k);
    if (row == nullptr || !translate(row, k, part->num_border_nodes, part->border_map, g->nodes)) return -1;
  } else if (kind == 2) {
    const int32_t* row = con_row(&part->ele_con_feature[base], part->num_feature_elems[base], element, k);
    if (row == nullptr || !translate(row, k, part->num_feature_nodes, part->feature_map, g->nodes)) return -1;
  } else if (part->structured_kind != 0) {
    const int slot = slot_of_part(part);
    int buf[8];
    if (slot < 0 || k > 8 || block_elem_nodes(slot, base, element, buf, second ? 1 : 0) != 1) return -1;
    for (int j = 0; j < k; ++j) g->nodes[j] = buf[j];
  } else {
    const int32_t* row = second ? con_row(part->ele_con2[base].get(), part->num_elems2[base], element, k)
                                : con_row(part->ele_con[base].get(), part->num_elems[base], element, k);
    if (row == nullptr) return -1;
    for (int j = 0; j < k; ++j) g->nodes[j] = row[j];
  }
  const Array2<float>* coords = second ? part->coords2.get() : part->coords.get();
  const int covered = coord_nodes(coords);
  for (int j = 0; j < k; ++j)
    if (g->nodes[j] < 1 || g->nodes[j] > covered) return -1;
  g->cx = (*coords)[0].data();
  g->cy = (*coords)[1].data();
  g->cz = (*coords)[2].data();
  return 1;
}

}  // namespace

int gather_element_nodes(PART* part, int level, int element, int type, int* nodes, const float* rows[3]) {
  if (part == nullptr) return -1;
  Gathered g;
  const int got = gather_nodes(part, level, element, type, &g);
  if (got <= 0) return got;
  for (int j = 0; j < g.n; ++j) nodes[j] = g.nodes[j];
  if (rows != nullptr) {
    rows[0] = g.cx;
    rows[1] = g.cy;
    rows[2] = g.cz;
  }
  return g.n;
}

namespace {

float first_component(const PVAR_NODES& v, int type, int node) {
  const size_t i = static_cast<size_t>(node);
  if (type == VECTOR) return v.vec[i][0];
  if (type == TENSOR) return v.ten[i][0];
  return v.sca[i];
}

size_t node_cells(const PVAR_NODES& v, int type) {
  return type == VECTOR ? v.vec.size() : type == TENSOR ? v.ten.size() : v.sca.size();
}

// The values of variable v at the element: a node-located vector variable gives its node
// vectors; an element-located vector variable writes its stored value to vec at once.
// 1; 0 when the element's values are undefined (with any_undef set); -1 when the value
// blocks do not cover the element.
int gather_values(const std::vector<std::unique_ptr<PVAR>>& table, int v, int location, const Gathered& g, int element,
                  bool check_undefined, const float** node_vectors, double* vec) {
  const FVAR* f = var_entry(v);
  const PVAR* pv = static_cast<size_t>(v) < table.size() ? table[static_cast<size_t>(v)].get() : nullptr;
  if (f == nullptr || pv == nullptr) return -1;
  const bool aware = check_undefined && f->any_undef != 0;
  if (location == PER_NODE) {
    const PVAR_NODES& rn = *pv->rn;
    const size_t cells = node_cells(rn, f->type);
    for (int j = 0; j < g.n; ++j)
      if (static_cast<size_t>(g.nodes[j]) >= cells) return -1;
    if (aware)
      for (int j = 0; j < g.n; ++j)
        if (first_component(rn, f->type, g.nodes[j]) == undef_value) return 0;
    if (f->type == VECTOR) *node_vectors = rn.vec[0].data();
    return 1;
  }
  const PVAR_ELEM_BLOCK& b = pv->re->type[static_cast<size_t>(g.type)];
  float first = 0.0f;
  if (f->type == VECTOR) {
    if (element >= b.vec.rows) return -1;
    first = b.vec[element][0][0];
  } else if (f->type == TENSOR) {
    if (element >= b.ten.rows) return -1;
    first = b.ten[element][0][0];
  } else {
    if (element >= b.sca.rows) return -1;
    first = b.sca[element][0];
  }
  if (aware && first == undef_value) return 0;
  if (f->type == VECTOR && vec != nullptr)
    for (int c = 0; c < 3; ++c) vec[c] = b.vec[element][0][static_cast<size_t>(c)];
  return 1;
}

void undefined_weights(double* w, int n) {
  for (int i = 1; i <= n; ++i) w[i] = undef_value;
}

}  // namespace

// An element that cannot be gathered (an index outside the part, a node outside its
// coordinates, values that do not cover it) is reported unusable (99), as a degenerate
// one is, so that a walk or a search moves on instead of reading past an array.
int locate_in_element(float x, float y, float z, PART* part, int level, int element, int type, double* w, double* xi,
                      double* eta, double* zeta, int variable, double* vec, int* counter, int slot) {
  if (variable >= 0 && vec) vec[0] = vec[1] = vec[2] = 0.0;
  if (part == nullptr) return POINT_DEGENERATE;
  Gathered g;
  const int got = gather_nodes(part, level, element, type, &g);
  if (got == 0) return 1;
  if (got < 0) return POINT_DEGENERATE;
  const float* node_vectors = nullptr;
  if (variable >= 0) {
    // Border and feature elements belong to the current geometry, so their values too.
    const bool second = type > 0 && level == 1;
    int location = -1;
    const int on = second ? var_on_part_vb(part, variable, &location) : var_on_part(part, variable, &location);
    if (on) {
      const int r =
          gather_values(second ? part->vb : part->va, variable, location, g, element, true, &node_vectors, vec);
      if (r == 0) {
        undefined_weights(w, g.n);
        return POINT_DEGENERATE;
      }
      if (r < 0) return POINT_DEGENERATE;
    }
  }
  return point_in_element_nodes(g.type, x, y, z, g.nodes, g.cx, g.cy, g.cz, node_vectors, part, slot, w, xi, eta, zeta,
                                vec, counter);
}

int locate_in_skin_cell(float x, float y, float z, PART* skin, int level, int element, int type, double* w, double* xi,
                        double* eta, double* zeta, int variable, double* vec, int* counter) {
  (void)level;  // a skin part has one geometry
  if (variable >= 0 && vec) vec[0] = vec[1] = vec[2] = 0.0;
  if (type != PENTA6) return 1;
  if (skin == nullptr) return POINT_DEGENERATE;
  Gathered g;
  g.type = PENTA6;
  g.n = 6;
  const int32_t* row = con_row(skin->ele_con[PENTA6].get(), skin->num_elems[PENTA6], element, 6);
  const int covered = coord_nodes(skin->coords.get());
  if (row == nullptr) return POINT_DEGENERATE;
  for (int j = 0; j < 6; ++j) {
    if (row[j] < 1 || row[j] > covered) return POINT_DEGENERATE;
    g.nodes[j] = row[j];
  }
  const float* node_vectors = nullptr;
  if (variable >= 0) {
    int location = -1;
    if (var_on_part(skin, variable, &location)) {
      // The skin's cells are work cells: no undefined-value test, only the covering check.
      if (gather_values(skin->va, variable, location, g, element, false, &node_vectors, vec) < 0)
        return POINT_DEGENERATE;
    }
  }
  const auto& c = *skin->coords;
  return point_in_skin_wedge(x, y, z, g.nodes, c[0].data(), c[1].data(), c[2].data(), node_vectors, w, xi, eta, zeta,
                             vec, counter);
}

}  // namespace varnix
