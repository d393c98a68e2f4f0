// The mesh-derivative kernels: the gradient, divergence, curl (and vorticity) and
// maximum fluid shear of a variable on one part, taken from the part's elements, and
// the element centroid they difference between.
#pragma once

#include "server/store/part_table.h"

namespace varnix {

// The gradient of a scalar (option 0) or of a vector's magnitude (option 1) as a vector
// variable v; any other option is refused with error 14 before anything is written.
void pf_grad(int scalar, int v, PART* part, int vector, int option);
// The divergence of a vector as a scalar variable v.
void pf_div(int vector, int v, PART* part);
// The curl of a vector as a vector variable v (also the vorticity of a velocity).
void pf_curl(int vector, int v, PART* part);
// The maximum fluid shear stress of a k-epsilon flow: the laminar viscosity plus the
// turbulent one, times the magnitude of the velocity's shear rate; density below 0 takes
// density_constant. Error 11 on a density not above the float epsilon.
void pf_max_fluid_shear(int v, int density, int velocity, int turbulent_energy, int dissipation, float viscosity,
                        PART* part, float density_constant);

// The centroid of an element: the float sums of its listed nodes' coordinates, each
// divided by the node count. The type and index are not used.
void elem_centroid(const PART* part, int type, int element, int count, const int* nodes, float out[3]);

}  // namespace varnix
