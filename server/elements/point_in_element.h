// Whether a point lies in one element, with its natural coordinates and shape weights
// there, or else across which side of the element it lies. Stateless apart from the row
// of `extrusion_slots` that a 2-D test fills on its first Newton step.
#pragma once

#include "server/elements/element_kernels.h"

namespace varnix {

// Result codes besides the side numbers 0..5.
inline constexpr int POINT_INSIDE = -1;
inline constexpr int POINT_OFF_SURFACE = 98;  // a 2-D element whose residual stayed above 0.01
inline constexpr int POINT_DEGENERATE = 99;   // kernel refused the element, or undefined values

inline constexpr int NEWTON_STEP_CAP = 50;       // the counter ends at 51 when the cap stops it
inline constexpr double INSIDE_RESIDUAL = 0.01;  // model units

// Start coordinates of the Newton iteration per type 0..14: [0] xi, [1] eta, [2] zeta.
extern const float newton_start_coords[3][15];

// The sides of each type in face-code order, as 1-based corner node lists.
struct ElementSide {
  int count;
  int nodes[4];
};
extern const ElementSide element_sides[15][6];

// Point test on an element given by its node numbers (entry 0 = local node 1) into the
// coordinate rows cx, cy, cz (indexed by node number). node_vectors, when not null, is a
// node-located vector variable (three floats per node, indexed by node number): for 3-D
// types an inside point gets its curl in vec. xi, eta, zeta are the Newton start in and
// the final iterate out. Weights go to w[1..n]. Result: POINT_INSIDE, a side 0..5,
// POINT_OFF_SURFACE, POINT_DEGENERATE, or 1 for a type without a test.
int point_in_element_nodes(int type, double x, double y, double z, const int* nodes, const float* cx, const float* cy,
                           const float* cz, const float* node_vectors, PART* part, int slot, double* w, double* xi,
                           double* eta, double* zeta, double* vec, int* counter);

// The per-type tests.
int point_in_bar2(double x, double y, double z, const int* nodes, const float* cx, const float* cy, const float* cz,
                  double* w, int* counter);
int point_in_bar3(double x, double y, double z, const int* nodes, const float* cx, const float* cy, const float* cz,
                  double* w, int* counter);
#define VARNIX_POINT_IN_2D(name)                                                                              \
  int name(double x, double y, double z, const int* nodes, const float* cx, const float* cy, const float* cz, \
           double* w, double* xi, double* eta, int* counter, PART* part, int slot)
VARNIX_POINT_IN_2D(point_in_tria3);
VARNIX_POINT_IN_2D(point_in_tria6);
VARNIX_POINT_IN_2D(point_in_quad4);
VARNIX_POINT_IN_2D(point_in_quad8);
#undef VARNIX_POINT_IN_2D
#define VARNIX_POINT_IN_3D(name)                                                                              \
  int name(double x, double y, double z, const int* nodes, const float* cx, const float* cy, const float* cz, \
           const float* node_vectors, double* w, double* xi, double* eta, double* zeta, double* vec, int* counter)
VARNIX_POINT_IN_3D(point_in_tetra4);
VARNIX_POINT_IN_3D(point_in_tetra10);
VARNIX_POINT_IN_3D(point_in_pyramid5);
VARNIX_POINT_IN_3D(point_in_pyramid13);
VARNIX_POINT_IN_3D(point_in_penta6);
VARNIX_POINT_IN_3D(point_in_penta15);
VARNIX_POINT_IN_3D(point_in_hexa8);
VARNIX_POINT_IN_3D(point_in_hexa20);
// A 6-node wedge work cell of a skin part: the penta6 test.
VARNIX_POINT_IN_3D(point_in_skin_wedge);
#undef VARNIX_POINT_IN_3D

// The part-level entries: gather the element's nodes and values from the part record (or
// the skin part), then run the type's test. type 1..14 an element of the part (a block's
// cell type for a block part), -1..-6 a border and -101..-102 a feature element (always
// the current geometry); level 1 the second geometry and the values in `vb`. slot is the
// work row of `extrusion_slots`. An element that cannot be gathered, or whose values are
// undefined (weights 1..n then `undef_value`), gives 99; a code without a test 1. The
// skin entry takes penta6 work cells from the skin record's own arrays.
// The node numbers of an element as locate_in_element gathers them (entry 0 = local node
// 1; room for 20), each checked against the coordinates of its level, whose rows go to
// rows when it is not null. The node count; 0 for a type code without a test; -1 when
// the element cannot be had.
int gather_element_nodes(PART* part, int level, int element, int type, int* nodes, const float* rows[3]);
int locate_in_element(float x, float y, float z, PART* part, int level, int element, int type, double* w, double* xi,
                      double* eta, double* zeta, int variable, double* vec, int* counter, int slot);
int locate_in_skin_cell(float x, float y, float z, PART* skin, int level, int element, int type, double* w, double* xi,
                        double* eta, double* zeta, int variable, double* vec, int* counter);

}  // namespace varnix
