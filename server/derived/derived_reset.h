// The reset of the derived parts: created-part recipes, feature-angle scratch and the
// isosurface lists back to their start state.
#pragma once

namespace varnix {

void derived_reset();

}  // namespace varnix
