/*
 * Tells ASCII, C binary and Fortran binary data files apart and supplies the low-level reads made
 * on them. Arrays and single values all pass through read_record, which frames them by the file
 * kind its caller hands in (BinC, except for bin_fltrun) and reverses bytes while swap_bytes is
 * set, so both settings must be right before the first binary read. The text helpers work from the
 * current stream position, and those that only look ahead put it back. While no_io_flag is set,
 * the wrappers and record readers leave the stream alone and the values in the caller's arrays
 * stand as they are.
 */
#include "server/native/data_files.h"

#include <cctype>
#include <cstdint>
#include <cstring>

#include "server/core/error.h"
#include "server/core/loops.h"
#include "server/core/platform.h"
#include "server/core/utils.h"
#include "server/store/element_types.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/scratch_pool.h"

namespace varnix {

int BinC = ASCII_FILE;
int Meas_BinC = ASCII_FILE;
int no_io_flag = 0;

// swap_bytes also steers the binary reads but is not reset here.
void data_files_reset() {
  BinC = ASCII_FILE;
  Meas_BinC = ASCII_FILE;
  no_io_flag = 0;
}

// A null stream, a failed size or position query and a position past the end all give 0, so a
// caller sees "nothing left" and never a negative count.
long geom_bytes_left(std::FILE* stream) {
  if (stream == nullptr) return 0;
  const int64_t size = plat_fd_size(fileno(stream));
  if (size < 0) return 0;
  long pos = std::ftell(stream);
  if (pos < 0) return 0;
  long left = static_cast<long>(size) - pos;
  return left > 0 ? left : 0;
}

bool file_holds(std::FILE* stream, long bytes) { return no_io_flag || bytes <= geom_bytes_left(stream); }

// The word swap in a loop form that vectorises, and an AVX2 clone chosen at load time
// where the processor has it (twice the width of the baseline vector unit).
__attribute__((target_clones("avx2", "default"))) void reverse_units(void* data, size_t count, size_t unit) {
  auto* bytes = static_cast<unsigned char*>(data);
  if (unit == 4) {
    // Ints and floats, the bulk of every binary file.
    const WordSwap swap;
    // Each word goes through memcpy, so the data may start at any address and hold ints or floats
    // alike.
    for_blocks(count, [&](size_t i) {
      uint32_t w;
      std::memcpy(&w, bytes + i * 4, 4);
      w = swap(w);
      std::memcpy(bytes + i * 4, &w, 4);
    });
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    unsigned char* p = bytes + i * unit;
    // Swaps from both ends towards the middle: for unit 8 the pairs are 0-7, 1-6, 2-5 and 3-4. An
    // odd middle byte stays put.
    for (size_t a = 0, b = unit - 1; a < b; ++a, --b) {
      unsigned char t = p[a];
      p[a] = p[b];
      p[b] = t;
    }
  }
}

namespace {

bool word_is(const char* w, const char* a, const char* b, const char* c) {
  return std::strcmp(w, a) == 0 || std::strcmp(w, b) == 0 || (c != nullptr && std::strcmp(w, c) == 0);
}

// Names the piece of the record that failed, so that callers can word their messages for the head
// and the tail separately.
enum FrameResult { FRAME_OK = 0, FRAME_HEAD = 1, FRAME_VALUES = 2, FRAME_TAIL = 3 };

// One record: the optional Fortran length words around `count` values of `unit` bytes.
// The length words are neither checked nor reversed. With a visitor, each piece is handed
// to it once it is read (and reversed).
FrameResult read_record(std::FILE* f, void* dst, size_t count, size_t unit, int binc,
                        const RecordPieceVisitor* visit = nullptr) {
  unsigned char word[4];
  if (binc == FORTRANBIN && std::fread(word, 1, 4, f) != 4) return FRAME_HEAD;
  // With nothing to reverse and no visitor, one fread straight into the destination is enough.
  if (count > 0 && !swap_bytes && visit == nullptr && std::fread(dst, unit, count, f) != count) return FRAME_VALUES;
  if (count > 0 && (swap_bytes || visit != nullptr)) {
    // Read (and reverse) piece by piece, so that each piece is reversed and visited while
    // it is still in cache instead of in further passes over the whole array. A short
    // read puts the pieces already reversed back, so the values stand as they were read.
    unsigned char* bytes = static_cast<unsigned char*>(dst);
    // A piece is 262144 bytes: 65536 four-byte values or 32768 doubles. A visited record of 150000
    // ints is handed over as (0, 65536), (65536, 65536) and (131072, 18928).
    const size_t piece = (size_t{1} << 18) / unit;
    for (size_t done = 0; done < count;) {
      const size_t k = count - done < piece ? count - done : piece;
      if (std::fread(bytes + done * unit, unit, k, f) != k) {
        // Reversing twice restores the file's order. Only the pieces before this one need it, as
        // the failed piece was not reversed yet.
        if (swap_bytes) reverse_units(bytes, done, unit);
        return FRAME_VALUES;
      }
      if (swap_bytes) reverse_units(bytes + done * unit, k, unit);
      if (visit != nullptr) (*visit)(static_cast<long>(done), static_cast<long>(k));
      done += k;
    }
  }
  if (binc == FORTRANBIN && std::fread(word, 1, 4, f) != 4) return FRAME_TAIL;
  return FRAME_OK;
}

bool is_text_byte(unsigned char c) {
  // Bytes from 128 up are refused before the ctype calls, so the locale cannot turn them into
  // letters.
  if (c >= 128) return false;
  if (std::isalnum(c) || std::ispunct(c) || c == ' ') return true;
  return c == '\n' || c == '\r' || c == '\t' || c == '\f';
}

}  // namespace

void reverse_words(void* words, size_t count) { reverse_units(static_cast<unsigned char*>(words), count, 4); }

// Returns a DataFileKind, or -1 when the file cannot be opened or fits no kind. The binary headers
// are tried first because they are readable text themselves, and a file starting with one could
// otherwise pass as ASCII.
int determine_data_file_type(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "Error opening %s for file type determination\n", path);
    return -1;
  }
  int kind = -1;
  char buf[81];
  char words[5][HEADER_LINE_CAP];

  size_t got = std::fread(buf, 1, 80, f);
  buf[got] = '\0';
  int n = split_words5(buf, words);
  if (n >= 2 && word_is(words[0], "C", "c", nullptr) && word_is(words[1], "Binary", "binary", "BINARY")) kind = CBIN;

  if (kind < 0) {
    std::rewind(f);
    // A Fortran record starts with a 4-byte length word, so its header text begins at offset 4.
    if (std::fseek(f, 4, SEEK_SET) == 0) {
      got = std::fread(buf, 1, 80, f);
      buf[got] = '\0';
      n = split_words5(buf, words);
      if (n >= 2 && word_is(words[0], "Fortran", "fortran", "FORTRAN") &&
          word_is(words[1], "Binary", "binary", "BINARY"))
        kind = FORTRANBIN;
    }
  }
  if (kind < 0) {
    std::rewind(f);
    if (is_ascii_file(f)) kind = ASCII_FILE;
  }
  std::fclose(f);
  if (kind < 0) std::fprintf(stderr, "Error could not determine type for file %s\n", path);
  return kind;
}

// Judges up to 1000 bytes from the current position and then returns there. One non-text byte is
// tolerated, two make the file binary, and an empty read answers 0.
int is_ascii_file(std::FILE* stream) {
  long pos = std::ftell(stream);
  unsigned char buf[1000];
  size_t got = std::fread(buf, 1, sizeof buf, stream);
  int answer = 0;
  if (got > 0) {
    int odd = 0;
    for (size_t i = 0; i < got; ++i)
      if (!is_text_byte(buf[i])) ++odd;
    answer = odd < 2 ? 1 : 0;
  }
  // A file shorter than the buffer leaves the end-of-file flag set, which must not reach the
  // caller's next read.
  std::clearerr(stream);
  if (pos >= 0) std::fseek(stream, pos, SEEK_SET);
  return answer;
}

// A null result alone does not mean failure: during replay it comes with status 0, while a bad
// method or a failed open sets status 2.
std::FILE* en_fopen(const char* path, char method, int* status) {
  *status = 0;
  if (no_io_flag) return nullptr;
  const char* mode = method == 'r' ? "rb" : method == 'w' ? "wb" : nullptr;
  if (mode == nullptr) {
    std::fprintf(stderr, "Invalid file method to en_fopen\n");
    *status = 2;
    return nullptr;
  }
  std::FILE* f = std::fopen(path, mode);
  if (f == nullptr) *status = 2;
  return f;
}

void en_fclose(std::FILE* stream) {
  if (no_io_flag || stream == nullptr) return;
  std::fclose(stream);
}

// Gives 0 on success or during replay, and 13 for a null stream or a failed seek.
int en_fseek(std::FILE* stream, long offset, int whence) {
  if (no_io_flag) return 0;
  if (stream == nullptr || std::fseek(stream, offset, whence) != 0) return 13;
  return 0;
}

// Without a stream (archive replay) the position is 0.
long en_ftell(std::FILE* stream) {
  if (no_io_flag || stream == nullptr) return 0;
  return std::ftell(stream);
}

void en_rewind(std::FILE* stream) {
  if (no_io_flag || stream == nullptr) return;
  std::rewind(stream);
}

// Byte 26 (Ctrl-Z) counts as the end of a text file. The byte is only peeked at, and the seek puts
// the position back.
int is_eof(std::FILE* stream) {
  if (std::feof(stream)) return 1;
  long pos = std::ftell(stream);
  int c = std::fgetc(stream);
  std::fseek(stream, pos, SEEK_SET);
  return c == 26 ? 1 : 0;
}

// The buffer must hold 80 bytes, of which the last is overwritten by the terminator, so at most 79
// characters survive. The file kind is an argument here and not taken from BinC.
int read_binary_string80(std::FILE* stream, char* buffer, int binc) {
  if (!no_io_flag) {
    unsigned char word[4];
    if (binc == FORTRANBIN && std::fread(word, 1, 4, stream) != 4) return 3;
    if (std::fread(buffer, 1, 80, stream) != 80) return 3;
    if (binc == FORTRANBIN && std::fread(word, 1, 4, stream) != 4) return 3;
  }
  buffer[79] = '\0';
  return 0;
}

namespace {

int bin_single(std::FILE* stream, void* value, const char* fname) {
  if (no_io_flag) return error_state;
  FrameResult r = read_record(stream, value, 1, 4, BinC);
  if (r == FRAME_HEAD) {
    report_error(fname, __FILE__, __LINE__, ERR_READ, "Reading binary fortran header");
  } else if (r == FRAME_TAIL) {
    report_error(fname, __FILE__, __LINE__, ERR_READ, "Reading binary fortran tail");
  } else if (r == FRAME_VALUES) {
    error_state = ERR_READ;
  }
  // A good read returns error_state as it stands, so an error recorded earlier still reaches the
  // caller.
  return r == FRAME_OK ? error_state : 3;
}

int bin_array(std::FILE* stream, void* values, int n, size_t unit, const char* head_msg, const char* tail_msg,
              const RecordPieceVisitor* visit = nullptr) {
  if (no_io_flag) {
    // The values are already in place during replay, so the visitor gets the whole array in one
    // call and its work is still done.
    if (visit != nullptr && n > 0) (*visit)(0, n);
    return 0;
  }
  // A negative count is refused before the cast to size_t would make it huge. A count of 0 goes
  // on, since an empty Fortran record still has its two length words to step over.
  if (n < 0) return 3;
  FrameResult r = read_record(stream, values, static_cast<size_t>(n), unit, BinC, visit);
  if (r == FRAME_HEAD) {
    std::fputs(head_msg, stdout);
    return 3;
  }
  if (r == FRAME_TAIL) {
    std::fputs(tail_msg, stdout);
    return 3;
  }
  return r == FRAME_OK ? 0 : 3;
}

}  // namespace

int bin_int(std::FILE* stream, int* value) { return bin_single(stream, value, "bin_int"); }
int bin_flt(std::FILE* stream, float* value) { return bin_single(stream, value, "bin_flt"); }

int bin_intarray(std::FILE* stream, int* values, int n) {
  return bin_array(stream, values, n, 4, "error reading binary fortran header\n",
                   "error reading binary fortran tail\n");
}

int bin_intarray_pieces(std::FILE* stream, int* values, int n, const RecordPieceVisitor& piece) {
  return bin_array(stream, values, n, 4, "error reading binary fortran header\n", "error reading binary fortran tail\n",
                   &piece);
}

int bin_fltarray(std::FILE* stream, float* values, int n) {
  return bin_array(stream, values, n, 4, "E> Reading binary fortran header\n", "E> Reading binary fortran tail\n");
}

int bin_fltrun(std::FILE* stream, float* values, int n) {
  if (no_io_flag) return 0;
  if (n < 0) return 3;
  // CBIN is passed whatever BinC says, because a run inside a record has no length words of its
  // own.
  return read_record(stream, values, static_cast<size_t>(n), 4, CBIN) == FRAME_OK ? 0 : 3;
}

int bin_dblarray(std::FILE* stream, double* values, int n) {
  return bin_array(stream, values, n, 8, "E> Reading binary fortran header\n", "E> Reading binary fortran tail\n");
}

// A triple is three 4-byte floats, each reversed on its own; read as 3n floats.
int bin_xyzarray(std::FILE* stream, float* triples, int n) {
  // The limit keeps 3 * n within an int: the largest n, 715827882, gives 2147483646.
  if (n < 0 || n > INT32_MAX / 3) return 3;
  return bin_array(stream, triples, 3 * n, 4, "error reading binary fortran header\n",
                   "error reading binary fortran tail\n");
}

int read_header_line(std::FILE* stream, char* out) {
  char line[HEADER_LINE_CAP];
  if (std::fgets(line, sizeof line, stream) == nullptr || line[0] == 26) return 3;
  char* lf = std::strchr(line, '\n');
  if (lf != nullptr) {
    *lf = '\0';
  } else if (std::strlen(line) == HEADER_LINE_CAP - 1) {
    // Longer than 81 characters: its rest is discarded, but it must end soon.
    char rest[HEADER_LINE_CAP];
    // The first read took 81 characters, so the rest may be at most 80 plus its LF. Without the LF
    // the line is rejected with 3.
    if (std::fgets(rest, sizeof rest, stream) == nullptr || std::strchr(rest, '\n') == nullptr) return 3;
  }
  // A shorter line without LF is the file's last line, which simply lacks its line end.
  char* cr = std::strchr(line, '\r');
  if (cr != nullptr) *cr = '\0';
  trim_char(line, out, ' ');
  return 0;
}

// Counts the line end plus the blanks and CRs directly before it that lie beyond index
// last_column, without moving the stream. For "abc", two blanks, CR, LF and last_column 2 the
// count is 4: the LF, the CR and both blanks. A line holding only LF gives 0.
int extra_chars(std::FILE* stream, int last_column) {
  long pos = std::ftell(stream);
  char line[512];
  if (std::fgets(line, sizeof line, stream) == nullptr) {
    if (!is_eof(stream)) std::fputs("error reading line for extra char cnt\n", stdout);
    std::clearerr(stream);
    std::fseek(stream, pos, SEEK_SET);
    return 0;
  }
  int len = static_cast<int>(std::strlen(line));
  int count = 0;
  if (len >= 2) {
    char* lf = std::strchr(line, '\n');
    int at = lf != nullptr ? static_cast<int>(lf - line) : len;
    count = 1;
    for (int i = at - 1; i >= 0 && i > last_column && (line[i] == ' ' || line[i] == '\r'); --i) ++count;
  }
  if (std::fseek(stream, pos, SEEK_SET) != 0) std::fputs("error seeking for extra char cnt\n", stdout);
  return count;
}

// Blank lines count as comments too, but a '#' does so only in the first column.
int is_comment_line(const char* line) {
  if (line[0] == '#' || line[0] == '\n') return 1;
  for (const char* p = line; *p; ++p)
    if (!std::isspace(static_cast<unsigned char>(*p))) return 0;
  return 1;
}

// Stops at end of file with the buffer empty.
int read_noncomment_line(std::FILE* stream, char* buffer) {
  for (;;) {
    // The caller's buffer must hold 80 bytes. A longer line arrives in pieces of 79 characters,
    // each judged as a line of its own.
    if (std::fgets(buffer, 80, stream) == nullptr) {
      buffer[0] = '\0';
      return -1;
    }
    if (!is_comment_line(buffer)) return 0;
  }
}

// Splits at white space into at most five words and ignores what follows. Returns the number
// found, or -1 (not 0) for a blank line; unused words are empty strings.
int split_words5(const char* line, char words[5][HEADER_LINE_CAP]) {
  for (int i = 0; i < 5; ++i) std::memset(words[i], 0, HEADER_LINE_CAP);
  int n = 0;
  const char* p = line;
  while (n < 5) {
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (!*p) break;
    const char* start = p;
    while (*p && !std::isspace(static_cast<unsigned char>(*p))) ++p;
    size_t len = static_cast<size_t>(p - start);
    // Cutting at 81 characters leaves the last byte of the zeroed buffer as terminator.
    if (len > HEADER_LINE_CAP - 1) len = HEADER_LINE_CAP - 1;
    std::memcpy(words[n], start, len);
    ++n;
  }
  return n == 0 ? -1 : n;
}

// The match is exact, case included, and the table index found is the element type itself.
int etype_from_name(const char* word) {
  if (word == nullptr || *word == '\0') return -1;
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t)
    if (std::strcmp(word, element_type_table[t].keyword) == 0) return t;
  return -1;
}

int compact_used_list(int n, int total) {
  auto& used = temp_arrays.flint;
  // Entries are numbered from 1, so the array needs total + 1 of them.
  if (total < 0 || static_cast<size_t>(total) >= used.size()) return -1;
  // The j-th used index never lies before entry j, so the list is written over entries
  // that were already read.
  int j = 0;
  // With n = 3, total = 5 and entries 1..5 holding 0, 7, 0, 2, 1, the list becomes 2, 4, 5 and 3
  // is returned. Entries behind the list keep their old values, so the caller must go by the
  // returned count.
  for (int i = 1; i <= total && j < n; ++i)
    if (used[static_cast<size_t>(i)].i != 0) used[static_cast<size_t>(++j)].i = i;
  return j;
}

}  // namespace varnix
