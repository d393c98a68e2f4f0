// The reset of the derived parts: created-part recipes, feature-angle scratch, the
// isosurface lists, working set and field times back to their start state.
#pragma once

namespace varnix {

void derived_reset();

}  // namespace varnix
