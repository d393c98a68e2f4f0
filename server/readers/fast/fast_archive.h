// The FAST reader's archive section "fastunsread_data": the grid side's and the results
// side's module state (form, counts, free-stream header, the variables' tables, the
// coordinates of a moving grid) saved by "data backup" and read back by a restore.
#pragma once

#include <cstdio>

namespace varnix {

// Mode 0 writes the section, 2 reads it back; any other mode, or a data set of another
// type, does nothing. 1, or -1 on a short write or read or a record that does not fit.
int fastunsread_data(std::FILE* file, int mode);

}  // namespace varnix
