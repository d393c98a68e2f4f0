// End to end: the real varnix_server, driven by the scripted client, loads an edition 5
// geometry with a results file (data type 0) through "read result", "read geom",
// "create varnix parts" and "add scalar", and answers the queries over time on it: a node
// history read from the step files with no time change, and the histograms.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/native/geometry_fixture.h"
#include "tests/results/query_case_script.h"
#include "tests/support/client_process.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

void add(std::vector<std::string>& to, const std::vector<std::string>& lines) {
  to.insert(to.end(), lines.begin(), lines.end());
}

// The geometry (parts 10 and 20 over the global nodes 101..106), a results file of one
// scalar and one vector over three steps, and their files: temp = 100 x step + global node,
// vel = (temp, 0, 0).
void write_data_set(const test::TempDir& dir) {
  test::GeomOptions o;
  o.with_block = false;
  dir.put("g.geo", test::geometry_bytes(test::GeomForm{"ascii", test::FileForm::Ascii, false, false}, o));
  dir.put("r.res", "# a results file\n1 1 0\n3\n0.0 1.0\n2.0\n1 1\ns***.s temp\nv***.v vel\n");
  for (int s = 0; s < 3; ++s) {
    test::FixtureWriter w(test::FileForm::Ascii), wv(test::FileForm::Ascii);
    std::vector<float> v, vv;
    for (int n = 1; n <= 6; ++n) {
      v.push_back(100.0f * static_cast<float>(s) + static_cast<float>(n));
      vv.insert(vv.end(), {v.back(), 0.0f, 0.0f});
    }
    w.string80("temperature").floats(v);
    wv.string80("velocity").floats(vv);
    char name[16];
    std::snprintf(name, sizeof name, "s%03d.s", s + 1);
    w.write(dir.file(name));
    std::snprintf(name, sizeof name, "v%03d.v", s + 1);
    wv.write(dir.file(name));
  }
}

std::vector<std::string> load_lines(const test::TempDir& dir) {
  std::vector<std::string> s = {"cmd set data type", "int 0", "cmd set file path", "str " + dir.path(),
                                // The geometry file, its flag word, then the results file, whose first
                                // line gives the geometry's change flag.
                                "cmd read geom", "str g.geo", "int 0", "int 1", "str r.res", "expect int 0",
                                "expect int 0", "recv int", "recv int", "recv int", "recv int", "recv ints"};
  for (int p = 0; p < 2; ++p) add(s, {"recv int", "recv str", "recv int", "recv ints", "recv int"});
  // No match file reply here: the change mode, the id modes, the result.
  add(s, {"expect int 0", "recv int", "recv int", "expect int 0", "cmd use part numbers", "int 21"});
  // Every part keeps its file's number.
  for (int i = 0; i < 21; ++i) s.push_back("int -1");
  add(s, {"cmd create varnix parts", "int 2", "int 0", "int 2", "int 10", "int 20", "recv int", "recv ints",
          "recv ints", "expect int 0",
          // The results file: fixed geometry, read without failure.
          "cmd read result", "int 1", "str r.res", "expect int 0", "expect int 0",
          // The time spans: the one set of geometry and variables, no definitions, no
          // measured data.
          "cmd get time steps", "expect int 1", "expect int 1", "recv int", "int 0", "recv ints", "recv float",
          "expect int -1", "recv int", "int 0", "expect int 1", "recv ints", "recv float", "expect int 0",
          // "Analysis_Time" is variable 1, temp 2.
          "cmd add scalar", "int 2", "expect int 0",
          // Its three steps and their six files in the data set's table, after the geometry.
          "cmd dataset info"});
  for (int i = 0; i < 6 + 1 + 4 + 1; ++i) s.push_back(i < 6 ? "recv float" : "recv int");
  // Two element types in use, each named with its count.
  add(s, {"expect int 2", "recv str", "recv int", "recv str", "recv int", "expect int 8"});
  auto entry = [&](const std::string& name, const std::vector<std::string>& lines, int count) {
    add(s, {"expect str " + name, "expect int 2", "recv int", "recv int", "recv str",
            "expect int " + std::to_string(count)});
    for (int l = 0; l < count; ++l)
      s.push_back(static_cast<size_t>(l) < lines.size() ? "expect str " + lines[static_cast<size_t>(l)] : "recv str");
  };
  entry("g.geo", {}, 6);
  entry("r.res", {"# a results file", "1 1 0", "3", "-- ALL the time values --", "1 1", "s***.s temp", "v***.v vel"},
        7);
  for (const char* kind : {"s", "v"}) {
    entry(std::string(kind) + "001." + kind, {kind[0] == 's' ? "temperature" : "velocity"}, 1);
    entry(std::string(kind) + "002." + kind, {}, 0);
    entry(std::string(kind) + "003." + kind, {}, 0);
  }
  return s;
}

// A "node query" of node id 101 in part 10 at the times (variable 2, temp, or 3, vel, along
// the direction); the reply up to the values.
std::vector<std::string> node_query(const std::vector<float>& times, int spectrum = 0, int v = 2,
                                    const char* direction = "0") {
  std::vector<std::string> s = {"cmd node query",
                                "int 101",
                                "int 0",
                                "int 0",
                                "int 0",
                                "int 1",
                                "int " + std::to_string(spectrum),
                                "int 1",
                                "int 1",
                                "int 10",
                                "int " + std::to_string(v),
                                "int " + std::to_string(times.size()),
                                "int " + std::to_string(times.size())};
  for (float t : times) s.push_back("float " + std::to_string(t));
  add(s, {std::string("float ") + direction, "float 0", "float 0"});
  return s;
}

TEST(TimeQueryProcess, ANodeHistoryOfAResultsFileDataSetComesFromTheStepFiles) {
  test::reset_all_state();
  ASSERT_EQ(access(test::client_path().c_str(), X_OK), 0) << "the scripted client is not built";
  test::TempDir dir;
  write_data_set(dir);
  std::vector<std::string> s = load_lines(dir);
  // 30 % of the way from step 1 to step 2 reads both: 101 + 0.3 x 100.
  add(s, node_query({0, 1, 2, 1.3f}));
  add(s, {"expect int 1", "expect int 4", "expect int 10", "expect int 4", "expect float 0", "expect float 1",
          "expect float 2", "expect float 1.3", "expect int 4", "expect float 1", "expect float 101",
          "expect float 201", "expect float 131"});
  // The loaded values are still those of time 0.
  add(s, node_query({0}));
  add(s, {"expect int 1", "expect int 1", "expect int 10", "expect int 1", "expect float 0", "expect int 1",
          "expect float 1"});
  // The spectrum of four times: three bins.
  add(s, node_query({0, 0.5f, 1, 1.5f}, 1));
  add(s, {"expect int 1", "expect int 3", "expect int 10", "expect int 3", "expect float 0", "expect float 0.5",
          "expect float 1", "expect int 3", "recv float", "recv float", "recv float"});
  // "histo dynamic" over the three steps, then "histo static" at time 0 over 0..10: the
  // six nodes, five of part 10 and four of part 20 share four, count once per part.
  add(s, {"cmd histo dynamic", "int 2", "int 0", "int 0", "int 2", "expect int 1", "expect float 1", "expect float 206",
          "recv ints"});
  add(s, {"cmd histo static", "int 2", "int 0", "int 1", "float 0", "int 1", "float 10", "recv ints"});
  // The vector: its x along (1, 0, 0) from the files; over the steps four groups, the
  // magnitude first, y and z at 0 throughout.
  add(s, node_query({2, 1.5f}, 0, 3, "1"));
  add(s, {"expect int 1", "expect int 2", "expect int 10", "expect int 2", "expect float 2", "expect float 1.5",
          "expect int 2", "expect float 201", "expect float 151"});
  add(s, {"cmd add vector", "int 3", "expect int 0", "cmd histo dynamic", "int 3", "int 1", "int 0", "int 2",
          "expect int 1"});
  for (const char* hi : {"206", "206", "0", "0"})
    add(s, {std::string("expect float ") + (hi[0] == '0' ? "0" : "1"), std::string("expect float ") + hi, "recv ints"});
  add(s, {"cmd Exit", "expect exit 0"});
  test::ScriptOptions o;
  o.merge = true;
  const test::ScriptRun run = test::run_script_lines(dir, "history.script", s, o);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << run.out;
}

// A Cobalt case of one quad4 part of four nodes (ids assigned) and a node scalar over three
// steps: temp = 100 x step + node.
void write_cobalt_case(const test::TempDir& dir) {
  dir.put("c.case",
          "FORMAT\ntype: varnix cobalt\nGEOMETRY\nmodel: c.geo\nVARIABLE\nscalar per node: 1 temp c*.res\n"
          "TIME\ntime set: 1\nnumber of steps: 3\nfilename start number: 1\nfilename increment: 1\n"
          "time values: 0 1 2\n");
  test::FixtureWriter g(test::FileForm::Ascii);
  g.string80("Cobalt query geometry").string80("second line").string80("node id assign").string80("element id assign");
  g.string80("part").ints({1}, 10, 1).string80("sheet").string80("coordinates").ints({4}, 10, 1);
  g.floats({0, 1, 1, 0}, 1).floats({0, 0, 1, 1}, 1).floats({0, 0, 0, 0}, 1);
  g.string80("quad4").ints({1}, 10, 1).ints({1, 2, 3, 4}, 10, 4);
  g.write(dir.file("c.geo"));
  for (int s = 0; s < 3; ++s) {
    test::FixtureWriter w(test::FileForm::Ascii);
    std::vector<float> v;
    for (int n = 1; n <= 4; ++n) v.push_back(100.0f * static_cast<float>(s) + static_cast<float>(n));
    w.string80("temperature").string80("part").ints({1}, 10, 1).string80("coordinates").floats(v, 1);
    w.write(dir.file("c" + std::to_string(s + 1) + ".res"));
  }
}

TEST(TimeQueryProcess, ANodeHistoryOfACobaltCaseComesFromTheStepFilesToo) {
  test::reset_all_state();
  ASSERT_EQ(access(test::client_path().c_str(), X_OK), 0) << "the scripted client is not built";
  test::TempDir dir;
  write_cobalt_case(dir);
  std::vector<std::string> s = test::load_case_lines(dir.path(), "c.case", "c.geo", 1);
  // Before the variable was ever loaded: the step files tell the query which part is which.
  add(s, {"cmd node query", "int 3", "int 0", "int 0", "int 0", "int 1", "int 0", "int 1", "int 1", "int 1", "int 1",
          "int 2", "int 2", "float 1", "float 2", "float 0", "float 0", "float 0"});
  add(s, {"expect int 1", "expect int 2", "expect int 1", "expect int 2", "recv float", "recv float", "expect int 2",
          "expect float 103", "expect float 203"});
  add(s, {"cmd add scalar", "int 1", "expect int 0", "cmd active time", "float 0", "recv int", "recv int", "recv float",
          "recv int", "recv int", "recv int", "recv float", "recv int", "cmd update result"});
  // Node 3 of part 1 at the steps and 30 % of the way from step 1 to step 2.
  add(s, {"cmd node query", "int 3",   "int 0",     "int 0",   "int 0",   "int 1",  "int 0",
          "int 1",          "int 1",   "int 1",     "int 1",   "int 4",   "int 4",  "float 0",
          "float 1",        "float 2", "float 1.3", "float 0", "float 0", "float 0"});
  add(s, {"expect int 1", "expect int 4", "expect int 1", "expect int 4", "recv float", "recv float", "recv float",
          "recv float", "expect int 4", "expect float 3", "expect float 103", "expect float 203", "expect float 133"});
  add(s, {"cmd Exit", "expect exit 0"});
  test::ScriptOptions o;
  o.merge = true;
  const test::ScriptRun run = test::run_script_lines(dir, "cobalt.script", s, o);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << run.out;
  // Read from the files: the time was never moved.
  EXPECT_EQ(run.out.find("==>Time: 1."), std::string::npos) << run.out;
}

}  // namespace
}  // namespace varnix
