#include "server/core/unbuilt.h"
#include "server/core/archive.h"

namespace varnix {



}  // namespace varnix
