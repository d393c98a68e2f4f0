#include "server/core/platform_memory.h"

#include "server/core/platform_pool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace varnix {

// ---- Helper threads ------------------------------------------------------------------------

namespace {
// More than four gain nothing on the passes that use them: the prefault, the largest,
// is then limited by the page allocator's own locks.
constexpr unsigned MAX_WORKERS = 4;
}  // namespace

unsigned plat_worker_count() { return std::clamp(plat_processor_count(), 1u, MAX_WORKERS); }

void plat_run_shares(unsigned shares, const std::function<void(unsigned)>& work) {
  // The shares run on the platform's one worker pool.
  plat_parallel_for(static_cast<int>(shares), [&](int s) { work(static_cast<unsigned>(s)); });
}

// ---- Mapped blocks -------------------------------------------------------------------------

namespace {
constexpr size_t MIN_PREFAULT_SHARE = size_t{1} << 20;

// Takes the pages of [p, p + bytes) so that they are present before the block is filled.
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
}  // namespace

void* plat_map_zeroed(size_t bytes) {
  if (bytes == 0) return nullptr;
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
  // Huge pages where the system grants them: a pass that jumps through a block of
  // millions of cells (the isosurface cut walks connectivity and values in cell order
  // across the whole part) touches far more 4 KB pages than the translation buffer holds.
  madvise(block, bytes, MADV_HUGEPAGE);
#endif
  // The kernel takes page faults of one mapping on several processors at once, and that
  // is most of the cost of a fresh block: its helpers share the prefault, in whole pages
  // of at least 1 MB each.
  char* p = static_cast<char*>(block);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const unsigned shares = static_cast<unsigned>(std::clamp<size_t>(bytes / MIN_PREFAULT_SHARE, 1, plat_worker_count()));
  const size_t share = (bytes / shares + page - 1) / page * page;
  plat_run_shares(shares, [&](unsigned s) {
    const size_t at = s * share;
    if (at < bytes) prefault_range(p + at, std::min(share, bytes - at));
  });
  return block;
}

void plat_unmap(void* block, size_t bytes) {
  if (block != nullptr && bytes > 0) munmap(block, bytes);
}

}  // namespace varnix
