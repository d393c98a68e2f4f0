#include "server/traces/traces_reset.h"

#include "server/traces/unbuilt.h"

namespace varnix {

void traces_reset() {
  traces_state_reset();
}

}  // namespace varnix
