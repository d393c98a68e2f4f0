// The part store's records in the archive section "read_data": a part's record image, its
// summary, its arrays with its variable values and skin part. The section itself, with
// the reader front end's words around them, is the front end's (native/read_section.h).
#pragma once

#include <cstdio>

#include "server/store/part_table.h"

namespace varnix {

inline constexpr int PART_SUMMARY_INTS = 55;
inline constexpr size_t PART_SUMMARY_BYTES = 572;
inline constexpr size_t PART_IMAGE_BYTES = 1288;  // a part (or skin) record's 32-bit image
inline constexpr size_t AXIS_IMAGE_BYTES = 72;    // the three ijk axis records

// A part's summary and its arrays (with values and skin part), written from the record
// and read back into the part of the slot. 1, or -1 after reporting the failure with the
// section's tag "read_bkup:".
int save_part_summary(FILE* file, const PART& p);
int restore_part_summary(FILE* file, int slot);
int save_part_arrays(FILE* file, const PART& p);
int restore_part_arrays(FILE* file, int slot);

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
