#include "server/store/unbuilt.h"

namespace varnix {

// UNBUILT: no PLOT3D or ESTET reader fills the block dimension tables yet.
int block_count = 0;
Array1<int> Idim;
Array1<int> Jdim;
Array1<int> Kdim;

}  // namespace varnix
