#include "server/core/core_reset.h"

#include "server/core/alloc.h"
#include "server/core/archive_frame.h"
#include "server/core/connections.h"
#include "server/core/dispatcher.h"
#include "server/core/error.h"

#include "server/core/peers.h"
#include "server/core/startup.h"
#include "server/core/utils.h"

namespace varnix {

void core_reset() {
  alloc_fail_after(0);
  error_reset();
  connections_reset();
  utils_reset();
  archive_frame_reset();
  startup_reset();
  dispatcher_reset();
  peers_reset();
}

}  // namespace varnix
