#include "server/derived/unbuilt.h"

#include "server/core/error.h"
#include "server/store/scratch_pool.h"

namespace varnix {

int mapv_rev2plane(int v, int slot, int, int, const float*) {
  // UNBUILT: no developed surface exists yet; nothing is mapped.
  VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "mapv_rev2plane: developed surface vectors (variable %d, part[%d]) are not available yet", v, slot);
  return ERR_INVALID_ARGUMENT;
}

int dev_surf_part(int parent, int number, int, int, float, float, const float*, const float*, const float*) {
  // UNBUILT: developed surfaces are not built; nothing is developed.
  VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "dev_surf_part: developed surface %d of part %d is not available yet", number,
                parent);
  return ERR_INVALID_ARGUMENT;
}

}  // namespace varnix
