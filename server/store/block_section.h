// The archive section "block_data": the node counts along i, j and k of the data file's
// structured blocks, the "partial_elements" option and the boundary names of iblanked
// blocks with their iblank values.
#pragma once

#include <cstdio>

namespace varnix {

// Section routine of "block_data": mode 0 save, 2 restore; any other mode does nothing.
// 1, or -1 after reporting the failure with the tag "block_bkup:".
int block_bkup(FILE* file, int mode);

}  // namespace varnix
