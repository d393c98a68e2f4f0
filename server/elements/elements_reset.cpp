#include "server/elements/elements_reset.h"

#include "server/elements/element_kernels.h"
#include "server/elements/node_normals.h"

namespace varnix {

void elements_reset() {
  reset_element_kernels();
  reset_node_normals();
}

}  // namespace varnix
