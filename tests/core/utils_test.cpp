// Small utilities: pair stack, random source, home folder and "~" expansion,
// elapsed-time clock.
#include "server/core/utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "server/core/alloc.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

// Sets or unsets an environment variable for one test and puts it back afterwards.
class ScopedEnv {
 public:
  // The old value is copied before the change, since setenv may invalidate the pointer from
  // getenv. A null `value` unsets the variable.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  // Holds nothing when the variable was unset, which differs from one set to "": the destructor
  // then unsets it instead of leaving an empty value.
  std::optional<std::string> old_;
};

// The pair stack is shared state, so each test starts from a reset and st_init(), which leaves one
// chunk and top -1. A chunk holds 8 pairs; chunks are numbered from 1, and the top is the index of
// the last used slot in the current chunk.
class PairStack : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    ASSERT_EQ(st_init(), 1);
  }
  void TearDown() override { test::reset_all_state(); }
};

TEST_F(PairStack, EightPushesAndPopsStayInOneChunk) {
  for (int i = 0; i < 8; ++i) ASSERT_EQ(st_push(i, 100 + i), 1);
  EXPECT_EQ(st_chunk_count(), 1);
  EXPECT_EQ(st_current_top(), 7);
  int item = 0, value = 0;
  for (int i = 7; i >= 0; --i) {
    ASSERT_EQ(st_pop(&item, &value), 1);
    EXPECT_EQ(item, i);
    EXPECT_EQ(value, 100 + i);
  }
  EXPECT_EQ(st_pop(&item, &value), 0);
  EXPECT_EQ(st_chunk_count(), 1);
}

TEST_F(PairStack, NinthPushCreatesASecondChunkAndPopsComeBackLastInFirstOut) {
  for (int i = 0; i < 9; ++i) ASSERT_EQ(st_push(i, -i), 1);
  EXPECT_EQ(st_chunk_count(), 2);
  EXPECT_EQ(st_current_chunk(), 2);
  EXPECT_EQ(st_current_top(), 0);
  int item = 0, value = 0;
  ASSERT_EQ(st_pop(&item, &value), 1);
  EXPECT_EQ(item, 8);
  EXPECT_EQ(value, -8);
  // Emptying the second chunk moves back to the first with top 7.
  EXPECT_EQ(st_current_chunk(), 1);
  EXPECT_EQ(st_current_top(), 7);
  for (int i = 7; i >= 0; --i) {
    ASSERT_EQ(st_pop(&item, &value), 1);
    EXPECT_EQ(item, i);
  }
  EXPECT_EQ(st_pop(&item, &value), 0);
}

TEST_F(PairStack, PopOnAnEmptyStackReturnsZeroAndChangesNothing) {
  int item = 55, value = 66;
  EXPECT_EQ(st_pop(&item, &value), 0);
  EXPECT_EQ(item, 55);
  EXPECT_EQ(value, 66);
  EXPECT_EQ(st_chunk_count(), 1);
  EXPECT_EQ(st_current_top(), -1);
  // A push after the failed pop must come back intact, which shows that the top did not slip below
  // -1.
  ASSERT_EQ(st_push(1, 2), 1);
  ASSERT_EQ(st_pop(&item, &value), 1);
  EXPECT_EQ(item, 1);
}

TEST_F(PairStack, RefillingReusesTheChunksAbove) {
  int item = 0, value = 0;
  // Sixteen pairs fill two chunks exactly. Popping them all keeps both allocated, so the refill
  // crosses from the first chunk to the second without asking for memory.
  for (int i = 0; i < 16; ++i) ASSERT_EQ(st_push(i, i), 1);
  for (int i = 0; i < 16; ++i) ASSERT_EQ(st_pop(&item, &value), 1);
  EXPECT_EQ(st_chunk_count(), 2);
  // Any allocation from here on fails: pushing 16 again must not need one.
  alloc_fail_after(1);
  for (int i = 0; i < 16; ++i) ASSERT_EQ(st_push(i, i), 1);
  alloc_fail_after(0);
  EXPECT_EQ(st_chunk_count(), 2);
}

TEST_F(PairStack, FailedExpansionPushesNothing) {
  // Eight pairs fill the only chunk, so the ninth push must allocate and meets the injected
  // failure. The position stays at chunk 1, top 7, and the next pop still returns the eighth pair.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(st_push(i, i), 1);
  alloc_fail_after(1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(st_push(8, 8), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "st_expand:  Allocation of stack failed\n");
  EXPECT_EQ(st_current_chunk(), 1);
  EXPECT_EQ(st_current_top(), 7);
  int item = 0, value = 0;
  ASSERT_EQ(st_pop(&item, &value), 1);
  EXPECT_EQ(item, 7);
}

TEST_F(PairStack, FailedInitSaysSo) {
  // The fixture has already set up a stack, so it is freed first to make st_init() allocate.
  // Without a stack a push gives -1, whereas a pop gives 0.
  st_free();
  alloc_fail_after(1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(st_init(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "st_init():  Allocation of stack failed\n");
  EXPECT_EQ(st_push(1, 1), -1);
}

TEST_F(PairStack, DumpOfTenPairsShowsBothChunks) {
  for (int i = 0; i < 10; ++i) ASSERT_EQ(st_push(i, 10 * i), 1);
  testing::internal::CaptureStdout();
  st_dump();
  std::string out = testing::internal::GetCapturedStdout();
  std::string want;
  char line[64];
  for (int i = 0; i < 8; ++i) {
    // The columns are chunk, slot, value and item, with the value ahead of the item: the ninth
    // pair, 8 with 80, prints as 2, 0, 80, 8. A separator line follows each chunk, the last
    // included.
    std::snprintf(line, sizeof line, "%4d %4d %4d %4d\n", 1, i, 10 * i, i);
    want += line;
  }
  want += "=======\n";
  for (int i = 0; i < 2; ++i) {
    std::snprintf(line, sizeof line, "%4d %4d %4d %4d\n", 2, i, 10 * (8 + i), 8 + i);
    want += line;
  }
  want += "=======\n";
  EXPECT_EQ(out, want);
  // The current position is unchanged.
  EXPECT_EQ(st_current_chunk(), 2);
  EXPECT_EQ(st_current_top(), 1);
}

TEST_F(PairStack, FreeThenInitStartsOver) {
  // Twenty pairs span three chunks (8, 8 and 4), so st_free() has more than one to release.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(st_push(i, i), 1);
  st_free();
  EXPECT_EQ(st_chunk_count(), 0);
  int item, value;
  EXPECT_EQ(st_pop(&item, &value), 0);
  ASSERT_EQ(st_init(), 1);
  EXPECT_EQ(st_chunk_count(), 1);
  EXPECT_EQ(st_pop(&item, &value), 0);
}

class SmallUtilities : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_all_state(); }
  void TearDown() override { test::reset_all_state(); }
};

TEST_F(SmallUtilities, RandomUnitIsInRangeAndRepeatsFromTheSameState) {
  // Two states with one seed must give the same numbers, so the result may depend on nothing but
  // the state passed in. The fixed seed also makes the check of the mean repeatable.
  uint32_t a = 12345, b = 12345;
  double sum = 0;
  for (int i = 0; i < 100000; ++i) {
    float x = random_unit(&a);
    ASSERT_GE(x, 0.0f);
    ASSERT_LT(x, 1.0f);
    ASSERT_EQ(x, random_unit(&b));
    sum += x;
  }
  EXPECT_NEAR(sum / 100000, 0.5, 0.01);
  // A state of 0 must move on too; a purely multiplicative generator would stay at 0 for ever.
  uint32_t z = 0;
  float first = random_unit(&z);
  EXPECT_NE(first, random_unit(&z));
}

TEST_F(SmallUtilities, LoneTildeGivesTheHomeFolder) {
  ScopedEnv home("HOME", "/home/someone");
  char out[500];
  // The result is the length without the closing zero: 13 for the home folder, and for the longer
  // name 13 + 12 = 25, since the tilde itself goes.
  EXPECT_EQ(expand_file_name("~", 1, out, sizeof out), 13);
  EXPECT_STREQ(out, "/home/someone");
  EXPECT_EQ(expand_file_name("~/data/x.case", 13, out, sizeof out), 25);
  EXPECT_STREQ(out, "/home/someone/data/x.case");
}

TEST_F(SmallUtilities, TildeBeforeAUserNameIsNotInterpreted) {
  ScopedEnv home("HOME", "/h");
  char out[500];
  // Only the leading tilde is replaced and the rest is appended as it stands: "/h" plus "bob/f"
  // makes 7 characters.
  EXPECT_EQ(expand_file_name("~bob/f", 6, out, sizeof out), 7);
  EXPECT_STREQ(out, "/hbob/f");
  // A tilde elsewhere stays.
  EXPECT_EQ(expand_file_name("a~b", 3, out, sizeof out), 3);
  EXPECT_STREQ(out, "a~b");
}

TEST_F(SmallUtilities, RootHomeOrNoHomeDropsTheTilde) {
  char out[500];
  {
    // A home of "/" put in front of "/etc" would give "//etc", so it adds nothing here.
    ScopedEnv home("HOME", "/");
    EXPECT_EQ(expand_file_name("~/etc", 5, out, sizeof out), 4);
    EXPECT_STREQ(out, "/etc");
  }
  {
    ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(get_home_dir(out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(expand_file_name("~/etc", 5, out, sizeof out), 4);
    EXPECT_STREQ(out, "/etc");
  }
}

TEST_F(SmallUtilities, ExpansionExactlyAsLongAsTheCapacityIsRefused) {
  ScopedEnv home("HOME", "/abc");
  char out[16];
  std::memcpy(out, "untouched", 10);
  // "~/0123456789a" expands to "/abc/0123456789a": 16 characters in a 16-byte buffer.
  EXPECT_EQ(expand_file_name("~/0123456789a", 13, out, 16), -2);
  EXPECT_STREQ(out, "untouched");
  // Fifteen characters and the zero fill the 16 bytes exactly, the longest result that fits.
  EXPECT_EQ(expand_file_name("~/0123456789", 12, out, 16), 15);
  EXPECT_STREQ(out, "/abc/0123456789");
}

TEST_F(SmallUtilities, EmptyNameIsRefused) {
  char out[500];
  EXPECT_EQ(expand_file_name("", 0, out, sizeof out), -1);
  // A length of 4 does not help: a name whose first byte is zero counts as empty.
  EXPECT_EQ(expand_file_name("\0abc", 4, out, sizeof out), -1);
}

TEST_F(SmallUtilities, OverlongNamesAndHomesAreRefused) {
  std::string longname(600, 'x');
  // The buffer could hold both results, 600 and 523 characters, so the refusals come from limits
  // on the name and on the home folder themselves.
  char out[1000];
  EXPECT_EQ(expand_file_name(longname.c_str(), 600, out, sizeof out), -2);
  std::string longhome = "/" + std::string(520, 'h');
  ScopedEnv home("HOME", longhome.c_str());
  EXPECT_EQ(get_home_dir(out, 500), -1);
  EXPECT_EQ(expand_file_name("~/a", 3, out, sizeof out), -2);
}

TEST_F(SmallUtilities, ElapsedSecondsMeasuresFromThePreviousCall) {
  elapsed_seconds();
  float quick = elapsed_seconds();
  EXPECT_GE(quick, 0.0f);
  EXPECT_LT(quick, 0.5f);
  testing::internal::CaptureStdout();
  print_elapsed("load ", "\n");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("load (", 0), 0u);
  EXPECT_NE(out.find(" sec)\n"), std::string::npos);
  dispatch_window_messages();  // nothing to pump; must simply return
}

TEST(NameTrims, TrimSanitizeAndCut) {
  char out[32];
  EXPECT_EQ(trim_char("     ", out, ' '), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(trim_char("__ab_", out, '_', 2), 1) << "the bound keeps room for the zero";
  EXPECT_STREQ(out, "a");
  EXPECT_EQ(trim_space(" \t x y \n", out), 3);
  EXPECT_STREQ(out, "x y");
  char name[] = "a b(c)*-d";
  EXPECT_EQ(sanitize_name(name), 1);
  EXPECT_STREQ(name, "a_b_c___d");
  char s[] = "abc#def";
  EXPECT_EQ(cut_at_chars(s, "#"), 3);
  // The cut at index 3 clears what follows as well: index 5 held 'e'.
  EXPECT_EQ(s[5], '\0');
}

// A fixed field holds the text's bytes and NUL bytes after them, never a byte past its
// size and never what the buffer held before; a terminated copy always keeps its zero.
TEST_F(SmallUtilities, FixedFieldsAndTerminatedCopiesCutAtTheirSizeAndPadWithZeros) {
  struct Case {
    const char* text;
    const char* field;  // the field's 8 bytes, then the copy's 8-byte buffer
    const char* copy;
    size_t copied;
  };
  const Case cases[] = {
      {"abc", "abc\0\0\0\0\0", "abc\0\0\0\0\0", 3},    {"abcdefg", "abcdefg\0", "abcdefg\0", 7},
      {"abcdefgh", "abcdefgh", "abcdefg\0", 7},      // fills the field: no terminator in it
      {"abcdefghijkl", "abcdefgh", "abcdefg\0", 7},  // cut at the size
      {"", "\0\0\0\0\0\0\0\0", "\0\0\0\0\0\0\0\0", 0}, {nullptr, "\0\0\0\0\0\0\0\0", "\0\0\0\0\0\0\0\0", 0},
  };
  for (const Case& c : cases) {
    const std::string label = c.text != nullptr ? c.text : "(null)";
    char field[10];
    std::memset(field, 'x', sizeof field);
    put_fixed_field(field, 8, c.text);
    // Both sides are built with an explicit length, since a string made from a plain pointer would
    // stop at the first zero and hide the padding.
    EXPECT_EQ(std::string(field, 8), std::string(c.field, 8)) << label;
    EXPECT_EQ(std::string(field + 8, 2), "xx") << label << ": nothing past the field";
    char out[10];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(copy_text(out, 8, c.text), c.copied) << label;
    EXPECT_EQ(std::string(out, 8), std::string(c.copy, 8)) << label;
    EXPECT_EQ(std::string(out + 8, 2), "xx") << label << ": nothing past the buffer";
  }
  char none = 'x';
  // With no capacity there is no room even for the zero, so nothing is written.
  EXPECT_EQ(copy_text(&none, 0, "abc"), 0u);
  EXPECT_EQ(none, 'x');
}

}  // namespace
}  // namespace varnix
