// The archive section "read_data": the reader front end's words, the part-number map,
// the periodic match data, every part's record as read, its summary, its arrays, its
// variable values and its skin part, and the file-part table.
#pragma once

#include <cstdio>

#include "server/store/part_table.h"

namespace varnix {

inline constexpr int READ_HEAD_INTS = 12;
inline constexpr int PART_SUMMARY_INTS = 55;
inline constexpr size_t PART_SUMMARY_BYTES = 572;
inline constexpr size_t PART_IMAGE_BYTES = 1288;  // a part (or skin) record's 32-bit image
inline constexpr size_t AXIS_IMAGE_BYTES = 72;     // the three ijk axis records
inline constexpr size_t PBUILD_IMAGE_BYTES = 168;
inline constexpr int DATA_DIR_BYTES = 255;

// Section routine of "read_data": mode 0 save, 2 restore; any other mode does nothing.
// 1, or -1 after reporting the failure with the tag "read_bkup:".
int read_data(FILE* file, int mode);

// The value record of variable v on a part (or skin) record. 1, or -1 after a failed write.
int pvar_bkup_part(FILE* file, const char* tag, const PART* part, int v);
// Reads it back into the part (skin 0) or the skin part of the owning slot (skin 1).
// The version is passed and not used. 1, or -1.
int pvar_bkup_restore(FILE* file, const char* tag, PART* part, int skin, int v, float version);

// The 1288-byte image of a part record's scalar fields, pointer words written as 0, and
// its decoding into a record (pointers and arrays of the record untouched).
void part_to_image(const PART& p, unsigned char out[PART_IMAGE_BYTES]);
void part_from_image(const unsigned char in[PART_IMAGE_BYTES], PART* p);

}  // namespace varnix
