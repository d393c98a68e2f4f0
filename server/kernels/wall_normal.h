// The wall normal constant: the integral over a part's border of the normal stress of a
// viscous flow, mu (n . G . n) - p, with the velocity gradients G from the gradient kernel.
#pragma once

#include "server/store/part_table.h"

namespace varnix {

// The part's contribution into *out. v is the constant receiving the result (its
// any-undefined flag says whether undefined values leave a border element out);
// viscosity below 0 takes viscosity_constant. Returns error_state: 0, 11 for a negative
// viscosity constant, 14 when the inputs are not at one location or have no values on
// the part, or the allocator's number; *out is written only on the way to 0. The
// pressure's and velocity's values and flags, which the gradient passes borrow, are
// given back as they were on every return.
int pf_normc(PART* part, int v, int pressure, int viscosity, int velocity, float viscosity_constant, float* out);

// The plane of a part's border edges: the first of their triangles (the first edge's
// two nodes with a later edge's first or second node) that is not degenerate, else
// (0, 0, 1). Nothing is written when the part has no border edges.
void border_plane_normal(const PART* part, double normal[3]);

}  // namespace varnix
