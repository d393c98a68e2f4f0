// The size of a benchmark's model, set from outside: VARNIX_BENCH_CELLS=N asks the
// geometry, isosurface, clip and variable benchmarks for a model of about N cells (or N
// values) instead of their default, up to 10^8 and beyond on a machine with the memory;
// and the peak resident memory of the process, for a bytes-per-cell counter.
#pragma once

#include <sys/resource.h>

#include <cmath>
#include <cstdlib>

namespace varnix::bench {

// The cells asked for, or `fallback` when VARNIX_BENCH_CELLS is unset or not a count.
inline long bench_cells(long fallback) {
  const char* s = std::getenv("VARNIX_BENCH_CELLS");
  if (s == nullptr) return fallback;
  char* end = nullptr;
  const double n = std::strtod(s, &end);  // "1e8" reads as well as "100000000"
  if (end == s || !(n >= 1.0) || n > 4e9) return fallback;
  return static_cast<long>(n);
}

// Cells along each axis of a cube of about bench_cells(fallback) cells.
inline int cube_side(long fallback) {
  return static_cast<int>(std::lround(std::cbrt(static_cast<double>(bench_cells(fallback)))));
}

// The largest resident set the process has had, in bytes.
inline double peak_resident_bytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) * 1024.0;
}

}  // namespace varnix::bench
