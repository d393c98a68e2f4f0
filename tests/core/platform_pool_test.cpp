#include "server/core/platform_pool.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace varnix {
namespace {

// A run returns only when every task of it has run, and each task runs once, also right
// after the pool was resized (its workers stopped and started again while the run count
// stood above 0: a fresh worker once took that count for a new run and left the caller
// waiting on one worker too few).
TEST(PlatformPool, EveryRunWaitsForAllItsTasksAcrossResizes) {
  for (int round = 0; round < 200; ++round) {
    plat_pool_set_size(round % 2 == 0 ? 4 : 3);
    for (int run = 0; run < 3; ++run) {
      std::vector<std::atomic<int>> seen(64);
      std::atomic<int> running{0};
      plat_parallel_for(64, [&](int i) {
        running.fetch_add(1);
        if (i % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        seen[static_cast<size_t>(i)].fetch_add(1);
        running.fetch_sub(1);
      });
      ASSERT_EQ(running.load(), 0) << "round " << round << " run " << run;
      for (int i = 0; i < 64; ++i) ASSERT_EQ(seen[static_cast<size_t>(i)].load(), 1) << i;
    }
  }
  plat_pool_set_size(1);
}

// Workers are woken only as far as the processors reach beside the caller: a process held
// to one processor runs every task of a full pool's run on the caller (a woken worker
// would only take turns with it), each task once.
TEST(PlatformPool, HeldToOneProcessorTheCallerRunsEveryTask) {
  cpu_set_t had;
  ASSERT_EQ(sched_getaffinity(0, sizeof had, &had), 0);
  int first = 0;
  while (!CPU_ISSET(first, &had)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  plat_pool_set_size(PLAT_POOL_MAX);
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::atomic<int>> seen(64);
  std::atomic<int> elsewhere{0};
  for (int run = 0; run < 20; ++run)
    plat_parallel_for(64, [&](int i) {
      if (std::this_thread::get_id() != caller) elsewhere.fetch_add(1);
      // The caller's sleep leaves the processor to any worker woken.
      if (i % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      seen[static_cast<size_t>(i)].fetch_add(1);
    });
  ASSERT_EQ(sched_setaffinity(0, sizeof had, &had), 0);
  plat_pool_set_size(1);
  EXPECT_EQ(elsewhere.load(), 0);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)].load(), 20) << i;
}

}  // namespace
}  // namespace varnix
