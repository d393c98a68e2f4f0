#include "server/derived/unbuilt.h"

#include "server/core/error.h"
#include "server/store/scratch_pool.h"

namespace varnix {

int pframe_find_part(int) {
  // UNBUILT: the frame table is not searched yet.
  return -1;
}

void pframe_remove_part(int, int) {
  // UNBUILT: frames are not changed yet.
}

}  // namespace varnix
