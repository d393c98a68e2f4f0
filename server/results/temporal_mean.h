// "compute temporal mean": the time average of a scalar or vector over a range of steps,
// kept as values only (the recompute engine never replays it).
#pragma once

namespace varnix {

// Handler of "compute temporal mean".
void compute_temporal_mean();

// R's values on the listed parts: the mean of I (kind 0 scalar, 1 vector) over the steps
// first..last (clamped to R's time set) by the trapezoidal rule; a single step copies.
// The server's time and what I depends on come back to the client's time on every
// return. 0, the error number of a failed allocation, or a failed update's status.
int temp_mean(int count, const int* parts, int kind, int input, int result, int first, int last);

}  // namespace varnix
