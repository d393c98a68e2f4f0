// Wire primitives. Each generic operation picks its socket form (s...) or
// pipe form (p...) by the link's kind. Both rest on SendData / ReadData; they differ in
// the flags they honour (a pipe link always carries raw native values) and in the shape
// of a 3-vector list.
//
// Conversion, when the handshake found the peers' formats different: ints go big-endian
// (the int rule, which every count header follows); a single float goes as its
// portable_float word by the int rule; the values of float arrays, 2-D arrays and
// 3-vectors go as portable_float words always big-endian. Converting transfers pass
// through a staging buffer on the stack, 16 chunks of 1024 values (64 KB) to one
// SendData or ReadData: the bytes are those of one chunk after the other.
#include "server/core/wire.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "server/core/connections.h"
#include "server/core/loops.h"

namespace varnix {

namespace {

// ---- portable_float ---------------------------------------------------------------------
//
// A float x with 1e-20 < |x| < 1e20 (compared in double) is m * 2^e with 0.5 <= |m| < 1;
// the word holds e in its top byte and trunc(m * 8388607) as a 24-bit two's complement.
// For a normal float with biased exponent E and 24-bit significand M (hidden bit set),
// m = M / 2^24 and e = E - 126, and trunc(M * (2^23 - 1) / 2^24) = floor(M/2 - M/2^24)
// = (M >> 1) - 1 exactly, since 2^23 <= M < 2^24. So the encoding needs no floating
// point at all, and every in-range float is normal (the range lies far inside it).

// The bit patterns of the smallest float above 1e-20 and the largest below 1e20: an
// absolute value's bits compare like the value, and NaNs and infinities lie above.
constexpr uint32_t first_float_above(double bound) {
  uint32_t b = std::bit_cast<uint32_t>(static_cast<float>(bound));
  while (static_cast<double>(std::bit_cast<float>(b)) <= bound) ++b;
  while (b > 0 && static_cast<double>(std::bit_cast<float>(b - 1)) > bound) --b;
  return b;
}
constexpr uint32_t last_float_below(double bound) {
  uint32_t b = std::bit_cast<uint32_t>(static_cast<float>(bound));
  while (static_cast<double>(std::bit_cast<float>(b)) >= bound) --b;
  while (static_cast<double>(std::bit_cast<float>(b + 1)) < bound) ++b;
  return b;
}
constexpr uint32_t kLowBits = first_float_above(1e-20);
constexpr uint32_t kHighBits = last_float_below(1e20);
static_assert(static_cast<double>(std::bit_cast<float>(kLowBits)) > 1e-20);
static_assert(static_cast<double>(std::bit_cast<float>(kLowBits - 1)) <= 1e-20);
static_assert(static_cast<double>(std::bit_cast<float>(kHighBits)) < 1e20);
static_assert(static_cast<double>(std::bit_cast<float>(kHighBits + 1)) >= 1e20);

// Branch-free, so the array loops vectorise.
inline uint32_t encode_bits(uint32_t bits) {
  const uint32_t a = bits & 0x7fffffffu;
  const uint32_t e = (a >> 23) - 126u;
  const uint32_t mag = (((a & 0x7fffffu) | 0x800000u) >> 1) - 1u;
  const uint32_t neg = 0u - (bits >> 31);                 // all ones for a negative x
  const uint32_t mant = ((mag ^ neg) - neg) & 0xffffffu;  // two's complement when negative
  const uint32_t word = (e << 24) | mant;
  const int32_t ai = static_cast<int32_t>(a);  // a < 2^31: signed compares suffice
  const uint32_t in_range =
      0u - static_cast<uint32_t>((ai >= static_cast<int32_t>(kLowBits)) & (ai <= static_cast<int32_t>(kHighBits)));
  return word & in_range;
}

// Decoding is (m / 8388607.0) * 2^e in double, rounded to float. Here the division is a
// multiplication by the reciprocal (folded with the exact power of two), which can differ
// from the quotient by about one double ulp, i.e. 2^-29 of a float ulp. That never changes
// the rounding to float: it would need the quotient's bits past the float's 24 to read
// 1000...0 or 0111...1 for some 28 places, but m / (2^23 - 1) is a binary fraction that
// repeats with period 23, and a repeating pattern with a run of 27 equal bits is all
// zeros or all ones (m = 0, or |m| = 2^23 - 1 with the exact value 1). The tests hold
// this to the literal division over every mantissa.
constexpr double kInvMantissaScale = 1.0 / 8388607.0;

inline float decode_word(uint32_t w) {
  const int32_t e = static_cast<int32_t>(w) >> 24;  // the signed top byte
  const int32_t m = static_cast<int32_t>(w << 8) >> 8;
  // 2^e / 8388607 as a double: the reciprocal with e added to its exponent (exact, since
  // |e| <= 128 keeps it far inside the double range).
  const uint64_t inv_bits = std::bit_cast<uint64_t>(kInvMantissaScale);
  const double scale = std::bit_cast<double>(inv_bits + (static_cast<uint64_t>(static_cast<int64_t>(e)) << 52));
  return static_cast<float>(static_cast<double>(m) * scale);
}

inline uint32_t to_be32(uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(v);
  return v;
}

// n floats to big-endian portable_float words, and back: the tight loops every
// converting form runs over its staging buffer, each with an AVX2 clone chosen at load
// time where the processor has it (the decode's double arithmetic runs four lanes wide
// there instead of two). The byte order is WordSwap's, the form that vectorises.
__attribute__((target_clones("avx2", "default"))) void encode_block(const float* src, uint32_t* dst, int n) {
  const WordSwap sw;
  for_blocks(n, [&](int i) { dst[i] = sw.to_be(encode_bits(std::bit_cast<uint32_t>(src[i]))); });
}
__attribute__((target_clones("avx2", "default"))) void encode_in_place(uint32_t* words, int n) {
  const WordSwap sw;
  for_blocks(n, [&](int i) { words[i] = sw.to_be(encode_bits(words[i])); });
}
__attribute__((target_clones("avx2", "default"))) void decode_block(const uint32_t* src, float* dst, int n) {
  const WordSwap sw;
  for_blocks(n, [&](int i) { dst[i] = decode_word(sw.to_be(src[i])); });
}
__attribute__((target_clones("avx2", "default"))) void ints_to_be(const int* src, uint32_t* dst, int n) {
  const WordSwap sw;
  for_blocks(n, [&](int i) { dst[i] = sw.to_be(static_cast<uint32_t>(src[i])); });
}
__attribute__((target_clones("avx2", "default"))) void ints_from_be(const uint32_t* src, int* dst, int n) {
  const WordSwap sw;
  for_blocks(n, [&](int i) { dst[i] = static_cast<int>(sw.to_be(src[i])); });
}

// ---- Links and their encodings --------------------------------------------------------

struct Flags {
  bool ints_native;
  bool floats_native;
};

const conn_record* rec(int index) {
  if (index < 0 || static_cast<size_t>(index) >= conn_table.size()) return nullptr;
  return &conn_table[static_cast<size_t>(index)];
}

// A socket form honours the link's flags; a pipe form always moves raw values.
Flags socket_flags(int index) {
  const conn_record* r = rec(index);
  if (r == nullptr) return {true, true};
  return {r->ints_native != 0, r->floats_native != 0};
}
constexpr Flags kRaw{true, true};

// A send's link index: negated means "the link of that magnitude, without the header".
struct Target {
  int index;
  bool header;
};
Target target(int link) { return link < 0 ? Target{-link, false} : Target{link, true}; }

bool is_pipe(int index) {
  const conn_record* r = rec(index);
  return r != nullptr && r->link_kind == LINK_PIPE;
}

// Bytes through SendData / ReadData in pieces that an int can count.
constexpr size_t kPiece = size_t{1} << 30;

int send_bytes(int index, const void* bytes, size_t count) {
  const char* p = static_cast<const char*>(bytes);
  if (count == 0) return SendData(index, p, 0);
  while (count > 0) {
    size_t n = count < kPiece ? count : kPiece;
    int r = SendData(index, p, static_cast<int>(n));
    if (r != 0) return r;
    p += n;
    count -= n;
  }
  return 0;
}

int read_bytes(int index, int wait, void* buffer, size_t count) {
  char* p = static_cast<char*>(buffer);
  while (count > 0) {
    size_t n = count < kPiece ? count : kPiece;
    int r = ReadData(index, wait, p, static_cast<int>(n));
    if (r != 0) return r;
    wait = 1;
    p += n;
    count -= n;
  }
  return 0;
}

// Reads and drops bytes the destination cannot take, so the stream stays in step.
int discard_bytes(int index, int64_t count) {
  unsigned char sink[CCP_CHUNK * 4];
  while (count > 0) {
    int n = count < static_cast<int64_t>(sizeof sink) ? static_cast<int>(count) : static_cast<int>(sizeof sink);
    int r = ReadData(index, 1, sink, n);
    if (r != 0) return r;
    count -= n;
  }
  return 0;
}

// An announced count outside [0, capacity]: the announced values are read and dropped.
bool count_fits(const char* who, int index, int count, int capacity, int value_size) {
  if (count >= 0 && count <= capacity) return true;
  std::fprintf(stderr, "%s: Announced count %d is outside the capacity %d.\n", who, count, capacity);
  if (count > 0) discard_bytes(index, static_cast<int64_t>(count) * value_size);
  return false;
}

// ---- Scalars --------------------------------------------------------------------------

// `more`: the value is a header whose values are written right after it.
int send_int(int index, int value, Flags f, bool more = false) {
  uint32_t w = static_cast<uint32_t>(value);
  if (!f.ints_native) w = to_be32(w);
  return more ? SendDataMore(index, &w, 4) : SendData(index, &w, 4);
}

// One chunk of staged words; `more` when further chunks of the same value follow.
int send_chunk(int index, const uint32_t* words, int k, bool more) {
  return more ? SendDataMore(index, words, k * 4) : SendData(index, words, k * 4);
}

int read_int(int index, int wait, int* value, Flags f) {
  uint32_t w = 0;
  int r = ReadData(index, wait, &w, 4);
  if (r != 0) return r;
  if (!f.ints_native) w = to_be32(w);
  *value = static_cast<int>(w);
  return 0;
}

int send_float(int index, float value, Flags f) {
  if (f.floats_native) return SendData(index, &value, 4);
  return send_int(index, static_cast<int>(portable_float_encode(value)), f);
}

int read_float(int index, int wait, float* value, Flags f) {
  if (f.floats_native) return ReadData(index, wait, value, 4);
  int w = 0;
  int r = read_int(index, wait, &w, f);
  if (r != 0) return r;
  *value = portable_float_decode(static_cast<uint32_t>(w));
  return 0;
}

int send_string(int link, const char* bytes, int count, Flags f) {
  if (link < 0 || count < 0 || (bytes == nullptr && count != 0)) return -1;
  if (count == 0 && bytes != nullptr) count = static_cast<int>(std::strlen(bytes));
  int r = send_int(link, count, f, count > 0);
  if (r != 0 || count == 0) return r;
  return SendData(link, bytes, count);
}

int read_string(int link, int wait, char* buffer, int capacity, int* count, Flags f) {
  int n = 0;
  int r = read_int(link, wait, &n, f);
  if (r != 0) return r;
  if (count) *count = n;
  if (!count_fits("ccrstr", link, n, capacity, 1)) return -1;
  if (n == 0) return 0;
  return ReadData(link, 1, buffer, n);
}

// ---- Int and float arrays -------------------------------------------------------------

// One array of 4-byte values: the count by the int rule (unless the index is negated),
// then the values raw in one write, or converted through the staging buffer in chunks.
template <class T, class Encode>
int send_array(Target t, const T* values, int count, Flags f, bool native, Encode encode) {
  if (count < 0 || (values == nullptr && count > 0)) return -1;
  if (t.header) {
    int r = send_int(t.index, count, f, count > 0);
    if (r != 0) return r;
  }
  if (count == 0) return 0;
  if (native) return send_bytes(t.index, values, static_cast<size_t>(count) * 4);
  alignas(16) uint32_t stage[WIRE_STAGE_VALUES];
  for (int off = 0; off < count; off += WIRE_STAGE_VALUES) {
    const int k = count - off < WIRE_STAGE_VALUES ? count - off : WIRE_STAGE_VALUES;
    encode(values + off, stage, k);
    int r = send_chunk(t.index, stage, k, off + k < count);
    if (r != 0) return r;
  }
  return 0;
}

template <class T, class Decode>
int read_array(int link, int wait, T* buffer, int capacity, int* count, Flags f, const char* who, bool native,
               Decode decode) {
  int n = 0;
  int r = read_int(link, wait, &n, f);
  if (r != 0) return r;
  if (count) *count = n;
  if (!count_fits(who, link, n, capacity, 4)) return -1;
  if (n == 0) return 0;
  if (native) return read_bytes(link, 1, buffer, static_cast<size_t>(n) * 4);
  alignas(16) uint32_t stage[WIRE_STAGE_VALUES];
  for (int off = 0; off < n; off += WIRE_STAGE_VALUES) {
    const int k = n - off < WIRE_STAGE_VALUES ? n - off : WIRE_STAGE_VALUES;
    r = ReadData(link, 1, stage, k * 4);
    if (r != 0) return r;
    decode(stage, buffer + off, k);
  }
  return 0;
}

int send_int_array(int link, const int* values, int count, Flags f) {
  return send_array(target(link), values, count, f, f.ints_native, ints_to_be);
}

int read_int_array(int link, int wait, int* buffer, int capacity, int* count, Flags f, const char* who) {
  return read_array(link, wait, buffer, capacity, count, f, who, f.ints_native, ints_from_be);
}

int send_float_array(int link, const float* values, int count, Flags f) {
  return send_array(target(link), values, count, f, f.floats_native, encode_block);
}

int read_float_array(int link, int wait, float* buffer, int capacity, int* count, Flags f, const char* who) {
  return read_array(link, wait, buffer, capacity, count, f, who, f.floats_native, decode_block);
}

// ---- Staged sequences (2-D arrays and socket 3-vectors) -------------------------------
//
// The values of a 2-D array or a 3-vector list are a sequence walked in a fixed order
// (rows then columns; or components then records). `Seq` maps a position of that
// sequence to its cell through `at(i)`. Sending fills the staging buffer with whole
// runs, converts it in place when needed, and writes it whenever it is full and once
// more for the rest; receiving reads chunk by chunk and scatters the values back.

struct RowSeq {  // rows given by row pointers
  const float* const* rows;
  float* const* out_rows;
  int ncols;
  float get(int64_t i) const { return rows[i / ncols][i % ncols]; }
  void put(int64_t i, float v) const { out_rows[i / ncols][i % ncols] = v; }
};
struct PackedSeq {  // rows of three floats in one block, the first ncols travel
  const float (*rows)[3];
  float (*out_rows)[3];
  int ncols;
  float get(int64_t i) const { return rows[i / ncols][i % ncols]; }
  void put(int64_t i, float v) const { out_rows[i / ncols][i % ncols] = v; }
};
struct ComponentSeq {  // n records of x, y, z, walked all x, then all y, then all z
  const float (*vecs)[3];
  float (*out_vecs)[3];
  int n;
  float get(int64_t i) const { return vecs[i % n][i / n]; }
  void put(int64_t i, float v) const { out_vecs[i % n][i / n] = v; }
};

template <class Seq>
int send_staged(int index, const Seq& seq, int64_t total, Flags f) {
  alignas(16) uint32_t stage[WIRE_STAGE_VALUES];
  for (int64_t off = 0; off < total; off += WIRE_STAGE_VALUES) {
    const int k = total - off < WIRE_STAGE_VALUES ? static_cast<int>(total - off) : WIRE_STAGE_VALUES;
    for (int i = 0; i < k; ++i) stage[i] = std::bit_cast<uint32_t>(seq.get(off + i));
    if (!f.floats_native) encode_in_place(stage, k);
    int r = send_chunk(index, stage, k, off + k < total);
    if (r != 0) return r;
  }
  return 0;
}

template <class Seq>
int read_staged(int index, const Seq& seq, int64_t total, Flags f) {
  alignas(16) uint32_t stage[WIRE_STAGE_VALUES];
  alignas(16) float values[WIRE_STAGE_VALUES];
  for (int64_t off = 0; off < total; off += WIRE_STAGE_VALUES) {
    const int k = total - off < WIRE_STAGE_VALUES ? static_cast<int>(total - off) : WIRE_STAGE_VALUES;
    int r = ReadData(index, 1, stage, k * 4);
    if (r != 0) return r;
    if (f.floats_native) std::memcpy(values, stage, static_cast<size_t>(k) * 4);
    else decode_block(stage, values, k);
    for (int i = 0; i < k; ++i) seq.put(off + i, values[i]);
  }
  return 0;
}

int send_2d_header(Target t, int a, int b, Flags f) {
  if (!t.header) return 0;
  const bool values_follow = a > 0 && b > 0;
  int r = send_int(t.index, a, f, true);
  if (r != 0) return r;
  return send_int(t.index, b, f, values_follow);
}

// Reads the two counts of a 2-D array; 0 when they match the expected shape. A count
// that cannot be read: perror `who`, -1 (1 when nothing had arrived with wait 0). A
// mismatch: the message, the announced values dropped when they exceed the destination
// (or, with drop_all, whatever their number), -1.
int read_2d_header(int index, int wait, int want_a, int want_b, Flags f, const char* who, const char* mismatch,
                   bool drop_all = false) {
  int a = 0, b = 0;
  int r = read_int(index, wait, &a, f);
  if (r == 1) return 1;
  if (r != 0) {
    std::perror(who);
    return -1;
  }
  if (read_int(index, 1, &b, f) != 0) {
    std::perror(who);
    return -1;
  }
  if (a == want_a && b == want_b) return 0;
  std::fprintf(stderr, "%s\n", mismatch);
  // Rows x columns of two ints fit 64 bits; their bytes (x 4) may not, so the count is
  // held below that first (no link carries so many bytes anyway).
  const int64_t announced = a > 0 && b > 0 ? std::min<int64_t>(static_cast<int64_t>(a) * b, INT64_MAX / 4) : 0;
  if (announced > 0 && (drop_all || announced > static_cast<int64_t>(want_a) * want_b))
    discard_bytes(index, announced * 4);
  return -1;
}

constexpr const char* kFl2Mismatch = "ccrfl2: Expected Rows and/or Columns doesn't match sender.";

int send_fl2(int link, const float* const* rows, int nrows, int ncols, Flags f) {
  Target t = target(link);
  if (nrows < 0 || ncols < 0) return -1;
  int r = send_2d_header(t, nrows, ncols, f);
  if (r != 0) return r;
  const int64_t total = static_cast<int64_t>(nrows) * ncols;
  if (total == 0) return 0;
  if (rows == nullptr) return -1;
  return send_staged(t.index, RowSeq{rows, nullptr, ncols}, total, f);
}

int read_fl2(int link, int wait, float* const* rows, int nrows, int ncols, Flags f, bool drop_all = false) {
  if (nrows < 0 || ncols < 0) return -1;
  int r = read_2d_header(link, wait, nrows, ncols, f, "ccrfl2", kFl2Mismatch, drop_all);
  if (r != 0) return r;
  const int64_t total = static_cast<int64_t>(nrows) * ncols;
  if (total == 0) return 0;
  if (rows == nullptr) {
    if (drop_all) discard_bytes(link, total * 4);
    return -1;
  }
  return read_staged(link, RowSeq{nullptr, rows, ncols}, total, f);
}

int send_fl2_packed(int link, const float (*rows)[3], int nrows, int ncols, Flags f) {
  Target t = target(link);
  if (nrows < 0 || ncols < 0 || ncols > 3) return -1;
  int r = send_2d_header(t, nrows, ncols, f);
  if (r != 0) return r;
  const int64_t total = static_cast<int64_t>(nrows) * ncols;
  if (total == 0) return 0;
  if (rows == nullptr) return -1;
  return send_staged(t.index, PackedSeq{rows, nullptr, ncols}, total, f);
}

int read_fl2_packed(int link, int wait, float (*rows)[3], int nrows, int ncols, Flags f, bool drop_all = false) {
  if (nrows < 0 || ncols < 0 || ncols > 3) return -1;
  int r = read_2d_header(link, wait, nrows, ncols, f, "ccrfl2", kFl2Mismatch, drop_all);
  if (r != 0) return r;
  const int64_t total = static_cast<int64_t>(nrows) * ncols;
  if (total == 0) return 0;
  if (rows == nullptr) {
    if (drop_all) discard_bytes(link, total * 4);
    return -1;
  }
  return read_staged(link, PackedSeq{nullptr, rows, ncols}, total, f);
}

// The rows arrive a stage at a time and the destination is grown to each stage before it
// is read into, so it never holds more than has come.
int read_fl2_packed_growing(int link, int wait, int nrows, int ncols, Flags f, const PackedRowsRoom& room) {
  if (nrows < 0 || ncols < 1 || ncols > 3) return -1;
  int r = read_2d_header(link, wait, nrows, ncols, f, "ccrfl2", kFl2Mismatch, true);
  if (r != 0) return r;
  constexpr int kStageRows = WIRE_STAGE_VALUES / 3;
  for (int first = 0; first < nrows; first += kStageRows) {
    const int k = nrows - first < kStageRows ? nrows - first : kStageRows;
    float(*rows)[3] = room(first + k);
    if (rows == nullptr) {
      discard_bytes(link, static_cast<int64_t>(nrows - first) * ncols * 4);
      return -1;
    }
    r = read_staged(link, PackedSeq{nullptr, rows + first, ncols}, static_cast<int64_t>(k) * ncols, f);
    if (r != 0) return r;
  }
  return 0;
}

int read_float_array_growing(int link, int wait, int capacity, int* count, Flags f, const FloatsRoom& room) {
  int n = 0;
  int r = read_int(link, wait, &n, f);
  if (r != 0) return r;
  if (count) *count = n;
  if (!count_fits("ccrfar", link, n, capacity, 4)) return -1;
  for (int off = 0; off < n; off += WIRE_STAGE_VALUES) {
    const int k = n - off < WIRE_STAGE_VALUES ? n - off : WIRE_STAGE_VALUES;
    float* values = room(off + k);
    if (values == nullptr) {
      discard_bytes(link, static_cast<int64_t>(n - off) * 4);
      return -1;
    }
    alignas(16) uint32_t stage[WIRE_STAGE_VALUES];
    r = ReadData(link, 1, stage, k * 4);
    if (r != 0) return r;
    if (f.floats_native) std::memcpy(values + off, stage, static_cast<size_t>(k) * 4);
    else decode_block(stage, values + off, k);
  }
  return 0;
}

}  // namespace

// ---- portable_float -------------------------------------------------------------------

uint32_t portable_float_encode(float x) { return encode_bits(std::bit_cast<uint32_t>(x)); }

float portable_float_decode(uint32_t w) { return decode_word(w); }

void portable_float_encode_be(const float* values, unsigned char* bytes, int n) {
  alignas(16) uint32_t words[WIRE_STAGE_VALUES];
  for (int off = 0; off < n; off += WIRE_STAGE_VALUES) {
    const int k = n - off < WIRE_STAGE_VALUES ? n - off : WIRE_STAGE_VALUES;
    encode_block(values + off, words, k);
    std::memcpy(bytes + static_cast<size_t>(off) * 4, words, static_cast<size_t>(k) * 4);
  }
}

void portable_float_decode_be(const unsigned char* bytes, float* values, int n) {
  alignas(16) uint32_t words[WIRE_STAGE_VALUES];
  for (int off = 0; off < n; off += WIRE_STAGE_VALUES) {
    const int k = n - off < WIRE_STAGE_VALUES ? n - off : WIRE_STAGE_VALUES;
    std::memcpy(words, bytes + static_cast<size_t>(off) * 4, static_cast<size_t>(k) * 4);
    decode_block(words, values + off, k);
  }
}

// ---- Generic operations -----------------------------------------------------------------

namespace {
// The kind of the link a send addresses (its index may be negated).
bool send_is_pipe(int link) { return is_pipe(link < 0 ? -link : link); }
}  // namespace

int ccsint(int link, int value) { return is_pipe(link) ? pccsint(link, value) : sccsint(link, value); }
int ccrint(int link, int wait, int* value) {
  return is_pipe(link) ? pccrint(link, wait, value) : sccrint(link, wait, value);
}
int ccsflt(int link, float value) { return is_pipe(link) ? pccsflt(link, value) : sccsflt(link, value); }
int ccrflt(int link, int wait, float* value) {
  return is_pipe(link) ? pccrflt(link, wait, value) : sccrflt(link, wait, value);
}
int ccsstr(int link, const char* bytes, int count) {
  return is_pipe(link) ? pccsstr(link, bytes, count) : sccsstr(link, bytes, count);
}
int ccrstr(int link, int wait, char* buffer, int capacity, int* count) {
  return is_pipe(link) ? pccrstr(link, wait, buffer, capacity, count) : sccrstr(link, wait, buffer, capacity, count);
}
int ccsiar(int link, const int* values, int count) {
  return send_is_pipe(link) ? pccsiar(link, values, count) : sccsiar(link, values, count);
}
int ccsints_staged(int link, int* words, int count) {
  if (link < 0 || count < 0 || (words == nullptr && count > 0)) return -1;
  if (count == 0) return 0;
  if (!is_pipe(link) && !socket_flags(link).ints_native) ints_to_be(words, reinterpret_cast<uint32_t*>(words), count);
  return send_bytes(link, words, static_cast<size_t>(count) * 4);
}
namespace {
// The values of an array whose count went before, by the rule of their kind on the link.
template <class T, class Encode>
int send_values(int link, const T* values, int count, bool Flags::*native, Encode encode) {
  if (link < 0) return -1;
  const Flags f = is_pipe(link) ? kRaw : socket_flags(link);
  return send_array(Target{link, false}, values, count, f, f.*native, encode);
}
}  // namespace
int ccsiar_values(int link, const int* values, int count) {
  return send_values(link, values, count, &Flags::ints_native, ints_to_be);
}
int ccsfar_values(int link, const float* values, int count) {
  return send_values(link, values, count, &Flags::floats_native, encode_block);
}
int ccriar(int link, int wait, int* buffer, int capacity, int* count) {
  return is_pipe(link) ? pccriar(link, wait, buffer, capacity, count) : sccriar(link, wait, buffer, capacity, count);
}
int ccsfar(int link, const float* values, int count) {
  return send_is_pipe(link) ? pccsfar(link, values, count) : sccsfar(link, values, count);
}
int ccrfar(int link, int wait, float* buffer, int capacity, int* count) {
  return is_pipe(link) ? pccrfar(link, wait, buffer, capacity, count) : sccrfar(link, wait, buffer, capacity, count);
}
namespace {
// An array of count 4-byte values through the array rule (count, then the values in
// chunks, each chunk converted as the link needs) whose first `kept` come from head and
// the rest are copies of pad.
template <class T, class Encode>
int send_padded(int link, const T* head, int kept, T pad, int count, bool native, Flags f, Encode encode) {
  if (link < 0 || count < 0 || kept < 0 || kept > count || (kept > 0 && head == nullptr)) return -1;
  int r = send_int(link, count, f, count > 0);
  if (r != 0) return r;
  T values[CCP_CHUNK];
  alignas(16) uint32_t stage[CCP_CHUNK];
  for (int off = 0; off < count; off += CCP_CHUNK) {
    const int k = count - off < CCP_CHUNK ? count - off : CCP_CHUNK;
    for (int i = 0; i < k; ++i) values[i] = off + i < kept ? head[off + i] : pad;
    if (native) std::memcpy(stage, values, static_cast<size_t>(k) * 4);
    else encode(values, stage, k);
    r = send_chunk(link, stage, k, off + k < count);
    if (r != 0) return r;
  }
  return 0;
}
Flags send_flags(int link) { return send_is_pipe(link) ? kRaw : socket_flags(link); }
}  // namespace

int ccsiar_repeat(int link, int value, int count) {
  const Flags f = send_flags(link);
  return send_padded<int>(link, nullptr, 0, value, count, f.ints_native, f, ints_to_be);
}
int ccsfar_repeat(int link, float value, int count) {
  const Flags f = send_flags(link);
  return send_padded<float>(link, nullptr, 0, value, count, f.floats_native, f, encode_block);
}
int ccsiar_padded(int link, const int* head, int kept, int pad, int count) {
  const Flags f = send_flags(link);
  return send_padded<int>(link, head, kept, pad, count, f.ints_native, f, ints_to_be);
}
int ccsfar_padded(int link, const float* head, int kept, float pad, int count) {
  const Flags f = send_flags(link);
  return send_padded<float>(link, head, kept, pad, count, f.floats_native, f, encode_block);
}
int ccriar_prefix(int link, int wait, int* buffer, int keep, int* count) {
  const Flags f = is_pipe(link) ? kRaw : socket_flags(link);
  int n = 0;
  int r = read_int(link, wait, &n, f);
  if (r != 0) return r;
  if (count) *count = n;
  if (n < 0 || keep < 0 || (keep > 0 && buffer == nullptr)) return -1;
  const int k = n < keep ? n : keep;
  for (int off = 0; off < k; off += WIRE_STAGE_VALUES) {
    const int m = k - off < WIRE_STAGE_VALUES ? k - off : WIRE_STAGE_VALUES;
    alignas(16) uint32_t stage[WIRE_STAGE_VALUES];
    r = ReadData(link, 1, stage, m * 4);
    if (r != 0) return r;
    if (f.ints_native) std::memcpy(buffer + off, stage, static_cast<size_t>(m) * 4);
    else ints_from_be(stage, buffer + off, m);
  }
  return discard_bytes(link, static_cast<int64_t>(n - k) * 4);
}
int ccsscal(int link, const float* values, int count) {
  return send_is_pipe(link) ? pccsscal(link, values, count) : sccsscal(link, values, count);
}
int ccrscal(int link, int wait, float* buffer, int capacity, int* count) {
  return is_pipe(link) ? pccrscal(link, wait, buffer, capacity, count) : sccrscal(link, wait, buffer, capacity, count);
}
int ccsfl2(int link, const float* const* rows, int nrows, int ncols) {
  return send_is_pipe(link) ? pccsfl2(link, rows, nrows, ncols) : sccsfl2(link, rows, nrows, ncols);
}
int ccrfl2(int link, int wait, float* const* rows, int nrows, int ncols) {
  return is_pipe(link) ? pccrfl2(link, wait, rows, nrows, ncols) : sccrfl2(link, wait, rows, nrows, ncols);
}
int ccrfl2_in_step(int link, int wait, float* const* rows, int nrows, int ncols) {
  return read_fl2(link, wait, rows, nrows, ncols, is_pipe(link) ? kRaw : socket_flags(link), true);
}
int ccsfl2_packed(int link, const float (*rows)[3], int nrows, int ncols) {
  return send_is_pipe(link) ? pccsfl2_packed(link, rows, nrows, ncols) : sccsfl2_packed(link, rows, nrows, ncols);
}
int ccrfl2_packed(int link, int wait, float (*rows)[3], int nrows, int ncols) {
  return is_pipe(link) ? pccrfl2_packed(link, wait, rows, nrows, ncols)
                       : sccrfl2_packed(link, wait, rows, nrows, ncols);
}
int ccrfl2_packed_in_step(int link, int wait, float (*rows)[3], int nrows, int ncols) {
  return read_fl2_packed(link, wait, rows, nrows, ncols, is_pipe(link) ? kRaw : socket_flags(link), true);
}
int ccrfl2_packed_growing(int link, int wait, int nrows, int ncols, const PackedRowsRoom& room) {
  return read_fl2_packed_growing(link, wait, nrows, ncols, is_pipe(link) ? kRaw : socket_flags(link), room);
}
int ccrfar_growing(int link, int wait, int capacity, int* count, const FloatsRoom& room) {
  return read_float_array_growing(link, wait, capacity, count, is_pipe(link) ? kRaw : socket_flags(link), room);
}
int ccsnvec(int link, const float (*vecs)[3], int n) {
  return send_is_pipe(link) ? pccsnvec(link, vecs, n) : sccsnvec(link, vecs, n);
}
int ccrnvec(int link, int wait, float (*vecs)[3], int n) {
  return is_pipe(link) ? pccrnvec(link, wait, vecs, n) : sccrnvec(link, wait, vecs, n);
}

// ---- Socket forms ---------------------------------------------------------------------

int sccsint(int link, int value) { return send_int(link, value, socket_flags(link)); }
int sccrint(int link, int wait, int* value) { return read_int(link, wait, value, socket_flags(link)); }
int sccsflt(int link, float value) { return send_float(link, value, socket_flags(link)); }
int sccrflt(int link, int wait, float* value) { return read_float(link, wait, value, socket_flags(link)); }
int sccsstr(int link, const char* bytes, int count) { return send_string(link, bytes, count, socket_flags(link)); }
int sccrstr(int link, int wait, char* buffer, int capacity, int* count) {
  return read_string(link, wait, buffer, capacity, count, socket_flags(link));
}
int sccsiar(int link, const int* values, int count) {
  return send_int_array(link, values, count, socket_flags(target(link).index));
}
int sccriar(int link, int wait, int* buffer, int capacity, int* count) {
  return read_int_array(link, wait, buffer, capacity, count, socket_flags(link), "ccriar");
}
int sccsfar(int link, const float* values, int count) {
  return send_float_array(link, values, count, socket_flags(target(link).index));
}
int sccrfar(int link, int wait, float* buffer, int capacity, int* count) {
  return read_float_array(link, wait, buffer, capacity, count, socket_flags(link), "ccrfar");
}
int sccsscal(int link, const float* values, int count) {
  return send_float_array(link, values, count, socket_flags(target(link).index));
}
int sccrscal(int link, int wait, float* buffer, int capacity, int* count) {
  return read_float_array(link, wait, buffer, capacity, count, socket_flags(link), "ccrscal");
}
int sccsfl2(int link, const float* const* rows, int nrows, int ncols) {
  return send_fl2(link, rows, nrows, ncols, socket_flags(target(link).index));
}
int sccrfl2(int link, int wait, float* const* rows, int nrows, int ncols) {
  return read_fl2(link, wait, rows, nrows, ncols, socket_flags(link));
}
int sccsfl2_packed(int link, const float (*rows)[3], int nrows, int ncols) {
  return send_fl2_packed(link, rows, nrows, ncols, socket_flags(target(link).index));
}
int sccrfl2_packed(int link, int wait, float (*rows)[3], int nrows, int ncols) {
  return read_fl2_packed(link, wait, rows, nrows, ncols, socket_flags(link));
}

int sccsnvec(int link, const float (*vecs)[3], int n) {
  Target t = target(link);
  Flags f = socket_flags(t.index);
  if (n < 0) return -1;
  int r = send_2d_header(t, 3, n, f);
  if (r != 0) return r;
  if (n == 0) return 0;
  if (vecs == nullptr) return -1;
  return send_staged(t.index, ComponentSeq{vecs, nullptr, n}, static_cast<int64_t>(n) * 3, f);
}

int sccrnvec(int link, int wait, float (*vecs)[3], int n) {
  Flags f = socket_flags(link);
  if (n < 0) return -1;
  int r =
      read_2d_header(link, wait, 3, n, f, "sccrnvec", "sccrnvec: Expected Rows and/or Columns doesn't match sender.");
  if (r != 0) return r;
  if (n == 0) return 0;
  if (vecs == nullptr) return -1;
  return read_staged(link, ComponentSeq{nullptr, vecs, n}, static_cast<int64_t>(n) * 3, f);
}

// ---- Pipe forms: raw native values --------------------------------------------------------

int pccsint(int link, int value) { return send_int(link, value, kRaw); }
int pccrint(int link, int wait, int* value) { return read_int(link, wait, value, kRaw); }
int pccsflt(int link, float value) { return send_float(link, value, kRaw); }
int pccrflt(int link, int wait, float* value) { return read_float(link, wait, value, kRaw); }
int pccsstr(int link, const char* bytes, int count) { return send_string(link, bytes, count, kRaw); }
int pccrstr(int link, int wait, char* buffer, int capacity, int* count) {
  return read_string(link, wait, buffer, capacity, count, kRaw);
}
int pccsiar(int link, const int* values, int count) { return send_int_array(link, values, count, kRaw); }
int pccriar(int link, int wait, int* buffer, int capacity, int* count) {
  return read_int_array(link, wait, buffer, capacity, count, kRaw, "ccriar");
}
int pccsfar(int link, const float* values, int count) { return send_float_array(link, values, count, kRaw); }
int pccrfar(int link, int wait, float* buffer, int capacity, int* count) {
  return read_float_array(link, wait, buffer, capacity, count, kRaw, "ccrfar");
}
int pccsscal(int link, const float* values, int count) { return send_float_array(link, values, count, kRaw); }
int pccrscal(int link, int wait, float* buffer, int capacity, int* count) {
  return read_float_array(link, wait, buffer, capacity, count, kRaw, "ccrscal");
}
int pccsfl2(int link, const float* const* rows, int nrows, int ncols) {
  return send_fl2(link, rows, nrows, ncols, kRaw);
}
int pccrfl2(int link, int wait, float* const* rows, int nrows, int ncols) {
  return read_fl2(link, wait, rows, nrows, ncols, kRaw);
}
int pccsfl2_packed(int link, const float (*rows)[3], int nrows, int ncols) {
  return send_fl2_packed(link, rows, nrows, ncols, kRaw);
}
int pccrfl2_packed(int link, int wait, float (*rows)[3], int nrows, int ncols) {
  return read_fl2_packed(link, wait, rows, nrows, ncols, kRaw);
}

int pccsnvec(int link, const float (*vecs)[3], int n) {
  Target t = target(link);
  if (n < 0) return -1;
  if (t.header) {
    int r = send_int(t.index, n, kRaw, n > 0);
    if (r != 0) return r;
  }
  if (n == 0) return 0;
  if (vecs == nullptr) return -1;
  static_assert(sizeof(float[3]) == 12);
  return send_bytes(t.index, vecs, static_cast<size_t>(n) * 12);
}

int pccrnvec(int link, int wait, float (*vecs)[3], int n) {
  if (n < 0) return -1;
  int got = 0;
  int r = read_int(link, wait, &got, kRaw);
  if (r != 0) return r;
  if (got != n) {
    std::fprintf(stderr, "pccrnvec: Expected number of vectors doesn't match sender.\n");
    if (got > n) discard_bytes(link, static_cast<int64_t>(got) * 12);
    return -1;
  }
  if (n == 0) return 0;
  if (vecs == nullptr) return -1;
  return read_bytes(link, 1, vecs, static_cast<size_t>(n) * 12);
}

}  // namespace varnix
