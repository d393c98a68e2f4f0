// The frame of the state archive ("data backup"): its format constants, the names of its
// sections in archive order, and the helpers with which every section routine, on any
// floor, writes its data as native 32-bit images and reads them back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace varnix {

inline constexpr float BACKUP_VERSION = 8.0f;
inline constexpr int BACKUP_SAVE = 0;
inline constexpr int BACKUP_RESTORE = 2;
inline constexpr int BACKUP_HEADER_INTS = 7;
inline constexpr size_t BACKUP_ARCHIVE_NAME_FIELD = 30;
inline constexpr size_t BACKUP_SECTION_NAME_FIELD = 25;
inline constexpr int BACKUP_FILE_NAME_MAX = 255;

// A section routine: given the open archive (positioned after the section's name field)
// and the mode, writes or reads back its module's data; 1 on success, -1 after
// reporting its own failure.
using backup_routine = int (*)(FILE* file, int mode);

inline constexpr int BACKUP_SECTIONS = 16;
// The section names in archive order, from "main_data" to "endline_data".
extern const char* const backup_section_names[BACKUP_SECTIONS];

// The archive file's own section "endline_data": nothing to write or read.
int endline_data(FILE* file, int mode);

// The stand-in routine of a section whose module is not built yet: it keeps only the
// version word, warns that the module's state is not in the archive, and on restore
// refuses a section that holds anything but that word (such an archive was written by a
// build that has the module, and its data cannot be stepped over).
int archive_placeholder_section(FILE* file, int mode, const char* section);

// --- Section writing helpers: 1 on success, -1 on a short write or read. ---
int arc_write(FILE* file, const void* bytes, size_t count);
int arc_read(FILE* file, void* bytes, size_t count);
int arc_write_int(FILE* file, int32_t value);
int arc_read_int(FILE* file, int32_t* value);
// Floats travel as their raw 4-byte words.
int arc_write_float(FILE* file, float value);
int arc_read_float(FILE* file, float* value);
int arc_write_ints(FILE* file, const int32_t* values, size_t count);
int arc_read_ints(FILE* file, int32_t* values, size_t count);
// A fixed-size name field: the name, then NUL bytes up to the field size (a longer name
// is cut so that the field always ends with a NUL).
int arc_write_name(FILE* file, const char* name, size_t field);
// Reads a field into out (which holds at least field bytes) and makes it end with a NUL.
int arc_read_name(FILE* file, char* out, size_t field);
// Bytes from the current position to the end of the file; -1 when unknown.
long arc_bytes_left(FILE* file);
// 1 when 0 <= count <= max_count and count items of item_bytes can still be read from
// the file, so that a damaged count never sizes an allocation; else -1.
int arc_check_count(FILE* file, long count, size_t item_bytes, long max_count);

// A count from the archive that sizes an array of item_bytes entries: it must be
// non-negative, fit an int and leave that many bytes to read; else the count is reported
// under the section's tag. 1 or -1.
int arc_check_sized(FILE* file, const char* tag, long long count, size_t item_bytes, const char* what);

// The first n entries of an array of `have`; entries the array lacks go out as zeros, so
// the stream keeps the announced length.
template <class T>
int arc_write_array(FILE* file, const T* data, size_t have, size_t n) {
  const size_t m = have < n ? have : n;
  if (arc_write(file, data, m * sizeof(T)) < 0) return -1;
  static const T zero{};
  for (size_t i = m; i < n; ++i)
    if (arc_write(file, &zero, sizeof(T)) < 0) return -1;
  return 1;
}
template <class V>
int arc_write_vec(FILE* file, const V& a, size_t n) {
  return arc_write_array(file, a.data(), a.size(), n);
}
// The first n entries back into a; -1 when a holds fewer.
template <class V>
int arc_read_vec(FILE* file, V& a, size_t n) {
  if (a.size() < n) return -1;
  return arc_read(file, a.data(), n * sizeof(a[0]));
}

// A section's failure reports, headed by its tag ("main_bkup:"): a short read or write
// gives the system's reason (EIO when errno says nothing); a count out of range for what
// it sizes says so. Both return -1 so that a section can return them as they stand.
int arc_io_failed(const char* tag);
int arc_bad_count(const char* tag, const char* what, long long count);
// In a section routine: when expr fails, return the section's short read or write report
// (arc_io_failed under the section's tag).
#define ARC_IO(tag, expr)                                   \
  do {                                                      \
    if ((expr) < 0) return ::varnix::arc_io_failed(tag);    \
  } while (0)
// The body of a section routine: clears errno so that a failure report gives this
// section's reason, then runs the save or restore half by the mode (1 for other modes).
int arc_run_section(FILE* file, int mode, int (*save)(FILE*), int (*restore)(FILE*));

// Views of a record image's bytes at fixed offsets, for images whose size is not a
// record_image's (doubles travel as their raw 8-byte words).
struct image_writer {
  unsigned char* b;
  void i32(size_t off, int32_t v) { std::memcpy(b + off, &v, 4); }
  void f32(size_t off, float v) { std::memcpy(b + off, &v, 4); }
  void f64(size_t off, double v) { std::memcpy(b + off, &v, 8); }
};
struct image_reader {
  const unsigned char* b;
  int32_t i32(size_t off) const {
    int32_t v;
    std::memcpy(&v, b + off, 4);
    return v;
  }
  float f32(size_t off) const {
    float v;
    std::memcpy(&v, b + off, 4);
    return v;
  }
  double f64(size_t off) const {
    double v;
    std::memcpy(&v, b + off, 8);
    return v;
  }
};

// A record's 32-bit image at fixed byte offsets. Records that hold pointers write them
// as 0 words and ignore them on read; each user static_asserts its image size.
template <size_t N>
struct record_image {
  static_assert(N % 4 == 0, "record images are whole 32-bit words");
  unsigned char bytes[N] = {};

  void put_int(size_t off, int32_t v) { image_writer{bytes}.i32(off, v); }
  void put_float(size_t off, float v) { image_writer{bytes}.f32(off, v); }
  void put_pointer(size_t off) { put_int(off, 0); }
  int32_t get_int(size_t off) const { return image_reader{bytes}.i32(off); }
  float get_float(size_t off) const { return image_reader{bytes}.f32(off); }
  int write(FILE* file) const { return arc_write(file, bytes, N); }
  int read(FILE* file) { return arc_read(file, bytes, N); }
};

// Test hook: the n-th archive write from now on fails as a full disk would (0: off).
void archive_fail_write_after(long n);
void archive_frame_reset();

}  // namespace varnix
