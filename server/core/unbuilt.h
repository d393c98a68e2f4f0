// Core names that other modules already use while their owning Parts of the core are
// not built yet. Each entry says what it does not do yet.
#pragma once

// expand_file_name now lives in the core's file-name helpers.
#include "server/core/utils.h"

// The machine epsilons, undef_value and attach_mode are built now; these includes keep
// the modules that found them here compiling.
#include "server/core/dispatcher.h"
#include "server/core/options.h"
#include "server/core/startup.h"

#include <cstdio>

namespace varnix {



}  // namespace varnix
