// Wire primitives over the in-process link pair: raw and converting forms,
// the int rule, portable_float, chunk staging, 2-D arrays, capacities.
#include "server/core/wire.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "server/core/connections.h"
#include "server/core/platform.h"
#include "tests/support/link_pair.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

// Exercises the wire send and receive calls over a pair of linked in-process sockets, checking
// both the exact bytes sent and the values read back. The fixture resets the shared connection
// state around a test, and its drain helper reads the socket directly so that byte layout is
// judged apart from the receive calls. Two reference functions state the portable float format in
// plain arithmetic, and the float tests hold the library to them. Since draining consumes the
// stream, tests that check bytes and also a round trip send their data twice. Many tests loop over
// a native and a converting link, resetting state between the two.
class WirePrimitives : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_all_state(); }
  void TearDown() override { test::reset_all_state(); }

  // Every byte waiting on the link's socket, read raw (bypassing the primitives).
  static std::vector<unsigned char> drain(int link) {
    std::vector<unsigned char> out;
    // The socket descriptor is fetched once, and the loop then takes whatever is pending until
    // nothing is left. It does not wait for bytes still to come, so the sends under test must have
    // finished before this is called.
    int fd = ccfd(link);
    for (;;) {
      int n = plat_bytes_pending(fd);
      if (n <= 0) break;
      size_t at = out.size();
      // The buffer grows by the pending amount before the read and is trimmed to what was really
      // received, so a short or failed read leaves no zero bytes at the end to be mistaken for
      // data.
      out.resize(at + static_cast<size_t>(n));
      long got = plat_recv(fd, out.data() + at, static_cast<size_t>(n));
      out.resize(at + static_cast<size_t>(got > 0 ? got : 0));
      if (got <= 0) break;
    }
    return out;
  }
  // Takes ints so that a list can mix hex values, small counts and characters without narrowing
  // errors; the cast keeps the low eight bits of each.
  static std::vector<unsigned char> bytes(std::initializer_list<int> v) {
    std::vector<unsigned char> out;
    for (int b : v) out.push_back(static_cast<unsigned char>(b));
    return out;
  }
  // The links of a pair with the flags a test wants on both ends.
  static void set_flags(const test::LinkPair& p, int ints, int floats) {
    // Both ends are changed together because sender and receiver each consult their own table
    // entry; setting one alone would make them disagree about the byte form.
    for (int l : {p.server(), p.peer()}) {
      conn_table[static_cast<size_t>(l)].ints_native = ints;
      conn_table[static_cast<size_t>(l)].floats_native = floats;
    }
  }
};

// The literal encoding algorithm, in double precision with frexp, to hold the fast
// bit-level encoder to.
uint32_t reference_encode(float x) {
  double d = x;
  // The limits are exclusive, and a NaN fails all four comparisons, so zero, NaN, infinities and
  // out-of-range magnitudes share the word 0. What passes has a binary exponent between -66 and
  // 67, which fits the signed top byte.
  if (!((d > 1e-20 && d < 1e20) || (d < -1e-20 && d > -1e20))) return 0;
  int e = 0;
  // The magnitude of m lies in [0.5, 1). For 1.0f, m is 0.5 and e is 1; 0.5 * 8388607 is
  // 4194303.5, truncated to 0x3FFFFF, which gives the word 0x013FFFFF. For -1.0f the low 24 bits
  // of -4194303 are 0xC00001.
  double m = std::frexp(d, &e);
  int32_t mi = static_cast<int32_t>(m * 8388607.0);  // truncation toward zero
  return (static_cast<uint32_t>(e) << 24) | (static_cast<uint32_t>(mi) & 0xffffffu);
}

float reference_decode(uint32_t w) {
  int e = static_cast<int8_t>(w >> 24);
  int32_t m = static_cast<int32_t>(w << 8) >> 8;
  return static_cast<float>(std::ldexp(m / 8388607.0, e));
}

TEST_F(WirePrimitives, PortableFloatEdgeCasesEncodeAsDocumented) {
  EXPECT_EQ(portable_float_encode(1.0f), 0x013FFFFFu);
  EXPECT_EQ(portable_float_decode(0x013FFFFFu), 0.99999988f);
  EXPECT_EQ(portable_float_encode(-1.0f), 0x01C00001u);
  EXPECT_EQ(portable_float_encode(0.5f), 0x003FFFFFu);
  EXPECT_EQ(portable_float_encode(0.0f), 0u);
  EXPECT_EQ(portable_float_encode(-0.0f), 0u);
  // The float nearest to 1e-20 is slightly smaller than the double 1e-20, so it falls outside the
  // exclusive limit and encodes as 0, while the very next float up is inside. The pair pins the
  // lower boundary to a single float step.
  const float near_1e20_low = static_cast<float>(1e-20);
  ASSERT_LT(static_cast<double>(near_1e20_low), 1e-20);  // the nearest float lies below
  EXPECT_EQ(portable_float_encode(near_1e20_low), 0u);
  EXPECT_NE(portable_float_encode(std::nextafter(near_1e20_low, 1.0f)), 0u);
  // As a float, 1e20 rounds to a value slightly above the double 1e20, so it is already past the
  // upper limit.
  EXPECT_EQ(portable_float_encode(1e20f), 0u);
  EXPECT_EQ(portable_float_encode(-1e20f), 0u);
  EXPECT_EQ(portable_float_encode(std::numeric_limits<float>::infinity()), 0u);
  EXPECT_EQ(portable_float_encode(-std::numeric_limits<float>::infinity()), 0u);
  EXPECT_EQ(portable_float_encode(std::numeric_limits<float>::quiet_NaN()), 0u);
  EXPECT_EQ(portable_float_decode(0u), 0.0f);
}

TEST_F(WirePrimitives, PortableFloatFastPathAgreesWithTheLiteralAlgorithm) {
  // A walk over the bit patterns (every sign, exponent and a spread of mantissas).
  for (uint64_t b = 0; b <= 0xffffffffull; b += 0x000F4243ull) {
    float x = std::bit_cast<float>(static_cast<uint32_t>(b));
    ASSERT_EQ(portable_float_encode(x), reference_encode(x)) << std::hex << b;
    // The same counter now serves as a wire word in its own right, not as the encoding of x, so
    // the decoder also meets exponents and mantissas that the encoder does not produce.
    uint32_t w = static_cast<uint32_t>(b);
    float got = portable_float_decode(w);
    float want = reference_decode(w);
    // Comparing bit patterns instead of floats also tells 0.0f from -0.0f, which would compare
    // equal as values.
    ASSERT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(want)) << std::hex << b;
  }
  const float edge[] = {1.0f, -1.0f, 0.75f, 3.14159f, -2.5e-7f, 1.17e19f, 9.99e19f, -9.99e19f, 1.0001e-20f};
  for (float x : edge) EXPECT_EQ(portable_float_encode(x), reference_encode(x)) << x;
}

TEST_F(WirePrimitives, PortableFloatDecodeMatchesTheDivisionForEveryMantissa) {
  // The decoder multiplies by the reciprocal instead of dividing; over every 24-bit
  // mantissa, at an ordinary exponent and where the results are subnormal floats, that
  // must round to the same float as the literal division.
  for (int e : {0, -115, -128}) {
    for (uint32_t m = 0; m < (1u << 24); ++m) {
      // The shift keeps only the low byte of the exponent, so -115 becomes 0x8D in the top byte
      // and the mantissa fills the 24 bits below it.
      const uint32_t w = (static_cast<uint32_t>(e) << 24) | m;
      const float got = portable_float_decode(w);
      const float want = reference_decode(w);
      // This runs about 50 million times, so the words are compared with a plain if and the
      // failure message is built only on a mismatch.
      if (std::bit_cast<uint32_t>(got) != std::bit_cast<uint32_t>(want)) {
        FAIL() << "word " << std::hex << w;
      }
    }
  }
}

TEST_F(WirePrimitives, RawIntFloatAndStringRoundTrip) {
  test::LinkPair p;
  ASSERT_EQ(ccsint(p.server(), -123456), 0);
  ASSERT_EQ(ccsflt(p.server(), 3.25f), 0);
  ASSERT_EQ(ccsstr(p.server(), "hello", 0), 0);
  // On a native link the values travel as they lie in little-endian memory: -123456 is 0xFFFE1DC0,
  // 3.25f is 0x40500000, and the string is a four-byte length of 5 followed by its characters. The
  // drain empties the link, hence the second set of sends for the receive calls.
  EXPECT_EQ(drain(p.peer()),
            bytes({0xC0, 0x1D, 0xFE, 0xFF, 0x00, 0x00, 0x50, 0x40, 5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'}));
  ASSERT_EQ(ccsint(p.server(), -123456), 0);
  ASSERT_EQ(ccsflt(p.server(), 3.25f), 0);
  ASSERT_EQ(ccsstr(p.server(), "hello", 0), 0);
  int i = 0;
  float f = 0;
  char buf[16];
  int n = 0;
  EXPECT_EQ(ccrint(p.peer(), 1, &i), 0);
  EXPECT_EQ(ccrflt(p.peer(), 1, &f), 0);
  EXPECT_EQ(ccrstr(p.peer(), 1, buf, sizeof buf, &n), 0);
  EXPECT_EQ(i, -123456);
  EXPECT_EQ(f, 3.25f);
  // The text is rebuilt from the returned length, so the check does not depend on a terminator in
  // buf.
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "hello");
}

TEST_F(WirePrimitives, StagedIntsReadAsTheIntsAndArraysTheyStandFor) {
  for (bool converting : {false, true}) {
    test::LinkPair p(converting);
    // A count, an int array of that count, then a single int, laid out back to back.
    int words[] = {3, 10, -20, 30, 77};
    // ccsints_staged adds no framing of its own. The leading 3 is therefore taken by ccriar as the
    // array's count, the next three words as its values, and 77 is left for the single int read.
    ASSERT_EQ(ccsints_staged(p.server(), words, 5), 0);
    int vals[3] = {};
    int n = 0, last = 0;
    ASSERT_EQ(ccriar(p.peer(), 1, vals, 3, &n), 0) << converting;
    ASSERT_EQ(ccrint(p.peer(), 1, &last), 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(vals[0], 10);
    EXPECT_EQ(vals[1], -20);
    EXPECT_EQ(vals[2], 30);
    EXPECT_EQ(last, 77);
    EXPECT_EQ(p.pending_bytes(), 0);
  }
}

TEST_F(WirePrimitives, StringOfCountZeroSendsItsLengthWithoutTerminator) {
  test::LinkPair p;
  // The count argument 0 makes the sender measure the text itself; the length 3 goes out and the
  // closing zero byte does not.
  ASSERT_EQ(ccsstr(p.server(), "abc", 0), 0);
  EXPECT_EQ(drain(p.peer()), bytes({3, 0, 0, 0, 'a', 'b', 'c'}));
  // A count of 0 read: nothing more is read and the buffer is left alone.
  ASSERT_EQ(ccsint(p.server(), 0), 0);
  ASSERT_EQ(ccsint(p.server(), 77), 0);
  char buf[4] = {'x', 'y', 'z', 'w'};
  // Starting from -1 proves that the receive stores the length 0 and does not merely leave n
  // alone.
  int n = -1;
  EXPECT_EQ(ccrstr(p.peer(), 1, buf, sizeof buf, &n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(std::memcmp(buf, "xyzw", 4), 0);
  int v = 0;
  EXPECT_EQ(ccrint(p.peer(), 1, &v), 0);
  EXPECT_EQ(v, 77);
}

TEST_F(WirePrimitives, ConvertingLinkSendsIntsBigEndianAndFloatsAsPortableWords) {
  test::LinkPair p(true);
  ASSERT_EQ(ccsint(p.server(), 0x01020304), 0);
  ASSERT_EQ(ccsflt(p.server(), 1.0f), 0);
  // The float 1.0f becomes the portable word 0x013FFFFF and is then sent high byte first, like the
  // int before it.
  EXPECT_EQ(drain(p.peer()), bytes({1, 2, 3, 4, 0x01, 0x3F, 0xFF, 0xFF}));
  ASSERT_EQ(ccsint(p.server(), -7), 0);
  ASSERT_EQ(ccsflt(p.server(), -0.375f), 0);
  int i = 0;
  float f = 0;
  EXPECT_EQ(ccrint(p.peer(), 1, &i), 0);
  EXPECT_EQ(ccrflt(p.peer(), 1, &f), 0);
  EXPECT_EQ(i, -7);
  // The expected value goes through the encoder and decoder because truncating the mantissa may
  // change the number; comparing with -0.375f itself would demand more than the format keeps.
  EXPECT_EQ(f, portable_float_decode(portable_float_encode(-0.375f)));
}

TEST_F(WirePrimitives, SingleFloatFollowsTheIntRuleWhileArrayFloatsAreBigEndian) {
  test::LinkPair p;
  // Native ints with converted floats separates two rules that coincide on a fully native or fully
  // converting link. A single float is encoded and then sent as an int, so 0x013FFFFF goes out low
  // byte first here, whereas array values are big-endian whatever the int flag says.
  set_flags(p, 1, 0);
  ASSERT_EQ(ccsflt(p.server(), 1.0f), 0);
  const float one = 1.0f;
  ASSERT_EQ(ccsfar(p.server(), &one, 1), 0);
  EXPECT_EQ(drain(p.peer()), bytes({0xFF, 0xFF, 0x3F, 0x01,     // word in native order
                                    1, 0, 0, 0,                 // count: native int
                                    0x01, 0x3F, 0xFF, 0xFF}));  // array value: big-endian
}

TEST_F(WirePrimitives, IntArrayOnForeignLinkIsStagedInPiecesOfSixteenChunks) {
  test::LinkPair p(true);
  // One full stage plus 2500 values forces a second, partial piece, whose size shows up in the
  // trace as 2500 * 4 = 10000 bytes after the four-byte count.
  const int count = WIRE_STAGE_VALUES + 2500;
  std::vector<int> v(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) v[static_cast<size_t>(i)] = i * 7 - 3000;
  std::vector<int> trace;
  conn_trace_sends(&trace);
  ASSERT_EQ(ccsiar(p.server(), v.data(), count), 0);
  // Tracing is switched off before the drain and the later sends so that the recorded list holds
  // this one call only, and so that no pointer to the local vector outlives it.
  conn_trace_sends(nullptr);
  EXPECT_EQ(trace, (std::vector<int>{4, 4 * WIRE_STAGE_VALUES, 10000}));
  // The bytes are one big-endian value after the other, whatever the pieces.
  const std::vector<unsigned char> raw = drain(p.peer());
  ASSERT_EQ(raw.size(), 4u + 4u * static_cast<size_t>(count));
  // Index -1 stands for the count word at offset 0, so value i sits at offset 4 * (i + 1) and one
  // loop checks the header and the values alike.
  for (int i = -1; i < count; ++i) {
    const uint32_t w = static_cast<uint32_t>(i < 0 ? count : v[static_cast<size_t>(i)]);
    const unsigned char* b = raw.data() + 4 * (i + 1);
    ASSERT_EQ((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3], w) << i;
  }
  ASSERT_EQ(ccsiar(p.server(), v.data(), count), 0);
  std::vector<int> back(static_cast<size_t>(count));
  int n = 0;
  ASSERT_EQ(ccriar(p.peer(), 1, back.data(), count, &n), 0);
  EXPECT_EQ(n, count);
  EXPECT_EQ(back, v);
}

TEST_F(WirePrimitives, IntArrayOnNativeLinkIsOneHeaderAndOneWrite) {
  test::LinkPair p;
  std::vector<int> v(2500, 0x11223344);
  std::vector<int> trace;
  conn_trace_sends(&trace);
  ASSERT_EQ(ccsiar(p.server(), v.data(), 2500), 0);
  conn_trace_sends(nullptr);
  // No conversion means no staging: all 2500 values leave in a single write of 10000 bytes after
  // the count. The count is 0x09C4, so the first bytes are C4 09, and the lowest byte of a value,
  // 0x44, comes first at offset 4.
  EXPECT_EQ(trace, (std::vector<int>{4, 10000}));
  auto raw = drain(p.peer());
  ASSERT_EQ(raw.size(), 10004u);
  EXPECT_EQ(raw[0], 0xC4);
  EXPECT_EQ(raw[1], 0x09);
  EXPECT_EQ(raw[4], 0x44);
}

TEST_F(WirePrimitives, IntArrayOnForeignLinkIsBigEndianOnTheWire) {
  test::LinkPair p(true);
  const int v[2] = {1, 0x0A0B0C0D};
  ASSERT_EQ(ccsiar(p.server(), v, 2), 0);
  EXPECT_EQ(drain(p.peer()), bytes({0, 0, 0, 2, 0, 0, 0, 1, 0x0A, 0x0B, 0x0C, 0x0D}));
}

TEST_F(WirePrimitives, FloatArraysRoundTripRawAndConverted) {
  for (bool converting : {false, true}) {
    // The fixture resets only around the whole test, so the state left by the first kind of link
    // is cleared here before the second is set up.
    test::reset_all_state();
    test::LinkPair p(converting);
    std::vector<float> v(3000);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i) * 0.37f - 400.0f;
    std::vector<int> trace;
    conn_trace_sends(&trace);
    ASSERT_EQ(ccsfar(p.server(), v.data(), 3000), 0);
    ASSERT_EQ(ccsscal(p.server(), v.data(), 3000), 0);
    // ccsfar and ccsscal are framed alike, a count and then the values, which is why the trace
    // shows the same two sizes twice.
    conn_trace_sends(nullptr);
    // Converted values are staged 16 chunks at a time: 3000 of them go in one piece too.
    EXPECT_EQ(trace, (std::vector<int>{4, 12000, 4, 12000}));
    std::vector<float> a(3000), b(3000);
    int n1 = 0, n2 = 0;
    ASSERT_EQ(ccrfar(p.peer(), 1, a.data(), 3000, &n1), 0);
    ASSERT_EQ(ccrscal(p.peer(), 1, b.data(), 3000, &n2), 0);
    EXPECT_EQ(n1, 3000);
    EXPECT_EQ(n2, 3000);
    for (size_t i = 0; i < v.size(); ++i) {
      float want = converting ? portable_float_decode(portable_float_encode(v[i])) : v[i];
      ASSERT_EQ(a[i], want) << i;
      ASSERT_EQ(b[i], want) << i;
      if (converting) {
        // Truncation loses less than one unit of a mantissa of at least 4194303, a relative error
        // below 2.4e-7, and rounding to float adds up to 6e-8; the 3e-7 bound just covers both.
        ASSERT_NEAR(a[i], v[i], std::fabs(v[i]) * 3e-7f + 1e-30f);
      }
    }
  }
}

TEST_F(WirePrimitives, NegatedLinkIndexSendsWithoutTheCount) {
  test::LinkPair p;
  const int v[2] = {5, 6};
  const float f[1] = {2.0f};
  // A negative index selects the link of the same number but leaves out the count. Since -0 is 0,
  // link 0 cannot be marked this way, so the sending end must have a nonzero index. Only 12 bytes
  // arrive: 5, 6 and 2.0f as 0x40000000.
  ASSERT_EQ(ccsiar(-p.peer(), v, 2), 0);
  ASSERT_EQ(ccsfar(-p.peer(), f, 1), 0);
  EXPECT_EQ(drain(p.server()), bytes({5, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0x40}));
}

TEST_F(WirePrimitives, ArrayValuesWithoutTheirCountOnAnyLinkLeaveTheWordsAsTheyAre) {
  for (bool converting : {false, true}) {
    test::reset_all_state();
    test::LinkPair p(converting);
    const int v[2] = {1, 0x0A0B0C0D};
    const float f[1] = {1.0f};
    ASSERT_EQ(ccsiar_values(p.server(), v, 2), 0);
    ASSERT_EQ(ccsfar_values(p.server(), f, 1), 0);
    // On the converting link the bytes leave in swapped order while the caller's array must stay
    // as it was, so the conversion may not be done in place.
    EXPECT_EQ(v[1], 0x0A0B0C0D);
    EXPECT_EQ(drain(p.peer()), converting ? bytes({0, 0, 0, 1, 0x0A, 0x0B, 0x0C, 0x0D, 0x01, 0x3F, 0xFF, 0xFF})
                                          : bytes({1, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A, 0, 0, 0x80, 0x3F}));
  }
}

TEST_F(WirePrimitives, OverCapacityReceiveFailsAndTheNextValueStillReads) {
  for (bool converting : {false, true}) {
    test::reset_all_state();
    test::LinkPair p(converting);
    std::vector<int> v(100, 9);
    ASSERT_EQ(ccsiar(p.server(), v.data(), 100), 0);
    ASSERT_EQ(ccsstr(p.server(), "a longer string", 0), 0);
    std::vector<float> fv(5000, 1.5f);
    ASSERT_EQ(ccsfar(p.server(), fv.data(), 5000), 0);
    // This int sits behind three oversized messages. It reads back as 4242 only if each failed
    // receive consumed its whole payload, for instance all 400 bytes of the int array and not just
    // the 40 that fit.
    ASSERT_EQ(ccsint(p.server(), 4242), 0);
    int small[10];
    char s[4];
    float fs[10];
    int n = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ccriar(p.peer(), 1, small, 10, &n), -1);
    EXPECT_EQ(ccrstr(p.peer(), 1, s, sizeof s, &n), -1);
    EXPECT_EQ(ccrfar(p.peer(), 1, fs, 10, &n), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ccriar"), std::string::npos);
    int next = 0;
    EXPECT_EQ(ccrint(p.peer(), 1, &next), 0);
    EXPECT_EQ(next, 4242);
  }
}

TEST_F(WirePrimitives, NegativeAnnouncedCountFails) {
  test::LinkPair p;
  ASSERT_EQ(ccsint(p.server(), -5), 0);
  ASSERT_EQ(ccsint(p.server(), 11), 0);
  int buf[4];
  int n = 0;
  testing::internal::CaptureStderr();
  // A negative count has no values behind it to skip, so only the count word is consumed and the
  // next read finds 11.
  EXPECT_EQ(ccriar(p.peer(), 1, buf, 4, &n), -1);
  testing::internal::GetCapturedStderr();
  int next = 0;
  EXPECT_EQ(ccrint(p.peer(), 1, &next), 0);
  EXPECT_EQ(next, 11);
}

TEST_F(WirePrimitives, TwoDimensionalArraysStageRowsInChunks) {
  for (bool converting : {false, true}) {
    test::reset_all_state();
    test::LinkPair p(converting);
    const int rows = 3, cols = 7000;  // 21000 values: one stage of 16 chunks and the rest
    std::vector<std::vector<float>> m(rows, std::vector<float>(cols));
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
        m[static_cast<size_t>(r)][static_cast<size_t>(c)] = static_cast<float>(r * 1000 + c) + 0.5f;
    // The rows are separate allocations, so the sender has to gather them through this pointer
    // table. The stage is filled by value count, not by row, which is why three rows leave in two
    // writes after the two shape words.
    const float* rp[rows] = {m[0].data(), m[1].data(), m[2].data()};
    std::vector<int> trace;
    conn_trace_sends(&trace);
    ASSERT_EQ(ccsfl2(p.server(), rp, rows, cols), 0);
    conn_trace_sends(nullptr);
    EXPECT_EQ(trace, (std::vector<int>{4, 4, 4 * WIRE_STAGE_VALUES, 4 * (rows * cols - WIRE_STAGE_VALUES)}));
    std::vector<std::vector<float>> back(rows, std::vector<float>(cols));
    float* bp[rows] = {back[0].data(), back[1].data(), back[2].data()};
    ASSERT_EQ(ccrfl2(p.peer(), 1, bp, rows, cols), 0);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        float v = m[static_cast<size_t>(r)][static_cast<size_t>(c)];
        float want = converting ? portable_float_decode(portable_float_encode(v)) : v;
        ASSERT_EQ(back[static_cast<size_t>(r)][static_cast<size_t>(c)], want);
      }
  }
}

TEST_F(WirePrimitives, TwoDimensionalShapeMismatchFailsWithoutReadingValues) {
  test::LinkPair p;
  float cells[12];
  for (int i = 0; i < 12; ++i) cells[i] = static_cast<float>(i);
  const float* rp[3] = {cells, cells + 4, cells + 8};
  // Both shapes hold 12 values, so comparing totals would accept this; rows and columns have to be
  // compared one by one.
  ASSERT_EQ(ccsfl2(p.server(), rp, 3, 4), 0);
  float dst[12];
  float* dp[4] = {dst, dst + 3, dst + 6, dst + 9};
  testing::internal::CaptureStderr();
  EXPECT_EQ(ccrfl2(p.peer(), 1, dp, 4, 3), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "ccrfl2: Expected Rows and/or Columns doesn't match sender.\n");
  // The eight header bytes are consumed but the 12 * 4 value bytes stay, so after this failure the
  // stream is not at a message boundary. ccrfl2_packed_in_step behaves differently and drops them.
  EXPECT_EQ(p.pending_bytes(), 48);  // the 12 values are still there
}

TEST_F(WirePrimitives, TwoDimensionalHeaderOfTheLargestShapeIsRefusedWithoutOverflow) {
  // Rows and columns at the int limit announce more bytes than 64 bits count; the
  // receive refuses the shape, drops what the link still holds and ends at its close.
  const std::array<int, 2> shapes[] = {{INT_MAX, INT_MAX}, {INT_MAX, 5}};
  for (const std::array<int, 2>& shape : shapes) {
    test::LinkPair p;
    ASSERT_EQ(ccsint(p.server(), shape[0]), 0);
    ASSERT_EQ(ccsint(p.server(), shape[1]), 0);
    // Closing the sender means that a receive which goes on reading meets the end of the stream
    // instead of waiting for values that never come.
    ccclose(p.server());
    float dst[6];
    float* dp[2] = {dst, dst + 3};
    testing::internal::CaptureStderr();
    EXPECT_EQ(ccrfl2(p.peer(), 1, dp, 2, 3), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Expected Rows and/or Columns"), std::string::npos);
  }
}

TEST_F(WirePrimitives, InStepTwoDimensionalReceiveDropsWhatItCannotTake) {
  test::LinkPair p;
  const float rows[2][3] = {{1, 2, 3}, {4, 5, 6}};
  float dst[4][3] = {};
  // Fewer rows than expected, then rows with nowhere to go: read and dropped, -1.
  ASSERT_EQ(ccsfl2_packed(p.server(), rows, 2, 3), 0);
  ASSERT_EQ(ccsfl2_packed(p.server(), rows, 2, 3), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ccrfl2_packed_in_step(p.peer(), 1, dst, 4, 3), -1);
  // The shape matches here and only the destination is missing; the values must still be read off
  // the link, or the following send would be misread.
  EXPECT_EQ(ccrfl2_packed_in_step(p.peer(), 1, nullptr, 2, 3), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(p.pending_bytes(), 0);
  EXPECT_EQ(dst[0][0], 0.0f);
  // The expected shape is received as ccrfl2_packed receives it.
  ASSERT_EQ(ccsfl2_packed(p.server(), rows, 2, 3), 0);
  EXPECT_EQ(ccrfl2_packed_in_step(p.peer(), 1, dst, 2, 3), 0);
  EXPECT_EQ(dst[1][2], 6.0f);
}

// A growing receive asks for room a stage at a time, never past what has arrived, and
// keeps the stream in step when the shape differs or the room cannot be had.
TEST_F(WirePrimitives, GrowingReceivesAskForRoomOnlyAsTheValuesArrive) {
  for (bool converting : {false, true}) {
    SCOPED_TRACE(converting);
    test::reset_all_state();
    test::LinkPair p(converting);
    // Both messages are a little over one stage long: 6000 rows make 18000 floats, so each receive
    // has to ask for room twice.
    constexpr int kRows = 6000, kFloats = 17000;
    std::vector<std::array<float, 3>> rows(kRows);
    for (int r = 0; r < kRows; ++r) rows[static_cast<size_t>(r)] = {float(r), float(r) + 0.5f, -float(r)};
    std::vector<float> floats(kFloats);
    for (int i = 0; i < kFloats; ++i) floats[static_cast<size_t>(i)] = float(i) * 0.25f;
    auto at = [&](float x) { return converting ? portable_float_decode(portable_float_encode(x)) : x; };
    ASSERT_EQ(ccsfl2_packed(p.server(), reinterpret_cast<const float(*)[3]>(rows.data()), kRows, 3), 0);
    ASSERT_EQ(ccsfar(p.server(), floats.data(), kFloats), 0);
    std::vector<std::array<float, 3>> got_rows;
    std::vector<float> got_floats;
    std::vector<int> asked_rows, asked_floats;
    // The argument is the total number of rows to hold so far, not an increment. Resizing keeps
    // the rows already received but may move them, so the receiver must go on with the pointer
    // returned by the latest call.
    const PackedRowsRoom row_room = [&](int n) {
      asked_rows.push_back(n);
      got_rows.resize(static_cast<size_t>(n));
      return reinterpret_cast<float(*)[3]>(got_rows.data());
    };
    const FloatsRoom float_room = [&](int n) {
      asked_floats.push_back(n);
      got_floats.resize(static_cast<size_t>(n));
      return got_floats.data();
    };
    ASSERT_EQ(ccrfl2_packed_growing(p.peer(), 1, kRows, 3, row_room), 0);
    int count = 0;
    ASSERT_EQ(ccrfar_growing(p.peer(), 1, kFloats, &count, float_room), 0);
    EXPECT_EQ(count, kFloats);
    // Room is asked in whole rows, so the first request is the stage size divided by three,
    // rounded down, and the second is the full count.
    EXPECT_EQ(asked_rows, (std::vector<int>{WIRE_STAGE_VALUES / 3, kRows}));
    EXPECT_EQ(asked_floats, (std::vector<int>{WIRE_STAGE_VALUES, kFloats}));
    // The two middle indices are the last row of the first stage and the first row of the second,
    // where a wrong offset would show.
    for (int r : {0, WIRE_STAGE_VALUES / 3 - 1, WIRE_STAGE_VALUES / 3, kRows - 1})
      for (size_t c = 0; c < 3; ++c)
        EXPECT_EQ(got_rows[static_cast<size_t>(r)][c], at(rows[static_cast<size_t>(r)][c])) << r;
    EXPECT_EQ(got_floats.back(), at(floats.back()));

    // Another shape, more floats than the capacity, and room refused on the second
    // stage: -1, no room asked past the first stage, the stream in step.
    ASSERT_EQ(ccsfl2_packed(p.server(), reinterpret_cast<const float(*)[3]>(rows.data()), kRows, 3), 0);
    ASSERT_EQ(ccsfar(p.server(), floats.data(), kFloats), 0);
    ASSERT_EQ(ccsfl2_packed(p.server(), reinterpret_cast<const float(*)[3]>(rows.data()), kRows, 3), 0);
    ASSERT_EQ(ccsint(p.server(), 77), 0);
    asked_rows.clear();
    asked_floats.clear();
    testing::internal::CaptureStderr();
    // The expected row count would need 3221225472 bytes, more than an int can express. The
    // sender's 6000 rows do not match it, so the call must fail before it asks for any room.
    EXPECT_EQ(ccrfl2_packed_growing(p.peer(), 1, 0x10000000, 3, row_room), -1);
    EXPECT_EQ(ccrfar_growing(p.peer(), 1, 10, &count, float_room), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(asked_rows.empty());
    EXPECT_TRUE(asked_floats.empty());
    const PackedRowsRoom first_only = [&](int n) -> float(*)[3] {
      asked_rows.push_back(n);
      // The size is tested after this lambda's own push. The first call sees 1 and passes on to
      // row_room, which pushes again; the second call sees 3 and refuses. That makes three entries
      // for two requests.
      return asked_rows.size() == 1 ? row_room(n) : nullptr;
    };
    EXPECT_EQ(ccrfl2_packed_growing(p.peer(), 1, kRows, 3, first_only), -1);
    EXPECT_EQ(asked_rows.size(), 3u);  // its own two asks and the one it passed on
    int next = 0;
    ASSERT_EQ(ccrint(p.peer(), 1, &next), 0);
    EXPECT_EQ(next, 77);
    EXPECT_EQ(p.pending_bytes(), 0);
  }
}

// A table of a few entries answers a list of many: the head of the list is kept and the
// rest dropped; the answer's tail is padding, sent without a buffer of its size.
TEST_F(WirePrimitives, PrefixReceivesKeepTheHeadAndPaddedSendsFillTheTail) {
  for (bool converting : {false, true}) {
    SCOPED_TRACE(converting);
    test::reset_all_state();
    test::LinkPair p(converting);
    std::vector<int> list(20000);
    for (int i = 0; i < 20000; ++i) list[static_cast<size_t>(i)] = i * 3 - 7;
    ASSERT_EQ(ccsiar(p.server(), list.data(), 20000), 0);
    ASSERT_EQ(ccsiar(p.server(), list.data(), 2), 0);
    ASSERT_EQ(ccsint(p.server(), -4), 0);
    int head[5] = {};
    int count = 0;
    ASSERT_EQ(ccriar_prefix(p.peer(), 1, head, 5, &count), 0);
    // The count reported is what the sender announced, not the five values kept, so a caller can
    // tell that the list was cut.
    EXPECT_EQ(count, 20000);
    EXPECT_EQ(head[4], list[4]);
    ASSERT_EQ(ccriar_prefix(p.peer(), 1, head, 5, &count), 0);  // fewer than kept
    EXPECT_EQ(count, 2);
    EXPECT_EQ(head[1], list[1]);
    EXPECT_EQ(ccriar_prefix(p.peer(), 1, head, 5, &count), -1);  // a negative count
    // The negative count is stored even though the call fails, so the caller can see what was
    // announced.
    EXPECT_EQ(count, -4);
    EXPECT_EQ(p.pending_bytes(), 0);

    const float fhead[2] = {1.5f, -2.0f};
    // The receiver sees one ordinary list of 3000: two values from head, then 2998 copies of 9.
    ASSERT_EQ(ccsiar_padded(p.server(), head, 2, 9, 3000), 0);
    ASSERT_EQ(ccsfar_padded(p.server(), fhead, 2, 0.0f, 3000), 0);
    std::vector<int> ints(3000);
    std::vector<float> floats(3000);
    ASSERT_EQ(ccriar(p.peer(), 1, ints.data(), 3000, &count), 0);
    EXPECT_EQ(count, 3000);
    ASSERT_EQ(ccrfar(p.peer(), 1, floats.data(), 3000, &count), 0);
    EXPECT_EQ(ints[0], list[0]);
    EXPECT_EQ(ints[1], list[1]);
    EXPECT_EQ(ints[2], 9);
    EXPECT_EQ(ints[2999], 9);
    EXPECT_EQ(floats[1], converting ? portable_float_decode(portable_float_encode(-2.0f)) : -2.0f);
    EXPECT_EQ(floats[2999], 0.0f);
    EXPECT_EQ(ccsiar_padded(p.server(), head, 4, 0, 3), -1);  // more kept than sent
    // The impossible request is rejected before anything is written; a count already sent would
    // leave the receiver waiting for values.
    EXPECT_EQ(p.pending_bytes(), 0);
  }
}

TEST_F(WirePrimitives, EmptyTwoDimensionalArrayIsReceivedWithZero) {
  test::LinkPair p;
  // With no rows only the two shape words travel, and neither side may touch its null row table.
  ASSERT_EQ(ccsfl2(p.server(), nullptr, 0, 5), 0);
  EXPECT_EQ(ccrfl2(p.peer(), 1, nullptr, 0, 5), 0);
  EXPECT_EQ(p.pending_bytes(), 0);
}

TEST_F(WirePrimitives, PackedRowsSendTheirFirstColumns) {
  for (bool converting : {false, true}) {
    test::reset_all_state();
    test::LinkPair p(converting);
    float rows[4][3];
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 3; ++c) rows[r][c] = static_cast<float>(r * 10 + c);
    // Rows are three floats wide in memory but only two columns are sent. The sender skips the
    // third float of each row, and the receiver keeps the same stride, leaving column 2 at its
    // initial zero.
    ASSERT_EQ(ccsfl2_packed(p.server(), rows, 4, 2), 0);
    float back[4][3] = {};
    ASSERT_EQ(ccrfl2_packed(p.peer(), 1, back, 4, 2), 0);
    for (int r = 0; r < 4; ++r) {
      // The multiplication by 1 or 0 and the added term choose between the converted value and the
      // raw one; exactly one of them counts for a given link.
      EXPECT_EQ(back[r][0], portable_float_decode(portable_float_encode(rows[r][0])) * (converting ? 1 : 0) +
                                (converting ? 0 : rows[r][0]));
      EXPECT_EQ(back[r][2], 0.0f);
    }
    EXPECT_EQ(back[3][1], converting ? portable_float_decode(portable_float_encode(31.0f)) : 31.0f);
  }
}

TEST_F(WirePrimitives, SocketVectorsAreComponentMajorWithALeadingThree) {
  test::LinkPair p;
  const float v[2][3] = {{1, 2, 3}, {4, 5, 6}};
  ASSERT_EQ(ccsnvec(p.server(), v, 2), 0);
  auto raw = drain(p.peer());
  ASSERT_EQ(raw.size(), 32u);
  int head[2];
  float vals[6];
  std::memcpy(head, raw.data(), 8);
  std::memcpy(vals, raw.data() + 8, 24);
  EXPECT_EQ(head[0], 3);
  EXPECT_EQ(head[1], 2);
  // All first components come first, then the second and third ones, so {1,2,3},{4,5,6} travels as
  // 1 4 2 5 3 6 behind the words 3 and 2.
  const float want[6] = {1, 4, 2, 5, 3, 6};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(vals[i], want[i]);

  ASSERT_EQ(ccsnvec(p.server(), v, 2), 0);
  float back[2][3] = {};
  ASSERT_EQ(ccrnvec(p.peer(), 1, back, 2), 0);
  EXPECT_EQ(std::memcmp(back, v, sizeof v), 0);

  ASSERT_EQ(ccsnvec(p.server(), v, 2), 0);
  testing::internal::CaptureStderr();
  // Two vectors were sent and room for one is offered; the count must match exactly, so the
  // receive fails instead of filling what fits.
  EXPECT_EQ(ccrnvec(p.peer(), 1, back, 1), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "sccrnvec: Expected Rows and/or Columns doesn't match sender.\n");
}

TEST_F(WirePrimitives, ConvertedVectorsRoundTrip) {
  test::LinkPair p(true);
  const float v[3][3] = {{1.5f, -2, 3}, {4, 5e-3f, 6e10f}, {0, -8, 9}};
  ASSERT_EQ(ccsnvec(p.server(), v, 3), 0);
  float back[3][3] = {};
  ASSERT_EQ(ccrnvec(p.peer(), 1, back, 3), 0);
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(back[i][c], portable_float_decode(portable_float_encode(v[i][c])));
}

TEST_F(WirePrimitives, PollReceiveWithNothingPendingReturnsOne) {
  test::LinkPair p;
  int v = 0;
  testing::internal::CaptureStderr();
  // With 0 as the second argument the receive looks once and returns 1 when nothing is pending,
  // distinct from 0 for a value read and -1 for a failure. The other tests pass 1.
  EXPECT_EQ(ccrint(p.peer(), 0, &v), 1);
  char buf[8];
  int n = 0;
  EXPECT_EQ(ccrstr(p.peer(), 0, buf, 8, &n), 1);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(ccsint(p.server(), 5), 0);
  EXPECT_EQ(ccrint(p.peer(), 0, &v), 0);
  EXPECT_EQ(v, 5);
}

}  // namespace
}  // namespace varnix
