// A scratch archive for the section tests: an anonymous temporary file, its size and
// bytes, and the means to put edited bytes back in its place.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace varnix::test {

// The bytes written so far (the stream is left at its end).
inline long file_size(FILE* f) {
  std::fflush(f);
  std::fseek(f, 0, SEEK_END);
  return std::ftell(f);
}

struct SectionFile {
  FILE* f = std::tmpfile();
  SectionFile() = default;
  SectionFile(const SectionFile&) = delete;
  SectionFile& operator=(const SectionFile&) = delete;
  ~SectionFile() {
    if (f) std::fclose(f);
  }
  long size() { return file_size(f); }
  std::vector<unsigned char> bytes() {
    std::vector<unsigned char> b(static_cast<size_t>(size()));
    std::rewind(f);
    EXPECT_EQ(std::fread(b.data(), 1, b.size(), f), b.size());
    return b;
  }
  // A fresh file that holds b, positioned at its start.
  void replace(const std::vector<unsigned char>& b) {
    std::fclose(f);
    f = std::tmpfile();
    std::fwrite(b.data(), 1, b.size(), f);
    std::rewind(f);
  }
};

}  // namespace varnix::test
