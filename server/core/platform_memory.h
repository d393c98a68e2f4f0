// The platform layer, memory side: blocks mapped from the system with their pages taken
// at once, and the small pool of helper threads that a hot pass over large arrays may
// share its work with. The server's commands stay on its one thread: a helper runs only
// inside plat_run_shares, touches only what it is handed, and is joined before it returns.
#pragma once

#include <cstddef>
#include <functional>

namespace varnix {

// ---- Helper threads ------------------------------------------------------------------------
// The shares a pass should split into: the processors this process may run on (a
// process pinned to one processor gets none beside its own thread), at most four.
unsigned plat_worker_count();
// Runs work(0) .. work(shares - 1) on the platform's worker pool (platform_pool.h) and
// returns when all have ended. Helpers take no signals. The work must be the same
// whichever thread runs a share: each share its own part of the arrays, and no globals.
void plat_run_shares(unsigned shares, const std::function<void(unsigned)>& work);

// ---- Mapped blocks -------------------------------------------------------------------------
// A fresh block of `bytes` zero bytes mapped from the system with every page already
// present (the prefault shared among the helpers), or nullptr when the system refuses
// it. Short of memory for the prefault, the pages are left to be taken as the block is
// first written, as without it.
void* plat_map_zeroed(size_t bytes);
void plat_unmap(void* block, size_t bytes);

// While one lives, the blocks this thread maps are left to take their pages as they are
// first written: for an array most of whose pages stay zero and unwritten (a row a node,
// written only for the few nodes that carry anything), the prefault would take and clear
// every page for nothing.
class PlatLazyPages {
 public:
  PlatLazyPages();
  ~PlatLazyPages();
  PlatLazyPages(const PlatLazyPages&) = delete;
  PlatLazyPages& operator=(const PlatLazyPages&) = delete;

 private:
  bool was_;
};

}  // namespace varnix
