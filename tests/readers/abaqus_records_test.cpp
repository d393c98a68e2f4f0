#include "server/readers/abaqus/abaqus_records.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "server/store/option_values.h"
#include "tests/readers/abaqus_fixture.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

using test::A;
using test::AbaqusEncoder;
using test::AbqForm;
using test::D;
using test::I;

using test::AbqFormCase;

class RecordStream : public ::testing::TestWithParam<AbqFormCase> {
 protected:
  void SetUp() override { test::reset_all_state(); }
  void TearDown() override { abaqus_records_reset(); }
  void open(const std::string& bytes, int swap, bool binary) {
    const std::string path = dir.put("m.fil", bytes);
    swap_bytes = swap;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    abaqus_attach(f, binary ? ABQ_BINARY : ABQ_ASCII);
  }
  test::TempDir dir;
};

// A node record per label; 200 of them run over several binary blocks, so that some
// records cross a block boundary.
std::string model(const AbqFormCase& c) {
  AbaqusEncoder e(c.form, c.crlf);
  e.record(1921, {A("6.1-2"), A("12-Jan-2"), A("000"), A("10:11:12"), I(3), I(200), D(0.0)});
  for (int n = 1; n <= 200; ++n) e.record(1901, {I(n), D(n * 0.5), D(-n * 1.0), D(1e-3 * n)});
  e.record(1900, {I(7), A("C3D8R"), I(1), I(2), I(3), I(4), I(5), I(6), I(7), I(8)});
  e.record(2000, {D(1.5), D(0.5), D(0.0), D(0.0), I(1), I(1)});
  e.record(2001, {});
  e.record(2000, {D(2.5), D(0.5), D(0.0), D(0.0), I(1), I(2)});
  e.record(201, {I(5), D(300.0)});
  e.record(2001, {});
  return e.finish();
}

TEST_P(RecordStream, RecordsDecodeAndSeekBackInEveryForm) {
  const AbqFormCase& c = GetParam();
  open(model(c), c.swap, c.form != AbqForm::Ascii);
  AbaqusFields f;
  int key = 0;
  long long off = 0;
  ASSERT_EQ(abaqus_next_record(&key, &off), ABQ_RECORD);
  EXPECT_EQ(key, 1921);
  ASSERT_EQ(abaqus_decode_record(f), 1);
  EXPECT_EQ(f.ntexts, 4);
  EXPECT_STREQ(f.texts[0], "6.1-2   ");
  EXPECT_EQ(f.ints[1], 200);
  std::vector<long long> offsets;
  for (int n = 1; n <= 200; ++n) {
    ASSERT_EQ(abaqus_next_record(&key, &off), ABQ_RECORD) << n;
    ASSERT_EQ(key, 1901);
    offsets.push_back(off);
    ASSERT_EQ(abaqus_decode_record(f), 1);
    ASSERT_EQ(f.nints, 1);
    ASSERT_EQ(f.ndoubles, 3);
    EXPECT_EQ(f.ints[0], n);
    EXPECT_DOUBLE_EQ(f.doubles[0], n * 0.5);
    EXPECT_DOUBLE_EQ(f.doubles[2], 1e-3 * n);
  }
  ASSERT_EQ(abaqus_next_record(&key, &off), ABQ_RECORD);
  ASSERT_EQ(abaqus_decode_record(f), 1);
  EXPECT_EQ(key, 1900);
  EXPECT_STREQ(f.texts[0], "C3D8R   ");
  EXPECT_EQ(f.ints[0], 7);
  EXPECT_EQ(f.ints[8], 8);
  // The node labels: n - 2 of them in binary; the ASCII count also holds the label.
  EXPECT_EQ(f.nints, c.form == AbqForm::Ascii ? 9 : 8);
  ASSERT_EQ(abaqus_find_record(2001, &f, 0, &off), 1);
  const long long after_2001 = abaqus_stream_position();
  // After a record 2001 the next record opens the next block.
  ASSERT_EQ(abaqus_find_record(2000, &f, 1, &off), 1);
  EXPECT_DOUBLE_EQ(f.doubles[0], 2.5);
  if (c.form != AbqForm::Ascii) {
    EXPECT_EQ(off % ABQ_BLOCK_BYTES, 0);
  }
  EXPECT_EQ(off, after_2001);
  // Every stored offset leads back to its record, mid-block included.
  for (int n : {200, 1, 64, 130}) {
    ASSERT_EQ(abaqus_seek_stored(offsets[static_cast<size_t>(n - 1)]), 0);
    long long again = 0;
    ASSERT_EQ(abaqus_next_record(&key, &again), ABQ_RECORD);
    ASSERT_EQ(abaqus_decode_record(f), 1);
    EXPECT_EQ(key, 1901);
    EXPECT_EQ(f.ints[0], n);
    EXPECT_EQ(again, offsets[static_cast<size_t>(n - 1)]);
  }
  // The last record ends at the end of the file: ASCII returns it with -11 and its key.
  ASSERT_EQ(abaqus_seek_stored(off), 0);
  ASSERT_EQ(abaqus_find_record(201, &f, 1, &off), 1);
  EXPECT_DOUBLE_EQ(f.doubles[0], 300.0);
  int r = abaqus_next_record(&key, &off);
  EXPECT_EQ(key, 2001);
  EXPECT_EQ(r, c.form == AbqForm::Ascii ? ABQ_END : ABQ_RECORD);
  EXPECT_EQ(abaqus_next_record(&key, &off), ABQ_END);
  EXPECT_EQ(key, -1);
}

// A stream longer than one read of the file, with records of every size: node records,
// records of hundreds of fields (longer than the reader looks ahead for a record's end)
// and, in ASCII, a record whose length and key fields are wider than files write them.
// Passing over records by their key and decoding them give the same keys and offsets, and
// a record decoded after others were passed over reads whole.
TEST_P(RecordStream, RecordsReadTheSameDecodedOrPassedOver) {
  const AbqFormCase& c = GetParam();
  const bool ascii = c.form == AbqForm::Ascii;
  AbaqusEncoder e(c.form, c.crlf);
  std::vector<test::AbqWord> many;
  for (int k = 0; k < 400; ++k) many.push_back(D(k * 0.25 - 7.0));
  std::vector<std::pair<int, int>> expected;  // key, node label
  for (int n = 1; n <= 4000; ++n) {
    if (n % 700 == 0) {
      e.record(2, many);
      expected.push_back({2, 0});
    }
    if (ascii && n % 900 == 0) {
      e.raw("*I30" + std::string(29, '0') + "3I30" + std::string(26, '0') + "1922Awide    ");
      expected.push_back({1922, 0});
    }
    e.record(1901, {I(n), D(n * 0.5), D(-n * 1.0), D(1e-3 * n)});
    expected.push_back({1901, n});
  }
  e.record(2001, {});
  expected.push_back({2001, 0});
  open(e.finish(), c.swap, !ascii);
  AbaqusFields f;
  int long_fields = -1;  // the fields the long record gives, the same every time
  auto check = [&](int key, int label) {
    // An ASCII record's text is kept to 5000 characters: the long record's last fields
    // are cut off, and its decoding says so.
    ASSERT_EQ(abaqus_decode_record(f), ascii && key == 2 ? -1 : 1) << key << " " << label;
    if (key == 1901) {
      ASSERT_EQ(f.nints, 1);
      EXPECT_EQ(f.ints[0], label);
      ASSERT_EQ(f.ndoubles, 3);
      EXPECT_DOUBLE_EQ(f.doubles[2], 1e-3 * label);
    } else if (key == 2) {
      ASSERT_GT(f.ndoubles, 200);
      if (long_fields < 0) long_fields = f.ndoubles;
      EXPECT_EQ(f.ndoubles, ascii ? long_fields : 400);
      const int last = f.ndoubles - 1;
      EXPECT_DOUBLE_EQ(f.doubles[0], -7.0);
      EXPECT_DOUBLE_EQ(f.doubles[last], last * 0.25 - 7.0);
    } else if (key == 1922) {
      ASSERT_EQ(f.ntexts, 1);
      EXPECT_STREQ(f.texts[0], "wide    ");
    }
  };
  // Every record decoded, then only the long and wide ones.
  std::vector<long long> offsets;
  for (bool all : {true, false}) {
    abaqus_rewind();
    for (size_t k = 0; k < expected.size(); ++k) {
      int key = 0;
      long long off = 0;
      const int r = abaqus_next_record(&key, &off);
      ASSERT_TRUE(r == ABQ_RECORD || (ascii && r == ABQ_END && k + 1 == expected.size())) << k << " " << r;
      ASSERT_EQ(key, expected[k].first) << k;
      if (all) offsets.push_back(off);
      else EXPECT_EQ(off, offsets[k]) << k;
      if (all || key != 1901) check(key, expected[k].second);
    }
  }
  // A record found by passing over others, and one sought back to.
  abaqus_rewind();
  long long off = 0;
  ASSERT_EQ(abaqus_find_record(2, &f, 1, &off), 1);
  check(2, 0);
  ASSERT_EQ(abaqus_seek_stored(offsets[offsets.size() - 2]), 0);
  int key = 0;
  ASSERT_EQ(abaqus_next_record(&key, &off), ABQ_RECORD);
  check(key, 4000);
}

// A scan with a pass table hands out what a scan without one hands out once the passed
// records are left out: the same results, keys, offsets and decoded fields. The stream has
// runs of passed records longer than one read of the file and than a binary block, wanted
// records among them, passed records with '*' inside text fields (one that reads as a
// record's start), lines
// short enough to cut the length and key fields, and ends with a passed record that the end
// of the file closes (handed out in ASCII with its key).
TEST_P(RecordStream, PassedRecordsLeaveTheSameScan) {
  const AbqFormCase& c = GetParam();
  for (int line : {80, 9}) {
    SCOPED_TRACE(line);
    AbaqusEncoder e(c.form, c.crlf, line);
    for (int n = 1; n <= 5000; ++n) {
      // Records of several lengths, so that where the next one starts falls anywhere in the
      // characters looked at together.
      std::vector<test::AbqWord> node{I(n), D(n * 0.5), D(-n * 1.0), D(1e-3 * n)};
      for (int k = 0; k < n % 7; ++k) node.push_back(I(n % 1000));
      e.record(1901, node);
      if (n % 1500 == 0) e.record(201, {I(n), D(n * 2.0)});
      if (n % 1700 == 0) e.record(1922, {A("a*b"), A("*I 16I 3"), A("c")});
    }
    e.record(2001, {});
    e.record(1901, {I(9), D(1.0), D(2.0), D(3.0)});
    std::array<uint8_t, 2002> pass{};
    pass[1901] = pass[1922] = 1;
    struct Got {
      int r, key;
      long long off;
      int nints, ndoubles, ntexts;
      int32_t first_int;
      double first_double;
      bool operator==(const Got&) const = default;
    };
    auto scan = [&](bool with_table) {
      std::vector<Got> got;
      AbaqusScan s;
      if (with_table) s.pass = pass;
      AbaqusFields f;
      for (int guard = 0; guard < 20000; ++guard) {
        int key = -1;
        long long off = -1;
        const int r = s.next(&key, &off);
        if (r == ABQ_RECORD && abaqus_passes(pass, key)) continue;
        const int d = key >= 0 ? abaqus_decode_record(f) : 0;
        got.push_back({r * 10 + d, key, off, f.nints, f.ndoubles, f.ntexts, f.nints > 0 ? f.ints[0] : 0,
                       f.ndoubles > 0 ? f.doubles[0] : 0.0});
        if (r == ABQ_END) break;
      }
      return got;
    };
    open(e.finish(), c.swap, c.form != AbqForm::Ascii);
    const std::vector<Got> plain = scan(false);
    abaqus_rewind();
    const std::vector<Got> passed = scan(true);
    ASSERT_GE(plain.size(), 5u);
    EXPECT_EQ(plain.back().key, c.form == AbqForm::Ascii ? 1901 : -1);
    ASSERT_EQ(plain.size(), passed.size());
    for (size_t k = 0; k < plain.size(); ++k) EXPECT_TRUE(plain[k] == passed[k]) << k << " key " << plain[k].key;
    abaqus_records_reset();
  }
}

// Records read in runs give what records read one at a time give: the same labels and
// values in the same order, the same records after each run. Runs stop at another key (of
// the same length too), at another length, at a record that crosses a block and at a 2001;
// ASCII has none.
TEST_P(RecordStream, RunsReadAsSingleRecords) {
  const AbqFormCase& c = GetParam();
  AbaqusEncoder e(c.form, c.crlf);
  for (int n = 1; n <= 900; ++n) {
    if (n % 250 == 0) e.record(1901, {I(n), D(n * 0.5), D(1.0), D(2.0), D(3.0)});  // a longer one
    else e.record(1901, {I(n), D(n * 0.5), D(-n * 1.0), D(1e-3 * n)});
    if (n % 300 == 0) e.record(201, {I(n), D(n * 2.0)});
    if (n % 400 == 0) e.record(104, {I(n), D(1.0), D(2.0), D(3.0)});  // another key, the same length
    if (n == 600) e.record(2001, {});
  }
  e.record(2001, {});
  using Row = std::vector<double>;
  auto read = [&](bool runs) {
    std::vector<Row> rows;
    abaqus_rewind();
    int key = 0;
    long long off = 0;
    while (abaqus_next_record(&key, &off) == ABQ_RECORD) {
      AbaqusWords w;
      if (!abaqus_record_words(&w)) {
        EXPECT_EQ(abaqus_binary_rest(&w.data), 0);
        continue;
      }
      auto take = [&](const AbaqusWords* r) {
        Row row{static_cast<double>(key), static_cast<double>(r->count), static_cast<double>(r->int_at(0))};
        for (int k = 1; k < r->count; ++k) row.push_back(r->double_at(k));
        rows.push_back(row);
        return rows.size() != 700;  // a refusal ends the run there
      };
      take(&w);
      if (runs && !abaqus_each_of_run(key, w, take)) rows.push_back({-1});
    }
    return rows;
  };
  open(e.finish(), c.swap, c.form != AbqForm::Ascii);
  const std::vector<Row> single = read(false);
  const std::vector<Row> run = read(true);
  if (c.form == AbqForm::Ascii) return;
  ASSERT_EQ(single.size(), 907u);  // 900 nodes, three 201, two 104, two 2001
  // The refusal at the 700th row drops the rest of its run, which the stream passed.
  size_t k = 0, r = 0;
  for (; k < single.size() && r < run.size() && run[r] != Row{-1}; ++k, ++r) ASSERT_EQ(single[k], run[r]) << k;
  ASSERT_EQ(r, 700u);
  ASSERT_LT(r + 1, run.size());
  const Row& after = run[r + 1];
  while (k < single.size() && single[k] != after) ++k;
  ASSERT_LT(k, single.size());
  for (++r; r < run.size(); ++k, ++r) ASSERT_EQ(single[k], run[r]) << k;
  EXPECT_EQ(k, single.size());
}

INSTANTIATE_TEST_SUITE_P(Forms, RecordStream, ::testing::ValuesIn(test::kAbqForms),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecordOffsets, BlockAndDataOffsetsMapBothWays) {
  for (long long k : {0LL, 1LL, 7LL}) {
    EXPECT_EQ(abaqus_block_to_data_offset(4104 * k), 4096 * k);
    EXPECT_EQ(abaqus_block_to_data_offset(4104 * k + 4), 4096 * k);
    EXPECT_EQ(abaqus_block_to_data_offset(4104 * k + 100), 4096 * k + 96);
    // Inside the trailing length word: the end of that block's data.
    EXPECT_EQ(abaqus_block_to_data_offset(4104 * k + 4102), 4096 * k + 4096);
    EXPECT_EQ(abaqus_data_to_block_offset(4096 * k), 4104 * k);
    EXPECT_EQ(abaqus_data_to_block_offset(4096 * k + 96), 4104 * k + 100);
  }
}

class HostileStream : public RecordStream {};

// Each fixture and what the first reads give, with no crash and no endless scan.
TEST_F(HostileStream, DamagedFilesGiveTheirStatus) {
  auto little = [](std::vector<std::pair<int, std::vector<test::AbqWord>>> recs,
                   int64_t length = AbaqusEncoder::kOwnLength) {
    AbaqusEncoder e(AbqForm::BinaryLittle);
    for (auto& [k, w] : recs) e.record(k, w, length);
    return e.finish();
  };
  struct Case {
    const char* what;
    std::string bytes;
    int swap;
    int first;
  };
  std::string cut = little({{1901, {I(1), D(0), D(0), D(0)}}});
  cut.resize(2000);
  std::string long_block = little({{1901, {I(1), D(0), D(0), D(0)}}});
  long_block[0] = 0x01;
  long_block[1] = 0x20;  // 8193
  const std::vector<Case> cases = {
      {"the other byte order without swapbytes", little({{1921, {A("6.1")}}}), 1, ABQ_BAD_FRAME},
      {"a cut-off last block", cut, 0, ABQ_END},
      {"a block length above 4096", long_block, 0, ABQ_BAD_FRAME},
      {"a record length of -5", little({{1901, {I(1)}}}, -5), 0, ABQ_BAD},
      {"a record length of 10^6 words", little({{1901, {I(1)}}}, 1000000), 0, ABQ_BAD},
      {"a file of NULs", std::string(8208, '\0'), 0, ABQ_BAD},
      {"an empty file", std::string(), 0, ABQ_END},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open(c.bytes, c.swap, true);
    int key = 0;
    long long off = 0;
    EXPECT_EQ(abaqus_next_record(&key, &off), c.first);
    EXPECT_EQ(key, -1);
    // A scan that passes over bad records ends at the second failure in the same place.
    AbaqusScan scan;
    int n = 0;
    while (scan.next(&key, &off) != ABQ_END && n < 10) ++n;
    EXPECT_LT(n, 3);
    abaqus_records_reset();
  }
}

TEST_F(HostileStream, AsciiFieldsOutsideTheTextAreRefused) {
  // A width of 00, a "D" field cut by the end of the text, a '*' inside a text word.
  open("*I 16I 41901I 00D 1.0D+00\n*I 13I 41922Aab*cdefgD 1.0\n*I 13I 41922Ax*yzw  ZZ\n", 0, false);
  AbaqusFields f;
  int key = 0;
  long long off = 0;
  ASSERT_EQ(abaqus_next_record(&key, &off), ABQ_RECORD);
  EXPECT_EQ(key, 1901);
  EXPECT_EQ(abaqus_decode_record(f), -1);
  ASSERT_EQ(abaqus_next_record(&key, &off), ABQ_RECORD);
  EXPECT_EQ(abaqus_decode_record(f), -1);
  EXPECT_EQ(f.ntexts, 1);
  EXPECT_STREQ(f.texts[0], "ab*cdefg");
  EXPECT_EQ(abaqus_next_record(&key, &off), ABQ_END);
  EXPECT_EQ(key, 1922);
  // A character that opens no field ends the decoding with -1 (not a 2001).
  EXPECT_EQ(abaqus_decode_record(f), -1);
  EXPECT_STREQ(f.texts[0], "x*yzw  Z");
  // More than 512 fields of one kind are left out, never stored past the arrays.
  std::string many = "*I 3600I 3101";
  for (int k = 0; k < 600; ++k) many += "I 15";
  abaqus_records_reset();
  open(many, 0, false);
  ASSERT_EQ(abaqus_next_record(&key, &off), ABQ_END);
  EXPECT_EQ(abaqus_decode_record(f), 1);
  EXPECT_EQ(f.nints, ABQ_MAX_WORDS);
}

// ASCII fields read as a full conversion reads them, whatever their layout: the layout the
// solver writes (values across the magnitudes, mantissas of 16 digits above 2^53, three-digit
// exponents), other spacings and signs, and integers of every width, signed or blank-led,
// held at the int range, cut by a lone CR or a CR before a CR LF.
TEST_F(HostileStream, AsciiNumbersReadAsAFullConversion) {
  std::vector<std::string> reals;
  for (double v : {0.0, -0.0, 1.0, -2.5, 0.1, 1e-3 * 777, 9.999999999999999e15, 9.876543210987654,
                   1.234567890123456e-22, -3.0e22, 7.7e-30, 1e100, -1e-100, 123456.789, 9007199254740993.0,
                   // Leading nines: mantissas above 2^53, with and without trailing zeros.
                   99.0, -9.5, 9.9e-19, 9.1e21, 950000.0, 9.000000000000001, 9.3e37, 9.87e-22, -9.0e-23}) {
    char text[40];
    std::snprintf(text, sizeof text, "%22.15E", v);
    std::string t = text;
    t[t.find('E')] = 'D';
    reals.push_back(t.substr(t.size() - 22));
  }
  for (const char* t :
       {"               1.5D+00", "-.5D-3                ", "+2.25E+01             ", "  1.D2                ",
        "             12345.678", "1.5D+0x               ", "      -1.0000000000000",
        // The solver's layout but for the exponent's sign (the exponent is then no part of
        // the number) or the number's (no number at all).
        " 1.234567890123456D 01", "-1.500000000000000D,01", "=2.500000000000000D+00"})
    reals.push_back(t);
  const std::vector<std::pair<std::string, int32_t>> ints = {{"I 10", 0},
                                                             {"I 17", 7},
                                                             {"I 3-42", -42},
                                                             {"I 3+42", 42},
                                                             {"I 2 7", 7},
                                                             {"I 812345678", 12345678},
                                                             {"I 9123456789", 123456789},
                                                             {"I102147483647", 2147483647},
                                                             {"I11-2147483648", -2147483647 - 1},
                                                             {"I109999999999", 2147483647},
                                                             {"I 87654321x", 7654321},
                                                             // Line breaks are no part of a field.
                                                             {"I 3-\r42", -42},
                                                             {"I 2\r\r\n17", 17}};
  std::string text = "*I 13I 3101";
  for (const std::string& r : reals) text += "D" + r;
  for (const auto& [field, value] : ints) text += field;
  open(text + "\n", 0, false);
  AbaqusFields f;
  int key = 0;
  long long off = 0;
  ASSERT_EQ(abaqus_next_record(&key, &off), ABQ_END);
  ASSERT_EQ(abaqus_decode_record(f), 1);
  ASSERT_EQ(f.ndoubles, static_cast<int>(reals.size()));
  for (size_t k = 0; k < reals.size(); ++k) {
    std::string t = reals[k];
    if (size_t d = t.find('D'); d != std::string::npos) t[d] = 'E';
    EXPECT_EQ(f.doubles[k], std::strtod(t.c_str(), nullptr)) << reals[k];
    const double full = std::strtod(t.c_str(), nullptr);
    EXPECT_EQ(std::memcmp(&f.doubles[k], &full, sizeof full), 0) << "the bits of " << reals[k];
  }
  ASSERT_EQ(f.nints, static_cast<int>(ints.size()));
  for (size_t k = 0; k < ints.size(); ++k) EXPECT_EQ(f.ints[k], ints[k].second) << ints[k].first;
}

// Runs of integer fields of one plain head (a blank and one digit of width), as the node
// labels of an element record stand, read as each field alone reads: the run ends at a
// field of another width, a sign, a blank before the digits, a width past 8, a field cut
// by the end of the text or a character that opens no field, and the field there is read
// by its own rule.
TEST_F(HostileStream, AsciiIntegerRunsReadAsSingleFields) {
  struct Case {
    const char* what;
    std::string fields;
    std::vector<int32_t> ints;
    int result;
  };
  const std::vector<Case> cases = {
      {"one width", "I 71000001I 71000002I 79999999I 70000000", {1000001, 1000002, 9999999, 0}, 1},
      {"a wider field", "I 3123I 3456I 41234I 3789", {123, 456, 1234, 789}, 1},
      {"a narrower field", "I 3123I 3456I 17I 3789", {123, 456, 7, 789}, 1},
      {"a sign", "I 3123I 3-45I 3+67I 3890", {123, -45, 67, 890}, 1},
      {"a blank", "I 3123I 3 45I 3678", {123, 45, 678}, 1},
      {"a letter in the digits", "I 3123I 34x6I 3678", {123, 4, 678}, 1},
      {"eight digits", "I 812345678I 887654321I 800000001", {12345678, 87654321, 1}, 1},
      {"nine digits", "I 9123456789I 9987654321", {123456789, 987654321}, 1},
      {"a real after the run", "I 3123I 3456D 1.500000000000000D+00", {123, 456}, 1},
      {"cut by the end", "I 3123I 3456I 378", {123, 456}, -1},
      {"no field after", "I 3123I 3456X", {123, 456}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    abaqus_records_reset();
    open("*I 13I 41934" + c.fields + "\n", 0, false);
    AbaqusFields f;
    int key = 0;
    long long off = 0;
    ASSERT_EQ(abaqus_next_record(&key, &off), ABQ_END);
    ASSERT_EQ(abaqus_decode_record(f), c.result);
    ASSERT_EQ(f.nints, static_cast<int>(c.ints.size()));
    for (int k = 0; k < f.nints; ++k) EXPECT_EQ(f.ints[k], c.ints[static_cast<size_t>(k)]) << k;
  }
}

// A large ASCII stream of records of many real and integer shapes and a few text words
// holding a '*', cut into lines of several widths with either line end, read record by
// record with the 64-character gather and runs of reals read four at a time, and with the
// general gather and every real read alone: every real has the bits
// `strtod` gives its field, every integer its value and every word its characters,
// wherever a line break cuts a field or the key fields, across many refills of the
// reader's buffer, and for records whose text is just shorter or just longer than the
// reader keeps of one record.
TEST_F(HostileStream, AsciiFieldsReadAsTheLibraryReadsThemAcrossLinesAndRefills) {
  std::mt19937_64 rng(20261229);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
  // A real field of 22 characters in one of many shapes.
  auto real_field = [&]() {
    double v = 0.0;
    switch (pick(6)) {
      case 0: v = std::ldexp(static_cast<double>(rng() >> 11), pick(200) - 150); break;
      case 1: v = (pick(2000) - 1000) * std::pow(10.0, pick(50) - 25); break;
      case 2:
        v = 9.0 + (pick(1000000) / 1e6);  // leading nines
        v = pick(2) ? v * std::pow(10.0, pick(44) - 22) : 1.0 - 1.0 / (1 + pick(1000000));
        break;
      case 3: v = static_cast<double>((uint64_t{1} << 53) + static_cast<uint64_t>(pick(64)) - 32); break;
      case 4: v = std::ldexp(1.0, -1070 + pick(40)); break;  // subnormal and near it
      default: v = pick(3) == 0 ? 0.0 : std::pow(10.0, pick(200) - 100); break;
    }
    if (pick(2)) v = -v;
    char t[64];
    const int precision = pick(17);
    switch (pick(4)) {
      case 0: std::snprintf(t, sizeof t, "%22.15E", v); break;
      case 1: std::snprintf(t, sizeof t, "%.*E", precision, v); break;
      case 2: std::snprintf(t, sizeof t, "%.*G", 1 + precision, v); break;
      default: std::snprintf(t, sizeof t, "%+.*e", precision, v); break;
    }
    std::string f = t;
    if (f.size() > 22) f = f.substr(0, 22);  // a field cut to its width is still a shape
    if (size_t e = f.find_first_of("Ee"); e != std::string::npos && pick(3) != 0) f[e] = 'D';
    // Blanks before or after.
    return pick(3) == 0 ? f + std::string(22 - f.size(), ' ') : std::string(22 - f.size(), ' ') + f;
  };
  auto library = [](std::string f) {
    if (size_t d = f.find('D'); d != std::string::npos) f[d] = 'E';
    return std::strtod(f.c_str(), nullptr);
  };
  // An integer field of its own width, blanks before it or a sign.
  auto int_field = [&](int32_t* value) {
    const int64_t v = pick(4) == 0 ? static_cast<int64_t>(rng() % 4294967296ULL) - 2147483648LL
                                   : static_cast<int64_t>(pick(100000)) * (pick(2) ? 1 : -1);
    std::string digits = std::to_string(v);
    if (v >= 0 && pick(4) == 0) digits = "+" + digits;
    if (pick(4) == 0) digits = std::string(1 + pick(3), ' ') + digits;
    char w[4];
    std::snprintf(w, sizeof w, "%2d", static_cast<int>(digits.size()));
    *value = static_cast<int32_t>(v);
    return "I" + std::string(w) + digits;
  };
  struct Expected {
    int key;
    std::vector<double> reals;
    std::vector<int32_t> ints;
    std::vector<std::string> texts;
    int result = 1;
  };
  // A text word with a '*' that opens no record (a letter follows it).
  auto star_word = [&]() {
    std::string w = "abcdefgh";
    w[static_cast<size_t>(pick(7))] = '*';
    return w;
  };
  auto int_text = [](int64_t v) {
    const std::string d = std::to_string(v);
    char w[4];
    std::snprintf(w, sizeof w, "%2d", static_cast<int>(d.size()));
    return "I" + std::string(w) + d;
  };
  std::string body;
  std::vector<Expected> expected;
  for (int r = 0; r < 6000; ++r) {
    Expected x;
    x.key = 100 + pick(2000);
    std::string fields;
    if (r % 500 == 499) {
      // Reals only, the record's text about as long as the reader keeps (4998).
      const int count = 212 + pick(8);
      for (int k = 0; k < count; ++k) {
        const std::string f = real_field();
        fields += "D" + f;
        x.reals.push_back(library(f));
      }
    } else {
      for (int k = 0, n = 1 + pick(12); k < n; ++k) {
        if (pick(16) == 0) {
          const std::string w = star_word();
          fields += "A" + w;
          x.texts.push_back(w);
        } else if (pick(2)) {
          const std::string f = real_field();
          fields += "D" + f;
          x.reals.push_back(library(f));
        } else {
          int32_t v = 0;
          fields += int_field(&v);
          x.ints.push_back(v);
        }
      }
    }
    const std::string head = int_text(pick(600)) + int_text(x.key);
    if (head.size() + fields.size() > 4998) {
      // The text past the kept characters is cut off: the reals that still fit whole.
      x.reals.resize((4998 - head.size()) / 23);
      x.result = -1;
    }
    body += "*" + head + fields;
    expected.push_back(x);
  }
  for (const bool wide : {true, false})
    for (const char* eol : {"\n", "\r\n"}) {
      for (int width : {80, 23, 7, 1}) {
        SCOPED_TRACE(std::string(wide ? "wide, " : "general, ") + (eol[0] == '\r' ? "CR LF" : "LF") + " lines of " +
                     std::to_string(width));
        abaqus_wide_gather_allowed = wide;
        abaqus_vector_reals_allowed = wide;
        std::string text;
        for (size_t p = 0; p < body.size(); p += static_cast<size_t>(width))
          text += body.substr(p, static_cast<size_t>(width)) + eol;
        abaqus_records_reset();
        open(text, 0, false);
        AbaqusFields f;
        for (size_t k = 0; k < expected.size(); ++k) {
          const Expected& x = expected[k];
          int key = 0;
          long long off = 0;
          const int r = abaqus_next_record(&key, &off);
          ASSERT_EQ(r, k + 1 == expected.size() ? ABQ_END : ABQ_RECORD) << k;
          ASSERT_EQ(key, x.key) << k;
          ASSERT_EQ(abaqus_decode_record(f), x.result) << k;
          ASSERT_EQ(f.ndoubles, static_cast<int>(x.reals.size())) << k;
          for (int d = 0; d < f.ndoubles; ++d)
            ASSERT_EQ(std::memcmp(&f.doubles[d], &x.reals[static_cast<size_t>(d)], sizeof(double)), 0)
                << "record " << k << " real " << d << ": " << f.doubles[d] << " for "
                << x.reals[static_cast<size_t>(d)];
          ASSERT_EQ(f.nints, x.result == 1 ? static_cast<int>(x.ints.size()) : 0) << k;
          for (int i = 0; i < f.nints; ++i) ASSERT_EQ(f.ints[i], x.ints[static_cast<size_t>(i)]) << k << " " << i;
          ASSERT_EQ(f.ntexts, static_cast<int>(x.texts.size())) << k;
          for (int i = 0; i < f.ntexts; ++i) ASSERT_STREQ(f.texts[i], x.texts[static_cast<size_t>(i)].c_str()) << k;
        }
      }
    }
  abaqus_wide_gather_allowed = true;
  abaqus_vector_reals_allowed = true;
}

// Runs of ASCII records read straight from the chunk (node and vector records: a label and
// three reals; element records: a label, a type name and node labels) give what each record
// read and decoded alone gives: the same labels, words and node labels, the bits of the same
// reals, the same record read after a run and the same records after it. The runs meet what
// must end them: a record of another key and the same layout, another length field, a
// fourth real, an integer after the reals, a real of another layout or among the node
// labels, a '*' in the text, more node labels than a run holds, labels of every width,
// records longer than one look of the reader (lines of one character), line breaks at every
// place with either line end, the chunk's refill point and the end of the file.
TEST_F(HostileStream, AsciiRunsReadAsSingleRecords) {
  std::string body;
  auto add = [&](int key, const std::vector<test::AbqWord>& fields, int64_t length = AbaqusEncoder::kOwnLength) {
    AbaqusEncoder one(AbqForm::Ascii, false, 1 << 20);
    one.record(key, fields, length);
    std::string t = one.finish();
    body += t.substr(0, t.size() - 1);
  };
  const std::string reals = "D 1.500000000000000D+00D 2.500000000000000D+00D-1.000000000000000D-01";
  for (int n = 1; n <= 30000; ++n) {
    const int label = n % 97 == 0 ? 123456789 : n;
    add(1901, {I(label), D(n * 0.5), D(-n * 1.0), D(1e-3 * n)});
    switch (n % 1000) {
      case 1: add(1911, {I(n), D(1.0), D(2.0), D(3.0)}); break;
      // The length field of a node record, but a fourth real, an integer after the reals
      // or two reals.
      case 2: add(1901, {I(n), D(1.0), D(2.0), D(3.0), D(4.0)}, 6); break;
      case 3: add(1901, {I(n), D(1.0), D(2.0), D(3.0), I(4)}, 6); break;
      case 4: add(1901, {I(n), D(1.0), D(2.0)}, 6); break;
      case 5: body += "*I 16I 41901I 17D 1.5D+00               " + reals.substr(23); break;
      case 6: body += "*I 16I 41901I 17D 1.500000000000000D+00D 2.*00000000000000D+00D-1.0D-01"; break;
      case 7: body += "*I 16I 41901I 3-17" + reals; break;
      case 8: body += "*I 16I 51901 I 17" + reals; break;
      case 9: add(1901, {I(n), D(1.0), D(2.0), D(3.0), D(4.0)}); break;
      default: break;
    }
  }
  for (int n = 1; n <= 30000; ++n) {
    const int b = n % 89 == 0 ? 99999999 : n;
    add(1900, {I(n), A(n % 3 ? "C3D8R" : "S4R"), I(b), I(b + 1), I(b + 2), I(b + 3), I(-b), I(b + 5), I(7), I(b)});
    switch (n % 1000) {
      case 1: add(1900, {I(n), A("C3D4"), I(1), I(2), I(3), I(4)}); break;
      case 2: add(1900, {I(n), A("C3D8R"), I(1), I(2), D(3.0), I(4), I(5), I(6), I(7), I(8)}); break;
      case 3: add(1900, {I(n), A("C3*8R"), I(1), I(2), I(3), I(4), I(5), I(6), I(7), I(8)}); break;
      // No type name, but an integer field as long as one.
      case 4: add(1900, {I(n), I(123456), I(1), I(2), I(3), I(4), I(5), I(6), I(7), I(8)}); break;
      case 5: add(1900, {I(n), A("X")}); break;
      case 6: {
        std::vector<test::AbqWord> many{I(n), A("C3D27")};
        for (int k = 1; k <= ABQ_RUN_NODES + 1; ++k) many.push_back(I(k));
        add(1900, many, 12);
        break;
      }
      case 7: add(1911, {I(n), A("C3D8R"), I(1), I(2), I(3), I(4), I(5), I(6), I(7), I(8)}); break;
      default: break;
    }
  }
  // Element records whose node labels all have one width, read four at a time: the widths
  // 2 to 8 (those of one are short enough for runs in lines of one character), and one label
  // at each place of a group that ends the walk (another width, a sign, a blank or a letter
  // among its digits), more such labels than a run holds.
  auto label_text = [](const std::string& digits) {
    char w[4];
    std::snprintf(w, sizeof w, "%2d", static_cast<int>(digits.size()));
    return "I" + std::string(w) + digits;
  };
  for (int n = 1; n <= 20000; ++n) {
    const int w = 2 + n % 7;
    std::vector<std::string> labels;
    for (int k = 0; k < 8; ++k) {
      std::string d = std::to_string(1 + (n * 7 + k * 13) % 9);
      for (int c = 1; c < w; ++c) d += static_cast<char>('0' + (n + k * c) % 10);
      labels.push_back(d);
    }
    const int odd = n % 13;
    if (odd >= 1 && odd <= 7) {
      std::string& d = labels[static_cast<size_t>(odd)];
      static const char* const kinds[] = {"9", "-", " ", "x"};
      const std::string kind = kinds[n % 4];
      if (kind == "9") d += "9";
      else if (kind == "-") d = "-" + d.substr(std::min<size_t>(1, d.size() - 1));
      else d[1] = kind[0];
    }
    std::string text = "*" + label_text("10") + label_text("1900") + label_text(std::to_string(n)) + "AC3D8R   ";
    for (const std::string& d : labels) text += label_text(d);
    body += text;
  }
  {
    std::vector<test::AbqWord> many{I(5), A("C3D27")};
    for (int k = 1; k <= ABQ_RUN_NODES + 1; ++k) many.push_back(I(100 + k));
    add(1900, many, 31);
    add(1900, {I(6), A("C3D27"), I(101), I(102), I(103), I(104), I(105), I(106), I(107), I(108), I(109)}, 11);
  }
  add(1900, {I(7), A("B31"), I(8), I(9)});
  struct Row {
    int r, key;
    long long off;  // -1 for a record of a run
    std::vector<int32_t> ints;
    std::vector<uint64_t> reals;  // their bits
    std::vector<std::string> texts;
    bool operator==(const Row&) const = default;
  };
  auto bits = [](const double* v, int n) {
    std::vector<uint64_t> b(static_cast<size_t>(n));
    if (n > 0) std::memcpy(b.data(), v, sizeof(double) * static_cast<size_t>(n));
    return b;
  };
  auto decoded = [&](const AbaqusFields& f, int r, int key, long long off) {
    return Row{r,
               key,
               off,
               std::vector<int32_t>(f.ints, f.ints + f.nints),
               bits(f.doubles, f.ndoubles),
               std::vector<std::string>(f.texts, f.texts + f.ntexts)};
  };
  // Each record as the model scan takes it: read, decoded, then the run after it of its key.
  auto scan = [&](bool runs) {
    abaqus_ascii_runs_allowed = runs;
    std::vector<Row> rows;
    static AbaqusLabelReals nodes;
    static AbaqusElementRun elements;
    AbaqusFields f;
    auto last_is_read = [&](const Row& last) {
      EXPECT_EQ(abaqus_decode_record(f), 1);
      EXPECT_TRUE(decoded(f, last.r, last.key, -1) == last);
    };
    for (;;) {
      int key = -1;
      long long off = -1;
      const int r = abaqus_next_record(&key, &off);
      if (r != ABQ_RECORD && (r != ABQ_END || key < 0)) break;
      rows.push_back(decoded(f, r * 10 + abaqus_decode_record(f), key, off));
      if (r == ABQ_END) break;
      const int taken = ABQ_RECORD * 10 + 1;
      for (int got = 0; (got = abaqus_label_reals_run(key, &nodes)) > 0;) {
        for (int k = 0; k < got; ++k) rows.push_back({taken, key, -1, {nodes.labels[k]}, bits(nodes.values[k], 3), {}});
        last_is_read(rows.back());
      }
      for (int got = 0; (got = abaqus_element_run(key, &elements)) > 0;) {
        for (int k = 0; k < got; ++k) {
          Row row{taken, key, -1, {elements.labels[k]}, {}, {elements.types[k]}};
          row.ints.insert(row.ints.end(), elements.nodes[k], elements.nodes[k] + elements.given[k]);
          rows.push_back(row);
        }
        last_is_read(rows.back());
      }
    }
    abaqus_ascii_runs_allowed = true;
    return rows;
  };
  for (const char* eol : {"\n", "\r\n"})
    for (int width : {80, 79, 23, 1}) {
      SCOPED_TRACE(std::string(eol[0] == '\r' ? "CR LF" : "LF") + " lines of " + std::to_string(width));
      std::string text;
      for (size_t p = 0; p < body.size(); p += static_cast<size_t>(width))
        text += body.substr(p, static_cast<size_t>(width)) + eol;
      abaqus_records_reset();
      open(text, 0, false);
      const std::vector<Row> alone = scan(false);
      abaqus_rewind();
      const std::vector<Row> in_runs = scan(true);
      ASSERT_EQ(alone.size(), in_runs.size());
      size_t from_runs = 0;
      for (size_t k = 0; k < alone.size(); ++k) {
        from_runs += in_runs[k].off < 0;
        // A record of a run has no offset; the same record alone has its own.
        Row a = alone[k];
        if (in_runs[k].off < 0) a.off = -1;
        ASSERT_TRUE(a == in_runs[k]) << "record " << k << " key " << alone[k].key << " label " << alone[k].ints[0];
      }
      ASSERT_EQ(alone.back().key, 1900);
      EXPECT_EQ(alone.back().ints, (std::vector<int32_t>{7, 8, 9}));
      // Lines longer than the records leave most records to the runs; lines of one
      // character all but the shortest to the general path.
      if (width >= 23) EXPECT_GT(from_runs, alone.size() * 9 / 10);
      else EXPECT_LT(from_runs, alone.size() / 100);
    }
}

}  // namespace
}  // namespace varnix
