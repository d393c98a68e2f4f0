// End to end: the real varnix_server, driven by the scripted client, reads the FAST cube
// in each form and byte order: "read geom" with the results description's name (the link
// stays in step behind it), "dataset info", and a part downloaded; then a data set over
// three steps whose coordinates move: "read result", values loaded and blended, node
// queries over time, the free-stream Mach number, and "data backup" restored in a fresh
// server; and the files of a Fortran program read as the tests' writer's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/store/data_set.h"
#include "tests/readers/fast_fixture.h"
#include "tests/support/client_process.h"
#include "tests/support/client_script.h"

namespace varnix {
namespace {

using test::FileForm;

// A number as the client prints it.
std::string num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

struct Script : test::ClientScript {
  // Data type 9 in the folder with every part number free, then "read geom" of the grid
  // with the description's name: accepted, the change mode, ids assigned, read.
  void read_grid(const std::string& dir, const std::string& grid, const std::string& description, bool foreign,
                 int change) {
    add("cmd set data type");
    add("int 9");
    add("cmd swapbytes");
    add(foreign ? "int 1" : "int 0");
    folder_and_free_parts(dir);
    add("cmd read geom");
    add("str " + grid);
    add("int 0");
    add("int 1");
    add("str " + description);
    expect({0, change, 1, 1, 0});
  }
  // "dataset info" of the cube up to its file count: extents, counts, the two rows.
  void cube_info(int files) {
    add("cmd dataset info");
    for (const char* e : {"0", "1", "0", "1", "0", "1"}) add(std::string("expect float ") + e);
    expect({1, 8, 0, 0, 0, 11, 2});
    add("expect str 3-noded triangles");
    expect({6});
    add("expect str 4-noded tetras");
    expect({5, files});
  }
  void open_cube(const std::string& dir) {
    read_grid(dir, "grid.000", "cube.res", false, COORD_CHANGE);
    add("cmd read result");
    add("int 1");
    add("str cube.res");
    expect({COORD_CHANGE, 0});
  }
  // Part 1 downloaded with its coordinates.
  void download_xyz() {
    add("cmd loadp_many");
    add("int 1");
    ints({1});
    ints({3});
    ints({-1});
    for (int pass = 0; pass < 2; ++pass) {
      add("int 1");
      add("float 0");
    }
    add("recv download-xyz 0");
  }
  // "node query" of node id `id` in part 1 for variable v at the times along d.
  void node_query(int id, int v, const std::vector<float>& times, const char* d[3], const std::vector<double>& want) {
    add("cmd node query");
    for (int x : {id, 0, 0, 0, 1, 0, 1, 1, 1, v, static_cast<int>(times.size()), static_cast<int>(times.size())})
      add("int " + std::to_string(x));
    for (float t : times) add("float " + num(t));
    for (int c = 0; c < 3; ++c) add(std::string("float ") + d[c]);
    expect({1, static_cast<int>(times.size()), 1, static_cast<int>(times.size())});
    for (float t : times) add("expect float " + num(t));
    expect(static_cast<int>(want.size()));
    for (double w : want) add("expect float " + num(w));
  }
};

TEST(FastProcess, ScriptedClientReadsTheGridInEveryForm) {
  ASSERT_EQ(access(test::client_path().c_str(), X_OK), 0) << "the scripted client is not built";
  for (const test::FastForm& c : test::kFastForms) {
    SCOPED_TRACE(static_cast<int>(c.form) * 2 + c.foreign);
    test::TempDir dir;
    const std::string grid = test::FastModel{}.bytes(c.form, c.foreign);
    dir.put("cube.fgrid", grid);
    dir.put("cube.desc", "# steps, variables, changing geometry\n1 0 2\n");
    Script s;
    // The coordinates change over time.
    s.read_grid(dir.path(), "cube.fgrid", "cube.desc", c.foreign, COORD_CHANGE);
    s.cube_info(1);
    s.add("expect str cube.fgrid");
    const int bytes = static_cast<int>(grid.size());
    s.expect({2, bytes >> 16, bytes & 0xFFFF});
    s.add("recv str");
    s.expect({1});
    s.add("expect str 8 6 5");
    s.download(5, 3, 0);
    s.exit();
    test::ScriptOptions o;
    o.merge = true;
    const test::ScriptRun r = test::run_script_lines(dir, "fast.script", s.lines, o);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("part 1 found rep 3 nodes 4"), std::string::npos) << r.out;
  }
}

// Three steps of the cube in C binary: step s moves every node by 2 s along x, and its
// solution file holds 10 b + i + 100 s in block b at node i.
struct MovingCube {
  test::TempDir dir;
  MovingCube() {
    for (int s = 0; s < 3; ++s) {
      const std::string n = "00" + std::to_string(s);
      test::FastModel m;
      for (float& x : m.x) x += 2.0f * static_cast<float>(s);
      dir.put("grid." + n, m.bytes(FileForm::CBinary));
      test::FastValues q;
      q.shift = 100.0f * static_cast<float>(s);
      dir.put("sol." + n, q.bytes(FileForm::CBinary));
    }
    dir.put("cube.res", "1 1 2\n3\n0 1 2\n0 1\ngrid.***\nsol.*** S 2 p\nsol.*** S 1 2 3 u\n");
  }
};

test::ScriptRun run(const test::TempDir& dir, const char* name, const Script& s) {
  test::ScriptOptions o;
  o.merge = true;
  return test::run_script_lines(dir, name, s.lines, o);
}

double value(int block, int node, int step) { return test::FastValues::value(block, node, 100.0f * step); }

TEST(FastProcess, ScriptedClientReadsResultsOverTime) {
  ASSERT_EQ(access(test::client_path().c_str(), X_OK), 0) << "the scripted client is not built";
  MovingCube cube;
  Script s;
  s.open_cube(cube.dir.path());
  // The counts, extents and summary rows, then the files: the grid, the description with
  // its kept lines, the grids of steps 1 and 2, the solution files.
  s.cube_info(7);
  auto file = [&](const std::string& name, const std::vector<std::string>& lines) {
    s.add("expect str " + name);
    s.expect(2);
    for (const char* l : {"recv int", "recv int", "recv str"}) s.add(l);
    s.expect(static_cast<int>(lines.size()));
    for (const std::string& l : lines) s.add(l.empty() ? "recv str" : "expect str " + l);
  };
  file("grid.000", {"8 6 5"});
  file("cube.res",
       {"1 1 2", "3", "-- ALL the time values --", "0 1", "grid.***", "sol.*** S 2 p", "sol.*** S 1 2 3 u"});
  for (const char* g : {"grid.001", "grid.002"}) file(g, {""});
  for (const char* q : {"sol.000", "sol.001", "sol.002"}) file(q, {});
  s.time_steps();
  s.add("cmd get free mach number");
  s.add("expect float 0.8");
  const int p = 2, u = 3;  // after "Analysis_Time"
  s.add_variable("add scalar", p);
  s.add_variable("add vector", u);
  s.load_scalar(p, {1});
  // Half way to step 1: the coordinates and the values blend.
  s.go_to("0.5");
  s.download_xyz();
  s.load_scalar(p, {1});
  const char* along_y[3] = {"0", "1", "0"};
  const char* none[3] = {"0", "0", "0"};
  const char* half[3] = {"0.5", "0.5", "0"};
  s.node_query(4, p, {0, 1, 2}, none, {value(2, 4, 0), value(2, 4, 1), value(2, 4, 2)});
  s.node_query(4, u, {1, 2}, along_y, {value(2, 4, 1), value(2, 4, 2)});
  const double x = value(1, 4, 2), y = value(2, 4, 2), z = value(3, 4, 2);
  s.node_query(4, u, {2}, none, {std::sqrt(x * x + y * y + z * z)});
  s.node_query(4, u, {2}, half, {0.5 * (x + y)});
  s.backup(0, cube.dir.file("a.bkup"), "fast", cube.dir.path());
  s.exit();
  const test::ScriptRun r = run(cube.dir, "fast.script", s);
  ASSERT_EQ(r.status, 0) << r.out;
  // Node 1 lies at x 0 at step 0 and at 2 at step 1.
  EXPECT_NE(r.out.find("x 1 2 2 1 1 2 2 1\n"), std::string::npos) << r.out;
  // The Tet Domain's values at step 0, then half way to step 1.
  std::string at0 = "floats 9: 0", at_half = "floats 9: 0";
  for (int n = 1; n <= 8; ++n) {
    at0 += " " + num(value(2, n, 0));
    at_half += " " + num(value(2, n, 0) + 50);
  }
  EXPECT_NE(r.out.find(at0 + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(at_half + "\n"), std::string::npos) << r.out;

  // A fresh server restores the archive, loads a value and moves the coordinates.
  std::remove(cube.dir.file("cube.res").c_str());
  Script back;
  back.backup(2, cube.dir.file("a.bkup"), "fast", cube.dir.path());
  back.go_to("1");
  back.download_xyz();
  back.load_scalar(p, {1});
  back.exit();
  const test::ScriptRun b = run(cube.dir, "restore.script", back);
  ASSERT_EQ(b.status, 0) << b.out;
  EXPECT_NE(b.out.find("x 2 3 3 2 2 3 3 2\n"), std::string::npos) << b.out;
  std::string at1 = "floats 9: 0";
  for (int n = 1; n <= 8; ++n) at1 += " " + num(value(2, n, 1));
  EXPECT_NE(b.out.find(at1 + "\n"), std::string::npos) << b.out;
}

// The grid and a solution file as a Fortran program writes them (the compiler frames each
// record) hold the very bytes of the tests' writer, in both byte orders.
TEST(FastProcess, CompilerFramedFilesMatchTheWriter) {
  const std::string writer = VARNIX_FAST_FORTRAN_WRITER;
  if (writer.empty()) GTEST_SKIP() << "no Fortran compiler was found";
  const uint32_t one = 1;
  unsigned char first = 0;
  std::memcpy(&first, &one, 1);
  ASSERT_EQ(first, 1) << "the orders below are named for a little-endian host";
  test::TempDir dir;
  for (bool big : {false, true}) {
    const std::string path = dir.file(big ? "big.fgrid" : "little.fgrid");
    const std::string command = "'" + writer + "' '" + path + "' " + (big ? "big" : "little");
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(test::slurp(path), test::FastModel{}.bytes(FileForm::FortranBinary, big));
    test::FastValues q;
    q.header = {0.8f, 2.5f, 1.0e6f, 1.25f};
    EXPECT_EQ(test::slurp(path + ".sol"), q.bytes(FileForm::FortranBinary, big));
  }
}

}  // namespace
}  // namespace varnix
