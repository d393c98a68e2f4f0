#include "server/core/alloc.h"

#include <sys/mman.h>

namespace varnix {

namespace {
long fail_countdown = 0;
long request_count = 0;
}

long alloc_request_count() { return request_count; }

void alloc_fail_after(long n) { fail_countdown = n; }

bool alloc_injected_failure() {
  ++request_count;
  if (fail_countdown <= 0) return false;
  return --fail_countdown == 0;
}

void* large_block_map(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  // Older systems refuse the prefault; their pages then fault in as they are first
  // written.
#ifdef MADV_POPULATE_WRITE
  madvise(p, bytes, MADV_POPULATE_WRITE);
#endif
  return p;
}

void large_block_unmap(void* block, size_t bytes) { munmap(block, bytes); }

namespace detail {
void alloc_failed(const std::source_location& loc, const char* name, const char* message) {
  char fn[128];
  const char* who = name ? name : function_name_of(loc, fn, sizeof fn);
  report_error(who, loc.file_name(), static_cast<int>(loc.line()), ERR_MEMORY, message);
}
}  // namespace detail

}  // namespace varnix
