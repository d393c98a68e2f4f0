// End to end: the real varnix_server, driven by the scripted client, reads a PLOT3D grid
// in either byte order: "plot3d_test", "read geom", "dataset info", parts cut from a zone
// with and without their blanked cells and downloaded, "update struct parts", "stop
// plot3d parts", "get free mach number" and "data backup" into a fresh server. And the
// grid that a Fortran program writes reads as the tests' writer's.
#include <gtest/gtest.h>
#include <unistd.h>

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
  static void create(Script& s, int number, const std::vector<int>& r9, int select) {
    s.add("cmd create plot3d part");
    s.add("int " + std::to_string(number));
    s.ints(r9);
    s.add("int 1");
    s.expect({0});
    s.ints({1});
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

  for (const char* name : {"fortran.xyz", "fortran.xyz.r8"}) {
    Script s;
    start(s);
    read_grid(s, name, {0, 0, 2, 3, 2, 2, 2, 2, 2, 1, 1, 0, 1, 1, 0});
    s.exit();
    const test::ScriptRun r = run(s, "fortran.script");
    ASSERT_EQ(r.status, 0) << name << r.out;
    EXPECT_NE(r.out.find("ints 4: 1 1 2 2"), std::string::npos) << name << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(ByteOrder, Plot3dProcess, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Foreign" : "Native"; });

}  // namespace
}  // namespace varnix
