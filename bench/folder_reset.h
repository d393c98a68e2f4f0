// Every folder's state as at start-up, but the link table's: what a benchmark that loads a
// data set afresh starts from. The store's and the traces' hooks are filled as start-up
// fills them.
#pragma once

#include "server/calculator/calculator_reset.h"
#include "server/core/startup.h"
#include "server/derived/derived_reset.h"
#include "server/elements/elements_reset.h"
#include "server/kernels/kernels_reset.h"
#include "server/native/native_reset.h"
#include "server/readers/readers_reset.h"
#include "server/results/results_reset.h"
#include "server/store/store_reset.h"
#include "server/traces/traces_reset.h"

namespace varnix::bench {

inline void reset_folders() {
  store_reset();
  elements_reset();
  native_reset();
  readers_reset();
  kernels_reset();
  derived_reset();
  traces_reset();
  calculator_reset();
  results_reset();
  install_store_hooks();
  install_trace_hooks();
}

}  // namespace varnix::bench
