// One call that puts every subsystem's globals back to their start state: one reset per
// folder of server/, from the ground floor up.
#pragma once

namespace varnix::test {

void reset_all_state();

}  // namespace varnix::test
