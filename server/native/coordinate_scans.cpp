#include "server/native/coordinate_scans.h"

#include <algorithm>

#include "server/native/data_files.h"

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

// One body serves both widths: P is the intrinsics' prefix (_mm, _mm256), V the vector
// type and W its lanes; LOAD(p) gives the W values at p (and may write them back).
#define VARNIX_ROW_BODY(P, V, W, LOAD)                                  \
  long i = 0;                                                           \
  if (n < 4 * (W)) return 0;                                            \
  V l0 = P##_set1_ps(*lo), l1 = l0, l2 = l0, l3 = l0;                   \
  V h0 = P##_set1_ps(*hi), h1 = h0, h2 = h0, h3 = h0;                   \
  for (; i + 4 * (W) <= n; i += 4 * (W)) {                              \
    const V a = LOAD(v + i), b = LOAD(v + i + (W));                     \
    const V c = LOAD(v + i + 2 * (W)), d = LOAD(v + i + 3 * (W));       \
    l0 = P##_min_ps(l0, a), h0 = P##_max_ps(h0, a);                     \
    l1 = P##_min_ps(l1, b), h1 = P##_max_ps(h1, b);                     \
    l2 = P##_min_ps(l2, c), h2 = P##_max_ps(h2, c);                     \
    l3 = P##_min_ps(l3, d), h3 = P##_max_ps(h3, d);                     \
  }                                                                     \
  float l[W], h[W];                                                     \
  P##_storeu_ps(l, P##_min_ps(P##_min_ps(l0, l1), P##_min_ps(l2, l3))); \
  P##_storeu_ps(h, P##_max_ps(P##_max_ps(h0, h1), P##_max_ps(h2, h3))); \
  fold(lo, hi, l, h, W);                                                \
  return i

// Records: LOAD(p, k) gives the k-th vector of a group of W records, laid out so that
// lane j of the three vectors holds records j of each 128-bit lane's four (x0 y0 z0 x1 |
// y1 z1 x2 y2 | z2 x3 y3 z3); three in-lane shuffles per row then give x, y and z in order.
#define VARNIX_RECORDS_BODY(P, V, W, LOAD)                                                               \
  long i = 0;                                                                                            \
  if (k < (W)) return 0;                                                                                 \
  V lx = P##_set1_ps(lo[0]), ly = P##_set1_ps(lo[1]), lz = P##_set1_ps(lo[2]);                           \
  V hx = P##_set1_ps(hi[0]), hy = P##_set1_ps(hi[1]), hz = P##_set1_ps(hi[2]);                           \
  for (; i + (W) <= k; i += (W)) {                                                                       \
    const float* p = &c[i].x;                                                                            \
    const V a = LOAD(p, 0), b = LOAD(p, 1), d = LOAD(p, 2);                                              \
    const V vx = P##_shuffle_ps(P##_shuffle_ps(a, a, _MM_SHUFFLE(3, 3, 0, 0)),                           \
                                P##_shuffle_ps(b, d, _MM_SHUFFLE(1, 1, 2, 2)), _MM_SHUFFLE(2, 0, 2, 0)); \
    const V vy = P##_shuffle_ps(P##_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 1, 1)),                           \
                                P##_shuffle_ps(b, d, _MM_SHUFFLE(2, 2, 3, 3)), _MM_SHUFFLE(2, 0, 2, 0)); \
    const V vz = P##_shuffle_ps(P##_shuffle_ps(a, b, _MM_SHUFFLE(1, 1, 2, 2)),                           \
                                P##_shuffle_ps(d, d, _MM_SHUFFLE(3, 3, 0, 0)), _MM_SHUFFLE(2, 0, 2, 0)); \
    if constexpr (kStore) {                                                                              \
      P##_storeu_ps(x + i, vx), P##_storeu_ps(y + i, vy), P##_storeu_ps(z + i, vz);                      \
    }                                                                                                    \
    if constexpr (kWiden) {                                                                              \
      lx = P##_min_ps(lx, vx), hx = P##_max_ps(hx, vx);                                                  \
      ly = P##_min_ps(ly, vy), hy = P##_max_ps(hy, vy);                                                  \
      lz = P##_min_ps(lz, vz), hz = P##_max_ps(hz, vz);                                                  \
    }                                                                                                    \
  }                                                                                                      \
  if constexpr (kWiden) {                                                                                \
    const V vl[3] = {lx, ly, lz}, vh[3] = {hx, hy, hz};                                                  \
    for (int q = 0; q < 3; ++q) {                                                                        \
      float l[W], h[W];                                                                                  \
      P##_storeu_ps(l, vl[q]);                                                                           \
      P##_storeu_ps(h, vh[q]);                                                                           \
      fold(&lo[q], &hi[q], l, h, W);                                                                     \
    }                                                                                                    \
  }                                                                                                      \
  return i

#define VARNIX_LOAD_SSE(p, k) _mm_loadu_ps((p) + 4 * (k))
// Records 0-3 in the low 128-bit lanes, 4-7 in the high ones.
#define VARNIX_LOAD_AVX2(p, k) _mm256_loadu2_m128((p) + 12 + 4 * (k), (p) + 4 * (k))

long row_sse(const float* v, long n, float* lo, float* hi) { VARNIX_ROW_BODY(_mm, __m128, 4, _mm_loadu_ps); }

__attribute__((target("avx2"))) long row_avx2(const float* v, long n, float* lo, float* hi) {
  VARNIX_ROW_BODY(_mm256, __m256, 8, _mm256_loadu_ps);
}

// Eight file words at p byte-reversed in place, and their values.
__attribute__((target("avx2"))) inline __m256 load_reversed(float* p) {
  const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5, 4,
                                         11, 10, 9, 8, 15, 14, 13, 12);
  const __m256i w = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), order);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), w);
  return _mm256_castsi256_ps(w);
}

// row_avx2 over values that are byte-reversed on the way: the same chains, so the same
// minima and maxima.
__attribute__((target("avx2"))) long reversed_row_avx2(float* v, long n, float* lo, float* hi) {
  VARNIX_ROW_BODY(_mm256, __m256, 8, load_reversed);
}

template <bool kStore, bool kWiden>
long records_sse(const gcoord_rec* c, long k, float* x, float* y, float* z, float* lo, float* hi) {
  VARNIX_RECORDS_BODY(_mm, __m128, 4, VARNIX_LOAD_SSE);
}

template <bool kStore, bool kWiden>
__attribute__((target("avx2"))) long records_avx2(const gcoord_rec* c, long k, float* x, float* y, float* z, float* lo,
                                                  float* hi) {
  VARNIX_RECORDS_BODY(_mm256, __m256, 8, VARNIX_LOAD_AVX2);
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

void reversed_row_min_max(float* v, long n, float* lo, float* hi) {
  long done = 0;
#if defined(VARNIX_SCANS_X86)
  if (have_avx2()) done = reversed_row_avx2(v, n, lo, hi);
#endif
  reverse_units(v + done, static_cast<size_t>(n - done), 4);
  row_min_max(v + done, n - done, lo, hi);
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

void blend_values(float* out, const float* x, const float* y, long n, float a, float b) {
  long i = 0;
#if defined(VARNIX_SCANS_X86)
  const __m128 va = _mm_set1_ps(a), vb = _mm_set1_ps(b);
  for (; i + 4 <= n; i += 4)
    _mm_storeu_ps(out + i, _mm_add_ps(_mm_mul_ps(va, _mm_loadu_ps(x + i)), _mm_mul_ps(vb, _mm_loadu_ps(y + i))));
#endif
  for (; i < n; ++i) out[i] = a * x[i] + b * y[i];
}

void blend_records(gcoord_rec* b, const gcoord_rec* c, long k, float e, float f) {
  blend_values(&b->x, &b->x, &c->x, 3 * k, e, f);
}

}  // namespace varnix
