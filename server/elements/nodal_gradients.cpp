/*
 * Computes, at each local node of one element, the natural derivatives of three field components
 * (N) and the inverse Jacobian (G). The node data is first copied into 1-based local arrays;
 * solids then go through grad_solid, 2-D types through grad_shell, and the bar is done in its own
 * function. A singular Jacobian does not stop the work: that node's G entries become zero, it is
 * counted in the result, and its N is still written.
 */
#include "server/elements/nodal_gradients.h"

#include "server/elements/element_kernels.h"

namespace varnix {

namespace {

// Node data in the 1-based layout the kernels take; entry 0 is not filled. f[k] has the same shape
// as x, y or z, so a field component can be passed where a coordinate row is expected.
struct Local {
  double x[MAX_ELEMENT_NODES + 1], y[MAX_ELEMENT_NODES + 1], z[MAX_ELEMENT_NODES + 1];
  double f[3][MAX_ELEMENT_NODES + 1];
};

void load(int n, const int* nodes, const float* const* coords, const double* field, Local& L) {
  for (int i = 1; i <= n; ++i) {
    // nodes is 0-based but field is 1-based: local node 2 takes its number from nodes[1] and its
    // values from field[6..8].
    int node = nodes[i - 1];
    L.x[i] = coords[0][node];
    L.y[i] = coords[1][node];
    L.z[i] = coords[2][node];
    for (int k = 0; k < 3; ++k) L.f[k][i] = field[3 * i + k];
  }
}

// The point at which a local node's derivatives are taken. The pyramid13 apex-edge nodes
// are listed at the true midpoints (+-0.5, +-0.5, 0), but its shape functions are in
// collapsed coordinates where those nodes sit at (+-1, +-1, 0); the node itself is there.
void node_point(int type, int i, double* s) {
  for (int c = 0; c < 3; ++c) s[c] = natural_node_coords[type][i][c];
  if (type == PYRAMID13 && i >= 10) {
    s[0] *= 2.0;
    s[1] *= 2.0;
  }
}

int grad_solid(int type, const int* nodes, const float* const* coords, const double* field, double* N, double* G) {
  const int n = nodes_per_element[type];
  Local L;
  load(n, nodes, coords, field, L);
  int singular = 0;
  for (int i = 1; i <= n; ++i) {
    double s[3];
    node_point(type, i, s);
    double* g = G + 9 * (i - 1);
    double* d = N + 9 * (i - 1);
    double jac[9], inv[9], meas;
    if (solid_jacobian(type, L.x, L.y, L.z, s[0], s[1], s[2], jac, inv, &meas, 0) < 0) {
      for (int k = 0; k < 9; ++k) g[k] = 0.0;
      ++singular;
    } else {
      // inv has one row per natural coordinate and G one row per axis, so the copy transposes:
      // inv[1], dxi/dy, goes to g[3].
      for (int sidx = 0; sidx < 3; ++sidx)
        for (int a = 0; a < 3; ++a) g[3 * a + sidx] = inv[3 * sidx + a];
    }
    // The same kernel run on the field components instead of x, y, z returns df_k/ds in jac. It is
    // handed inv again, so G has to be filled before this call. The copy into d transposes too:
    // jac[3], df_1/dxi, goes to d[1].
    solid_jacobian(type, L.f[0], L.f[1], L.f[2], s[0], s[1], s[2], jac, inv, &meas, 1);
    for (int k = 0; k < 3; ++k)
      for (int sidx = 0; sidx < 3; ++sidx) d[3 * sidx + k] = jac[3 * k + sidx];
  }
  return singular;
}

// Writes the xi and eta derivatives of each component as a pair: out[2k] is df_k/dxi and out[2k +
// 1] is df_k/deta. Any type not named here is treated as QUAD8.
int derivs_of(int type, const Local& L, double xi, double eta, double* out) {
  switch (type) {
    case TRIA3: return tria3_derivs(L.f[0], L.f[1], L.f[2], xi, eta, out);
    case TRIA6: return tria6_derivs(L.f[0], L.f[1], L.f[2], xi, eta, out);
    case QUAD4: return quad4_derivs(L.f[0], L.f[1], L.f[2], xi, eta, out);
    default: return quad8_derivs(L.f[0], L.f[1], L.f[2], xi, eta, out);
  }
}

// One node of a 2-D element: G positions 0, 3, 6 (dxi/dx, dxi/dy, dxi/dz) and 1, 4, 7
// (deta/...), N positions 0..2 (df_k/dxi) and 3..5 (df_k/deta).
bool grad_shell_node(int type, const Local& L, int i, bool build, PART* part, double* d, double* g) {
  double xi = natural_node_coords[type][i][0], eta = natural_node_coords[type][i][1];
  double jac6[6], inv6[6], area;
  bool ok = extruded_jacobian_2d(type, L.x, L.y, L.z, xi, eta, jac6, inv6, &area, 0, part, build ? 1 : 0, 0) >= 0;
  static constexpr int gpos[6] = {0, 3, 6, 1, 4, 7};
  // inv6 holds the three xi entries, then the three eta entries, so inv6[3], deta/dx, goes to
  // g[1]. Positions 2, 5 and 8 belong to zeta and stay as the caller left them.
  for (int k = 0; k < 6; ++k) g[gpos[k]] = ok ? inv6[k] : 0.0;
  double out[6];
  derivs_of(type, L, xi, eta, out);
  // Regroups the pairs by natural coordinate: out[3], df_1/deta, goes to d[4].
  for (int k = 0; k < 3; ++k) {
    d[k] = out[2 * k];
    d[3 + k] = out[2 * k + 1];
  }
  return ok;
}

int grad_shell(int type, const int* nodes, const float* const* coords, const double* field, double* N, double* G,
               PART* part) {
  const int n = nodes_per_element[type];
  Local L;
  load(n, nodes, coords, field, L);
  int singular = 0;
  // The single evaluation stands for all three nodes, so a failure counts as 3 and its zeroed G
  // entries are copied to the other two blocks as well.
  if (type == TRIA3) {
    // Constant derivatives: evaluate once and copy.
    if (!grad_shell_node(type, L, 1, true, part, N, G)) singular = 3;
    static constexpr int pos[6] = {0, 1, 3, 4, 6, 7};
    for (int b = 1; b < 3; ++b)
      for (int k = 0; k < 6; ++k) {
        G[9 * b + pos[k]] = G[pos[k]];
        N[9 * b + k] = N[k];
      }
    return singular;
  }
  // Only node 1 passes build as true; the later nodes rely on the extrusion set up by that call,
  // so node 1 must come first.
  for (int i = 1; i <= n; ++i)
    if (!grad_shell_node(type, L, i, i == 1, part, N + 9 * (i - 1), G + 9 * (i - 1))) ++singular;
  return singular;
}

}  // namespace

// The solid wrappers only bind the type constant. They take no PART, which only the 2-D extrusion
// needs.
#define VARNIX_ELEM_GRAD_3D_BODY(name, type)                                                          \
  int name(const int* nodes, const float* const* coords, const double* field, double* N, double* G) { \
    return grad_solid(type, nodes, coords, field, N, G);                                              \
  }
VARNIX_ELEM_GRAD_3D_BODY(elem_grad_tetra4, TETRA4)
VARNIX_ELEM_GRAD_3D_BODY(elem_grad_tetra10, TETRA10)
VARNIX_ELEM_GRAD_3D_BODY(elem_grad_pyramid5, PYRAMID5)
VARNIX_ELEM_GRAD_3D_BODY(elem_grad_pyramid13, PYRAMID13)
VARNIX_ELEM_GRAD_3D_BODY(elem_grad_penta6, PENTA6)
VARNIX_ELEM_GRAD_3D_BODY(elem_grad_penta15, PENTA15)
VARNIX_ELEM_GRAD_3D_BODY(elem_grad_hexa8, HEXA8)
VARNIX_ELEM_GRAD_3D_BODY(elem_grad_hexa20, HEXA20)
#undef VARNIX_ELEM_GRAD_3D_BODY

#define VARNIX_ELEM_GRAD_2D_BODY(name, type)                                                                      \
  int name(const int* nodes, const float* const* coords, const double* field, double* N, double* G, PART* part) { \
    return grad_shell(type, nodes, coords, field, N, G, part);                                                    \
  }
VARNIX_ELEM_GRAD_2D_BODY(elem_grad_tria3, TRIA3)
VARNIX_ELEM_GRAD_2D_BODY(elem_grad_tria6, TRIA6)
VARNIX_ELEM_GRAD_2D_BODY(elem_grad_quad4, QUAD4)
VARNIX_ELEM_GRAD_2D_BODY(elem_grad_quad8, QUAD8)
#undef VARNIX_ELEM_GRAD_2D_BODY

int elem_grad_bar2(const int* nodes, const float* const* coords, const double* field, double* N, double* G) {
  Local L;
  load(2, nodes, coords, field, L);
  double dxdxi, dydxi, dzdxi, gx = 0, gy = 0, gz = 0, len;
  // The derivative along a straight bar does not depend on xi: one evaluation serves both.
  bool ok = bar2_extruded_jacobian(L.x, L.y, L.z, -1.0, &dxdxi, &dydxi, &dzdxi, &gx, &gy, &gz, &len, 0, 1, 0) >= 0;
  // Clears whatever a failed call may have left, so the G entries written below are zero for both
  // nodes.
  if (!ok) gx = gy = gz = 0.0;
  G[0] = gx;
  G[3] = gy;
  G[6] = gz;
  double out[3];
  bar2_derivs(L.f[0], L.f[1], L.f[2], out);
  for (int k = 0; k < 3; ++k) N[k] = out[k];
  for (int k = 0; k < 9; ++k) {
    G[9 + k] = G[k];
    N[9 + k] = N[k];
  }
  // Both nodes share the one evaluation, so a failure counts for 2.
  return ok ? 0 : 2;
}

}  // namespace varnix
