// The examples of examples/: every command script runs through the scripted client
// against the real varnix_server and holds every reply it expects, and the Python client
// (standard library only) connects, sends its commands and reads their replies. A reply
// that changes fails here, so an example cannot rot unnoticed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/client_process.h"
#include "tests/support/fixture_writer.h"

namespace varnix {
namespace {

namespace fs = std::filesystem;

// Replies a script prints without checking them (downloads, traces): lines its output must
// hold.
const std::map<std::string, std::vector<std::string>>& printed_replies() {
  static const std::map<std::string, std::vector<std::string>> lines = {
      {"demo.vxs", {"part 1 found rep 1 nodes 12 polygons 10 refs 40 structured 0\n"}},
      {"isosurface.vxs", {"part 1 found rep 3 nodes 13 polygons 6 refs 24 structured 0\n"}},
      {"streamline.vxs",
       {"traces scalars 1 vectors 1 records 2 trailers 1\n", "record 0 points 73 first 1.5 1 1 last 1.5 "}},
      {"plot3d.vxs", {"part 1 found rep 3 nodes 18 polygons 24 refs 96 structured 1\n"}},
      {"fast.vxs",
       {"part 1 found rep 3 nodes 8 polygons 20 refs 60 structured 0\n",
        "part 2 found rep 3 nodes 4 polygons 2 refs 6 structured 0\n"}},
  };
  return lines;
}

std::vector<std::string> example_scripts() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(fs::path(VARNIX_SOURCE_DIR) / "examples"))
    if (e.path().extension() == ".vxs") names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every script of examples/ is a case of its own, so ctest names the one that fails.
class ExampleScript : public ::testing::TestWithParam<std::string> {};

TEST_P(ExampleScript, HoldsItsRepliesAgainstTheRealServer) {
  ASSERT_EQ(access(test::client_path().c_str(), X_OK), 0) << "the scripted client is not built";
  const std::string& name = GetParam();
  // Run as the README says, from a folder that holds examples/; a folder of its own, so
  // that what a script saves (an archive) goes with it.
  test::TempDir top;
  fs::create_directory_symlink(fs::path(VARNIX_SOURCE_DIR) / "examples", fs::path(top.path()) / "examples");
  test::ScriptOptions o;
  o.cwd = top.path();
  const test::ScriptRun run = test::run_script("examples/" + name, o);
  const std::string all = run.all();
  EXPECT_EQ(run.status, 0) << all;
  EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << all;
  EXPECT_NE(run.out.find("\nOK: examples/" + name + " ran to its end;"), std::string::npos) << all;
  const auto printed = printed_replies().find(name);
  if (printed == printed_replies().end()) return;
  for (const std::string& line : printed->second) EXPECT_NE(run.out.find(line), std::string::npos) << line << all;
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleScript, ::testing::ValuesIn(example_scripts()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param.substr(0, info.param.find('.'));
                         });

TEST(Examples, EveryFeatureHasItsScript) {
  const std::vector<std::string> scripts = example_scripts();
  for (const auto& [name, lines] : printed_replies())
    EXPECT_NE(std::find(scripts.begin(), scripts.end(), name), scripts.end()) << name << " is gone";
  for (const char* name : {"point_queries.vxs", "query_time.vxs", "calculator.vxs", "clip_sever.vxs", "archive.vxs"})
    EXPECT_NE(std::find(scripts.begin(), scripts.end(), name), scripts.end()) << name << " is gone";
}

TEST(Examples, PythonClientConnectsAndReadsItsReplies) {
  if (std::system("python3 -c pass 2>/dev/null") != 0) GTEST_SKIP() << "python3 is not installed";
  const std::string command = "cd '" + std::string(VARNIX_SOURCE_DIR) + "' && python3 examples/client.py --server '" +
                              VARNIX_SERVER_PATH + "' 2>/dev/null";
  std::FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  const int status = pclose(p);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out,
            "ready 1\n"
            "status 1\n"
            "model duct.geo\n"
            "measured ''\n"
            "undef -1.2345e-10\n"
            "exit 0\n");
}

}  // namespace
}  // namespace varnix
