#include "server/readers/fixed_columns.h"

#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <sys/types.h>

#include "server/store/scratch_pool.h"

namespace varnix {

int64_t fixed_lines_bytes(int64_t count, int per_line, int width, int eol) {
  if (count <= 0 || per_line <= 0) return 0;
  int64_t bytes = (count / per_line) * (static_cast<int64_t>(per_line) * width + eol);
  if (count % per_line != 0) bytes += (count % per_line) * width + eol;
  return bytes;
}

int reserve_fixed_sections(int64_t bytes) {
  if (bytes <= 0) return 0;
  if (bytes > INT32_MAX - 2) return 3;
  // A section replaces whatever Cbuf held: a buffer too small for it is let go before it
  // grows, so that growing copies nothing.
  if (bytes > Cbuf.capacity) {
    Array1<char>().swap(Cbuf.bytes);
    Cbuf.capacity = 0;
  }
  return TA_D1_CHAR(static_cast<int>(bytes)) < 0 ? 1 : 0;
}

int read_fixed_section(std::FILE* stream, int64_t bytes) {
  if (bytes <= 0) return 0;
  if (const int r = reserve_fixed_sections(bytes); r != 0) return r;
  return fixed_detail::read_piece(stream, bytes, true);
}

int64_t fixed_piece_bytes(int64_t bytes) { return fixed_sections_whole() ? bytes : std::min(bytes, FIXED_PIECE_BYTES); }

namespace fixed_detail {

int begin_pieces(std::FILE* stream, int64_t bytes, int64_t piece) {
  if (bytes > INT32_MAX - 2) return 3;
  if (const int r = reserve_fixed_sections(piece); r != 0) return r;
  struct stat about;
  const off_t here = stream != nullptr ? ftello(stream) : -1;
  if (here >= 0 && fstat(fileno(stream), &about) == 0 && S_ISREG(about.st_mode) &&
      static_cast<int64_t>(about.st_size) - here < bytes - 1)
    return 3;
  return 0;
}

int read_piece(std::FILE* stream, int64_t bytes, bool last) {
  char* buf = Cbuf.data();
  const size_t got = stream != nullptr ? std::fread(buf, 1, static_cast<size_t>(bytes), stream) : 0;
  if (static_cast<int64_t>(got) < bytes - (last ? 1 : 0)) return 3;
  for (int64_t i = static_cast<int64_t>(got); i < bytes; ++i) buf[i] = ' ';
  buf[bytes] = '\0';
  return 0;
}

}  // namespace fixed_detail

const char* fixed_section() { return Cbuf.data(); }

namespace {

inline bool is_c_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

int32_t fixed_int(const char* field, int width) {
  const char* p = field;
  const char* end = field + width;
  while (p < end && is_c_space(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  int64_t v = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p)
    if (v <= INT32_MAX) v = v * 10 + (*p - '0');
  if (negative) v = -v;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

double fixed_real(const char* field, int width) {
  const char* p = field;
  const char* end = field + width;
  while (p < end && is_c_space(*p)) ++p;
  // The library takes a plus sign, which the exact conversion below does not.
  if (p < end && *p == '+') {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) return 0.0;
  }
  double v = 0.0;
  const std::from_chars_result r = std::from_chars(p, end, v);
  if (r.ec == std::errc()) return v;
  if (r.ec != std::errc::result_out_of_range) return 0.0;
  // Beyond the range of a double: what the library gives (a signed huge value or zero).
  char copy[64];
  const size_t n = std::min<size_t>(static_cast<size_t>(end - p), sizeof copy - 1);
  std::memcpy(copy, p, n);
  copy[n] = '\0';
  return std::strtod(copy, nullptr);
}

namespace {

// The conversion of whole lines; with the width known when it is compiled, the field
// offsets and the exponent form's checks fold to constants.
template <int W>
// `text` holds line `first` at its start.
void convert_lines(const char* text, int64_t first, int64_t last, int64_t count, int per_line, int width, int eol,
                   bool need_exponent, float* out) {
  const int w = W > 0 ? W : width;
  const int64_t stride = static_cast<int64_t>(per_line) * w + eol;
  for (int64_t l = first; l < last; ++l) {
    const char* line = text + (l - first) * stride;
    const int64_t base = l * per_line;
    const int in_line = static_cast<int>(std::min<int64_t>(per_line, count - base));
    float* to = out + base;
    if constexpr (W == 16) {
      // The writers' form holds its 'E': the number is what fixed_value gives. Two fields at
      // a time in the lanes of the same vectors, a last one as a pair of itself; a field of
      // any other form by its own conversion.
      auto one = [&](const char* field) {
        double num, den;
        if (!writers_exponent_fraction<16>(field, &num, &den)) {
          num = need_exponent ? fixed_value(field, w) : scan_real(field, w);
          den = 1.0;
        }
        return static_cast<float>(num / den);
      };
      // The fields of a line but an odd last one, two at a time.
      auto line_pairs = [&](const char* at, float* into) __attribute__((always_inline)) {
        for (int k = 0; k + 2 <= in_line; k += 2) {
          const char* field = at + k * w;
          if (writers_exponent_pair<16>(field, field + w, into + k)) continue;
          into[k] = one(field);
          into[k + 1] = one(field + w);
        }
      };
      line_pairs(line, to);
      if (in_line % 2 != 0) {
        // An odd last field pairs with the next line's when that line is as full, so that
        // the five fields of the writers' lines take five lanes in two lines, not six; else
        // it goes as a pair of itself.
        const int k = in_line - 1;
        const char* f0 = line + k * w;
        const bool next_full = in_line == per_line && l + 1 < last && count - base - per_line >= per_line;
        const char* f1 = next_full ? f0 + stride : f0;
        float two[2];
        const bool pair = writers_exponent_pair<16>(f0, f1, two);
        to[k] = pair ? two[0] : one(f0);
        if (next_full) {
          line_pairs(line + stride, to + per_line);
          to[per_line + k] = pair ? two[1] : one(f1);
          ++l;
        }
      }
    } else if (need_exponent) {
      for (int k = 0; k < in_line; ++k) to[k] = fixed_value(line + k * w, w);
    } else {
      for (int k = 0; k < in_line; ++k) to[k] = static_cast<float>(scan_real(line + k * w, w));
    }
  }
}

// The lines first..last-1 of a value run, `text` holding line first at its start.
void convert_value_lines(const char* text, int64_t first, int64_t last, int64_t count, int per_line, int width, int eol,
                         bool need_exponent, float* out) {
  switch (width) {
    case 16: return convert_lines<16>(text, first, last, count, per_line, width, eol, need_exponent, out);
    case 10: return convert_lines<10>(text, first, last, count, per_line, width, eol, need_exponent, out);
    default: return convert_lines<0>(text, first, last, count, per_line, width, eol, need_exponent, out);
  }
}

}  // namespace

void fixed_fields_to_floats(const char* text, int64_t count, int per_line, int width, int eol, bool need_exponent,
                            float* out) {
  const int64_t lines = (count + per_line - 1) / per_line;
  const int64_t stride = static_cast<int64_t>(per_line) * width + eol;
  for_record_ranges(lines, [&](int64_t first, int64_t last) {
    convert_value_lines(text + first * stride, first, last, count, per_line, width, eol, need_exponent, out);
  });
}

int read_fixed_fields_to_floats(std::FILE* stream, int64_t count, int per_line, int width, int eol, bool need_exponent,
                                float* out) {
  if (count <= 0 || per_line <= 0) return 0;
  const int64_t lines = (count + per_line - 1) / per_line;
  const int64_t stride = static_cast<int64_t>(per_line) * width + eol;
  return read_fixed_pieces(stream, fixed_lines_bytes(count, per_line, width, eol), stride, lines,
                           [&](const char* text, int64_t first, int64_t last) {
                             convert_value_lines(text, first, last, count, per_line, width, eol, need_exponent, out);
                           });
}

}  // namespace varnix
