#include "tests/support/reset.h"

#include "server/calculator/calculator_reset.h"
#include "server/core/core_reset.h"
#include "server/core/startup.h"
#include "server/derived/derived_reset.h"
#include "server/elements/elements_reset.h"
#include "server/kernels/kernels_reset.h"
#include "server/native/native_reset.h"
#include "server/readers/readers_reset.h"
#include "server/results/results_reset.h"
#include "server/store/store_reset.h"
#include "server/traces/traces_reset.h"

namespace varnix::test {

void reset_all_state() {
  core_reset();
  store_reset();
  elements_reset();
  native_reset();
  readers_reset();
  kernels_reset();
  derived_reset();
  traces_reset();
  calculator_reset();
  results_reset();
  // The store's hooks are filled at start-up, which no test runs.
  install_store_hooks();
  install_trace_hooks();
}

}  // namespace varnix::test
