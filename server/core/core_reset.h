// The reset of the core: every global of the link layer and the session layer (start-up,
// dispatcher, peers, the archive frame) back to its start state.
#pragma once

namespace varnix {

void core_reset();

}  // namespace varnix
