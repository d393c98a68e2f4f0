/*
 * Releases the trace scratch first, then resets fast traces; holds no state itself.
 */
#include "server/traces/traces_reset.h"

#include "server/traces/trace_commands.h"
#include "server/traces/trace_slots.h"

namespace varnix {

void traces_reset() {
  trace_scratch_release();
  fast_trace_reset();
}

}  // namespace varnix
