// Kernels of the flow and wall functions that the calculator already calls while they
// are not built yet. Each entry says what it does not do yet.
#pragma once

#include "server/store/part_table.h"

namespace varnix {

// UNBUILT: no stream function; error 14, nothing written.
void pf_stream(int vector, int density, int v, PART* part, float density_constant);
// UNBUILT: no offset values; error 14, nothing written.
void pf_offset_variable(PART* part, int variable, float distance, int v);
// UNBUILT: no wall fluid shear; error 14, nothing written.
void pf_fluidshear(int velocity, int v, int viscosity, PART* part, float viscosity_constant);

}  // namespace varnix
