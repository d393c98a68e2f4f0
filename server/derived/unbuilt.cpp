#include "server/derived/unbuilt.h"

namespace varnix {

void iso_reset() {
  // UNBUILT: there are no isosurface lists yet, so there is nothing to reset.
}

void delete_isofiles_all_vars(int) {
  // UNBUILT: no isosurface builder writes temporary iso files yet, so none are deleted.
}

}  // namespace varnix
