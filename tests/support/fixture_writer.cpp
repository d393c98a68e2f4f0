/*
 * Builds a data file in memory as one growing byte string, the same calls giving ASCII lines, bare
 * binary values or Fortran records. Numbers and length words share one routine that handles byte
 * order, while text and raw bytes are appended unchanged. A record of known size is framed
 * directly; one made of several runs opens with a placeholder length that is replaced when it
 * closes. The temporary folder gives such files a place to live and removes them when it is
 * destroyed.
 */
#include "tests/support/fixture_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace varnix::test {

// Works on a copy, so the caller's value is not reversed. unit must be from 1 to 8, the size of b.
void FixtureWriter::word(const void* p, size_t unit) {
  unsigned char b[8];
  std::memcpy(b, p, unit);
  if (foreign_)
    for (size_t a = 0, z = unit - 1; a < z; ++a, --z) std::swap(b[a], b[z]);
  data_.append(reinterpret_cast<const char*>(b), unit);
}

// Writes nothing in the other forms, so callers need not test the form first.
void FixtureWriter::frame(uint32_t length) {
  if (form_ == FileForm::FortranBinary) word(&length, 4);
}

FixtureWriter& FixtureWriter::string80(const std::string& text) {
  if (!binary()) return line(text);
  // The zero fill pads a short text; one of 80 characters or more is cut to 80 and has no NUL.
  char rec[80] = {};
  std::memcpy(rec, text.data(), text.size() < 80 ? text.size() : 80);
  frame(80);
  data_.append(rec, 80);
  frame(80);
  return *this;
}

FixtureWriter& FixtureWriter::ints(const std::vector<int32_t>& values, int width, int per_line) {
  if (binary()) {
    // The length counts the values alone: three ints give 12 before and after, 20 bytes in all.
    frame(static_cast<uint32_t>(values.size() * 4));
    for (int32_t v : values) word(&v, 4);
    frame(static_cast<uint32_t>(values.size() * 4));
    return *this;
  }
  std::string l;
  for (size_t i = 0; i < values.size(); ++i) {
    char f[32];
    std::snprintf(f, sizeof f, "%*d", width, values[i]);
    l += f;
    // Twelve values at 10 per line make lines of 10 and 2. An empty list makes no line.
    if ((i + 1) % static_cast<size_t>(per_line) == 0 || i + 1 == values.size()) {
      line(l);
      l.clear();
    }
  }
  return *this;
}

FixtureWriter& FixtureWriter::floats(const std::vector<float>& values, int per_line) {
  if (binary()) {
    frame(static_cast<uint32_t>(values.size() * 4));
    for (float v : values) word(&v, 4);
    frame(static_cast<uint32_t>(values.size() * 4));
    return *this;
  }
  std::string l;
  for (size_t i = 0; i < values.size(); ++i) {
    char f[32];
    std::snprintf(f, sizeof f, "%12.5e", static_cast<double>(values[i]));
    l += f;
    if ((i + 1) % static_cast<size_t>(per_line) == 0 || i + 1 == values.size()) {
      line(l);
      l.clear();
    }
  }
  return *this;
}

// Adds no framing. The format must suit T, as snprintf cannot convert a mismatched argument.
template <class T>
void FixtureWriter::run(const std::vector<T>& values, const char* format, int per_line) {
  if (binary()) {
    for (T v : values) word(&v, sizeof v);
    return;
  }
  std::string l;
  for (size_t i = 0; i < values.size(); ++i) {
    char f[40];
    std::snprintf(f, sizeof f, format, values[i]);
    l += f;
    if ((i + 1) % static_cast<size_t>(per_line) == 0 || i + 1 == values.size()) {
      line(l);
      l.clear();
    }
  }
}

FixtureWriter& FixtureWriter::begin_record() {
  // Taken before the placeholder is written. There is one such position, so records cannot be
  // nested.
  record_at_ = data_.size();
  frame(0);
  return *this;
}

FixtureWriter& FixtureWriter::run_ints(const std::vector<int32_t>& values, int per_line) {
  run(values, " %d", per_line);
  return *this;
}

FixtureWriter& FixtureWriter::run_floats(const std::vector<float>& values, int per_line) {
  // Widened for the text form only; binary has to keep 4-byte values, so it writes from the
  // original floats.
  std::vector<double> wide(values.begin(), values.end());
  if (binary()) {
    for (float v : values) word(&v, 4);
    return *this;
  }
  run(wide, "%12.5e", per_line);
  return *this;
}

FixtureWriter& FixtureWriter::run_doubles(const std::vector<double>& values, int per_line) {
  run(values, "%22.15e", per_line);
  return *this;
}

FixtureWriter& FixtureWriter::end_record() {
  if (form_ != FileForm::FortranBinary) return *this;
  // The 4 is the placeholder: two ints and one float give a length of 12.
  const uint32_t length = static_cast<uint32_t>(data_.size() - record_at_ - 4);
  const std::string head = data_.substr(0, record_at_);
  const std::string body = data_.substr(record_at_ + 4);
  // frame appends, so the data is cut back to the head first and the real length lands where the
  // placeholder stood.
  data_ = head;
  frame(length);
  data_ += body;
  frame(length);
  return *this;
}

FixtureWriter& FixtureWriter::doubles(const std::vector<double>& values, int per_line) {
  return begin_record().run_doubles(values, per_line).end_record();
}

FixtureWriter& FixtureWriter::line(const std::string& text) {
  data_ += text;
  data_ += eol();
  return *this;
}

FixtureWriter& FixtureWriter::raw(const std::string& bytes) {
  data_ += bytes;
  return *this;
}

FixtureWriter& FixtureWriter::record(const std::string& bytes) {
  frame(static_cast<uint32_t>(bytes.size()));
  data_ += bytes;
  frame(static_cast<uint32_t>(bytes.size()));
  return *this;
}

bool FixtureWriter::write(const std::string& path) const {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(data_.data(), 1, data_.size(), f) == data_.size();
  // fclose flushes buffered bytes and can fail too. It stands first so that the file is closed
  // even after a short write.
  return std::fclose(f) == 0 && ok;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base != nullptr && *base ? base : "/tmp") + "/varnix_XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, NUL-terminated buffer. On
  // failure path_ stays empty, which the destructor checks.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // With the error code, a failed removal is ignored instead of throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::put(const std::string& name, const std::string& bytes) const {
  std::string p = file(name);
  std::FILE* f = std::fopen(p.c_str(), "wb");
  if (f != nullptr) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return p;
}

}  // namespace varnix::test
