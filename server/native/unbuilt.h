// Native-format names that other modules already use while the results file reader of
// edition 5 geometries that owns them is not built yet. Each entry says what it does not
// do yet.
#pragma once

#include <vector>
#include <string>
#include <cstdint>
#include <cstdio>

#include "server/core/alloc.h"

namespace varnix {

// UNBUILT: the results file reader of edition 5 geometries is not built; it reports error
// 14 and returns -1.
int readpelko_resu(const char* name);

}  // namespace varnix
