#include "server/readers/unbuilt.h"

#include "server/core/error.h"

namespace varnix {

namespace {
int results_reader_unbuilt(const char* who) {
  report_errorf(who, __FILE__, __LINE__, ERR_INVALID_ARGUMENT, "%s: this results reader is not available yet", who);
  return -1;
}
}  // namespace

int readplot3d_resu(const char*) {
  // UNBUILT: the PLOT3D results meta file reader is not built.
  return results_reader_unbuilt("readplot3d_resu");
}

}  // namespace varnix
