// The reset of the element-math folder: its module state (extrusion slots, node-normal
// accumulator) back to the start state.
#pragma once

namespace varnix {

void elements_reset();

}  // namespace varnix
