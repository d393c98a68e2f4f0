// Element kernels.
//
// Every element type maps a natural domain onto model space through its isoparametric
// shape functions N_i(xi, eta, zeta) in the node numbering of `natural_node_coords`:
// X(xi) = sum N_i X_i. The Jacobian J[r][c] = sum dN_i/ds_c * X_r[i] (r over x, y, z,
// c over xi, eta, zeta) gives the local measure |det J| * (volume of the natural domain)
// and, through its adjugate, the inverse terms ds/dx that the point tests' Newton steps
// and the nodal gradients use.
//
// The shape functions are written once, templated on the number type: evaluated on plain
// doubles they give the weights, evaluated on a small forward-mode dual number they give
// the values and all three natural derivatives in one pass, so the derivatives can never
// drift from the functions they differentiate.
//
// Shells and bars have no volume of their own: a 2-D element is extruded one unit along its
// normal into a penta6/penta15/hexa8/hexa20 and the solid is evaluated on the face that is
// the element (zeta = -1 for triangles, +1 for quadrilaterals); a bar is first widened into
// a unit quadrilateral. The solid is cached per work slot so that a Newton iteration or the
// nodes of one element extrude once.
#include "server/elements/element_kernels.h"

#include <cmath>

#include "server/core/utils.h"
#include "server/elements/vector_math.h"
#include "server/store/data_set.h"
#include "server/store/part_table.h"

namespace varnix {

// clang-format off
const double natural_node_coords[15][MAX_ELEMENT_NODES + 1][3] = {
    /* point */ {{0, 0, 0}, {0, 0, 0}},
    /* bar2 */ {{0, 0, 0}, {-1, 0, 0}, {1, 0, 0}},
    /* bar3 */ {{0, 0, 0}, {-1, 0, 0}, {0, 0, 0}, {1, 0, 0}},  // end, middle, end
    /* tria3 */ {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}},
    /* tria6 */ {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0.5, 0.5, 0}, {0, 0.5, 0}, {0.5, 0, 0}},
    /* quad4 */ {{0, 0, 0}, {-1, -1, 0}, {-1, 1, 0}, {1, 1, 0}, {1, -1, 0}},
    /* quad8 */ {{0, 0, 0}, {-1, -1, 0}, {-1, 1, 0}, {1, 1, 0}, {1, -1, 0},
                {-1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, -1, 0}},
    /* tetra4 */ {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}},
    /* tetra10 */ {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, {0.5, 0.5, 0}, {0, 0.5, 0.5},
                  {0.5, 0, 0.5}, {0.5, 0, 0}, {0, 0.5, 0}, {0, 0, 0.5}},
    /* pyramid5 */ {{0, 0, 0}, {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}, {0, 0, 1}},
    /* pyramid13 */ {{0, 0, 0}, {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}, {0, 0, 1},
                    {0, -1, -1}, {1, 0, -1}, {0, 1, -1}, {-1, 0, -1},
                    {-0.5, -0.5, 0}, {0.5, -0.5, 0}, {0.5, 0.5, 0}, {-0.5, 0.5, 0}},
    /* penta6 */ {{0, 0, 0}, {1, 0, -1}, {0, 1, -1}, {0, 0, -1}, {1, 0, 1}, {0, 1, 1}, {0, 0, 1}},
    /* penta15 */ {{0, 0, 0}, {1, 0, -1}, {0, 1, -1}, {0, 0, -1}, {1, 0, 1}, {0, 1, 1}, {0, 0, 1},
                  {0.5, 0.5, -1}, {0, 0.5, -1}, {0.5, 0, -1}, {0.5, 0.5, 1}, {0, 0.5, 1}, {0.5, 0, 1},
                  {1, 0, 0}, {0, 1, 0}, {0, 0, 0}},
    /* hexa8 */ {{0, 0, 0}, {-1, -1, 1}, {-1, 1, 1}, {1, 1, 1}, {1, -1, 1},
                {-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1}},
    /* hexa20 */ {{0, 0, 0}, {-1, -1, 1}, {-1, 1, 1}, {1, 1, 1}, {1, -1, 1},
                 {-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1},
                 {-1, 0, 1}, {0, 1, 1}, {1, 0, 1}, {0, -1, 1}, {-1, 0, -1}, {0, 1, -1}, {1, 0, -1}, {0, -1, -1},
                 {-1, -1, 0}, {-1, 1, 0}, {1, 1, 0}, {1, -1, 0}},
};

// Indexed by element type: the boundary nodes in walking order, with mid-side nodes between their
// corners. Positions count from 0 although node numbers start at 1, and unused positions hold 0.
// Because the tria6 walk is 1, 4, 2, 5, 3, 6, face_area_by_fan follows a bent edge through its
// middle node.
const int polygon_corner_order[7][8] = {
    {}, {}, {},
    /* tria3 */ {1, 2, 3},
    /* tria6 */ {1, 4, 2, 5, 3, 6},
    /* quad4 */ {1, 2, 3, 4},
    /* quad8 */ {1, 5, 2, 6, 3, 7, 4, 8},
};
// clang-format on

double extrusion_slots[3][MAX_TRACE_SLOTS][MAX_ELEMENT_NODES + 1];

namespace {

// A value with its derivatives along xi, eta and zeta.
struct Dual {
  double v = 0, d0 = 0, d1 = 0, d2 = 0;
  Dual() = default;
  Dual(double c) : v(c) {}  // NOLINT: constants promote silently in the shape formulas
  Dual(double c, double a, double b, double e) : v(c), d0(a), d1(b), d2(e) {}
};
inline Dual operator+(Dual a, Dual b) { return {a.v + b.v, a.d0 + b.d0, a.d1 + b.d1, a.d2 + b.d2}; }
inline Dual operator-(Dual a, Dual b) { return {a.v - b.v, a.d0 - b.d0, a.d1 - b.d1, a.d2 - b.d2}; }
// Product rule. For xi * (2.0 * xi - 1.0) at xi = 0.5 the factors have values 0.5 and 0 and
// derivatives 1 and 2, so the product is 0 with derivative 1 * 0 + 0.5 * 2 = 1, which agrees with
// 4 xi - 1.
inline Dual operator*(Dual a, Dual b) {
  return {a.v * b.v, a.d0 * b.v + a.v * b.d0, a.d1 * b.v + a.v * b.d1, a.d2 * b.v + a.v * b.d2};
}
inline Dual operator+(double b, Dual a) { return {a.v + b, a.d0, a.d1, a.d2}; }
inline Dual operator-(Dual a, double b) { return {a.v - b, a.d0, a.d1, a.d2}; }
inline Dual operator-(double b, Dual a) { return {b - a.v, -a.d0, -a.d1, -a.d2}; }
inline Dual operator*(Dual a, double b) { return {a.v * b, a.d0 * b, a.d1 * b, a.d2 * b}; }
inline Dual operator*(double b, Dual a) { return {a.v * b, a.d0 * b, a.d1 * b, a.d2 * b}; }

// Corner signs of the own quadrilateral/hexahedron/pyramid-base placements.
constexpr double kQuadXi[5] = {0, -1, -1, 1, 1};
constexpr double kQuadEta[5] = {0, -1, 1, 1, -1};
// The pyramid base steps along xi from corner 1 to 2 and the quadrilateral along eta, so the two
// pairs of sign tables are not interchangeable.
constexpr double kPyrXi[5] = {0, -1, 1, 1, -1};
constexpr double kPyrEta[5] = {0, -1, -1, 1, 1};

// Shape functions N[1..n] of a type; returns n (0 for a type without them).
template <class T>
int shapes(int type, T xi, T eta, T zeta, T* N) {
  const auto& nc = natural_node_coords[type < 0 || type > 14 ? 0 : type];
  switch (type) {
    case BAR2:
      N[1] = 0.5 * (1.0 - xi);
      N[2] = 0.5 * (1.0 + xi);
      return 2;
    case TRIA3: {
      T lam = 1.0 - xi - eta;
      N[1] = xi;
      N[2] = eta;
      N[3] = lam;
      return 3;
    }
    case TRIA6: {
      T lam = 1.0 - xi - eta;
      N[1] = xi * (2.0 * xi - 1.0);
      N[2] = eta * (2.0 * eta - 1.0);
      N[3] = lam * (2.0 * lam - 1.0);
      N[4] = 4.0 * xi * eta;
      N[5] = 4.0 * eta * lam;
      N[6] = 4.0 * xi * lam;
      return 6;
    }
    case QUAD4:
      for (int i = 1; i <= 4; ++i) N[i] = 0.25 * (1.0 + kQuadXi[i] * xi) * (1.0 + kQuadEta[i] * eta);
      return 4;
    case QUAD8:
      // Corner weights can be negative: at the centre each corner gives 0.25 * -1 = -0.25 and each
      // mid-side node 0.5, which still add up to 4 * -0.25 + 4 * 0.5 = 1.
      for (int i = 1; i <= 4; ++i) {
        double a = kQuadXi[i], b = kQuadEta[i];
        N[i] = 0.25 * (1.0 + a * xi) * (1.0 + b * eta) * (a * xi + b * eta - 1.0);
      }
      for (int i = 5; i <= 8; ++i) {
        double a = nc[i][0], b = nc[i][1];
        if (a == 0) N[i] = 0.5 * (1.0 - xi * xi) * (1.0 + b * eta);
        else N[i] = 0.5 * (1.0 + a * xi) * (1.0 - eta * eta);
      }
      return 8;
    case TETRA4:
      N[1] = xi;
      N[2] = eta;
      N[3] = zeta;
      N[4] = 1.0 - xi - eta - zeta;
      return 4;
    case TETRA10: {
      T L[5] = {T(0.0), xi, eta, zeta, 1.0 - xi - eta - zeta};
      for (int i = 1; i <= 4; ++i) N[i] = L[i] * (2.0 * L[i] - 1.0);
      // Mid-edge node i lies between corners pa[i] and pb[i], for example node 6 between 2 and 3.
      // At that node both L values are 0.5, and 4 * 0.5 * 0.5 = 1.
      static constexpr int pa[11] = {0, 0, 0, 0, 0, 1, 2, 1, 1, 2, 3};
      static constexpr int pb[11] = {0, 0, 0, 0, 0, 2, 3, 3, 4, 4, 4};
      for (int i = 5; i <= 10; ++i) N[i] = 4.0 * L[pa[i]] * L[pb[i]];
      return 10;
    }
    case PYRAMID5:
      for (int i = 1; i <= 4; ++i) N[i] = 0.125 * (1.0 + kPyrXi[i] * xi) * (1.0 + kPyrEta[i] * eta) * (1.0 - zeta);
      N[5] = 0.5 * (1.0 + zeta);
      return 5;
    case PYRAMID13: {
      // Collapsed coordinates: every zeta level spans the full xi, eta square, so the
      // apex-edge nodes 10..13 sit at (+-1, +-1, 0).
      T u = 0.5 * (1.0 - zeta);
      // u falls from 1 on the base (zeta = -1) to 0 at the apex (zeta = 1), which makes the base
      // functions vanish there and leaves N[5] = 1.
      for (int i = 1; i <= 4; ++i) {
        double a = kPyrXi[i], b = kPyrEta[i];
        N[i] = 0.25 * u * (1.0 + a * xi) * (1.0 + b * eta) * (u * a * xi + u * b * eta - 1.0);
      }
      N[5] = (1.0 - u) * (1.0 - 2.0 * u);
      for (int i = 6; i <= 9; ++i) {
        double a = nc[i][0], b = nc[i][1];
        if (a == 0) N[i] = 0.5 * u * u * (1.0 - xi * xi) * (1.0 + b * eta);
        else N[i] = 0.5 * u * u * (1.0 + a * xi) * (1.0 - eta * eta);
      }
      for (int i = 10; i <= 13; ++i) {
        // The signs come from the base corner below the node, i - 9, and not from the coordinate
        // table, whose entries for nodes 10 to 13 are +-0.5 where this formula needs +-1.
        double a = kPyrXi[i - 9], b = kPyrEta[i - 9];
        N[i] = u * (1.0 - u) * (1.0 + a * xi) * (1.0 + b * eta);
      }
      return 13;
    }
    case PENTA6: {
      T L[4] = {T(0.0), xi, eta, 1.0 - xi - eta};
      for (int i = 1; i <= 3; ++i) {
        N[i] = 0.5 * L[i] * (1.0 - zeta);
        N[i + 3] = 0.5 * L[i] * (1.0 + zeta);
      }
      return 6;
    }
    case PENTA15: {
      T L[4] = {T(0.0), xi, eta, 1.0 - xi - eta};
      for (int i = 1; i <= 3; ++i) {
        N[i] = 0.5 * L[i] * (1.0 - zeta) * (2.0 * L[i] - zeta - 2.0);
        N[i + 3] = 0.5 * L[i] * (1.0 + zeta) * (2.0 * L[i] + zeta - 2.0);
      }
      static constexpr int pa[4] = {0, 1, 2, 3};
      static constexpr int pb[4] = {0, 2, 3, 1};
      // Each k fills three nodes: the middle of the edge from corner k to the next corner on the
      // lower and on the upper triangle, and the middle of upright edge k. The corner after 3 is
      // 1.
      for (int k = 1; k <= 3; ++k) {
        N[6 + k] = 2.0 * L[pa[k]] * L[pb[k]] * (1.0 - zeta);
        N[9 + k] = 2.0 * L[pa[k]] * L[pb[k]] * (1.0 + zeta);
        N[12 + k] = L[k] * (1.0 - zeta * zeta);
      }
      return 15;
    }
    case HEXA8:
      for (int i = 1; i <= 8; ++i)
        N[i] = 0.125 * (1.0 + nc[i][0] * xi) * (1.0 + nc[i][1] * eta) * (1.0 + nc[i][2] * zeta);
      return 8;
    case HEXA20:
      for (int i = 1; i <= 8; ++i) {
        double a = nc[i][0], b = nc[i][1], c = nc[i][2];
        N[i] = 0.125 * (1.0 + a * xi) * (1.0 + b * eta) * (1.0 + c * zeta) * (a * xi + b * eta + c * zeta - 2.0);
      }
      for (int i = 9; i <= 20; ++i) {
        double a = nc[i][0], b = nc[i][1], c = nc[i][2];
        // A mid-edge node has exactly one natural coordinate equal to 0, and it names the
        // direction the edge runs in. Node 9 at (-1, 0, 1) takes the second branch, with the
        // quadratic factor in eta.
        if (a == 0) N[i] = 0.25 * (1.0 - xi * xi) * (1.0 + b * eta) * (1.0 + c * zeta);
        else if (b == 0) N[i] = 0.25 * (1.0 + a * xi) * (1.0 - eta * eta) * (1.0 + c * zeta);
        else N[i] = 0.25 * (1.0 + a * xi) * (1.0 + b * eta) * (1.0 - zeta * zeta);
      }
      return 20;
    default: return 0;
  }
}

// Volume of the natural domain by type; entries for types that are not solids are 0, and
// solid_jacobian turns those types away first. A tetra4 with its corner at the origin and unit
// legs has |det J| = 1 and volume 1/6; a hexa8 cube of side 2 has |det J| = 1 and volume 8.
constexpr double kMeasureWeight[15] = {0, 0, 0, 0, 0, 0, 0, 1.0 / 6.0, 1.0 / 6.0, 8.0 / 3.0, 8.0 / 3.0, 1, 1, 8, 8};

inline void set(double* p, double v) {
  if (p) *p = v;
}

// Copies a solid of n nodes into / out of row `slot` of extrusion_slots.
void store_slot(int slot, int n, const double* X, const double* Y, const double* Z) {
  // A row keeps the element stored last and records neither its type nor its node count, so a load
  // must match the latest store in both. slot must lie in 0..MAX_TRACE_SLOTS - 1.
  for (int i = 1; i <= n; ++i) {
    extrusion_slots[0][slot][i] = X[i];
    extrusion_slots[1][slot][i] = Y[i];
    extrusion_slots[2][slot][i] = Z[i];
  }
}
void load_slot(int slot, int n, double* X, double* Y, double* Z) {
  for (int i = 1; i <= n; ++i) {
    X[i] = extrusion_slots[0][slot][i];
    Y[i] = extrusion_slots[1][slot][i];
    Z[i] = extrusion_slots[2][slot][i];
  }
}

// The planar-part normal cache of a part record (the part store calls its fields
// `normal_cached` and `plane_normal`; other names for them are part_normal_set and
// part_normal). Only a planar part (dimension_state 1) keeps one normal for all elements.
bool part_normal_cached(const PART* part, double* normal) {
  if (!part || part->dimension_state != 1 || part->normal_cached != 1) return false;
  for (int c = 0; c < 3; ++c) normal[c] = part->plane_normal[c];
  return true;
}
void part_normal_offer(PART* part, const double* normal) {
  // The first usable normal wins: once normal_cached is 1, later offers change nothing and later
  // elements of the part are extruded along that same direction.
  if (!part || part->dimension_state != 1 || part->normal_cached == 1) return;
  for (int c = 0; c < 3; ++c) part->plane_normal[c] = normal[c];
  part->normal_cached = 1;
}

}  // namespace

int element_shape_values(int type, double xi, double eta, double zeta, double* w) {
  return shapes<double>(type, xi, eta, zeta, w);
}

int element_shape_derivs(int type, double xi, double eta, double zeta, double d[3][MAX_ELEMENT_NODES + 1]) {
  Dual N[MAX_ELEMENT_NODES + 1];
  // Each natural coordinate enters with a unit derivative along itself, so one evaluation yields
  // all three derivative rows. For a 2-D type the zeta row comes out as 0.
  int n = shapes<Dual>(type, Dual(xi, 1, 0, 0), Dual(eta, 0, 1, 0), Dual(zeta, 0, 0, 1), N);
  for (int i = 1; i <= n; ++i) {
    d[0][i] = N[i].d0;
    d[1][i] = N[i].d1;
    d[2][i] = N[i].d2;
  }
  return n;
}

// mode 1 stops after the Jacobian, mode 2 after the measure, and other values go on to the
// inverse, where inv[r * 3 + c] is the derivative of natural coordinate r along model axis c. jac
// needs room for nine values, inv is touched in the full mode only, and measure may be null.
// Returns 1, or -1 for a type that is not a solid, with nothing written, or for a degenerate
// element, with jac and measure set but inv left alone.
int solid_jacobian(int type, const double* x, const double* y, const double* z, double xi, double eta, double zeta,
                   double* jac, double* inv, double* measure, int mode) {
  if (type < FIRST_3D_TYPE || type > LAST_3D_TYPE) return -1;
  double J[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  const double* X[3] = {x, y, z};
  if (type == TETRA4) {
    // Constant derivatives (1, 0, 0, -1) and their turns: the sums below give the same
    // values bit for bit, without the derivative table (the hot case of point location).
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) J[r * 3 + c] = X[r][c + 1] - X[r][4];
  } else {
    double d[3][MAX_ELEMENT_NODES + 1];
    int n = element_shape_derivs(type, xi, eta, zeta, d);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        double s = 0;
        for (int i = 1; i <= n; ++i) s += d[c][i] * X[r][i];
        J[r * 3 + c] = s;
      }
  }
  for (int k = 0; k < 9; ++k) jac[k] = J[k];
  if (mode == 1) return 1;
  double det =
      J[0] * (J[4] * J[8] - J[5] * J[7]) - J[1] * (J[3] * J[8] - J[5] * J[6]) + J[2] * (J[3] * J[7] - J[4] * J[6]);
  double m = std::fabs(det) * kMeasureWeight[type];
  if (measure) *measure = m;
  // Stopping here keeps the divisions below away from a zero determinant. m has lost the sign, so
  // an element with reversed node order passes; the inverse divides by the signed det and is still
  // the true inverse for it.
  if (m < machine_epsilon_double) return -1;
  if (mode == 2) return 1;
  inv[0] = (J[4] * J[8] - J[5] * J[7]) / det;
  inv[1] = (J[2] * J[7] - J[1] * J[8]) / det;
  inv[2] = (J[1] * J[5] - J[2] * J[4]) / det;
  inv[3] = (J[5] * J[6] - J[3] * J[8]) / det;
  inv[4] = (J[0] * J[8] - J[2] * J[6]) / det;
  inv[5] = (J[2] * J[3] - J[0] * J[5]) / det;
  inv[6] = (J[3] * J[7] - J[4] * J[6]) / det;
  inv[7] = (J[1] * J[6] - J[0] * J[7]) / det;
  inv[8] = (J[0] * J[4] - J[1] * J[3]) / det;
  return 1;
}

#define VARNIX_SOLID_KERNEL_BODY(name, type)                                                                       \
  int name(const double* x, const double* y, const double* z, double xi, double eta, double zeta, double* j11,     \
           double* j12, double* j13, double* j21, double* j22, double* j23, double* j31, double* j32, double* j33, \
           double* i11, double* i12, double* i13, double* i21, double* i22, double* i23, double* i31, double* i32, \
           double* i33, double* measure, int mode) {                                                               \
    double J[9], I[9];                                                                                             \
    int r = solid_jacobian(type, x, y, z, xi, eta, zeta, J, I, measure, mode);                                     \
    double* jo[9] = {j11, j12, j13, j21, j22, j23, j31, j32, j33};                                                 \
    for (int k = 0; k < 9; ++k) set(jo[k], J[k]);                                                                  \
    if (r == 1 && mode != 1 && mode != 2) {                                                                        \
      double* io[9] = {i11, i12, i13, i21, i22, i23, i31, i32, i33};                                               \
      for (int k = 0; k < 9; ++k) set(io[k], I[k]);                                                                \
    }                                                                                                              \
    return r;                                                                                                      \
  }
VARNIX_SOLID_KERNEL_BODY(tetra4_jacobian, TETRA4)
VARNIX_SOLID_KERNEL_BODY(tetra10_jacobian, TETRA10)
VARNIX_SOLID_KERNEL_BODY(pyramid5_jacobian, PYRAMID5)
VARNIX_SOLID_KERNEL_BODY(pyramid13_jacobian, PYRAMID13)
VARNIX_SOLID_KERNEL_BODY(penta6_jacobian, PENTA6)
VARNIX_SOLID_KERNEL_BODY(penta15_jacobian, PENTA15)
VARNIX_SOLID_KERNEL_BODY(hexa8_jacobian, HEXA8)
VARNIX_SOLID_KERNEL_BODY(hexa20_jacobian, HEXA20)
#undef VARNIX_SOLID_KERNEL_BODY

namespace {
// out holds pairs: out[2k] is the xi and out[2k + 1] the eta derivative of field k. The fields are
// read from index 1, like the nodes, and may be coordinates or other nodal values, since the sums
// only weight them.
int derivs_2d(int type, const double* f0, const double* f1, const double* f2, double xi, double eta, double* out) {
  double d[3][MAX_ELEMENT_NODES + 1];
  int n = element_shape_derivs(type, xi, eta, 0.0, d);
  const double* f[3] = {f0, f1, f2};
  for (int k = 0; k < 3; ++k) {
    double a = 0, b = 0;
    for (int i = 1; i <= n; ++i) {
      a += d[0][i] * f[k][i];
      b += d[1][i] * f[k][i];
    }
    out[2 * k] = a;
    out[2 * k + 1] = b;
  }
  return 1;
}
}  // namespace

// The linear triangle has constant derivatives, (1, 0, -1) along xi and (0, 1, -1) along eta, so
// the point is not needed and its two parameters stay unnamed.
int tria3_derivs(const double* f0, const double* f1, const double* f2, double, double, double* out) {
  const double* f[3] = {f0, f1, f2};
  for (int k = 0; k < 3; ++k) {
    out[2 * k] = f[k][1] - f[k][3];
    out[2 * k + 1] = f[k][2] - f[k][3];
  }
  return 1;
}
int tria6_derivs(const double* f0, const double* f1, const double* f2, double xi, double eta, double* out) {
  return derivs_2d(TRIA6, f0, f1, f2, xi, eta, out);
}
int quad4_derivs(const double* f0, const double* f1, const double* f2, double xi, double eta, double* out) {
  return derivs_2d(QUAD4, f0, f1, f2, xi, eta, out);
}
int quad8_derivs(const double* f0, const double* f1, const double* f2, double xi, double eta, double* out) {
  return derivs_2d(QUAD8, f0, f1, f2, xi, eta, out);
}
// The natural bar from -1 to 1 is 2 long, hence the 0.5: end values of 3 and 7 give 0.5 * (7 - 3)
// = 2 per unit of xi.
int bar2_derivs(const double* f0, const double* f1, const double* f2, double* out) {
  out[0] = 0.5 * (f0[2] - f0[1]);
  out[1] = 0.5 * (f1[2] - f1[1]);
  out[2] = 0.5 * (f2[2] - f2[1]);
  return 1;
}

// The direction follows the right-hand rule on the edges from node 1 to node 2 and from node 1 to
// node k. When nodes 1, 2 and 3 lie on a line the next node is tried, and the result is 1 only if
// some k gave a usable direction.
int face_normal(int type, const double* x, const double* y, const double* z, double* normal) {
  int n = (type >= FIRST_2D_TYPE && type <= LAST_2D_TYPE) ? nodes_per_element[type] : 0;
  double w[3] = {0, 0, 0};
  double len = 0;
  bool found = false;
  for (int k = 3; k <= n && !found; ++k) {
    double a[3] = {x[2] - x[1], y[2] - y[1], z[2] - z[1]};
    double b[3] = {x[k] - x[1], y[k] - y[1], z[k] - z[1]};
    normalize3_d(a);
    normalize3_d(b);
    cross3_d(a, b, w);
    // Both edges were normalised, so len is the sine of the angle between them and the test does
    // not depend on the size of the element.
    len = std::sqrt(dot3_d(w, w));
    if (len > machine_epsilon_double) found = true;
  }
  // No node gave a direction. Dividing by 1e-6 avoids a division by zero, but the result is not a
  // unit vector, which the return value 0 tells the caller.
  if (len < machine_epsilon_double) len = 1e-6;
  for (int c = 0; c < 3; ++c) normal[c] = w[c] / len;
  return found ? 1 : 0;
}

double face_area_by_fan(int type, const double* x, const double* y, const double* z) {
  if (type < FIRST_2D_TYPE || type > LAST_2D_TYPE) return 0.0;
  int n = nodes_per_element[type];
  const int* c = polygon_corner_order[type];
  double area = 0;
  // Splits the face into n - 2 triangles that share node 1. A quad4 unit square gives 1-2-3 and
  // 1-3-4, 0.5 each and 1 in total; on a tria6 with straight edges the triangles 1-4-2 and 1-3-6
  // add nothing.
  for (int k = 2; k <= n - 1; ++k) {
    int p = c[k - 1], q = c[k];
    double a[3] = {x[p] - x[1], y[p] - y[1], z[p] - z[1]};
    double b[3] = {x[q] - x[1], y[q] - y[1], z[q] - z[1]};
    double w[3];
    cross3_d(a, b, w);
    area += 0.5 * std::sqrt(dot3_d(w, w));
  }
  return area;
}

// With h corners, solid nodes 1..h are the face itself and h+1..2h the face shifted by n.
// Quadratic types add the mid-side nodes at 2h+1..3h, their shifted copies at 3h+1..4h and the
// middles of the upright edges at 4h+1..5h. This is the penta numbering for h = 3 and the hexa
// numbering for h = 4, so the order must agree with natural_node_coords. Other types leave X, Y
// and Z untouched.
void extrude_shell_nodes(int type, const double* x, const double* y, const double* z, double* X, double* Y, double* Z,
                         const double* n) {
  int h;
  bool quadratic;
  switch (type) {
    case TRIA3:
      h = 3;
      quadratic = false;
      break;
    case QUAD4:
      h = 4;
      quadratic = false;
      break;
    case TRIA6:
      h = 3;
      quadratic = true;
      break;
    case QUAD8:
      h = 4;
      quadratic = true;
      break;
    default: return;
  }
  for (int j = 1; j <= h; ++j) {
    X[j] = x[j];
    Y[j] = y[j];
    Z[j] = z[j];
    X[j + h] = x[j] + n[0];
    Y[j + h] = y[j] + n[1];
    Z[j + h] = z[j] + n[2];
  }
  if (!quadratic) return;
  for (int j = 1; j <= h; ++j) {
    X[2 * h + j] = x[h + j];
    Y[2 * h + j] = y[h + j];
    Z[2 * h + j] = z[h + j];
    X[3 * h + j] = x[h + j] + n[0];
    Y[3 * h + j] = y[h + j] + n[1];
    Z[3 * h + j] = z[h + j] + n[2];
    X[4 * h + j] = 0.5 * (X[j] + X[j + h]);
    Y[4 * h + j] = 0.5 * (Y[j] + Y[j + h]);
    Z[4 * h + j] = 0.5 * (Z[j] + Z[j + h]);
  }
}

// True while a shell_normal call that finds a usable normal would still write to the part record;
// once the normal is cached, such calls only read it.
bool part_normal_pending(const PART* part) {
  return !model_is_2d && part != nullptr && part->dimension_state == 1 && part->normal_cached != 1;
}

// The extrusion direction is (0, 0, 1) in a 2-D model, else the part's cached normal, else the
// element's own. An own normal is offered to the part only when face_normal succeeded, so a
// degenerate element cannot fix the direction for the elements after it.
void shell_normal(int type, const double* x, const double* y, const double* z, double* X, double* Y, double* Z,
                  PART* part) {
  double n[3] = {0, 0, 1};
  if (!model_is_2d && !part_normal_cached(part, n)) {
    if (face_normal(type, x, y, z, n) == 1) part_normal_offer(part, n);
  }
  extrude_shell_nodes(type, x, y, z, X, Y, Z, n);
}

void bar_extrusion_frame(int type, const double* x, const double* y, const double* z, double* X, double* Y, double* Z) {
  if (type != BAR2 && type != BAR3) return;
  const double eps = machine_epsilon_double;
  double d[3] = {x[2] - x[1], y[2] - y[1], z[2] - z[1]};
  double e[3];
  // e has to be a unit vector across the bar. A bar without an x component can use the x axis;
  // otherwise (0, -dz, dy) is perpendicular, because its dot product with d cancels. For d = (3,
  // 0, 4) this gives e = (0, -1, 0).
  if (std::fabs(d[0]) <= eps) {
    e[0] = 1;
    e[1] = 0;
    e[2] = 0;
  } else {
    e[0] = 0;
    e[1] = -d[2];
    e[2] = d[1];
    double len = std::sqrt(dot3_d(e, e));
    if (len <= eps) {
      e[0] = 0;
      e[1] = 0;
      e[2] = 1;
    } else {
      e[1] /= len;
      e[2] /= len;
    }
  }
  double qx[9], qy[9], qz[9];
  int qtype;
  // Puts quadrilateral node k at a bar node moved by s along e. Nodes 1 and 4 have s = 0, so the
  // bar itself is the eta = -1 edge and xi runs from its first node to its far end.
  auto put = [&](int k, int node, double s) {
    qx[k] = x[node] + s * e[0];
    qy[k] = y[node] + s * e[1];
    qz[k] = z[node] + s * e[2];
  };
  if (type == BAR2) {
    qtype = QUAD4;
    put(1, 1, 0);
    put(2, 1, 1);
    put(3, 2, 1);
    put(4, 2, 0);
  } else {
    // bar3 node 2 is taken as the middle node, node 3 as the far end.
    qtype = QUAD8;
    put(1, 1, 0);
    put(2, 1, 1);
    put(3, 3, 1);
    put(4, 3, 0);
    put(5, 1, 0.5);
    put(6, 2, 1);
    put(7, 3, 0.5);
    put(8, 2, 0);
  }
  double n[3];
  face_normal(qtype, qx, qy, qz, n);
  extrude_shell_nodes(qtype, qx, qy, qz, X, Y, Z, n);
}

// With build non-zero the solid is made and stored in slot; with 0 it is read back, so an earlier
// call must have built the same element in that slot. x, y and z are needed either way, for the
// area. jac6 holds the x, y and z rows with their xi and eta columns, inv6 the xi and eta rows.
// mode works as in solid_jacobian, except that area reports the face area and not the volume of
// the solid.
int extruded_jacobian_2d(int type, const double* x, const double* y, const double* z, double xi, double eta,
                         double* jac6, double* inv6, double* area, int mode, PART* part, int build, int slot) {
  int solid, ns;
  double zeta;
  switch (type) {
    case TRIA3:
      solid = PENTA6;
      ns = 6;
      zeta = -1;
      break;
    case TRIA6:
      solid = PENTA15;
      ns = 15;
      zeta = -1;
      break;
    case QUAD4:
      solid = HEXA8;
      ns = 8;
      zeta = 1;
      break;
    case QUAD8:
      solid = HEXA20;
      ns = 20;
      zeta = 1;
      break;
    default: return -1;
  }
  double X[MAX_ELEMENT_NODES + 1], Y[MAX_ELEMENT_NODES + 1], Z[MAX_ELEMENT_NODES + 1];
  if (build) {
    shell_normal(type, x, y, z, X, Y, Z, part);
    store_slot(slot, ns, X, Y, Z);
  } else {
    load_slot(slot, ns, X, Y, Z);
  }
  double J[9], I[9], m;
  int r = solid_jacobian(solid, X, Y, Z, xi, eta, zeta, J, I, &m, mode);
  // Leaves out J[2], J[5] and J[8], the zeta column, which only describes the added thickness.
  jac6[0] = J[0];
  jac6[1] = J[1];
  jac6[2] = J[3];
  jac6[3] = J[4];
  jac6[4] = J[6];
  jac6[5] = J[7];
  if (r < 0) return -1;
  if (mode != 1 && mode != 2) {
    for (int k = 0; k < 6; ++k) inv6[k] = I[k];
  }
  if (mode == 1) return 1;
  double a = face_area_by_fan(type, x, y, z);
  if (area) *area = a;
  return a < machine_epsilon_double ? -1 : 1;
}

// Surface counterpart of the solid wrappers: the Jacobian has three rows of two terms and the
// inverse two rows of three, with the same handling of null pointers and of failed runs.
#define VARNIX_SHELL_KERNEL_BODY(name, type)                                                                       \
  int name(const double* x, const double* y, const double* z, double xi, double eta, double* j11, double* j12,     \
           double* j21, double* j22, double* j31, double* j32, double* i11, double* i12, double* i13, double* i21, \
           double* i22, double* i23, double* area, int mode, PART* part, int build, int slot) {                    \
    double J[6], I[6];                                                                                             \
    int r = extruded_jacobian_2d(type, x, y, z, xi, eta, J, I, area, mode, part, build, slot);                     \
    double* jo[6] = {j11, j12, j21, j22, j31, j32};                                                                \
    for (int k = 0; k < 6; ++k) set(jo[k], J[k]);                                                                  \
    if (r == 1 && mode != 1 && mode != 2) {                                                                        \
      double* io[6] = {i11, i12, i13, i21, i22, i23};                                                              \
      for (int k = 0; k < 6; ++k) set(io[k], I[k]);                                                                \
    }                                                                                                              \
    return r;                                                                                                      \
  }
VARNIX_SHELL_KERNEL_BODY(tria3_extruded_jacobian, TRIA3)
VARNIX_SHELL_KERNEL_BODY(tria6_extruded_jacobian, TRIA6)
VARNIX_SHELL_KERNEL_BODY(quad4_extruded_jacobian, QUAD4)
VARNIX_SHELL_KERNEL_BODY(quad8_extruded_jacobian, QUAD8)
#undef VARNIX_SHELL_KERNEL_BODY

int bar2_extruded_jacobian(const double* x, const double* y, const double* z, double xi, double* xxi, double* yxi,
                           double* zxi, double* xix, double* xiy, double* xiz, double* length, int mode, int build,
                           int slot) {
  double X[MAX_ELEMENT_NODES + 1], Y[MAX_ELEMENT_NODES + 1], Z[MAX_ELEMENT_NODES + 1];
  // Bars share the slots with the shells, so building one replaces whatever element the slot held.
  if (build) {
    bar_extrusion_frame(BAR2, x, y, z, X, Y, Z);
    store_slot(slot, 8, X, Y, Z);
  } else {
    load_slot(slot, 8, X, Y, Z);
  }
  double J[9], I[9], m;
  // eta = -1 and zeta = 1 select the edge of the solid on which bar_extrusion_frame left the bar.
  // For a bar from (0, 0, 0) to (4, 0, 0) the terms are dx/dxi = 2 and dxi/dx = 0.5.
  int r = solid_jacobian(HEXA8, X, Y, Z, xi, -1.0, 1.0, J, I, &m, mode);
  set(xxi, J[0]);
  set(yxi, J[3]);
  set(zxi, J[6]);
  if (r < 0) return -1;
  if (mode != 1 && mode != 2) {
    set(xix, I[0]);
    set(xiy, I[1]);
    set(xiz, I[2]);
  }
  if (mode == 1) return 1;
  double d[3] = {x[2] - x[1], y[2] - y[1], z[2] - z[1]};
  double len = std::sqrt(dot3_d(d, d));
  set(length, len);
  return len < machine_epsilon_double ? -1 : 1;
}

int bar_jacobian(const double* x, const double* y, const double* z, double* xxi, double* yxi, double* zxi, double* xix,
                 double* xiy, double* xiz, double* length, int mode) {
  double d[3] = {0.5 * (x[2] - x[1]), 0.5 * (y[2] - y[1]), 0.5 * (z[2] - z[1])};
  set(xxi, d[0]);
  set(yxi, d[1]);
  set(zxi, d[2]);
  if (mode == 1) return 1;
  double len = 2.0 * std::sqrt(dot3_d(d, d));
  set(length, len);
  if (len < machine_epsilon_double) return -1;
  if (mode == 2) return 1;
  double* io[3] = {xix, xiy, xiz};
  // Each term is the reciprocal of its own component, or 0 where the component is too small to
  // divide by: d = (2, 0, 0) gives 0.5, 0 and 0.
  for (int k = 0; k < 3; ++k) set(io[k], std::fabs(d[k]) > machine_epsilon ? 1.0 / d[k] : 0.0);
  return 1;
}

// After this a call with build 0 finds all nodes at the origin. The solid then has no volume, and
// modes other than 1 return -1 until the slot is built again.
void reset_element_kernels() {
  for (auto& c : extrusion_slots)
    for (auto& row : c)
      for (double& v : row) v = 0.0;
}

}  // namespace varnix
