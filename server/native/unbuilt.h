// Native-format names that other modules already use while the results file reader of
// edition 5 geometries and the case writer that own them are not built yet. Each entry
// says what it does not do yet.
#pragma once

#include <vector>
#include <string>
#include <cstdint>
#include <cstdio>

#include "server/core/alloc.h"

namespace varnix {

// Sets Max_fsize_mb to the start value of the file-size limit (2^31 bytes in millions).
void set_max_file_size_limit();

// UNBUILT: the results file reader of edition 5 geometries is not built; it reports error
// 14 and returns -1.
int readpelko_resu(const char* name);

}  // namespace varnix
