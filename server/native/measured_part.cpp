#include "server/native/measured_part.h"

#include "server/core/error.h"

namespace varnix {

int create_measured_part(int target, int mode) {
  // UNBUILT: nothing is read or built; no measured part can exist before the reader.
  VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "create_measured_part: the measured particle part (%s %d) is not available yet",
                mode == 1 ? "slot" : "number", target);
  return ERR_INVALID_ARGUMENT;
}

}  // namespace varnix
