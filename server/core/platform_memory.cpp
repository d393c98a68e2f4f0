#include "server/core/platform_memory.h"

#include "server/core/platform_pool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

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

// Set while a PlatLazyPages lives on this thread: its blocks skip the prefault.
thread_local bool lazy_pages = false;

// The system's huge page (2 MB on x86-64 and most arm64 systems).
constexpr size_t HUGE_PAGE = size_t{2} << 20;

// The length a block of `bytes` is mapped with. A huge page is granted only to a whole
// aligned 2 MB run inside the mapping, and taking the pages of the 4 KB rest costs several
// times as much a byte: an array of 10^6 ints (4 MB and 4 bytes) would take almost half its
// memory in small pages. So the length goes up to whole huge pages when that adds at most
// an eighth; a block just past a boundary (2.1 MB) keeps its small-page tail instead of
// doubling. plat_unmap works the same length out from the same size.
size_t mapped_length(size_t bytes) {
  const size_t whole = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
  return bytes >= HUGE_PAGE && whole - bytes <= bytes / 8 ? whole : bytes;
}

// A mapping of `length` bytes that starts on a huge-page boundary (the first pages of a
// block are then huge ones as well): a run one huge page longer is mapped and its ends
// beyond the aligned block are given back. Unaligned, as the system gives it, when that
// longer run cannot be had.
void* map_aligned(size_t length) {
  constexpr int prot = PROT_READ | PROT_WRITE, flags = MAP_PRIVATE | MAP_ANONYMOUS;
  if (length >= HUGE_PAGE) {
    void* run = mmap(nullptr, length + HUGE_PAGE, prot, flags, -1, 0);
    if (run != MAP_FAILED) {
      const uintptr_t from = reinterpret_cast<uintptr_t>(run);
      const uintptr_t at = (from + HUGE_PAGE - 1) & ~uintptr_t{HUGE_PAGE - 1};
      if (at > from) munmap(run, at - from);
      const uintptr_t end = at + length, run_end = from + length + HUGE_PAGE;
      if (run_end > end) munmap(reinterpret_cast<void*>(end), run_end - end);
      return reinterpret_cast<void*>(at);
    }
  }
  void* block = mmap(nullptr, length, prot, flags, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}
}  // namespace

PlatLazyPages::PlatLazyPages() : was_(lazy_pages) { lazy_pages = true; }
PlatLazyPages::~PlatLazyPages() { lazy_pages = was_; }

void* plat_map_zeroed(size_t bytes) {
  if (bytes == 0) return nullptr;
  const size_t length = mapped_length(bytes);
  void* block = map_aligned(length);
  if (block == nullptr) return nullptr;
#ifdef MADV_HUGEPAGE
  // Huge pages where the system grants them: a pass that jumps through a block of
  // millions of cells (the isosurface cut walks connectivity and values in cell order
  // across the whole part) touches far more 4 KB pages than the translation buffer holds.
  madvise(block, length, MADV_HUGEPAGE);
#endif
  if (lazy_pages) return block;
  // The kernel takes page faults of one mapping on several processors at once, and that
  // is most of the cost of a fresh block: its helpers share the prefault, in whole pages
  // of at least 1 MB each (whole huge pages, where the block has them).
  char* p = static_cast<char*>(block);
  const size_t page = length >= HUGE_PAGE ? HUGE_PAGE : static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const unsigned shares =
      static_cast<unsigned>(std::clamp<size_t>(length / MIN_PREFAULT_SHARE, 1, plat_worker_count()));
  const size_t share = (length / shares + page - 1) / page * page;
  plat_run_shares(shares, [&](unsigned s) {
    const size_t at = s * share;
    if (at < length) prefault_range(p + at, std::min(share, length - at));
  });
  return block;
}

void plat_unmap(void* block, size_t bytes) {
  if (block != nullptr && bytes > 0) munmap(block, mapped_length(bytes));
}

}  // namespace varnix
