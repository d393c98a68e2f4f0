#include "server/store/unbuilt.h"

#include "server/store/var_pointers.h"
#include "server/store/part_arrays.h"
#include "server/core/archive.h"

namespace varnix {

// inpvar_free_part and vars_free_var_values are built with the per-part values.


// UNBUILT: no PLOT3D or ESTET reader fills the block dimension tables yet.
int block_count = 0;
Array1<int> Idim;
Array1<int> Jdim;
Array1<int> Kdim;

float part_min_volume_element_size(int, float) {
  // UNBUILT: there are no part records, so no volume element is found.
  return -1.0f;
}





// delete_part and reset_part are built in the part deletion module.

}  // namespace varnix
