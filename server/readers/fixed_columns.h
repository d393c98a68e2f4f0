// Fixed-column text sections, as the FIDAP, N3S, movie and Pelko 4 files write them: runs of
// lines whose fields stand at fixed columns and whose line end (trailing blanks, a carriage
// return, the newline) has one length, measured once on the first line (extra_chars). A
// section is read with one read into the readers' character buffer `Cbuf`; its fields are
// converted where they stand, at offsets computed from the field widths and that line end,
// never copied out and never terminated, so a large section can be converted by the worker
// pool in pieces of whole lines and give the serial result.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "server/core/platform_pool.h"

namespace varnix {

// Byte size of `count` fields of `width` characters, `per_line` to a line, each line followed
// by `eol` line-end bytes; a last, partial line holds the rest.
int64_t fixed_lines_bytes(int64_t count, int per_line, int width, int eol);
// Offset of field i (0-based) in such a run.
inline int64_t fixed_field_offset(int64_t i, int per_line, int width, int eol) {
  return i * width + (i / per_line) * eol;
}

// Reads `bytes` bytes from the stream's position into Cbuf in one read. The section's last
// line may lack its line end: a read one byte short is accepted, the missing byte reads as a
// blank, and Cbuf holds a NUL after the section. 0; 1 when Cbuf cannot grow (nothing read);
// 3 when fewer bytes come, or the section is larger than Cbuf can hold.
int read_fixed_section(std::FILE* stream, int64_t bytes);
// The section as read.
const char* fixed_section();
// Makes Cbuf hold sections of up to `bytes` bytes, so that a reader that knows its largest
// section takes the buffer once, not again (fresh pages each time) whenever a section
// outgrows the last. 0; 1 when Cbuf cannot grow; 3 past what Cbuf can hold.
int reserve_fixed_sections(int64_t bytes);

// The leading number of a field of `width` characters, as the C library's conversions read a
// terminated field: blanks first, then a sign and digits (fixed_int, clamped to the int
// range), or a decimal or exponent form (fixed_real); 0 when none stands there.
int32_t fixed_int(const char* field, int width);
double fixed_real(const char* field, int width);
inline bool fixed_is_digit(char c) { return static_cast<unsigned char>(c - '0') <= 9; }

// The same two conversions inline, for the loops that cut millions of fields: a call per
// field, a branch per character and the library's general conversion cost several times
// the read of the section. The common forms are read eight characters at a time; any other
// field goes to fixed_int or fixed_real, so every field gives what they give.
namespace fixed_detail {

inline constexpr uint64_t kOnes = 0x0101010101010101ull;

// 10^k for k = 0 .. 22, the powers of ten that a double holds exactly.
inline constexpr double kExactTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// 10^k for k = 0 .. 16.
inline constexpr uint64_t kTens[] = {1,
                                     10,
                                     100,
                                     1000,
                                     10000,
                                     100000,
                                     1000000,
                                     10000000,
                                     100000000,
                                     1000000000,
                                     10000000000,
                                     100000000000,
                                     1000000000000,
                                     10000000000000,
                                     100000000000000,
                                     1000000000000000,
                                     10000000000000000};

// The eight characters at p as one word, the first in the lowest byte.
inline uint64_t load8(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// The W <= 8 characters at p as the last bytes of a word, blanks before them: leading
// blanks change nothing a field holds. Put together in registers from loads inside the
// field (two that overlap for widths that are no power of two), never through memory,
// where a narrow store and a wide load of it would wait for each other.
template <int W>
inline uint64_t load_right_aligned(const char* p) {
  uint64_t w;
  if constexpr (W == 8) {
    w = load8(p);
  } else if constexpr (W >= 4) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + W - 4, 4);
    w = uint64_t{lo} | uint64_t{hi} << (8 * (W - 4));
  } else if constexpr (W >= 2) {
    uint16_t lo, hi;
    std::memcpy(&lo, p, 2);
    std::memcpy(&hi, p + W - 2, 2);
    w = uint64_t{lo} | uint64_t{hi} << (8 * (W - 2));
  } else {
    w = static_cast<unsigned char>(p[0]);
  }
  if constexpr (W == 8) return w;
  else return w << (8 * (8 - W)) | ((0x20 * kOnes) >> (8 * W));
}

// Bit 7 of every byte of w that is not a decimal digit (the low seven bits of a byte are
// added apart from its top bit, so no byte carries into the next).
inline uint64_t non_digits(uint64_t w) {
  const uint64_t v = w ^ (0x30 * kOnes);
  return (((v & (0x7F * kOnes)) + 0x76 * kOnes) | v) & (0x80 * kOnes);
}

// Bit 7 of every byte of w that is the character c.
inline uint64_t bytes_of(uint64_t w, char c) {
  const uint64_t v = w ^ (static_cast<unsigned char>(c) * kOnes);
  return ~(((v & (0x7F * kOnes)) + 0x7F * kOnes) | v) & (0x80 * kOnes);
}
inline uint64_t blanks(uint64_t w) { return bytes_of(w, ' '); }

// The number that eight digit characters make, the first in the lowest byte; bytes that
// are zero in place of a character count as leading zeros.
inline uint32_t eight_digits(uint64_t w) {
  uint64_t v = w & (0x0F * kOnes);
  v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFull;
  v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFull;
  return static_cast<uint32_t>((v * 10000 + (v >> 32)) & 0xFFFFFFFFull);
}

// A field of W <= 8 characters right-aligned as an integer writer leaves it: blanks, an
// optional '-', digits to its last character. Else fixed_int. Blanks then digits is the
// common form, read in one step: a blank's low four bits are zero, so the blanks count as
// leading zeros.
template <int W>
[[gnu::always_inline]] inline int32_t right_aligned_int(const char* field) {
  static_assert(W >= 1 && W <= 8);
  if constexpr (std::endian::native != std::endian::little) return fixed_int(field, W);
  const uint64_t w = load_right_aligned<W>(field);
  const uint64_t nd = non_digits(w);
  const uint64_t bl = blanks(w);
  const uint64_t lead = (bl >> 7) * 0xFF;  // the blanks' bytes: leading ones only
  if (nd == bl && (lead & (lead + 1)) == 0) return static_cast<int32_t>(eight_digits(w));
  const int top = (63 - std::countl_zero(nd)) >> 3;  // the last character that is no digit
  if (top == 7) return fixed_int(field, W);
  const uint64_t before = ((uint64_t{1} << (8 * top)) - 1) & (0x80 * kOnes);
  const char c = static_cast<char>(w >> (8 * top));
  if ((bl & before) != before || c != '-') return fixed_int(field, W);
  return -static_cast<int32_t>(eight_digits(w & ~((uint64_t{1} << (8 * top + 8)) - 1)));
}

template <int W>
[[gnu::always_inline]] inline int32_t int_field(const char* field) {
  // Code and flag fields of one or two characters: the common forms tested directly.
  if constexpr (W == 1) {
    const unsigned d = static_cast<unsigned char>(field[0] - '0');
    if (d <= 9) return static_cast<int32_t>(d);
    return field[0] == ' ' ? 0 : fixed_int(field, W);
  } else if constexpr (W == 2) {
    const unsigned d = static_cast<unsigned char>(field[1] - '0');
    const unsigned e = static_cast<unsigned char>(field[0] - '0');
    if (d <= 9 && field[0] == ' ') return static_cast<int32_t>(d);
    if (d <= 9 && e <= 9) return static_cast<int32_t>(10 * e + d);
    return fixed_int(field, W);
  } else if constexpr (W <= 8) {
    return right_aligned_int<W>(field);
  } else {
    for (int i = 0; i < W - 8; ++i)
      if (field[i] != ' ') return fixed_int(field, W);
    return right_aligned_int<8>(field + W - 8);
  }
}

// Adds the run of digits at p to *w (w * 10^k + digits), at most eight at a time while
// eight characters remain before end; the rest one by one. *count takes the digits read,
// and the run stops, past 19 in all, where *w could not hold them.
inline const char* digit_run(const char* p, const char* end, uint64_t* w, int* count) {
  if constexpr (std::endian::native == std::endian::little)
    while (end - p >= 8) {
      const uint64_t word = load8(p);
      const uint64_t nd = non_digits(word);
      const int k = nd == 0 ? 8 : std::countr_zero(nd) >> 3;
      if (k == 0) return p;
      if ((*count += k) > 19) return p;
      *w = *w * kTens[k] + eight_digits(k == 8 ? word : word << (8 * (8 - k)));
      p += k;
      if (k < 8) return p;
    }
  for (; p < end && fixed_is_digit(*p); ++p) {
    if (++*count > 19) return p;
    *w = *w * 10 + static_cast<uint64_t>(*p - '0');
  }
  return p;
}

// The exponent form as the writers leave it in a field of W >= 12 characters: blanks, an
// optional '-', one digit, the point, 1 to 16 digits, then 'E', a sign and two digits as the
// field's last four characters. The characters are checked a word at a time, with no branch
// on the number's length; the digits make the integer and the scale the slower path would
// (*w, *scale), *negative its sign. False for any other field.
// The point is found in the first eight characters, or taken at `point` (the writers' place
// for it, known when this is compiled) when it stands there.
[[gnu::always_inline]] inline bool exponent_form_at(const char* field, int width, uint64_t head, int point, uint64_t* w,
                                                    int* scale, bool* negative) {
  const int mantissa = width - 4;
  const char* ex = field + mantissa;
  const unsigned e1 = static_cast<unsigned char>(ex[2] - '0'), e2 = static_cast<unsigned char>(ex[3] - '0');
  if (ex[0] != 'E' || (ex[1] != '+' && ex[1] != '-') || e1 > 9 || e2 > 9) return false;
  const int fraction = mantissa - 1 - point;
  if (point == 0 || point == 8 || fraction < 1 || fraction > 16 || (fraction > 8 && mantissa < 16)) return false;
  // Before the digit ahead of the point: blanks, the last of them possibly the '-'.
  const uint64_t before = (uint64_t{1} << (8 * (point - 1))) - 1;
  const uint64_t minus = bytes_of(head, '-') & (uint64_t{0x80} << (8 * point) >> 16);
  if (((blanks(head) | minus) & before & (0x80 * kOnes)) != (before & (0x80 * kOnes))) return false;
  const unsigned lead = static_cast<unsigned char>((head >> (8 * (point - 1))) - '0');
  if (lead > 9) return false;
  // The fraction's digits, the last eight in one word and any before them in a second.
  const uint64_t last = load8(ex - 8);
  const int low = fraction < 8 ? fraction : 8;
  const uint64_t keep_last = ~uint64_t{0} << (8 * (8 - low));
  if ((non_digits(last) & keep_last) != 0) return false;
  uint64_t digits = eight_digits(last & keep_last);
  if (fraction > 8) {
    const uint64_t first = load8(ex - 16);
    const uint64_t keep_first = ~uint64_t{0} << (8 * (16 - fraction));
    if ((non_digits(first) & keep_first) != 0) return false;
    digits += uint64_t{eight_digits(first & keep_first)} * 100000000u;
  }
  *w = lead * kTens[fraction] + digits;
  const int e = static_cast<int>(10 * e1 + e2);
  *scale = (ex[1] == '-' ? -e : e) - fraction;
  *negative = minus != 0;
  return true;
}

[[gnu::always_inline]] inline bool exponent_form(const char* field, int width, uint64_t* w, int* scale,
                                                 bool* negative) {
  if constexpr (std::endian::native != std::endian::little) return false;
  if (width < 12) return false;
  const uint64_t head = load8(field);
  // With a two-digit exponent the writers' point stands fourth: with its place a constant
  // the checks below fold.
  if (static_cast<char>(head >> 24) == '.') return exponent_form_at(field, width, head, 3, w, scale, negative);
  const int point = std::countr_zero(bytes_of(head, '.')) >> 3;  // 8 when the first eight hold none
  return exponent_form_at(field, width, head, point, w, scale, negative);
}

}  // namespace fixed_detail

// fixed_int, inline.
[[gnu::always_inline]] inline int32_t scan_int(const char* field, int width) {
  using namespace fixed_detail;
  switch (width) {
    case 1: return int_field<1>(field);
    case 2: return int_field<2>(field);
    case 3: return int_field<3>(field);
    case 4: return int_field<4>(field);
    case 5: return int_field<5>(field);
    case 6: return int_field<6>(field);
    case 7: return int_field<7>(field);
    case 8: return int_field<8>(field);
    case 10: return int_field<10>(field);
    default: return fixed_int(field, width);
  }
}

// fixed_real, inline, for the common form: blanks, an optional '-', digits with an
// optional point, an optional exponent. When the digits make an integer below 2^53 (at
// most 19 of them) and the decimal scale is within 10^22, both the integer and the power
// of ten are exact doubles, so one multiplication or division rounds once, to the double
// nearest the decimal value: the exact conversion's own result. Any other field (a '+'
// sign, more digits, a larger scale, no digits) goes to fixed_real.
[[gnu::always_inline]] inline double scan_real(const char* field, int width) {
  uint64_t w = 0;
  int scale = 0;
  bool negative = false;
  if (!fixed_detail::exponent_form(field, width, &w, &scale, &negative)) {
    const char* p = field;
    const char* end = field + width;
    while (p < end && *p == ' ') ++p;
    negative = p < end && *p == '-';
    if (negative) ++p;
    int digits = 0;
    if (end - p >= 2 && fixed_is_digit(p[0]) && p[1] == '.') {
      // The exponent form's one digit and point, taken as they are.
      w = static_cast<uint64_t>(p[0] - '0');
      digits = 1;
      p = fixed_detail::digit_run(p + 2, end, &w, &digits);
      scale = 1 - digits;
    } else {
      p = fixed_detail::digit_run(p, end, &w, &digits);
      if (p < end && *p == '.') {
        const int whole = digits;
        p = fixed_detail::digit_run(p + 1, end, &w, &digits);
        scale = whole - digits;
      }
    }
    if (digits == 0 || digits > 19) return fixed_real(field, width);
    // An exponent counts only with a digit, as the exact conversion reads it.
    if (p < end && (*p == 'e' || *p == 'E')) {
      const char* q = p + 1;
      const bool down = q < end && *q == '-';
      if (q < end && (*q == '-' || *q == '+')) ++q;
      int e = 0, n = 0;
      for (; q < end && fixed_is_digit(*q); ++q) {
        if (++n > 4) return fixed_real(field, width);
        e = e * 10 + (*q - '0');
      }
      if (n > 0) scale += down ? -e : e;
    }
  }
  if (w > (uint64_t{1} << 53) || scale < -22 || scale > 22) return fixed_real(field, width);
  // w is below 2^63 here: the signed conversion is one instruction, the unsigned one several.
  const double d = static_cast<double>(static_cast<int64_t>(w));
  const double v = scale < 0 ? d / fixed_detail::kExactTens[-scale] : d * fixed_detail::kExactTens[scale];
  return negative ? -v : v;
}

// A results value: the field read as a number only when it holds an upper-case 'E', else 0.
// The letter is looked for eight characters at a time.
[[gnu::always_inline]] inline float fixed_value(const char* field, int width) {
  // The writers' exponent form has its letter four characters from the end.
  if (width >= 12 && field[width - 4] == 'E') return static_cast<float>(scan_real(field, width));
  int i = 0;
  bool letter = false;
  if constexpr (std::endian::native == std::endian::little)
    for (; i + 8 <= width && !letter; i += 8) letter = fixed_detail::bytes_of(fixed_detail::load8(field + i), 'E') != 0;
  for (; i < width && !letter; ++i) letter = field[i] == 'E';
  return letter ? static_cast<float>(scan_real(field, width)) : 0.0f;
}

// Several fields of a line at once. The writers' fields are so regular (an integer writer
// leaves blanks then digits, a real writer one digit, the point, a fixed number of digits and
// a two-digit exponent) that a line's fields can be checked and their digits combined in a
// few vector steps (SSE2, which every x86-64 has): each character's class is tested in one
// compare, and the digits are folded pairwise, 1 -> 2 -> 4 -> 8 digits, by multiply-adds
// whose weights also drop the characters that are no digits. A field of any other shape
// goes to the one-field conversions above, so every field gives what scan_int, scan_real
// and fixed_value give. Other machines take those conversions for every field.
namespace fixed_detail {

#if defined(__SSE2__)
inline __m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Bit i set where byte i of v is a decimal digit.
inline unsigned digit_bits(__m128i v) {
  const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(d, _mm_set1_epi8(9)), _mm_set1_epi8(9))));
}
inline unsigned blank_bits(__m128i v) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
}

// Whether every field whose bytes `all` covers (bit i for byte i) is blanks then digits:
// each byte a digit or a blank, and no blank after a digit inside its field; `starts` marks
// each field's first byte. Eight-character fields by default.
template <class Bits = uint32_t>
inline bool blanks_then_digits(Bits digits, Bits blanks, Bits all, Bits starts = Bits(0x0101010101010101ull)) {
  return ((digits | blanks) & all) == all && ((digits << 1) & blanks & ~starts & all) == 0;
}

// Two-digit, then four-digit groups: the bytes' low four bits (zero for a blank) weighted
// [w0, w1] pairwise, then [100, 1]; 16 bytes give 8 pairs, then 4 groups of four digits.
inline __m128i fours_of(__m128i v, __m128i lo_weights, __m128i hi_weights) {
  const __m128i nibbles = _mm_and_si128(v, _mm_set1_epi8(0x0F));
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(nibbles, zero), lo_weights);
  const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(nibbles, zero), hi_weights);
  return _mm_madd_epi16(_mm_packs_epi32(lo, hi), _mm_set1_epi32(0x00010064));  // [100, 1]
}
inline __m128i digit_pairs() { return _mm_set1_epi32(0x0001000A); }  // [10, 1]
#endif

}  // namespace fixed_detail

#if defined(__SSE2__)
namespace fixed_detail {
// Four integer fields of eight characters at f (32 bytes) as the four lanes of *v, when each
// is blanks then digits; false (and *v untouched) otherwise. The eight groups of four
// digits, then [10^4, 1] per field.
[[gnu::always_inline]] inline bool four_int8(const char* f, __m128i* v) {
  const __m128i a = load16(f), b = load16(f + 16);
  const uint32_t digits = digit_bits(a) | digit_bits(b) << 16;
  const uint32_t blanks = blank_bits(a) | blank_bits(b) << 16;
  if (!blanks_then_digits(digits, blanks, 0xFFFFFFFFu)) return false;
  const __m128i fours =
      _mm_packs_epi32(fours_of(a, digit_pairs(), digit_pairs()), fours_of(b, digit_pairs(), digit_pairs()));
  *v = _mm_madd_epi16(fours, _mm_set1_epi32(0x00012710));
  return true;
}
}  // namespace fixed_detail
#endif

// out[i] = scan_int(p + 8 i, 8) for i < n: n integer fields of eight characters side by side.
// Reads the 8 n characters and nothing past them.
inline void fixed_int8_fields(const char* p, int n, int32_t* out) {
  int i = 0;
#if defined(__SSE2__)
  using namespace fixed_detail;
  for (; i + 4 <= n; i += 4) {
    const char* f = p + 8 * i;
    __m128i v;
    if (four_int8(f, &v)) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    else
      for (int k = 0; k < 4; ++k) out[i + k] = scan_int(f + 8 * k, 8);
  }
  // One field at a time: its eight bytes in the low half, the high half zero.
  for (; i < n; ++i) {
    const char* f = p + 8 * i;
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(f));
    if (!blanks_then_digits(digit_bits(a), blank_bits(a), 0xFFu)) {
      out[i] = scan_int(f, 8);
      continue;
    }
    const __m128i fours = fours_of(a, digit_pairs(), digit_pairs());
    out[i] = _mm_cvtsi128_si32(_mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_set1_epi32(0x00012710)));
  }
#endif
  for (; i < n; ++i) out[i] = scan_int(p + 8 * i, 8);
}

// out[0] = scan_int(f0, 10), out[1] = scan_int(f1, 10). Two blanks, then an eight-character
// field of blanks then digits, is the writers' form of both: their last eight characters
// are checked and folded in one vector, as fixed_int8_fields folds its fields. Else each
// field by scan_int.
inline void fixed_int10_pair(const char* f0, const char* f1, int32_t* out) {
#if defined(__SSE2__)
  using namespace fixed_detail;
  uint16_t h0, h1;
  std::memcpy(&h0, f0, 2);
  std::memcpy(&h1, f1, 2);
  const __m128i v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(f0 + 2)),
                                       _mm_loadl_epi64(reinterpret_cast<const __m128i*>(f1 + 2)));
  if (((h0 ^ 0x2020u) | (h1 ^ 0x2020u)) == 0 && blanks_then_digits(digit_bits(v), blank_bits(v), 0xFFFFu)) {
    const __m128i fours = fours_of(v, digit_pairs(), digit_pairs());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out),
                     _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_set1_epi32(0x00012710)));
    return;
  }
#endif
  out[0] = scan_int(f0, 10);
  out[1] = scan_int(f1, 10);
}

// The writers' exponent form in a field of W = 16 or 20 characters: a blank, a blank or '-',
// one digit, the point, W - 8 digits, 'E', a sign and two digits; the decimal scale within
// 10^22 (as scan_real's exact path takes it). The field's value as a fraction *num / *den
// whose quotient, rounded once, is what scan_real gives: the signed digits times 10^scale
// over 1, or over 10^-scale; the division is left to the caller, who can do several in one
// instruction. False, with *num and *den untouched, for any other field.
template <int W>
[[gnu::always_inline]] inline bool writers_exponent_fraction(const char* field, double* num, double* den) {
  static_assert(W == 16 || W == 20);
#if defined(__SSE2__)
  using namespace fixed_detail;
  constexpr int fraction = W - 8;
  // The head (blank, sign, lead digit, point) and the exponent's letter and sign tested
  // together, without a branch each.
  uint32_t head, tail;
  std::memcpy(&head, field, 4);
  std::memcpy(&tail, field + W - 4, 4);
  const unsigned sign = (head >> 8) & 0xFF, mark = (tail >> 8) & 0xFF;
  const bool shaped = ((head & 0xFF0000FFu) == 0x2E000020u) & ((sign == ' ') | (sign == '-')) & ((tail & 0xFF) == 'E') &
                      ((mark == '+') | (mark == '-'));
  if (!shaped) return false;
  uint64_t w;
  if constexpr (W == 16) {
    // The whole field in one vector: the lead digit (byte 2) stands alone as the first group
    // of four, the fraction's eight digits (bytes 4-11) make the next two; the rest weighs 0.
    const __m128i v = load16(field);
    if ((digit_bits(v) & 0xCFF4u) != 0xCFF4u) return false;
    const __m128i fours = fours_of(v, _mm_set_epi16(1, 10, 1, 10, 0, 1, 0, 0), _mm_set_epi16(0, 0, 0, 0, 1, 10, 1, 10));
    // [lead, f0-f3, f4-f7, 0]: lead 10^4 + f0-f3, then f4-f7 alone.
    const __m128i eights = _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_set_epi16(0, 1, 1, 10000, 0, 1, 1, 10000));
    w = static_cast<uint64_t>(_mm_cvtsi128_si32(eights)) * 10000u +
        static_cast<uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(eights, 4)));
  } else {
    // The fraction's twelve digits and the exponent (bytes 4-19) in one vector; the lead
    // digit from the head.
    const unsigned lead = static_cast<unsigned char>(field[2] - '0');
    const __m128i v = load16(field + 4);
    if (lead > 9 || (digit_bits(v) & 0xCFFFu) != 0xCFFFu) return false;
    const __m128i fours = fours_of(v, digit_pairs(), _mm_set_epi16(0, 0, 0, 0, 1, 10, 1, 10));
    // [f0-f3, f4-f7, f8-f11, 0]: f0-f7, then f8-f11 alone.
    const __m128i eights = _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_set_epi16(0, 1, 1, 10000, 0, 1, 1, 10000));
    w = uint64_t{lead} * 1000000000000ull + static_cast<uint64_t>(_mm_cvtsi128_si32(eights)) * 10000u +
        static_cast<uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(eights, 4)));
  }
  const int e = 10 * static_cast<int>(((tail >> 16) & 0xFF) - '0') + static_cast<int>((tail >> 24) - '0');
  const int scale = (mark == '-' ? -e : e) - fraction;
  if (scale < -22 || scale > 22) return false;
  // Negated (the sign bit set, so that "-0.0..." gives -0.0) before the rounding, as a
  // rounding to nearest is symmetric; a product rounded once over 1 is that product, and a
  // value times 1 that value.
  const double d = std::bit_cast<double>(std::bit_cast<uint64_t>(static_cast<double>(static_cast<int64_t>(w))) |
                                         uint64_t{sign == '-'} << 63);
  *num = d * kExactTens[scale > 0 ? scale : 0];
  *den = kExactTens[scale < 0 ? -scale : 0];
  return true;
#else
  (void)field;
  (void)num;
  (void)den;
  return false;
#endif
}

// Quotients num[i] / den[i] rounded to float, out[i] for i < n, two in one division. A
// value over 1 is the value, whatever it is (a NaN keeps its bits), so fields of other
// forms come through as their conversion gave them.
inline void quotients_to_floats(const double* num, const double* den, int n, float* out) {
  int i = 0;
#if defined(__SSE2__)
  for (; i + 2 <= n; i += 2) {
    const __m128d q = _mm_div_pd(_mm_loadu_pd(num + i), _mm_loadu_pd(den + i));
    _mm_storel_pi(reinterpret_cast<__m64*>(out + i), _mm_cvtpd_ps(q));
  }
#endif
  for (; i < n; ++i) out[i] = static_cast<float>(num[i] / den[i]);
}

// scan_real of a field of W = 16 or 20 characters as a fraction for quotients_to_floats:
// the writers' form, else scan_real's value over 1.
template <int W>
[[gnu::always_inline]] inline void scan_real_fraction(const char* field, double* num, double* den) {
  if (writers_exponent_fraction<W>(field, num, den)) return;
  *num = scan_real(field, W);
  *den = 1.0;
}

namespace fixed_detail {
// The multiplier and divisor of a decimal scale s = -22 .. 22 (entry s + 22): 10^s over 1,
// or 1 over 10^-s, as writers_exponent_fraction takes them; one load gives both.
struct alignas(16) ScaleFraction {
  double num, den;
};
inline constexpr auto kScaleFractions = [] {
  struct Table {
    ScaleFraction at[45];
  } t{};
  for (int s = -22; s <= 22; ++s) t.at[s + 22] = {kExactTens[s > 0 ? s : 0], kExactTens[s < 0 ? -s : 0]};
  return t;
}();
#if defined(__SSE2__)
// The last four characters of two fields of 20 characters at f0 and f1 less 'E', '+', '0',
// '0': bytes 1-3 of *e0 and *e1 the exponent's sign (0 or 2) and digits. The bytes that
// hold them are all ones in the result (its low eight) when both are an 'E', a sign and two
// digits.
inline __m128i exponent_tails20(const char* f0, const char* f1, uint32_t* e0, uint32_t* e1) {
  uint32_t a, b;
  std::memcpy(&a, f0 + 16, 4);
  std::memcpy(&b, f1 + 16, 4);
  const __m128i tails =
      _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(a)), _mm_cvtsi32_si128(static_cast<int>(b)));
  const __m128i tail_base = _mm_setr_epi8('E', '+', '0', '0', 'E', '+', '0', '0', 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i tail_span = _mm_setr_epi8(0, 2, 9, 9, 0, 2, 9, 9, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i t = _mm_sub_epi8(tails, tail_base);
  const __m128i comma = _mm_and_si128(_mm_cmpeq_epi8(t, _mm_set1_epi8(1)),
                                      _mm_setr_epi8(0, -1, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
  *e0 = static_cast<uint32_t>(_mm_cvtsi128_si32(t));
  *e1 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(t, 4)));
  return _mm_andnot_si128(comma, _mm_cmpeq_epi8(_mm_max_epu8(t, tail_span), tail_span));
}

// The decimal scale of a field from its exponent bytes (exponent_tails20's e0, e1): the
// signed exponent less the fraction's digits.
template <int Fraction>
inline int pair_scale(uint32_t b) {
  const int e = 10 * static_cast<int>((b >> 16) & 0xFF) + static_cast<int>(b >> 24);
  return ((b >> 8) & 0xFF) != 0 ? -e - Fraction : e - Fraction;
}

// Two fields' digits as A 10^Low + B (ab = [A0, A1, B0, B1]), signed by byte 1 of each
// half of `minus` (all ones for a '-'), scaled by s0 and s1 (within 10^22) and rounded to
// float into to[0] and to[1], in one division.
template <int Low>
[[gnu::always_inline]] inline void pair_quotients(__m128i ab, __m128i minus, int s0, int s1, float* to) {
  const __m128d whole = _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(ab), _mm_set1_pd(Low == 4 ? 1e4 : 1e8)),
                                   _mm_cvtepi32_pd(_mm_unpackhi_epi64(ab, ab)));
  // The sign set before the rounding, as writers_exponent_fraction sets it.
  const __m128i sign =
      _mm_and_si128(_mm_slli_epi64(minus, 48), _mm_set1_epi64x(static_cast<int64_t>(uint64_t{1} << 63)));
  const __m128d p0 = _mm_load_pd(&kScaleFractions.at[s0 + 22].num);
  const __m128d p1 = _mm_load_pd(&kScaleFractions.at[s1 + 22].num);
  const __m128d num = _mm_mul_pd(_mm_or_pd(whole, _mm_castsi128_pd(sign)), _mm_unpacklo_pd(p0, p1));
  _mm_storel_pi(reinterpret_cast<__m64*>(to), _mm_cvtpd_ps(_mm_div_pd(num, _mm_unpackhi_pd(p0, p1))));
}
#endif
}  // namespace fixed_detail

// Two fields of the writers' exponent form (writers_exponent_fraction) of W = 16 or 20
// characters at f0 and f1, rounded to float into to[0] and to[1]: what their fractions'
// quotients rounded to float give. The two are checked, folded and divided in the lanes of
// the same vectors: each field's blank, sign, lead digit, point and digits in one vector
// (with its 'E', sign and two exponent digits at W = 16; at W = 20 those four come in the
// low half of another). False, and nothing written, unless both are of that form.
template <int W>
[[gnu::always_inline]] inline bool writers_exponent_pair(const char* f0, const char* f1, float* to) {
  static_assert(W == 16 || W == 20);
#if defined(__SSE2__)
  using namespace fixed_detail;
  constexpr int fraction = W - 8;
  const __m128i v0 = load16(f0), v1 = load16(f1);
  // Each byte less the least it may be, at most the span it may take: the blank, a blank,
  // the lead digit, the point, digits (then, at W = 16, 'E', '+' or '-' as 0 or 2, and two
  // digits); a '-' may stand in byte 1 as well, and ',' between '+' and '-' is refused.
  const __m128i base =
      W == 16 ? _mm_setr_epi8(' ', ' ', '0', '.', '0', '0', '0', '0', '0', '0', '0', '0', 'E', '+', '0', '0')
              : _mm_setr_epi8(' ', ' ', '0', '.', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0');
  const __m128i span = W == 16 ? _mm_setr_epi8(0, 0, 9, 0, 9, 9, 9, 9, 9, 9, 9, 9, 0, 2, 9, 9)
                               : _mm_setr_epi8(0, 0, 9, 0, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9);
  const __m128i sign_byte = _mm_setr_epi8(0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i minus0 = _mm_and_si128(_mm_cmpeq_epi8(v0, _mm_set1_epi8('-')), sign_byte);
  const __m128i minus1 = _mm_and_si128(_mm_cmpeq_epi8(v1, _mm_set1_epi8('-')), sign_byte);
  const __m128i t0 = _mm_sub_epi8(v0, base), t1 = _mm_sub_epi8(v1, base);
  __m128i ok = _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(t0, span), span), minus0),
                             _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(t1, span), span), minus1));
  // The exponent's sign and digits less their base: bytes 1-3 of e0 and e1.
  uint32_t e0, e1;
  if constexpr (W == 16) {
    const __m128i one = _mm_set1_epi8(1);
    const __m128i comma = _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi8(t0, one), _mm_cmpeq_epi8(t1, one)),
                                        _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0));
    ok = _mm_andnot_si128(comma, ok);
    e0 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(t0, 12)));
    e1 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(t1, 12)));
  } else {
    ok = _mm_and_si128(ok, exponent_tails20(f0, f1, &e0, &e1));
  }
  if (_mm_movemask_epi8(ok) != 0xFFFF) return false;
  const int s0 = pair_scale<fraction>(e0), s1 = pair_scale<fraction>(e1);
  if (static_cast<unsigned>(s0 + 22) > 44 || static_cast<unsigned>(s1 + 22) > 44) return false;
  // [lead, f0-f3, f4-f7, f8-f11 or 0] of each, then each field's digits as A 10^k + B.
  const __m128i lo_w = _mm_setr_epi16(0, 0, 1, 0, 10, 1, 10, 1);
  const __m128i hi_w = W == 16 ? _mm_setr_epi16(10, 1, 10, 1, 0, 0, 0, 0) : digit_pairs();
  const __m128i ab_w = W == 16 ? _mm_setr_epi16(10000, 1, 1, 0, 10000, 1, 1, 0) : _mm_set1_epi32(0x0001'2710);
  const __m128i groups = _mm_madd_epi16(_mm_packs_epi32(fours_of(v0, lo_w, hi_w), fours_of(v1, lo_w, hi_w)), ab_w);
  const __m128i ab = _mm_shuffle_epi32(groups, _MM_SHUFFLE(3, 1, 2, 0));  // [A0, A1, B0, B1]
  pair_quotients<W == 16 ? 4 : 8>(ab, _mm_unpacklo_epi64(minus0, minus1), s0, s1, to);
  return true;
#else
  (void)f0;
  (void)f1;
  (void)to;
  return false;
#endif
}

// scan_real of two fields of 20 characters rounded to float, into to[0] and to[1]: the pair
// above, else each field by scan_real_fraction.
[[gnu::always_inline]] inline void scan_real_pair20(const char* f0, const char* f1, float* to) {
  if (writers_exponent_pair<20>(f0, f1, to)) return;
  double n0, d0, n1, d1;
  scan_real_fraction<20>(f0, &n0, &d0);
  scan_real_fraction<20>(f1, &n1, &d1);
  to[0] = static_cast<float>(n0 / d0);
  to[1] = static_cast<float>(n1 / d1);
}

// Runs fn(first, last) over ranges that cover records 0..count-1 in order, on the worker
// pool once the section is large enough to be worth it. Each range is a run of whole
// records, so a task reads and writes only its own records' bytes and outputs.
template <class F>
void for_record_ranges(int64_t count, F&& fn) {
  constexpr int64_t kMinRecords = 1 << 14;
  if (count <= 0) return;
  const int64_t tasks = count < 2 * kMinRecords ? 1 : std::min<int64_t>(count / kMinRecords, 8 * plat_pool_size());
  if (tasks <= 1) {
    fn(int64_t{0}, count);
    return;
  }
  plat_parallel_for(static_cast<int>(tasks), [&](int t) { fn(count * t / tasks, count * (t + 1) / tasks); });
}

// A section read whole into Cbuf on one thread is written to fresh memory by the kernel's
// copy and read back from main memory by the conversion, once each; read a piece at a time
// into a buffer that stays in the core's cache, it is neither (on a 70 MB section, about
// a third of the read). With the pool's threads to share the conversion, the section is
// read whole, as before, and converted in parallel.
inline constexpr int64_t FIXED_PIECE_BYTES = int64_t{256} << 10;
// Whether sections are read whole (with a pool to share their conversion) or in pieces.
inline bool fixed_sections_whole() { return plat_pool_size() > 1; }

// What Cbuf must hold to read a section of `bytes` bytes by read_fixed_pieces: a piece on
// one thread (a reader that reserves for its largest section reserves this), else all.
int64_t fixed_piece_bytes(int64_t bytes);

namespace fixed_detail {
// Starts a read of a section of `bytes` bytes in pieces of up to `piece` bytes, with the
// statuses of read_fixed_section: 0; 1 when Cbuf cannot hold a piece; 3 when the section is
// larger than Cbuf can hold, or a file holds fewer bytes after the stream's position than
// the section without its last byte (checked first, so that no piece is converted).
int begin_pieces(std::FILE* stream, int64_t bytes, int64_t piece);
// The next `bytes` bytes of the stream into Cbuf, a NUL after them; the section's last
// piece may come one byte short (that byte a blank). 0, or 3 when fewer bytes come.
int read_piece(std::FILE* stream, int64_t bytes, bool last);
}  // namespace fixed_detail

// Reads a section of `bytes` bytes from the stream's position: `records` records of
// `stride` bytes (the last one may be shorter, a partial line), as read_fixed_section
// reads it and with its statuses, then converts them by fn(text, first, last) over ranges
// of whole records in order, `text` holding records first..last-1 (record first at its
// start). On one thread the section is read and converted a piece of about
// FIXED_PIECE_BYTES at a time; else whole, the ranges shared by the pool
// (for_record_ranges). Every field is the same bytes either way, so the result is too.
template <class F>
int read_fixed_pieces(std::FILE* stream, int64_t bytes, int64_t stride, int64_t records, F&& fn) {
  if (bytes <= 0 || records <= 0 || stride <= 0) return 0;
  const int64_t per_piece =
      fixed_sections_whole() ? records : std::clamp<int64_t>(FIXED_PIECE_BYTES / stride, 1, records);
  if (const int r = fixed_detail::begin_pieces(stream, bytes, std::min(bytes, per_piece * stride)); r != 0) return r;
  for (int64_t first = 0; first < records; first += per_piece) {
    const int64_t last = std::min(records, first + per_piece);
    const int64_t end = last == records ? bytes : last * stride;
    if (const int r = fixed_detail::read_piece(stream, end - first * stride, last == records); r != 0) return r;
    const char* text = fixed_section();
    for_record_ranges(last - first, [&](int64_t a, int64_t b) { fn(text + a * stride, first + a, first + b); });
  }
  return 0;
}

// A section of records of one stride read for a cut by read_fixed_records: where it
// starts, and whether it was read whole (held in Cbuf until the next section) or in pieces.
struct FixedRecords {
  std::FILE* stream = nullptr;
  int64_t count = 0;
  int64_t stride = 0;
  int64_t start = 0;  // the stream's position at the section's first record
  bool whole = true;
};

// Reads the section of `count` records of `stride` bytes at the stream's position and runs
// fn(text, first, last) over runs of whole records that cover 0..count-1 (text holds record
// `first` at its start), as read_fixed_pieces does, keeping where the section starts for a
// second pass. 0; 1 when Cbuf cannot grow; 3 when the stream ends inside the section or the
// section is larger than Cbuf can hold whole (the last record may lack one byte).
template <class F>
int read_fixed_records(std::FILE* stream, int64_t count, int64_t stride, FixedRecords* section, F&& fn) {
  FixedRecords& s = *section;
  s = FixedRecords{stream, count, stride, static_cast<int64_t>(ftello(stream)), fixed_sections_whole()};
  if (count <= 0 || stride <= 0) return 0;
  return read_fixed_pieces(stream, count * stride, stride, count, fn);
}

// Runs fn(text, first, last) over the records of a section read by read_fixed_records, in
// order, for a pass that must follow the records one by one: on the text Cbuf still holds
// when it was read whole, else on pieces read again from its start. The stream is left at
// the section's end. The same results as read_fixed_records.
template <class F>
int reread_fixed_records(const FixedRecords& s, F&& fn) {
  if (s.count <= 0 || s.stride <= 0) return 0;
  if (s.whole) {
    fn(fixed_section(), int64_t{0}, s.count);
    return 0;
  }
  if (fseeko(s.stream, static_cast<off_t>(s.start), SEEK_SET) != 0) return 3;
  return read_fixed_pieces(s.stream, s.count * s.stride, s.stride, s.count, fn);
}

// Converts `count` value fields of a section that starts at `text` (`width` characters,
// `per_line` to a line, `eol` line-end bytes per line) into out[0..count-1]; with
// need_exponent a field without an 'E' gives 0 (fixed_value), else every field is read as
// a number (fixed_real).
void fixed_fields_to_floats(const char* text, int64_t count, int per_line, int width, int eol, bool need_exponent,
                            float* out);
// The same fields read from the stream's position (read_fixed_pieces) and converted as they
// come. The status of read_fixed_section.
int read_fixed_fields_to_floats(std::FILE* stream, int64_t count, int per_line, int width, int eol, bool need_exponent,
                                float* out);

}  // namespace varnix
