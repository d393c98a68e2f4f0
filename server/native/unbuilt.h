// Native-format names that other modules already use while the case writer that owns them
// is not built yet. Each entry says what it does not do yet.
#pragma once

#include <vector>
#include <string>
#include <cstdint>
#include <cstdio>

#include "server/core/alloc.h"

namespace varnix {

// Sets Max_fsize_mb to the start value of the file-size limit (2^31 bytes in millions).
void set_max_file_size_limit();

}  // namespace varnix
