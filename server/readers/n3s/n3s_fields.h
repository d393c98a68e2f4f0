// The field forms that N3S writers leave in nearly every record, read a word at a time: a
// real with a point and a fixed count of decimals ("%10.4f"), a run of boundary codes that
// are all zero, and a run of right-aligned node numbers. Each gives what the general
// scanners give; a field of any other form goes to them.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "server/readers/fixed_columns.h"
#include "server/readers/fixed_columns_avx2.h"

namespace varnix {

namespace n3s_detail {

// The point-form real of W characters whose point stands at byte `at` of its last eight
// (tail): the digits after it must fill the field, the characters before it be blanks, an
// optional '-' and at least one digit. Else scan_real.
template <int W>
[[gnu::always_inline]] inline double point_real_at(const char* f, uint64_t tail, int at) {
  using namespace fixed_detail;
  constexpr uint64_t kHigh = 0x80 * kOnes;
  const int decimals = 7 - at;
  if (decimals == 0) return scan_real(f, W);
  const uint64_t after = ~uint64_t{0} << (8 * at + 8);
  if ((non_digits(tail) & after & kHigh) != 0) return scan_real(f, W);
  // The integer part: the eight characters before the point, those before the field read
  // as blanks; any before them must be blanks.
  const int point = W - 8 + at;
  uint64_t head = load8(f + point - 8);
  if (point < 8) {
    const uint64_t outside = (uint64_t{1} << (8 * (8 - point))) - 1;
    head = (head & ~outside) | (0x20 * kOnes & outside);
  } else if (point > 8) {
    const uint64_t lead = ((uint64_t{1} << (8 * (point - 8))) - 1) & kHigh;
    if ((blanks(load8(f)) & lead) != lead) return scan_real(f, W);
  }
  const uint64_t nd = non_digits(head);
  bool negative = false;
  uint64_t whole = 0;
  if (nd == 0) {
    whole = eight_digits(head);
  } else {
    const int top = (63 - std::countl_zero(nd)) >> 3;  // the last character that is no digit
    if (top == 7) return scan_real(f, W);
    const uint64_t below = ((uint64_t{1} << (8 * top)) - 1) & kHigh;
    const char c = static_cast<char>(head >> (8 * top));
    if ((blanks(head) & below) != below || (c != ' ' && c != '-')) return scan_real(f, W);
    negative = c == '-';
    whole = eight_digits(head & ~((uint64_t{1} << (8 * top + 8)) - 1));
  }
  const uint64_t digits = whole * kTens[decimals] + eight_digits(tail & after);
  const double v = static_cast<double>(static_cast<int64_t>(digits)) / static_cast<double>(kTens[decimals]);
  return negative ? -v : v;
}

// The writers' commonest point-form real, its point at byte 7 - D of its last eight (tail)
// and every digit in them: the characters before them blanks, then in the tail blanks, an
// optional '-' and at least one digit before the point, D digits after it. Its digits,
// the point taken out, make one word of digits for a single eight_digits. False for any
// other field. Reads W - 8 characters before the tail, and 8 before those.
// short_point_digits gives that word's number and the sign apart.
template <int W, int D>
[[gnu::always_inline]] inline bool short_point_digits(const char* f, uint64_t tail, uint32_t* digits, bool* negative) {
  using namespace fixed_detail;
  static_assert(D >= 1 && D <= 4);
  constexpr uint64_t kHigh = 0x80 * kOnes;
  constexpr int at = 7 - D;                                          // the point's byte
  constexpr uint64_t kLow = (uint64_t{1} << (8 * at)) - 1;           // the bytes before it
  constexpr uint64_t kAfter = ~((uint64_t{1} << (8 * at + 8)) - 1);  // the bytes after it
  constexpr uint64_t kDigits = (kAfter | uint64_t{0xFF} << (8 * (at - 1))) & kHigh;
  constexpr uint64_t kPre = ~uint64_t{0} << (8 * (16 - W));  // the field's bytes before the tail
  const uint64_t nd = non_digits(tail);
  const uint64_t lead = nd & kLow & kHigh;  // no digits: must be a run from the tail's start
  const uint64_t run = (lead >> 7) * 0xFF;
  const uint64_t minus = bytes_of(tail, '-') & lead;
  const bool shaped = (nd & kDigits) == 0 && (run & (run + 1)) == 0 && (lead & ~(blanks(tail) | minus)) == 0 &&
                      (minus & ~((run + 1) >> 1)) == 0 && (load8(f + W - 16) & kPre) == (0x20 * kOnes & kPre);
  if (!shaped) return false;
  const uint64_t t = tail & ~((nd >> 7) * 0xFF);
  *digits = eight_digits(((t & kLow) << 8) | (t & kAfter));
  *negative = minus != 0;
  return true;
}

template <int W, int D>
[[gnu::always_inline]] inline bool short_point_real(const char* f, uint64_t tail, double* value) {
  uint32_t digits;
  bool negative;
  if (!short_point_digits<W, D>(f, tail, &digits, &negative)) return false;
  const double v = static_cast<double>(static_cast<int64_t>(digits)) / static_cast<double>(fixed_detail::kTens[D]);
  *value = negative ? -v : v;
  return true;
}

}  // namespace n3s_detail

// A real of W characters: blanks, an optional '-', at least one digit, a point and one to
// seven digits to the field's end. The digits make one integer below 10^15 and the
// decimals its scale, both exact, so the one division rounds to the double nearest the
// decimal value, as scan_real's does. Decimals, when not 0, is the count the section's
// writer used (n3s_point_decimals): a field with its point there is read with every offset
// known where the loop is compiled, any other as with no count given. Reads up to eight
// characters before the field: the records hold them (the reals never start a record).
// (short_point_real reads 16 - W of them.)
template <int W, int Decimals = 0>
[[gnu::always_inline]] inline double n3s_point_real(const char* f) {
  static_assert(W >= 9 && W <= 16 && Decimals >= 0 && Decimals <= 7);
  using namespace fixed_detail;
  if constexpr (std::endian::native != std::endian::little) return scan_real(f, W);
  const uint64_t tail = load8(f + W - 8);
  if constexpr (Decimals != 0) {
    if (static_cast<char>(tail >> (8 * (7 - Decimals))) == '.') {
      if constexpr (Decimals <= 4) {
        double v;
        if (n3s_detail::short_point_real<W, Decimals>(f, tail, &v)) return v;
      }
      return n3s_detail::point_real_at<W>(f, tail, 7 - Decimals);
    }
  }
  const uint64_t dots = bytes_of(tail, '.');
  return n3s_detail::point_real_at<W>(f, tail, dots != 0 ? std::countr_zero(dots) >> 3 : 7);
}

// Three such reals side by side at f (a node's x, y and z), each as a float of what
// n3s_point_real<W, Decimals> gives. When all three have the short form, their digits are
// divided by the scale two at a time (a division and the conversion to float take the same
// rounding in either lane); any other field is read alone.
template <int W, int Decimals>
[[gnu::always_inline]] inline void n3s_point_reals3(const char* f, float* x, float* y, float* z) {
#if defined(__SSE2__)
  if constexpr (Decimals >= 1 && Decimals <= 4 && std::endian::native == std::endian::little) {
    using fixed_detail::load8;
    const uint64_t t0 = load8(f + W - 8), t1 = load8(f + 2 * W - 8), t2 = load8(f + 3 * W - 8);
    constexpr int kPoint = 8 * (7 - Decimals);
    uint32_t d0, d1, d2;
    bool n0, n1, n2;
    if (static_cast<char>(t0 >> kPoint) == '.' && static_cast<char>(t1 >> kPoint) == '.' &&
        static_cast<char>(t2 >> kPoint) == '.' && n3s_detail::short_point_digits<W, Decimals>(f, t0, &d0, &n0) &&
        n3s_detail::short_point_digits<W, Decimals>(f + W, t1, &d1, &n1) &&
        n3s_detail::short_point_digits<W, Decimals>(f + 2 * W, t2, &d2, &n2)) {
      // Every word of digits is below 10^8, so an int32 lane holds it.
      const __m128d scale = _mm_set1_pd(static_cast<double>(fixed_detail::kTens[Decimals]));
      const __m128i sign = _mm_set1_epi64x(INT64_MIN);
      const __m128d xy =
          _mm_div_pd(_mm_cvtepi32_pd(_mm_set_epi32(0, 0, static_cast<int>(d1), static_cast<int>(d0))), scale);
      const __m128d zz = _mm_div_pd(_mm_cvtepi32_pd(_mm_cvtsi32_si128(static_cast<int>(d2))), scale);
      const __m128i xy_sign = _mm_and_si128(sign, _mm_set_epi64x(-int64_t{n1}, -int64_t{n0}));
      const __m128i z_sign = _mm_and_si128(sign, _mm_set_epi64x(0, -int64_t{n2}));
      const __m128 xyf = _mm_cvtpd_ps(_mm_xor_pd(xy, _mm_castsi128_pd(xy_sign)));
      const __m128 zf = _mm_cvtpd_ps(_mm_xor_pd(zz, _mm_castsi128_pd(z_sign)));
      *x = _mm_cvtss_f32(xyf);
      *y = _mm_cvtss_f32(_mm_shuffle_ps(xyf, xyf, 1));
      *z = _mm_cvtss_f32(zf);
      return;
    }
  }
#endif
  *x = static_cast<float>(n3s_point_real<W, Decimals>(f));
  *y = static_cast<float>(n3s_point_real<W, Decimals>(f + W));
  *z = static_cast<float>(n3s_point_real<W, Decimals>(f + 2 * W));
}

#if defined(VARNIX_FIXED_AVX2)
namespace n3s_detail {
// Bit i set where byte i of v is a digit.
[[gnu::target("avx2"), gnu::always_inline]] inline uint32_t digit_bits(__m256i v) {
  const __m256i nine = _mm256_set1_epi8(9);
  const __m256i t = _mm256_sub_epi8(v, _mm256_set1_epi8('0'));
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(t, nine), nine)));
}
// Bit i set where byte i of v is a blank.
[[gnu::target("avx2"), gnu::always_inline]] inline uint32_t blank_bits(__m256i v) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(' '))));
}
// Each group of four bytes of s, blanks or zero bytes then digits, as its number in the
// 32-bit lane it fills (two digits, then four, by byte and word multiply-adds).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i fold_fours(__m256i s) {
  const __m256i pairs = _mm256_maddubs_epi16(_mm256_and_si256(s, _mm256_set1_epi8(0x0F)), _mm256_set1_epi16(0x010A));
  return _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00010064));
}
// The point-form fields of W characters and D decimals, one to a 128-bit lane, each loaded
// to end at the lane's end: its integer part of W - 1 - D characters, then the point, then
// the decimals. Bit masks of a lane's bytes: the integer part, its last character, the
// point and the decimals, for the two lanes of a 256-bit vector.
inline constexpr uint32_t both_lanes(uint32_t m) { return m | m << 16; }

template <int W, int D>
struct PointLanes {
  static_assert(W <= 16 && D >= 1 && W - 1 - D >= 1 && W - 1 - D <= 8);
  static constexpr int kStart = 16 - W, kInt = W - 1 - D;
  static constexpr uint32_t kIntBits = both_lanes(((1u << kInt) - 1) << kStart);
  static constexpr uint32_t kLastInt = both_lanes(1u << (kStart + kInt - 1));
  static constexpr uint32_t kPoint = both_lanes(1u << (kStart + kInt));
  static constexpr uint32_t kDecimals = both_lanes(((1u << D) - 1) << (16 - D));
  // The shuffle that takes a lane's digits to its end, the point left out; the bytes
  // before them zero.
  struct Order {
    alignas(32) int8_t at[32];
  };
  static constexpr Order kDigitsToEnd = [] {
    Order o{};
    for (int j = 0; j < 16; ++j) {
      const int i = 15 - j;  // the digit i from the end
      o.at[j] = o.at[j + 16] = static_cast<int8_t>(i < D ? 15 - i : i < W - 1 ? 14 - i : -128);
    }
    return o;
  }();
};

// The minus bits of two lanes whose fields have the writers' point form: blanks, an optional
// '-' and at least one digit, the point, D digits. ~0u when either has any other form.
template <int W, int D>
[[gnu::target("avx2")]] inline uint32_t point_lane_signs(__m256i v) {
  using L = PointLanes<W, D>;
  const uint32_t d = digit_bits(v), b = blank_bits(v);
  const uint32_t m =
      static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('-')))) & L::kIntBits;
  const uint32_t p = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('.'))));
  const uint32_t di = d & L::kIntBits;
  // Every integer character a blank, '-' or digit, none but a digit after a digit or a
  // '-', and the last a digit.
  const bool shaped = (d & L::kDecimals) == L::kDecimals && (p & L::kPoint) == L::kPoint &&
                      (d & L::kLastInt) == L::kLastInt && ((b | m | d) & L::kIntBits) == L::kIntBits &&
                      (((di | m) << 1) & ~d & L::kIntBits) == 0;
  return shaped ? m : ~0u;
}

// The digits of each field of the two lanes of v (point_lane_signs' form), the point left
// out, as groups of eight: [high, low] in the 32-bit pairs of each lane's low half.
template <int W, int D>
[[gnu::target("avx2")]] inline __m256i point_lane_fours(__m256i v) {
  const __m256i s =
      _mm256_shuffle_epi8(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(PointLanes<W, D>::kDigitsToEnd.at)));
  const __m256i t = _mm256_sub_epi8(s, _mm256_set1_epi8('0'));
  const __m256i nine = _mm256_set1_epi8(9);
  const __m256i digits = _mm256_and_si256(t, _mm256_cmpeq_epi8(_mm256_max_epu8(t, nine), nine));
  const __m256i pairs = _mm256_maddubs_epi16(digits, _mm256_set1_epi16(0x010A));  // [10, 1]
  return _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00010064));                 // [100, 1]
}
}  // namespace n3s_detail

// x, y and (with Three) z from point-form fields of W characters and D decimals at fx,
// fx + W, fx + 2 W, in 256-bit vectors: the three fields checked together, their digits
// folded and divided by 10^D in one pass, each the float of what n3s_point_real<W, D>
// gives. False, nothing written, unless every field has the writers' form (blanks, an
// optional '-', digits, the point, D digits). Reads 16 - W characters before each field.
template <int W, int D, bool Three>
[[gnu::target("avx2")]] inline bool n3s_point_reals_avx2(const char* fx, float* x, float* y, float* z) {
  using namespace n3s_detail;
  using fixed_detail::load16;
  constexpr int kLead = 16 - W;
  const __m256i xy = _mm256_inserti128_si256(_mm256_castsi128_si256(load16(fx - kLead)), load16(fx + W - kLead), 1);
  const __m256i zz = Three ? _mm256_broadcastsi128_si256(load16(fx + 2 * W - kLead)) : xy;
  const uint32_t m_xy = point_lane_signs<W, D>(xy);
  const uint32_t m_z = Three ? point_lane_signs<W, D>(zz) : 0;
  if ((m_xy | m_z) == ~0u) return false;
  // Lane 0 [x's four groups, z's], lane 1 [y's, z's], then eights: [hi, lo] of x, z | y, z.
  const __m256i groups = _mm256_packus_epi32(point_lane_fours<W, D>(xy), point_lane_fours<W, D>(zz));
  const __m256i eights = _mm256_madd_epi16(groups, _mm256_set1_epi32(0x00012710));  // [10^4, 1]
  const __m256i order = _mm256_permutevar8x32_epi32(eights, _mm256_setr_epi32(0, 4, 2, 2, 1, 5, 3, 3));
  // Each field's digits as hi 10^8 + lo: both below 10^8, the sum below 2^53, all exact.
  const __m256d whole =
      _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(order)), _mm256_set1_pd(1e8)),
                    _mm256_cvtepi32_pd(_mm256_extracti128_si256(order, 1)));
  const __m256d v = _mm256_div_pd(whole, _mm256_set1_pd(static_cast<double>(fixed_detail::kTens[D])));
  const long long sign = INT64_MIN;
  const __m256i signs =
      _mm256_setr_epi64x((m_xy & 0xFFFF) != 0 ? sign : 0, (m_xy >> 16) != 0 ? sign : 0, m_z != 0 ? sign : 0, 0);
  const __m128 f = _mm256_cvtpd_ps(_mm256_xor_pd(v, _mm256_castsi256_pd(signs)));
  *x = _mm_cvtss_f32(f);
  *y = _mm_cvtss_f32(_mm_shuffle_ps(f, f, 1));
  if constexpr (Three) *z = _mm_cvtss_f32(_mm_shuffle_ps(f, f, 2));
  return true;
}
#endif

#if defined(VARNIX_FIXED_AVX2)
namespace n3s_detail {
// The 16 characters that end at a's field's end and at b's, W characters each, in the two
// lanes of a vector.
template <int W>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i point_lane_pair(const char* a, const char* b) {
  using fixed_detail::load16;
  return _mm256_inserti128_si256(_mm256_castsi128_si256(load16(a - (16 - W))), load16(b - (16 - W)), 1);
}
// The four doubles hi 10^8 + lo of v's low (hi) and high (lo) halves.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d hi_lo_doubles(__m256i v) {
  return _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(v)), _mm256_set1_pd(1e8)),
                       _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1)));
}
// The sign bit of a float for a lane whose minus bits m are not 0.
[[gnu::always_inline]] inline int minus_bit(uint32_t m) { return m != 0 ? INT32_MIN : 0; }
// The eight floats (sign bits in `signs`) of fields whose digits stand as hi 10^8 + lo in
// the lanes of hi and lo, divided by 10^D in one float division. Below 2^24 a field's
// digits and 10^D are both floats, and a float division rounds as the double division
// rounded to float does (a double's 53 bits are more than twice a float's 24 and two), so
// each lane is what the double division gives. False, *out untouched, where any hi is not
// 0 or any lo reaches 2^24.
template <int D>
[[gnu::target("avx2"), gnu::always_inline]] inline bool small_digit_floats(__m256i hi, __m256i lo, __m256i signs,
                                                                           __m256* out) {
  static_assert(D >= 1 && D <= 10);
  const __m256i big = _mm256_or_si256(hi, _mm256_srli_epi32(lo, 24));
  if (!_mm256_testz_si256(big, big)) return false;
  const __m256 v = _mm256_div_ps(_mm256_cvtepi32_ps(lo), _mm256_set1_ps(static_cast<float>(fixed_detail::kTens[D])));
  *out = _mm256_xor_ps(v, _mm256_castsi256_ps(signs));
  return true;
}
// The hi and lo lanes of two vectors of [hi, lo] pairs: [a0, a2, b0, b2] and [a1, a3, b1,
// b3] in each 128-bit lane.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i his_of(__m256i a, __m256i b) {
  return _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), 0x88));
}
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i los_of(__m256i a, __m256i b) {
  return _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), 0xDD));
}
}  // namespace n3s_detail

// Two nodes' coordinates (x, y and, with Three, z of each) from point-form fields of W
// characters and D decimals at f0 and f1, as n3s_point_reals_avx2<W, D, Three> gives them
// for each: x[0], y[0], z[0] the node at f0, x[1], y[1], z[1] the one at f1 (z untouched
// without Three). The fields are checked and folded in two or three vectors and divided in
// one or two, so that the two nodes share one chain of steps. False, nothing written,
// unless every field has the writers' form.
template <int W, int D, bool Three = true>
[[gnu::target("avx2")]] inline bool n3s_point_reals_pair_avx2(const char* f0, const char* f1, float* x, float* y,
                                                              float* z) {
  using namespace n3s_detail;
  const __m256i xy0 = point_lane_pair<W>(f0, f0 + W), xy1 = point_lane_pair<W>(f1, f1 + W);
  const uint32_t m0 = point_lane_signs<W, D>(xy0), m1 = point_lane_signs<W, D>(xy1);
  // The sign bit of a double for a lane whose field is negative.
  auto minus = [](uint32_t m) __attribute__((always_inline)) {
    return m != 0 ? static_cast<long long>(INT64_MIN) : 0LL;
  };
  const __m256i tens = _mm256_set1_epi32(0x00012710);  // [10^4, 1]
  const __m256d scale = _mm256_set1_pd(static_cast<double>(fixed_detail::kTens[D]));
  if constexpr (!Three) {
    (void)z;
    if (m0 == ~0u || m1 == ~0u) return false;
    // Lane 0 [x0, x1], lane 1 [y0, y1], each [hi, lo]; then [x0, x1, y0, y1], the high
    // halves first.
    const __m256i both =
        _mm256_madd_epi16(_mm256_packus_epi32(point_lane_fours<W, D>(xy0), point_lane_fours<W, D>(xy1)), tens);
    // Digits below 2^24: lane 0 [x0, x1, x0, x1], lane 1 [y0, y1, y0, y1] in one division.
    __m256 small;
    const __m256i small_signs =
        _mm256_setr_epi32(minus_bit(m0 & 0xFFFF), minus_bit(m1 & 0xFFFF), minus_bit(m0 & 0xFFFF),
                          minus_bit(m1 & 0xFFFF), minus_bit(m0 >> 16), minus_bit(m1 >> 16), 0, 0);
    if (small_digit_floats<D>(his_of(both, both), los_of(both, both), small_signs, &small)) {
      _mm_storel_pi(reinterpret_cast<__m64*>(x), _mm256_castps256_ps128(small));
      _mm_storel_pi(reinterpret_cast<__m64*>(y), _mm256_extractf128_ps(small, 1));
      return true;
    }
    const __m256i a = _mm256_permutevar8x32_epi32(both, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
    const __m256d v = _mm256_div_pd(hi_lo_doubles(a), scale);
    const __m256i signs = _mm256_setr_epi64x(minus(m0 & 0xFFFF), minus(m1 & 0xFFFF), minus(m0 >> 16), minus(m1 >> 16));
    const __m128 f = _mm256_cvtpd_ps(_mm256_xor_pd(v, _mm256_castsi256_pd(signs)));  // x0 x1 y0 y1
    _mm_storel_pi(reinterpret_cast<__m64*>(x), f);
    _mm_storeh_pi(reinterpret_cast<__m64*>(y), f);
    return true;
  }
  const __m256i zz = point_lane_pair<W>(f0 + 2 * W, f1 + 2 * W);
  const uint32_t mz = point_lane_signs<W, D>(zz);
  if (m0 == ~0u || mz == ~0u || m1 == ~0u) return false;
  // Lane 0 [x0, z0], lane 1 [y0, z1], each [hi, lo]; then lane 0 [x1, x1], lane 1 [y1, y1].
  const __m256i f1_xy = point_lane_fours<W, D>(xy1);
  const __m256i first =
      _mm256_madd_epi16(_mm256_packus_epi32(point_lane_fours<W, D>(xy0), point_lane_fours<W, D>(zz)), tens);
  const __m256i second = _mm256_madd_epi16(_mm256_packus_epi32(f1_xy, f1_xy), tens);
  // Digits below 2^24: lane 0 [x0, z0, x1, x1], lane 1 [y0, z1, y1, y1] in one division,
  // then [x0, x1, y0, y1, z0, z1].
  __m256 small;
  const __m256i small_signs = _mm256_setr_epi32(minus_bit(m0 & 0xFFFF), minus_bit(mz & 0xFFFF), minus_bit(m1 & 0xFFFF),
                                                0, minus_bit(m0 >> 16), minus_bit(mz >> 16), minus_bit(m1 >> 16), 0);
  if (small_digit_floats<D>(his_of(first, second), los_of(first, second), small_signs, &small)) {
    const __m256 o = _mm256_permutevar8x32_ps(small, _mm256_setr_epi32(0, 2, 4, 6, 1, 5, 1, 5));
    const __m128 xy = _mm256_castps256_ps128(o);
    _mm_storel_pi(reinterpret_cast<__m64*>(x), xy);
    _mm_storeh_pi(reinterpret_cast<__m64*>(y), xy);
    _mm_storel_pi(reinterpret_cast<__m64*>(z), _mm256_extractf128_ps(o, 1));
    return true;
  }
  // [x0, y0, z0, z1] and [x1, y1, -, -], the high halves first, then the low.
  const __m256i a = _mm256_permutevar8x32_epi32(first, _mm256_setr_epi32(0, 4, 2, 6, 1, 5, 3, 7));
  const __m256i b = _mm256_permutevar8x32_epi32(second, _mm256_setr_epi32(0, 4, 0, 4, 1, 5, 1, 5));
  const __m256d va = _mm256_div_pd(hi_lo_doubles(a), scale), vb = _mm256_div_pd(hi_lo_doubles(b), scale);
  const __m256i sa = _mm256_setr_epi64x(minus(m0 & 0xFFFF), minus(m0 >> 16), minus(mz & 0xFFFF), minus(mz >> 16));
  const __m256i sb = _mm256_setr_epi64x(minus(m1 & 0xFFFF), minus(m1 >> 16), 0, 0);
  const __m128 fa = _mm256_cvtpd_ps(_mm256_xor_pd(va, _mm256_castsi256_pd(sa)));  // x0 y0 z0 z1
  const __m128 fb = _mm256_cvtpd_ps(_mm256_xor_pd(vb, _mm256_castsi256_pd(sb)));  // x1 y1
  const __m128 xs = _mm_unpacklo_ps(fa, fb);                                      // x0 x1 y0 y1
  _mm_storel_pi(reinterpret_cast<__m64*>(x), xs);
  _mm_storeh_pi(reinterpret_cast<__m64*>(y), xs);
  _mm_storeh_pi(reinterpret_cast<__m64*>(z), fa);
  return true;
}
#endif

#if defined(VARNIX_FIXED_AVX2)
// A line of eight point-form fields of W characters and D decimals at f, each as the float
// of what n3s_point_real<W, D> gives, into out[0..7]: checked and folded in four vectors of
// two fields, divided in one. False, nothing written, unless every field has the writers'
// form (n3s_point_reals_avx2's) with digits below 2^24. Reads 16 - W characters before f.
template <int W, int D>
[[gnu::target("avx2")]] inline bool n3s_point_reals8_avx2(const char* f, float* out) {
  using namespace n3s_detail;
  const __m256i v0 = point_lane_pair<W>(f, f + W), v1 = point_lane_pair<W>(f + 2 * W, f + 3 * W);
  const __m256i v2 = point_lane_pair<W>(f + 4 * W, f + 5 * W), v3 = point_lane_pair<W>(f + 6 * W, f + 7 * W);
  const uint32_t m0 = point_lane_signs<W, D>(v0), m1 = point_lane_signs<W, D>(v1);
  const uint32_t m2 = point_lane_signs<W, D>(v2), m3 = point_lane_signs<W, D>(v3);
  // A field of another form gives ~0u; the minus bits of the writers' forms never fill it.
  if ((m0 | m1 | m2 | m3) == ~0u) return false;
  const __m256i tens = _mm256_set1_epi32(0x00012710);  // [10^4, 1]
  // Lane 0 [f0, f2], lane 1 [f1, f3], each [hi, lo]; likewise f4 to f7.
  const __m256i low =
      _mm256_madd_epi16(_mm256_packus_epi32(point_lane_fours<W, D>(v0), point_lane_fours<W, D>(v1)), tens);
  const __m256i high =
      _mm256_madd_epi16(_mm256_packus_epi32(point_lane_fours<W, D>(v2), point_lane_fours<W, D>(v3)), tens);
  // Lane 0 [f0, f2, f4, f6], lane 1 [f1, f3, f5, f7].
  const __m256i signs =
      _mm256_setr_epi32(minus_bit(m0 & 0xFFFF), minus_bit(m1 & 0xFFFF), minus_bit(m2 & 0xFFFF), minus_bit(m3 & 0xFFFF),
                        minus_bit(m0 >> 16), minus_bit(m1 >> 16), minus_bit(m2 >> 16), minus_bit(m3 >> 16));
  __m256 v;
  if (!small_digit_floats<D>(his_of(low, high), los_of(low, high), signs, &v)) return false;
  _mm256_storeu_ps(out, _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
  return true;
}
#endif

#if defined(VARNIX_FIXED_AVX2)
namespace n3s_detail {
// Whether the four fields of six characters spread to bytes 2-7 of each eight of s are
// blanks then digits.
[[gnu::target("avx2")]] inline bool spread_sixes_plain(__m256i s) {
  return fixed_detail::blanks_then_digits(digit_bits(s), blank_bits(s), 0xFCFCFCFCu, 0x04040404u);
}
}  // namespace n3s_detail

// Eight node numbers of six characters at p (48 bytes) as n3s_plain_fields<6, 8> and
// n3s_plain_field read them, in two 256-bit vectors: lane i of *v is field Take[i]. Each
// field is spread to eight bytes (two zero bytes before it), checked as blanks then digits,
// and the eight folded at once. False, *v untouched, unless every field has that form.
// Reads nothing outside the 48 bytes.
template <std::array<int, 8> Take>
[[gnu::target("avx2"), gnu::always_inline]] inline bool n3s_plain_six8_vector(const char* p, __m256i* v) {
  using fixed_detail::load16;
  // Fields 0-1, 2-3, 4-5 at the start of their lanes; 6-7 at the end of theirs.
  const __m256i a = _mm256_inserti128_si256(_mm256_castsi128_si256(load16(p)), load16(p + 12), 1);
  const __m256i b = _mm256_inserti128_si256(_mm256_castsi128_si256(load16(p + 24)), load16(p + 32), 1);
  const __m256i spread_a = _mm256_setr_epi8(-1, -1, 0, 1, 2, 3, 4, 5, -1, -1, 6, 7, 8, 9, 10, 11,  //
                                            -1, -1, 0, 1, 2, 3, 4, 5, -1, -1, 6, 7, 8, 9, 10, 11);
  const __m256i spread_b = _mm256_setr_epi8(-1, -1, 0, 1, 2, 3, 4, 5, -1, -1, 6, 7, 8, 9, 10, 11,  //
                                            -1, -1, 4, 5, 6, 7, 8, 9, -1, -1, 10, 11, 12, 13, 14, 15);
  const __m256i sa = _mm256_shuffle_epi8(a, spread_a), sb = _mm256_shuffle_epi8(b, spread_b);
  if (!n3s_detail::spread_sixes_plain(sa) || !n3s_detail::spread_sixes_plain(sb)) return false;
  const __m256i fa = n3s_detail::fold_fours(sa), fb = n3s_detail::fold_fours(sb);
  // Lane 0 [f0, f1, f4, f5], lane 1 [f2, f3, f6, f7].
  const __m256i fields = _mm256_madd_epi16(_mm256_packus_epi32(fa, fb), _mm256_set1_epi32(0x00012710));
  constexpr int kAt[8] = {0, 1, 4, 5, 2, 3, 6, 7};  // where field j stands
  const __m256i take = _mm256_setr_epi32(kAt[Take[0]], kAt[Take[1]], kAt[Take[2]], kAt[Take[3]], kAt[Take[4]],
                                         kAt[Take[5]], kAt[Take[6]], kAt[Take[7]]);
  *v = _mm256_permutevar8x32_epi32(fields, take);
  return true;
}

// n3s_plain_six8_vector's numbers stored: out[i] is field Take[i]. False, nothing written,
// unless every field has the form.
template <std::array<int, 8> Take>
[[gnu::target("avx2")]] inline bool n3s_plain_six8_avx2(const char* p, int32_t* out) {
  __m256i v;
  if (!n3s_plain_six8_vector<Take>(p, &v)) return false;
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
  return true;
}

// An older node record's node number (characters 1-6), colour (39-41) and partner (73-79)
// at rec, as scan_int reads them where each is blanks then digits: the three fields spread
// to groups of four bytes (zero bytes before them), checked and folded in one vector. False,
// nothing written, unless all three have that form. Reads the first 80 characters.
[[gnu::target("avx2"), gnu::always_inline]] inline bool n3s_plain_older_numbers(const char* rec, int32_t* number,
                                                                                int32_t* colour, int32_t* partner) {
  using fixed_detail::load8;
  // Lane 0: characters 0-7 and 35-42; lane 1: 72-79.
  const __m256i a = _mm256_setr_epi64x(static_cast<long long>(load8(rec)), static_cast<long long>(load8(rec + 35)),
                                       static_cast<long long>(load8(rec + 72)), 0);
  // Groups: the number's first two and last four characters, none, the colour; the
  // partner's first three and last four, none, none.
  const __m256i spread = _mm256_setr_epi8(-1, -1, 1, 2, 3, 4, 5, 6, -1, -1, -1, -1, -1, 12, 13, 14,  //
                                          -1, 1, 2, 3, 4, 5, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i s = _mm256_shuffle_epi8(a, spread);
  constexpr uint32_t kAll = 0xFCu | 0xE000u | 0xFEu << 16, kStarts = 1u << 2 | 1u << 13 | 1u << 17;
  if (!fixed_detail::blanks_then_digits(n3s_detail::digit_bits(s), n3s_detail::blank_bits(s), kAll, kStarts))
    return false;
  const __m256i four = n3s_detail::fold_fours(s);
  // Lane 0 [number, colour] twice, lane 1 [partner, 0] twice.
  const __m256i fields = _mm256_madd_epi16(_mm256_packus_epi32(four, four), _mm256_set1_epi32(0x00012710));
  const __m128i low = _mm256_castsi256_si128(fields);
  *number = _mm_cvtsi128_si32(low);
  *colour = _mm_extract_epi32(low, 1);
  *partner = _mm_cvtsi128_si32(_mm256_extracti128_si256(fields, 1));
  return true;
}

// A colour of two characters at p and three node numbers of seven characters after it (p
// + 2 to p + 22), as scan_int reads them where each is blanks then digits: *v holds
// [colour, node 1, node 2, node 3]. Each field is spread to eight bytes (zero bytes before
// it), the four checked and folded at once. False, *v untouched, unless every field has
// that form. Reads p to p + 22.
[[gnu::target("avx2"), gnu::always_inline]] inline bool n3s_plain_colour_seven3_vector(const char* p, __m128i* v) {
  using fixed_detail::load16;
  // Lane 0: the colour and node 1 (bytes 0-1, 2-8); lane 1, from p + 7: nodes 2 and 3
  // (bytes 2-8, 9-15).
  const __m256i a = _mm256_inserti128_si256(_mm256_castsi128_si256(load16(p)), load16(p + 7), 1);
  const __m256i spread = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, 0, 1, -1, 2, 3, 4, 5, 6, 7, 8,  //
                                          -1, 2, 3, 4, 5, 6, 7, 8, -1, 9, 10, 11, 12, 13, 14, 15);
  const __m256i s = _mm256_shuffle_epi8(a, spread);
  if (!fixed_detail::blanks_then_digits(n3s_detail::digit_bits(s), n3s_detail::blank_bits(s), 0xFEFEFEC0u, 0x02020240u))
    return false;
  const __m256i four = n3s_detail::fold_fours(s);
  // Lane 0 [colour, node 1] twice, lane 1 [node 2, node 3] twice.
  const __m256i fields = _mm256_madd_epi16(_mm256_packus_epi32(four, four), _mm256_set1_epi32(0x00012710));
  *v = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(fields, _mm256_setr_epi32(0, 1, 4, 5, 0, 0, 0, 0)));
  return true;
}
#endif

#if defined(VARNIX_FIXED_AVX2)
// A record of version 3's second node section at rec: a node number of ten characters, a
// colour of five and a partner of ten, as scan_int reads them where the number and the
// partner are two blanks then eight characters of blanks then digits and the colour is
// blanks then digits. False, nothing written, unless all three have that form. Reads the
// 25 characters.
[[gnu::target("avx2"), gnu::always_inline]] inline bool n3s_plain_second_record(const char* rec, int32_t* number,
                                                                                int32_t* colour, int32_t* partner) {
  using fixed_detail::load16;
  // Lane 0: the number (bytes 0-9) and the colour (10-14); lane 1, from rec + 9: the
  // partner (bytes 6-15).
  const __m256i a = _mm256_inserti128_si256(_mm256_castsi128_si256(load16(rec)), load16(rec + 9), 1);
  const uint32_t d = n3s_detail::digit_bits(a), b = n3s_detail::blank_bits(a);
  constexpr uint32_t kAll = 0x7FFFu | 0xFFC0u << 16, kStarts = 1u | 1u << 10 | 1u << 22;
  constexpr uint32_t kBlank = 3u | 3u << 22;  // the first two characters of the number and the partner
  if (!fixed_detail::blanks_then_digits(d, b, kAll, kStarts) || (b & kBlank) != kBlank) return false;
  // Groups of eight: the number's last eight characters, the colour; nothing, the
  // partner's last eight.
  const __m256i spread = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 8, 9, -1, -1, -1, 10, 11, 12, 13, 14,  //
                                          -1, -1, -1, -1, -1, -1, -1, -1, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m256i s = _mm256_shuffle_epi8(a, spread);
  const __m256i four = n3s_detail::fold_fours(s);
  // Lane 0 [number, colour] twice, lane 1 [0, partner] twice.
  const __m256i fields = _mm256_madd_epi16(_mm256_packus_epi32(four, four), _mm256_set1_epi32(0x00012710));
  const __m128i low = _mm256_castsi256_si128(fields);
  *number = _mm_cvtsi128_si32(low);
  *colour = _mm_extract_epi32(low, 1);
  *partner = _mm_extract_epi32(_mm256_extracti128_si256(fields, 1), 1);
  return true;
}
#endif

// The decimals of a point-form field of W characters, 1..7; 0 when it has no point there.
template <int W>
int n3s_point_decimals(const char* f) {
  for (int d = 1; d <= 7; ++d)
    if (f[W - 1 - d] == '.') return d;
  return 0;
}

// Runs fn.template operator()<D>() with D = decimals (0..7) known where it is compiled.
template <class F>
void n3s_with_decimals(int decimals, F&& fn) {
  switch (decimals) {
    case 1: return fn.template operator()<1>();
    case 2: return fn.template operator()<2>();
    case 3: return fn.template operator()<3>();
    case 4: return fn.template operator()<4>();
    case 5: return fn.template operator()<5>();
    case 6: return fn.template operator()<6>();
    case 7: return fn.template operator()<7>();
    default: return fn.template operator()<0>();
  }
}

// Whether the N codes of `width` 1 or 2 characters at p are all written as 0 (" 0" or "0"):
// the codes of a node on no boundary, which leave its zeroed row as it is.
template <int N, int Width>
[[gnu::always_inline]] inline bool n3s_zero_codes(const char* p) {
  static_assert((Width == 1 || Width == 2) && N * Width >= 8);
  using fixed_detail::load8;
  constexpr uint64_t kZero = Width == 2 ? 0x3020302030203020ull : 0x3030303030303030ull;
  constexpr int kBytes = N * Width;
  // Whole words, then one that ends at the run's end (its start on a code's start).
  bool zero = true;
  int at = 0;
  for (; at + 8 <= kBytes; at += 8) zero &= load8(p + at) == kZero;
  if constexpr (kBytes % 8 != 0) zero &= load8(p + kBytes - 8) == kZero;
  return zero;
}

// Whether the Count fields of Width characters at p all hold blanks, then digits: the form
// of a node number, whose digits, blanks counted as leading zeros, are its value.
template <int Width, int Count>
[[gnu::always_inline]] inline bool n3s_plain_fields(const char* p) {
  constexpr int kBytes = Width * Count;
  static_assert(kBytes >= 16 && kBytes <= 64);
#if defined(__SSE2__)
  uint64_t digit = 0, blank = 0;
  auto note = [&](int at) __attribute__((always_inline)) {
    const __m128i v = fixed_detail::load16(p + at);
    digit |= uint64_t{fixed_detail::digit_bits(v)} << at;
    blank |= uint64_t{fixed_detail::blank_bits(v)} << at;
  };
  int at = 0;
  for (; at + 16 <= kBytes; at += 16) note(at);
  if constexpr (kBytes % 16 != 0) note(kBytes - 16);
  constexpr uint64_t kAll = kBytes == 64 ? ~uint64_t{0} : (uint64_t{1} << kBytes) - 1;
  constexpr uint64_t kStarts = [] {
    uint64_t s = 0;
    for (int j = 0; j < Count; ++j) s |= uint64_t{1} << (Width * j);
    return s;
  }();
  return fixed_detail::blanks_then_digits(digit, blank, kAll, kStarts);
#else
  (void)p;
  return false;
#endif
}

// Field j of such a run: its digits, read as one word that ends at the field's end. Reads
// up to 8 - Width characters before the run, which the records hold.
template <int Width>
[[gnu::always_inline]] inline int32_t n3s_plain_field(const char* p, int j) {
  static_assert(Width <= 8);
  constexpr uint64_t kField = ~uint64_t{0} << (8 * (8 - Width));
  return static_cast<int32_t>(fixed_detail::eight_digits(fixed_detail::load8(p + Width * (j + 1) - 8) & kField));
}

}  // namespace varnix
