// End to end: the real varnix_server, driven by the scripted client, answers ranges over
// the steps of a case of three steps: a hexa8 block whose x grows by the step (x (1 + s)),
// a node scalar f = 1 + 2x + 3y + 4z (of the first step's x) plus 0, 100, 50 at steps 0,
// 1, 2, and a node vector (s, 0, 0). After each range the case is back at the time of the
// last "active time".
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/results/query_case_script.h"
#include "tests/support/client_process.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

std::string e(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%12.5e", v);
  return b;
}
std::string i8(int v) {
  char b[16];
  std::snprintf(b, sizeof b, "%8d", v);
  return b;
}

constexpr float kOffset[3] = {0, 100, 50};

void write_case(const test::TempDir& dir) {
  dir.put("r.case",
          "FORMAT\ntype: varnix\nGEOMETRY\nmodel: 1 r*.geo change_coords_only\nVARIABLE\n"
          "scalar per node: 1 f r*.f\nvector per node: 1 v r*.v\nTIME\ntime set: 1\nnumber of steps: 3\n"
          "filename start number: 1\nfilename increment: 1\ntime values: 0 1 2\n");
  auto node = [](int i, int j, int k) { return 1 + i + 3 * j + 9 * k; };
  for (int s = 0; s < 3; ++s) {
    std::string geo =
        "range case\nstep " + std::to_string(s) + "\nnode id given\nelement id given\ncoordinates\n" + i8(27) + "\n";
    std::string f = "f\n", v = "v\n";
    for (int k = 0, n = 0; k < 3; ++k)
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i, ++n) {
          geo += i8(node(i, j, k)) + e(i * (1.0 + s)) + e(j) + e(k) + "\n";
          f += e(1 + 2 * i + 3 * j + 4 * k + kOffset[s]) + (n % 6 == 5 || n == 26 ? "\n" : "");
          v += e(s) + e(0) + e(0) + (n % 2 == 1 || n == 26 ? "\n" : "");
        }
    geo += "part 1\nblock\nhexa8\n" + i8(8) + "\n";
    for (int k = 0, id = 1; k < 2; ++k)
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i, ++id) {
          geo += i8(id);
          for (int n : {node(i, j, k), node(i + 1, j, k), node(i + 1, j + 1, k), node(i, j + 1, k), node(i, j, k + 1),
                        node(i + 1, j, k + 1), node(i + 1, j + 1, k + 1), node(i, j + 1, k + 1)})
            geo += i8(n);
          geo += "\n";
        }
    const std::string n = std::to_string(s + 1);
    dir.put("r" + n + ".geo", geo);
    dir.put("r" + n + ".f", f);
    dir.put("r" + n + ".v", v);
  }
}

void add(std::vector<std::string>& to, const std::vector<std::string>& lines) {
  to.insert(to.end(), lines.begin(), lines.end());
}
std::vector<std::string> expect_floats(std::initializer_list<float> v) {
  std::vector<std::string> s;
  for (float x : v) s.push_back("expect float " + std::to_string(x));
  return s;
}

// The client's loading of the case, ending at the time 0 the ranges come back to.
std::vector<std::string> load_lines(const test::TempDir& dir) {
  std::vector<std::string> s = test::load_case_lines(dir.path(), "r.case", "r*.geo", 1);
  add(s, {"cmd add scalar", "int 1", "expect int 0", "cmd add vector", "int 2", "expect int 0", "cmd active time",
          "float 0", "recv int", "recv int", "recv float", "recv int", "recv int", "recv int", "recv float", "recv int",
          "cmd update result"});
  return s;
}

TEST(RangeProcess, RangesOverStepsComeBackToTheActiveTime) {
  test::reset_all_state();
  ASSERT_EQ(access(test::client_path().c_str(), X_OK), 0) << "the scripted client is not built";
  test::TempDir dir;
  write_case(dir);
  std::vector<std::string> s = load_lines(dir);
  // f over the three steps: the smallest at step 0, the largest at step 1.
  add(s, {"cmd srange", "int 1", "int 0", "int 2"});
  add(s, expect_floats({1, 119}));
  add(s, {"cmd sminm", "int 1"});
  add(s, expect_floats({1, 19}));
  // Steps beyond the set are held to it; a range without a step is the current one.
  add(s, {"cmd srange", "int 1", "int -5", "int 10"});
  add(s, expect_floats({1, 119}));
  add(s, {"cmd srange", "int 1", "int 2", "int 0"});
  add(s, expect_floats({1, 19}));
  // The vector (s, 0, 0): x from 0 to 2, magnitude likewise.
  add(s, {"cmd vrange", "int 2", "int 0", "int 2"});
  add(s, expect_floats({0, 2, 0, 0, 0, 0, 0, 2}));
  add(s, {"cmd vminm", "int 2"});
  add(s, expect_floats({0, 0, 0, 0, 0, 0, 0, 0}));
  // The block grows along x: its extents over the steps cover x up to 6; afterwards it is
  // back at x up to 2.
  add(s, {"cmd minm_range", "int 1", "int 1", "int 1", "int 0", "int 2", "expect int 1", "expect int 0", "expect int 1",
          "expect int 27"});
  for (float x : {0.0f, 6.0f, 0.0f, 2.0f, 0.0f, 2.0f}) add(s, {"expect int 1", "expect float " + std::to_string(x)});
  add(s, {"cmd minm", "int 1", "expect int 0", "expect int 27"});
  add(s, expect_floats({0, 2, 0, 2, 0, 2}));
  add(s, {"cmd Exit", "expect exit 0"});
  test::ScriptOptions o;
  o.merge = true;
  const test::ScriptRun run = test::run_script_lines(dir, "range.script", s, o);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << run.out;
}

TEST(RangeProcess, AnExtentsRangeStopsAtAStepWhoseGeometryCannotBeRead) {
  test::reset_all_state();
  ASSERT_EQ(access(test::client_path().c_str(), X_OK), 0) << "the scripted client is not built";
  test::TempDir dir;
  write_case(dir);
  std::vector<std::string> s = load_lines(dir);
  // The last step's geometry ends before its coordinates.
  dir.put("r3.geo", "range case\nstep 2\nnode id given\nelement id given\ncoordinates\n");
  // A variable range reports the failed step and answers all the same.
  add(s, {"cmd srange", "int 1", "int 0", "int 2", "recv float", "recv float"});
  // Steps 0 and 1 are folded in (x up to 4); step 2 fails: the part is flagged not found
  // and no step follows. The time is set back, and a failure to re-read the geometry there
  // is reported under the command's name.
  add(s, {"cmd minm_range", "int 1", "int 1", "int 1", "int 0", "int 2", "expect int 1", "expect int 1", "expect int 1",
          "expect int 27"});
  for (float x : {0.0f, 4.0f, 0.0f, 2.0f, 0.0f, 2.0f}) add(s, {"expect int 1", "expect float " + std::to_string(x)});
  add(s, {"cmd Exit", "expect exit 0"});
  test::ScriptOptions o;
  o.merge = true;
  const test::ScriptRun run = test::run_script_lines(dir, "failing.script", s, o);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << run.out;
  const size_t scalar = run.out.find("E> scalar_minmax_range()");
  ASSERT_NE(scalar, std::string::npos) << run.out;
  EXPECT_NE(run.out.find("updating some results from the sim-time array", scalar), std::string::npos);
  const size_t block = run.out.find("E> part_minmax_all_range()");
  ASSERT_NE(block, std::string::npos) << run.out;
  EXPECT_NE(run.out.find("changing geometry back to saved time", block), std::string::npos);
}

}  // namespace
}  // namespace varnix
