// The shared framed-record reader's read of a record straight into the caller's memory:
// the record's length checked before anything is read, the pieces handed over in whole
// words, whatever the buffer held already, and cut or damaged records refused.
#include "server/readers/framed_records.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/fixture_writer.h"

namespace varnix {
namespace {

class FramedInto : public ::testing::TestWithParam<bool> {
 protected:
  // A file of the records, in the parameter's byte order, attached to a reader whose
  // buffer holds `buffer` bytes.
  void open(const test::FixtureWriter& w, size_t buffer, size_t cut = 0) {
    std::string bytes = w.bytes();
    if (cut != 0) bytes.resize(bytes.size() - cut);
    f_ = std::fopen(dir_.put("r.bin", bytes).c_str(), "rb");
    ASSERT_NE(f_, nullptr);
    r_ = std::make_unique<FramedReader>(buffer);
    r_->attach(f_, GetParam());
  }
  void close() {
    if (r_) r_->detach();
    r_.reset();
    if (f_ != nullptr) std::fclose(f_);
    f_ = nullptr;
  }
  void TearDown() override { close(); }
  test::FixtureWriter writer() { return test::FixtureWriter(test::FileForm::FortranBinary, GetParam()); }

  test::TempDir dir_;
  std::FILE* f_ = nullptr;
  std::unique_ptr<FramedReader> r_;
};

TEST_P(FramedInto, RecordsComeWholeThroughAnyBufferInWholeWordPieces) {
  std::vector<int32_t> big(70000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<int32_t>(i);
  for (size_t buffer : {size_t{6}, size_t{4097}, size_t{1} << 20}) {
    test::FixtureWriter w = writer();
    w.ints({7, 8, 9}).ints(big).ints({5});
    open(w, buffer);
    std::vector<int32_t> head(3), got(big.size()), tail(1);
    size_t pieces = 0, bytes = 0;
    auto visit = [&](unsigned char*, size_t n) {
      EXPECT_EQ(n % 4, 0u);
      ++pieces;
      bytes += n;
    };
    ASSERT_EQ(r_->next_into(head.data(), 12, visit), FRAMED_OK) << buffer;
    ASSERT_EQ(r_->next_into(got.data(), static_cast<uint32_t>(4 * big.size()), visit), FRAMED_OK) << buffer;
    // The next record is read through the buffer again.
    const unsigned char* data = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(r_->next(&data, &len, 100), FRAMED_OK) << buffer;
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(load_i32(data, GetParam()), 5);
    EXPECT_EQ(bytes, 12 + 4 * big.size());
    EXPECT_GE(pieces, 2u);
    // The values stand in the file's order; the caller reverses them.
    if (GetParam())
      for (int32_t& v : got) v = static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(v)));
    EXPECT_EQ(got, big) << buffer;
    close();
  }
}

TEST_P(FramedInto, OtherLengthsAndCutRecordsAreRefused) {
  test::FixtureWriter w = writer();
  w.ints({1, 2, 3, 4});
  open(w, 64);
  std::vector<int32_t> dst(4, -1);
  EXPECT_EQ(r_->next_into(dst.data(), 12), FRAMED_BAD);
  EXPECT_EQ(dst[0], -1);  // nothing was read of it
  ASSERT_EQ(r_->next_into(dst.data(), 16), FRAMED_OK);
  EXPECT_EQ(r_->next_into(dst.data(), 16), FRAMED_END);
  close();
  open(w, 64, 6);
  EXPECT_EQ(r_->next_into(dst.data(), 16), FRAMED_CUT);
}

// move_to serves an offset inside the buffered bytes from them, also after the stream's
// owner moved the stream, and refills from where the buffer ends; seek still moves the
// stream itself, for owners that read a word past the reader. A buffer grown by one large
// record reads no more than its usual amount after a seek.
TEST_P(FramedInto, MovesInsideTheBufferAndSeeksOutsideIt) {
  test::FixtureWriter w = writer();
  w.ints({1, 2});
  w.ints(std::vector<int32_t>(40, 7));
  w.ints({3, 4});
  open(w, 32);
  auto next_first = [&](int32_t* first) {
    const unsigned char* data = nullptr;
    uint32_t length = 0;
    const int r = r_->next(&data, &length, 1024);
    if (r == FRAMED_OK) {
      uint32_t v;
      std::memcpy(&v, data, 4);
      if (GetParam()) v = __builtin_bswap32(v);
      std::memcpy(first, &v, 4);
    }
    return r;
  };
  int32_t v = 0;
  ASSERT_EQ(next_first(&v), FRAMED_OK);
  EXPECT_EQ(v, 1);
  ASSERT_EQ(next_first(&v), FRAMED_OK);  // the large record grows the buffer
  EXPECT_EQ(v, 7);
  // Back to the first record, now outside the buffer: read again from the file.
  ASSERT_EQ(r_->move_to(0), 0);
  ASSERT_EQ(next_first(&v), FRAMED_OK);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(std::ftell(f_), 32);  // the buffer's usual amount, not all it has room for
  // The owner moves the stream; an offset inside the buffer still reads right, and so does
  // the refill behind it.
  ASSERT_EQ(std::fseek(f_, 0, SEEK_END), 0);
  ASSERT_EQ(r_->move_to(16), 0);
  ASSERT_EQ(next_first(&v), FRAMED_OK);
  EXPECT_EQ(v, 7);
  ASSERT_EQ(next_first(&v), FRAMED_OK);
  EXPECT_EQ(v, 3);
  // seek puts the stream itself at the offset.
  ASSERT_EQ(r_->seek(4), 0);
  unsigned char word[4];
  ASSERT_EQ(std::fread(word, 1, 4, f_), 4u);
  uint32_t first;
  std::memcpy(&first, word, 4);
  EXPECT_EQ(GetParam() ? __builtin_bswap32(first) : first, 1u);
}

INSTANTIATE_TEST_SUITE_P(ByteOrder, FramedInto, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Foreign" : "Native"; });

}  // namespace
}  // namespace varnix
