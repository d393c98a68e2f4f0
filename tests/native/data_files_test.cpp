/*
 * Checks the low-level readers for data files: telling text from binary, reading records with or
 * without length words and in either byte order, cutting header lines and splitting text. The
 * readers take their mode from shared settings (BinC, swap_bytes and no_io_flag), so a test sets
 * these before it reads. Most tests write a few exact bytes to a temporary file and check both the
 * status and the values returned.
 */
#include "server/native/data_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/core/error.h"
#include "server/store/option_values.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

using test::FileForm;
using test::FixtureWriter;
using test::TempDir;

class DataFiles : public ::testing::Test {
 protected:
  // Some tests change the shared settings and do not put them back, no_io_flag among them, so the
  // reset before each test is what keeps them independent.
  void SetUp() override { test::reset_all_state(); }
  TempDir dir;
};

TEST_F(DataFiles, KindDetectionAcceptsSpellingsAndRefusesTheRest) {
  struct Case {
    std::string bytes;
    int kind;
  };
  FixtureWriter cb(FileForm::CBinary), fb(FileForm::FortranBinary), cb2(FileForm::CBinary);
  cb.string80("C Binary");
  cb2.string80("c BINARY");
  fb.string80("Fortran Binary");
  std::string text = "line one\nline two\n";
  std::string one_ctrl = text + std::string(1, '\x01');
  std::string two_ctrl = text + std::string("\x01\x02");
  // One control character is still accepted as text, but two make the kind unknown. "CBinary"
  // without the blank is not taken as the binary marker and counts as text, and an empty file has
  // no kind.
  const Case cases[] = {{cb.bytes(), CBIN},     {cb2.bytes(), CBIN},       {fb.bytes(), FORTRANBIN}, {text, ASCII_FILE},
                        {one_ctrl, ASCII_FILE}, {"CBinary\n", ASCII_FILE}, {two_ctrl, -1},           {"", -1}};
  int i = 0;
  for (const Case& c : cases) {
    std::string p = dir.put("f" + std::to_string(i++), c.bytes);
    EXPECT_EQ(determine_data_file_type(p.c_str()), c.kind) << "case " << i;
  }
  EXPECT_EQ(determine_data_file_type(dir.file("missing").c_str()), -1);
}

// Every binary form, framed or not, in either byte order, reads back the same values.
TEST_F(DataFiles, RecordsReadInEveryFormAndByteOrder) {
  for (FileForm form : {FileForm::CBinary, FileForm::FortranBinary}) {
    for (bool foreign : {false, true}) {
      FixtureWriter w(form, foreign);
      w.string80("description").ints({7}).floats({2.5f}).ints({1, 2, 3}).floats({1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f});
      std::string p = dir.put("rec", w.bytes());
      BinC = form == FileForm::FortranBinary ? FORTRANBIN : CBIN;
      // A foreign fixture has its bytes reversed, so only the matching swap setting brings back
      // the values written.
      swap_bytes = foreign ? 1 : 0;
      std::FILE* f = std::fopen(p.c_str(), "rb");
      ASSERT_NE(f, nullptr);
      char s80[80];
      ASSERT_EQ(read_binary_string80(f, s80, BinC), 0);
      EXPECT_STREQ(s80, "description");
      int iv = 0;
      float fv = 0;
      EXPECT_EQ(bin_int(f, &iv), 0);
      EXPECT_EQ(iv, 7);
      EXPECT_EQ(bin_flt(f, &fv), 0);
      EXPECT_EQ(fv, 2.5f);
      int ia[3] = {};
      EXPECT_EQ(bin_intarray(f, ia, 3), 0);
      EXPECT_EQ(ia[2], 3);
      float xyz[6] = {};
      // The count is in nodes, not floats: 2 nodes fill all six entries of xyz.
      EXPECT_EQ(bin_xyzarray(f, xyz, 2), 0);
      EXPECT_EQ(xyz[5], 6.0f);
      EXPECT_EQ(bin_intarray(f, ia, 1), 3) << "a read past the end fails";
      std::fclose(f);
    }
  }
}

TEST_F(DataFiles, SwapReversesValuesButNotLengthWords) {
  // Bytes 00 00 00 01 framed by native length words: 1 under swapbytes on this host.
  std::string bytes;
  // The length words stay in host order while the value between them is reversed. If they were
  // swapped too, 4 would read as 67108864 and the record would not match its frame.
  uint32_t len = 4;
  bytes.append(reinterpret_cast<const char*>(&len), 4);
  // The explicit length is needed because the bytes begin with zeros; taken as a C string they
  // would append nothing.
  bytes.append("\0\0\0\1", 4);
  bytes.append(reinterpret_cast<const char*>(&len), 4);
  std::string p = dir.put("one", bytes);
  BinC = FORTRANBIN;
  swap_bytes = 1;
  std::FILE* f = std::fopen(p.c_str(), "rb");
  int v = 0;
  EXPECT_EQ(bin_int(f, &v), 0);
  EXPECT_EQ(v, 1);
  std::fclose(f);
}

TEST_F(DataFiles, FramingFailureOfBinIntSetsErrorThree) {
  // The length word promises 4 bytes but only 2 follow, so the record ends early. The size 6 is
  // passed because the literal contains zeros.
  std::string p = dir.put("short", std::string("\4\0\0\0\1\0", 6));
  BinC = FORTRANBIN;
  swap_bytes = 0;
  std::FILE* f = std::fopen(p.c_str(), "rb");
  int v = 0;
  EXPECT_EQ(bin_int(f, &v), 3);
  EXPECT_EQ(error_state, 3);
  std::fclose(f);
  int neg[1];
  f = std::fopen(p.c_str(), "rb");
  EXPECT_EQ(bin_intarray(f, neg, -5), 3) << "a negative count reads nothing";
  std::fclose(f);
}

TEST_F(DataFiles, NoIoFlagTouchesNoFile) {
  no_io_flag = 1;
  char buf[80];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(read_binary_string80(nullptr, buf, CBIN), 0);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(buf[79], '\0');
  // Starts at a value the call would not leave by itself, so the 0 below proves that status was
  // written. A null file with status 0 means that nothing was opened, not that opening failed.
  int status = 5;
  EXPECT_EQ(en_fopen(dir.file("x").c_str(), 'r', &status), nullptr);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(en_fseek(nullptr, 10, SEEK_SET), 0);
  EXPECT_EQ(en_ftell(nullptr), 0);
  en_rewind(nullptr);
  en_fclose(nullptr);
}

TEST_F(DataFiles, EnFopenRefusesBadMethodAndMissingFile) {
  int status = 0;
  EXPECT_EQ(en_fopen(dir.file("x").c_str(), 'a', &status), nullptr);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(en_fopen(dir.file("missing").c_str(), 'r', &status), nullptr);
  EXPECT_EQ(status, 2);
}

TEST_F(DataFiles, HeaderLinesCutLongLinesAndStripCrAndBlanks) {
  std::string l81(81, 'a'), l100(100, 'b'), l200(200, 'c');
  // 81 characters are the most that is kept. The line of 100 is cut and its remaining 19 are
  // discarded, so the next read starts at "padded". The line of 200 is not cut but fails with 3.
  std::string p = dir.put("h", l81 + "\n" + l100 + "\n" + "  padded  \r\n" + "last" + "\n" + l200 + "\n");
  std::FILE* f = std::fopen(p.c_str(), "rb");
  char out[HEADER_LINE_CAP];
  ASSERT_EQ(read_header_line(f, out), 0);
  EXPECT_EQ(std::string(out), l81);
  ASSERT_EQ(read_header_line(f, out), 0);
  EXPECT_EQ(std::string(out), l100.substr(0, 81));
  ASSERT_EQ(read_header_line(f, out), 0);
  EXPECT_STREQ(out, "padded");
  ASSERT_EQ(read_header_line(f, out), 0);
  EXPECT_STREQ(out, "last");
  EXPECT_EQ(read_header_line(f, out), 3);
  std::fclose(f);
  // A last line without its line end still reads; Ctrl-Z is end of file.
  p = dir.put("h2", std::string("tail"));
  f = std::fopen(p.c_str(), "rb");
  EXPECT_EQ(read_header_line(f, out), 0);
  EXPECT_STREQ(out, "tail");
  std::fclose(f);
  // The literal is in two pieces because a hex escape takes in all hex digits that follow, and a,
  // b and c would become part of it.
  p = dir.put("h3", std::string("\x1a"
                                "abc\n"));
  f = std::fopen(p.c_str(), "rb");
  EXPECT_EQ(read_header_line(f, out), 3);
  std::fclose(f);
}

TEST_F(DataFiles, ExtraCharsCountsLineEndPadding) {
  std::string data(72, '1');
  std::string p = dir.put("e", data + "\r\n" + data + "  \n");
  std::FILE* f = std::fopen(p.c_str(), "rb");
  // The 72 data characters occupy offsets 0 to 71, and the result counts what follows up to and
  // including the line feed: 2 for the carriage return and line feed, 3 for two blanks and a line
  // feed.
  EXPECT_EQ(extra_chars(f, 71), 2);
  EXPECT_EQ(std::ftell(f), 0) << "position unchanged";
  // The first line takes 72 + 2 = 74 bytes, so this is the start of the second.
  std::fseek(f, 74, SEEK_SET);
  EXPECT_EQ(extra_chars(f, 71), 3);
  std::fclose(f);
}

TEST_F(DataFiles, TextUtilities) {
  char w[5][HEADER_LINE_CAP];
  EXPECT_EQ(split_words5("", w), -1);
  // Words past the fifth are dropped and the count stays at 5. An empty line gives -1 and not 0.
  EXPECT_EQ(split_words5("a b c d e f", w), 5);
  EXPECT_STREQ(w[4], "e");
  // Element names are matched with case, so a capital letter is enough to miss.
  EXPECT_EQ(etype_from_name("Hexa8"), -1);
  EXPECT_EQ(etype_from_name("nsided"), 15);
  EXPECT_EQ(etype_from_name(""), -1);
  EXPECT_EQ(is_comment_line(""), 1);
  EXPECT_EQ(is_comment_line("  \t"), 1);
  EXPECT_EQ(is_comment_line("# x"), 1);
  EXPECT_EQ(is_comment_line(" x"), 0);
}

TEST_F(DataFiles, ReadNoncommentLineStopsAtEndOfFile) {
  std::string p = dir.put("c", "# one\n\n   \n");
  std::FILE* f = std::fopen(p.c_str(), "rb");
  char buf[80];
  // With nothing but comment and blank lines the reader runs to the end, returns -1 and leaves an
  // empty string, so no skipped line can be mistaken for data.
  EXPECT_EQ(read_noncomment_line(f, buf), -1);
  EXPECT_STREQ(buf, "");
  std::fclose(f);
}

}  // namespace
}  // namespace varnix
