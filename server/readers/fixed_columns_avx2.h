// Conversions of fixed-column fields in 256-bit vectors, for the machines that have AVX2:
// compiled for it function by function (the rest of the server stays SSE2), and taken only
// where fixed_avx2() says so. Each gives exactly what its SSE2 form in fixed_columns.h
// gives; fixed_avx2_allowed set to false keeps the SSE2 forms, so that tests run both.
#pragma once

#include <cstdint>

#include "server/readers/fixed_columns.h"

#if defined(__SSE2__) && defined(__GNUC__)
#include <immintrin.h>
#define VARNIX_FIXED_AVX2 1
#endif

namespace varnix {

// Whether the AVX2 forms may be taken (they are, when the machine has them).
inline bool fixed_avx2_allowed = true;

inline bool fixed_avx2() {
#if defined(VARNIX_FIXED_AVX2)
  static const bool has = __builtin_cpu_supports("avx2");
  return has && fixed_avx2_allowed;
#else
  return false;
#endif
}

#if defined(VARNIX_FIXED_AVX2)
// writers_exponent_pair<20>: the two fields' first sixteen characters in the two halves of
// one vector, checked in one pass, their digits folded by byte multiply-adds (two digits,
// then four, then eight) in place of widening each half to 16-bit lanes first.
[[gnu::target("avx2")]] inline bool writers_exponent_pair20_avx2(const char* f0, const char* f1, float* to) {
  using namespace fixed_detail;
  const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(load16(f0)), load16(f1), 1);
  // Each byte less the least it may be, at most the span it may take, as in the SSE2 form.
  const __m256i base = _mm256_setr_epi8(' ', ' ', '0', '.', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0',
                                        ' ', ' ', '0', '.', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0');
  const __m256i span = _mm256_setr_epi8(0, 0, 9, 0, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,  //
                                        0, 0, 9, 0, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9);
  const __m256i sign_byte = _mm256_setr_epi8(0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                             0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i minus = _mm256_and_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('-')), sign_byte);
  const __m256i t = _mm256_sub_epi8(v, base);
  const __m256i ok = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(t, span), span), minus);
  uint32_t e0, e1;
  const __m128i tails_ok = exponent_tails20(f0, f1, &e0, &e1);
  if (_mm256_movemask_epi8(ok) != -1 || (_mm_movemask_epi8(tails_ok) & 0xFF) != 0xFF) return false;
  const int s0 = pair_scale<12>(e0), s1 = pair_scale<12>(e1);
  if (static_cast<unsigned>(s0 + 22) > 44 || static_cast<unsigned>(s1 + 22) > 44) return false;
  // Digit pairs [0, lead, then the fraction's twelve digits two by two], then fours [lead,
  // f0-f3, f4-f7, f8-f11], then A = lead 10^4 + f0-f3 and B = f4-f11 of each half.
  const __m256i nibbles = _mm256_and_si256(v, _mm256_set1_epi8(0x0F));
  const __m256i pair_w = _mm256_setr_epi8(0, 0, 1, 0, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1,  //
                                          0, 0, 1, 0, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1);
  const __m256i fours = _mm256_madd_epi16(_mm256_maddubs_epi16(nibbles, pair_w), _mm256_set1_epi32(0x00010064));
  const __m256i groups = _mm256_madd_epi16(_mm256_packs_epi32(fours, fours), _mm256_set1_epi32(0x0001'2710));
  const __m128i ab =
      _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(groups, _mm256_setr_epi32(0, 4, 1, 5, 0, 0, 0, 0)));
  const __m128i signs = _mm256_castsi256_si128(_mm256_permute4x64_epi64(minus, _MM_SHUFFLE(3, 1, 2, 0)));
  pair_quotients<8>(ab, signs, s0, s1, to);
  return true;
}
#endif

}  // namespace varnix
