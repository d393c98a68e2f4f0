#include "server/elements/eigen.h"

#include <cmath>
#include <cstdio>

namespace varnix {

/*
 * Cyclic Jacobi. Each sweep visits the upper-triangle entries (1,2), (1,3), (2,3) and
 * removes each with a plane rotation whose angle zeroes it; the rotations accumulate in v,
 * whose columns become the eigenvectors. The diagonal is kept in d and corrected through
 * z, which collects the sweep's corrections and is folded into b at the sweep's end, so
 * the estimates do not drift by rounding. The first three sweeps rotate only entries
 * above a threshold; from the fifth on, an entry too small to change either diagonal
 * value is set to zero without a rotation. A converged run sorts the eigenvalues into
 * descending order; after 50 sweeps the routine gives up and says so.
 */

namespace {

void rotate(float& x, float& y, float s, float tau) {
  const float g = x;
  const float h = y;
  x = g - s * (h + g * tau);
  y = h + s * (g - h * tau);
}

// The descending sort of a converged run: bubble passes from the end, a swap only for a
// strictly smaller value, the eigenvector columns swapped along.
void sort_descending(float d[4], float v[4][4]) {
  bool swapped = true;
  while (swapped) {
    swapped = false;
    for (int k = 2; k >= 1; --k) {
      if (d[k] < d[k + 1]) {
        const float t = d[k];
        d[k] = d[k + 1];
        d[k + 1] = t;
        for (int j = 1; j <= 3; ++j) {
          const float w = v[j][k];
          v[j][k] = v[j][k + 1];
          v[j][k + 1] = w;
        }
        swapped = true;
      }
    }
  }
}

void jacobi(float a[4][4], float d[4], float v[4][4], int* nrot, const char* routine) {
  float b[4];
  float z[4];
  for (int p = 1; p <= 3; ++p) {
    for (int q = 1; q <= 3; ++q) v[p][q] = p == q ? 1.0f : 0.0f;
    b[p] = d[p] = a[p][p];
    z[p] = 0.0f;
  }
  *nrot = 0;
  for (int sweep = 1; sweep <= 50; ++sweep) {
    float sum = 0.0f;
    for (int p = 1; p <= 2; ++p)
      for (int q = p + 1; q <= 3; ++q) sum += std::fabs(a[p][q]);
    if (sum == 0.0f || std::isnan(sum)) {
      sort_descending(d, v);
      return;
    }
    const float tresh = sweep < 4 ? 0.2f * sum / 9.0f : 0.0f;
    for (int p = 1; p <= 2; ++p) {
      for (int q = p + 1; q <= 3; ++q) {
        const float g = 100.0f * std::fabs(a[p][q]);
        const float dp = std::fabs(d[p]);
        const float dq = std::fabs(d[q]);
        if (sweep > 4 && static_cast<float>(dp + g) == dp && static_cast<float>(dq + g) == dq) {
          a[p][q] = 0.0f;
          continue;
        }
        if (!(std::fabs(a[p][q]) > tresh)) continue;
        float h = d[q] - d[p];
        float t;
        if (static_cast<float>(std::fabs(h) + g) == std::fabs(h)) {
          t = a[p][q] / h;
        } else {
          const float theta = 0.5f * h / a[p][q];
          t = 1.0f / (std::fabs(theta) + std::sqrt(theta * theta + 1.0f));
          if (theta < 0.0f) t = -t;
        }
        const float c = 1.0f / std::sqrt(t * t + 1.0f);
        const float s = t * c;
        const float tau = s / (1.0f + c);
        h = t * a[p][q];
        z[p] -= h;
        z[q] += h;
        d[p] -= h;
        d[q] += h;
        a[p][q] = 0.0f;
        for (int j = 1; j < p; ++j) rotate(a[j][p], a[j][q], s, tau);
        for (int j = p + 1; j < q; ++j) rotate(a[p][j], a[j][q], s, tau);
        for (int j = q + 1; j <= 3; ++j) rotate(a[p][j], a[q][j], s, tau);
        for (int j = 1; j <= 3; ++j) rotate(v[j][p], v[j][q], s, tau);
        ++*nrot;
      }
    }
    for (int p = 1; p <= 3; ++p) {
      b[p] += z[p];
      d[p] = b[p];
      z[p] = 0.0f;
    }
  }
  std::printf("Too many iterations in routine %s\n", routine);
}

}  // namespace

void pstress(float s11, float s22, float s33, float s12, float s13, float s23, float d[4], int* nrot) {
  float a[4][4] = {};
  a[1][1] = s11;
  a[2][2] = s22;
  a[3][3] = s33;
  a[1][2] = s12;
  a[1][3] = s13;
  a[2][3] = s23;
  float v[4][4];
  jacobi(a, d, v, nrot, "pstress");
}

void eigen(float a[4][4], float d[4], float v[4][4], int* nrot) { jacobi(a, d, v, nrot, "eigen"); }

}  // namespace varnix
