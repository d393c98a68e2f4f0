// Writers of small data files for reader tests: ASCII, C binary and Fortran binary in
// either byte order, so one fixture can be checked in all its forms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varnix::test {

enum class FileForm { Ascii, CBinary, FortranBinary };

class FixtureWriter {
 public:
  // foreign_order: binary values (and Fortran length words) byte-reversed against this
  // host, as a file from a machine of the other byte order holds them.
  // crlf: ASCII lines end in CR LF instead of LF.
  explicit FixtureWriter(FileForm form, bool foreign_order = false, bool crlf = false)
      : form_(form), foreign_(foreign_order), crlf_(crlf) {}

  FileForm form() const { return form_; }
  bool binary() const { return form_ != FileForm::Ascii; }

  // One string record: 80 bytes (NUL-padded) in binary, a text line in ASCII.
  FixtureWriter& string80(const std::string& text);
  // One record of ints: binary values, or ASCII fields of `width` per_line to a line.
  FixtureWriter& ints(const std::vector<int32_t>& values, int width = 8, int per_line = 10);
  // One record of floats: ASCII fields are "%12.5e" (width 12), per_line to a line.
  FixtureWriter& floats(const std::vector<float>& values, int per_line = 6);
  // One record of doubles: ASCII fields are "%22.15e", per_line to a line.
  FixtureWriter& doubles(const std::vector<double>& values, int per_line = 4);
  // A record made of several runs (a zone's reals, then its iblank ints): begin_record,
  // the runs, end_record frame them once in Fortran form; in ASCII each run is lines of its
  // own, in C binary the values follow each other.
  FixtureWriter& begin_record();
  FixtureWriter& run_ints(const std::vector<int32_t>& values, int per_line = 10);
  FixtureWriter& run_floats(const std::vector<float>& values, int per_line = 6);
  FixtureWriter& run_doubles(const std::vector<double>& values, int per_line = 4);
  FixtureWriter& end_record();
  // Raw text line (ASCII) with the writer's line end.
  FixtureWriter& line(const std::string& text);
  // Raw bytes as they are.
  FixtureWriter& raw(const std::string& bytes);
  // One binary record of bytes as they are (text), framed by its length words.
  FixtureWriter& record(const std::string& bytes);

  const std::string& bytes() const { return data_; }
  size_t size() const { return data_.size(); }
  // Writes the bytes to path; false on failure.
  bool write(const std::string& path) const;

 private:
  void frame(uint32_t length);
  void word(const void* p, size_t unit);
  std::string eol() const { return crlf_ ? "\r\n" : "\n"; }
  template <class T>
  void run(const std::vector<T>& values, const char* format, int per_line);

  FileForm form_;
  bool foreign_;
  bool crlf_;
  std::string data_;
  size_t record_at_ = 0;  // where the open record's leading length stands
};

// A fresh temporary folder (mkdtemp under $TMPDIR or /tmp), removed with its files.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes text (or bytes) into the folder; the full path.
  std::string put(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};

}  // namespace varnix::test
