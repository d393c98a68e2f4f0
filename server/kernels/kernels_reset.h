// Puts the calculator kernels' state back to its start.
#pragma once

namespace varnix {

void kernels_reset();

}  // namespace varnix
