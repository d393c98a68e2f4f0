#include "tests/support/reset.h"

#include "server/core/alloc.h"
#include "server/core/connections.h"
#include "server/core/utils.h"
#include "server/core/error.h"

namespace varnix::test {

void reset_all_state() {
  alloc_fail_after(0);
  error_reset();
  connections_reset();
  utils_reset();
}

}  // namespace varnix::test
