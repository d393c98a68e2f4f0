// The reset of the solver, grid and user-defined readers: their state back to the start.
#pragma once

namespace varnix {

void readers_reset();

}  // namespace varnix
