#include "server/readers/abaqus/abaqus_records.h"

#include <sys/types.h>

#include <emmintrin.h>
#include <immintrin.h>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "server/readers/framed_records.h"
#include "server/store/option_values.h"

/*
 * Binary form: the file is a run of framed blocks of 4096 data bytes; records of 8-byte
 * words run across the blocks (a word never crosses one), and after a record 2001 the rest
 * of its block is padding. Stored offsets are offsets into the data stream (the blocks'
 * data laid end to end), so a seek goes to the block's frame and keeps the position within
 * it as pending, taken by the next block read. The blocks come through one large buffer.
 *
 * ASCII form: records are "*I" followed by fields; line breaks anywhere are not part of the
 * text. The file is read in chunks that keep three bytes behind the position, so that a
 * record's '*' and a line break after it are still seen after a refill; a NUL in the chunk
 * marks the end of the file. Stored offsets are file offsets of the character after '*'.
 */

namespace varnix {

std::FILE* abaqus_file = nullptr;
int abaqus_file_form = ABQ_ASCII;

namespace {

constexpr int ABQ_LAST_KEY_2001 = 2001;
// The ASCII chunk. It refills once no more than kChunkSlack bytes are left after the
// position, keeping kLookBehind bytes before it; a few NULs stand behind it so that the
// look-ahead past a '*' never leaves the buffer.
constexpr int kChunkBytes = 1 << 18;
constexpr int kChunkSlack = 500;
constexpr int kLookBehind = 3;
constexpr int kChunkGuard = 8;
constexpr int kTextKeep = ABQ_TEXT_CAP - 2;  // characters kept of one record's text

struct Block {
  const unsigned char* data = nullptr;
  int pos = 0;
  long long offset = 0;  // data-stream offset of data[0]
  bool loaded = false;
  int pending = 0;
  unsigned char own[ABQ_BLOCK_BYTES];  // a short block, padded with zeros
};

struct Chunk {
  std::vector<char> buf;
  int pos = 0;
  long long offset = 0;  // file offset of buf[0]
  bool loaded = false;
};

struct Record {
  int key = -1;
  int nwords = 0;
  // The record's data words: in the loaded block when the record lies in it whole (valid
  // until the next record is read), else copied into words.
  const unsigned char* data = nullptr;
  unsigned char words[ABQ_MAX_WORDS * 8];
  int last_key = -1;
  char text[ABQ_TEXT_CAP + 32];  // the fields' reads may look up to 9 bytes past the text
  int text_len = 0;
  int decode_pos = 0;
};

FramedReader blocks;
Block block;
Chunk chunk;
Record record;

bool swapping() { return swap_bytes != 0; }

void drop_loaded() {
  block.loaded = false;
  block.data = nullptr;
  block.pos = 0;
  block.pending = 0;
  chunk.loaded = false;
  chunk.pos = 0;
}

// ---- binary form ----------------------------------------------------------------------

// The bytes left after the position in the loaded block; 0 when a block must be read
// first (none loaded, the last one used up, or a seek waiting for its block).
int block_left() {
  return block.loaded && block.pending == 0 && block.pos < ABQ_BLOCK_BYTES ? ABQ_BLOCK_BYTES - block.pos : 0;
}

int ensure_block() {
  const int left = abaqus_read_binary_record();
  return left > 0 ? left : (left == 0 ? ABQ_BAD : left);
}

// Copies n bytes of the stream at the position into dst, across a block boundary.
int copy_stream(unsigned char* dst, int n) {
  while (n > 0) {
    const int left = ensure_block();
    if (left < 0) return ABQ_BAD;
    const int k = n < left ? n : left;
    // A record that crosses a block is short as a rule: its words copied one by one cost
    // less than the string move a copy of unknown length is compiled to.
    const unsigned char* src = block.data + block.pos;
    int i = 0;
    for (; i + 8 <= k; i += 8) std::memcpy(dst + i, src + i, 8);
    for (; i < k; ++i) dst[i] = src[i];
    block.pos += k;
    dst += k;
    n -= k;
  }
  return 1;
}

// Walks the records that lie whole in the loaded block after the position while
// take(key, length) accepts them, as the record layer would read them one by one, and
// leaves the last of them as the record read: their count. A 2001 (whose block ends with
// it), a record that crosses the block or one the general path would refuse stops it.
template <class Take>
int binary_run(Take take) {
  if (record.last_key == ABQ_LAST_KEY_2001 || block_left() == 0) return 0;
  const bool swap = swapping();
  const unsigned char* data = block.data;
  int pos = block.pos;
  int key = -1, n = 0, count = 0;
  while (pos <= ABQ_BLOCK_BYTES - 16) {
    const unsigned char* p = data + pos;
    const int length = load_i32(p, swap);
    if (length < 2 || length - 2 > ABQ_MAX_WORDS || ABQ_BLOCK_BYTES - pos < 8 * length) break;
    const int k = load_i32(p + 8, swap);
    if (k == ABQ_LAST_KEY_2001 || !take(k, length)) break;
    key = k;
    n = length - 2;
    pos += 8 * length;
    ++count;
    // The records after it of the same length stand at a known stride: their places do
    // not wait on their length words, so the loads of a run overlap instead of each one
    // waiting for the last. The first record of another length, or one refused, goes
    // back to the general test above.
    const int stride = 8 * length;
    bool refused = false;
    for (; pos <= ABQ_BLOCK_BYTES - stride && load_i32(data + pos, swap) == length; pos += stride, ++count) {
      const int next_key = load_i32(data + pos + 8, swap);
      if (next_key == ABQ_LAST_KEY_2001 || !take(next_key, length)) {
        refused = true;
        break;
      }
      key = next_key;
    }
    if (refused) break;
  }
  if (count == 0) return 0;
  record.key = key;
  record.nwords = n;
  record.last_key = key;
  record.data = data + pos - 8 * n;
  block.pos = pos;
  return count;
}

int binary_next(int* key, long long* offset, std::span<const uint8_t> pass) {
  if (!pass.empty()) binary_run([pass](int k, int) { return abaqus_passes(pass, k); });
  if (record.last_key == ABQ_LAST_KEY_2001) {
    block.loaded = false;
    block.pos = 0;
  }
  // Inside a loaded block the bytes left are known without a call.
  int r = block_left();
  if (r == 0) r = abaqus_read_binary_record();
  if (r <= 0) return r == ABQ_END ? ABQ_END : ABQ_BAD_FRAME;
  const long long at = block.offset + block.pos;
  // A word never crosses a block: a position less than a word before the block's end (a
  // stored offset that is not one of the file's) holds no record.
  if (r < 8) return ABQ_BAD;
  const unsigned char* p = block.data + block.pos;
  const int length = load_i32(p, swapping());
  if (length < 2) {
    std::fputs("length of record too small! Problems!!\n", stdout);
    return ABQ_BAD;
  }
  const int n = length - 2;
  if (n > ABQ_MAX_WORDS) return ABQ_BAD;
  int k = 0;
  if (r >= 16 + 8 * n) {
    // The whole record lies in the loaded block: its words are read where they stand.
    k = load_i32(p + 8, swapping());
    record.data = p + 16;
    block.pos += 16 + 8 * n;
  } else {
    block.pos += 8;
    if (ensure_block() < 8) return ABQ_BAD;
    k = load_i32(block.data + block.pos, swapping());
    block.pos += 8;
    if (n > 0 && copy_stream(record.words, n * 8) < 0) return ABQ_BAD;
    record.data = record.words;
  }
  record.key = k;
  record.nwords = n;
  record.last_key = k;
  *key = k;
  *offset = at;
  return ABQ_RECORD;
}

AbaqusWords record_words() { return AbaqusWords{record.data, record.nwords, swapping()}; }

int binary_decode(AbaqusFields& f) {
  // The record's shape and the byte order in a local view: the stores into the arrays
  // could otherwise be taken to change them.
  const AbaqusWords w = record_words();
  const int n = w.count;
  auto word_int = [&](int i) { return w.int_at(i); };
  auto word_double = [&](int i) { return w.double_at(i); };
  auto word_text = [&](int i, char* slot) {
    std::memcpy(slot, w.word(i), 8);
    slot[8] = '\0';
  };
  auto ints = [&](int first_word, int count, int into) {
    for (int k = 0; k < count; ++k) f.ints[into + k] = word_int(first_word + k);
  };
  auto doubles = [&](int first_word, int count) {
    for (int k = 0; k < count; ++k) f.doubles[k] = word_double(first_word + k);
  };
  const int rest = n > 0 ? n - 1 : 0;
  switch (record.key) {
    case 1:
      ints(0, 4, 0);
      word_text(4, f.texts[0]);
      ints(5, 4, 4);
      f.nints = 8;
      f.ntexts = 1;
      break;
    case 2:
    case 11:
    case 12:
    case 18:
    case 21:
    case 22:
    case 23:
    case 24:
    case 25:
    case 27:
    case 89:
    case 401:
    case 1511:
    case 2000:
    case 2001:
      doubles(0, n);
      f.ndoubles = n;
      break;
    case 101:
    case 104:
    case 201:
    case 1901:
      f.ints[0] = word_int(0);
      for (int k = 0; k < rest; ++k) f.doubles[k] = word_double(k + 1);
      f.nints = 1;
      f.ndoubles = rest;
      break;
    case 1900:
      // The count is that of the node labels; ints 0..n-2 hold the label, then the nodes.
      f.ints[0] = word_int(0);
      word_text(1, f.texts[0]);
      ints(2, n > 2 ? n - 2 : 0, 1);
      f.nints = n > 2 ? n - 2 : 0;
      f.ntexts = 1;
      break;
    case 1921:
      for (int t = 0; t < 4; ++t) word_text(t, f.texts[t]);
      ints(4, 2, 0);
      f.doubles[0] = word_double(6);
      f.nints = 2;
      f.ndoubles = 1;
      f.ntexts = 4;
      break;
    case 1922:
      for (int t = 0; t < 10; ++t) word_text(t, f.texts[t]);
      f.ntexts = 10;
      break;
    case 1501:
    case 1933:
      word_text(0, f.texts[0]);
      ints(1, rest, 0);
      f.nints = rest;
      f.ntexts = 1;
      break;
    case 1502:
    case 1504:
    case 1934:
    case 1980:
      ints(0, n, 0);
      f.nints = n;
      break;
    default: break;
  }
  return 1;
}

// ---- ASCII form -----------------------------------------------------------------------

bool line_break(char c) { return c == '\r' || c == '\n'; }

// Whether the '*' at buf[q] opens a record: 'I' follows it, after an optional CR, LF or
// CR LF.
bool opens_record(const char* b, int q) {
  int k = q + 1;
  if (b[k] == '\r') ++k;
  if (b[k] == '\n') ++k;
  return b[k] == 'I';
}

// The value of the width characters at p, read as a decimal integer (blanks before it
// and a sign allowed); a value past the int range is held at its limit.
int32_t field_integer(const char* p, int width) {
  int i = 0;
  while (i < width && p[i] == ' ') ++i;
  bool negative = false;
  if (i < width && (p[i] == '-' || p[i] == '+')) negative = p[i++] == '-';
  // Up to 18 digits cannot overflow; past them the value is held at 2^31 as it goes.
  const int fast_end = std::min(width, i + 18);
  uint64_t v = 0;
  for (; i < fast_end; ++i) {
    const unsigned d = static_cast<unsigned char>(p[i]) - static_cast<unsigned>('0');
    if (d > 9) break;
    v = v * 10 + d;
  }
  if (v > 2147483648ULL) v = 2147483648ULL;
  for (; i < width; ++i) {
    const unsigned d = static_cast<unsigned char>(p[i]) - static_cast<unsigned>('0');
    if (d > 9) break;
    v = std::min<uint64_t>(v * 10 + d, 2147483648ULL);
  }
  const long long s = negative ? -static_cast<long long>(v) : static_cast<long long>(v);
  return static_cast<int32_t>(s > 2147483647LL ? 2147483647LL : s);
}

// Exact powers of ten a double holds.
constexpr double kExactTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A mantissa above 2^53 with trailing zeros (a round value written with a leading 9, say)
// is the same decimal value with them moved into the scale: it may then fit the exact path.
void drop_trailing_zeros(uint64_t& m, int& scale) {
  if (m <= (uint64_t{1} << 53)) return;
  while (m != 0 && m % 10 == 0) {
    m /= 10;
    ++scale;
  }
}

// The common "D" field [blanks][sign]d.ddd...D(+|-)dd read straight: when its digits make
// an integer below 2^53 and the power of ten is exact, one multiplication or division
// rounds as a full conversion does. false for anything else.
bool quick_double(const char* s, int n, double* out) {
  int i = 0;
  while (i < n && s[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  uint64_t m = 0;
  int digits = 0, scale = 0;
  bool point = false;
  for (; i < n; ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      if (++digits > 19) return false;
      m = m * 10 + static_cast<unsigned>(c - '0');
      if (point) --scale;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  if (i < n && (s[i] == 'D' || s[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < n && (s[i] == '-' || s[i] == '+')) eneg = s[i++] == '-';
    int e = 0, edigits = 0;
    for (; i < n && s[i] >= '0' && s[i] <= '9'; ++i) {
      if (++edigits > 4) return false;
      e = e * 10 + (s[i] - '0');
    }
    if (edigits == 0) return false;
    scale += eneg ? -e : e;
  }
  while (i < n && s[i] == ' ') ++i;
  drop_trailing_zeros(m, scale);
  if (i != n || m > (uint64_t{1} << 53)) return false;
  double v = static_cast<double>(static_cast<int64_t>(m));
  if (m != 0) {
    if (scale < -22 || scale > 22) return false;
    v = scale < 0 ? v / kExactTens[-scale] : v * kExactTens[scale];
  }
  *out = negative ? -v : v;
  return true;
}

// The first w (1..8) characters at p, all digits, as their value; false when one of them
// is not a digit. Reads 8 bytes at p: the buffer must hold them.
[[gnu::always_inline]] inline bool digits_value(const char* p, int w, uint64_t* value) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  const uint64_t keep = w >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * w)) - 1;
  // A digit byte is 0x30..0x39: its high nibble 3, and adding 6 keeps it below 0x40.
  const uint64_t nibbles = (v & 0xF0F0F0F0F0F0F0F0ULL) | (((v + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL) >> 4);
  if ((nibbles & keep) != (0x3333333333333333ULL & keep)) return false;
  // The digits (the first one the most significant, in the lowest byte) moved to the top
  // of the word, the empty places before them zeros; then pairs, quads and the eight.
  v = ((v - 0x3030303030303030ULL) & keep) << (8 * (8 - w));
  v = (v * 10) + (v >> 8);
  v = (((v & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
       (((v >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
      32;
  *value = v;
  return true;
}

// The layout the solver writes, "[ -]d.dddddddddddddddD[+-]dd", read in two steps of
// eight and seven digits; the same exactness rule as quick_double. false for any other layout.
bool fixed_double(const char* s, double* out) {
  if ((s[0] != ' ' && s[0] != '-' && s[0] != '+') || s[2] != '.' || (s[18] != 'D' && s[18] != 'E') ||
      (s[19] != '+' && s[19] != '-'))
    return false;
  const unsigned lead = static_cast<unsigned char>(s[1]) - static_cast<unsigned>('0');
  const unsigned e1 = static_cast<unsigned char>(s[20]) - static_cast<unsigned>('0');
  const unsigned e0 = static_cast<unsigned char>(s[21]) - static_cast<unsigned>('0');
  uint64_t a = 0, b = 0;
  if (lead > 9 || e1 > 9 || e0 > 9 || !digits_value(s + 3, 8, &a) || !digits_value(s + 11, 7, &b)) return false;
  const int e = static_cast<int>(e1 * 10 + e0);
  uint64_t m = lead * 1000000000000000ULL + a * 10000000ULL + b;
  int scale = (s[19] == '-' ? -e : e) - 15;
  // Sixteen digits stay below 2^54: one trailing zero moved into the scale brings any of
  // them below 2^53. Every path rounds exactly, so moving more would only cost time.
  if (m > (uint64_t{1} << 53) && b % 10 == 0) {
    m /= 10;
    ++scale;
  }
  if (m > (uint64_t{1} << 53) || scale < -22 || scale > 22) return false;
  double v = static_cast<double>(static_cast<int64_t>(m));
  v = scale < 0 ? v / kExactTens[-scale] : v * kExactTens[scale];
  *out = s[0] == '-' ? -v : v;
  return true;
}

// A "D" field: 22 characters, the first 'D' read as the exponent mark.
double field_double(const char* p) {
  double v = 0.0;
  if (fixed_double(p, &v) || quick_double(p, 22, &v)) return v;
  char s[23];
  std::memcpy(s, p, 22);
  s[22] = '\0';
  if (char* d = static_cast<char*>(std::memchr(s, 'D', 22))) *d = 'E';
  const char* b = s;
  const char* e = s + 22;
  while (b < e && *b == ' ') ++b;
  if (b < e && *b == '+') ++b;
  while (e > b && (e[-1] == ' ' || e[-1] == '\0')) --e;
  if (std::from_chars(b, e, v).ec != std::errc()) v = 0.0;
  return v;
}

// Whether the machine has AVX2, asked once.
bool has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// Whether the AVX2 reals may be taken (where the machine has AVX2); abaqus_vector_reals_allowed
// false keeps the field-by-field reading.
bool vector_reals() { return has_avx2() && abaqus_vector_reals_allowed; }

// What the 32 characters from one field's 'D' say of it: its sixteen digits, the index of
// its power of ten in kScaledTens, its sign bit, whether it has another layout or a power
// beyond the table (bad), and whether its last digit is odd.
struct RealLane {
  __m128i digits;
  int power;
  int64_t sign;
  unsigned bad, odd;
};

// Powers of ten by scale + 22: the divisor (10^-scale, or 1) and the factor (10^scale, or 1).
constexpr double kScaledTens[2][45] = {
    {1e22, 1e21, 1e20, 1e19, 1e18, 1e17, 1e16, 1e15, 1e14, 1e13, 1e12, 1e11, 1e10, 1e9, 1e8,
     1e7,  1e6,  1e5,  1e4,  1e3,  1e2,  1e1,  1,    1,    1,    1,    1,    1,    1,   1,
     1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,   1},
    {1,   1,   1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,
     1,   1,   1,    1,    1,    1,    1,    1,    1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
     1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22}};

[[gnu::target("avx2"), gnu::always_inline]] inline RealLane real_lane(const char* p) {
  // Each byte less the least it may be must not pass the span it may take; the sign bytes
  // (1 and 20) and those past the field take any value here and are judged by the masks.
  const __m256i base = _mm256_setr_epi8('D', 0, '0', '.', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0',
                                        '0', '0', '0', 'D', 0, '0', '0', 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i span = _mm256_setr_epi8(0, -1, 9, 0, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,  //
                                        9, 9, 9, 1, -1, 9, 9, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  // Byte 1 a blank or a sign, byte 20 a sign, every other byte of the 23 in its span:
  // judged in the vector, so that one mask says it.
  const __m256i at1 = _mm256_setr_epi8(0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                       0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i others = _mm256_setr_epi8(-1, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                          -1, -1, -1, -1, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i d = _mm256_sub_epi8(v, base);
  const __m256i in_span = _mm256_cmpeq_epi8(_mm256_max_epu8(d, span), span);
  const __m256i signs =
      _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('-')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('+')));
  const __m256i blank1 = _mm256_and_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(' ')), at1);
  const uint32_t fits = static_cast<uint32_t>(
      _mm256_movemask_epi8(_mm256_and_si256(in_span, _mm256_or_si256(_mm256_or_si256(signs, blank1), others))));
  const int e = (static_cast<unsigned char>(p[21]) - '0') * 10 + (static_cast<unsigned char>(p[22]) - '0');
  // The signs from their bytes: the power of ten and the sign wait on one byte load, not
  // on the compares.
  const int negative_e = static_cast<int>(p[20] == '-');
  const int scale = ((e ^ -negative_e) + negative_e) - 15;
  const bool in_range = static_cast<unsigned>(scale + 22) <= 44;
  RealLane l;
  // The lead digit in place of the point: the sixteen digits in order.
  l.digits = _mm_insert_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3)), p[2], 0);
  l.power = in_range ? scale + 22 : 22;
  l.sign = static_cast<int64_t>(static_cast<uint64_t>(p[1] == '-') << 63);
  l.bad = static_cast<unsigned>((fits & 0x7FFFFFu) != 0x7FFFFFu || !in_range);
  l.odd = static_cast<unsigned>(p[18] & 1);
  return l;
}

/*
 * A run of two to four "D" fields (23 characters each, from their 'D') read at once, each
 * as field_double reads it: a field of the solver's layout "[ -+]d.dddddddddddddddD[+-]dd"
 * is checked against that layout in one compare of its 32 characters, its sixteen digits
 * are folded two fields a vector (digit pairs, fours, then eights by multiply-adds), and
 * the four quotients come from one division. The sixteen digits are an integer below 2^54,
 * whose double hi 10^8 + lo is exact when it is below 2^53 or even; with a power of ten
 * 10^k, k <= 22, that one operation is the correctly rounded value of the field, which
 * each of field_double's paths gives. Any other field (another layout, an odd mantissa of 2^53
 * or more, a power past 10^22) is read by field_double. Lanes past the run repeat the
 * first field and are not stored. The characters read stand below t + 23 count + 9; the
 * record text keeps room behind its end for them.
 */
[[gnu::target("avx2")]] void reals_run_avx2(const char* t, int count, double* out) {
  const RealLane l0 = real_lane(t), l1 = real_lane(t + 23);
  // Lanes past the run are the first one again, taken as it was read (a run of three, the
  // nodes' coordinates, reads three fields and not four).
  const RealLane l2 = count > 2 ? real_lane(t + 46) : l0, l3 = count > 3 ? real_lane(t + 69) : l0;
  const __m256i low = _mm256_set1_epi8(0x0F);
  const __m256i pair = _mm256_set1_epi16(0x010A), quad = _mm256_set1_epi32(0x00010064);
  const __m256i d01 = _mm256_and_si256(_mm256_set_m128i(l1.digits, l0.digits), low);
  const __m256i d23 = _mm256_and_si256(_mm256_set_m128i(l3.digits, l2.digits), low);
  const __m256i fours01 = _mm256_madd_epi16(_mm256_maddubs_epi16(d01, pair), quad);
  const __m256i fours23 = _mm256_madd_epi16(_mm256_maddubs_epi16(d23, pair), quad);
  // Lane 0 [hi, lo of field 0, hi, lo of field 2], lane 1 the same of fields 1 and 3.
  const __m256i eights = _mm256_madd_epi16(_mm256_packus_epi32(fours01, fours23), _mm256_set1_epi32(0x00012710));
  const __m256i order = _mm256_permutevar8x32_epi32(eights, _mm256_setr_epi32(0, 4, 2, 6, 1, 5, 3, 7));
  const __m256d m = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(order)), _mm256_set1_pd(1e8)),
                                  _mm256_cvtepi32_pd(_mm256_extracti128_si256(order, 1)));
  const double* down = kScaledTens[0];
  const double* up = kScaledTens[1];
  const __m256d divisor = _mm256_setr_pd(down[l0.power], down[l1.power], down[l2.power], down[l3.power]);
  const __m256d factor = _mm256_setr_pd(up[l0.power], up[l1.power], up[l2.power], up[l3.power]);
  // One of the two is 1: the division or the product is exact, the other rounds once.
  const __m256d v = _mm256_mul_pd(_mm256_div_pd(m, divisor), factor);
  const __m256i sign = _mm256_setr_epi64x(l0.sign, l1.sign, l2.sign, l3.sign);
  const __m256d signed_v = _mm256_xor_pd(v, _mm256_castsi256_pd(sign));
  // Plain stores of the lanes of the run: a masked store costs many times more on some
  // machines.
  if (count == 4) {
    _mm256_storeu_pd(out, signed_v);
  } else {
    _mm_storeu_pd(out, _mm256_castpd256_pd128(signed_v));
    if (count == 3) _mm_store_sd(out + 2, _mm256_extractf128_pd(signed_v, 1));
  }
  // A mantissa of 2^53 or more is exact only when even.
  const unsigned large =
      static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(m, _mm256_set1_pd(0x1p53), _CMP_GE_OQ)));
  const unsigned odd = l0.odd | l1.odd << 1 | l2.odd << 2 | l3.odd << 3;
  unsigned bad = (l0.bad | l1.bad << 1 | l2.bad << 2 | l3.bad << 3 | (large & odd)) & ((1u << count) - 1);
  for (; bad != 0; bad &= bad - 1) {
    const int j = __builtin_ctz(bad);
    out[j] = field_double(t + 23 * j + 1);
  }
}

// Parses one "I" field at text position q: the value and the position after it, or false.
[[gnu::always_inline]] inline bool parse_int_field(const char* t, int len, int q, int32_t* value, int* after) {
  if (q + 3 >= len || t[q] != 'I') return false;
  // The width: two digits, or a blank and one digit, as nearly every writer gives it.
  const unsigned w0 = static_cast<unsigned char>(t[q + 1]) - static_cast<unsigned>('0');
  const unsigned w1 = static_cast<unsigned char>(t[q + 2]) - static_cast<unsigned>('0');
  const int w = w1 > 9 ? field_integer(t + q + 1, 2)
                       : (w0 <= 9 ? static_cast<int>(w0 * 10 + w1)
                                  : (t[q + 1] == ' ' ? static_cast<int>(w1) : field_integer(t + q + 1, 2)));
  if (w < 1 || q + 3 + w > len) return false;
  uint64_t v = 0;
  if (w <= 8 && digits_value(t + q + 3, w, &v)) *value = static_cast<int32_t>(v);
  else *value = field_integer(t + q + 3, w);
  *after = q + 3 + w;
  return true;
}

// The stride of the fields after the "I" field at text position at (*q after it) when its
// head is plain ('I', a blank, one digit of width up to 8), else 0.
[[gnu::always_inline]] inline int plain_head_step(const char* t, int at, int q) {
  const int step = q - at;
  const int w = step - 3;
  return w >= 1 && w <= 8 && t[at + 1] == ' ' && t[at + 2] == '0' + w ? step : 0;
}

// The walk itself, from *q on, over fields of the head of the field at text position at
// and of its stride.
[[gnu::always_inline]] inline void same_head_walk(const char* t, int len, int at, int step, int* q, int32_t* out,
                                                  int* n, int cap) {
  const int w = step - 3;
  uint32_t head = 0;
  std::memcpy(&head, t + at, 4);
  head &= 0xFFFFFFu;
  int p = *q, k = *n;
  for (uint64_t d = 0; p + step <= len && k < cap; p += step) {
    uint32_t next = 0;
    std::memcpy(&next, t + p, 4);
    if ((next & 0xFFFFFFu) != head || !digits_value(t + p + 3, w, &d)) break;
    out[k++] = static_cast<int32_t>(d);
  }
  *q = p;
  *n = k;
}

// The "I" fields after the one at text position at (read, *q after it) with the same plain
// head ('I', a blank, one digit of width up to 8) stand at a known stride: their places do
// not wait on their widths, so each field of a run of node labels no longer waits on the one
// before it. They go into out from *n on while below cap, *q after them; the first field
// that differs, or that parse_int_field would read otherwise, is left.
[[gnu::always_inline]] inline void same_head_run(const char* t, int len, int at, int* q, int32_t* out, int* n,
                                                 int cap) {
  const int step = plain_head_step(t, at, *q);
  if (step != 0) same_head_walk(t, len, at, step, q, out, n, cap);
}

/*
 * The same walk four fields at a time, for the node labels of element records: each field's
 * sixteen characters from its 'I' in one 128-bit half, its head and its w digits judged in
 * one compare, the digits moved to the top of the half's first eight bytes by one shuffle
 * and folded to their value by multiply-adds (pairs, fours, then the eight), as
 * digits_value folds them. The fields of a group before the first that has another head or
 * other digits, within len, are taken; a group is read only where four places of out stand
 * below cap, and its four values are stored at once, so that places past the fields taken
 * may be written (scratch, as any place past the count). A group cut short ends the walk; the
 * first field it did not take (or those past cap's last group) goes to the walk of
 * same_head_run, which reads it one by one. The characters read stand below
 * t + len + 3 (w + 3) + 16: the text keeps room for them.
 */
[[gnu::target("avx2"), gnu::always_inline]] inline void same_head_run_avx2(const char* t, int len, int at, int* q,
                                                                           int32_t* out, int* n, int cap) {
  const int step = plain_head_step(t, at, *q);
  if (step == 0) return;
  const int w = step - 3;
  // Per half: the head's three characters, then w digits; the shuffle takes digit d of
  // the field (byte 3 + d) to byte 8 - w + d, the bytes before them zero.
  alignas(16) char head[16] = {}, span[16] = {}, shuffle[16];
  std::memcpy(head, t + at, 3);
  for (int k = 0; k < 16; ++k) {
    span[k] = static_cast<char>(k < 3 ? 0 : (k < 3 + w ? 9 : -1));
    shuffle[k] = static_cast<char>(k >= 8 - w && k < 8 ? 3 + k - (8 - w) : -1);
  }
  const __m256i base = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(head)));
  const __m256i spans = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(span)));
  const __m256i moves = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(shuffle)));
  // The head's bytes must equal it (their span 0); digit bytes less '0' at most 9; the rest
  // anything (span 255).
  const __m256i digit_base =
      _mm256_blendv_epi8(base, _mm256_set1_epi8('0'), _mm256_cmpgt_epi8(spans, _mm256_setzero_si256()));
  const __m256i pair = _mm256_set1_epi16(0x010A), quad = _mm256_set1_epi32(0x00010064);
  const __m256i eight = _mm256_set1_epi32(0x00012710);
  int p = *q, k = *n;
  while (p + step <= len && k + 4 <= cap) {
    const char* f = t + p;
    // The fields of the group within len: a short group ends the run.
    const int lanes = 1 + (p + 2 * step <= len) + (p + 3 * step <= len) + (p + 4 * step <= len);
    const __m256i a =
        _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(f + step), reinterpret_cast<const __m128i*>(f));
    const __m256i b = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(f + 3 * step),
                                          reinterpret_cast<const __m128i*>(f + 2 * step));
    const __m256i da = _mm256_sub_epi8(a, digit_base), db = _mm256_sub_epi8(b, digit_base);
    const unsigned oka =
        static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(da, spans), spans)));
    const unsigned okb =
        static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(db, spans), spans)));
    const unsigned fields =
        static_cast<unsigned>((oka & 0xFFFFu) == 0xFFFFu) | static_cast<unsigned>(oka >> 16 == 0xFFFFu) << 1 |
        static_cast<unsigned>((okb & 0xFFFFu) == 0xFFFFu) << 2 | static_cast<unsigned>(okb >> 16 == 0xFFFFu) << 3;
    // The fields taken: those before the first of another head or other digits.
    const int taken = std::min(__builtin_ctz(~fields), lanes);
    // Digits less '0' at their places, zeros before them and after the eight.
    const __m256i va = _mm256_shuffle_epi8(da, moves), vb = _mm256_shuffle_epi8(db, moves);
    const __m256i fa = _mm256_madd_epi16(_mm256_maddubs_epi16(va, pair), quad);
    const __m256i fb = _mm256_madd_epi16(_mm256_maddubs_epi16(vb, pair), quad);
    // Per half [a hi, a lo, 0, 0, b hi, b lo, 0, 0]: the values of a and b in dwords 0, 2.
    const __m256i values = _mm256_madd_epi16(_mm256_packus_epi32(fa, fb), eight);
    const __m256i order = _mm256_permutevar8x32_epi32(values, _mm256_setr_epi32(0, 4, 2, 6, 1, 3, 5, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm256_castsi256_si128(order));
    if (taken < 4) {
      p += taken * step;
      k += taken;
      break;
    }
    // The next group's place waits on no judging of this one.
    p += 4 * step;
    k += 4;
  }
  *q = p;
  *n = k;
  same_head_walk(t, len, at, step, q, out, n, cap);
}

int ascii_decode(AbaqusFields& f) {
  const char* t = record.text;
  const int len = record.text_len;
  int q = record.decode_pos;
  // The counts stay in locals while the fields go in: the stores into the arrays could
  // otherwise be taken to change the text.
  int ni = 0, nd = 0, nt = 0;
  bool dropped = false;
  int last_int = 0;
  bool any_int = false;
  int result = 1;
  while (q < len) {
    const char m = t[q];
    if (m == 'I') {
      int32_t v = 0;
      const int at = q;
      if (!parse_int_field(t, len, q, &v, &q)) {
        result = -1;
        break;
      }
      if (ni < ABQ_MAX_WORDS) f.ints[ni++] = v;
      else dropped = true;
      last_int = v;
      any_int = true;
      const int before = ni;
      same_head_run(t, len, at, &q, f.ints, &ni, ABQ_MAX_WORDS);
      if (ni > before) last_int = f.ints[ni - 1];
    } else if (m == 'D') {
      if (q + 1 + 22 > len) {
        result = -1;
        break;
      }
      // A run of two to four reals, all of them within the text and the arrays, at once.
      if (t[q + 23] == 'D' && q + 46 <= len && nd + 4 <= ABQ_MAX_WORDS && vector_reals()) {
        const int count = q + 69 > len || t[q + 46] != 'D' ? 2 : (q + 92 > len || t[q + 69] != 'D' ? 3 : 4);
        reals_run_avx2(t + q, count, f.doubles + nd);
        nd += count;
        q += 23 * count;
        continue;
      }
      if (nd < ABQ_MAX_WORDS) f.doubles[nd++] = field_double(t + q + 1);
      else dropped = true;
      q += 23;
    } else if (m == 'A') {
      if (q + 1 + 8 > len) {
        result = -1;
        break;
      }
      if (nt < ABQ_MAX_WORDS) {
        std::memcpy(f.texts[nt], t + q + 1, 8);
        f.texts[nt][8] = '\0';
        ++nt;
      } else {
        dropped = true;
      }
      q += 9;
    } else {
      result = any_int && last_int == ABQ_LAST_KEY_2001 ? 1 : -1;
      break;
    }
  }
  f.nints = ni;
  f.ndoubles = nd;
  f.ntexts = nt;
  if (dropped)
    std::fprintf(stderr, "Abaqus record %d: fields past %d of one kind left out\n", record.key, ABQ_MAX_WORDS);
  return result;
}

// Refills before fewer than the slack are left; the chunk's buffer then holds the
// position and at least kChunkSlack bytes behind it (NULs past the file's end).
void ensure_chunk() {
  if (!chunk.loaded || kChunkBytes - chunk.pos <= kChunkSlack) abaqus_read_ascii_chunk();
}

// The bits of the sixteen characters of v that are '*', CR, LF or NUL.
[[gnu::always_inline]] inline unsigned stop_mask(const __m128i v) {
  const __m128i star = _mm_set1_epi8('*'), cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
  const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, star), _mm_cmpeq_epi8(v, cr)),
                                   _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, _mm_setzero_si128())));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

// The count of characters from b[p] on, below b[end], before the first '*', CR, LF or
// NUL, sixteen at a time (the chunk holds its slack behind end for the last look). They
// go into out as they are looked at, the first room of them (*kept): each sixteen in one
// store, which may write past the run but never past out[room].
[[gnu::always_inline]] inline int copy_run(const char* b, int p, int end, char* out, int room, int* kept) {
  int run = end - p;
  for (int q = p; q < end; q += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + q));
    const int at = q - p;
    if (at + 16 <= room) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), v);
    else if (at < room) std::memcpy(out + at, b + q, static_cast<size_t>(room - at));
    const unsigned mask = stop_mask(v);
    if (mask != 0) {
      run = std::min(q + __builtin_ctz(mask), end) - p;
      break;
    }
  }
  *kept = std::min(run, room);
  return run;
}

// Whether the 64-character gather may be taken (where the machine has AVX-512 with byte
// compression); abaqus_wide_gather_allowed false keeps the general gather.
bool wide_gather() {
  static const bool has = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2") &&
                          __builtin_cpu_supports("bmi") && __builtin_cpu_supports("popcnt");
  return has && abaqus_wide_gather_allowed;
}

// The gather of a record's text 64 characters at a time, for as long as they stand below
// end and fit the room: the characters before the first '*' or NUL, line breaks dropped by
// one byte compression (not one loop exit per line, as the general gather takes), go into
// out at *len; the position is left at that '*' or NUL (for the general gather to judge)
// or after the last 64 taken. Each store of 64 may write past the text, never past room.
[[gnu::target("avx512f,avx512bw,avx512vbmi2,popcnt,bmi")]] void wide_gather_run(const char* b, int* p, int end,
                                                                                char* out, int* len, int room) {
  const __m512i star = _mm512_set1_epi8('*'), cr = _mm512_set1_epi8('\r'), lf = _mm512_set1_epi8('\n');
  int q = *p, n = *len;
  while (q + 64 <= end && n + 64 <= room) {
    const __m512i v = _mm512_loadu_si512(b + q);
    const uint64_t stops = _mm512_cmpeq_epi8_mask(v, star) | _mm512_testn_epi8_mask(v, v);
    const uint64_t breaks = _mm512_cmpeq_epi8_mask(v, cr) | _mm512_cmpeq_epi8_mask(v, lf);
    const uint64_t before = stops != 0 ? _blsmsk_u64(stops) >> 1 : ~uint64_t{0};
    const uint64_t keep = ~breaks & before;
    _mm512_storeu_si512(out + n, _mm512_maskz_compress_epi8(keep, v));
    n += static_cast<int>(_mm_popcnt_u64(keep));
    if (stops != 0) {
      q += static_cast<int>(_tzcnt_u64(stops));
      break;
    }
    q += 64;
  }
  *p = q;
  *len = n;
}

// A record of a passed key that starts at b[start] is stepped over without its text
// being gathered when the general path would read it the same way: its length and key
// fields stand before the first line break, and the '*' that opens the next record is found
// before the chunk's refill point. The position after that '*' in *next, or false.
bool ascii_pass_over(const char* b, int start, std::span<const uint8_t> pass, int* key, int* next) {
  const int limit = kChunkBytes - kChunkSlack;
  // The text's first characters lie in place up to the first '*', line break or NUL; fields
  // read whole from them read the same from the whole text.
  const uint32_t first = stop_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + start))) |
                         (stop_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + start + 16))) << 16);
  const int plain = first != 0 ? __builtin_ctz(first) : 32;
  int32_t ignored = 0, k = 0;
  int q = 0;
  if (!parse_int_field(b + start, plain, 0, &ignored, &q) || !parse_int_field(b + start, plain, q, &k, &q) ||
      !abaqus_passes(pass, k))
    return false;
  // The next '*' that opens a record; a NUL (the end of the file) first leaves the record
  // to the general path, which ends it there.
  const __m128i star = _mm_set1_epi8('*'), nul = _mm_setzero_si128();
  for (int at = start + q; at < limit; at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at));
    unsigned hits =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, star), _mm_cmpeq_epi8(v, nul))));
    while (hits != 0) {
      const int c = at + __builtin_ctz(hits);
      if (c >= limit || b[c] == '\0') return false;
      if (opens_record(b, c)) {
        *key = k;
        *next = c + 1;
        return true;
      }
      hits &= hits - 1;
    }
  }
  return false;
}

int ascii_next(int* key, long long* offset, std::span<const uint8_t> pass) {
  ensure_chunk();
  if (!chunk.loaded) return ABQ_END;
  const char* b = chunk.buf.data();
  int p = chunk.pos;
  int start = -1;
  if (p > 1 && (b[p - 1] == '*' || (line_break(b[p - 1]) && b[p - 2] == '*') ||
                (p > 2 && b[p - 1] == '\n' && b[p - 2] == '\r' && b[p - 3] == '*'))) {
    start = p;
  } else if (b[p] == '*') {
    start = p + 1;
  } else {
    const long long began = chunk.offset + p;
    for (;;) {
      ensure_chunk();
      b = chunk.buf.data();
      p = chunk.pos;
      if (b[p] == '\0') {
        *offset = began;
        return ABQ_END;
      }
      if (b[p] == '*' && opens_record(b, p)) {
        start = p + 1;
        break;
      }
      chunk.pos = p + 1;
    }
  }
  // Records of passed keys, one after the other, stepped over in place.
  int passed = -1;
  for (int next = 0; !pass.empty() && ascii_pass_over(b, start, pass, &passed, &next);) start = next;
  if (passed >= 0) {
    record.key = passed;
    record.last_key = passed;
    record.text_len = 0;
    record.decode_pos = 0;
    record.nwords = 0;
  }
  chunk.pos = start;
  *offset = chunk.offset + start;

  // The text, without line breaks, up to the next record's '*' or the end of the file.
  int result = ABQ_RECORD;
  int len = 0;
  char* text = record.text;
  for (bool done = false; !done;) {
    ensure_chunk();
    b = chunk.buf.data();
    p = chunk.pos;
    const int limit = kChunkBytes - kChunkSlack;
    const bool wide = wide_gather();
    while (p < limit) {
      if (wide) wide_gather_run(b, &p, limit, text, &len, kTextKeep);
      // The run of plain characters up to the next '*', line break or NUL goes over as
      // it is scanned.
      int kept = 0;
      const int run = copy_run(b, p, limit, text + len, kTextKeep - len, &kept);
      len += kept;
      p += run;
      if (p >= limit) break;
      const char c = b[p];
      if (c == '\0') {
        result = ABQ_END;
        done = true;
        break;
      }
      if (c == '*' && opens_record(b, p)) {
        ++p;
        done = true;
        break;
      }
      if (c == '*' && len < kTextKeep) text[len++] = c;
      // A CR LF line end is left behind in one step, not as two stops (the LF stands in the
      // chunk, below its slack, even at the refill point).
      p += c == '\r' && b[p + 1] == '\n' ? 2 : 1;
    }
    chunk.pos = p;
  }
  text[len] = '\0';
  record.text_len = len;
  record.decode_pos = 0;
  record.nwords = 0;

  int32_t ignored = 0, k = 0;
  int q = 0;
  if (!parse_int_field(text, len, 0, &ignored, &q) || !parse_int_field(text, len, q, &k, &q)) {
    record.key = -1;
    return result == ABQ_END ? ABQ_END : ABQ_BAD;
  }
  record.decode_pos = q;
  record.key = k;
  record.last_key = k;
  *key = k;
  return result;
}

/*
 * Runs of records of one key that hold a label and three reals (node coordinates, a node
 * vector), read straight from the chunk. A record is judged in one look at the 128
 * characters after its '*': the first '*' or NUL among them must be a '*' that opens the
 * next record, the line breaks before it are dropped by one copy per break (not one loop
 * exit per break and per sixteen characters, as the general gather takes), the record's
 * length and key fields must be those of the record before it character for character, and
 * the rest must be one "I" field then three "D" fields ending the text. Such a record is
 * read by the same field readers ascii_decode takes, to the same values; any other record
 * ends the run and is left to the general path, which then reads it from its first
 * character.
 */
constexpr int kRunLook = 128;

// The bits of the 32 characters of v that equal x or y.
[[gnu::target("avx2"), gnu::always_inline]] inline uint64_t either_mask(__m256i v, char x, char y) {
  const __m256i hit =
      _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(x)), _mm256_cmpeq_epi8(v, _mm256_set1_epi8(y)));
  return static_cast<uint32_t>(_mm256_movemask_epi8(hit));
}

// The bits of the 64 characters at p that are '*' or NUL (stops) and CR or LF (breaks).
[[gnu::target("avx2"), gnu::always_inline]] inline void run_masks(const char* p, uint64_t* stops, uint64_t* breaks) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  *stops = either_mask(a, '*', '\0') | either_mask(b, '*', '\0') << 32;
  *breaks = either_mask(a, '\r', '\n') | either_mask(b, '\r', '\n') << 32;
}

// kRunLook characters from src to dst, in four stores.
[[gnu::target("avx2"), gnu::always_inline]] inline void copy_look(char* dst, const char* src) {
  for (int k = 0; k < kRunLook; k += 32)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + k),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + k)));
}

// The run itself: read(t, len, head, count) judges the fields of record count of the run
// (its text t of len characters, without breaks, the fields after the length and key from
// head on) and takes them, or refuses the record.
template <class Read>
[[gnu::target("avx2")]] int ascii_run(int wanted, Read read) {
  const int head = record.decode_pos;
  if (!chunk.loaded || record.key != wanted || head < 1 || head > 16 || record.text_len <= head) return 0;
  char want[16];
  std::memcpy(want, record.text, 16);
  const __m128i want_head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(want));
  const unsigned head_bits = (1u << head) - 1;
  const char* b = chunk.buf.data();
  const int limit = kChunkBytes - kChunkSlack;
  // Each record's text goes into one of two buffers in turn, so that the last one taken
  // is still whole when the one after it is refused.
  char texts[2][2 * kRunLook + 32];
  int last_len = 0;
  int s = chunk.pos;
  int count = 0;
  while (count < ABQ_RUN_CAP && s >= 1 && b[s - 1] == '*' && s + kRunLook <= limit) {
    uint64_t stop_lo = 0, stop_hi = 0, brk_lo = 0, brk_hi = 0;
    run_masks(b + s, &stop_lo, &brk_lo);
    run_masks(b + s + 64, &stop_hi, &brk_hi);
    int e = 0;
    if (stop_lo != 0) {
      e = __builtin_ctzll(stop_lo);
      brk_lo &= (uint64_t{1} << e) - 1;
      brk_hi = 0;
    } else if (stop_hi != 0) {
      e = 64 + __builtin_ctzll(stop_hi);
      brk_hi &= (uint64_t{1} << (e - 64)) - 1;
    } else {
      break;
    }
    if (b[s + e] != '*' || !opens_record(b, s + e)) break;
    // The text without its line breaks: each break's successors moved down over it.
    const char* src = b + s;
    char* t = texts[count & 1];
    copy_look(t, src);
    int removed = 0;
    for (; brk_lo != 0; brk_lo &= brk_lo - 1, ++removed) {
      const int j = __builtin_ctzll(brk_lo);
      copy_look(t + j - removed, src + j + 1);
    }
    for (; brk_hi != 0; brk_hi &= brk_hi - 1, ++removed) {
      const int j = 64 + __builtin_ctzll(brk_hi);
      copy_look(t + j - removed, src + j + 1);
    }
    const int len = e - removed;
    if (len <= head) break;
    const __m128i got_head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
    if ((static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(got_head, want_head))) & head_bits) != head_bits ||
        !read(t, len, head, count))
      break;
    ++count;
    last_len = len;
    s += e + 1;
  }
  if (count > 0) {
    // The last record taken is the record read, as the general path would leave it.
    std::memcpy(record.text, texts[(count - 1) & 1], static_cast<size_t>(last_len));
    record.text[last_len] = '\0';
    record.text_len = last_len;
    record.decode_pos = head;
    record.last_key = wanted;
    chunk.pos = s;
  }
  return count;
}

// A label and three reals that end the text.
[[gnu::target("avx2")]] int label_reals_run(int wanted, AbaqusLabelReals* out) {
  return ascii_run(wanted, [out](const char* t, int len, int q, int count) {
    int32_t label = 0;
    if (!parse_int_field(t, len, q, &label, &q) || q + 69 != len || t[q] != 'D' || t[q + 23] != 'D' || t[q + 46] != 'D')
      return false;
    reals_run_avx2(t + q, 3, out->values[count]);
    out->labels[count] = label;
    return true;
  });
}

// A label, a text word and up to ABQ_RUN_NODES integers that end the text.
[[gnu::target("avx2")]] int element_run(int wanted, AbaqusElementRun* out) {
  return ascii_run(
      wanted, [out](const char* t, int len, int q, int count) __attribute__((target("avx2"))) {
        int32_t label = 0;
        if (!parse_int_field(t, len, q, &label, &q) || q + 9 > len || t[q] != 'A') return false;
        std::memcpy(out->types[count], t + q + 1, 8);
        out->types[count][8] = '\0';
        q += 9;
        int32_t* nodes = out->nodes[count];
        int n = 0;
        while (q < len && n < ABQ_RUN_NODES) {
          const int at = q;
          if (!parse_int_field(t, len, q, &nodes[n++], &q)) return false;
          same_head_run_avx2(t, len, at, &q, nodes, &n, ABQ_RUN_NODES);
        }
        if (q != len) return false;
        out->labels[count] = label;
        out->given[count] = n;
        return true;
      });
}

}  // namespace

void abaqus_attach(std::FILE* stream, int form) {
  abaqus_file = stream;
  abaqus_file_form = form;
  blocks.attach(stream, swapping());
  drop_loaded();
  record.last_key = -1;
}

void abaqus_close() {
  if (abaqus_file != nullptr) std::fclose(abaqus_file);
  abaqus_file = nullptr;
  blocks.detach();
  drop_loaded();
  record.last_key = -1;
}

void abaqus_rewind() {
  if (abaqus_file == nullptr) return;
  abaqus_seek(abaqus_file, 0, SEEK_SET, abaqus_file_form);
}

int abaqus_read_binary_record() {
  if (block_left() == 0) {
    if (abaqus_file == nullptr) return ABQ_END;
    blocks.set_swap(swapping());
    const long long at = blocks.tell();
    const unsigned char* data = nullptr;
    uint32_t length = 0;
    const int r = blocks.next(&data, &length, ABQ_BLOCK_BYTES);
    if (r != FRAMED_OK) {
      block.loaded = false;
      return r == FRAMED_END || r == FRAMED_CUT ? ABQ_END : ABQ_BAD;
    }
    // Every block counts as 4096 data bytes, whatever its length word says.
    if (length < static_cast<uint32_t>(ABQ_BLOCK_BYTES)) {
      std::memcpy(block.own, data, length);
      std::memset(block.own + length, 0, ABQ_BLOCK_BYTES - length);
      data = block.own;
    }
    block.data = data;
    block.offset = abaqus_block_to_data_offset(at);
    block.pos = block.pending;
    block.pending = 0;
    block.loaded = true;
  }
  return block_left();
}

int abaqus_read_ascii_chunk() {
  if (abaqus_file == nullptr) return 3;
  if (chunk.buf.size() < static_cast<size_t>(kChunkBytes + kChunkGuard))
    chunk.buf.assign(static_cast<size_t>(kChunkBytes + kChunkGuard), '\0');
  char* b = chunk.buf.data();
  if (!chunk.loaded) {
    const off_t at = ftello(abaqus_file);
    chunk.offset = at < 0 ? 0 : static_cast<long long>(at);
    const size_t got = std::fread(b, 1, kChunkBytes, abaqus_file);
    if (got == 0 || b[0] == '\0') return 3;
    std::memset(b + got, 0, static_cast<size_t>(kChunkBytes) - got);
    chunk.loaded = true;
    chunk.pos = 0;
    return 0;
  }
  if (kChunkBytes - chunk.pos <= kChunkSlack && chunk.pos >= kLookBehind) {
    const int keep = kChunkBytes - chunk.pos + kLookBehind;
    std::memmove(b, b + chunk.pos - kLookBehind, static_cast<size_t>(keep));
    chunk.offset += chunk.pos - kLookBehind;
    const size_t got = std::fread(b + keep, 1, static_cast<size_t>(kChunkBytes - keep), abaqus_file);
    std::memset(b + keep + got, 0, static_cast<size_t>(kChunkBytes - keep) - got);
    chunk.pos = kLookBehind;
  }
  return 0;
}

namespace {

// The next record, those of the keys the pass table marks stepped over where the record
// layer can do so in place (the others are handed out as abaqus_next_record gives them).
int next_record(int* key, long long* offset, std::span<const uint8_t> pass) {
  *key = -1;
  *offset = -1;
  if (abaqus_file == nullptr) return ABQ_END;
  return abaqus_file_form == ABQ_BINARY ? binary_next(key, offset, pass) : ascii_next(key, offset, pass);
}

}  // namespace

int abaqus_next_record(int* key, long long* offset) { return next_record(key, offset, {}); }

int abaqus_label_reals_run(int key, AbaqusLabelReals* out) {
  if (abaqus_file_form == ABQ_BINARY || abaqus_file == nullptr || !abaqus_ascii_runs_allowed || !vector_reals())
    return 0;
  return label_reals_run(key, out);
}

int abaqus_element_run(int key, AbaqusElementRun* out) {
  if (abaqus_file_form == ABQ_BINARY || abaqus_file == nullptr || !abaqus_ascii_runs_allowed || !has_avx2()) return 0;
  return element_run(key, out);
}

int abaqus_binary_rest(const unsigned char** data) {
  *data = nullptr;
  if (abaqus_file_form != ABQ_BINARY || abaqus_file == nullptr || record.last_key == ABQ_LAST_KEY_2001) return 0;
  const int left = block_left();
  if (left > 0) *data = block.data + block.pos;
  return left;
}

void abaqus_binary_step(int count, int words) {
  const int length = 8 * (words + 2);
  block.pos += count * length;
  record.key = record.last_key = load_i32(block.data + block.pos - length + 8, swapping());
  record.nwords = words;
  record.data = block.data + block.pos - 8 * words;
}

bool abaqus_record_words(AbaqusWords* w) {
  if (abaqus_file_form != ABQ_BINARY) return false;
  *w = record_words();
  return true;
}

int abaqus_decode_record(AbaqusFields& f) {
  f.nints = f.ndoubles = f.ntexts = 0;
  return abaqus_file_form == ABQ_BINARY ? binary_decode(f) : ascii_decode(f);
}

int abaqus_decode_record(int* nints, int* ndoubles, int* ntexts, int32_t* ints, double* doubles,
                         char (*texts)[ABQ_TEXT_SLOT]) {
  static AbaqusFields f;
  const int r = abaqus_decode_record(f);
  *nints = f.nints;
  *ndoubles = f.ndoubles;
  *ntexts = f.ntexts;
  std::memcpy(ints, f.ints, sizeof(int32_t) * static_cast<size_t>(f.nints));
  std::memcpy(doubles, f.doubles, sizeof(double) * static_cast<size_t>(f.ndoubles));
  std::memcpy(texts, f.texts, ABQ_TEXT_SLOT * static_cast<size_t>(f.ntexts));
  return r;
}

int abaqus_find_record(int wanted, AbaqusFields* f, int decode, long long* offset) {
  int key = -1;
  for (;;) {
    if (abaqus_next_record(&key, offset) != ABQ_RECORD) return 0;
    if (key != wanted) continue;
    if (decode && f != nullptr) abaqus_decode_record(*f);
    return 1;
  }
}

int abaqus_seek(std::FILE* stream, long long offset, int origin, int form) {
  drop_loaded();
  record.last_key = -1;
  if (stream == nullptr) return -1;
  if (form != ABQ_BINARY || offset == 0) {
    const int r = fseeko(stream, static_cast<off_t>(offset), origin);
    if (r == 0 && stream == abaqus_file) blocks.seek(offset);
    return r;
  }
  const long long frame = (offset / ABQ_BLOCK_BYTES) * ABQ_BLOCK_FILE_BYTES;
  const int r = stream == abaqus_file ? blocks.seek(frame) : fseeko(stream, static_cast<off_t>(frame), origin);
  if (r != 0) return r;
  block.pending = static_cast<int>(offset % ABQ_BLOCK_BYTES);
  return 0;
}

long long abaqus_stream_position() {
  if (abaqus_file_form == ABQ_BINARY) {
    // After a record 2001 the next record starts with the next block.
    if (block.loaded && record.last_key == ABQ_LAST_KEY_2001 && block.pos > 0) return block.offset + ABQ_BLOCK_BYTES;
    if (block.loaded) return block.offset + block.pos;
    return abaqus_block_to_data_offset(blocks.tell()) + block.pending;
  }
  if (chunk.loaded) return chunk.offset + chunk.pos;
  const off_t at = abaqus_file != nullptr ? ftello(abaqus_file) : -1;
  return static_cast<long long>(at);
}

long long abaqus_block_to_data_offset(long long p) {
  long long b = p % ABQ_BLOCK_FILE_BYTES;
  if (b > 3 && b < 4101) b -= 4;
  else if (b >= 4101) b = ABQ_BLOCK_BYTES;
  else b = 0;
  return b + (p / ABQ_BLOCK_FILE_BYTES) * ABQ_BLOCK_BYTES;
}

long long abaqus_data_to_block_offset(long long d) {
  const long long r = (d % ABQ_BLOCK_BYTES) + (d / ABQ_BLOCK_BYTES) * ABQ_BLOCK_FILE_BYTES + 4;
  return d % ABQ_BLOCK_BYTES == 0 ? r - 4 : r;
}

int AbaqusScan::next(int* key, long long* offset) {
  // Passed records come in runs: the in-place step is tried once a record was passed, so
  // that a scan whose records are wanted pays nothing for it.
  int r = next_record(key, offset, {});
  while (r == ABQ_RECORD && passes(*key)) r = next_record(key, offset, pass);
  if (r == ABQ_RECORD || r == ABQ_END) return r;
  const long long at = abaqus_stream_position();
  if (at == bad_at) return ABQ_END;
  bad_at = at;
  return r;
}

int abaqus_seek_stored(long long offset) {
  if (abaqus_file_form != ABQ_BINARY) offset = offset > 3 ? offset - 3 : 0;
  return abaqus_seek(abaqus_file, offset, SEEK_SET, abaqus_file_form);
}

void abaqus_records_reset() {
  abaqus_close();
  abaqus_file_form = ABQ_ASCII;
  record = Record{};
}

}  // namespace varnix
