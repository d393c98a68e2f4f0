// End to end: the real varnix_server driven by the scripted client loads a small case the
// test writes (a 2 x 2 x 2 block of hexahedra and the four quads of its bottom face, a node
// scalar f = x and a node vector v = (1, 0, 1)), makes an extract, a subset and an elevated
// surface of it, downloads them, streams the arrows of the quads and their centres, and
// ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/derived/lattice_case.h"
#include "tests/support/client_process.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

class BuiltPartsProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    write_case();
  }

  void write_case() {
    auto node = test::lattice_case_node;
    std::string v = "v = (1, 0, 1)\n";
    char line[160];
    for (int n = 1; n <= 27; ++n) {
      std::snprintf(line, sizeof line, "%12.5e%12.5e%12.5e%s", 1.0, 0.0, 1.0, n % 2 == 0 ? "\n" : "");
      v += line;
    }
    data.put("t.v", v + "\n");
    int id = 0;
    const std::string hexa = test::lattice_hexa_part(&id);
    std::string quads;
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) {
        std::snprintf(line, sizeof line, "%8d%8d%8d%8d%8d\n", ++id, node(i, j, 0), node(i + 1, j, 0),
                      node(i + 1, j + 1, 0), node(i, j + 1, 0));
        quads += line;
      }
    test::write_lattice_case(data, "built parts case", hexa + "part 2\nbottom face\nquad4\n       4\n" + quads,
                             "vector per node: v t.v\n");
  }

  // Loads the case, builds parts 1 and 2 and activates f and v.
  static std::vector<std::string> load_lines(const std::string& path) {
    return test::lattice_load_lines(
        path, {"cmd add scalar", "int 1", "expect int 0", "cmd add vector", "int 2", "expect int 0"});
  }
  // The whole-element download of one part; the summary line names its node count.
  static std::vector<std::string> download(int part) {
    return {"cmd loadp_many", "int 1",   "int 1", "int " + std::to_string(part),
            "int 1",          "int 3",   "int 1", "int 0",
            "int 1",          "float 0", "int 1", "float 0",
            "recv download 0"};
  }
  // A 2-D float array of rows of three, checked against the rows given.
  static void rows(std::vector<std::string>* s, const std::vector<std::array<float, 3>>& want) {
    s->push_back("expect int " + std::to_string(want.size()));
    s->push_back("expect int 3");
    char line[64];
    for (const auto& r : want)
      for (float x : r) {
        std::snprintf(line, sizeof line, "expect float %g", static_cast<double>(x));
        s->push_back(line);
      }
  }
  static void append(std::vector<std::string>* to, const std::vector<std::string>& from) {
    to->insert(to->end(), from.begin(), from.end());
  }

  test::TempDir data;
};

TEST_F(BuiltPartsProcess, ExtractSubsetElevsurfArrowsAndCentres) {
  if (access(test::client_path().c_str(), X_OK) != 0) GTEST_SKIP() << "the scripted client is not built";
  std::vector<std::string> s = load_lines(data.path());
  // The extract of the block's border and the quads whole: 26 + 9 nodes.
  append(&s,
         {"cmd extract part", "int 2", "int 2", "int 1", "int 2", "int 10", "int 2", "int 0", "int 0", "expect int 1"});
  append(&s, download(10));
  // The subset of the quads' nodes with ids 1 to 3 and their element with id 9 (nodes 1, 2,
  // 5, 4): five nodes.
  const std::string text = "part_num 2 nodes 1-3 elems: 9";
  append(&s, {"cmd subset part", "int 1", "int 11", "int " + std::to_string(text.size()), "expect int 1", "int 1",
              "int 2", "str " + text, "expect int 1"});
  append(&s, download(11));
  // The quads lifted by f with their side walls: 9 elevated and 8 unmoved border nodes.
  append(&s, {"cmd elevsurf", "int 0", "int 1", "int 1", "int 1", "float 0", "float 0", "float 0", "float 1", "float 0",
              "int 1", "int 1", "int 2", "int 12", "expect int 1"});
  append(&s, download(12));
  // The arrows of v at the quads' nine nodes, in one chunk, then 0.
  append(&s, {"cmd arrows", "int 1", "int 2", "int 2", "int -1", "float 0", "int 0", "int 0", "float 1", "float 1",
              "float 1", "int 0", "int 0", "int 0", "int 0", "float 0", "float 1", "expect int 9"});
  std::vector<std::array<float, 3>> bases, vectors(9, {1, 0, 1}), centres;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) bases.push_back({0.5f * i, 0.5f * j, 0});
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) centres.push_back({0.25f + 0.5f * i, 0.25f + 0.5f * j, 0});
  rows(&s, bases);
  rows(&s, vectors);
  append(&s, {"recv floats", "expect int 0"});
  // The centres of the quads, with their count.
  append(&s, {"cmd cntloc", "int 1", "int 1", "int 2", "int 1", "int 3", "float 1", "expect int 4"});
  rows(&s, centres);
  append(&s, {"recv ints", "cmd Exit", "expect exit 0"});
  const test::ScriptRun run = test::run_script_lines(data, "built.script", s);
  const std::string out = run.all();
  ASSERT_EQ(run.status, 0) << out;
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
  for (const char* summary : {"part 1 found rep 3 nodes 35 polygons 28", "part 1 found rep 3 nodes 5 polygons 1",
                              "part 1 found rep 3 nodes 17 polygons 12"})
    EXPECT_NE(out.find(summary), std::string::npos) << summary << "\n" << out;
  EXPECT_NE(out.find("floats 9: 0 0 0 0 0 0 0 0 0"), std::string::npos) << out;
  EXPECT_NE(out.find("ints 1: 4"), std::string::npos) << out;
}

}  // namespace
}  // namespace varnix
