// The shared fixed-column section reader: section sizes from counts, widths and the line
// end, the one-read section input, the field conversions and the parallel conversion of a
// value run, which must give the serial result.
#include "server/readers/fixed_columns.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "server/core/platform_pool.h"
#include "server/readers/fixed_columns_avx2.h"
#include "tests/support/fixed_column_writer.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

class FixedColumns : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_all_state(); }
  void TearDown() override { plat_pool_set_size(PLAT_POOL_MAX); }
};

TEST_F(FixedColumns, SectionSizeCountsFullAndPartialLines) {
  struct Case {
    int64_t count;
    int per_line, width, eol;
    int64_t bytes;
  } cases[] = {
      {10, 5, 16, 1, 2 * 81},       // two full lines
      {12, 5, 16, 2, 2 * 82 + 34},  // and a partial one of two fields
      {3, 5, 16, 1, 49},            // only a partial line
      {0, 5, 16, 1, 0},
      {1000000, 1, 70, 2, 72000000},
      {3000000000LL, 5, 16, 1, 600000000LL * 81},  // beyond 32 bits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fixed_lines_bytes(c.count, c.per_line, c.width, c.eol), c.bytes) << c.count;
  }
  EXPECT_EQ(fixed_field_offset(4, 5, 16, 2), 64);
  EXPECT_EQ(fixed_field_offset(5, 5, 16, 2), 82);
  EXPECT_EQ(fixed_field_offset(11, 5, 16, 2), 2 * 82 + 16);
}

TEST_F(FixedColumns, FieldsReadAsTheLibraryReadsThem) {
  struct Case {
    const char* field;
    int32_t i;
    double r;
  } cases[] = {
      {"        42", 42, 42.0},
      {"       -17", -17, -17.0},
      {"  1.50000000E+01", 1, 15.0},
      {" -2.5E-01 trailing", -2, -0.25},
      {"   +3.0E+00", 3, 3.0},
      {"  .5", 0, 0.5},
      {"    ", 0, 0.0},
      {"  abc", 0, 0.0},
      {"  +-1", 0, 0.0},
      {" 99999999999", INT32_MAX, 99999999999.0},
      {"-99999999999", INT32_MIN, -99999999999.0},
      {"  1.0E+999", 1, HUGE_VAL},
  };
  for (const Case& c : cases) {
    const int w = static_cast<int>(std::strlen(c.field));
    EXPECT_EQ(fixed_int(c.field, w), c.i) << c.field;
    EXPECT_EQ(fixed_real(c.field, w), c.r) << c.field;
  }
  // The width bounds the field: the characters after it are not read.
  EXPECT_EQ(fixed_int("   12345", 6), 123);
  EXPECT_EQ(fixed_real("  1.25E+017", 10), 12.5);
  // A results value needs its exponent letter.
  EXPECT_EQ(fixed_value("  1.50000000E+01", 16), 15.0f);
  EXPECT_EQ(fixed_value("      1.50000000", 16), 0.0f);
  EXPECT_EQ(fixed_value("  1.50000000e+01", 16), 0.0f);
}

// The inline conversions of the hot loops must give what fixed_int and fixed_real give on
// every field (and a results value what fixed_real gives when an 'E' stands in it), down to the bits of the double (a
// -0.0, a NaN), and read nothing past the field's width: each field is copied into a block of exactly its width, so
// that the memory checker of the sanitizer build catches a read beyond it.
void expect_inline_forms_agree(const std::string& text, int width) {
  std::unique_ptr<char[]> field(new char[static_cast<size_t>(width)]);
  std::memcpy(field.get(), text.data(), static_cast<size_t>(width));
  EXPECT_EQ(scan_int(field.get(), width), fixed_int(field.get(), width)) << '"' << text << "\" " << width;
  EXPECT_EQ(std::bit_cast<uint64_t>(scan_real(field.get(), width)),
            std::bit_cast<uint64_t>(fixed_real(field.get(), width)))
      << '"' << text << "\" " << width;
  const bool letter = std::memchr(field.get(), 'E', static_cast<size_t>(width)) != nullptr;
  EXPECT_EQ(std::bit_cast<uint32_t>(fixed_value(field.get(), width)),
            std::bit_cast<uint32_t>(letter ? static_cast<float>(fixed_real(field.get(), width)) : 0.0f))
      << '"' << text << "\" " << width;
}

TEST_F(FixedColumns, InlineConversionsGiveTheLibraryFormsResults) {
  const char* texts[] = {"        42",
                         "       -17",
                         "  1.50000000E+01",
                         " -2.5E-01 trailing",
                         "   +3.0E+00",
                         "  .5",
                         "    ",
                         "  abc",
                         "  +-1",
                         " 99999999999",
                         "-99999999999",
                         "  1.0E+999",
                         "12345678",
                         "-1234567",
                         "00000042",
                         "  -0",
                         "-",
                         ".",
                         "1.",
                         "-.5",
                         "1e5",
                         "1.5E+",
                         "1.5E-0005",
                         "1.5D+02",
                         "-0.0E+00",
                         "0x1p3",
                         "inf",
                         " nan",
                         "\t42",
                         " 1\t2",
                         "12 34",
                         "1-2",
                         "--1",
                         "\xC0\x39",  // a byte past ASCII, then a digit
                         "9\xC0",
                         "12345678901234567890.5",
                         "0.000000000000000000001234",
                         "9007199254740993",
                         "9007199254740992",
                         "1.7976931348623157E+308",
                         "4.9E-324",
                         "1.0E+22",
                         "1.0E-22",
                         "1.0E+23",
                         "123456789012345678E+5",
                         "0.1234567890123456789",
                         "  2147483647",
                         " -2147483648",
                         "2147483648",
                         "  1.234567890123E+00",
                         " -9.999999999999E-01",
                         "  123.4567",
                         "  -0.0001",
                         "0000000000000000000001.5"};
  for (const char* t : texts) {
    const std::string text(t);
    for (int w = 1; w <= static_cast<int>(text.size()); ++w) expect_inline_forms_agree(text, w);
  }
  // Generated fields in the writers' forms, at the widths the readers cut, and fields of
  // characters drawn from those forms at random.
  std::mt19937_64 rng(20261229);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> power(-30, 30);
  const char alphabet[] = " -+.0123456789eEDd\t";
  for (int i = 0; i < 20000; ++i) {
    const double v = mantissa(rng) * std::pow(10.0, power(rng));
    char f[64];
    for (const int w : {10, 13, 16, 20}) {
      std::snprintf(f, sizeof f, "%*.*E", w, w - 8, v);
      expect_inline_forms_agree(f, w);
      std::snprintf(f, sizeof f, "%*.*f", w, 4, v);
      expect_inline_forms_agree(f, w);
    }
    const long n = static_cast<long>(rng() % 2000000001) - 1000000000;
    for (const int w : {1, 2, 3, 4, 5, 6, 7, 8, 10}) {
      std::snprintf(f, sizeof f, "%*ld", w, n % static_cast<long>(std::pow(10.0, w - 1)));
      expect_inline_forms_agree(f, w);
    }
    std::string noise(1 + rng() % 24, ' ');
    for (char& c : noise) c = alphabet[rng() % (sizeof alphabet - 1)];
    expect_inline_forms_agree(noise, static_cast<int>(noise.size()));
    if (HasFailure()) break;
  }
}

TEST_F(FixedColumns, ExponentFormsOfEveryShapeGiveTheLibraryResult) {
  // The exponent form read a word at a time: every width it takes (and one below), every
  // fraction length up to where it gives way, two- and three-digit exponents, the bounds of
  // an exact integer and of an exact scale, then every character of such fields replaced
  // in turn by one that may or may not belong there.
  const char* edges[] = {"9.007199254740992E+15",
                         "9.007199254740993E+15",
                         "-9.007199254740992E-07",
                         "1.5E-21",  // the smallest scale taken in one division
                         "1.5E-22",
                         "1.0E+22",
                         "1.0E+23",
                         "9.9999999999999999E+05",
                         "-0.000000000000E+00",
                         "0.000000000000E-99",
                         "1.000000000000E+00",
                         "4.940656458412E-324"};
  for (const char* e : edges)
    for (int w = static_cast<int>(std::strlen(e)); w <= 24; ++w) {
      char f[32];
      std::snprintf(f, sizeof f, "%*s", w, e);
      expect_inline_forms_agree(f, w);
    }
  std::mt19937_64 rng(58);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> power(-40, 40);
  const char swaps[] = " -+.09Ee\tx";
  for (int w = 11; w <= 24; ++w)
    for (int precision = 0; precision <= 17; ++precision)
      for (int i = 0; i < 40; ++i) {
        const double v = mantissa(rng) * std::pow(10.0, i < 36 ? power(rng) : 150 * power(rng) / 20);
        char f[64];
        std::snprintf(f, sizeof f, "%*.*E", w, precision, v);
        const std::string field(f);
        if (static_cast<int>(field.size()) != w) continue;
        expect_inline_forms_agree(field, w);
        if (i == 0)
          for (int at = 0; at < w; ++at)
            for (const char c : std::string(swaps)) {
              std::string bent = field;
              bent[static_cast<size_t>(at)] = c;
              expect_inline_forms_agree(bent, w);
            }
        if (HasFailure()) return;
      }
}

// Ten-character fields two at a time, each in either place beside the other, give what
// scan_int gives each; the two are copied into blocks of exactly their size.
void expect_int10_pair_agrees(const std::string& a, const std::string& b) {
  std::unique_ptr<char[]> fa(new char[10]), fb(new char[10]);
  std::memcpy(fa.get(), a.data(), 10);
  std::memcpy(fb.get(), b.data(), 10);
  int32_t got[2] = {-77, -77};
  fixed_int10_pair(fa.get(), fb.get(), got);
  EXPECT_EQ(got[0], scan_int(fa.get(), 10)) << '"' << a << "\" beside \"" << b << '"';
  EXPECT_EQ(got[1], scan_int(fb.get(), 10)) << '"' << b << "\" after \"" << a << '"';
  fixed_int10_pair(fb.get(), fa.get(), got);
  EXPECT_EQ(got[0], scan_int(fb.get(), 10)) << '"' << b << "\" beside \"" << a << '"';
  EXPECT_EQ(got[1], scan_int(fa.get(), 10)) << '"' << a << "\" after \"" << b << '"';
}

TEST_F(FixedColumns, RightAlignedIntegersWithAnyCharacterBentGiveTheLibraryResult) {
  // Integer fields as the writers leave them, then with each character replaced in turn:
  // a blank inside the digits, a sign in the wrong place, a tab, a letter.
  const char swaps[] = " -+09\tx";
  for (int w = 1; w <= 10; ++w)
    for (const long n : {0L, 7L, -7L, 42L, -1234567L, 12345678L, 99999999L, -9999999L, 2147483647L, -2147483648L}) {
      char f[32];
      std::snprintf(f, sizeof f, "%*ld", w, n);
      const std::string field = std::string(f).substr(0, static_cast<size_t>(w));
      expect_inline_forms_agree(field, w);
      for (int at = 0; at < w; ++at)
        for (const char c : std::string(swaps)) {
          std::string bent = field;
          bent[static_cast<size_t>(at)] = c;
          expect_inline_forms_agree(bent, w);
          if (w == 10) expect_int10_pair_agrees(field, bent);
        }
    }
}

// A run of eight-character integer fields converted four at a time in vector registers must
// give, field by field, what the one-field conversion and the library give; the run is
// copied into a block of exactly its size, so that the sanitizer build catches a read past it.
void expect_int8_run_agrees(const std::vector<std::string>& fields) {
  const int n = static_cast<int>(fields.size());
  std::unique_ptr<char[]> run(new char[static_cast<size_t>(8 * n)]);
  for (int i = 0; i < n; ++i) std::memcpy(run.get() + 8 * i, fields[static_cast<size_t>(i)].data(), 8);
  std::vector<int32_t> got(static_cast<size_t>(n), -77);
  fixed_int8_fields(run.get(), n, got.data());
  for (int i = 0; i < n; ++i) {
    const std::string& f = fields[static_cast<size_t>(i)];
    EXPECT_EQ(got[static_cast<size_t>(i)], scan_int(run.get() + 8 * i, 8)) << '"' << f << "\" at " << i << " of " << n;
    EXPECT_EQ(got[static_cast<size_t>(i)], static_cast<int32_t>(std::strtol(f.c_str(), nullptr, 10)))
        << '"' << f << "\" at " << i << " of " << n;
  }
}

TEST_F(FixedColumns, IntegerRunsInVectorsGiveTheOneFieldResult) {
  // Every run length around the four the vectors take, each field of a run in turn bent
  // (a blank inside the digits, a sign, a tab, a letter, a byte past ASCII), so that a bent
  // field sends its four, and only its four, to the one-field path.
  std::vector<std::string> shapes;
  for (const long n : {0L, 7L, 42L, 1234567L, 12345678L, 99999999L, -7L, -1234567L}) {
    char f[16];
    std::snprintf(f, sizeof f, "%8ld", n);
    shapes.push_back(f);
  }
  for (const char* f : {"        ", "00000042", "0000000 ", "  +12345", " 12 3456", "\t1234567", "1234567x",
                        "   \xC0"
                        "123",
                        "-       ", "       -", "  --1234", "12345678"})
    shapes.push_back(f);
  const char swaps[] = " -+09\tx\xC0";
  for (int n = 1; n <= 13; ++n)
    for (size_t s = 0; s < shapes.size(); ++s) {
      std::vector<std::string> fields;
      for (int i = 0; i < n; ++i) fields.push_back(shapes[(s + static_cast<size_t>(i) * 5) % shapes.size()]);
      expect_int8_run_agrees(fields);
      for (int at = 0; at < 8; ++at)
        for (const char c : std::string(swaps)) {
          std::vector<std::string> bent = fields;
          bent[static_cast<size_t>(n / 2)][static_cast<size_t>(at)] = c;
          expect_int8_run_agrees(bent);
        }
      if (HasFailure()) return;
    }
}

// Four fields of 20 characters at a time, the field in each lane beside three others all of
// one kind: taken exactly when all four are in the form, each lane then the float of its
// own field, and nothing written otherwise.
void expect_quad_agrees(const std::string& text) {
#if defined(VARNIX_FIXED_AVX2)
  const int w = 20;
  if (static_cast<int>(text.size()) != w || !fixed_avx2()) return;
  // The field alone in a block of its own size, so that a read past it shows.
  std::unique_ptr<char[]> field(new char[w]);
  std::memcpy(field.get(), text.data(), w);
  const std::vector<std::string> others = {"  1.234567890123E-03", " -9.000000000000E+25", "  1.5               ",
                                           " -4.000000000000E-21"};
  for (const std::string& other : others)
    for (int lane = 0; lane < 4; ++lane) {
      const char* f[4];
      for (int j = 0; j < 4; ++j) f[j] = j == lane ? field.get() : other.c_str();
      const std::string shown = '"' + text + "\" in lane " + std::to_string(lane) + " beside \"" + other + '"';
      double n, d;
      bool all = true;
      for (const char* one : f) all = all && writers_exponent_fraction<20>(one, &n, &d);
      float four[4] = {7.0f, 7.0f, 7.0f, 7.0f};
      EXPECT_EQ(writers_exponent_quad20_avx2(f[0], f[1], f[2], f[3], four), all) << shown;
      for (int j = 0; j < 4; ++j) {
        const float expected = all ? static_cast<float>(scan_real(f[j], w)) : 7.0f;
        EXPECT_EQ(std::bit_cast<uint32_t>(four[j]), std::bit_cast<uint32_t>(expected)) << shown << ", lane " << j;
      }
    }
#else
  (void)text;
#endif
}

// The writers' exponent form taken as a fraction must, when it is taken, divide to the bits
// of what scan_real gives (and the library), and the block division must round each value
// as a float conversion of that double does.
void expect_fraction_agrees(const std::string& text) {
  expect_quad_agrees(text);
  const int w = static_cast<int>(text.size());
  std::unique_ptr<char[]> field(new char[static_cast<size_t>(w)]);
  std::memcpy(field.get(), text.data(), static_cast<size_t>(w));
  double num = -1.0, den = -1.0;
  const bool taken = w == 16 ? writers_exponent_fraction<16>(field.get(), &num, &den)
                             : writers_exponent_fraction<20>(field.get(), &num, &den);
  if (!taken) {
    EXPECT_EQ(num, -1.0) << '"' << text << '"';
    EXPECT_EQ(den, -1.0) << '"' << text << '"';
    return;
  }
  EXPECT_EQ(std::bit_cast<uint64_t>(num / den), std::bit_cast<uint64_t>(scan_real(field.get(), w)))
      << '"' << text << '"';
  EXPECT_EQ(std::bit_cast<uint64_t>(num / den), std::bit_cast<uint64_t>(std::strtod(text.c_str(), nullptr)))
      << '"' << text << '"';
  double n2 = 0.0, d2 = 0.0;
  if (w == 16) scan_real_fraction<16>(field.get(), &n2, &d2);
  else scan_real_fraction<20>(field.get(), &n2, &d2);
  EXPECT_EQ(std::bit_cast<uint64_t>(n2 / d2), std::bit_cast<uint64_t>(scan_real(field.get(), w))) << '"' << text << '"';
  // Two at a time, beside a field of the writers' form or of another, in either lane: the
  // pair is taken exactly when both fields are in the form, and each lane gives the float of
  // its field's scan_real; at 20 characters the pair with its fallback gives it always.
  auto expect_pair_agrees = [&](const char* a, const char* b) {
    const std::string shown =
        '"' + std::string(a, static_cast<size_t>(w)) + "\" and \"" + std::string(b, static_cast<size_t>(w)) + '"';
    double n, d;
    const bool both = w == 16 ? writers_exponent_fraction<16>(a, &n, &d) && writers_exponent_fraction<16>(b, &n, &d)
                              : writers_exponent_fraction<20>(a, &n, &d) && writers_exponent_fraction<20>(b, &n, &d);
    float pair[2] = {7.0f, 7.0f};
    const bool taken = w == 16 ? writers_exponent_pair<16>(a, b, pair) : writers_exponent_pair<20>(a, b, pair);
    EXPECT_EQ(taken, both) << shown;
#if defined(VARNIX_FIXED_AVX2)
    // The 256-bit form takes the same pairs and gives the same bits.
    if (w == 20 && fixed_avx2()) {
      float wide[2] = {7.0f, 7.0f};
      EXPECT_EQ(writers_exponent_pair20_avx2(a, b, wide), taken) << shown;
      EXPECT_EQ(std::bit_cast<uint64_t>(wide), std::bit_cast<uint64_t>(pair)) << shown;
    }
#endif
    if (!taken) {
      EXPECT_EQ(pair[0], 7.0f);
      EXPECT_EQ(pair[1], 7.0f);
      if (w != 20) return;
      scan_real_pair20(a, b, pair);
    }
    EXPECT_EQ(std::bit_cast<uint32_t>(pair[0]), std::bit_cast<uint32_t>(static_cast<float>(scan_real(a, w)))) << shown;
    EXPECT_EQ(std::bit_cast<uint32_t>(pair[1]), std::bit_cast<uint32_t>(static_cast<float>(scan_real(b, w)))) << shown;
  };
  const std::vector<std::string> others =
      w == 16 ? std::vector<std::string>{"  1.23456789E-03", " -9.00000000E+25", "  1.5           "}
              : std::vector<std::string>{"  1.234567890123E-03", " -9.000000000000E+25", "  1.5               "};
  for (const std::string& other : others) {
    expect_pair_agrees(field.get(), other.c_str());
    expect_pair_agrees(other.c_str(), field.get());
  }
}

TEST_F(FixedColumns, WritersExponentFormsInVectorsGiveTheScalarResult) {
  std::mt19937_64 rng(2026);
  std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
  std::uniform_int_distribution<int> power(-40, 40);
  // The two widths the readers convert this way, at the scales around the exact bound
  // (10^22 above and below), two- and three-digit exponents, signed zeros, then every
  // character of a field replaced in turn.
  std::vector<std::string> fields;
  for (const int w : {16, 20})
    for (const char* e : {"0.0", "-0.0", "9.999999999999999", "1.0", "-1.0", "5e-324", "1e308", "-1e-308", "1.5e-22",
                          "1.5e22", "7.25e-11", "3.0e10", "1e-10", "1e-11", "1e14", "1e15"}) {
      char f[64];
      std::snprintf(f, sizeof f, "%*.*E", w, w - 8, std::strtod(e, nullptr));
      fields.push_back(f);
    }
  for (int i = 0; i < 4000; ++i)
    for (const int w : {16, 20}) {
      char f[64];
      std::snprintf(f, sizeof f, "%*.*E", w, w - 8, mantissa(rng) * std::pow(10.0, power(rng)));
      fields.push_back(f);
    }
  const char swaps[] = " -+,.09Eex\t";
  size_t taken = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string& f = fields[i];
    if (f.size() != 16 && f.size() != 20) continue;
    double num, den;
    taken += f.size() == 16 ? writers_exponent_fraction<16>(f.data(), &num, &den)
                            : writers_exponent_fraction<20>(f.data(), &num, &den);
    expect_fraction_agrees(f);
    if (i < 40)
      for (size_t at = 0; at < f.size(); ++at)
        for (const char c : std::string(swaps)) {
          std::string bent = f;
          bent[at] = c;
          expect_fraction_agrees(bent);
        }
    if (HasFailure()) return;
  }
  // Most of the writers' fields are within the exact scale: the vector path is what ran.
  EXPECT_GT(taken, fields.size() / 2);
}

TEST_F(FixedColumns, BlockDivisionsRoundAsOneConversionDoes) {
  // Quotients of exact fractions and values over 1 of every kind a conversion can give (a
  // NaN of either sign, infinities, signed zeros, a subnormal, a value past the float
  // range), an odd count so the last goes alone.
  const double nan = std::nan("");
  const std::vector<std::pair<double, double>> cases = {{123456789012.0, 1e12},
                                                        {-1.0, 1e22},
                                                        {9007199254740991.0, 1e3},
                                                        {nan, 1.0},
                                                        {-nan, 1.0},
                                                        {HUGE_VAL, 1.0},
                                                        {-HUGE_VAL, 1.0},
                                                        {-0.0, 1.0},
                                                        {0.0, 1e5},
                                                        {4.9e-324, 1.0},
                                                        {1e300, 1.0},
                                                        {3.0, 1e1},
                                                        {1.0, 3.0}};
  std::vector<double> num, den;
  for (const auto& [n, d] : cases) {
    num.push_back(n);
    den.push_back(d);
  }
  std::vector<float> got(cases.size(), 7.0f);
  quotients_to_floats(num.data(), den.data(), static_cast<int>(cases.size()), got.data());
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(static_cast<float>(num[i] / den[i]))) << i;
}

TEST_F(FixedColumns, SectionIsReadInOneReadWithItsLastLineEndOptional) {
  for (const bool crlf : {false, true}) {
    test::FixedColumnWriter w(crlf);
    w.reals({1, 2, 3, 4, 5, 6, 7}, 16, 5);
    const int eol = crlf ? 2 : 1;
    const int64_t bytes = fixed_lines_bytes(7, 5, 16, eol);
    ASSERT_EQ(static_cast<int64_t>(w.text().size()), bytes);
    for (const size_t cut : {size_t{0}, size_t{1}}) {
      const std::string body = w.text().substr(0, w.text().size() - cut);
      std::FILE* f = std::tmpfile();
      std::fwrite(body.data(), 1, body.size(), f);
      std::rewind(f);
      ASSERT_EQ(read_fixed_section(f, bytes), 0) << crlf << cut;
      std::vector<float> v(7);
      fixed_fields_to_floats(fixed_section(), 7, 5, 16, eol, true, v.data());
      EXPECT_EQ(v, (std::vector<float>{1, 2, 3, 4, 5, 6, 7}));
      EXPECT_EQ(fixed_section()[bytes], '\0');
      std::fclose(f);
    }
    // Two bytes short is a cut section.
    std::FILE* f = std::tmpfile();
    std::fwrite(w.text().data(), 1, w.text().size() - 2, f);
    std::rewind(f);
    EXPECT_EQ(read_fixed_section(f, bytes), 3);
    std::fclose(f);
  }
  EXPECT_EQ(read_fixed_section(nullptr, 10), 3);
  EXPECT_EQ(read_fixed_section(nullptr, int64_t{1} << 33), 3);
}

TEST_F(FixedColumns, SectionsReadInPiecesGiveTheWholeReadsResult) {
  // Value runs of several pieces on one thread (and whole on the pool), their last line full
  // or partial, the last line end there or cut: the values, the status and the stream's
  // place after the section are those of a read of the whole section. A file two bytes
  // short gives 3 before any value is written.
  const int64_t per_piece = FIXED_PIECE_BYTES / 82;
  for (const bool crlf : {false, true})
    for (const int64_t n : {int64_t{7}, 5 * per_piece, 5 * per_piece + 3, 15 * per_piece + 1})
      for (const int cut : {0, 1, 2})
        for (const int pool : {1, PLAT_POOL_MAX}) {
          SCOPED_TRACE(testing::Message()
                       << "crlf " << crlf << ", " << n << " values, cut " << cut << ", pool " << pool);
          const int eol = crlf ? 2 : 1;
          test::FixedColumnWriter w(crlf);
          std::vector<double> values(static_cast<size_t>(n));
          for (int64_t i = 0; i < n; ++i)
            values[static_cast<size_t>(i)] = std::cos(0.01 * static_cast<double>(i)) * 7e4;
          w.reals(values, 16, 5);
          const int64_t bytes = fixed_lines_bytes(n, 5, 16, eol);
          // Text after a whole section; a cut one ends the file.
          const std::string body =
              cut == 0 ? w.text() + "TAIL" : w.text().substr(0, w.text().size() - static_cast<size_t>(cut));
          std::vector<float> want(static_cast<size_t>(n));
          fixed_fields_to_floats(w.text().data(), n, 5, 16, eol, true, want.data());
          std::FILE* f = std::tmpfile();
          ASSERT_NE(f, nullptr);
          std::fwrite(body.data(), 1, body.size(), f);
          std::fflush(f);
          std::rewind(f);
          plat_pool_set_size(pool);
          std::vector<float> got(static_cast<size_t>(n), -5.0f);
          const int status = read_fixed_fields_to_floats(f, n, 5, 16, eol, true, got.data());
          plat_pool_set_size(PLAT_POOL_MAX);
          if (cut == 2) {
            EXPECT_EQ(status, 3);
            EXPECT_EQ(got, std::vector<float>(static_cast<size_t>(n), -5.0f));
          } else {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(float)), 0);
            EXPECT_EQ(std::ftell(f), cut == 0 ? bytes : bytes - 1);
            // What follows the section is where a whole read leaves the stream.
            if (cut == 0) {
              EXPECT_EQ(std::fgetc(f), 'T');
            }
          }
          std::fclose(f);
          if (HasFailure()) return;
        }
  EXPECT_EQ(read_fixed_fields_to_floats(nullptr, 7, 5, 16, 1, true, nullptr), 3);
}

TEST_F(FixedColumns, ValueRunsOfMixedFormsGiveEachFieldsOwnConversion) {
  // Lines of an odd count of fields, whose last fields are converted two lines at a time:
  // every mix of the writers' form and others in those places, runs ending in a full line, a
  // partial one of odd and of even count, and one line. Each value is its field's own
  // conversion, whichever field it was paired with; the bytes after the run (here fields of
  // the writers' form, as a buffer read into before may hold) give nothing.
  const std::vector<std::string> forms = {"  1.23456789E+02", " -7.50000000E-03", "            2.25",
                                          "  1.00000000E+99", "                ", " -0.00000000E+00",
                                          "  4.2500000E+001", "  1.23456789e+02"};
  std::mt19937 rng(7);
  std::uniform_int_distribution<size_t> pick(0, forms.size() - 1);
  for (const int per_line : {5, 3, 4})
    for (const int eol : {1, 2})
      for (const int64_t n : {int64_t{1}, int64_t{5}, int64_t{10}, int64_t{13}, int64_t{14}, int64_t{61}})
        for (const bool need_exponent : {true, false})
          for (int round = 0; round < 20; ++round) {
            std::string text;
            std::vector<std::string> fields;
            for (int64_t i = 0; i < n; ++i) {
              fields.push_back(forms[pick(rng)]);
              text += fields.back();
              if ((i + 1) % per_line == 0 || i + 1 == n) text += eol == 2 ? "\r\n" : "\n";
            }
            for (int k = 0; k < 4; ++k) text += forms[0];
            std::vector<float> got(static_cast<size_t>(n) + 4, -9.0f);
            fixed_fields_to_floats(text.data(), n, per_line, 16, eol, need_exponent, got.data());
            for (size_t past = static_cast<size_t>(n); past < got.size(); ++past)
              EXPECT_EQ(got[past], -9.0f) << per_line << " per line, " << n << " values: written past them";
            for (int64_t i = 0; i < n; ++i) {
              const char* f = fields[static_cast<size_t>(i)].data();
              const float want = need_exponent ? fixed_value(f, 16) : static_cast<float>(scan_real(f, 16));
              EXPECT_EQ(std::bit_cast<uint32_t>(got[static_cast<size_t>(i)]), std::bit_cast<uint32_t>(want))
                  << per_line << " per line, eol " << eol << ", " << n << " values, field " << i << " '" << f << "'";
            }
            if (HasFailure()) return;
          }
}

TEST_F(FixedColumns, ParallelConversionGivesTheSerialResult) {
  const int64_t n = 200003;
  test::FixedColumnWriter w(true);
  std::vector<double> values(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) values[static_cast<size_t>(i)] = std::sin(0.001 * static_cast<double>(i)) * 1e3;
  w.reals(values, 16, 5);
  std::vector<float> serial(static_cast<size_t>(n)), parallel(static_cast<size_t>(n));
  plat_pool_set_size(1);
  fixed_fields_to_floats(w.text().data(), n, 5, 16, 2, true, serial.data());
  plat_pool_set_size(PLAT_POOL_MAX);
  fixed_fields_to_floats(w.text().data(), n, 5, 16, 2, true, parallel.data());
  EXPECT_EQ(std::memcmp(serial.data(), parallel.data(), serial.size() * sizeof(float)), 0);
  EXPECT_FLOAT_EQ(serial[1000], static_cast<float>(std::sin(1.0) * 1e3));
  EXPECT_FLOAT_EQ(serial[static_cast<size_t>(n - 1)], static_cast<float>(values.back()));
}

}  // namespace
}  // namespace varnix
