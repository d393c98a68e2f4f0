// The reset of the results subsystem: the computed order back to its start state.
#pragma once

namespace varnix {

void results_reset();

}  // namespace varnix
