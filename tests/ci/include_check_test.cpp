// The include check of the CI run: the floors hold on this tree, and a small tree with a
// planted wrong-way include fails it, unless the allowlist names the include.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/fixture_writer.h"

namespace varnix {
namespace {

struct CheckRun {
  int status = -1;
  std::string output;
};

// Runs the check on `root` (with `allowlist`, or the tree's own) and keeps what it printed.
CheckRun run_check(const std::string& root, const std::string& allowlist = "") {
  std::string cmd = std::string("bash '") + VARNIX_SOURCE_DIR + "/.ci/check_includes' '" + root + "'";
  if (!allowlist.empty()) cmd += " '" + allowlist + "'";
  cmd += " 2>&1";
  CheckRun r;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) r.output += buf;
  const int raw = pclose(p);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

// A small tree of the server's folders.
class SmallTree : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"server/core", "server/session", "server/store", "server/native", "server/readers/plot3d",
                          "server/families", "server/results"})
      std::filesystem::create_directories(dir_.file(d));
    dir_.put("server/core/error.h", "#pragma once\n");
    dir_.put("server/session/dispatcher.h", "#include \"server/store/part_table.h\"\n");
    dir_.put("server/store/part_table.h", "#include \"server/core/error.h\"\n");
    dir_.put("server/native/geometry_file.h", "#include \"server/store/part_table.h\"\n");
    dir_.put("server/results/part_download.cpp", "#include \"server/native/geometry_file.h\"\n");
    // A reader on the front end, and the registration of the families seeing both.
    dir_.put("server/readers/plot3d/plot3d_grid.h", "#include \"server/native/geometry_file.h\"\n");
    dir_.put("server/families/reader_registry.cpp",
             "#include \"server/native/geometry_file.h\"\n#include \"server/readers/plot3d/plot3d_grid.h\"\n");
  }
  test::TempDir dir_;
};

TEST(IncludeCheck, FloorsHoldOnThisTree) {
  const CheckRun r = run_check(VARNIX_SOURCE_DIR);
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST_F(SmallTree, IncludesDownTheFloorsPass) {
  const CheckRun r = run_check(dir_.path(), dir_.put("allow", ""));
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST_F(SmallTree, PlantedWrongWayIncludesFail) {
  struct Case {
    const char* file;
    const char* include;
    const char* says;
  };
  const char* above = ", which stands above it";
  const char* knot = ": native/ never includes readers/";
  const Case cases[] = {
      {"server/store/borders.cpp", "server/native/geometry_file.h", above},  // the store reaching a reader
      {"server/native/case_file.cpp", "server/results/part_download.h", above},
      {"server/core/wire.cpp", "server/store/part_table.h", above},     // the link layer reaching out
      {"server/store/pvar.cpp", "server/session/dispatcher.h", above},  // the session layer from below
      {"server/core/utils.cpp", "server/session/dispatcher.h", above},  // and from the ground it stands on
      // The front end reaching a reader on its own floor, and a reader reaching its row.
      {"server/native/variable_loading.cpp", "server/readers/plot3d/plot3d_grid.h", knot},
      {"server/native/reader_families.h", "server/readers/plot3d/plot3d_grid.h", knot},
      {"server/readers/plot3d/plot3d_grid.cpp", "server/families/reader_registry.h", above},
  };
  for (const Case& c : cases) {
    const std::string planted = dir_.put(c.file, std::string("#include \"") + c.include + "\"\n");
    const CheckRun r = run_check(dir_.path(), dir_.put("allow", ""));
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_NE(r.output.find(std::string(c.file) + ":1: includes " + c.include + c.says), std::string::npos) << r.output;
    std::filesystem::remove(planted);
  }
}

TEST_F(SmallTree, TheAllowlistNamesAnExceptionAndMayNotGoStale) {
  dir_.put("server/store/borders.cpp", "#include \"server/native/geometry_file.h\"\n");
  const std::string allow =
      dir_.put("allow", "# comment\nserver/store/borders.cpp server/native/geometry_file.h  the border reader\n");
  CheckRun r = run_check(dir_.path(), allow);
  EXPECT_EQ(r.status, 0) << r.output;
  // Once the include is gone, its entry must go too.
  std::filesystem::remove(dir_.file("server/store/borders.cpp"));
  r = run_check(dir_.path(), allow);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("no longer occurs"), std::string::npos) << r.output;
}

TEST_F(SmallTree, AFolderOnNoFloorFails) {
  std::filesystem::create_directories(dir_.file("server/gadgets"));
  dir_.put("server/gadgets/x.cpp", "#include \"server/store/part_table.h\"\n");
  const CheckRun r = run_check(dir_.path(), dir_.put("allow", ""));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("server/gadgets/x.cpp: folder is on no floor"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace varnix
