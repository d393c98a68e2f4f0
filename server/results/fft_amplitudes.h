// Amplitude spectra of the time series of the queries over time: the magnitudes of the
// discrete Fourier transform of a series (mean removed, padded to a power of two) and the
// frequencies of its bins.
#pragma once

#include <vector>

namespace varnix {

// The transform size of a series of `count` values: the smallest power of two not below it
// (1 for a count of 1 or less).
int spectrum_size(int count);

// The n/2 + 1 bin magnitudes of the series into result (which holds them). 1, or -1 when
// the work array cannot be had (error 1 reported).
int fft_magnitudes(int count, const float* series, float* result);

// The nf = n/2 + 1 bin frequencies k / (dt n) into frequencies. With dt 0 (one time) the
// frequency step has no finite value: every frequency is 0. 1, or -1 when the array cannot
// be had (error 1 reported).
int fft_frequencies(int count, float dt, int* nf, std::vector<float>* frequencies);

}  // namespace varnix
