// Particle-trace names that are called already while the code that owns them is not
// built yet: the skin part's arrays and the traces held to part surfaces. Each entry says what it does not do yet.
#pragma once

#include "server/traces/trace_hooks.h"

namespace varnix {

struct PART;

// Frees the skin part's own arrays before the store frees its values and record.
// UNBUILT: the skin's own array allocator is not built, so there are none to free.
void free_skin_arrays(int slot, PART* skin);

// "traces" with the surface flag: streamlines held to the skins of the listed parts, one per
// emitter in order of start time, points offset from the surface, ended by the int -1. The
// caller has sent the listed variable lists.
// UNBUILT: surface traces are not integrated; it sends only the closing -1.
void do_traces_skin(int nparts, int* slots, int n, const float (*points)[3], const float* times, int mode,
                    int variable, float f1, float f2, float f3, int steps, float angle1, float angle2, float angle3,
                    float time_limit, int direction, int nscalars, const int* scalars, int nvectors,
                    const int* vectors, int full, float offset);

}  // namespace varnix
