// The client's file dialog: wildcard filter, folder listing on a temporary tree, the
// three "ccp_" exchanges, and the failure reply for a missing folder.
#include "server/session/file_services.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <sys/stat.h>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "server/core/connections.h"
#include "server/core/wire.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/link_pair.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

// Without a star the whole name must agree, so "abc" rejects both "ab" and "abcd". The pieces
// between stars must occur in order, which is why "a*b*c" rejects "acb". A dot after a star is not
// demanded ("*.*" takes "noext"), text may follow the last piece ("a.case.bak"), and case counts.
TEST(WildcardMatch, FiltersAsTheDialogExpects) {
  struct Case {
    const char* filter;
    const char* name;
    int match;
  } cases[] = {
      {"*.case", "a.case", 1},     {"*.case", "a.geo", 0}, {"abc", "abc", 1},
      {"abc", "abcd", 0},          {"abc", "ab", 0},       {"data*", "data1", 1},
      {"data*", "data", 1},        {"a*b*c", "axbyc", 1},  {"a*b*c", "acb", 0},
      {"*.*", "noext", 1},         {"*.", "x", 1},         {"*", "", 1},
      {"*.case", "a.case.bak", 1}, {"ABC", "abc", 0},      {"d**", "d", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wildcard_match(c.filter, c.name), c.match) << c.filter << " vs " << c.name;
  }
}

TEST(PathForms, DoubledSeparatorFoldsOnTheWayIn) {
  // Writable arrays, since both functions change the path in place.
  char p[] = "/data//x/y";
  to_system_path(p);
  EXPECT_STREQ(p, "/data/x/y");
  char q[] = "/data/run1";
  to_client_path(q);
  EXPECT_STREQ(q, "/data/run1");
}

class FileServices : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    // The working folder belongs to the whole process and some tests change it, so it is saved
    // before any of them runs.
    ASSERT_NE(getcwd(saved_cwd_, sizeof saved_cwd_), nullptr);
    root_ = tmp_.path();
    // With an empty root the paths below would become "/sub" and "/a.case", at the top of the file
    // system.
    ASSERT_FALSE(root_.empty());
    ASSERT_EQ(mkdir((root_ + "/sub").c_str(), 0700), 0);
    for (const char* f : {"a.case", "b.case", "c.geo"}) {
      std::FILE* fp = std::fopen((root_ + "/" + f).c_str(), "w");
      ASSERT_NE(fp, nullptr);
      std::fclose(fp);
    }
  }
  void TearDown() override {
    // Runs before tmp_ is destroyed, so the process is no longer standing inside the temporary
    // tree by then.
    ASSERT_EQ(chdir(saved_cwd_), 0);
    test::reset_all_state();
  }
  // Splits a newline-separated list into a set, because a folder is read in no fixed order. A set
  // also swallows duplicates, so the tests check the counts separately.
  static std::set<std::string> names(const std::string& list) {
    std::set<std::string> out;
    std::istringstream in(list);
    std::string line;
    while (std::getline(in, line)) out.insert(line);
    return out;
  }
  char saved_cwd_[1024] = {};
  test::TempDir tmp_;
  std::string root_;
};

TEST_F(FileServices, ListingSendsPathFoldersAndMatchingFiles) {
  test::LinkPair lp;
  std::string filter = root_ + "/*.case";
  // The request is queued first; dirfile_listing reads it from the link itself. The reply is then
  // read in its fixed order: filter length and text, folder count, byte length and names, then the
  // same three for files.
  ASSERT_EQ(ccsstr(lp.peer(), filter.c_str(), static_cast<int>(filter.size()) + 1), 0);
  EXPECT_EQ(dirfile_listing(), 0);
  int flen = 0, n = 0;
  ASSERT_EQ(ccrint(lp.peer(), 1, &flen), 0);
  EXPECT_EQ(flen, static_cast<int>(filter.size()));
  char buf[4096] = {};
  ASSERT_EQ(ccrstr(lp.peer(), 1, buf, sizeof buf, &n), 0);
  // The filter travels without a NUL, so its text is cut by length; the folder list below counts
  // its NUL in the length.
  EXPECT_EQ(n, flen);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), filter);

  int ndirs = 0, dlen = 0;
  ASSERT_EQ(ccrint(lp.peer(), 1, &ndirs), 0);
  ASSERT_EQ(ccrint(lp.peer(), 1, &dlen), 0);
  std::memset(buf, 0, sizeof buf);
  ASSERT_EQ(ccrstr(lp.peer(), 1, buf, sizeof buf, &n), 0);
  EXPECT_EQ(n, dlen);
  EXPECT_EQ(buf[n - 1], '\0');
  // The filter applies to files only: "sub" does not match "*.case" but is listed, as are "." and
  // "..".
  EXPECT_EQ(names(buf), (std::set<std::string>{".", "..", "sub"}));
  EXPECT_EQ(ndirs, 3);

  int nfiles = 0, nlen = 0;
  ASSERT_EQ(ccrint(lp.peer(), 1, &nfiles), 0);
  ASSERT_EQ(ccrint(lp.peer(), 1, &nlen), 0);
  // Clears the folder names out of the reused buffer, which names() reads as a C string up to the
  // first NUL.
  std::memset(buf, 0, sizeof buf);
  ASSERT_EQ(ccrstr(lp.peer(), 1, buf, sizeof buf, &n), 0);
  EXPECT_EQ(n, nlen);
  EXPECT_EQ(names(buf), (std::set<std::string>{"a.case", "b.case"}));
  EXPECT_EQ(nfiles, 2);
  EXPECT_EQ(lp.pending_bytes(), 0);
}

TEST_F(FileServices, EmptyFilterListsTheCurrentFolderWithEveryFile) {
  // An empty filter is resolved against the working folder, so the test has to stand in its tree.
  ASSERT_EQ(chdir(root_.c_str()), 0);
  std::string full, dirs, files;
  int nd = 0, nf = 0;
  ASSERT_EQ(remotefilelist("", &full, &nd, &dirs, &nf, &files), 1);
  char cwd[1024];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Compared with getcwd rather than root_, as the two can differ in spelling when the temporary
  // path runs through a symbolic link.
  EXPECT_EQ(full, std::string(cwd) + "/*.*");
  EXPECT_EQ(nf, 3);
  EXPECT_EQ(nd, 3);
}

TEST_F(FileServices, MissingFolderSendsMinusOneOnly) {
  test::LinkPair lp;
  std::string filter = root_ + "/nothere/*.case";
  ASSERT_EQ(ccsstr(lp.peer(), filter.c_str(), static_cast<int>(filter.size()) + 1), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(dirfile_listing(), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("dirfile_listing: Directory/File access failed."), std::string::npos);
  int v = 0;
  // The -1 takes the place of the filter length, so the first int already tells the client that no
  // listing follows.
  ASSERT_EQ(ccrint(lp.peer(), 1, &v), 0);
  EXPECT_EQ(v, -1);
  EXPECT_EQ(lp.pending_bytes(), 0);
}

TEST_F(FileServices, CcpCommandsReportHostAndChangeFolder) {
  test::LinkPair lp;
  char buf[256] = {};
  int n = 0;
  EXPECT_EQ(ccp_serve_get_host(client_connection), 0);
  ASSERT_EQ(ccrstr(lp.peer(), 1, buf, sizeof buf, &n), 0);
  ASSERT_GE(n, 1);
  EXPECT_EQ(buf[n - 1], '\0');

  std::string sub = root_ + "/sub";
  ASSERT_EQ(ccsstr(lp.peer(), sub.c_str(), static_cast<int>(sub.size()) + 1), 0);
  // The return value is 0 whether or not the folder changed; the outcome is the int sent to the
  // client, 1 here and 0 for the missing folder below.
  EXPECT_EQ(ccp_serve_set_cwd(client_connection), 0);
  int ok = -1;
  ASSERT_EQ(ccrint(lp.peer(), 1, &ok), 0);
  EXPECT_EQ(ok, 1);

  EXPECT_EQ(ccp_serve_get_cwd(client_connection), 0);
  std::memset(buf, 0, sizeof buf);
  ASSERT_EQ(ccrstr(lp.peer(), 1, buf, sizeof buf, &n), 0);
  char cwd[1024];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_STREQ(buf, cwd);
  // The length sent includes the NUL.
  EXPECT_EQ(n, static_cast<int>(std::strlen(cwd)) + 1);

  std::string missing = root_ + "/nothere";
  ASSERT_EQ(ccsstr(lp.peer(), missing.c_str(), static_cast<int>(missing.size()) + 1), 0);
  EXPECT_EQ(ccp_serve_set_cwd(client_connection), 0);
  ASSERT_EQ(ccrint(lp.peer(), 1, &ok), 0);
  EXPECT_EQ(ok, 0);
  char after[1024];
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  // A refused change must leave the process in the folder it was in.
  EXPECT_STREQ(after, cwd);
}

}  // namespace
}  // namespace varnix
