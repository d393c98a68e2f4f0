// One call that puts every subsystem's globals back to their start state.
#pragma once

namespace varnix::test {

void reset_all_state();

}  // namespace varnix::test
