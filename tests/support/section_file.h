// A scratch archive for the section tests: an anonymous temporary file, its size and
// bytes, and the means to put edited bytes back in its place; and a whole "data backup"
// run through a link pair as the client asks for it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "server/core/wire.h"
#include "server/session/archive.h"
#include "tests/support/link_pair.h"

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

// "data backup" (mode 0 save, 2 restore) of every section into the archive, named `name`;
// every int the handler replied. The server's error stream goes into *log when given.
inline std::vector<int> run_data_backup(int mode, const std::string& archive, const std::string& name,
                                        std::string* log = nullptr) {
  LinkPair lp;
  const int header[7] = {0, 0, 0, 0, 0, 0, 0};
  const float version = 8.0f;
  ccsint(lp.peer(), mode);
  ccsstr(lp.peer(), archive.c_str(), static_cast<int>(archive.size()));
  ccsstr(lp.peer(), name.c_str(), static_cast<int>(name.size()));
  ccsiar(lp.peer(), header, 7);
  ccsfar(lp.peer(), &version, 1);
  ccsstr(lp.peer(), "./", 2);
  testing::internal::CaptureStderr();
  data_backup();
  const std::string err = testing::internal::GetCapturedStderr();
  if (log != nullptr) *log = err;
  std::vector<int> replies;
  while (lp.pending_bytes() > 0) {
    int v = 0;
    if (ccrint(lp.peer(), 1, &v) != 0) break;
    replies.push_back(v);
  }
  return replies;
}

}  // namespace varnix::test
