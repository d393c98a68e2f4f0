// An encoder of Abaqus results files for tests and benchmarks, from the format's own
// description: records of words (length, key, data) in the ASCII form ("*I", fields "I",
// "D", "A", cut into lines) or the binary form (8-byte words in framed 4096-byte blocks,
// in either byte order, a record 2001 closing its block). Header-only, so that a
// benchmark can generate large files with it without the test framework.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace varnix::test {

struct AbqWord {
  enum Kind { Int, Dbl, Txt } kind;
  int64_t i = 0;
  double d = 0.0;
  std::string t;
};
inline AbqWord I(int64_t v) { return {AbqWord::Int, v, 0.0, {}}; }
inline AbqWord D(double v) { return {AbqWord::Dbl, 0, v, {}}; }
inline AbqWord A(const std::string& v) { return {AbqWord::Txt, 0, 0.0, v}; }

enum class AbqForm { Ascii, BinaryLittle, BinaryBig };

class AbaqusEncoder {
 public:
  explicit AbaqusEncoder(AbqForm form, bool crlf = false, int line = 80) : form_(form), crlf_(crlf), line_(line) {}

  static constexpr int64_t kOwnLength = INT64_MIN;
  // One record: the length word is the data words plus 2 unless given.
  AbaqusEncoder& record(int key, const std::vector<AbqWord>& data, int64_t length = kOwnLength) {
    const int64_t n = length != kOwnLength ? length : static_cast<int64_t>(data.size()) + 2;
    if (form_ == AbqForm::Ascii) {
      text_ += "*";
      int_field(n);
      int_field(key);
      for (const AbqWord& w : data) {
        if (w.kind == AbqWord::Int) int_field(w.i);
        else if (w.kind == AbqWord::Dbl) dbl_field(w.d);
        else txt_field(w.t);
      }
      cut_lines(false);
      return *this;
    }
    word_int(n);
    word_int(key);
    for (const AbqWord& w : data) {
      if (w.kind == AbqWord::Int) word_int(w.i);
      else if (w.kind == AbqWord::Dbl) word_dbl(w.d);
      else word_txt(w.t);
    }
    if (key == 2001) pad_block();
    return *this;
  }
  // Raw bytes into the output as they stand (binary: inside the current block's data).
  AbaqusEncoder& raw(const std::string& bytes) {
    if (form_ == AbqForm::Ascii) {
      text_ += bytes;
    } else {
      for (char c : bytes) put_byte(static_cast<unsigned char>(c));
    }
    return *this;
  }

  // The file so far, finished: the last line or block closed.
  std::string finish() {
    if (form_ == AbqForm::Ascii) {
      cut_lines(true);
    } else if (!block_.empty()) {
      pad_block();
    }
    std::string all;
    all.swap(out_);
    return all;
  }
  // Moves the completed lines or blocks into out (for writing large files in pieces).
  void drain(std::string& out) {
    out += out_;
    out_.clear();
  }

 private:
  bool big() const { return form_ == AbqForm::BinaryBig; }
  void int_field(int64_t v) {
    const std::string s = std::to_string(v);
    char w[8];
    std::snprintf(w, sizeof w, "%2d", static_cast<int>(s.size()));
    text_ += "I";
    text_ += w;
    text_ += s;
  }
  void dbl_field(double v) {
    char s[40];
    std::snprintf(s, sizeof s, "%22.15E", v);
    std::string t = s;
    const size_t e = t.find('E');
    if (e != std::string::npos) t[e] = 'D';
    text_ += "D" + t.substr(t.size() > 22 ? t.size() - 22 : 0);
  }
  void txt_field(std::string v) {
    v.resize(8, ' ');
    text_ += "A" + v;
  }
  void cut_lines(bool all) {
    const std::string eol = crlf_ ? "\r\n" : "\n";
    size_t p = 0;
    while (text_.size() - p >= static_cast<size_t>(line_)) {
      out_.append(text_, p, static_cast<size_t>(line_));
      out_ += eol;
      p += static_cast<size_t>(line_);
    }
    text_.erase(0, p);
    if (all && !text_.empty()) {
      out_ += text_;
      out_ += eol;
      text_.clear();
    }
  }
  void put_byte(unsigned char c) {
    block_.push_back(static_cast<char>(c));
    if (block_.size() == 4096) close_block();
  }
  void put(const unsigned char* b, int n) {
    for (int k = 0; k < n; ++k) put_byte(b[k]);
  }
  void word_int(int64_t v) {
    const uint32_t w = static_cast<uint32_t>(v);
    unsigned char b[8] = {};
    for (int k = 0; k < 4; ++k) b[big() ? 3 - k : k] = static_cast<unsigned char>(w >> (8 * k));
    put(b, 8);
  }
  void word_dbl(double v) {
    uint64_t w;
    std::memcpy(&w, &v, 8);
    unsigned char b[8];
    for (int k = 0; k < 8; ++k) b[big() ? 7 - k : k] = static_cast<unsigned char>(w >> (8 * k));
    put(b, 8);
  }
  void word_txt(std::string v) {
    v.resize(8, ' ');
    put(reinterpret_cast<const unsigned char*>(v.data()), 8);
  }
  void pad_block() {
    if (block_.empty()) return;
    block_.resize(4096, '\0');
    close_block();
  }
  void close_block() {
    unsigned char len[4];
    const uint32_t n = static_cast<uint32_t>(block_.size());
    for (int k = 0; k < 4; ++k) len[big() ? 3 - k : k] = static_cast<unsigned char>(n >> (8 * k));
    out_.append(reinterpret_cast<const char*>(len), 4);
    out_ += block_;
    out_.append(reinterpret_cast<const char*>(len), 4);
    block_.clear();
  }

  AbqForm form_;
  bool crlf_;
  int line_;
  std::string text_;   // ASCII text not yet cut into lines
  std::string block_;  // binary block being filled
  std::string out_;
};

}  // namespace varnix::test
