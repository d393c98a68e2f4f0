// "create_sand_traces": the stored paths of measured particles, sent step by step as
// one-point trace records tagged with each particle's id, with the values of the measured
// variables chosen by `measured_selection`. Nothing is integrated.
#pragma once

#include "server/traces/trace_commands.h"

namespace varnix {

// The active scalars and vectors that are measured variables with a measured side, in
// the order of the active lists, at most TRACE_LIST_MAX of each.
struct MeasuredSelection {
  int nscalars = 0;
  int scalars[TRACE_LIST_MAX] = {};
  int nvectors = 0;
  int vectors[TRACE_LIST_MAX] = {};
};
void measured_selection(MeasuredSelection* out);

void sand_particle_trace();

}  // namespace varnix
