// End to end: the scripted client drives the real varnix_server through the moving case.
// A chain of computed variables (gradient, velocity, speed) and a plane clip made at step
// 0 follow "active time" and "update result" to step 2, where they equal the same commands
// issued afresh; after "update_result_no_recompute" the client's own list replayed with
// "execute dependency list" brings the chain up to date as well.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/results/moving_case.h"
#include "tests/results/moving_case_script.h"
#include "tests/support/client_process.h"

namespace varnix {
namespace {

struct Lines : test::MovingScript {
  void floats(std::initializer_list<float> v) {
    for (float x : v) add("float " + std::to_string(x));
  }
  void parts() { ints({2, 2, 10, 20}); }
  // gradient of the temperature (2), velocity = gradient / temperature, its speed: the
  // three variables from `first` on.
  void chain(int first) {
    add("cmd compute gradient");
    parts();
    ints({2, -1, 0, 0, -1, /*replies*/});
    for (int k = 0; k < 3; ++k) add("expect int 1");
    add("cmd compute velocity");
    parts();
    ints({first, 2});
    add("float 0");
    ints({0, -1});
    for (int k = 0; k < 3; ++k) add("expect int 1");
    add("cmd compute speed");
    parts();
    ints({first + 1, 0, -1});
    for (int k = 0; k < 3; ++k) add("expect int 1");
  }
  // The plane y = 0.5 across parts 10 and 20, as part `number`.
  void clip(int number) {
    add("cmd clip");
    ints({0, 0, 0, 0});
    for (auto p : {std::initializer_list<float>{0, 0.5f, 0}, {1, 0.5f, 0}, {0, 0.5f, 1}}) {
      add("int 3");
      floats(p);
    }
    ints({1, 2, 2, 10, 20, 1, 1, number});
  }
  void download(int number) {
    add("cmd loadp_many");
    ints({1, 1, number, 1, 3, 1, -1, 1});
    add("float 0");
    add("int 1");
    add("float 0");
    add("recv download-xyz 0");
  }
};

std::string script(const std::string& dir) {
  Lines l;
  l.load(dir);
  l.chain(4);  // 4, 5, 6 (the case gives three variables)
  l.clip(40);
  l.time("2");
  l.add("cmd update result");
  l.scalar_values(6);  // replayed
  l.chain(7);          // 7, 8, 9 made at step 2
  l.clip(41);
  l.scalar_values(9);
  l.download(40);
  l.download(41);
  // The temperature of step 1 without a replay, then the client's list of the velocity
  // and the speed replayed: as a chain made afresh there.
  l.time("1");
  l.add("cmd update_result_no_recompute");
  l.add("cmd execute dependency list");
  l.ints({0, 2, 5, 6, 2, 1, 0});
  l.scalar_values(6);
  l.chain(10);  // 10, 11, 12
  l.scalar_values(12);
  l.add("cmd Exit");
  l.add("expect exit 0");
  return l.s;
}

// The lines of the output that start with `head`, in order.
std::vector<std::string> lines_starting(const std::string& out, const std::string& head) {
  std::vector<std::string> found;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(head, 0) == 0) found.push_back(line);
  return found;
}

TEST(ReplayProcess, ComputedVariablesAndAClipFollowTheUpdateAndTheClientsOwnList) {
  ASSERT_EQ(access(test::client_path().c_str(), X_OK), 0) << "the scripted client is not built";
  test::TempDir dir;
  test::write_moving_case(dir, test::kMovingForms[0]);
  const test::ScriptRun run = test::run_script(dir.put("replay.vxs", script(dir.path())));
  const std::string all = run.all();
  ASSERT_EQ(run.status, 0) << all;
  EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << all;
  const auto speeds = lines_starting(run.out, "floats ");
  ASSERT_EQ(speeds.size(), 4u) << all;
  EXPECT_EQ(speeds[0], speeds[1]);  // replayed at step 2 = made at step 2
  EXPECT_EQ(speeds[2], speeds[3]);  // the client's list at step 1 = made at step 1
  EXPECT_NE(speeds[0], speeds[2]);  // and the values did change
  for (const char* axis : {"x ", "y ", "z "}) {
    const auto rows = lines_starting(run.out, axis);
    ASSERT_EQ(rows.size(), 2u) << axis << all;
    EXPECT_EQ(rows[0], rows[1]) << axis;
  }
  // The clip stands where the parts stand at step 2 (x moved by 20).
  std::istringstream x(lines_starting(run.out, "x ")[0].substr(2));
  int count = 0;
  for (float v; x >> v; ++count) EXPECT_GE(v, 20.0f);
  EXPECT_GT(count, 0);
}

}  // namespace
}  // namespace varnix
