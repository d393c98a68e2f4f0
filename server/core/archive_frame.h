// The frame of the state archive ("data backup"): its format constants, the names of its
// sections in archive order, and the helpers with which every section routine, on any
// floor, writes its data as native 32-bit images and reads them back.
#pragma once

#include <array>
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

// A 64-bit offset as a section's 32-bit word into *word: 1, or -1 after the message (under
// the section's tag, naming what it is) when it does not fit.
int arc_offset_word(const char* tag, const char* what, int64_t value, int32_t* word);

// A section's failure reports, headed by its tag ("main_bkup:"): a short read or write
// gives the system's reason (EIO when errno says nothing); a count out of range for what
// it sizes says so. Both return -1 so that a section can return them as they stand.
int arc_io_failed(const char* tag);
int arc_bad_count(const char* tag, const char* what, long long count);
// In a section routine: when expr fails, return the section's short read or write report
// (arc_io_failed under the section's tag).
#define ARC_IO(tag, expr)                                \
  do {                                                   \
    if ((expr) < 0) return ::varnix::arc_io_failed(tag); \
  } while (0)
// The body of a section routine: clears errno so that a failure report gives this
// section's reason, then runs the save or restore half by the mode (1 for other modes).
int arc_run_section(FILE* file, int mode, int (*save)(FILE*), int (*restore)(FILE*));

// A record image: a record's fields at fixed byte offsets, as native 32-bit words (doubles
// as raw 8-byte words), with pointer words written as 0 and ignored on read. Each image is
// described once, by a function that names every field with its offset on an image_io:
// run to_image it writes the record into the bytes, run from_image it reads the record
// back, so the two directions cannot drift apart.
class image_io {
 public:
  enum direction { to_image, from_image };
  image_io(unsigned char* bytes, direction d) : b_(bytes), d_(d) {}
  bool reading() const { return d_ == from_image; }
  // The same direction on the image part that starts at off (an embedded record).
  image_io at(size_t off) const { return image_io(b_ + off, d_); }

  // A 4- or 8-byte scalar field.
  template <class T>
  void field(size_t off, T& v) {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8, "image fields are 32-bit words or doubles");
    if (reading()) std::memcpy(&v, b_ + off, sizeof v);
    else std::memcpy(b_ + off, &v, sizeof v);
  }
  // Consecutive fields of one type.
  template <class T, size_t N>
  void fields(size_t off, T (&a)[N]) {
    for (size_t i = 0; i < N; ++i) field(off + sizeof(T) * i, a[i]);
  }
  template <class T, size_t N>
  void fields(size_t off, std::array<T, N>& a) {
    for (size_t i = 0; i < N; ++i) field(off + sizeof(T) * i, a[i]);
  }
  // Bytes kept as they stand (names, descriptions).
  void bytes(size_t off, void* p, size_t n) {
    if (reading()) std::memcpy(p, b_ + off, n);
    else std::memcpy(b_ + off, p, n);
  }
  // A text field of n bytes; on reading it is made to end with a NUL.
  void text(size_t off, char* p, size_t n) {
    bytes(off, p, n);
    if (reading() && n > 0) p[n - 1] = '\0';
  }
  // A word that points at memory of this process: 0 in the image, never read back.
  void pointer(size_t off) {
    if (!reading()) std::memset(b_ + off, 0, 4);
  }
  // A word the record keeps in another form (bit fields): `value` is written; the word
  // read is returned (when writing, the value itself).
  uint32_t packed(size_t off, uint32_t value) {
    field(off, value);
    return value;
  }

 private:
  unsigned char* b_;
  direction d_;
};

// The bytes of a record image of N bytes, read and written whole.
template <size_t N>
struct record_image {
  static_assert(N % 4 == 0, "record images are whole 32-bit words");
  unsigned char bytes[N] = {};

  image_io io(image_io::direction d) { return image_io(bytes, d); }
  // The word (or double) at off as it stands, for looking at an image.
  template <class T = int32_t>
  T value_at(size_t off) const {
    T v;
    std::memcpy(&v, bytes + off, sizeof v);
    return v;
  }
  int write(FILE* file) const { return arc_write(file, bytes, N); }
  int read(FILE* file) { return arc_read(file, bytes, N); }
};

// Writes the record r into the image bytes, or reads it back, by its one field list
// fields(io, record).
template <class R, class Fields>
void record_to_image(const R& r, unsigned char* out, Fields fields) {
  image_io io(out, image_io::to_image);
  fields(io, const_cast<R&>(r));
}
template <class R, class Fields>
void record_from_image(const unsigned char* in, R* r, Fields fields) {
  image_io io(const_cast<unsigned char*>(in), image_io::from_image);
  fields(io, *r);
}

// Test hook: the n-th archive write from now on fails as a full disk would (0: off).
void archive_fail_write_after(long n);
void archive_frame_reset();

}  // namespace varnix
