// Double 3-vector steps the integrating kernels share: differences, lengths, and the unit
// vector that is zero (and refused) where the length is not above the double epsilon.
#pragma once

#include <cmath>

#include "server/core/utils.h"

namespace varnix::kernels {

inline void sub3(const double* a, const double* b, double* out) {
  for (int c = 0; c < 3; ++c) out[c] = a[c] - b[c];
}

inline double length3(const double* a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

// Normalises in place; a vector not longer than the double epsilon becomes 0 and false.
inline bool unit(double* a) {
  const double l = length3(a);
  if (l <= machine_epsilon_double) {
    a[0] = a[1] = a[2] = 0.0;
    return false;
  }
  for (int c = 0; c < 3; ++c) a[c] /= l;
  return true;
}

}  // namespace varnix::kernels
