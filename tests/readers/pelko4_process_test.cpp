// End to end: the real varnix_server, driven by the scripted client, reads a movie file
// and a Pelko 4 file (which takes the results-file name on the link as well) with "read
// geom", sends their summaries with "dataset info", and stays in step after a failed read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/readers/pelko4_fixture.h"
#include "tests/support/client_process.h"
#include "tests/support/client_script.h"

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
  void check(const Script& s, const char* name) {
    test::ScriptOptions o;
    o.merge = true;
    const test::ScriptRun r = test::run_script_lines(dir, name, s.lines, o);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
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

}  // namespace
}  // namespace varnix
