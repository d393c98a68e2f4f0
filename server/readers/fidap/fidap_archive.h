// The FIDAP section of the state archive, "fidapread_data": the header counts, where the
// results section and its steps lie, the block table and the neutral file's path, so that
// a restored data set reads its values again without scanning the file.
#pragma once

#include <cstdio>

namespace varnix {

// Bytes of one block record in the section.
inline constexpr int FIDAP_BLOCK_RECORD_BYTES = 96;

// Save (mode 0) or restore (mode 2); for another data type nothing is written or read. 1,
// or -1 after its message (a restore then keeps the module as it was).
int fidapread_data(std::FILE* file, int mode);

}  // namespace varnix
