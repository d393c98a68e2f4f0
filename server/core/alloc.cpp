#include "server/core/alloc.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <thread>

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

namespace {
// Touches the pages of [p, p + bytes) so that they are present before the block is filled.
void prefault_range(char* p, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  if (madvise(p, bytes, MADV_POPULATE_WRITE) == 0) return;
  // Short of memory: the pages are left to fault in as they are filled, as without it.
  if (errno != EINVAL) return;
#endif
  // Older systems do not know the prefault: one write per page takes the page just the
  // same. The pages are fresh and zero, so writing zero changes nothing.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  for (size_t at = 0; at < bytes; at += page) static_cast<volatile char*>(p)[at] = 0;
}

// The kernel takes page faults of one mapping on several processors at once, and that
// is most of the cost of a fresh block: a few helpers share the prefault of a large one.
// More than four gain nothing, the page allocator's own locks being the limit then.
constexpr unsigned MAX_PREFAULT_THREADS = 4;
constexpr size_t MIN_PREFAULT_SHARE = size_t{1} << 20;

void prefault(void* block, size_t bytes) {
  char* p = static_cast<char*>(block);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  unsigned shares = std::min<unsigned>(MAX_PREFAULT_THREADS, std::max(1u, std::thread::hardware_concurrency()));
  shares = static_cast<unsigned>(std::min<size_t>(shares, std::max<size_t>(1, bytes / MIN_PREFAULT_SHARE)));
  const size_t share = (bytes / shares + page - 1) / page * page;
  std::thread helper[MAX_PREFAULT_THREADS];
  size_t at = share;  // the caller takes the first share itself
  for (unsigned i = 1; i < shares && at < bytes; ++i, at += share) {
    const size_t len = std::min(share, bytes - at);
    try {
      helper[i] = std::thread(prefault_range, p + at, len);
    } catch (const std::exception&) {
      prefault_range(p + at, len);  // no thread to be had: the caller does it
    }
  }
  prefault_range(p, std::min(share, bytes));
  for (std::thread& t : helper)
    if (t.joinable()) t.join();
}
}  // namespace

void* large_block_map(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  prefault(p, bytes);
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
