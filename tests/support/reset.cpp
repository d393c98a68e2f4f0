/*
 * Gives test fixtures a common start state, resetting core before folders.
 */
#include "tests/support/reset.h"

#include "server/session/core_reset.h"

namespace varnix::test {

void reset_all_state() {
  core_reset();
  folders_reset();
}

}  // namespace varnix::test
