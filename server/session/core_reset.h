// The reset of the core: every global of the link layer and the session layer (start-up,
// dispatcher, peers, the archive frame) back to its start state.
#pragma once

namespace varnix {

void core_reset();

// Every folder above the core back to its start state, with the hooks start-up fills: what
// a run that loads a data set afresh (a test, a benchmark) starts from.
void folders_reset();

}  // namespace varnix
