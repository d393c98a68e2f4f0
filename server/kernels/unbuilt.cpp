#include "server/kernels/unbuilt.h"

#include "server/core/error.h"

namespace varnix {

namespace {

void not_built(const char* kernel) {
  VARNIX_ERROR_NAMED(kernel, ERR_INVALID_ARGUMENT, "This calculator function is not available yet");
}

}  // namespace

void pf_stream(int, int, int, PART*, float) {
  // UNBUILT: the stream function is not computed; nothing is written.
  not_built("pf_stream");
}

}  // namespace varnix
