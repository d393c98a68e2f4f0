// End to end: the real varnix_server, driven by the scripted client, reads a PLOT3D grid
// in either byte order: "plot3d_test", "read geom", "dataset info", parts cut from a zone
// with and without their blanked cells and downloaded, "update struct parts", "stop
// plot3d parts", "get free mach number" and "data backup" into a fresh server. The grid
// and Q file that a Fortran program writes read as the tests' writer's. And the road of a
// moving grid with its results meta file: "read result", "add scalar", "add vector", the
// loads, "active time" and "update result" between two steps, "node query", "dataset
// info", and "data backup" into a fresh server that reads on. Two servers given the same
// commands write the same archive.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/readers/plot3d_fixture.h"
#include "tests/support/client_process.h"
#include "tests/support/client_script.h"

namespace varnix {
namespace {

using test::FileForm;

struct Script : test::ClientScript {
  void expect(std::initializer_list<int> v) {
    for (int x : v) ClientScript::expect(x);
  }
};

class Plot3dProcess : public ::testing::TestWithParam<bool> {
 protected:
  void start(Script& s) {
    s.add("cmd set data type");
    s.add("int 1");
    s.add("cmd swapbytes");
    s.add(GetParam() ? "int 1" : "int 0");
    s.add("cmd set file path");
    s.add("str " + dir.path());
  }
  // "plot3d_test" of the file (its reply printed) and "read geom" with the flags it gives
  // for these grids; the zone replies and the trailer expected.
  void read_grid(Script& s, const std::string& name, std::initializer_list<int> replies) {
    s.add("cmd plot3d_test");
    s.add("str " + name);
    s.add("str " + dir.path());
    s.add("recv ints");
    s.add("cmd read geom");
    s.add("str " + name);
    s.add("int 0");
    s.ints({1, 1, 2, 2});
    s.expect(replies);
  }
  static void create(Script& s, int number, const std::vector<int>& r9, int select, int zone = 1) {
    s.add("cmd create plot3d part");
    s.add("int " + std::to_string(number));
    s.ints(r9);
    s.add("int 1");
    s.expect({0});
    s.ints({zone});
    s.add("int " + std::to_string(select));
    s.expect({0});
  }
  static void download(Script& s, int number) { s.download(number, 3, 0); }
  void backup(Script& s, int mode) { s.backup(mode, dir.file("grid.bkp"), "grid", dir.path()); }
  test::ScriptRun run(const Script& s, const std::string& name) {
    test::ScriptOptions o;
    o.merge = true;
    return test::run_script_lines(dir, name, s.lines, o);
  }
  test::TempDir dir;
};

TEST_P(Plot3dProcess, ScriptedClientTestsReadsCutsAndRestores) {
  ASSERT_EQ(access(test::client_path().c_str(), X_OK), 0) << "the scripted client is not built";
  dir.put("grid.xyz", test::two_zone_grid().bytes(FileForm::FortranBinary, GetParam()));
  Script s;
  start(s);
  read_grid(s, "grid.xyz", {0, 0, 2, 5, 4, 3, 2, 3, 3, 1, 1, 0, 1, 1, 0});
  s.add("cmd dataset info");
  for (const char* e : {"0", "4", "0", "1.5", "0", "10"}) s.add(std::string("expect float ") + e);
  s.expect({1, 69, 0, 0, 0, 28, 1});
  s.add("expect str Original cells");
  s.expect({28, 1});
  s.add("expect str grid.xyz");
  const int bytes = static_cast<int>(test::two_zone_grid().bytes(FileForm::FortranBinary).size());
  s.expect({2, bytes >> 16, bytes & 0xFFFF});
  s.add("recv str");
  s.expect({3});
  for (const char* l : {"2", "5 4 3", "3 3 1"}) s.add(std::string("expect str ") + l);
  // The visible side leaves out the cell at the blanked node; all keeps every cell.
  create(s, 1, {1, 5, 1, 1, 4, 1, 1, 3, 1}, 1);
  download(s, 1);
  create(s, 2, {1, 5, 1, 1, 4, 1, 1, 3, 1}, 2);
  download(s, 2);
  s.add("cmd update struct parts");
  s.add("int 0");
  s.ints({2});
  s.ints({1, 5, 2, 1, 4, 1, 1, 3, 1});
  s.expect({1});
  download(s, 2);
  s.add("cmd stop plot3d parts");
  s.add("cmd get free mach number");
  s.add("expect float 1");
  backup(s, 0);
  s.exit();
  const test::ScriptRun r = run(s, "plot3d.script");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("ints 4: 1 1 2 2"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Grid file Single Precision"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("part 1 found rep 3 nodes 60 polygons 138"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("part 1 found rep 3 nodes 60 polygons 144"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("part 1 found rep 3 nodes 36 polygons 72"), std::string::npos) << r.out;

  // A fresh server takes the session back and cuts the zone again.
  Script again;
  start(again);
  backup(again, 2);
  create(again, 3, {1, 5, 1, 1, 4, 1, 1, 3, 1}, 1);
  download(again, 3);
  again.exit();
  const test::ScriptRun back = run(again, "restore.script");
  ASSERT_EQ(back.status, 0) << back.out;
  EXPECT_NE(back.out.find("part 1 found rep 3 nodes 60 polygons 138"), std::string::npos) << back.out;
}

// A grid as a Fortran program writes it (the compiler frames each record) holds the very
// bytes of the tests' writer, in both precisions and byte orders, and reads.
TEST_P(Plot3dProcess, CompilerFramedGridMatchesTheWriterAndReads) {
  const std::string writer = VARNIX_PLOT3D_FORTRAN_WRITER;
  if (writer.empty()) GTEST_SKIP() << "no Fortran compiler was found";
  const uint32_t one = 1;
  unsigned char first = 0;
  std::memcpy(&first, &one, 1);
  ASSERT_EQ(first, 1) << "the orders below are named for a little-endian host";
  const std::string path = dir.file("fortran.xyz");
  const std::string command = "'" + writer + "' '" + path + "' " + (GetParam() ? "big" : "little");
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  test::Plot3dGrid g;
  test::Plot3dZone a = test::lattice_zone(3, 2, 2), b = test::lattice_zone(2, 2, 1, 10.0);
  a.iblank[0] = 0;
  a.iblank[1] = 2;
  g.zones = {a, b};
  EXPECT_EQ(test::slurp(path), g.bytes(FileForm::FortranBinary, GetParam()));
  g.dbl = true;
  EXPECT_EQ(test::slurp(path + ".r8"), g.bytes(FileForm::FortranBinary, GetParam()));
  g.dbl = false;
  test::ResultsFile q;
  q.grid = &g;
  EXPECT_EQ(test::slurp(path + ".q"), q.bytes(FileForm::FortranBinary, GetParam()));

  for (const char* name : {"fortran.xyz", "fortran.xyz.r8"}) {
    Script s;
    start(s);
    read_grid(s, name, {0, 0, 2, 3, 2, 2, 2, 2, 2, 1, 1, 0, 1, 1, 0});
    const bool single = std::strcmp(name, "fortran.xyz") == 0;
    if (single) {
      // Its Q file: Density (the first variable) on the whole first zone.
      create(s, 1, {1, 3, 1, 1, 2, 1, 1, 2, 1}, 2);
      s.add("cmd read result");
      s.add("int 1");
      s.add("str fortran.xyz.q");
      s.expect({0, 1});
      s.add("cmd get free mach number");
      s.add("expect float 0.75");
      s.add_variable("add scalar", 1);
      s.load_scalar(1, {1});
    }
    s.exit();
    const test::ScriptRun r = run(s, "fortran.script");
    ASSERT_EQ(r.status, 0) << name << r.out;
    EXPECT_NE(r.out.find("ints 4: 1 1 2 2"), std::string::npos) << name << r.out;
    std::string densities = "floats 13: 0";
    for (size_t n = 0; n < 12; ++n) densities += " " + std::to_string(static_cast<int>(test::f_of(a, n)));
    if (single) {
      EXPECT_NE(r.out.find(densities + "\n"), std::string::npos) << densities << r.out;
    }
  }
}

// Two servers given the same commands write the same archive, byte for byte: every byte
// of it is set (a variable's name record among them, zeros after its end).
TEST_P(Plot3dProcess, SameCommandsWriteTheSameArchive) {
  ASSERT_EQ(access(test::client_path().c_str(), X_OK), 0) << "the scripted client is not built";
  const test::Plot3dGrid g = test::two_zone_grid();
  dir.put("grid.xyz", g.bytes(FileForm::FortranBinary, GetParam()));
  test::ResultsFile q;
  q.grid = &g;
  dir.put("grid.q", q.bytes(FileForm::FortranBinary, GetParam()));
  std::string archives[2];
  for (int run_number = 0; run_number < 2; ++run_number) {
    Script s;
    start(s);
    read_grid(s, "grid.xyz", {0, 0, 2, 5, 4, 3, 2, 3, 3, 1, 1, 0, 1, 1, 0});
    create(s, 1, {1, 5, 1, 1, 4, 1, 1, 3, 1}, 2);
    s.add("cmd read result");
    s.add("int 1");
    s.add("str grid.q");
    s.expect({0, 1});
    s.add_variable("add scalar", 1);
    s.load_scalar(1, {1});
    const std::string name = "run" + std::to_string(run_number) + ".bkp";
    s.backup(0, dir.file(name), "grid", dir.path());
    s.exit();
    // Over the FIFO pair, so that the link's port (which the archive keeps) is the same.
    test::ScriptOptions o;
    o.merge = true;
    o.args = {"--pipe"};
    const test::ScriptRun r = test::run_script_lines(dir, "archive.script", s.lines, o);
    ASSERT_EQ(r.status, 0) << r.out;
    archives[run_number] = test::slurp(dir.file(name));
    ASSERT_FALSE(archives[run_number].empty());
  }
  ASSERT_EQ(archives[0].size(), archives[1].size());
  size_t first = 0;
  while (first < archives[0].size() && archives[0][first] == archives[1][first]) ++first;
  EXPECT_EQ(first, archives[0].size()) << "the archives differ first at byte " << first;
}

// The two-zone grid of step s, moved by (10 s, -s, 0), and its Q file, whose variable h
// holds h f + 10 s (f = x + 2 y + 3 z of the unmoved grid) and whose TIME is 4.5 + 10 s.
test::Plot3dGrid moved_grid(int s) {
  test::Plot3dGrid g = test::two_zone_grid();
  for (test::Plot3dZone& z : g.zones) {
    for (double& x : z.x) x += 10.0 * s;
    for (double& y : z.y) y -= s;
  }
  return g;
}

std::string num(double v) {
  std::ostringstream o;
  o.precision(9);
  o << v;
  return o.str();
}

// The variables' numbers: the time constant comes first, then the meta file's lines.
constexpr int kDensity = 2, kMomentum = 3;

// Five steps of a moving grid and its Q files, and the meta file that binds them; the
// fixture's session up to the parts: part 1 the whole first zone, part 2 every other i of
// the second.
class Plot3dTransientProcess : public Plot3dProcess {
 protected:
  void write_data_set() {
    const test::Plot3dGrid base = test::two_zone_grid();
    for (int s = 0; s < 5; ++s) {
      const std::string n = std::to_string(s + 1);
      dir.put("g" + n + ".xyz", moved_grid(s).bytes(FileForm::FortranBinary, GetParam()));
      test::ResultsFile q;
      q.grid = &base;
      q.shift = 10.0 * s;
      dir.put("q" + n + ".q", q.bytes(FileForm::FortranBinary, GetParam()));
    }
    dir.put("flow.meta",
            "# a moving grid\n1 1 1\n5\n0 1 2 3 4\n1 1\ng*.xyz\nq*.q Q 1 Density\nq*.q Q 2 3 4 Momentum\n");
  }
  void open_data_set(Script& s) {
    start(s);
    read_grid(s, "g1.xyz", {0, 0, 2, 5, 4, 3, 2, 3, 3, 1, 1, 0, 1, 1, 0});
    create(s, 1, {1, 5, 1, 1, 4, 1, 1, 3, 1}, 2);
    create(s, 2, {1, 3, 2, 1, 3, 1, 1, 1, 1}, 2, 2);
    s.add("cmd read result");
    s.add("int 1");
    s.add("str flow.meta");
    s.expect({1, 1});
    s.time_steps();
  }
  // "dataset info": the extents, the nodes and cells, and the files: the grid, the meta
  // file with its lines, and every step's grid and Q file.
  static void dataset_info(Script& s, const std::vector<const char*>& extents) {
    s.add("cmd dataset info");
    for (const char* e : extents) s.add(std::string("expect float ") + e);
    s.expect({1, 69, 0, 0, 0, 28});
    s.add("recv int");
    s.add("expect str Original cells");
    s.expect({28, 12});
    auto file = [&](const std::string& name, const std::vector<std::string>& lines) {
      s.add("expect str " + name);
      s.expect({2});
      s.add("recv int");
      s.add("recv int");
      s.add("recv str");
      s.expect({static_cast<int>(lines.size())});
      for (const std::string& l : lines) s.add(l.empty() ? "recv str" : "expect str " + l);
    };
    file("g1.xyz", {"2", "5 4 3", "3 3 1"});
    file("flow.meta", {"# a moving grid", "1 1 1", "5", "-- ALL the time values --", "1 1", "g*.xyz",
                       "q*.q Q 1 Density", "q*.q Q 2 3 4 Momentum"});
    for (const char* kind : {"g%d.xyz", "q%d.q"})
      for (int k = 1; k <= 5; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, kind, k);
        file(name, {""});
      }
  }
  // The first zone's Density at every node of part 1, then part 2's (every other i of the
  // second zone), at step shift / 10; entry 0 of each part unused.
  static std::string densities(double shift) {
    const test::Plot3dGrid g = test::two_zone_grid();
    std::string line = "floats " + std::to_string(61 + 7) + ":";
    auto node = [&](const test::Plot3dZone& z, size_t n) {
      line += " " + num(static_cast<float>(test::f_of(z, n) + shift));
    };
    line += " 0";
    for (size_t n = 0; n < 60; ++n) node(g.zones[0], n);
    line += " 0";
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; i += 2) node(g.zones[1], static_cast<size_t>(i + 3 * j));
    return line + "\n";
  }
};

TEST_P(Plot3dTransientProcess, ScriptedClientRunsTheRoadOfAMovingGrid) {
  ASSERT_EQ(access(test::client_path().c_str(), X_OK), 0) << "the scripted client is not built";
  write_data_set();
  Script s;
  open_data_set(s);
  s.add_variable("add scalar", kDensity);
  s.load_scalar(kDensity, {1, 2});
  s.add_variable("add vector", kMomentum);
  // A quarter of the way from step 4 to step 5.
  s.go_to("3.25");
  s.load_scalar(kDensity, {1, 2});
  s.add("cmd load vector parts");
  s.add("int 1");
  s.ints({2});
  s.ints({3});
  s.add("int " + std::to_string(kMomentum));
  for (int v : {kMomentum, 3, 7, 0, 1}) s.expect({1, v});
  s.expect({7, 3, 7});
  const test::Plot3dGrid base = test::two_zone_grid();
  const test::Plot3dZone& b = base.zones[1];
  for (int h = 2; h <= 4; ++h) {
    s.add("expect float 0");
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; i += 2)
        s.add("expect float " + num(static_cast<float>(h * test::f_of(b, static_cast<size_t>(i + 3 * j)) + 32.5)));
  }
  s.download(2, 3, 0);
  // Node (i 3, j 2) of the second zone, in part 2, at steps 1, 2 and 5 and now.
  s.add("cmd node query");
  for (int v : {0, 3, 2, 1, 0, 0, 1, 1, 2, kDensity, 4, 4}) s.add("int " + std::to_string(v));
  for (const char* t : {"0", "1", "4", "3.25"}) s.add(std::string("float ") + t);
  for (int k = 0; k < 3; ++k) s.add("float 0");
  const double f = test::f_of(b, 2 + 3 * 1);
  s.expect({1, 4, 2, 4});
  for (const char* t : {"0", "1", "4", "3.25"}) s.add(std::string("expect float ") + t);
  s.expect({4});
  for (double v : {f, f + 10, f + 40, f + 32.5}) s.add("expect float " + num(static_cast<float>(v)));
  // The loaded values are still those of time 3.25.
  s.load_scalar(kDensity, {1, 2});
  s.add("cmd get free mach number");
  s.add("expect float 0.75");
  // The extents take in the blended coordinates.
  dataset_info(s, {"0", "36.5", "-3.25", "1.5", "0", "10"});
  backup(s, 0);
  s.exit();
  const test::ScriptRun r = run(s, "moving.script");
  ASSERT_EQ(r.status, 0) << r.out;
  size_t at = 0;
  for (double shift : {0.0, 32.5, 32.5}) {
    at = r.out.find(densities(shift), at);
    ASSERT_NE(at, std::string::npos) << shift << "\n" << densities(shift) << r.out;
  }

  // A fresh server takes the session back: another fraction of the same interval blends
  // the steps' own grid files, and step 5 reads through the restored index.
  Script again;
  start(again);
  backup(again, 2);
  for (const char* t : {"3.5", "4"}) {
    again.add("cmd active time");
    again.add(std::string("float ") + t);
    for (const char* r : {"int", "int", "float", "int", "int", "int", "float", "int"})
      again.add(std::string("recv ") + r);
    again.add("cmd update result");
    if (t[1] == '.') dataset_info(again, {"0", "39", "-3.5", "1.5", "0", "10"});
  }
  again.load_scalar(kDensity, {1, 2});
  dataset_info(again, {"0", "44", "-4", "1.5", "0", "10"});
  again.exit();
  const test::ScriptRun back = run(again, "restore.script");
  ASSERT_EQ(back.status, 0) << back.out;
  EXPECT_NE(back.out.find(densities(40)), std::string::npos) << densities(40) << back.out;
}

INSTANTIATE_TEST_SUITE_P(ByteOrder, Plot3dTransientProcess, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Foreign" : "Native"; });

INSTANTIATE_TEST_SUITE_P(ByteOrder, Plot3dProcess, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Foreign" : "Native"; });

}  // namespace
}  // namespace varnix
