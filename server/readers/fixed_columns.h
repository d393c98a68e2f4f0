// Fixed-column text sections, as the FIDAP, N3S, movie and Pelko 4 files write them: runs of
// lines whose fields stand at fixed columns and whose line end (trailing blanks, a carriage
// return, the newline) has one length, measured once on the first line (extra_chars). A
// section is read with one read into the readers' character buffer `Cbuf`; its fields are
// converted where they stand, at offsets computed from the field widths and that line end,
// never copied out and never terminated, so a large section can be converted by the worker
// pool in pieces of whole lines and give the serial result.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>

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

// The leading number of a field of `width` characters, as the C library's conversions read a
// terminated field: blanks first, then a sign and digits (fixed_int, clamped to the int
// range), or a decimal or exponent form (fixed_real); 0 when none stands there.
int32_t fixed_int(const char* field, int width);
double fixed_real(const char* field, int width);
// A results value: the field read as a number only when it holds an upper-case 'E', else 0.
inline float fixed_value(const char* field, int width) {
  for (int i = 0; i < width; ++i)
    if (field[i] == 'E') return static_cast<float>(fixed_real(field, width));
  return 0.0f;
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

// Converts `count` value fields of a section that starts at `text` (`width` characters,
// `per_line` to a line, `eol` line-end bytes per line) into out[0..count-1]; with
// need_exponent a field without an 'E' gives 0 (fixed_value), else every field is read as
// a number (fixed_real).
void fixed_fields_to_floats(const char* text, int64_t count, int per_line, int width, int eol, bool need_exponent,
                            float* out);

}  // namespace varnix
