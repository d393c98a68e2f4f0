// The row passes of the coordinate scans: the minimum and maximum of file words taken as
// they are byte-reversed give the values and the extremes of a reversal followed by the
// plain pass, bit for bit, at every length around the vector blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "server/native/coordinate_scans.h"
#include "server/native/data_files.h"

namespace varnix {
namespace {

TEST(CoordinateScans, ReversedRowIsTheReversalThenThePlainPass) {
  const float special[] = {-0.0f,
                           0.0f,
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::denorm_min()};
  for (long n : {0L, 1L, 7L, 31L, 32L, 33L, 63L, 64L, 95L, 257L, 1000L}) {
    for (int with_special = 0; with_special < 2; ++with_special) {
      std::vector<float> plain(static_cast<size_t>(n));
      uint32_t seed = static_cast<uint32_t>(n) + 11u;
      for (long i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        plain[static_cast<size_t>(i)] = static_cast<float>(static_cast<int32_t>(seed >> 9) - (1 << 22)) * 0.125f;
        if (with_special != 0 && seed % 7 == 0) plain[static_cast<size_t>(i)] = special[(seed >> 3) % 6];
      }
      std::vector<float> file = plain;
      reverse_units(file.data(), file.size(), 4);
      float lo_want = 1.0f, hi_want = -1.0f, lo = 1.0f, hi = -1.0f;
      row_min_max(plain.data(), n, &lo_want, &hi_want);
      reversed_row_min_max(file.data(), n, &lo, &hi);
      const auto what = testing::Message() << "n " << n << (with_special != 0 ? " with specials" : "");
      EXPECT_TRUE(plain.empty() || std::memcmp(file.data(), plain.data(), plain.size() * sizeof(float)) == 0) << what;
      EXPECT_EQ(std::memcmp(&lo, &lo_want, sizeof lo), 0) << what;
      EXPECT_EQ(std::memcmp(&hi, &hi_want, sizeof hi), 0) << what;
    }
  }
}

}  // namespace
}  // namespace varnix
