// The README's demo: the scripted client runs examples/demo.vxs from the top of the
// source tree against the real varnix_server it starts, and loads the sample case of
// examples/sample end to end (case file, part list, parts, polygons, temperatures).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/client_process.h"
#include "tests/support/fixture_writer.h"

namespace varnix {
namespace {

TEST(Demo, ScriptLoadsTheSampleCaseThroughTheRealServer) {
  ASSERT_EQ(access(test::client_path().c_str(), X_OK), 0) << "the scripted client is not built";
  // Run as the README does: from the top of the source tree, the client finding the
  // server beside its own folder.
  test::ScriptOptions o;
  o.cwd = VARNIX_SOURCE_DIR;
  o.name_server = false;
  const test::ScriptRun run = test::run_script("examples/demo.vxs", o);
  const std::string& out = run.out;
  const std::string all = run.all();
  ASSERT_EQ(run.status, 0) << all;
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << all;

  // The part list of the geometry, as "read geom" sends it.
  EXPECT_NE(out.find("str 10 [duct cells]"), std::string::npos) << all;
  EXPECT_NE(out.find("ints 15: 0 0 0 2 0 1 0 0 0 0 0 0 0 0 0"), std::string::npos) << all;  // lid: 2 tria3, 1 quad4
  EXPECT_NE(out.find("ints 15: 3 3 1 0 0 0 0 0 0 0 0 0 0 0 0"), std::string::npos) << all;  // plane: 3 x 3 x 1
  // The download: the duct as its border (ten outer faces of two cells), the lid and
  // the plane whole, and the lid's polygons in its own node numbering.
  EXPECT_NE(out.find("download parts 3 nodes 27\n"
                     "part 1 found rep 1 nodes 12 polygons 10 refs 40 structured 0\n"
                     "part 2 found rep 3 nodes 6 polygons 3 refs 10 structured 0\n"
                     "part 3 found rep 3 nodes 9 polygons 4 refs 16 structured 1\n"),
            std::string::npos)
      << all;
  EXPECT_NE(out.find("  polygon 2 3 6\n  polygon 2 6 5\n  polygon 1 2 5 4\npart 2 chunks 1\n"), std::string::npos)
      << all;
  // The temperatures, 300 + 10 x + 5 z, part after part behind each part's unused entry 0.
  EXPECT_NE(out.find("ints 3: 13 7 10\n"), std::string::npos) << all;
  EXPECT_NE(out.find("floats 30: 0 300 310 320 300 310 320 305 315 325 305 315 325 "
                     "0 305 315 325 305 315 325 "
                     "0 325 325 325 327.5 327.5 327.5 330 330 330\n"),
            std::string::npos)
      << all;
  EXPECT_NE(out.find("exit 0"), std::string::npos) << all;
  // It ends with a verdict a person can read.
  const size_t last = out.rfind('\n', out.size() - 2);
  EXPECT_EQ(out.compare(last + 1, std::string::npos,
                        "OK: examples/demo.vxs ran to its end; the 8 replies it checks were as expected and the server "
                        "ended with status 0\n"),
            0)
      << all;
}

// A script that waits for one reply too many ends within its time-out, non-zero, naming
// the line it waited on; the server it started ends too.
TEST(ScriptedClient, ReplyThatNeverComesEndsTheRunAtTheTimeOut) {
  test::TempDir dir;
  test::ScriptOptions o;
  o.args = {"--timeout", "2"};
  o.limit_seconds = 20;  // without the time-out the helper kills the client: status 137
  const test::ScriptRun run =
      test::run_script_lines(dir, "extra.vxs", {"cmd set data type", "int 10", "expect int 1"}, o);
  EXPECT_EQ(run.status, 1) << run.all();
  EXPECT_NE(run.out.find("FAIL line 3: no reply within 2 s while waiting for: expect int 1\n"), std::string::npos)
      << run.all();
  // A script whose expectation fails ends with the verdict that says so.
  const test::ScriptRun wrong = test::run_script_lines(
      dir, "wrong.vxs", {"cmd send undef value", "expect float 1.0", "cmd Exit", "expect exit 0"}, o);
  EXPECT_EQ(wrong.status, 1) << wrong.all();
  EXPECT_NE(wrong.out.find("FAIL line 2: expected float 1.0\n"), std::string::npos) << wrong.all();
  EXPECT_NE(wrong.out.find("FAILED: 1 of the 2 checks of "), std::string::npos) << wrong.all();
}

}  // namespace
}  // namespace varnix
