/*
 * Converts fixed-column text into node coordinates and integers. Each reader derives its section's
 * exact byte length from the count and the line end, loads that block through read_block, converts
 * each field from its computed position, then moves the stream past the last line.
 */
#include "server/readers/pelko4/text_sections.h"

#include "server/native/data_files.h"
#include "server/native/file_parts.h"
#include "server/readers/fixed_columns.h"
#include "server/readers/pelko4/element_lists.h"

namespace varnix {

namespace {

using ::varnix::reader_text::out;

constexpr int kRealWidth = 12;
constexpr int kNodeChars = 3 * kRealWidth;
constexpr int kIntWidth = 8;
constexpr int kIntsPerLine = 10;

int64_t block_bytes(int64_t count, int per_line, int width, int eol) {
  const int64_t lines = (count + per_line - 1) / per_line;
  const int64_t data = count * width;
  // A full last line leaves one byte of its line end unread, so that skip_line_rest stops there
  // and does not eat the next line. With eol 1, 3 nodes take 108 + 1 = 109 bytes, 4 nodes 144 + 2
  // - 1 = 145.
  return count % per_line != 0 ? data + (lines - 1) * eol : data + lines * eol - 1;
}

// Reads the block whole: a block the file cannot hold is refused before Cbuf grows.
int read_block(std::FILE* stream, int64_t bytes) {
  if (bytes > geom_bytes_left(stream)) {
    out("Error reading coordinates\n");
    return 3;
  }
  const int r = read_fixed_section(stream, bytes);
  if (r != 0) out(r == 1 ? "Error getting Cbuf\n" : "Error reading coordinates\n");
  return r;
}

}  // namespace

// A count of 0 must not reach block_bytes, which would give -1.
int64_t node_rows_bytes(int64_t n, int eol) { return n <= 0 ? 0 : block_bytes(n, 2, kNodeChars, eol); }
int64_t int_fields_bytes(int64_t count, int eol) {
  return count <= 0 ? 0 : block_bytes(count, kIntsPerLine, kIntWidth, eol);
}

int read_node_rows(std::FILE* stream, int n, int eol, float* rows) {
  if (n <= 0) return 0;
  if (int r = read_block(stream, node_rows_bytes(n, eol)); r != 0) return r;
  const char* text = fixed_section();
  const int64_t stride = 2 * kNodeChars + eol;
  for_record_ranges(n, [&](int64_t a, int64_t b) {
    for (int64_t k = a; k < b; ++k) {
      // The position depends on k alone, so ranges need no order: with eol 1, k = 5 starts at 2 *
      // 73 + 36 = 182.
      const char* f = text + (k / 2) * stride + (k % 2) * kNodeChars;
      float* r = rows + 3 * k;
      for (int c = 0; c < 3; ++c) r[c] = static_cast<float>(fixed_real(f + c * kRealWidth, kRealWidth));
    }
  });
  skip_line_rest(stream);
  return 0;
}

int read_int_fields(std::FILE* stream, int count, int32_t* values) {
  if (count <= 0) return 0;
  const int first_line = (count < kIntsPerLine ? count : kIntsPerLine) * kIntWidth;
  // Offset of the first line's last field character: 23 for 3 integers, 79 for 10 or more.
  const int eol = extra_chars(stream, first_line - 1);
  if (eol == 0) return 3;
  if (int r = read_block(stream, int_fields_bytes(count, eol)); r != 0) return r;
  const char* text = fixed_section();
  for_record_ranges(count, [&](int64_t a, int64_t b) {
    for (int64_t i = a; i < b; ++i)
      values[i] = fixed_int(text + fixed_field_offset(i, kIntsPerLine, kIntWidth, eol), kIntWidth);
  });
  skip_line_rest(stream);
  return 0;
}

}  // namespace varnix
