/*
 * Calls the kernel and node-normal resets, then sets search_time back to -1.
 */
#include "server/elements/elements_reset.h"

#include "server/elements/element_kernels.h"
#include "server/elements/node_normals.h"
#include "server/elements/search_grid.h"

namespace varnix {

void elements_reset() {
  reset_element_kernels();
  reset_node_normals();
  search_time = -1.0f;
}

}  // namespace varnix
