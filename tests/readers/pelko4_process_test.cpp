// End to end: the real varnix_server, driven by the scripted client, reads a movie file
// and a Pelko 4 file (which takes the results-file name on the link as well) with "read
// geom", sends their summaries with "dataset info", and stays in step after a failed read;
// then loads a per-node scalar through the results file: re-read step files when the
// connectivity changes (parts rebuilt, deleted and created, a node's history), blends
// between steps, and a restored archive.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/readers/pelko4_fixture.h"
#include "tests/support/client_process.h"
#include "tests/support/client_script.h"
#include "tests/support/fixture_writer.h"

namespace varnix {
namespace {

struct Script : test::ClientScript {
  // "read geom" of a file of data type `type`; Pelko 4 also sends the results-file name.
  // Accepted, the change mode, assigned node and element ids, the status.
  void read_geom(const std::string& dir, int type, const std::string& file, const std::string& results, int change,
                 int status) {
    add("cmd set data type");
    add("int " + std::to_string(type));
    folder_and_free_parts(dir);
    add("cmd read geom");
    add("str " + file);
    add("int 0");
    if (type == DATA_TYPE_PELKO4) add(results.empty() ? "int 0" : "str " + results);
    for (int v : {0, change, 1, 1, status}) expect(v);
  }
  // "dataset info" of a model of 11 nodes whose extents are 0..3, 0..1, 0..1, with these
  // element types, and one file record with these description lines.
  void dataset_info(const std::vector<std::pair<std::string, int>>& types, const std::string& file,
                    const std::vector<std::string>& desc, const std::vector<double>& extents, int nodes) {
    add("cmd dataset info");
    for (double e : extents) {
      char b[32];
      std::snprintf(b, sizeof b, "%g", e);
      add(std::string("expect float ") + b);
    }
    int total = 0;
    for (const auto& t : types) total += t.second;
    for (int v : {1, nodes, 0, 0, 0, total, static_cast<int>(types.size())}) expect(v);
    for (const auto& t : types) {
      add("expect str " + t.first);
      expect(t.second);
    }
    expect(1);
    add("expect str " + file);
    expect(2);
    add("recv int");
    add("recv int");
    add("recv str");
    expect(static_cast<int>(desc.size()));
    for (const std::string& l : desc) add("expect str " + l);
  }
};

class Pelko4Process : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(access(test::client_path().c_str(), X_OK), 0) << "the scripted client is not built";
  }
  // The script run by the real server: it ran to its end with every reply as expected.
  test::ScriptRun check(const Script& s, const char* name) {
    test::ScriptOptions o;
    o.merge = true;
    const test::ScriptRun r = test::run_script_lines(dir, name, s.lines, o);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
    return r;
  }
  // The texts stand in the run's output in this order.
  static void in_order(const test::ScriptRun& r, const std::vector<std::string>& wants) {
    size_t at = 0;
    for (const std::string& want : wants) {
      const size_t next = r.out.find(want, at);
      ASSERT_NE(next, std::string::npos) << want << r.out;
      at = next;
    }
  }
  test::TempDir dir;
};

TEST_F(Pelko4Process, MovieFileLoadsItsParts) {
  test::MovieModel m;
  m.nodes = test::grid_nodes();
  m.elements = {{1, 2, 5, 4}, {2, 3, 6, 5}, {4, 5, 6}, {1, 2, 3, 4, 5}};
  m.parts = {{1, 2}, {3, 4}};
  dir.put("m.geo", test::movie_file(m, true));
  Script s;
  s.read_geom(dir.path(), DATA_TYPE_MOVIE, "m.geo", "", 0, 0);
  s.dataset_info({{"tria3", 1}, {"quad4", 2}}, "m.geo", {""}, {0, 2, 0, 1, 0, 0}, 6);
  // A file that is not there: status 2, and the link stays in step.
  s.read_geom(dir.path(), DATA_TYPE_MOVIE, "none.geo", "", 0, 2);
  s.read_geom(dir.path(), DATA_TYPE_MOVIE, "m.geo", "", 0, 0);
  s.exit();
  check(s, "movie.script");
}

TEST_F(Pelko4Process, Pelko4FileTakesTheResultsNameAndLoads) {
  test::Pelko4Model m;
  m.nodes = test::cube_nodes();
  m.nodes.push_back({3, 1, 1});
  m.polygons = test::cube_faces();
  m.part_ids.assign(6, 3);
  m.polygons.push_back({2, 3, 9});
  m.part_ids.push_back(2);
  m.solids = {{1, 2, 3, 4, 5, 6}};
  dir.put("m.p4", test::pelko4_binary(m, true, true));
  dir.put("m.res", "# steps, variables, change\n3 1 1\n");
  Script s;
  // The results file makes the connectivity change over time.
  s.read_geom(dir.path(), DATA_TYPE_PELKO4, "m.p4", "m.res", 2, 0);
  s.dataset_info({{"tria3", 1}, {"hexa8", 1}}, "m.p4", {"first line", "second line"}, {0, 3, 0, 1, 0, 1}, 9);
  // A file that is not there still takes the name: status 2, and the link stays in step.
  s.read_geom(dir.path(), DATA_TYPE_PELKO4, "none.p4", "m.res", 2, 2);
  s.read_geom(dir.path(), DATA_TYPE_PELKO4, "m.p4", "", 2, 0);
  s.exit();
  check(s, "pelko4.script");
}

// ---- Variables through the results file ------------------------------------------------

// Two rows of six nodes, (k, 0, 0) and (k, 1, 0): polygon i, the quad i+1 i+2 i+8 i+7, in
// file part file_parts[i].
test::Pelko4Model strip(const std::vector<int>& file_parts) {
  test::Pelko4Model m;
  for (int row = 0; row < 2; ++row)
    for (int k = 0; k < 6; ++k) m.nodes.push_back({static_cast<double>(k), static_cast<double>(row), 0.0});
  for (size_t i = 0; i < file_parts.size(); ++i) {
    const int a = static_cast<int>(i) + 1;
    m.part_ids.push_back(file_parts[i]);
    m.polygons.push_back({a, a + 1, a + 7, a + 6});
  }
  return m;
}

// temp = 100 s + file node at step s, for the twelve nodes of the strip (or `last` nodes
// from step 1 on).
void put_temperatures(const test::TempDir& dir, int steps, int last = 12) {
  for (int s = 0; s < steps; ++s) {
    std::vector<float> v;
    for (int n = 1; n <= (s == 0 ? 12 : last); ++n) v.push_back(100.0f * static_cast<float>(s) + static_cast<float>(n));
    char name[16];
    std::snprintf(name, sizeof name, "t%03d.s", s);
    test::FixtureWriter(test::FileForm::Ascii).string80("temperature").floats(v).write(dir.file(name));
  }
}

// A part's nodes are its file nodes in order, so the temperatures of the parts are these
// (entry 0 of each part unused), as "load scalar parts" prints them.
std::string temperatures(int plus, const std::vector<std::vector<int>>& parts) {
  size_t count = 0;
  std::string values;
  for (const std::vector<int>& fnodes : parts) {
    count += fnodes.size() + 1;
    values += " 0";
    for (int n : fnodes) values += " " + std::to_string(plus + n);
  }
  return "floats " + std::to_string(count) + ":" + values + "\n";
}

struct ResultsScript : Script {
  // The Pelko 4 file with the results file r.res of that change mode, and its scalar temp
  // (variable 2, after "Analysis_Time") added.
  void open_with_scalar(const std::string& dir, const std::string& file, int change) {
    read_geom(dir, DATA_TYPE_PELKO4, file, "r.res", change, 0);
    read_result(change);
    add_variable("add scalar", 2);
  }
  void read_result(int change) {
    add("cmd read result");
    add("int 1");
    add("str r.res");
    expect({change, 0});
    time_steps();
  }
  // The history of the node of id `id` in part `part` of variable 2 over the times.
  void node_query(int id, int part, const std::vector<std::string>& times, const std::vector<int>& want) {
    add("cmd node query");
    add("int " + std::to_string(id));
    // By id, no spectrum, in the list of one part.
    for (const char* l : {"int 0", "int 0", "int 0", "int 1", "int 0", "int 1", "int 1"}) add(l);
    add("int " + std::to_string(part));
    add("int 2");
    add("int " + std::to_string(times.size()));
    add("int " + std::to_string(times.size()));
    for (const std::string& t : times) add("float " + t);
    for (int k = 0; k < 3; ++k) add("float 0");
    expect({1, static_cast<int>(times.size()), part, static_cast<int>(times.size())});
    for (size_t k = 0; k < times.size(); ++k) add("recv float");
    expect(static_cast<int>(times.size()));
    for (int w : want) add("expect float " + std::to_string(w));
  }
};

// The connectivity changes: every new time re-reads that step's file and rebuilds the parts
// in place, deleting those the file no longer lists and creating those it adds; the scalar
// loads on each step's connectivity and a node's history follows the steps. A step file
// cut short leaves the previous step's parts as they were.
TEST_F(Pelko4Process, StepFilesRebuildThePartsAndTheScalarFollows) {
  dir.put("r.res", "# changing connectivity\n1 0 1\n4\n0 1 2 3\n0 1\ng*.p4\nt***.s temp\n");
  dir.put("g0.p4", test::pelko4_ascii(strip({1, 4})));
  dir.put("g1.p4", test::pelko4_ascii(strip({1, 9, 9})));
  dir.put("g2.p4", test::pelko4_ascii(strip({9, 1})));
  const std::string cut = test::pelko4_ascii(strip({4}));
  dir.put("g3.p4", cut.substr(0, cut.size() - 6));
  put_temperatures(dir, 4);
  ResultsScript s;
  s.open_with_scalar(dir.path(), "g0.p4", CONN_CHANGE);
  s.load_scalar(2, {1, 4});
  s.go_to("1");
  s.download_parts({1, 4, 9}, 3, 1);
  s.load_scalar(2, {1, 9});
  // Node 8 of part 1 at every step: file node 8 of the quad 1 2 8 7, then of 2 3 9 8 at
  // step 2, where the quad of part 1 is the file's second.
  s.node_query(8, 1, {"0", "1", "2"}, {8, 108, 208});
  s.go_to("2");
  s.load_scalar(2, {1, 9});
  // The cut file: the update fails, the parts of step 2 stay.
  s.go_to("3");
  s.download_parts({1, 9}, 3, 1);
  s.exit();
  const test::ScriptRun r = check(s, "steps.script");
  in_order(
      r, {temperatures(0, {{1, 2, 7, 8}, {2, 3, 8, 9}}), std::string("part 2 notfound"),
          std::string("part 3 found rep 3 nodes 6 polygons 2"), temperatures(100, {{1, 2, 7, 8}, {2, 3, 4, 8, 9, 10}}),
          temperatures(200, {{2, 3, 8, 9}, {1, 2, 7, 8}}), std::string("part 1 found rep 3 nodes 4 polygons 1"),
          std::string("part 2 found rep 3 nodes 4 polygons 1")});
}

// Fixed connectivity: half way between two steps blends the scalar, a hundredth past a
// step reads it alone; "data backup" has no section of its own, and a fresh server
// restores the parts and the variable from the part store and results sections.
TEST_F(Pelko4Process, BlendsBetweenStepsAndARestoredArchiveReads) {
  dir.put("r.res", "1 0 0\n3\n0 1 2\n0 1\nt***.s temp\n");
  dir.put("m.p4", test::pelko4_ascii(strip({1, 4})));
  put_temperatures(dir, 3);
  ResultsScript s;
  s.open_with_scalar(dir.path(), "m.p4", NO_CHANGE);
  s.go_to("0.5");
  s.load_scalar(2, {1, 4});
  s.go_to("1.01");
  s.load_scalar(2, {1});
  s.backup(0, dir.file("a.bkup"), "pelko4", dir.path());
  s.exit();
  const test::ScriptRun r = check(s, "blend.script");
  for (const std::string& want : {temperatures(50, {{1, 2, 7, 8}, {2, 3, 8, 9}}), temperatures(100, {{1, 2, 7, 8}})})
    EXPECT_NE(r.out.find(want), std::string::npos) << want << r.out;

  ::unlink(dir.file("m.p4").c_str());
  ResultsScript restore;
  restore.backup(2, dir.file("a.bkup"), "pelko4", dir.path());
  restore.load_scalar(2, {4});
  restore.go_to("2");
  restore.load_scalar(2, {4});
  restore.exit();
  const test::ScriptRun back = check(restore, "restore.script");
  const size_t at = back.out.find(temperatures(100, {{2, 3, 8, 9}}));
  EXPECT_NE(at, std::string::npos) << back.out;
  EXPECT_NE(back.out.find(temperatures(200, {{2, 3, 8, 9}}), at), std::string::npos) << back.out;
}

// An archive of a data set whose connectivity changes, saved at step 1: a fresh server
// restores its parts, and the next time change rebuilds them from that step's file.
TEST_F(Pelko4Process, ARestoredChangingDataSetGoesOnFromItsSteps) {
  dir.put("r.res", "1 0 1\n3\n0 1 2\n0 1\ng*.p4\nt***.s temp\n");
  dir.put("g0.p4", test::pelko4_ascii(strip({1, 4})));
  dir.put("g1.p4", test::pelko4_ascii(strip({1, 9, 9})));
  dir.put("g2.p4", test::pelko4_ascii(strip({9, 1})));
  put_temperatures(dir, 3);
  ResultsScript s;
  s.open_with_scalar(dir.path(), "g0.p4", CONN_CHANGE);
  s.go_to("1");
  s.backup(0, dir.file("a.bkup"), "pelko4", dir.path());
  s.exit();
  const test::ScriptRun r = check(s, "save.script");

  ResultsScript restore;
  restore.backup(2, dir.file("a.bkup"), "pelko4", dir.path());
  // The client's part numbers: 1 and 9 taken by the restored parts.
  restore.add("cmd use part numbers");
  restore.add("int 100");
  for (int k = 0; k < 100; ++k) restore.add("int " + std::to_string(k == 1 || k == 9 ? k : -1));
  restore.load_scalar(2, {1, 9});
  restore.go_to("2");
  restore.download_parts({1, 4, 9}, 3, 1);
  restore.load_scalar(2, {1, 9});
  restore.go_to("0");
  restore.download_parts({1, 4, 9}, 3, 1);
  restore.exit();
  const test::ScriptRun back = check(restore, "restore.script");
  in_order(back, {temperatures(100, {{1, 2, 7, 8}, {2, 3, 4, 8, 9, 10}}), std::string("download parts 3 nodes 8"),
                  std::string("part 2 notfound"), temperatures(200, {{2, 3, 8, 9}, {1, 2, 7, 8}}),
                  std::string("part 1 found rep 3 nodes 4"), std::string("part 2 found rep 3 nodes 4"),
                  std::string("part 3 notfound")});
}

// A movie data set whose connectivity changes: the second step's file has six nodes and one
// part, rebuilt in place from it; the part it no longer lists is deleted (kept, it would
// name nodes past the six and no variable could load).
TEST_F(Pelko4Process, MovieStepFileRebuildsItsPartsAndTheScalarFollows) {
  test::MovieModel m;
  m.nodes = strip({}).nodes;
  m.elements = {{1, 2, 8, 7}, {2, 3, 9, 8}};
  m.parts = {{1, 1}, {2, 2}};
  dir.put("g0.geo", test::movie_file(m));
  m.nodes.resize(6);
  m.elements = {{3, 4, 5}};
  m.parts = {{1, 1}};
  dir.put("g1.geo", test::movie_file(m, true));
  dir.put("r.res", "1 0 1\n2\n0 1\n0 1\ng*.geo\nt***.s temp\n");
  put_temperatures(dir, 2, 6);
  ResultsScript s;
  s.read_geom(dir.path(), DATA_TYPE_MOVIE, "g0.geo", "", 0, 0);
  s.read_result(CONN_CHANGE);
  s.add_variable("add scalar", 2);
  s.load_scalar(2, {1, 2});
  s.go_to("1");
  s.download_parts({1, 2}, 3, 1);
  s.load_scalar(2, {1});
  s.exit();
  const test::ScriptRun r = check(s, "movie_steps.script");
  in_order(r, {temperatures(0, {{1, 2, 7, 8}, {2, 3, 8, 9}}), std::string("part 1 found rep 3 nodes 3 polygons 1"),
               std::string("part 2 notfound"), temperatures(100, {{3, 4, 5}})});
}

}  // namespace
}  // namespace varnix
