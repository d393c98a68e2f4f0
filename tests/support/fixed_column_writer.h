// The writer of fixed-column text fixtures (FIDAP neutral files and the other fixed-column
// formats): lines with a chosen line end, integers and reals right-aligned in fields of a
// given width, value runs of so many fields to a line.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace varnix::test {

class FixedColumnWriter {
 public:
  explicit FixedColumnWriter(bool crlf = false) : eol_(crlf ? "\r\n" : "\n") {}

  const std::string& eol() const { return eol_; }
  const std::string& text() const { return text_; }

  // A line as it stands, then the line end.
  FixedColumnWriter& line(const std::string& l) {
    text_ += l + eol_;
    return *this;
  }
  // Raw characters (no line end).
  FixedColumnWriter& raw(const std::string& s) {
    text_ += s;
    return *this;
  }
  // Fields of reals in exponent form ("%W.PE"), per_line to a line, the last line partial.
  FixedColumnWriter& reals(const std::vector<double>& values, int width, int per_line) {
    std::string l;
    for (size_t i = 0; i < values.size(); ++i) {
      l += real(values[i], width);
      if ((i + 1) % static_cast<size_t>(per_line) == 0 || i + 1 == values.size()) {
        line(l);
        l.clear();
      }
    }
    return *this;
  }

  // One right-aligned integer field.
  static std::string integer(long v, int width) {
    char f[64];
    std::snprintf(f, sizeof f, "%*ld", width, v);
    return f;
  }
  // One real field in exponent form, with as many digits as the width leaves.
  static std::string real(double v, int width) {
    char f[64];
    std::snprintf(f, sizeof f, "%*.*E", width, width - 8, v);
    return f;
  }
  // A text padded with blanks (or cut) to the width.
  static std::string padded(const std::string& s, size_t width) {
    std::string r = s.substr(0, width);
    r.resize(width, ' ');
    return r;
  }

 private:
  std::string eol_;
  std::string text_;
};

}  // namespace varnix::test
