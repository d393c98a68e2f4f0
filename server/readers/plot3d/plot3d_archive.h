// The PLOT3D reader's archive section "plot3dread_data": the module state that the part
// builder and the solution readers need after a restore (the form, the zone tables and
// offsets, the last part request, the grid name and pattern, the precisions), with the
// grid file reopened on restore.
#pragma once

#include <cstdio>

namespace varnix {

// mode 0 save, 2 restore; 1 (also when the data type is not 1: nothing written or read),
// or -1 after a message.
int plot3dread_data(std::FILE* file, int mode);

}  // namespace varnix
