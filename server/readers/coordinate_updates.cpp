#include "server/readers/coordinate_updates.h"

#include "server/core/error.h"

namespace varnix {

namespace {
int reader_not_built(const char* who) {
  report_errorf(who, __FILE__, __LINE__, ERR_INVALID_ARGUMENT, "%s: this reader is not available yet", who);
  return error_state;
}
}  // namespace

// UNBUILT: none of these readers exists yet; each fails with error 14 and reads nothing.
int update_fastuns_coords(int, int, const int*, int, float) { return reader_not_built("update_fastuns_coords"); }

}  // namespace varnix
