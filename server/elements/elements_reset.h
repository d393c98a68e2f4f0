// Puts the element-math module state (extrusion slots, node-normal accumulator) back to
// its start state.
#pragma once

namespace varnix {

void reset_elements();

}  // namespace varnix
