#include "server/traces/unbuilt.h"

namespace varnix {

void free_skin_arrays(int, PART*) {
  // UNBUILT: the skin's own array allocator is not built; its arrays go with the record.
}

}  // namespace varnix
