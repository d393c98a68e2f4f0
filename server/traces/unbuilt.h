// Particle-trace names that are called already while the code that owns them is not
// built yet: the pathlines of mode 1. Each entry says what it does not do yet.
#pragma once

#include "server/traces/trace_hooks.h"

namespace varnix {

struct StreamlineSettings;

// Mode 1 of the volume driver: the n emitters' pathlines advanced frame by frame through
// the time steps of the traced variable (velpos its position among the listed vectors),
// streamed chunk by chunk and ended by the int -1; the time put back afterwards.
// UNBUILT: pathlines are not integrated; it sends only the closing -1.
void do_traces_pathlines(const StreamlineSettings& s, int velpos, int n, const float (*points)[3], const float* times,
                         const TraceDependencies& deps);

}  // namespace varnix
