#include "server/core/platform_memory.h"

#include <gtest/gtest.h>

#include <atomic>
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
