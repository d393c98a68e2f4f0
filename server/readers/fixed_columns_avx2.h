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
namespace fixed_detail {
// The first sixteen characters of two fields of 20 characters in the two halves of one
// vector, checked in one pass (ok: the blank, a blank or '-', the lead digit, the point and
// twelve digits in both), their digits folded by byte multiply-adds (two digits, then four,
// then eight) in place of widening each half to 16-bit lanes first: ab = [A0, A1, B0, B1],
// A = lead 10^4 + f0-f3 and B = f4-f11; signs holds byte 1 of each field's '-' bytes (all
// ones for a '-') in its two 64-bit halves, as pair_quotients takes them.
struct Heads20 {
  bool ok;
  __m128i ab, signs;
};
[[gnu::target("avx2"), gnu::always_inline]] inline Heads20 heads20_avx2(const char* f0, const char* f1) {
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
  const __m256i nibbles = _mm256_and_si256(v, _mm256_set1_epi8(0x0F));
  // Digit pairs [0, lead, then the fraction's twelve digits two by two], then fours [lead,
  // f0-f3, f4-f7, f8-f11], then A and B of each half.
  const __m256i pair_w = _mm256_setr_epi8(0, 0, 1, 0, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1,  //
                                          0, 0, 1, 0, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1);
  const __m256i fours = _mm256_madd_epi16(_mm256_maddubs_epi16(nibbles, pair_w), _mm256_set1_epi32(0x00010064));
  const __m256i groups = _mm256_madd_epi16(_mm256_packs_epi32(fours, fours), _mm256_set1_epi32(0x0001'2710));
  return {_mm256_movemask_epi8(ok) == -1,
          _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(groups, _mm256_setr_epi32(0, 4, 1, 5, 0, 0, 0, 0))),
          _mm256_castsi256_si128(_mm256_permute4x64_epi64(minus, _MM_SHUFFLE(3, 1, 2, 0)))};
}

// The last steps of a four-field form: the exponents e (a field a 32-bit lane: 'E', a sign,
// two digits, less 'E', '+', '0', '0') checked and made scales (the exponent less the
// fraction's digits, within 10^22), then the digits A 10^Low + B (a_lo, a_hi as ab of
// pair_quotients for fields 0-1 and 2-3) signed by the '-' bytes (signs_lo, signs_hi as
// pair_quotients takes them), scaled, divided and rounded to float into to[0..3]: the steps
// of pair_quotients<Low> in four lanes, so each float is the pair's. False, and nothing
// written, when an exponent is of another shape or a scale past 10^22.
template <int Low, int Fraction>
[[gnu::target("avx2"), gnu::always_inline]] inline bool quad_quotients(__m128i e, __m128i a_lo, __m128i a_hi,
                                                                       __m128i signs_lo, __m128i signs_hi, float* to) {
  // A sign byte of 0 ('+') or 2 ('-'), the comma between them refused.
  const __m128i t = _mm_sub_epi8(e, _mm_set1_epi32(0x30302B45));
  const __m128i tail_span = _mm_set1_epi32(0x09090200);
  const __m128i comma = _mm_and_si128(_mm_cmpeq_epi8(t, _mm_set1_epi8(1)), _mm_set1_epi32(0x0000FF00));
  const __m128i tails_ok = _mm_andnot_si128(comma, _mm_cmpeq_epi8(_mm_max_epu8(t, tail_span), tail_span));
  if (_mm_movemask_epi8(tails_ok) != 0xFFFF) return false;
  // 10 d1 + d2 in the high 16 bits of each lane, negated for a '-', less the fraction.
  const __m128i exps = _mm_srli_epi32(_mm_maddubs_epi16(t, _mm_set1_epi32(0x010A0000)), 16);
  const __m128i down = _mm_cmpgt_epi32(_mm_and_si128(t, _mm_set1_epi32(0x0000FF00)), _mm_setzero_si128());
  const __m128i scales = _mm_sub_epi32(_mm_sub_epi32(_mm_xor_si128(exps, down), down), _mm_set1_epi32(Fraction));
  const __m128i outside =
      _mm_or_si128(_mm_cmpgt_epi32(scales, _mm_set1_epi32(22)), _mm_cmplt_epi32(scales, _mm_set1_epi32(-22)));
  if (_mm_movemask_epi8(outside) != 0) return false;
  alignas(16) int32_t s[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(s), _mm_add_epi32(scales, _mm_set1_epi32(22)));
  const __m128d p0 = _mm_load_pd(&kScaleFractions.at[s[0]].num), p1 = _mm_load_pd(&kScaleFractions.at[s[1]].num);
  const __m128d p2 = _mm_load_pd(&kScaleFractions.at[s[2]].num), p3 = _mm_load_pd(&kScaleFractions.at[s[3]].num);
  const __m256d mul = _mm256_set_m128d(_mm_unpacklo_pd(p2, p3), _mm_unpacklo_pd(p0, p1));
  const __m256d div = _mm256_set_m128d(_mm_unpackhi_pd(p2, p3), _mm_unpackhi_pd(p0, p1));
  const __m256d whole = _mm256_add_pd(
      _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_unpacklo_epi64(a_lo, a_hi)), _mm256_set1_pd(Low == 4 ? 1e4 : 1e8)),
      _mm256_cvtepi32_pd(_mm_unpackhi_epi64(a_lo, a_hi)));
  const __m256i minus = _mm256_set_m128i(signs_hi, signs_lo);
  const __m256i sign =
      _mm256_and_si256(_mm256_slli_epi64(minus, 48), _mm256_set1_epi64x(static_cast<int64_t>(uint64_t{1} << 63)));
  const __m256d num = _mm256_mul_pd(_mm256_or_pd(whole, _mm256_castsi256_pd(sign)), mul);
  _mm_storeu_ps(to, _mm256_cvtpd_ps(_mm256_div_pd(num, div)));
  return true;
}
}  // namespace fixed_detail

// writers_exponent_pair<20> with the fields' heads in one 256-bit vector (heads20_avx2).
[[gnu::target("avx2")]] inline bool writers_exponent_pair20_avx2(const char* f0, const char* f1, float* to) {
  using namespace fixed_detail;
  const Heads20 h = heads20_avx2(f0, f1);
  uint32_t e0, e1;
  const __m128i tails_ok = exponent_tails20(f0, f1, &e0, &e1);
  if (!h.ok || (_mm_movemask_epi8(tails_ok) & 0xFF) != 0xFF) return false;
  const int s0 = pair_scale<12>(e0), s1 = pair_scale<12>(e1);
  if (static_cast<unsigned>(s0 + 22) > 44 || static_cast<unsigned>(s1 + 22) > 44) return false;
  pair_quotients<8>(h.ab, h.signs, s0, s1, to);
  return true;
}

// Four fields of 20 characters in the writers' exponent form (writers_exponent_fraction),
// rounded to float into to[0..3]: the pair above twice over, with the four exponents
// checked and turned into scales in one vector, and the four values multiplied, divided
// and rounded in the lanes of the same 256-bit vectors. Each lane's steps are the pair's,
// so each float is the pair's. False, and nothing written, unless all four are of the form.
[[gnu::target("avx2")]] inline bool writers_exponent_quad20_avx2(const char* f0, const char* f1, const char* f2,
                                                                 const char* f3, float* to) {
  using namespace fixed_detail;
  const Heads20 lo = heads20_avx2(f0, f1), hi = heads20_avx2(f2, f3);
  if (!lo.ok || !hi.ok) return false;
  uint32_t e[4];
  std::memcpy(&e[0], f0 + 16, 4);
  std::memcpy(&e[1], f1 + 16, 4);
  std::memcpy(&e[2], f2 + 16, 4);
  std::memcpy(&e[3], f3 + 16, 4);
  return quad_quotients<8, 12>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(e)), lo.ab, hi.ab, lo.signs, hi.signs,
                               to);
}
#endif

}  // namespace varnix
