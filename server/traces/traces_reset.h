// The reset of the particle traces: their state back to its start values.
#pragma once

namespace varnix {

void traces_reset();

}  // namespace varnix
