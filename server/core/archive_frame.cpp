/*
 * Moves archive data between memory and a stdio stream: the typed and name helpers all go through
 * arc_write and arc_read, which turn a short transfer into -1. arc_run_section clears errno and
 * hands the file to a section's save or restore half, so that arc_io_failed can later print the
 * reason left by a failed transfer. arc_check_sized weighs a count against the bytes still left in
 * the file, and reports a bad one through arc_bad_count.
 */
#include "server/core/archive_frame.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "server/core/error.h"

namespace varnix {

const char* const backup_section_names[BACKUP_SECTIONS] = {
    "main_data",      "block_data",      "results_data",   "read_data",      "measured_data",   "n3sread_data",
    "estetread_data", "abaqusread_data", "fidapread_data", "ansysread_data", "plot3dread_data", "fastunsread_data",
    "geom_data",      "hash_data",       "userd_data",     "endline_data",
};

// ---- Section helpers --------------------------------------------------------------------

namespace {
long write_fail_countdown = 0;
}  // namespace

void archive_fail_write_after(long n) { write_fail_countdown = n; }
void archive_frame_reset() { write_fail_countdown = 0; }

int arc_write(FILE* file, const void* bytes, size_t count) {
  // The countdown rests at 0 once it fires, so one write fails and later ones go through. An empty
  // write uses up a turn too, as this test comes before the count check.
  if (write_fail_countdown > 0 && --write_fail_countdown == 0) {
    errno = ENOSPC;
    return -1;
  }
  if (count == 0) return 1;
  return std::fwrite(bytes, 1, count, file) == count ? 1 : -1;
}

int arc_read(FILE* file, void* bytes, size_t count) {
  if (count == 0) return 1;
  return std::fread(bytes, 1, count, file) == count ? 1 : -1;
}

int arc_write_int(FILE* file, int32_t value) { return arc_write(file, &value, 4); }
int arc_read_int(FILE* file, int32_t* value) { return arc_read(file, value, 4); }
int arc_write_float(FILE* file, float value) { return arc_write(file, &value, 4); }
int arc_read_float(FILE* file, float* value) { return arc_read(file, value, 4); }
int arc_write_ints(FILE* file, const int32_t* values, size_t count) { return arc_write(file, values, count * 4); }
int arc_read_ints(FILE* file, int32_t* values, size_t count) { return arc_read(file, values, count * 4); }

int arc_write_name(FILE* file, const char* name, size_t field) {
  std::string buf(field, '\0');
  // For a field of 25 at most 24 bytes are copied, so the last byte of the zero-filled buffer
  // stays NUL.
  if (field > 0) std::memcpy(buf.data(), name, strnlen(name, field - 1));
  return arc_write(file, buf.data(), field);
}

int arc_read_name(FILE* file, char* out, size_t field) {
  if (field == 0) return 1;
  int rc = arc_read(file, out, field);
  out[field - 1] = '\0';
  return rc;
}

long arc_bytes_left(FILE* file) {
  long here = std::ftell(file);
  // Measuring moves the stream to its end, so the position is put back before the result is
  // returned.
  if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
  long end = std::ftell(file);
  if (std::fseek(file, here, SEEK_SET) != 0 || end < here) return -1;
  return end - here;
}

int arc_check_count(FILE* file, long count, size_t item_bytes, long max_count) {
  if (count < 0 || count > max_count) return -1;
  long left = arc_bytes_left(file);
  if (left < 0) return -1;
  // The product is formed in unsigned long long, as a 32-bit long could not hold it. Ten items of
  // 4 bytes pass with 40 bytes left and fail with 39.
  return static_cast<unsigned long long>(count) * item_bytes <= static_cast<unsigned long long>(left) ? 1 : -1;
}

int arc_offset_word(const char* tag, const char* what, int64_t value, int32_t* word) {
  if (value < INT32_MIN || value > INT32_MAX) {
    std::fprintf(stderr, "%s %s %lld does not fit the archive's 32-bit words\n", tag, what,
                 static_cast<long long>(value));
    return -1;
  }
  *word = static_cast<int32_t>(value);
  return 1;
}

int arc_io_failed(const char* tag) {
  // A read that meets the end of the file need not set errno, and perror would then print a
  // success text.
  if (errno == 0) errno = EIO;
  std::perror(tag);
  return -1;
}

int arc_check_sized(FILE* file, const char* tag, long long count, size_t item_bytes, const char* what) {
  // The range test runs first, so the cast to long keeps the value even where long has 32 bits.
  if (count < 0 || count > INT_MAX || arc_check_count(file, static_cast<long>(count), item_bytes, INT_MAX) < 0)
    return arc_bad_count(tag, what, count);
  return 1;
}

int arc_bad_count(const char* tag, const char* what, long long count) {
  std::fprintf(stderr, "%s %s count %lld in the archive is out of range.\n", tag, what, count);
  return -1;
}

int arc_run_section(FILE* file, int mode, int (*save)(FILE*), int (*restore)(FILE*)) {
  errno = 0;
  if (mode == BACKUP_SAVE) return save(file);
  if (mode == BACKUP_RESTORE) return restore(file);
  return 1;
}

int endline_data(FILE*, int) { return 1; }

}  // namespace varnix
