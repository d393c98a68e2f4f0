// Kernels of the mesh-derivative, flow and wall functions that the calculator already
// calls while they are not built yet. Each entry says what it does not do yet.
#pragma once

#include "server/store/part_table.h"

namespace varnix {

// UNBUILT: no gradient; error 14, nothing written.
void pf_grad(int scalar, int v, PART* part, int vector, int option);
// UNBUILT: no divergence; error 14, nothing written.
void pf_div(int vector, int v, PART* part);
// UNBUILT: no curl or vorticity; error 14, nothing written.
void pf_curl(int vector, int v, PART* part);
// UNBUILT: no maximum fluid shear; error 14, nothing written.
void pf_max_fluid_shear(int v, int density, int velocity, int turbulent_energy, int dissipation, float viscosity,
                        PART* part, float density_constant);
// UNBUILT: no stream function; error 14, nothing written.
void pf_stream(int vector, int density, int v, PART* part, float density_constant);
// UNBUILT: no offset values; error 14, nothing written.
void pf_offset_variable(PART* part, int variable, float distance, int v);
// UNBUILT: no force; error 14, nothing written.
void pf_force(int pressure, PART* part, int v);
// UNBUILT: no wall fluid shear; error 14, nothing written.
void pf_fluidshear(int velocity, int v, int viscosity, PART* part, float viscosity_constant);

}  // namespace varnix
