// Element mathematics of every type from bar2 to hexa20: shape functions and their
// natural derivatives, Jacobians, measures and inverse Jacobians of the solids, the
// extrusion of shells and bars into unit-thickness solids, face normals and fan areas.
// Owns `extrusion_slots` (one extruded solid per work slot).
#pragma once

#include "server/store/element_types.h"

namespace varnix {

struct PART;

// One work slot per particle trace; the point tests of other callers use slot 0.
inline constexpr int MAX_TRACE_SLOTS = 128;
// Largest node count of a type, plus the unused entry 0 of the 1-based node arrays.
inline constexpr int MAX_ELEMENT_NODES = 20;

// Natural coordinates (xi, eta, zeta) of every local node of types 0..14, 1-based
// (entry 0 unused). They fix the node numbering of every kernel in the server.
extern const double natural_node_coords[15][MAX_ELEMENT_NODES + 1][3];
// The perimeter order (1-based local nodes) of the 2-D types 3..6; fan areas walk it.
extern const int polygon_corner_order[7][8];

// Row s holds the solid (local nodes 1..20) that a 1-D or 2-D element was last
// extruded into for work slot s: [0] x, [1] y, [2] z.
extern double extrusion_slots[3][MAX_TRACE_SLOTS][MAX_ELEMENT_NODES + 1];

// Shape-function values N_1..N_n of a type at a natural point, into w[1..n]; returns n,
// or 0 for a type without shape functions (point, n-sided, out of range).
int element_shape_values(int type, double xi, double eta, double zeta, double* w);
// Their natural derivatives: d[0][i] = dN_i/dxi, d[1][i] = dN_i/deta, d[2][i] = dN_i/dzeta.
int element_shape_derivs(int type, double xi, double eta, double zeta, double d[3][MAX_ELEMENT_NODES + 1]);

// The kernel of a 3-D type (7..14) with its nine Jacobian terms in one array (row per
// coordinate, column per natural coordinate) and the nine inverse terms likewise (row per
// natural coordinate). mode 1: Jacobian only, result 1; mode 2: also the measure, -1 when
// it is below the double epsilon; other modes: as 2 and, on success, the inverse.
// A type that is not 3-D gives -1 and writes nothing.
int solid_jacobian(int type, const double* x, const double* y, const double* z, double xi, double eta, double zeta,
                   double* jac, double* inv, double* measure, int mode);

// The named 3-D kernels: x, y, z 1-based; nine Jacobian outputs; nine inverse outputs;
// measure; mode. Each output is its own pointer so callers can pass scratch for any term.
#define VARNIX_SOLID_KERNEL(name)                                                                                  \
  int name(const double* x, const double* y, const double* z, double xi, double eta, double zeta, double* j11,     \
           double* j12, double* j13, double* j21, double* j22, double* j23, double* j31, double* j32, double* j33, \
           double* i11, double* i12, double* i13, double* i21, double* i22, double* i23, double* i31, double* i32, \
           double* i33, double* measure, int mode)
VARNIX_SOLID_KERNEL(tetra4_jacobian);
VARNIX_SOLID_KERNEL(tetra10_jacobian);
VARNIX_SOLID_KERNEL(pyramid5_jacobian);
VARNIX_SOLID_KERNEL(pyramid13_jacobian);
VARNIX_SOLID_KERNEL(penta6_jacobian);
VARNIX_SOLID_KERNEL(penta15_jacobian);
VARNIX_SOLID_KERNEL(hexa8_jacobian);
VARNIX_SOLID_KERNEL(hexa20_jacobian);
#undef VARNIX_SOLID_KERNEL

// Natural derivatives of three nodal quantities f0, f1, f2 (1-based arrays):
// out = df0/dxi, df0/deta, df1/dxi, df1/deta, df2/dxi, df2/deta. All return 1.
int tria3_derivs(const double* f0, const double* f1, const double* f2, double xi, double eta, double* out);
int tria6_derivs(const double* f0, const double* f1, const double* f2, double xi, double eta, double* out);
int quad4_derivs(const double* f0, const double* f1, const double* f2, double xi, double eta, double* out);
int quad8_derivs(const double* f0, const double* f1, const double* f2, double xi, double eta, double* out);
// out = df0/dxi, df1/dxi, df2/dxi.
int bar2_derivs(const double* f0, const double* f1, const double* f2, double* out);

// The 2-D element evaluated as its extruded solid on the face that is the element itself.
// jac6 = dx/dxi, dx/deta, dy/dxi, dy/deta, dz/dxi, dz/deta; inv6 = dxi/dx, dxi/dy,
// dxi/dz, deta/dx, deta/dy, deta/dz; area = the fan area (modes other than 1). build 1
// extrudes now into row `slot` of extrusion_slots; build 0 reuses that row.
int extruded_jacobian_2d(int type, const double* x, const double* y, const double* z, double xi, double eta,
                         double* jac6, double* inv6, double* area, int mode, PART* part, int build, int slot);
#define VARNIX_SHELL_KERNEL(name)                                                                                  \
  int name(const double* x, const double* y, const double* z, double xi, double eta, double* j11, double* j12,     \
           double* j21, double* j22, double* j31, double* j32, double* i11, double* i12, double* i13, double* i21, \
           double* i22, double* i23, double* area, int mode, PART* part, int build, int slot)
VARNIX_SHELL_KERNEL(tria3_extruded_jacobian);
VARNIX_SHELL_KERNEL(tria6_extruded_jacobian);
VARNIX_SHELL_KERNEL(quad4_extruded_jacobian);
VARNIX_SHELL_KERNEL(quad8_extruded_jacobian);
#undef VARNIX_SHELL_KERNEL

// A bar2 evaluated as the edge (xi, -1, +1) of its extruded hexa8: dx/dxi, dy/dxi,
// dz/dxi; dxi/dx, dxi/dy, dxi/dz; length |node 2 - node 1| for modes other than 1.
int bar2_extruded_jacobian(const double* x, const double* y, const double* z, double xi, double* xxi, double* yxi,
                           double* zxi, double* xix, double* xiy, double* xiz, double* length, int mode, int build,
                           int slot);
// A bar2 without extrusion; inverse terms are 1 / derivative (0 for a tiny derivative).
int bar_jacobian(const double* x, const double* y, const double* z, double* xxi, double* yxi, double* zxi, double* xix,
                 double* xiy, double* xiz, double* length, int mode);

// Unit normal of a 2-D element of type 3..6 from node 1, node 2 and the first node k >= 3
// that is not collinear with them: 1 when found, else 0 (normal then near zero).
int face_normal(int type, const double* x, const double* y, const double* z, double* normal);
// Area of a 2-D element of type 3..6 as a fan of triangles from node 1 over its perimeter.
double face_area_by_fan(int type, const double* x, const double* y, const double* z);
// Chooses the element's unit normal (2-D model, planar-part cache, or its own) and writes
// the extruded solid's 1-based node arrays X, Y, Z.
void shell_normal(int type, const double* x, const double* y, const double* z, double* X, double* Y, double* Z,
                  PART* part);
// Whether shell_normal would still fix the part's one normal: a planar part (dimension
// state 1) of a model that is not flat, its normal not cached yet. Its first point test
// then keeps the normal of the element it tested for the whole part, so the point tests
// of such a part depend on their order.
bool part_normal_pending(const PART* part);
// The solid of a 2-D element extruded by one unit along `normal`.
void extrude_shell_nodes(int type, const double* x, const double* y, const double* z, double* X, double* Y, double* Z,
                         const double* normal);
// The solid (hexa8 for bar2, hexa20 for bar3) of a bar extruded one unit sideways and
// one unit along the normal of that quadrilateral.
void bar_extrusion_frame(int type, const double* x, const double* y, const double* z, double* X, double* Y, double* Z);

void reset_element_kernels();

}  // namespace varnix
