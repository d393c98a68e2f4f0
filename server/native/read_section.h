// The archive section "read_data" of the reader front end: its words (file kind, data
// type, node totals, id modes), the part-number map, the periodic match data, the parts as
// read, the surface-trace state, every part's summary and arrays (the part store's codecs),
// and the file-part table.
#pragma once

#include <cstddef>
#include <cstdio>

namespace varnix {

inline constexpr int READ_HEAD_INTS = 12;
inline constexpr size_t PBUILD_IMAGE_BYTES = 168;
inline constexpr int DATA_DIR_BYTES = 255;

// Section routine of "read_data": mode 0 save, 2 restore; any other mode does nothing.
// 1, or -1 after reporting the failure with the tag "read_bkup:".
int read_data(FILE* file, int mode);

}  // namespace varnix
