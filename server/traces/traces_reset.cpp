#include "server/traces/traces_reset.h"

namespace varnix {

void traces_reset() {
  // UNBUILT: the particle traces keep no state of their own yet.
}

}  // namespace varnix
