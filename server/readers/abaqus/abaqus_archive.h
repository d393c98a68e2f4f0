// The Abaqus reader's archive section "abaqusread_data": what the value readers need to
// go on reading the results file after a restore (its path and form, the release, the
// increment offsets, the eigen-mode offsets and the shell side), without reading the
// file's structure again.
#pragma once

#include <cstdio>

namespace varnix {

inline constexpr float ABAQUS_SECTION_VERSION = 8.0f;
inline constexpr int ABAQUS_PATH_FIELD = 255;

// Mode 0 saves, 2 restores; data types other than 8 write and read nothing. 1, or -1 after
// a failed write, read, allocation or reopening, or an offset the section's 32-bit words
// cannot hold.
int abaqusread_data(std::FILE* file, int mode);

}  // namespace varnix
