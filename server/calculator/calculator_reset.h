// The reset of the calculator: its recipes and stored equations freed, the computed
// order emptied.
#pragma once

namespace varnix {

void calculator_reset();

}  // namespace varnix
