// The ANSYS reader's archive section "ansysread_data": the model tables, the result-set layer
// and the selection flags, so that a restored server goes on reading result sets, values and
// queries from the same results file (reopened by its saved path) without reading its
// geometry again.
#pragma once

#include <cstdio>

namespace varnix {

inline constexpr float ANSYS_SECTION_VERSION = 8.0f;
inline constexpr int ANSYS_STATE_WORDS = 185;
inline constexpr int ANSYS_PATH_FIELD = 255;

// Mode 0 saves, 2 restores; data types other than 7 write and read nothing. 1, or -1 after a
// failed write or read, a count the section cannot hold, a failed allocation or a results
// file that does not open again (nothing is then replaced).
int ansysread_data(std::FILE* file, int mode);

}  // namespace varnix
