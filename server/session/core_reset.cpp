#include "server/session/core_reset.h"

#include "server/core/alloc.h"
#include "server/core/archive_frame.h"
#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/session/command_table.h"
#include "server/session/dispatcher.h"

#include "server/calculator/calculator_reset.h"
#include "server/core/utils.h"
#include "server/derived/derived_reset.h"
#include "server/elements/elements_reset.h"
#include "server/families/reader_registry.h"
#include "server/kernels/kernels_reset.h"
#include "server/native/native_reset.h"
#include "server/results/results_reset.h"
#include "server/session/peers.h"
#include "server/session/startup.h"
#include "server/store/store_reset.h"
#include "server/traces/traces_reset.h"

namespace varnix {

void core_reset() {
  alloc_fail_after(0);
  error_reset();
  connections_reset();
  utils_reset();
  archive_frame_reset();
  startup_reset();
  dispatcher_reset();
  command_table_reset();
  peers_reset();
}

void folders_reset() {
  store_reset();
  elements_reset();
  native_reset();
  reader_families_reset();
  kernels_reset();
  derived_reset();
  traces_reset();
  calculator_reset();
  results_reset();
  // The hooks the lower floors call up through are filled at start-up; refill them.
  install_store_hooks();
  install_trace_hooks();
}

}  // namespace varnix
