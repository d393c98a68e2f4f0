#include "server/kernels/kernels_reset.h"

namespace varnix {

// The kernels keep nothing from one call to the next: every value they read or write
// lives in the part store, and their work arrays are on the stack.
void kernels_reset() {}

}  // namespace varnix
