#include "server/core/loops.h"

namespace varnix {

// The empty asm hides the mask's value from the optimiser, as the header explains.
WordSwap::WordSwap() { asm("" : "+r"(m)); }

}  // namespace varnix
