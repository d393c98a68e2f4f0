// The reset of the solver, grid and user-defined readers: the reader library binding and
// the readers' state back to the start.
#pragma once

namespace varnix {

void readers_reset();

}  // namespace varnix
