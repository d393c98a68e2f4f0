// The work cell of a skin: the values of the wedge a surface trace is in, filled each
// time the trace enters a wedge, from the part's own values at the surface (no offset)
// or sampled a small offset off it, in the part's own field (a volume part) or in the
// model's volume parts (a surface part), and then made tangent to the wedge's faces.
#pragma once

#include "server/store/part_table.h"
#include "server/store/trace_state.h"

namespace varnix {

// Fills the work cell of wedge `wedge` of the skin of the part in the slot for every
// active variable on the part, by the skin's kind, and makes the velocity's vectors
// tangent. -1 when the velocity has no values on the skin (nothing filled), else 1. hint
// is the walk's first guess for offset samples, moved to the last cell a sample was
// found in.
int skin_trace_step(int slot, int velocity, int wedge, TraceCell& hint, float offset);

// Makes the vector of variable v (node or element location) at work-cell node 0..5 of the
// wedge tangent to the node's face (bottom or top triangle).
void skin_project_node_vector(PART& skin, int node, int wedge, int v, int location);

}  // namespace varnix
