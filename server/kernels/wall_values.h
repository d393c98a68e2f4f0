// Values at and off a wall: the wall fluid shear of a velocity gradient on a surface part,
// and the values of a variable a given distance off a part's surface (into the volume
// parts around a wall, or into a volume part from its border faces).
#pragma once

#include "server/store/part_table.h"

namespace varnix {

// mu |G . n| on a surface part as scalar variable v, n the unit wall normal (averaged at
// the nodes, the element's own per element); viscosity below 0 takes the constant. 0; 5
// for a volume part, untouched; 14 for a negative viscosity ("Unphysical data, Viscosity
// < 0" for the constant, before anything is written; "... viscosity < 0" for a value,
// with the entries not yet written left undefined). When the node normals cannot be had
// every node is undefined.
int pf_fluidshear(int gradient, int v, int viscosity, PART* part, float viscosity_constant);

// The unit normal of the plane through point 0 and the first consecutive pair (i, i+1),
// i = 1..n-2, that spans one with it. 1, or -1 (out untouched) when n < 3 or none does.
int polygon_normal(int n, const float* x, const float* y, const float* z, float out[3]);

// For each node of the part's faces, the value of `variable` at the node moved `distance`
// along the face normal, into result v (the input's type and location): a surface part
// samples the volume parts of the table, trying the other side when a point is found
// nowhere; a volume part samples itself from its border faces along their outward node
// normals. A point found nowhere is undefined. 0, or 5 when a surface part has no volume
// part to sample.
int pf_offset_variable(PART* part, int variable, float distance, int v);

}  // namespace varnix
