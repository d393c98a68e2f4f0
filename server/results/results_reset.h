// The reset of the results subsystem: the data set files table and the computed order
// back to their start state.
#pragma once

namespace varnix {

void results_reset();

}  // namespace varnix
