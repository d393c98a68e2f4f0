#include "server/derived/derived_reset.h"

#include "server/derived/created_parts.h"
#include "server/derived/unbuilt.h"

namespace varnix {

void derived_reset() {
  created_parts_reset();
  iso_reset();
}

}  // namespace varnix
