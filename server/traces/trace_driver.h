// The trace driver in volumes: keeps the parts that carry the traced vector, readies their
// search records and neighbour maps, and streams steady streamlines group by group of equal
// start time (mode 0); mode 1 hands over to the pathlines. Every request of mode 0 or 1
// ends its stream with the int -1.
#pragma once

#include "server/traces/trace_hooks.h"

namespace varnix {

// One trace request. The kept part slots (those carrying the velocity) are written to the
// front of `slots`; the caller's count does not change. full is 1 for "traces" (start
// times applied, times and orientations sent, the listed variables brought to each start
// time), 0 for "ftrace".
void do_traces(int nparts, int* slots, int n, const float (*points)[3], const float* times, int mode, int variable,
               float fx, float fy, float fz, int steps, float angle1, float angle2, float angle3, float time_limit,
               int direction, int nscalars, const int* scalars, int nvectors, const int* vectors, int full);

// The search records of the listed parts for a request at simulation time t: rebuilt by
// force when the geometry changes over time and they were built for another time (or,
// for fixed geometry, never yet), else only the missing ones; search_time = t. A failed
// build is reported in an error block with `message` and the request goes on.
void trace_search_records(int nparts, const int* slots, float t, int force, const char* message);

}  // namespace varnix
