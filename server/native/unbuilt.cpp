#include "server/native/unbuilt.h"
#include "server/core/error.h"
#include "server/store/option_values.h"

#include <cstring>

namespace varnix {

int readpelko_resu(const char*) {
  // UNBUILT: the results file reader is not built; nothing is read.
  report_error("readpelko_resu", __FILE__, __LINE__, ERR_INVALID_ARGUMENT, "the results file reader is not available yet");
  return -1;
}

}  // namespace varnix
