// Fluxes, forces and their integrals over the elements of one part: the flow of a vector
// through a surface or a line of a planar model, the flow rate per element or node, the
// mass-flux-weighted average, the pressure force, its moment and the normal integral of a
// scalar. They share one element geometry: right-handed normals from the element edges,
// in-plane bar normals N x tangent, and Gauss quadrature on the quadratic elements.
#pragma once

#include "server/store/part_table.h"

namespace varnix {

// The flux of vector variable `vector` through the part: through its bar2 and bar3 when
// it is a line part (normal N x tangent), else through its tria3, tria6, quad4 and quad8.
// v, the constant receiving the result, gives only the any-undefined flag, under which an
// element with an undefined node (x component) adds nothing. Writes nothing.
double pf_flow(int vector, PART* part, int v, const float normal[3]);

// The flow rate of each element (its flux over its length or area) as scalar variable v,
// at the input's location: per element, or per node the mean over the node's elements
// (undefined at a node no element reaches). A bar3 of zero length is undefined. When the
// node counts cannot be had every node is undefined. Returns 1.
int pf_flow_rate(int vector, PART* part, const float normal[3], int v);

// The mass-flux average of scalar `scalar` over the part in slot: the flux of rho phi V
// over the flux of rho V (0 when that is not above the float epsilon), into *value.
// density below 0 takes density_constant, which must be above 0 (error 11). The velocity
// is scaled in place for the two pf_flow calls and given back bit for bit, with its flags
// and location, on every return. 0, or the error number, with *value unwritten: a caller
// summing over parts adds nothing for a failed part.
int pf_mass_flux_avg(int slot, int velocity, int scalar, int density, float density_constant, int v, float* value,
                     const float normal[3]);

// The force of pressure `pressure` on each surface element (tria3..quad8, a flat block's
// cells) along its right-handed normal, as vector variable v at the pressure's location:
// per element the whole force, per node each node's share. Returns 1.
int pf_force(int pressure, PART* part, int v);

// The moment about `point` of the force vector variable `vector` held at the nodes or at
// the element centres: the float sums of (X - O) x F into *x, *y, *z.
void pf_moment(int vector, PART* part, int v, float* x, float* y, float* z, const float point[3]);

// The integral of scalar `scalar` times the unit normal over the part's bars (normal
// N x tangent) and surface elements, into *x, *y, *z.
void pf_coef(int scalar, PART* part, int v, float* x, float* y, float* z, const float normal[3]);

}  // namespace varnix
