// The road of a case data set through the real server: the scripted client starts
// varnix_server, sets the data type and folder, reads the case file and the edition 6
// geometry, and builds two unstructured parts and a stepped block sub-range.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/native/geometry_fixture.h"
#include "tests/support/client_process.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

// The client's script: every reply is checked with "expect" in the order the server
// sends it.
std::string script(const std::string& dir) {
  std::string s;
  auto add = [&](const std::string& l) { s += l + "\n"; };
  add("cmd set data type");
  add("int 10");
  add("cmd set file path");
  add("str " + dir);
  add("cmd read casefile");
  add("str g.case");
  add("expect int 1");  // the case file was read
  add("expect str g.geo");
  add("expect str ");
  // Block 30, planes 1..7 step 2, used nodes only.
  test::add_fixture_build_lines(add, "g.geo", 0, {1, 1, 1, 30, 9, 1, 7, 2, 1, 1, 1, 1, 1, 1, 1});
  add("cmd Exit");
  add("expect exit 0");
  return s;
}

TEST(GeometryProcess, CaseGeometryLoadsAndBuildsThroughTheRealServer) {
  test::reset_all_state();
  ASSERT_EQ(access(test::client_path().c_str(), X_OK), 0) << "the scripted client is not built";
  test::TempDir dir;
  dir.put("g.geo", test::geometry_bytes(test::kGeomForms[1]));
  dir.put("g.case",
          "FORMAT\ntype: varnix\nGEOMETRY\nmodel: g.geo\nTIME\ntime set: 1\nnumber of steps: 1\n"
          "time values: 0.0\n");
  const test::ScriptRun run = test::run_script(dir.put("run.script", script(dir.path())));
  const std::string& out = run.out;
  ASSERT_EQ(run.status, 0) << run.all();
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
  // The server's own progress lines share the client's output.
  EXPECT_NE(out.find("==> Varnix Data Type: Case (Varnix6)"), std::string::npos) << out;
  EXPECT_NE(out.find("exit 0"), std::string::npos) << out;
}

// With its output piped, the server's progress lines stand between the echo of the
// command that printed them and the echo of the next one.
TEST(GeometryProcess, PipedLogKeepsProgressLinesWithTheirCommands) {
  test::reset_all_state();
  test::TempDir dir;
  dir.put("g.geo", test::geometry_bytes(test::kGeomForms[1]));
  dir.put("g.case",
          "FORMAT\ntype: varnix\nGEOMETRY\nmodel: g.geo\nTIME\ntime set: 1\nnumber of steps: 1\n"
          "time values: 0.0\n");
  test::ScriptOptions o;
  o.merge = true;
  const test::ScriptRun run = test::run_script(dir.put("run.script", script(dir.path())), o);
  const std::string& log = run.out;
  ASSERT_EQ(run.status, 0) << log;
  const struct {
    const char* command;
    const char* progress;
    const char* next;
  } order[] = {
      {"[read geom]\n", "==> Varnix Data Type: Case (Varnix6)\n", "[use part numbers]\n"},
      {"[read geom]\n", "<Unstructured nodes in file ... 6>\n", "[use part numbers]\n"},
      {"[create varnix parts]\n", "<Reading iblanked block, 7 x 1 x 1>\n", "[stop varnix parts]\n"},
  };
  for (const auto& w : order) {
    const size_t c = log.find(w.command);
    const size_t p = log.find(w.progress, c);
    ASSERT_NE(c, std::string::npos) << w.command << log;
    ASSERT_NE(p, std::string::npos) << w.progress << log;
    EXPECT_LT(p, log.find(w.next, c)) << w.progress << log;
  }
}

}  // namespace
}  // namespace varnix
