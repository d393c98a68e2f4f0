// The stream function of the flow on a surface part (its triangles and quadrilaterals, or
// a flat block's quad cells): a march from a start element giving every reachable node or
// element the value of a valued neighbour plus the flux between them, then relaxation
// sweeps that reconcile the marched values with the fluxes of all edges.
#pragma once

#include "server/store/part_table.h"

namespace varnix {

// Scalar variable v (per node or per element) from the velocity `vector` and the density
// variable, or density_constant when density is below 0. 1 when it ran to its end; -1 when
// it computed nothing (a volume part, no surface element, values missing on the part) or
// stopped in the march.
int pf_stream(int vector, int density, int v, PART* part, float density_constant);

}  // namespace varnix
