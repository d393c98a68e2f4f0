// Sequential-record binary files (each record a 4-byte length, its bytes, the same length
// again, as Fortran unformatted files are written) read through one large buffer, with the
// byte reversal of files written on a machine of the other byte order. The solver readers
// share it: a record is handed out as a view into the buffer, so reading a large file costs
// one bulk read per buffer, not three small reads per record.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace varnix {

// Results of FramedReader::next.
enum FramedResult : int {
  FRAMED_OK = 1,
  FRAMED_END = 0,     // nothing left: the file ends before the record's leading length
  FRAMED_CUT = -2,    // the file ends inside the record
  FRAMED_BAD = -1,    // a length above the caller's bound, or unequal lengths
  FRAMED_IOERR = -3,  // the system refused the read or the seek
};

class FramedReader {
 public:
  explicit FramedReader(size_t buffer_bytes = size_t{1} << 20) : want_(buffer_bytes) {}

  // Reads from stream (not owned) from its current position on; swap reverses length words.
  void attach(std::FILE* stream, bool swap);
  void detach();
  std::FILE* stream() const { return file_; }
  void set_swap(bool swap) { swap_ = swap; }

  // Forgets the buffered bytes and moves to a file offset. 0, or -1 when the seek fails.
  int seek(long long offset);
  // Moves to a file offset, served from the buffered bytes when it lies inside them (the
  // stream itself then stays where it is); else as seek.
  int move_to(long long offset);
  // File offset of the next unread byte.
  long long tell() const { return base_ + static_cast<long long>(begin_); }

  // The next record: *data points at its bytes inside the buffer (valid until the next call
  // of any member), *length their count. A record longer than max_length is refused before
  // anything is read of it, and the reader stays at its leading length.
  int next(const unsigned char** data, uint32_t* length, uint32_t max_length);

  // The next record, which must hold exactly `length` bytes, read straight into dst
  // instead of the buffer (a large record costs no second copy). A record of another length
  // is refused before anything is read of it (FRAMED_BAD). When given, visit(bytes, count)
  // is handed each piece as soon as it stands in dst, while it is still in cache; pieces
  // are whole 4-byte words but for a record's odd tail.
  using PieceVisitor = std::function<void(unsigned char*, size_t)>;
  int next_into(void* dst, uint32_t length, const PieceVisitor& visit = nullptr);

 private:
  // Makes at least n bytes from begin_ available unless the file ends; the bytes available.
  size_t fill(size_t n);

  std::FILE* file_ = nullptr;
  bool swap_ = false;
  size_t want_;
  std::vector<unsigned char> buf_;
  size_t begin_ = 0, end_ = 0;
  long long base_ = 0;      // file offset of buf_[0]
  long long physical_ = 0;  // where the stream stands after the last read
  bool failed_ = false;
};

// Bytes from the stream's position to its end (the position kept); -1 when the stream
// cannot seek.
long long file_bytes_left(std::FILE* f);

// Words of a byte stream, reversed when swap is set.
inline int32_t load_i32(const unsigned char* p, bool swap) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  if (swap) w = __builtin_bswap32(w);
  int32_t v;
  std::memcpy(&v, &w, 4);
  return v;
}

inline double load_f64(const unsigned char* p, bool swap) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  if (swap) w = __builtin_bswap64(w);
  double v;
  std::memcpy(&v, &w, 8);
  return v;
}

}  // namespace varnix
