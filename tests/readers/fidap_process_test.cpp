// End to end: the real varnix_server, driven by the scripted client, loads the FIDAP test
// model with either line end: the parts of "read geom", the summary of "dataset info",
// every part downloaded, "read result" with nothing left to do, values of every step and
// blends between them, a free surface that follows the time, and an archive restored in a
// fresh server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "server/readers/fidap/fidap_geometry.h"
#include "tests/readers/fidap_fixture.h"
#include "tests/support/client_process.h"
#include "tests/support/client_script.h"

namespace varnix {
namespace {

struct Script : test::ClientScript {
  // Data type 2 in the folder, every part number free, "read geom" of m.neu: accepted, the
  // change mode, given node and element ids, status 0.
  void read_geom(const std::string& dir, int change) {
    add("cmd set data type");
    add("int 2");
    folder_and_free_parts(dir);
    add("cmd read geom");
    add("str m.neu");
    add("int 0");
    for (int v : {0, change, 2, 2, 0}) expect(v);
  }
  // "read result": the variables came with the geometry (status 1); then the time spans.
  void read_result(int change) {
    add("cmd read result");
    add("int 0");
    expect(change);
    expect(1);
    time_steps();
  }
  // The model opened with scalars a and b added, at the third step with a loaded.
  void at_third_step_with(const std::string& dir, int a, int b) {
    read_geom(dir, 0);
    read_result(0);
    add_variable("add scalar", a);
    add_variable("add scalar", b);
    go_to("2");
    load_scalar(a, {1, 2});
  }
  void download(const std::vector<int>& parts, bool xyz) { download_parts(parts, 3, 3, xyz); }
};

struct Case {
  bool crlf;
  int velocity_components;
  const char* name;
};
const Case kCases[] = {{false, 3, "LF"}, {true, 2, "CRLF"}};

class FidapProcess : public ::testing::TestWithParam<Case> {
 protected:
  // The tilted grid (z = x + y / 2) with three steps, read in-process for the variables'
  // indices.
  void write_model(bool free_surface = false) {
    ASSERT_EQ(access(test::client_path().c_str(), X_OK), 0) << "the scripted client is not built";
    test::prepare_fidap_state(dir.path());
    model = test::grid_model(3, false, 1.0);
    model.velocity_components = GetParam().velocity_components;
    model.free_surface = free_surface ? 1 : 0;
    test::ResultOptions o;
    o.coordinates = free_surface;
    test::add_results(model, o);
    dir.put("m.neu", test::fidap_file(model, GetParam().crlf));
    ASSERT_EQ(readfidap_geom("m.neu", 1), 0);
    pressure = test::fidap_variable("Pressure");
    velocity = test::fidap_variable("Velocity");
    age = test::fidap_variable("Age");
    ASSERT_GT(pressure, 0);
    ASSERT_GT(velocity, 0);
    ASSERT_GT(age, 0);
  }
  test::ScriptRun run(const std::string& name, const Script& s) {
    test::ScriptOptions o;
    o.merge = true;
    return test::run_script_lines(dir, name, s.lines, o);
  }
  test::TempDir dir;
  test::FidapModel model;
  int pressure = -1, velocity = -1, age = -1;
};

// A number as the client prints it.
std::string num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

// The pressure (4 x + 3.5 y on the tilted grid, plus 10 per step) of both parts as "load
// scalar parts" prints it: entry 0 of each part unused.
std::string pressures(double plus) {
  const double base[] = {0, 4, 8, 3.5, 7.5, 11.5, 7, 11, 15};
  std::string line = "floats 14: 0";
  for (int k : {0, 1, 2, 3, 4, 5}) line += " " + num(base[k] + plus);
  line += " 0";
  for (int k : {3, 4, 5, 6, 7, 8}) line += " " + num(base[k] + plus);
  return line + "\n";
}

void check_ran(const test::ScriptRun& r) {
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
}

TEST_P(FidapProcess, ScriptedClientLoadsPartsAndValues) {
  write_model();
  Script s;
  s.read_geom(dir.path(), 0);
  // Extents, the node count and three unused counts, the elements and their one type, then
  // the neutral file with its four description lines.
  s.add("cmd dataset info");
  for (double e : {0.0, 2.0, 0.0, 2.0, 0.0, 3.0}) s.add("expect float " + num(e));
  for (int v : {1, 9, 0, 0, 0, 4, 1}) s.expect(v);
  s.add("expect str quad4");
  s.expect(4);
  s.expect(1);
  s.add("expect str m.neu");
  s.expect(2);
  s.add("recv int");  // the size's high and low 16 bits
  s.add("recv int");
  s.add("recv str");  // the date
  s.expect(4);
  for (const char* l : {"FIDAP test model", "written by the reader tests", "", ""})
    s.add(std::string("expect str ") + l);
  s.download({1, 2}, true);
  s.read_result(0);
  s.add_variable("add scalar", pressure);
  s.load_scalar(pressure, {1, 2});
  // Half way to the second step; a hundredth past it reads it alone; the third step lies
  // where the second step's size puts it.
  for (const char* t : {"0.5", "1.01", "2"}) {
    s.go_to(t);
    s.load_scalar(pressure, {1, 2});
  }
  // The velocity of "fluid" at the third step: x + 2, y - 2, and z + 0.5 or (two
  // components) 0; entry 0 unused.
  s.add_variable("add vector", velocity);
  s.add("cmd load vector parts");
  s.add("int 1");
  s.ints({1});
  s.ints({3});
  s.add("int " + std::to_string(velocity));
  for (int v : {velocity, 3, 7, 0, 1}) {
    s.expect(1);
    s.expect(v);
  }
  s.expect(7);
  s.expect(3);
  s.expect(7);
  const bool three = GetParam().velocity_components == 3;
  for (double v : {0, 2, 3, 4, 2, 3, 4}) s.add("expect float " + num(v));
  for (double v : {0, -2, -2, -2, -1, -1, -1}) s.add("expect float " + num(v));
  for (double v : {0.0, 0.5, 1.5, 2.5, 1.0, 2.0, 3.0}) s.add("expect float " + num(three && v != 0 ? v : 0));
  s.exit();

  const test::ScriptRun r = run("fidap.script", s);
  check_ran(r);
  for (const char* line :
       {"download parts 2 nodes 12\n", "part 1 found rep 3 nodes 6 polygons 2 refs 8 structured 0\n",
        "part 2 found rep 3 nodes 6 polygons 2 refs 8 structured 0\n",
        "x 0 1 2 0 1 2 0 1 2 0 1 2\ny 0 0 0 1 1 1 1 1 1 2 2 2\nz 0 1 2 0.5 1.5 2.5 0.5 1.5 2.5 1 2 3\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
  size_t at = 0;
  for (double plus : {0.0, 5.0, 10.0, 20.0}) {
    at = r.out.find(pressures(plus), at);
    ASSERT_NE(at, std::string::npos) << pressures(plus) << r.out;
  }
}

// A free surface: the parts take step 0's coordinates at "read geom"; at time 1.5 the
// active part takes the blend of steps 1 and 2, the inactive one keeps its coordinates.
TEST_P(FidapProcess, FreeSurfaceFollowsTheTime) {
  write_model(true);
  Script s;
  s.read_geom(dir.path(), 1);
  s.download({1, 2}, true);
  s.read_result(1);
  s.add("cmd active part");
  s.add("int 2");
  s.add("int 0");
  s.go_to("1.5");
  s.download({1, 2}, true);
  s.exit();
  const test::ScriptRun r = run("surface.script", s);
  check_ran(r);
  const size_t first = r.out.find("x 0.5 1.5 2.5 0.5 1.5 2.5 0.5 1.5 2.5 0.5 1.5 2.5\ny 0 0 0 1 1 1 1 1 1 2 2 2\n");
  ASSERT_NE(first, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("x 2 3 4 2 3 4 0.5 1.5 2.5 0.5 1.5 2.5\ny 3 3 3 4 4 4 1 1 1 2 2 2\n", first), std::string::npos)
      << r.out;
}

// "data backup" after loads at the third step; a fresh server restores the archive, sends
// the same values without a scan, and reads the first step from the file on a time change.
TEST_P(FidapProcess, RestoredArchiveReadsWithoutARescan) {
  write_model();
  Script save;
  save.at_third_step_with(dir.path(), pressure, age);
  save.load_scalar(age, {1, 2});
  save.backup(0, dir.file("a.bkup"), "fidap", dir.path());
  save.exit();
  const test::ScriptRun before = run("save.script", save);
  check_ran(before);

  Script restore;
  restore.backup(2, dir.file("a.bkup"), "fidap", dir.path());
  restore.load_scalar(pressure, {1, 2});
  restore.load_scalar(age, {1, 2});
  restore.go_to("0");
  restore.load_scalar(pressure, {1, 2});
  restore.exit();
  const test::ScriptRun after = run("restore.script", restore);
  check_ran(after);
  auto replies = [](const std::string& out, size_t from) {
    std::string kept;
    for (size_t at = out.find("floats 14:", from); at != std::string::npos; at = out.find("floats 14:", at + 1))
      kept += out.substr(at, out.find('\n', at) - at + 1);
    return kept;
  };
  const std::string want = replies(before.out, 0);
  EXPECT_EQ(want, pressures(20) + "floats 14: 0 11 12 13 14 15 16 0 14 15 16 17 18 19\n") << before.out;
  const std::string got = replies(after.out, 0);
  EXPECT_EQ(got.substr(0, want.size()), want) << after.out;
  EXPECT_EQ(got.substr(want.size()), pressures(0)) << after.out;
}

// A variable whose block is cut short at the third step: its load reports the failure and
// marks it undefined, while the parts and the other variable read on as before.
TEST_P(FidapProcess, FailedVariableReadLeavesTheRestAlone) {
  write_model();
  const std::string whole = test::slurp(dir.file("m.neu"));
  dir.put("m.neu", whole.substr(0, whole.rfind("SCALAR Age") + 30));
  Script s;
  s.at_third_step_with(dir.path(), pressure, age);
  s.add("cmd load scalar parts");
  s.add("int 2");
  s.ints({1, 2});
  s.ints({3, 3});
  s.add("int " + std::to_string(age));
  // The undefined variable's load: no values follow its lists.
  for (const char* l : {"recv ints", "recv ints", "recv ints", "recv ints", "recv ints", "expect int 0"}) s.add(l);
  s.download({1, 2}, false);
  s.exit();
  const test::ScriptRun r = run("cut.script", s);
  check_ran(r);
  EXPECT_NE(r.out.find("Error reading scalar"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(pressures(20)), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[load scalar parts]\nints 2: -1 -1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("part 2 found rep 3 nodes 6 polygons 2 refs 8 structured 0\n"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(LineEnds, FidapProcess, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnix
