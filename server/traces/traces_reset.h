// The reset of the particle traces: the state the archive carries back to its start values.
#pragma once

namespace varnix {

void traces_reset();

}  // namespace varnix
