#include "server/core/startup.h"

#include <cstdio>

#include "server/core/error.h"

namespace varnix {

int Main(int, char**) {
  // UNBUILT: the start-up sequence; the server only prints its banner.
  std::fprintf(stderr, "\nThis is Varnix %s %s%s\n", kProgramKind, kVersion, kVersionSuffix);
  return 1;
}

}  // namespace varnix
