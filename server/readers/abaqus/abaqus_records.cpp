#include "server/readers/abaqus/abaqus_records.h"

#include <sys/types.h>

#include <charconv>
#include <cstring>
#include <vector>

#include "server/core/options.h"
#include "server/readers/framed_records.h"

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
  unsigned char words[ABQ_MAX_WORDS * 8];
  int last_key = -1;
  char text[ABQ_TEXT_CAP];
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
    std::memcpy(dst, block.data + block.pos, static_cast<size_t>(k));
    block.pos += k;
    dst += k;
    n -= k;
  }
  return 1;
}

int binary_next(int* key, long long* offset) {
  if (record.last_key == ABQ_LAST_KEY_2001) {
    block.loaded = false;
    block.pos = 0;
  }
  int r = abaqus_read_binary_record();
  if (r <= 0) return r == ABQ_END ? ABQ_END : ABQ_BAD_FRAME;
  const long long at = block.offset + block.pos;
  if (ensure_block() < 0) return ABQ_BAD;
  const int length = load_i32(block.data + block.pos, swapping());
  if (length < 2) {
    std::fputs("length of record too small! Problems!!\n", stdout);
    return ABQ_BAD;
  }
  const int n = length - 2;
  if (n > ABQ_MAX_WORDS) return ABQ_BAD;
  block.pos += 8;
  if (ensure_block() < 0) return ABQ_BAD;
  const int k = load_i32(block.data + block.pos, swapping());
  block.pos += 8;
  if (n > 0 && copy_stream(record.words, n * 8) < 0) return ABQ_BAD;
  record.key = k;
  record.nwords = n;
  record.last_key = k;
  *key = k;
  *offset = at;
  return ABQ_RECORD;
}

// Word i of the current binary record; words the record lacks read as zeros.
const unsigned char* word(int i) {
  static const unsigned char zero[8] = {};
  return i >= 0 && i < record.nwords ? record.words + static_cast<size_t>(i) * 8 : zero;
}
int32_t word_int(int i) { return load_i32(word(i), swapping()); }
double word_double(int i) { return load_f64(word(i), swapping()); }
void word_text(int i, char* slot) {
  std::memcpy(slot, word(i), 8);
  slot[8] = '\0';
}

int binary_decode(AbaqusFields& f) {
  const int n = record.nwords;
  auto ints = [&](int first_word, int count, int into) {
    for (int w = 0; w < count; ++w) f.ints[into + w] = word_int(first_word + w);
  };
  auto doubles = [&](int first_word, int count) {
    for (int w = 0; w < count; ++w) f.doubles[w] = word_double(first_word + w);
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
    case 2: case 11: case 12: case 18: case 21: case 22: case 23: case 24: case 25: case 27: case 89:
    case 401: case 1511: case 2000: case 2001:
      doubles(0, n);
      f.ndoubles = n;
      break;
    case 101: case 104: case 201: case 1901:
      f.ints[0] = word_int(0);
      for (int w = 0; w < rest; ++w) f.doubles[w] = word_double(w + 1);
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
    case 1501: case 1933:
      word_text(0, f.texts[0]);
      ints(1, rest, 0);
      f.nints = rest;
      f.ntexts = 1;
      break;
    case 1502: case 1504: case 1934: case 1980:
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
  long long v = 0;
  for (; i < width && p[i] >= '0' && p[i] <= '9'; ++i) {
    v = v * 10 + (p[i] - '0');
    if (v > 2147483648LL) v = 2147483648LL;
  }
  if (negative) v = -v;
  if (v > 2147483647LL) v = 2147483647LL;
  return static_cast<int32_t>(v);
}

// A "D" field: 22 characters, the first 'D' read as the exponent mark.
double field_double(const char* p) {
  char s[23];
  std::memcpy(s, p, 22);
  s[22] = '\0';
  if (char* d = static_cast<char*>(std::memchr(s, 'D', 22))) *d = 'E';
  const char* b = s;
  const char* e = s + 22;
  while (b < e && *b == ' ') ++b;
  if (b < e && *b == '+') ++b;
  while (e > b && (e[-1] == ' ' || e[-1] == '\0')) --e;
  double v = 0.0;
  if (std::from_chars(b, e, v).ec != std::errc()) v = 0.0;
  return v;
}

// Parses one "I" field at text position q: the value and the position after it, or false.
bool parse_int_field(const char* t, int len, int q, int32_t* value, int* after) {
  if (q + 3 >= len || t[q] != 'I') return false;
  const int w = field_integer(t + q + 1, 2);
  if (w < 1 || q + 3 + w > len) return false;
  *value = field_integer(t + q + 3, w);
  *after = q + 3 + w;
  return true;
}

int ascii_decode(AbaqusFields& f) {
  const char* t = record.text;
  const int len = record.text_len;
  int q = record.decode_pos;
  bool dropped = false;
  int last_int = 0;
  bool any_int = false;
  while (q < len) {
    const char m = t[q];
    if (m == 'I') {
      int32_t v = 0;
      if (!parse_int_field(t, len, q, &v, &q)) return -1;
      if (f.nints < ABQ_MAX_WORDS) f.ints[f.nints++] = v;
      else dropped = true;
      last_int = v;
      any_int = true;
    } else if (m == 'D') {
      if (q + 1 + 22 > len) return -1;
      if (f.ndoubles < ABQ_MAX_WORDS) f.doubles[f.ndoubles++] = field_double(t + q + 1);
      else dropped = true;
      q += 23;
    } else if (m == 'A') {
      if (q + 1 + 8 > len) return -1;
      if (f.ntexts < ABQ_MAX_WORDS) {
        std::memcpy(f.texts[f.ntexts], t + q + 1, 8);
        f.texts[f.ntexts][8] = '\0';
        ++f.ntexts;
      } else {
        dropped = true;
      }
      q += 9;
    } else {
      if (dropped) std::fprintf(stderr, "Abaqus record %d: fields past %d of one kind left out\n", record.key, ABQ_MAX_WORDS);
      return any_int && last_int == ABQ_LAST_KEY_2001 ? 1 : -1;
    }
  }
  if (dropped) std::fprintf(stderr, "Abaqus record %d: fields past %d of one kind left out\n", record.key, ABQ_MAX_WORDS);
  return 1;
}

// Refills before fewer than the slack are left; the chunk's buffer then holds the
// position and at least kChunkSlack bytes behind it (NULs past the file's end).
void ensure_chunk() {
  if (!chunk.loaded || kChunkBytes - chunk.pos <= kChunkSlack) abaqus_read_ascii_chunk();
}

int ascii_next(int* key, long long* offset) {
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
    while (p < limit) {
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
      if (!line_break(c) && len < kTextKeep) text[len++] = c;
      ++p;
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
  if (!block.loaded || block.pos >= ABQ_BLOCK_BYTES || block.pending > 0) {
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
  return ABQ_BLOCK_BYTES - block.pos;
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

int abaqus_next_record(int* key, long long* offset) {
  *key = -1;
  *offset = -1;
  if (abaqus_file == nullptr) return ABQ_END;
  return abaqus_file_form == ABQ_BINARY ? binary_next(key, offset) : ascii_next(key, offset);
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
  const int r = abaqus_next_record(key, offset);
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
