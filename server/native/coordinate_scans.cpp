#include "server/native/coordinate_scans.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#define VARNIX_SCANS_X86 1
#endif

// Both passes run beside a file read of the same values and must not take longer than
// a fraction of it. They keep several minimum/maximum chains in flight, four or eight
// lanes wide (eight on processors with AVX2, chosen once at run time); records of x, y, z
// are turned into rows four per 128-bit lane with three shuffles per row. Minima and
// maxima do not depend on the order they are taken in, so every path gives the same
// extents.

namespace varnix {

namespace {

void fold(float* lo, float* hi, const float* l, const float* h, int lanes) {
  for (int j = 0; j < lanes; ++j) {
    *lo = std::min(*lo, l[j]);
    *hi = std::max(*hi, h[j]);
  }
}

// The tail (or the whole, without vector units) one value at a time.
void row_scalar(const float* v, long from, long n, float* lo, float* hi) {
  for (long i = from; i < n; ++i) {
    *lo = std::min(*lo, v[i]);
    *hi = std::max(*hi, v[i]);
  }
}

template <bool kStore, bool kWiden>
void records_scalar(const gcoord_rec* c, long from, long k, float* x, float* y, float* z, float* lo, float* hi) {
  for (long i = from; i < k; ++i) {
    const float v[3] = {c[i].x, c[i].y, c[i].z};
    if constexpr (kStore) {
      x[i] = v[0];
      y[i] = v[1];
      z[i] = v[2];
    }
    if constexpr (kWiden)
      for (int q = 0; q < 3; ++q) {
        lo[q] = std::min(lo[q], v[q]);
        hi[q] = std::max(hi[q], v[q]);
      }
  }
}

#if defined(VARNIX_SCANS_X86)

long row_sse(const float* v, long n, float* lo, float* hi) {
  long i = 0;
  if (n < 16) return 0;
  __m128 l0 = _mm_set1_ps(*lo), l1 = l0, l2 = l0, l3 = l0;
  __m128 h0 = _mm_set1_ps(*hi), h1 = h0, h2 = h0, h3 = h0;
  for (; i + 16 <= n; i += 16) {
    const __m128 a = _mm_loadu_ps(v + i), b = _mm_loadu_ps(v + i + 4);
    const __m128 c = _mm_loadu_ps(v + i + 8), d = _mm_loadu_ps(v + i + 12);
    l0 = _mm_min_ps(l0, a), h0 = _mm_max_ps(h0, a);
    l1 = _mm_min_ps(l1, b), h1 = _mm_max_ps(h1, b);
    l2 = _mm_min_ps(l2, c), h2 = _mm_max_ps(h2, c);
    l3 = _mm_min_ps(l3, d), h3 = _mm_max_ps(h3, d);
  }
  float l[4], h[4];
  _mm_storeu_ps(l, _mm_min_ps(_mm_min_ps(l0, l1), _mm_min_ps(l2, l3)));
  _mm_storeu_ps(h, _mm_max_ps(_mm_max_ps(h0, h1), _mm_max_ps(h2, h3)));
  fold(lo, hi, l, h, 4);
  return i;
}

__attribute__((target("avx2"))) long row_avx2(const float* v, long n, float* lo, float* hi) {
  long i = 0;
  if (n < 32) return 0;
  __m256 l0 = _mm256_set1_ps(*lo), l1 = l0, l2 = l0, l3 = l0;
  __m256 h0 = _mm256_set1_ps(*hi), h1 = h0, h2 = h0, h3 = h0;
  for (; i + 32 <= n; i += 32) {
    const __m256 a = _mm256_loadu_ps(v + i), b = _mm256_loadu_ps(v + i + 8);
    const __m256 c = _mm256_loadu_ps(v + i + 16), d = _mm256_loadu_ps(v + i + 24);
    l0 = _mm256_min_ps(l0, a), h0 = _mm256_max_ps(h0, a);
    l1 = _mm256_min_ps(l1, b), h1 = _mm256_max_ps(h1, b);
    l2 = _mm256_min_ps(l2, c), h2 = _mm256_max_ps(h2, c);
    l3 = _mm256_min_ps(l3, d), h3 = _mm256_max_ps(h3, d);
  }
  float l[8], h[8];
  _mm256_storeu_ps(l, _mm256_min_ps(_mm256_min_ps(l0, l1), _mm256_min_ps(l2, l3)));
  _mm256_storeu_ps(h, _mm256_max_ps(_mm256_max_ps(h0, h1), _mm256_max_ps(h2, h3)));
  fold(lo, hi, l, h, 8);
  return i;
}

// Four records in a, b, d (x0 y0 z0 x1 | y1 z1 x2 y2 | z2 x3 y3 z3) as their x, y, z.
#define VARNIX_RECORDS_TO_XYZ(shuffle, a, b, d, vx, vy, vz)                                                   \
  const auto vx = shuffle(shuffle(a, a, _MM_SHUFFLE(3, 3, 0, 0)), shuffle(b, d, _MM_SHUFFLE(1, 1, 2, 2)),    \
                          _MM_SHUFFLE(2, 0, 2, 0));                                                          \
  const auto vy = shuffle(shuffle(a, b, _MM_SHUFFLE(0, 0, 1, 1)), shuffle(b, d, _MM_SHUFFLE(2, 2, 3, 3)),    \
                          _MM_SHUFFLE(2, 0, 2, 0));                                                          \
  const auto vz = shuffle(shuffle(a, b, _MM_SHUFFLE(1, 1, 2, 2)), shuffle(d, d, _MM_SHUFFLE(3, 3, 0, 0)),    \
                          _MM_SHUFFLE(2, 0, 2, 0))

template <bool kStore, bool kWiden>
long records_sse(const gcoord_rec* c, long k, float* x, float* y, float* z, float* lo, float* hi) {
  long i = 0;
  if (k < 4) return 0;
  __m128 lx = _mm_set1_ps(lo[0]), ly = _mm_set1_ps(lo[1]), lz = _mm_set1_ps(lo[2]);
  __m128 hx = _mm_set1_ps(hi[0]), hy = _mm_set1_ps(hi[1]), hz = _mm_set1_ps(hi[2]);
  for (; i + 4 <= k; i += 4) {
    const float* p = &c[i].x;
    const __m128 a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 4), d = _mm_loadu_ps(p + 8);
    VARNIX_RECORDS_TO_XYZ(_mm_shuffle_ps, a, b, d, vx, vy, vz);
    if constexpr (kStore) {
      _mm_storeu_ps(x + i, vx);
      _mm_storeu_ps(y + i, vy);
      _mm_storeu_ps(z + i, vz);
    }
    if constexpr (kWiden) {
      lx = _mm_min_ps(lx, vx), hx = _mm_max_ps(hx, vx);
      ly = _mm_min_ps(ly, vy), hy = _mm_max_ps(hy, vy);
      lz = _mm_min_ps(lz, vz), hz = _mm_max_ps(hz, vz);
    }
  }
  if constexpr (kWiden) {
    const __m128 vl[3] = {lx, ly, lz}, vh[3] = {hx, hy, hz};
    for (int q = 0; q < 3; ++q) {
      float l[4], h[4];
      _mm_storeu_ps(l, vl[q]);
      _mm_storeu_ps(h, vh[q]);
      fold(&lo[q], &hi[q], l, h, 4);
    }
  }
  return i;
}

// Eight records: records 0-3 in the low 128-bit lanes and 4-7 in the high ones, so that
// the in-lane shuffles give x0..x7 in order.
template <bool kStore, bool kWiden>
__attribute__((target("avx2"))) long records_avx2(const gcoord_rec* c, long k, float* x, float* y, float* z,
                                                  float* lo, float* hi) {
  long i = 0;
  if (k < 8) return 0;
  __m256 lx = _mm256_set1_ps(lo[0]), ly = _mm256_set1_ps(lo[1]), lz = _mm256_set1_ps(lo[2]);
  __m256 hx = _mm256_set1_ps(hi[0]), hy = _mm256_set1_ps(hi[1]), hz = _mm256_set1_ps(hi[2]);
  for (; i + 8 <= k; i += 8) {
    const float* p = &c[i].x;
    const __m256 a = _mm256_loadu2_m128(p + 12, p), b = _mm256_loadu2_m128(p + 16, p + 4);
    const __m256 d = _mm256_loadu2_m128(p + 20, p + 8);
    VARNIX_RECORDS_TO_XYZ(_mm256_shuffle_ps, a, b, d, vx, vy, vz);
    if constexpr (kStore) {
      _mm256_storeu_ps(x + i, vx);
      _mm256_storeu_ps(y + i, vy);
      _mm256_storeu_ps(z + i, vz);
    }
    if constexpr (kWiden) {
      lx = _mm256_min_ps(lx, vx), hx = _mm256_max_ps(hx, vx);
      ly = _mm256_min_ps(ly, vy), hy = _mm256_max_ps(hy, vy);
      lz = _mm256_min_ps(lz, vz), hz = _mm256_max_ps(hz, vz);
    }
  }
  if constexpr (kWiden) {
    const __m256 vl[3] = {lx, ly, lz}, vh[3] = {hx, hy, hz};
    for (int q = 0; q < 3; ++q) {
      float l[8], h[8];
      _mm256_storeu_ps(l, vl[q]);
      _mm256_storeu_ps(h, vh[q]);
      fold(&lo[q], &hi[q], l, h, 8);
    }
  }
  return i;
}

bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

#endif

template <bool kStore, bool kWiden>
void records_pass(const gcoord_rec* c, long k, float* x, float* y, float* z, float* lo, float* hi) {
  long done = 0;
#if defined(VARNIX_SCANS_X86)
  done = have_avx2() ? records_avx2<kStore, kWiden>(c, k, x, y, z, lo, hi)
                     : records_sse<kStore, kWiden>(c, k, x, y, z, lo, hi);
#endif
  records_scalar<kStore, kWiden>(c, done, k, x, y, z, lo, hi);
}

}  // namespace

void row_min_max(const float* v, long n, float* lo, float* hi) {
  long done = 0;
#if defined(VARNIX_SCANS_X86)
  done = have_avx2() ? row_avx2(v, n, lo, hi) : row_sse(v, n, lo, hi);
#endif
  row_scalar(v, done, n, lo, hi);
}

void records_min_max(const gcoord_rec* c, long k, float* x, float* y, float* z, bool store, float* extents) {
  float lo[3] = {}, hi[3] = {};
  if (extents != nullptr)
    for (int q = 0; q < 3; ++q) {
      lo[q] = extents[2 * q];
      hi[q] = extents[2 * q + 1];
    }
  if (store && extents != nullptr) records_pass<true, true>(c, k, x, y, z, lo, hi);
  else if (store) records_pass<true, false>(c, k, x, y, z, lo, hi);
  else if (extents != nullptr) records_pass<false, true>(c, k, x, y, z, lo, hi);
  if (extents != nullptr)
    for (int q = 0; q < 3; ++q) {
      extents[2 * q] = lo[q];
      extents[2 * q + 1] = hi[q];
    }
}

}  // namespace varnix
