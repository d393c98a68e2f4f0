// The fixed-column sections of the movie file and of the ASCII Pelko 4 file: node rows of
// three 12-character reals, two nodes (72 characters) to a line, and integers in
// 8-character fields, ten (80 characters) to a line, every line of a section followed by
// the same line end. A section is read in one block and converted where it stands.
#pragma once

#include <cstdint>
#include <cstdio>

namespace varnix {

// Block length of n node rows whose lines end in `eol` characters: the last line's own
// line end is not counted when it holds one node, and all but its last byte when it holds
// two.
int64_t node_rows_bytes(int64_t n, int eol);
// The same for `count` integer fields.
int64_t int_fields_bytes(int64_t count, int eol);

// Reads n node rows into rows (3 n floats) and steps over the rest of the last line. 0;
// 1 when Cbuf cannot grow ("Error getting Cbuf\n"); 3 when the file holds less than the
// block ("Error reading coordinates\n").
int read_node_rows(std::FILE* stream, int n, int eol, float* rows);
// Measures the line end on the section's first line, reads `count` integers into out and
// steps over the rest of the last line. 0, 1 or 3 (also when the line end cannot be
// measured).
int read_int_fields(std::FILE* stream, int count, int32_t* out);

}  // namespace varnix
