#include "server/traces/trace_hooks.h"

namespace varnix {

TraceHooks trace_hooks{};

}  // namespace varnix
