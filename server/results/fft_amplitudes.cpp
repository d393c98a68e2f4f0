/*
 * Turns a real time series into amplitude bins for plotting against frequency. fft_magnitudes and
 * fft_frequencies both take their transform length from spectrum_size, so for the same count their
 * n/2 + 1 entries line up index by index. The magnitudes are left as raw sums, not divided by the
 * length.
 */
#include "server/results/fft_amplitudes.h"

#include <cmath>
#include <complex>
#include <numbers>

#include "server/core/alloc.h"

namespace varnix {

int spectrum_size(int count) {
  // A count of 5 gives 8 and a count of 8 stays 8.
  if (count <= 1) return 1;
  // 2 to the ceiling of log2(count), counted exactly rather than through logarithms.
  int n = 1;
  while (n < count && n <= (1 << 29)) n <<= 1;
  return n;
}

// An in-place radix-2 transform: the bit-reversal permutation, then log2(n) passes of
// butterflies; the data stay in single precision, the twiddle factors are computed in
// double precision.
int fft_magnitudes(int count, const float* series, float* result) {
  const int n = spectrum_size(count);
  Array1<std::complex<float>> work;
  if (D1CALLOC(work, static_cast<size_t>(n), "fft_magnitudes") < 0) return -1;
  float sum = 0.0f;
  for (int j = 0; j < count; ++j) sum += series[j];
  const float mean = count > 0 ? sum / static_cast<float>(count) : 0.0f;
  for (int j = 0; j < count; ++j) work[static_cast<size_t>(j)] = {series[j] - mean, 0.0f};
  // j follows i with its bits reversed, by a carry that runs from the top bit down: for n = 8, i =
  // 1, 2, 3 gives j = 4, 2, 6. Swapping only when i < j keeps a pair from being exchanged back.
  for (int i = 1, j = 0; i < n; ++i) {
    int bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(work[static_cast<size_t>(i)], work[static_cast<size_t>(j)]);
  }
  for (int len = 2; len <= n; len <<= 1) {
    const double angle = -2.0 * std::numbers::pi / len;
    for (int start = 0; start < n; start += len) {
      for (int k = 0; k < len / 2; ++k) {
        const std::complex<float> w(static_cast<float>(std::cos(angle * k)), static_cast<float>(std::sin(angle * k)));
        std::complex<float>& a = work[static_cast<size_t>(start + k)];
        std::complex<float>& b = work[static_cast<size_t>(start + k + len / 2)];
        const std::complex<float> t = b * w;
        b = a - t;
        a = a + t;
      }
    }
  }
  // The input is real, so the bins above n/2 would mirror these.
  for (int k = 0; k <= n / 2; ++k) result[k] = std::abs(work[static_cast<size_t>(k)]);
  return 1;
}

int fft_frequencies(int count, float dt, int* nf, std::vector<float>* frequencies) {
  const int n = spectrum_size(count);
  *nf = static_cast<int>(n * 0.5 + 1);
  if (D1CALLOC(*frequencies, static_cast<size_t>(*nf), "fft_frequencies") < 0) return -1;
  // For 5 values at dt 0.5, n is 8 and the step 0.25, so the last of the 5 bins is 1.0, half the
  // sampling rate.
  const float step = dt != 0.0f ? 1.0f / (dt * static_cast<float>(n)) : 0.0f;
  for (int k = 0; k < *nf; ++k) (*frequencies)[static_cast<size_t>(k)] = static_cast<float>(k) * step;
  return 1;
}

}  // namespace varnix
