// End to end: the real varnix_server, driven by the scripted client, opens an N3S data set
// (mesh and results file, either line end), builds parts by colour and by boundary code,
// downloads them, swaps the mesh out and builds from the temp file, declares and loads the
// results at a step and between two, follows the moving z, answers a node's history, saves
// an archive that a fresh server restores without the mesh file, and leaves no temporary
// file behind; hostile requests get their status on the way.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "server/core/wire.h"
#include "server/native/data_paths.h"
#include "server/readers/n3s/n3s_geometry.h"
#include "server/readers/n3s/n3s_results.h"
#include "server/store/data_set.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"
#include "tests/support/client_process.h"
#include "tests/support/client_script.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/link_pair.h"
#include "tests/support/n3s_writer.h"
#include "tests/support/reader_script.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

// A 3 x 3 grid of nodes over [0, 2]^2 in eight triangles: the left column colour 1, the
// right colour 2; slot 1 codes 3 on the bottom row. PRESSION = x + 2 y + 3 z + 10 s, the
// velocity (VITESSE_U, VITESSE_V) = (x, y + s), and slot 25 puts z at 5 s.
test::N3sModel grid() {
  test::N3sModel m;
  m.ntyp = 13;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      test::N3sNode n;
      n.x = i;
      n.y = j;
      n.codes[1] = j == 0 ? 3 : 0;
      m.nodes.push_back(n);
    }
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      const int a = 3 * j + i + 1;
      m.elements.push_back({i + 1, {a, a + 1, a + 4}});
      m.elements.push_back({i + 1, {a, a + 4, a + 3}});
    }
  m.steps = 3;
  auto nodes = m.nodes;
  m.slots.push_back({1, "PRESSION", 'S', 0, 2, [nodes](int i, int s) {
                       const test::N3sNode& n = nodes[static_cast<size_t>(i - 1)];
                       return n.x + 2 * n.y + 3 * n.z + 10 * s;
                     }});
  m.slots.push_back({2, "VITESSE_U", 'V', 1, 2, [nodes](int i, int) { return nodes[static_cast<size_t>(i - 1)].x; }});
  m.slots.push_back(
      {3, "VITESSE_V", 'V', 1, 2, [nodes](int i, int s) { return nodes[static_cast<size_t>(i - 1)].y + s; }});
  m.slots.push_back({25, "COORD_Z", 'S', 0, 2, [](int, int s) { return 5.0 * s; }});
  return m;
}

std::string num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

struct Script : test::ClientScript {
  // "read geom" of m.geo with the results name: accepted, then the reader's flags; on
  // success the periodicity (none), the colours, the code tables of slots 1 to 3 and the
  // twenty slot names; then the moving mesh's change mode, given ids and the status.
  void read_geom(const std::string& dir, const std::string& results, int results_flag) {
    add("cmd set data type");
    add("int 3");
    folder_and_free_parts(dir);
    add("cmd read geom");
    add("str m.geo");
    add("int 0");
    expect(0);
    add("str " + results);
    expect({0, results_flag});
    if (results_flag == 0) {
      expect({0, 0, 2});  // status, kind 0 (no floats), two colours
      add("recv ints");
      expect(3);
      for (const char* l : {"recv ints", "recv ints", "recv ints", "recv ints", "recv ints"}) add(l);
      for (const char* name : {"PRESSION", "VITESSE_U", "VITESSE_V"}) add(std::string("expect str ") + name);
      for (int k = 4; k <= 20; ++k) add("recv str");
    }
    if (results_flag == 0) {
      expect({COORD_CHANGE, IDS_GIVEN, IDS_GIVEN, 0});
    } else {
      for (int k = 0; k < 3; ++k) add("recv int");
      expect(2);
    }
  }
  void create(int part, int selector, const std::vector<int>& codes, int status) {
    add("cmd create n3s part");
    add("int " + std::to_string(part));
    add("int " + std::to_string(selector));
    // The code count, then the codes as a counted array.
    add("int " + std::to_string(codes.size()));
    if (!codes.empty()) ints(codes);
    expect(status);
  }
  void stop() {
    add("cmd stop n3s parts");
    expect(0);
  }
  void read_result() {
    add("cmd read result");
    add("int 1");
    add("str m.res");
    expect({COORD_CHANGE, 0});
    time_steps();
  }
  // The history of node 9 (id 9 of part 1) over the times, of variable v.
  void node_query(int v, const std::vector<double>& times, const std::vector<double>& want) {
    add("cmd node query");
    // By id, no spectrum, in the list of one part: part 1.
    for (const char* l : {"int 9", "int 0", "int 0", "int 0", "int 1", "int 0", "int 1", "int 1", "int 1"}) add(l);
    add("int " + std::to_string(v));
    add("int " + std::to_string(times.size()));
    add("int " + std::to_string(times.size()));
    for (double t : times) add("float " + num(t));
    for (int k = 0; k < 3; ++k) add("float 0");
    expect({1, static_cast<int>(times.size()), 1, static_cast<int>(times.size())});
    for (double t : times) add("expect float " + num(t));
    expect(static_cast<int>(times.size()));
    for (double w : want) add("expect float " + num(w));
  }
};

// PRESSION of whole-mesh parts at z = 0 plus a step's offset, as "load scalar parts"
// prints it (entry 0 of each part unused).
std::string pressures(double plus, int parts = 1) {
  std::string l = "floats " + std::to_string(10 * parts) + ":";
  for (int p = 0; p < parts; ++p) {
    l += " 0";
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) l += " " + num(i + 2 * j + plus);
  }
  return l + "\n";
}

// The temporary files a server left in the folder.
std::vector<std::string> leftovers(const std::string& dir) {
  std::vector<std::string> found;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d))
      if (std::string(e->d_name).rfind("Varn_", 0) == 0) found.push_back(e->d_name);
    closedir(d);
  }
  return found;
}

struct Case {
  bool crlf;
  const char* name;
};
const Case kCases[] = {{false, "LF"}, {true, "CRLF"}};

class N3sProcess : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ASSERT_EQ(access(test::client_path().c_str(), X_OK), 0) << "the scripted client is not built";
    const test::N3sModel m = grid();
    dir.put("m.geo", test::n3s_mesh_file(m, GetParam().crlf));
    dir.put("m.res", test::n3s_results_file(m, GetParam().crlf));
    // The variables' indices, from the same files read in-process.
    test::reset_all_state();
    std::snprintf(data_dir, PATH_CAP, "%s", dir.path().c_str());
    data_type = DATA_TYPE_N3S;
    alloc_init_tsets(0, TSET_DATA);
    alloc_init_tsets(1, TSET_DATA);
    {
      test::LinkPair pair;
      ccsstr(pair.peer(), "m.res", 5);
      ASSERT_EQ(readn3s_geom("m.geo"), 0);
    }
    ASSERT_EQ(readn3s_resu("m.res"), 0);
    pressure = test::defined_variable("PRESSION");
    velocity = test::defined_variable("VITESSE");
    time = test::defined_variable("Analysis_Time");
    test::reset_all_state();
    ASSERT_GT(pressure, 0);
    ASSERT_GT(velocity, 0);
    ASSERT_GT(time, 0);
    // The server's temporary files go where the test can look for them.
    ::mkdir(dir.file("tmp").c_str(), 0700);
    const char* was = std::getenv("TMPDIR");
    saved_tmpdir = was != nullptr ? std::make_unique<std::string>(was) : nullptr;
    ::setenv("TMPDIR", dir.file("tmp").c_str(), 1);
  }
  void TearDown() override {
    if (saved_tmpdir) ::setenv("TMPDIR", saved_tmpdir->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }
  test::ScriptRun run(const std::string& name, const Script& s) {
    test::ScriptOptions o;
    o.merge = true;
    const test::ScriptRun r = test::run_script_lines(dir, name, s.lines, o);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
    EXPECT_TRUE(leftovers(dir.file("tmp")).empty()) << "a temporary file outlived the server";
    return r;
  }
  test::TempDir dir;
  std::unique_ptr<std::string> saved_tmpdir;
  int pressure = -1, velocity = -1, time = -1;
};

TEST_P(N3sProcess, PartsValuesHistoryAndArchive) {
  Script s;
  // A results name longer than the server takes is read to its end and refused; the link
  // stays in step and the good read follows.
  s.read_geom(dir.path(), std::string(300, 'r'), 1);
  s.read_geom(dir.path(), "m.res", 0);
  // Both node counts (every node a vertex), then both files with their lines.
  s.add("cmd dataset info");
  for (int k = 0; k < 6; ++k) s.add("recv float");
  s.expect({1, 9, 9, 0, 0, 8});
  s.add("recv int");
  s.add("expect str 13   3-node tria  (P1)");
  s.expect(8);
  s.expect(2);
  for (const char* file : {"m.geo", "m.res"}) {
    s.add(std::string("expect str ") + file);
    s.expect(2);
    for (const char* l : {"recv int", "recv int", "recv str"}) s.add(l);
    const bool mesh = file[2] == 'g';
    s.expect(mesh ? 2 : 4);
    s.add(mesh ? "expect str N3S test mesh" : "expect str N3S test results");
    s.add(mesh ? "expect str written by the reader tests" : "expect str second line");
    if (!mesh)
      for (const char* l : {"recv str", "expect str fourth line"}) s.add(l);
  }
  // The whole mesh; code 3 of slot 1: the bottom row's two edges as one chain; colour 2.
  s.create(1, -1, {}, 0);
  s.create(2, 1, {3}, 0);
  s.create(3, 2, {}, 0);
  // Requests the server refuses, building nothing: a number past 4999, one in use, code
  // slot 25.
  s.create(6000, -1, {}, 1);
  s.create(1, -1, {}, 1);
  s.create(4, 25, {3}, 1);
  s.download(2, 3, 4);
  // Swapped out: the next part comes from the temp file; colour 1 holds the left column's
  // elements and every node of that colour.
  s.stop();
  s.create(4, 1, {}, 0);
  s.download(4, 3, 1);
  s.read_result();
  s.add_variable("add scalar", pressure);
  s.add_variable("add vector", velocity);
  s.load_scalar(pressure, {1});
  s.go_to("0.5");
  s.load_scalar(pressure, {1});
  s.download_parts({1}, 3, 0, true);
  // Node 9 over the steps and between them from the file (the loaded time from the
  // values); the velocity as its magnitude, (2, 2 + s).
  s.node_query(pressure, {0, 1, 1.25, 2}, {6, 16, 18.5, 26});
  s.node_query(velocity, {0, 2}, {std::sqrt(8.0), std::sqrt(20.0)});
  s.backup(0, dir.file("a.bkup"), "n3s", dir.path());
  s.exit();
  const test::ScriptRun r = run("n3s.script", s);
  for (const std::string& line : {std::string("part 1 found rep 3 nodes 3 polygons 2 refs 4 structured 0\n"),
                                  std::string("part 1 found rep 3 nodes 9 polygons 4 refs 12 structured 0\n"),
                                  pressures(0), pressures(5), std::string("z 2.5 2.5 2.5 2.5 2.5 2.5 2.5 2.5 2.5\n")})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;

  // A fresh server restores the archive with the mesh file gone: the restored part has the
  // pressure of the saved time; a part built from the restored model takes it at the next
  // time, read through the restored results path.
  ::unlink(dir.file("m.geo").c_str());
  Script restore;
  restore.backup(2, dir.file("a.bkup"), "n3s", dir.path());
  restore.load_scalar(pressure, {1});
  restore.create(5, -1, {}, 0);
  restore.go_to("2");
  restore.load_scalar(pressure, {1, 5});
  restore.exit();
  const test::ScriptRun back = run("restore.script", restore);
  const size_t at = back.out.find(pressures(5));
  ASSERT_NE(at, std::string::npos) << back.out;
  EXPECT_NE(back.out.find(pressures(20, 2), at), std::string::npos) << back.out;
}

INSTANTIATE_TEST_SUITE_P(LineEnds, N3sProcess, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnix
