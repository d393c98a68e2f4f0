// Kernels of the flow and wall functions that the calculator already calls while they
// are not built yet. Each entry says what it does not do yet.
#pragma once

#include "server/store/part_table.h"

namespace varnix {

// UNBUILT: no stream function; error 14, nothing written.
void pf_stream(int vector, int density, int v, PART* part, float density_constant);

}  // namespace varnix
