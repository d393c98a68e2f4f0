// The reset of the calculator: its recipes and stored equations freed.
#pragma once

namespace varnix {

void calculator_reset();

}  // namespace varnix
