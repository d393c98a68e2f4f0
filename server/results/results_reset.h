// The reset of the results subsystem: the download request back to its start state.
#pragma once

namespace varnix {

void results_reset();

}  // namespace varnix
