// End to end: the scripted client drives the real varnix_server through a case whose
// coordinates move: "active time" to a step and "update result" give that step's
// coordinates in "loadp_many"; a time between steps blends the two files; a part switched
// off with "active part" keeps its coordinates while its values follow the time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/results/moving_case.h"
#include "tests/support/client_process.h"

namespace varnix {
namespace {

std::string script(const std::string& dir) {
  std::string s;
  auto add = [&](const std::string& l) { s += l + "\n"; };
  auto ints = [&](std::initializer_list<int> v) {
    for (int i : v) add("int " + std::to_string(i));
  };
  add("cmd set data type");
  add("int 10");
  add("cmd set file path");
  add("str " + dir);
  add("cmd read casefile");
  add("str m.case");
  add("expect int 1");
  add("expect str g*.geo");
  add("expect str ");
  // The coordinates change over time (flag 1); block 30 whole.
  test::add_fixture_build_lines(add, "g*.geo", 1, {1, 1, 1, 30, 9, 1, 7, 1, 1, 1, 1, 1, 1, 1, 2});
  // The temperature, loaded at the first step.
  add("cmd add scalar");
  add("int 2");
  add("expect int 0");

  auto go_to = [&](const char* time) {
    add("cmd active time");
    add(std::string("float ") + time);
    add("expect int 1");   // one time set in use
    add("expect int 1");   // the model geometry's set
    add(std::string("expect float ") + time);
    add("expect int -1");  // no measured geometry
    add("expect int 1");
    add("expect int 1");
    add(std::string("expect float ") + time);
    add("expect int 0");
    add("cmd update result");
  };
  auto download = [&]() {
    add("cmd loadp_many");
    ints({3, 3, 10, 20, 30, 3, 3, 3, 3, 3, -1, -1, -1, 3});
    add("float 0");
    add("float 0");
    add("float 0");
    add("int 3");
    add("float 0");
    add("float 0");
    add("float 0");
    add("recv download-xyz 0");
  };
  auto temperatures = [&]() {
    add("cmd load scalar parts");
    ints({3, 3, 10, 20, 30, 3, 3, 3, 3, 2});
    for (int r = 0; r < 5; ++r) add("recv ints");
    add("recv int");
    add("recv floats");
  };
  go_to("1");
  download();
  temperatures();
  add("cmd active part");
  ints({20, 0});
  go_to("1.5");
  download();
  temperatures();
  add("cmd Exit");
  add("expect exit 0");
  return s;
}

TEST(UpdateProcess, TheClientSeesEachStepsCoordinatesAndTheBlendBetweenThem) {
  ASSERT_EQ(access(test::client_path().c_str(), X_OK), 0) << "the scripted client is not built";
  test::TempDir dir;
  test::write_moving_case(dir, test::kMovingForms[0]);
  const test::ScriptRun run = test::run_script(dir.put("update.vxs", script(dir.path())));
  const std::string& out = run.out;
  const std::string all = run.all();
  EXPECT_EQ(run.status, 0) << all;
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << all;
  // Step 1 moves every x by 10: parts 10 (5 nodes), 20 (4) and the 7-node block.
  EXPECT_NE(out.find("x 10 11 10 11 12 10 11 12 12 10 11 12 13 14 15 16\n"), std::string::npos) << all;
  // Half way to step 2 each x is the mean of the two files, but part 20 was switched off.
  EXPECT_NE(out.find("x 15 16 15 16 17 10 11 12 12 15 16 17 18 19 20 21\n"), std::string::npos) << all;
  // The temperatures follow the time on every part, part 20 included: global node n
  // holds 100 step + n, block node n 100 step + 50 + n (entry 0 of each part unused).
  EXPECT_NE(out.find("floats 19: 0 101 102 103 104 105 0 103 104 105 106 0 151 152 153 154 155 156 157\n"),
            std::string::npos)
      << all;
  EXPECT_NE(out.find("floats 19: 0 151 152 153 154 155 0 153 154 155 156 0 201 202 203 204 205 206 207\n"),
            std::string::npos)
      << all;
}

}  // namespace
}  // namespace varnix
