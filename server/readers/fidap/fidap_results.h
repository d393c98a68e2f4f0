// The results section of a FIDAP neutral file: one scan at "read geom" takes the time of
// every step, the offsets of the value blocks of the first two steps and the byte sizes of
// those steps, and declares a variable per block. Later steps are taken to have the
// second's size and layout, so any value of any step is found by arithmetic on offsets.
#pragma once

#include <cstdint>
#include <cstdio>

#include "server/readers/fidap/fidap_state.h"

namespace varnix {

// Values of one block of that kind (of each sub-block for the coordinates).
int64_t fidap_block_values(int kind);
// The line end of a value run of `count` values, measured on its first line (at the last
// column of its data: 79 for a full line, before it for a run of fewer than five values).
int fidap_value_line_end(std::FILE* file, int64_t count);

// The scan. 1, or -1 on failure (the parts stay).
int read_fidap_variables();
// File position of a block's values at step s (0-based): the first step's for step 0, for
// a data set of one step, and for a block the second step lacked.
int64_t fidap_block_position(const FidapBlock& block, int step);
// The block a variable reads: the record its file name gives; nullptr when the name names
// no block in use.
const FidapBlock* fidap_block_of_variable(int v);
// The record at an index, nullptr when the index is outside the table or the record is not
// in use.
const FidapBlock* fidap_block_at(int index);

}  // namespace varnix
