#include "server/core/platform_memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <vector>

namespace varnix {
namespace {

TEST(PlatformMemory, MappedBlocksAreWhollyPresentZeroAndWritable) {
  // Sizes that share their prefault unevenly among helpers, and end inside a page.
  for (size_t bytes : {size_t{2} << 20, (size_t{5} << 20) + 123, (size_t{40} << 20) + 4097}) {
    auto* p = static_cast<unsigned char*>(plat_map_zeroed(bytes));
    ASSERT_NE(p, nullptr) << bytes;
    size_t nonzero = 0;
    for (size_t at = 0; at < bytes; at += 4093) nonzero += p[at] != 0;
    nonzero += p[bytes - 1] != 0;
    EXPECT_EQ(nonzero, 0u) << bytes;
    std::memset(p, 0xA5, bytes);
    EXPECT_EQ(p[bytes - 1], 0xA5);
    plat_unmap(p, bytes);
  }
  EXPECT_EQ(plat_map_zeroed(0), nullptr);
}

// The process's mapped size in pages, the first field of its statm line.
// Read without the heap: a stream's buffer taken from the allocator could itself map
// memory between two readings.
long mapped_pages() {
  char text[64] = {};
  const int fd = open("/proc/self/statm", O_RDONLY);
  if (fd < 0) return -1;
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  long pages = -1;
  return got > 0 && std::sscanf(text, "%ld", &pages) == 1 ? pages : -1;
}

// Pages of [p, p + bytes) that are present.
size_t present_pages(void* p, size_t bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in((bytes + page - 1) / page);
  if (mincore(p, bytes, in.data()) != 0) return 0;
  size_t n = 0;
  for (unsigned char c : in) n += c & 1u;
  return n;
}

TEST(PlatformMemory, BlocksMappedInALazyScopeTakeOnlyThePagesWritten) {
  constexpr size_t kBytes = size_t{8} << 20;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  auto* eager = static_cast<unsigned char*>(plat_map_zeroed(kBytes));
  ASSERT_NE(eager, nullptr);
  EXPECT_EQ(present_pages(eager, kBytes), kBytes / page);
  plat_unmap(eager, kBytes);
  unsigned char* lazy = nullptr;
  {
    const PlatLazyPages outer;
    { const PlatLazyPages inner; }
    // The inner scope's end leaves the outer one in force.
    lazy = static_cast<unsigned char*>(plat_map_zeroed(kBytes));
  }
  ASSERT_NE(lazy, nullptr);
  EXPECT_EQ(present_pages(lazy, kBytes), 0u);
  lazy[kBytes - 1] = 7;
  EXPECT_GT(present_pages(lazy, kBytes), 0u);
  EXPECT_LT(present_pages(lazy, kBytes), kBytes / page);
  EXPECT_EQ(lazy[0], 0);
  EXPECT_EQ(lazy[kBytes - 1], 7);
  plat_unmap(lazy, kBytes);
  // Past the scope, blocks are wholly present again.
  eager = static_cast<unsigned char*>(plat_map_zeroed(kBytes));
  ASSERT_NE(eager, nullptr);
  EXPECT_EQ(present_pages(eager, kBytes), kBytes / page);
  plat_unmap(eager, kBytes);
}

TEST(PlatformMemory, LargeBlocksStartOnHugePagesAndGoBackWhole) {
  constexpr size_t kHuge = size_t{2} << 20;
  // A whole number of huge pages; the ints of 10^6 nodes + 1, short of a boundary by more
  // than a page (rounded up to it); one just past a boundary and one between two (their
  // small-page tails kept); and one below a huge page.
  const size_t sizes[] = {kHuge, size_t{4000004}, kHuge + 4096, size_t{3} << 20, size_t{1} << 20};
  // The blocks are left unfaulted, so that no worker of the pool runs in this test: a
  // worker woken for a run it does not join may still be taking memory of its own (a
  // sanitizer's thread cache) while the process's size is read.
  const PlatLazyPages lazy;
  for (size_t bytes : sizes) {
    void* p = plat_map_zeroed(bytes);
    ASSERT_NE(p, nullptr) << bytes;
    if (bytes >= kHuge) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kHuge, 0u) << bytes;
    }
    plat_unmap(p, bytes);
  }
  // What a block maps goes back with it: mapping and unmapping again and again leaves the
  // process as large as before (a tail or a trimmed end left mapped would add up).
  const long before = mapped_pages();
  ASSERT_GT(before, 0);
  for (int round = 0; round < 16; ++round)
    for (size_t bytes : sizes) plat_unmap(plat_map_zeroed(bytes), bytes);
  EXPECT_EQ(mapped_pages(), before);
}

TEST(PlatformMemory, EveryShareRunsOnceAndTheResultIsTheSerialOne) {
  EXPECT_GE(plat_worker_count(), 1u);
  EXPECT_LE(plat_worker_count(), 4u);
  // More shares than helpers, and fewer; each share writes only its own slice.
  for (unsigned shares : {1u, 3u, 11u}) {
    std::vector<int> slice(shares * 1000, 0);
    std::vector<std::atomic<int>> runs(shares);
    plat_run_shares(shares, [&](unsigned s) {
      runs[s].fetch_add(1);
      for (unsigned i = 0; i < 1000; ++i) slice[s * 1000 + i] = static_cast<int>(s * 1000 + i);
    });
    for (unsigned s = 0; s < shares; ++s) EXPECT_EQ(runs[s].load(), 1) << s;
    std::vector<int> serial(slice.size());
    std::iota(serial.begin(), serial.end(), 0);
    EXPECT_EQ(slice, serial) << shares;
  }
  plat_run_shares(0, [](unsigned) { ADD_FAILURE() << "no share to run"; });
}

}  // namespace
}  // namespace varnix
