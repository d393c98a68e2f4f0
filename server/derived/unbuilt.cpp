#include "server/derived/unbuilt.h"

#include "server/core/error.h"
#include "server/store/scratch_pool.h"

namespace varnix {

int mapv_rev2plane(int v, int slot, int, int, const float*) {
  // UNBUILT: no developed surface exists yet; nothing is mapped.
  VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "mapv_rev2plane: developed surface vectors (variable %d, part[%d]) are not available yet", v, slot);
  return ERR_INVALID_ARGUMENT;
}

}  // namespace varnix
