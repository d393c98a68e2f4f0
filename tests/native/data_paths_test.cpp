/*
 * Checks the data directory, path joining and description strings through the globals they fill,
 * data_dir and description_strings. Where a client takes part, a link pair stands in for it: input
 * is written to the peer before the call that reads it, and output is read from the peer after the
 * call that sends it. Because the state is global, the fixture resets it before each test.
 */
#include "server/native/data_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "server/core/wire.h"
#include "tests/support/link_pair.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

class DataPaths : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_all_state(); }
};

TEST_F(DataPaths, SetFilePathExpandsHomeAndMakeDataPathJoins) {
  test::LinkPair lp;
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  ASSERT_EQ(ccsstr(lp.peer(), "~/data", 6), 0);
  set_file_path();
  EXPECT_EQ(std::string(data_dir), std::string(home) + "/data");

  ASSERT_EQ(ccsstr(lp.peer(), "rel", 3), 0);
  set_file_path();
  EXPECT_STREQ(data_dir, "rel");

  char name[PATH_CAP] = "geo.geo";
  EXPECT_EQ(make_data_path(name), 0);
  EXPECT_STREQ(name, "rel/geo.geo");
  char abs[PATH_CAP] = "/abs/x.geo";
  make_data_path(abs);
  EXPECT_STREQ(abs, "/abs/x.geo");
  // A drive prefix counts as absolute even with no slash after the colon.
  char drive[PATH_CAP] = "C:x.geo";
  make_data_path(drive);
  EXPECT_STREQ(drive, "C:x.geo");
}

TEST_F(DataPaths, DefaultDirectoryGivesDoubleSlashAndLongPathsAreRefused) {
  char name[PATH_CAP] = "g.geo";
  make_data_path(name);
  // The default directory already ends in a slash and the join adds its own.
  EXPECT_STREQ(name, ".//g.geo");
  char longname[PATH_CAP];
  // With ".//" in front, 254 characters become 257 plus the terminator.
  std::memset(longname, 'a', 254);
  longname[254] = '\0';
  EXPECT_EQ(make_data_path(longname), -1);
  EXPECT_EQ(std::strlen(longname), 254u) << "left as it was";
}

TEST_F(DataPaths, DescriptionStringsByKind) {
  char text[DESC_STRING_CAP + 40];
  std::string hundred(100, 'h');
  std::snprintf(text, sizeof text, "%s", hundred.c_str());
  desc_string(text, 0, 0, 1);
  EXPECT_EQ(std::string(description_strings[0]), hundred.substr(0, 81));
  std::snprintf(text, sizeof text, "tensor");
  desc_string(text, 4, 5, 1);
  char out[DESC_STRING_CAP];
  desc_string(out, 4, 5, 0);
  EXPECT_STREQ(out, "tensor");
  std::snprintf(text, sizeof text, "measured");
  desc_string(text, 3, 0, 1);
  std::snprintf(text, sizeof text, "var300");
  desc_string(text, 1, 300, 1);
  // Kind 1 is offset by 10, so number 300 lands in slot 310.
  EXPECT_STREQ(description_strings[310], "var300");
  desc_string(text, 1, 301, 1);  // past the table: ignored
}

TEST_F(DataPaths, SendStringsSendsFlagsAndTexts) {
  test::LinkPair lp;
  std::snprintf(description_strings[0], DESC_STRING_CAP, "first");
  std::snprintf(description_strings[1], DESC_STRING_CAP, "second");
  send_strings();
  char buf[DESC_STRING_CAP];
  int flag = 0, len = 0;
  for (const char* want : {"first", "second"}) {
    ASSERT_EQ(ccrint(lp.peer(), 1, &flag), 0);
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(ccrstr(lp.peer(), 1, buf, DESC_STRING_CAP, &len), 0);
    // The text is terminated here from the received length.
    buf[len] = '\0';
    EXPECT_STREQ(buf, want);
  }
  for (int i = 2; i < NUM_DESC_STRINGS; ++i) {
    ASSERT_EQ(ccrint(lp.peer(), 1, &flag), 0);
    ASSERT_EQ(flag, 0);
  }
  // Nothing may follow the last flag, or the client would read it as the next reply.
  EXPECT_EQ(lp.pending_bytes(), 0);
}

}  // namespace
}  // namespace varnix
