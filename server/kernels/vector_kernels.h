// Vector kernels: the unit vector of a vector, a vector of three scalars, and a vector's
// cylindrical components about the z axis, at every node or element of one part.
#pragma once

#include "server/store/part_table.h"

namespace varnix {

void pf_norm_vector(int vector, int v, PART* part);
// z below 0: the z component is the constant.
void pf_merge(int x, int y, int z, int v, PART* part, float z_constant);
void pf_rcyl(int vector, int v, PART* part);

}  // namespace varnix
