#include "server/traces/traces_reset.h"

#include "server/traces/trace_slots.h"

namespace varnix {

void traces_reset() { trace_scratch_release(); }

}  // namespace varnix
