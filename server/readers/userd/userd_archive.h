// The user-defined reader's archive section "userd_data": its part list and block cell
// types, then the library's own bytes behind them.
#pragma once

#include <cstdio>

namespace varnix {

// mode 0 saves, 2 restores: 1, or -1 for a failed section.
int userd_data(std::FILE* file, int mode);

}  // namespace varnix
