// The reset of the derived parts: created-part recipes, feature-angle scratch, the
// isosurface lists, working set and field times, and the periodic frame table back to
// their start state.
#pragma once

namespace varnix {

void derived_reset();

}  // namespace varnix
