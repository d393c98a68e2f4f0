// The block dimension tables of the PLOT3D and ESTET readers, which the block model and
// the "block_data" archive section already read while those readers are not built yet.
#pragma once

#include "server/core/alloc.h"

namespace varnix {

// UNBUILT: no PLOT3D or ESTET reader fills them yet: the block dimension tables (one int
// per file block, 1-based by file_seq_num) stay empty and block_count 0.
extern int block_count;
extern Array1<int> Idim;
extern Array1<int> Jdim;
extern Array1<int> Kdim;

}  // namespace varnix
