// End to end: the scripted client drives the real varnix_server through a case whose
// coordinates move: "active time" to a step and "update result" give that step's
// coordinates in "loadp_many"; a time between steps blends the two files; a part switched
// off with "active part" keeps its coordinates while its values follow the time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/results/moving_case.h"
#include "tests/results/moving_case_script.h"
#include "tests/support/client_process.h"

namespace varnix {
namespace {

std::string script(const std::string& dir) {
  std::string s;
  auto add = [&](const std::string& l) { s += l + "\n"; };
  auto ints = [&](std::initializer_list<int> v) {
    for (int i : v) add("int " + std::to_string(i));
  };
  // The case read, its parts built and the temperature loaded at the first step.
  test::MovingScript m;
  m.load(dir);
  s = m.s;

  auto go_to = [&](const char* time) {
    m.s.clear();
    m.time(time);
    s += m.s;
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
