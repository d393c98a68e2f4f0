/*
 * Has read_units_shared read back a run of 32-bit words that lies between a 12-byte head and a
 * 4-byte tail. The fixture writes the file anew for each test, in the host's byte order or the
 * other one, and sets swap_bytes to match. Two callbacks tie the reading to the test: one gives
 * the place where a share's units go, the other is told which units have arrived.
 */
#include "server/native/shared_read.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include "server/session/options.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

// A run long enough to be shared among the helpers, behind a 12-byte head.
constexpr long kWords = 3 * 100003;

class SharedRead : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    test::reset_all_state();
    swap_bytes = GetParam() ? 1 : 0;
    std::vector<int32_t> words(kWords);
    for (long i = 0; i < kWords; ++i) words[static_cast<size_t>(i)] = static_cast<int32_t>(7 * i + 1);
    test::FixtureWriter w(test::FileForm::CBinary, GetParam());
    w.raw("head-of-file").ints(words).raw("tail");
    path = dir.put("run.bin", w.bytes());
  }
  test::TempDir dir;
  std::string path;
};

TEST_P(SharedRead, EveryUnitArrivesOnceInItsPlaceAndTheStreamStandsPastTheRun) {
  // With a single share the run would not be split and the counts below would prove nothing about
  // sharing.
  ASSERT_GT(shared_read_shares(kWords / 3, 12), 1u);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<int32_t> out(kWords, -1);
  std::vector<int> seen(kWords / 3, 0);
  // Helpers may report at the same time, so the counts are kept under a lock.
  std::mutex m;
  EXPECT_EQ(read_units_shared(
                f, 12, 12, kWords / 3, [&](unsigned, long first, long) { return out.data() + 3 * first; },
                [&](unsigned, long first, long k) {
                  std::lock_guard<std::mutex> lock(m);
                  for (long u = first; u < first + k; ++u) ++seen[static_cast<size_t>(u)];
                }),
            0);
  for (long i = 0; i < kWords; ++i) ASSERT_EQ(out[static_cast<size_t>(i)], 7 * i + 1) << i;
  for (int s : seen) ASSERT_EQ(s, 1);
  char tail[5] = {};
  EXPECT_EQ(std::fread(tail, 1, 4, f), 4u);
  EXPECT_STREQ(tail, "tail");
  std::fclose(f);
}

TEST_P(SharedRead, ARunBeyondTheFileIsAShortRead) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<int32_t> out(kWords + 300);
  // The run has 300009 words and only the 4 bytes of the tail follow it, so 300 more cannot be
  // filled.
  EXPECT_EQ(read_units_shared(
                f, 12, 4, kWords + 300, [&](unsigned, long first, long) { return out.data() + first; },
                [](unsigned, long, long) {}),
            3);
  std::fclose(f);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, SharedRead, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Foreign" : "Native"; });

}  // namespace
}  // namespace varnix
