// Kernels of the flow and wall functions that the calculator already calls while they
// are not built yet. Each entry says what it does not do yet.
#pragma once

#include "server/store/part_table.h"

namespace varnix {

// UNBUILT: no stream function; error 14, nothing written.
void pf_stream(int vector, int density, int v, PART* part, float density_constant);
// UNBUILT: no offset values; error 14, nothing written.
void pf_offset_variable(PART* part, int variable, float distance, int v);
// UNBUILT: no force; error 14, nothing written.
void pf_force(int pressure, PART* part, int v);
// UNBUILT: no wall fluid shear; error 14, nothing written.
void pf_fluidshear(int velocity, int v, int viscosity, PART* part, float viscosity_constant);
// UNBUILT: no flow through the part; error 14, and 0.
double pf_flow(int vector, PART* part, int v, const float normal[3]);
// UNBUILT: no flow rate per element; error 14, nothing written, and 1.
int pf_flow_rate(int vector, PART* part, const float normal[3], int v);
// UNBUILT: no mass-flux average; error 14, *value untouched, and 14.
int pf_mass_flux_avg(int slot, int velocity, int scalar, int density, float density_constant, int v, float* value,
                     const float normal[3]);
// UNBUILT: no pressure coefficient integral; error 14, the outputs 0.
void pf_coef(int scalar, PART* part, int v, float* x, float* y, float* z, const float normal[3]);
// UNBUILT: no moment; error 14, the outputs 0.
void pf_moment(int vector, PART* part, int v, float* x, float* y, float* z, const float point[3]);

}  // namespace varnix
