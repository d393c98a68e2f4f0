// The N3S field forms read a word or a vector at a time: point-form reals, blanks-then-
// digits node numbers, each compared bit for bit with the general scanners on the writers'
// forms and on forms they never write.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "server/readers/fixed_columns.h"
#include "server/readers/fixed_columns_avx2.h"
#include "server/readers/n3s/n3s_fields.h"
#include "tests/support/fixed_column_writer.h"

namespace varnix {
namespace {

// The three reals in 256-bit vectors where the machine has them (and the form fits the
// vector cut's lanes), into v; whether they were taken so.
template <int W, int D>
bool point_reals_in_vectors(const char* f, float* v) {
#if defined(VARNIX_FIXED_AVX2)
  if constexpr (D >= 1 && W - 1 - D >= 1 && W - 1 - D <= 8)
    if (fixed_avx2()) return n3s_point_reals_avx2<W, D, true>(f, &v[0], &v[1], &v[2]);
#endif
  (void)f;
  (void)v;
  return false;
}

#if defined(VARNIX_FIXED_AVX2)
// The tria3 colour and nodes in a vector, as the AVX2 element cut takes them, stored to lanes.
[[gnu::target("avx2")]] bool colour_seven3_in_vectors(const char* p, int32_t* lanes) {
  __m128i v;
  if (!n3s_plain_colour_seven3_vector(p, &v)) return false;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), v);
  return true;
}

// An older node record's number, colour and partner cut in a vector, as the AVX2 loop
// takes them.
[[gnu::target("avx2")]] bool older_numbers_in_vectors(const char* rec, int32_t* v) {
  return n3s_plain_older_numbers(rec, &v[0], &v[1], &v[2]);
}

// A second-section record cut in a vector, as the AVX2 loop takes it.
[[gnu::target("avx2")]] bool second_in_vectors(const char* rec, int32_t* v) {
  return n3s_plain_second_record(rec, &v[0], &v[1], &v[2]);
}
#endif

// Two nodes' reals in vectors, as the node cuts take them in pairs, into v[0..2] (the node
// at f0) and v[3..5] (at f1), z left as it is without Three; whether they were taken so.
template <int W, int D, bool Three = true>
bool point_reals_pair_in_vectors(const char* f0, const char* f1, float* v) {
#if defined(VARNIX_FIXED_AVX2)
  if constexpr (D >= 1 && W - 1 - D >= 1 && W - 1 - D <= 8)
    if (fixed_avx2()) {
      float x[2], y[2], z[2] = {v[2], v[5]};
      if (!n3s_point_reals_pair_avx2<W, D, Three>(f0, f1, x, y, z)) return false;
      const float got[6] = {x[0], y[0], z[0], x[1], y[1], z[1]};
      std::memcpy(v, got, sizeof got);
      return true;
    }
#endif
  (void)f0;
  (void)f1;
  (void)v;
  return false;
}

// A line of eight reals in vectors, as the results' cut takes it, into v; whether it was
// taken so.
template <int W, int D>
bool point_reals8_in_vectors(const char* f, float* v) {
#if defined(VARNIX_FIXED_AVX2)
  if constexpr (D >= 1 && W - 1 - D >= 1 && W - 1 - D <= 8)
    if (fixed_avx2()) return n3s_point_reals8_avx2<W, D>(f, v);
#endif
  (void)f;
  (void)v;
  return false;
}

uint32_t float_bits(float f) {
  uint32_t b = 0;
  std::memcpy(&b, &f, 4);
  return b;
}

// The word-at-a-time reals give, bit for bit, the general scanner's double: on the
// writers' forms of every count of decimals and on forms they never write (signs, points
// in odd places, exponents, blanks inside or after the digits), with the characters before
// the field, which the cut reads, never taken into the value.
template <int W>
void expect_point_reals_as_general(const std::vector<std::string>& fields) {
  for (const std::string& text : fields) {
    ASSERT_LE(text.size(), static_cast<size_t>(W)) << text;
    char record[40];
    std::memset(record, '7', sizeof record);
    const std::string field = std::string(W - text.size(), ' ') + text;
    std::memcpy(record + 8, field.data(), W);
    const double general = fixed_real(record + 8, W);
    uint64_t b = 0;
    std::memcpy(&b, &general, 8);
    // With no decimals given, and with each count a section's writer may have used.
    for (int decimals = 0; decimals <= 7; ++decimals) {
      double fast = 0;
      n3s_with_decimals(decimals, [&]<int D>() { fast = n3s_point_real<W, D>(record + 8); });
      uint64_t a = 0;
      std::memcpy(&a, &fast, 8);
      EXPECT_EQ(a, b) << "[" << field << "] decimals " << decimals << ": " << fast << " " << general;
    }
  }
  // Three fields side by side, as a node's x, y and z, each the float of the general
  // scanner's double whichever of them has the short form (consecutive fields here); and
  // two such nodes, fields i to i + 5, in pairs, taken only where both are.
  const size_t n = fields.size();
  // Fields i to i + count - 1, right-aligned side by side after eight characters of
  // another field.
  auto side_by_side = [&](size_t i, size_t count, char* out) {
    std::memset(out, '7', 8);
    for (size_t k = 0; k < count; ++k) {
      const std::string& text = fields[(i + k) % n];
      const std::string field = std::string(W - text.size(), ' ') + text;
      std::memcpy(out + 8 + W * k, field.data(), W);
    }
  };
  for (size_t i = 0; i < n; ++i) {
    char records[2][8 + 3 * W];
    for (size_t r = 0; r < 2; ++r) side_by_side(i + 3 * r, 3, records[r]);
    for (int decimals = 1; decimals <= 7; ++decimals) {
      float one[3] = {}, two[6] = {}, flat[6] = {};
      bool first = false, second = false, pair = false, flat_pair = false;
      n3s_with_decimals(decimals, [&]<int D>() {
        first = point_reals_in_vectors<W, D>(records[0] + 8, one);
        second = point_reals_in_vectors<W, D>(records[1] + 8, one);
        pair = point_reals_pair_in_vectors<W, D>(records[0] + 8, records[1] + 8, two);
        flat_pair = point_reals_pair_in_vectors<W, D, false>(records[0] + 8, records[1] + 8, flat);
      });
      if (!fixed_avx2()) break;
      EXPECT_EQ(pair, first && second) << "pair at " << i << " decimals " << decimals;
      if (pair) {
        EXPECT_TRUE(flat_pair) << "x and y of pair at " << i << " decimals " << decimals;
      }
      for (int k = 0; k < 6; ++k) {
        const float general = static_cast<float>(fixed_real(records[k / 3] + 8 + W * (k % 3), W));
        if (pair) {
          EXPECT_EQ(float_bits(two[k]), float_bits(general)) << "pair [" << std::string(records[k / 3] + 8, 3 * W)
                                                             << "] coordinate " << k % 3 << " decimals " << decimals;
        }
        // Without z, the x and y of both; z untouched.
        if (flat_pair) {
          EXPECT_EQ(float_bits(flat[k]), k % 3 == 2 ? 0u : float_bits(general))
              << "x, y pair [" << std::string(records[k / 3] + 8, 3 * W) << "] coordinate " << k % 3 << " decimals "
              << decimals;
        }
      }
    }
  }
  // Eight fields side by side, as a line of result values (fields i to i + 7): where the
  // line is taken in vectors, every value is the float of the general scanner's double, and
  // a line of fields that each pair of nodes takes (three of them here) is taken unless a
  // field's digits reach 2^24.
  for (size_t i = 0; i < n; ++i) {
    char line[8 + 8 * W];
    side_by_side(i, 8, line);
    for (int decimals = 1; decimals <= 7; ++decimals) {
      float eight[8] = {}, one[3] = {};
      bool taken = false, each = true;
      n3s_with_decimals(decimals, [&]<int D>() {
        taken = point_reals8_in_vectors<W, D>(line + 8, eight);
        for (int k : {0, 3, 5}) each &= point_reals_in_vectors<W, D>(line + 8 + W * k, one);
      });
      if (!fixed_avx2()) break;
      bool small = true;
      for (int k = 0; k < 8; ++k) {
        const char* f = line + 8 + W * k;
        const float general = static_cast<float>(fixed_real(f, W));
        // The field's digits as one number (each field has the decimals, where `each`).
        small &= std::fabs(fixed_real(f, W)) * std::pow(10.0, decimals) < 16777215.5;
        if (taken) {
          EXPECT_EQ(float_bits(eight[k]), float_bits(general))
              << "line [" << std::string(line + 8, 8 * W) << "] value " << k << " decimals " << decimals;
        }
      }
      if (each && small && W == 10) {
        EXPECT_TRUE(taken) << "line [" << std::string(line + 8, 8 * W) << "] decimals " << decimals;
      }
    }
  }
  for (size_t i = 0; i < n; ++i) {
    char record[8 + 3 * W];
    side_by_side(i, 3, record);
    for (int decimals = 0; decimals <= 7; ++decimals) {
      float xyz[3] = {}, vec[3] = {};
      bool taken = false;
      n3s_with_decimals(decimals, [&]<int D>() {
        n3s_point_reals3<W, D>(record + 8, &xyz[0], &xyz[1], &xyz[2]);
        taken = point_reals_in_vectors<W, D>(record + 8, vec);
      });
      for (int k = 0; k < 3; ++k) {
        const float general = static_cast<float>(fixed_real(record + 8 + W * k, W));
        EXPECT_EQ(float_bits(xyz[k]), float_bits(general))
            << "[" << std::string(record + 8, 3 * W) << "] coordinate " << k << " decimals " << decimals;
        if (taken) {
          EXPECT_EQ(float_bits(vec[k]), float_bits(general))
              << "vectors [" << std::string(record + 8, 3 * W) << "] coordinate " << k << " decimals " << decimals;
        }
      }
    }
  }
}

TEST(N3sFields, PointRealsAreTheGeneralScannersDoubles) {
  const std::vector<std::string> odd = {
      "0.0000", "-0.0000", "12345.6789", "-1234.5678", "-.5000", ".5000", "+1.5000", "1.5E+03", "1.2.3", "1.", "12.  ",
      "1.25  ", "", "1-2.500", "12 .500", "1 2.500", "-", ".", "-1", "7", "1234567.8", "0.1234567", "-0.000001",
      "99999.99999", "--1.000", "- 1.00", "x1.500", "a12.50", "1.0e-3", "1.0\r", "\t1.500", "0.0000001", "1234567890",
      "-123456789", "9876543210123", "   12345", "12345678.9", "1234.56789", "-1.2345", "-12.3456", "123.4567",
      "-123.4567", "-0.0001", "1 -2.345", "-1-2.345", " -  1.234", "- 12.3456", "123 .4567", "-12-.4567",
      // Digits about 2^24, where a float holds the digits no more.
      "1677.7215", "-1677.7215", "1677.7216", "-1677.7217", "9999.9999", "167.77215", "16777.216"};
  std::vector<std::string> written = odd;
  std::mt19937_64 random(58);
  for (int decimals = 1; decimals <= 7; ++decimals)
    for (int k = 0; k < 400; ++k) {
      const double magnitude = std::pow(10.0, static_cast<double>(k % 9) - 3.0);
      const double v = (std::uniform_real_distribution<double>(-1.0, 1.0)(random)) * magnitude;
      char f[64];
      std::snprintf(f, sizeof f, "%.*f", decimals, v);
      written.emplace_back(f);
    }
  std::vector<std::string> narrow, wide;
  for (const std::string& t : written) {
    if (t.size() <= 10) narrow.push_back(t);
    if (t.size() <= 13) wide.push_back(t);
  }
  expect_point_reals_as_general<10>(narrow);
  expect_point_reals_as_general<13>(wide);
}

// The vector cut of a node's three reals takes the writers' form, whatever the sign and
// the count of integer digits, and leaves every other form to the one-field conversions.
TEST(N3sFields, VectorPointRealsTakeTheWritersFormOnly) {
  if (!fixed_avx2()) GTEST_SKIP() << "no AVX2 here";
  struct Case {
    const char* text;  // three fields of ten characters, four decimals
    bool taken;
  };
  const Case older[] = {
      {"    1.2345  -12.000099999.9999", true},  {"   -0.0000-9999.9999    0.0001", true},
      {"    1.2345   12.0000 -.5000000", false}, {"    1.2345  1 2.0000    3.0000", false},
      {"   +1.0000    2.0000    3.0000", false}, {"    1.0000    2.0000   3.0000 ", false},
      {"    1.0000  --2.0000    3.0000", false}, {"    1.0000    2.0000  1-3.0000", false},
      {"    1.0000    2.00001   3.0000", false}, {"    1.0000    2.0000     .0000", false},
      {"    1.0000    2.0000   -3.00x0", false}, {"    1.0000\t   2.0000    3.0000", false},
  };
  for (const Case& c : older) {
    char record[8 + 32] = "77777777";
    std::memcpy(record + 8, c.text, 30);
    float v[3] = {};
    EXPECT_EQ((point_reals_in_vectors<10, 4>(record + 8, v)), c.taken) << c.text;
  }
  char record[8 + 40] = "77777777";
  std::memcpy(record + 8, "     12.34567-123456.12345      0.00000", 39);
  float v[3] = {};
  EXPECT_TRUE((point_reals_in_vectors<13, 5>(record + 8, v)));
  EXPECT_EQ(float_bits(v[1]), float_bits(static_cast<float>(-123456.12345)));
  std::memcpy(record + 8 + 13, "   1234567.12", 13);
  EXPECT_FALSE((point_reals_in_vectors<13, 5>(record + 8, v)));
}

// Node fields of blanks then digits are read without a test per field, and any other
// form is left to the general scanner: wherever the quick form is taken, every field
// gives what the general scanner gives, and the writers' forms take it.
template <int W, int Count>
void expect_plain_fields_as_general(const std::vector<std::pair<std::string, bool>>& cases) {
  for (const auto& [text, quick] : cases) {
    for (int at = 0; at < Count; ++at) {
      char record[80];
      std::memset(record, '8', sizeof record);
      char* fields = record + 8;
      for (int j = 0; j < Count; ++j) {
        const std::string f = test::FixedColumnWriter::integer(100 * j + 1, W);
        std::memcpy(fields + W * j, f.data(), W);
      }
      std::memcpy(fields + W * at, text.data(), W);
      const bool plain = n3s_plain_fields<W, Count>(fields);
      EXPECT_EQ(plain, quick) << "[" << text << "] in field " << at;
#if defined(VARNIX_FIXED_AVX2)
      // An element's eight numbers in vectors, in the hexa8 rows' order: the same form
      // taken, the same numbers.
      if constexpr (W == 6 && Count == 8)
        if (fixed_avx2()) {
          constexpr std::array<int, 8> kTake = {0, 1, 3, 2, 4, 5, 7, 6};
          int32_t row[8] = {};
          EXPECT_EQ(n3s_plain_six8_avx2<kTake>(fields, row), quick) << "vectors [" << text << "] in field " << at;
          for (int i = 0; i < 8 && quick; ++i)
            EXPECT_EQ(row[i], scan_int(fields + W * kTake[static_cast<size_t>(i)], W)) << text;
        }
      // Version 3's tria3 colour and three numbers in one vector, the colour ("88") plain:
      // the same form taken, the same numbers.
      if constexpr (W == 7 && Count == 3)
        if (fixed_avx2()) {
          int32_t lanes[4] = {};
          EXPECT_EQ(colour_seven3_in_vectors(fields - 2, lanes), quick) << "vectors [" << text << "] in field " << at;
          for (int i = 0; i < 4 && quick; ++i)
            EXPECT_EQ(lanes[i], i == 0 ? 88 : scan_int(fields + W * (i - 1), W)) << text;
        }
#endif
      if (!plain) continue;
      for (int j = 0; j < Count; ++j) EXPECT_EQ(n3s_plain_field<W>(fields, j), scan_int(fields + W * j, W)) << text;
    }
  }
}

TEST(N3sFields, PlainNodeFieldsAreTheGeneralScannersNumbers) {
  const std::vector<std::pair<std::string, bool>> six = {
      {"     1", true},    {"999999", true},   {"000012", true},  {"      ", true},
      {"  12 3", false},   {"1     ", false},  {"    -1", false}, {"   +12", false},
      {"  1\r\n2", false}, {"  \t 12", false}, {" 12.00", false},
  };
  std::vector<std::pair<std::string, bool>> seven;
  for (const auto& [t, q] : six) seven.emplace_back(" " + t, q);
  seven.emplace_back("1234567", true);
  seven.emplace_back("123456 ", false);
  expect_plain_fields_as_general<6, 8>(six);
  expect_plain_fields_as_general<6, 3>(six);
  expect_plain_fields_as_general<7, 3>(seven);
  expect_plain_fields_as_general<7, 6>(seven);
}

// The tria3 vector cut takes a colour of blanks then digits and leaves any other to the
// one-field cut.
TEST(N3sFields, VectorTria3ColoursAreTheGeneralScannersNumbers) {
#if defined(VARNIX_FIXED_AVX2)
  if (!fixed_avx2()) GTEST_SKIP() << "no AVX2 here";
  const std::pair<const char*, bool> colours[] = {{" 1", true},  {"42", true},  {"  ", true},  {"07", true},
                                                  {"-1", false}, {"1 ", false}, {"+1", false}, {" x", false}};
  for (const auto& [colour, quick] : colours) {
    char record[32];
    std::memset(record, '9', sizeof record);
    std::memcpy(record + 8, colour, 2);
    std::memcpy(record + 10,
                "      1"
                "9999999"
                "   1203",
                21);
    int32_t lanes[4] = {};
    EXPECT_EQ(colour_seven3_in_vectors(record + 8, lanes), quick) << colour;
    if (quick) {
      EXPECT_EQ(lanes[0], scan_int(record + 8, 2)) << colour;
    }
  }
#else
  GTEST_SKIP() << "no vector forms in this build";
#endif
}

// An older node record's number, colour and partner are cut in one vector when all three
// are blanks then digits, and give scan_int's numbers; any other form of any of them is
// left to the one-field cuts.
TEST(N3sFields, VectorOlderNodeNumbersAreTheGeneralScannersNumbers) {
#if defined(VARNIX_FIXED_AVX2)
  if (!fixed_avx2()) GTEST_SKIP() << "no AVX2 here";
  struct Case {
    const char* number;   // six characters
    const char* colour;   // three
    const char* partner;  // seven
    bool quick;
  };
  const Case cases[] = {
      {"     1", "  1", "      0", true},        {"999999", "499", "9999999", true},
      {"000012", "007", "0000012", true},        {"      ", "   ", "       ", true},
      {"    -1", "  1", "      0", false},       {"     1", " -1", "      0", false},
      {"     1", "  1", "     -3", false},       {"  12 3", "  1", "      0", false},
      {"     1", "1 2", "      0", false},       {"     1", "  1", "  1 234", false},
      {"    +1", "  1", "      0", false},       {"     1", "  x", "      0", false},
      {"     1", "  1", "	     3", false}, {"1     ", "  1", "      0", false},
      {"     1", "  1", "1      ", false},
  };
  for (const Case& c : cases) {
    // The other columns hold what a record holds there: the mark, codes, blanks and reals.
    std::string rec = std::string("-") + c.number + " 1 0 2 0 0 0 3" + std::string(18, ' ') + c.colour + " " +
                      "    1.0000   -2.0000    3.0000" + c.partner;
    ASSERT_EQ(rec.size(), 80u);
    int32_t v[3] = {-5, -5, -5};
    EXPECT_EQ(older_numbers_in_vectors(rec.data(), v), c.quick) << "[" << rec << "]";
    if (!c.quick) continue;
    EXPECT_EQ(v[0], scan_int(rec.data() + 1, 6)) << rec;
    EXPECT_EQ(v[1], scan_int(rec.data() + 39, 3)) << rec;
    EXPECT_EQ(v[2], scan_int(rec.data() + 73, 7)) << rec;
  }
#else
  GTEST_SKIP() << "no vector forms in this build";
#endif
}

// A record of version 3's second node section (number, colour, partner) is cut in a
// vector when all three fields are blanks then digits within the columns the one-field
// cuts read quickly, and gives their numbers; any other form is left to them.
TEST(N3sFields, VectorSecondSectionRecordsAreTheGeneralScannersNumbers) {
#if defined(VARNIX_FIXED_AVX2)
  if (!fixed_avx2()) GTEST_SKIP() << "no AVX2 here";
  const std::pair<const char*, bool> records[] = {
      {"         1    1         0", true},   {"  99999999  499  99999999", true},  {"  00000012    0        07", true},
      {"                         ", true},   {" 123456789    1         0", false}, {"         1    1 123456789", false},
      {"123456789012345678901234 ", false},  {"         1   -1         0", false}, {"        -1    1         0", false},
      {"         1    1        +3", false},  {"        1     1         0", false}, {"         1  1 2         0", false},
      {"         1    1        \t3", false}, {"         1    1     12 34", false},
  };
  for (const auto& [text, quick] : records) {
    char record[32];
    std::memset(record, '7', sizeof record);
    std::memcpy(record, text, 25);
    int32_t v[3] = {-5, -5, -5};
    EXPECT_EQ(second_in_vectors(record, v), quick) << "[" << text << "]";
    if (!quick) continue;
    EXPECT_EQ(v[0], scan_int(record, 10)) << text;
    EXPECT_EQ(v[1], scan_int(record + 10, 5)) << text;
    EXPECT_EQ(v[2], scan_int(record + 15, 10)) << text;
  }
#else
  GTEST_SKIP() << "no vector forms in this build";
#endif
}

}  // namespace
}  // namespace varnix
