// The archive section "measured_data": the measured geometry's pattern, the state of the
// measured part and of the particle matching, and the matched pairs.
#pragma once

#include <cstdio>

namespace varnix {

// Mode 0 writes the section, mode 2 reads it back; any other mode does nothing. 1, or -1
// after a reported failure (nothing is taken from a section that does not read whole).
int measured_data(std::FILE* file, int mode);

}  // namespace varnix
