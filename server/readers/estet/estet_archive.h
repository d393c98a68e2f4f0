// The ESTET reader's archive section "estetread_data": the control values, titles and file
// name, the last part request, the offered-scalar map, the combined vectors and the whole
// step index, so that a restored server reads variables and answers queries without
// reading the geometry again.
#pragma once

#include <cstdio>

namespace varnix {

// mode 0 save, 2 restore; 1 (also when the data type is not 4: nothing written or read),
// or -1 after a message.
int estetread_data(std::FILE* file, int mode);

}  // namespace varnix
