#include "server/derived/unbuilt.h"

#include "server/core/error.h"
#include "server/store/scratch_pool.h"

namespace varnix {

float last_clip_time = -99.0f;

void iso_reset() {
  // UNBUILT: there are no isosurface lists yet, so there is nothing to reset.
}

void delete_isofiles_all_vars(int) {
  // UNBUILT: no isosurface builder writes temporary iso files yet, so none are deleted.
}

void delete_isofiles_var(int, int) {
  // UNBUILT: no isosurface builder writes temporary iso files yet, so none are deleted.
}

void delete_part_isofiles(int) {
  // UNBUILT: no isosurface builder caches an iso part or writes iso files yet.
}

int pframe_find_part(int) {
  // UNBUILT: the frame table is not searched yet.
  return -1;
}

void pframe_remove_part(int, int) {
  // UNBUILT: frames are not changed yet.
}

int mapv_rev2plane(int v, int slot, int, int, const float*) {
  // UNBUILT: no developed surface exists yet; nothing is mapped.
  VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "mapv_rev2plane: developed surface vectors (variable %d, part[%d]) are not available yet", v, slot);
  return ERR_INVALID_ARGUMENT;
}

}  // namespace varnix
