// The reset of the core: every global of the link layer and the session layer (start-up,
// options, dispatcher, peers, the archive frame, the reader binding) back to its start state.
#pragma once

namespace varnix {

void core_reset();

}  // namespace varnix
