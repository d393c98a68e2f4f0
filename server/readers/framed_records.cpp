#include "server/readers/framed_records.h"

#include <sys/types.h>

#include <algorithm>
#include <new>

namespace varnix {

long long file_bytes_left(std::FILE* f) {
  const off_t here = ftello(f);
  if (here < 0 || fseeko(f, 0, SEEK_END) != 0) return -1;
  const off_t end = ftello(f);
  if (fseeko(f, here, SEEK_SET) != 0 || end < here) return -1;
  return static_cast<long long>(end - here);
}

void FramedReader::attach(std::FILE* stream, bool swap) {
  file_ = stream;
  swap_ = swap;
  begin_ = end_ = 0;
  failed_ = false;
  base_ = physical_ = stream != nullptr ? static_cast<long long>(ftello(stream)) : 0;
  if (base_ < 0) base_ = physical_ = 0;
}

void FramedReader::detach() {
  file_ = nullptr;
  begin_ = end_ = 0;
  base_ = physical_ = 0;
}

int FramedReader::move_to(long long offset) {
  // A target inside the buffered bytes is served from them: readers that go from record to
  // record through a file read it once. The stream may have been moved by its owner
  // meanwhile, so the next refill seeks to where the buffer ends.
  if (file_ != nullptr && offset >= base_ && offset <= base_ + static_cast<long long>(end_)) {
    failed_ = false;
    begin_ = static_cast<size_t>(offset - base_);
    physical_ = -1;
    return 0;
  }
  return seek(offset);
}

int FramedReader::seek(long long offset) {
  begin_ = end_ = 0;
  base_ = offset;
  failed_ = false;
  if (file_ == nullptr || offset < 0 || fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) {
    physical_ = -1;
    return -1;
  }
  physical_ = offset;
  return 0;
}

size_t FramedReader::fill(size_t n) {
  if (end_ - begin_ >= n || file_ == nullptr) return end_ - begin_;
  // The unread tail moves to the front and the rest of the buffer is read in one go.
  if (begin_ > 0) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    base_ += static_cast<long long>(begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  const size_t size = std::max(want_, n);
  if (buf_.size() < size) {
    try {
      buf_.resize(size);
    } catch (const std::bad_alloc&) {
      failed_ = true;
      return end_ - begin_;
    }
  }
  const long long at = base_ + static_cast<long long>(end_);
  if (physical_ != at) {
    if (fseeko(file_, static_cast<off_t>(at), SEEK_SET) != 0) {
      failed_ = true;
      return end_ - begin_;
    }
    physical_ = at;
  }
  // A buffer grown by one large record is not filled whole again: the reads after a seek
  // take the usual amount, or what the record asks.
  while (end_ - begin_ < n) {
    const size_t got = std::fread(buf_.data() + end_, 1, size - end_, file_);
    end_ += got;
    physical_ += static_cast<long long>(got);
    if (got == 0) {
      if (std::ferror(file_)) failed_ = true;
      break;
    }
  }
  return end_ - begin_;
}

int FramedReader::next(const unsigned char** data, uint32_t* length, uint32_t max_length) {
  *data = nullptr;
  *length = 0;
  failed_ = false;
  size_t have = fill(4);
  if (have < 4) return failed_ ? FRAMED_IOERR : (have == 0 ? FRAMED_END : FRAMED_CUT);
  const uint32_t lead = static_cast<uint32_t>(load_i32(buf_.data() + begin_, swap_));
  if (lead > max_length) return FRAMED_BAD;
  const size_t whole = size_t{lead} + 8;
  have = fill(whole);
  if (have < whole) return failed_ ? FRAMED_IOERR : FRAMED_CUT;
  const unsigned char* p = buf_.data() + begin_;
  if (static_cast<uint32_t>(load_i32(p + 4 + lead, swap_)) != lead) return FRAMED_BAD;
  *data = p + 4;
  *length = lead;
  begin_ += whole;
  return FRAMED_OK;
}

int FramedReader::next_into(void* dst, uint32_t length, const PieceVisitor& visit) {
  failed_ = false;
  size_t have = fill(4);
  if (have < 4) return failed_ ? FRAMED_IOERR : (have == 0 ? FRAMED_END : FRAMED_CUT);
  const uint32_t lead = static_cast<uint32_t>(load_i32(buf_.data() + begin_, swap_));
  if (lead != length) return FRAMED_BAD;
  begin_ += 4;
  auto* out = static_cast<unsigned char*>(dst);
  size_t done = 0, visited = 0;
  // Hands over what stands in dst up to the last whole word (all of it at the end).
  auto hand_over = [&](bool last) {
    const size_t upto = last ? done : done & ~size_t{3};
    if (visit && upto > visited) visit(out + visited, upto - visited);
    visited = std::max(visited, upto);
  };
  // What the buffer holds already, then the rest straight from the file in pieces.
  done = std::min(end_ - begin_, static_cast<size_t>(length));
  if (done > 0) std::memcpy(out, buf_.data() + begin_, done);
  begin_ += done;
  hand_over(false);
  if (done < length) {
    const long long at = base_ + static_cast<long long>(end_);
    if (physical_ != at && fseeko(file_, static_cast<off_t>(at), SEEK_SET) != 0) return FRAMED_IOERR;
    physical_ = at;
    constexpr size_t PIECE = size_t{1} << 18;
    while (done < length) {
      const size_t k = std::min(PIECE, static_cast<size_t>(length) - done);
      const size_t got = std::fread(out + done, 1, k, file_);
      physical_ += static_cast<long long>(got);
      done += got;
      if (got < k) return std::ferror(file_) ? FRAMED_IOERR : FRAMED_CUT;
      hand_over(false);
    }
    // The buffer starts again where the file stands.
    base_ = physical_;
    begin_ = end_ = 0;
  }
  hand_over(true);
  have = fill(4);
  if (have < 4) return failed_ ? FRAMED_IOERR : FRAMED_CUT;
  if (static_cast<uint32_t>(load_i32(buf_.data() + begin_, swap_)) != lead) return FRAMED_BAD;
  begin_ += 4;
  return FRAMED_OK;
}

}  // namespace varnix
