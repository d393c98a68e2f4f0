/*
 * Holds the shared request counter and failure countdown that the allocation templates consult,
 * and words their failure reports.
 */
#include "server/core/alloc.h"

namespace varnix {

namespace {
long fail_countdown = 0;
long request_count = 0;
}  // namespace

long alloc_request_count() { return request_count; }

void alloc_fail_after(long n) { fail_countdown = n; }

bool alloc_injected_failure() {
  ++request_count;
  if (fail_countdown <= 0) return false;
  // After alloc_fail_after(2), the first request leaves 1, the second reaches 0 and fails, later
  // ones pass.
  return --fail_countdown == 0;
}

namespace detail {
void alloc_failed(const std::source_location& loc, const char* name, const char* message) {
  char fn[128];
  const char* who = name ? name : function_name_of(loc, fn, sizeof fn);
  report_error(who, loc.file_name(), static_cast<int>(loc.line()), ERR_MEMORY, message);
}
}  // namespace detail

}  // namespace varnix
