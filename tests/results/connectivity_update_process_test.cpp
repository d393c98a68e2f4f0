// End to end: a case whose connectivity changes over time (one hexa8 at the first step,
// two at the second, "g**.geo") with a per-node scalar per step. Each update rebuilds the
// parts from the geometry step; the values loaded before the rebuild belong to the part as
// it was, so "load scalar parts" after any update, the geometry step kept or not, must
// give the values of the current step, in the edition 6 form and in its Cobalt twin.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/results/query_case_script.h"
#include "tests/support/client_process.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

void add(std::vector<std::string>& to, const std::vector<std::string>& lines) {
  to.insert(to.end(), lines.begin(), lines.end());
}

// Node n of a row of `cells` unit cubes along x: the four nodes of plane x = i are
// 4 i + 1 .. 4 i + 4.
std::vector<float> row_xyz(int cells) {
  std::vector<float> xyz;
  for (int i = 0; i <= cells; ++i)
    for (auto [y, z] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{1, 1}, std::pair{0, 1}})
      xyz.insert(xyz.end(), {static_cast<float>(i), static_cast<float>(y), static_cast<float>(z)});
  return xyz;
}

std::vector<int> row_hexas(int cells) {
  std::vector<int> c;
  for (int i = 0; i < cells; ++i) {
    const int a = 4 * i;
    c.insert(c.end(), {a + 1, a + 2, a + 3, a + 4, a + 5, a + 6, a + 7, a + 8});
  }
  return c;
}

// temp = 100 x step + node, at the step's node count.
std::vector<float> step_temps(int step, int nodes) {
  std::vector<float> v;
  for (int n = 1; n <= nodes; ++n) v.push_back(100.0f * static_cast<float>(step) + static_cast<float>(n));
  return v;
}

void write_case(const test::TempDir& dir, bool cobalt) {
  dir.put("c.case", std::string("FORMAT\ntype: varnix") + (cobalt ? " cobalt" : "") +
                        "\nGEOMETRY\nmodel: 1 g**.geo\nVARIABLE\nscalar per node: 1 temp t**.res\n"
                        "TIME\ntime set: 1\nnumber of steps: 2\nfilename start number: 1\n"
                        "filename increment: 1\ntime values: 0 1\n");
  for (int step = 0; step < 2; ++step) {
    const int cells = step + 1;
    const std::vector<float> xyz = row_xyz(cells);
    const int nodes = static_cast<int>(xyz.size() / 3);
    test::FixtureWriter g(test::FileForm::Ascii);
    g.string80("row of cubes").string80("grows by one cube").string80("node id assign").string80("element id assign");
    test::FixtureWriter t(test::FileForm::Ascii);
    t.string80("temperature");
    if (cobalt) {
      g.string80("part").ints({1}, 10, 1).string80("row").string80("coordinates").ints({nodes}, 10, 1);
      for (int c = 0; c < 3; ++c) {
        std::vector<float> comp;
        for (int n = 0; n < nodes; ++n) comp.push_back(xyz[static_cast<size_t>(3 * n + c)]);
        g.floats(comp, 1);
      }
      g.string80("hexa8").ints({cells}, 10, 1).ints(row_hexas(cells), 10, 8);
      t.string80("part").ints({1}, 10, 1).string80("coordinates").floats(step_temps(step, nodes), 1);
    } else {
      g.string80("coordinates").ints({nodes});
      char line[64];
      for (int n = 0; n < nodes; ++n) {
        std::snprintf(line, sizeof line, "%12.5e%12.5e%12.5e", xyz[static_cast<size_t>(3 * n)],
                      xyz[static_cast<size_t>(3 * n + 1)], xyz[static_cast<size_t>(3 * n + 2)]);
        g.line(line);
      }
      g.string80("part 1").string80("row").string80("hexa8").ints({cells}).ints(row_hexas(cells), 8, 8);
      t.floats(step_temps(step, nodes));
    }
    char name[16];
    std::snprintf(name, sizeof name, "g%02d.geo", step + 1);
    g.write(dir.file(name));
    std::snprintf(name, sizeof name, "t%02d.res", step + 1);
    t.write(dir.file(name));
  }
}

std::vector<std::string> active_time(const char* t) {
  return {"cmd active time", std::string("float ") + t,
          "recv int",        "recv int",
          "recv float",      "recv int",
          "recv int",        "recv int",
          "recv float",      "recv int"};
}

// The values of temp (variable 1) on part 1 whole, printed by the client.
const std::vector<std::string> kLoadTemps = {"cmd load scalar parts",
                                             "int 1",
                                             "int 1",
                                             "int 1",
                                             "int 1",
                                             "int 3",
                                             "int 1",
                                             "recv ints",
                                             "recv ints",
                                             "recv ints",
                                             "recv ints",
                                             "recv ints",
                                             "recv int",
                                             "recv floats"};

struct UpdateCase {
  const char* name;
  std::vector<std::vector<std::string>> steps;  // what the client does after the first load
  int step;                                     // the step whose values it must then see
};

std::string values_line(int step) {
  const int nodes = 4 * (step + 2);
  std::string s = "floats " + std::to_string(nodes + 1) + ": 0";
  for (float v : step_temps(step, nodes)) s += " " + std::to_string(static_cast<int>(v));
  return s + "\n";
}

class ConnectivityUpdate : public ::testing::TestWithParam<bool> {};

TEST_P(ConnectivityUpdate, ValuesAreReadAgainAfterEveryRebuildOfTheParts) {
  ASSERT_EQ(access(test::client_path().c_str(), X_OK), 0) << "the scripted client is not built";
  const std::vector<std::string> update = {"cmd update result"};
  const UpdateCase cases[] = {
      {"UpdateWithoutTimeChange", {update}, 0},
      {"ActiveTimeBetweenTheSteps", {active_time("0.5"), update}, 0},
      {"SecondUpdateAtTheSecondStep", {active_time("1"), update, update}, 1},
  };
  for (const UpdateCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::reset_all_state();
    test::TempDir dir;
    write_case(dir, GetParam());
    std::vector<std::string> s = test::load_case_lines(dir.path(), "c.case", "g**.geo", 1);
    add(s, {"cmd add scalar", "int 1", "expect int 0"});
    add(s, kLoadTemps);
    for (const auto& l : c.steps) add(s, l);
    add(s, kLoadTemps);
    add(s, {"cmd Exit", "expect exit 0"});
    test::ScriptOptions o;
    o.limit_seconds = 20;  // a reply that never comes fails the case, not the run
    const test::ScriptRun run = test::run_script_lines(dir, "update.script", s, o);
    const std::string all = run.all();
    EXPECT_EQ(run.status, 0) << all;
    EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << all;
    const std::string first = values_line(0);
    const size_t at = run.out.find(first);
    ASSERT_NE(at, std::string::npos) << all;
    // After the updates: the variable on the part (1, not -1) and the step's values.
    const std::string after = run.out.substr(at + first.size());
    EXPECT_NE(after.find("ints 1: 1\n"), std::string::npos) << all;
    EXPECT_NE(after.find(values_line(c.step)), std::string::npos) << all;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, ConnectivityUpdate, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Cobalt" : "Edition6"; });

}  // namespace
}  // namespace varnix
