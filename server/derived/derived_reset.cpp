#include "server/derived/derived_reset.h"

#include "server/derived/created_parts.h"
#include "server/derived/feature_angles.h"
#include "server/derived/unbuilt.h"

namespace varnix {

void derived_reset() {
  created_parts_reset();
  feature_angles_reset();
  iso_reset();
}

}  // namespace varnix
