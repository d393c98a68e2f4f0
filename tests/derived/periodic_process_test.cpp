// End to end: the real varnix_server driven by the scripted client loads a small case the
// test writes (a 2 x 2 x 2 block of hexahedra and the four quads of its bottom face, a node
// scalar f = x and a node tensor t of all ones), checks a periodic match file, copies the
// quads as a translated strip and downloads source and copy, orders the quads, and asks
// for the tensor's glyphs on them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/derived/lattice_case.h"
#include "tests/support/client_process.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

class PeriodicProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    std::string t = "t = ones\n";
    char line[160];
    for (int n = 1; n <= 27; ++n)
      for (int c = 0; c < 6; ++c) {
        std::snprintf(line, sizeof line, "%12.5e%s", 1.0, c == 5 ? "\n" : "");
        t += line;
      }
    data.put("t.t", t);
    int id = 0;
    const std::string hexa = test::lattice_hexa_part(&id);
    std::string quads;
    auto node = test::lattice_case_node;
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) {
        std::snprintf(line, sizeof line, "%8d%8d%8d%8d%8d\n", ++id, node(i, j, 0), node(i + 1, j, 0),
                      node(i + 1, j + 1, 0), node(i, j + 1, 0));
        quads += line;
      }
    test::write_lattice_case(data, "periodic case", hexa + "part 2\nbottom face\nquad4\n       4\n" + quads,
                             "tensor symm per node: t t.t\n");
    data.put("m.match", "rotational 30.0\n");
  }

  // The values of the first line of the output that starts with `head` after `from`.
  static std::vector<float> line_values(const std::string& out, const std::string& head, size_t* from) {
    const size_t at = out.find("\n" + head + " ", *from);
    if (at == std::string::npos) return {};
    const size_t end = out.find('\n', at + 1);
    *from = end;
    std::istringstream in(out.substr(at + head.size() + 2, end - at - head.size() - 2));
    std::vector<float> v;
    float x;
    while (in >> x) v.push_back(x);
    return v;
  }

  test::TempDir data;
};

TEST_F(PeriodicProcess, MatchCheckStripOrderingAndGlyphs) {
  if (access(test::client_path().c_str(), X_OK) != 0) GTEST_SKIP() << "the scripted client is not built";
  std::vector<std::string> s = test::lattice_load_lines(
      data.path(), {"cmd add scalar", "int 1", "expect int 0", "cmd add tensor", "int 2", "expect int 0"});
  auto add = [&](std::initializer_list<const char*> lines) { s.insert(s.end(), lines.begin(), lines.end()); };
  // The match file, named relative to the data folder.
  add({"cmd check match", "str m.match", "int 1", "float 0", "float 0", "float 0", "float 0", "expect int 0",
       "expect int 0", "expect int 0", "expect int 0", "expect int 1", "expect float 0", "expect float 0",
       "expect float 0", "expect float 30"});
  // Frame 0: part 2 and two copies, each 2 further along x; the statuses it answers.
  auto strip = [&](const char* first, const char* second) {
    add({"cmd periodicity", "int 0",   "int 3",   "int 2",   "int 1",   "int 1",   "int 2",       "float 2",
         "float 0",         "float 0", "float 0", "float 0", "float 0", "float 0", "int 3",       "float 1",
         "float 0",         "float 0", "int 3",   "float 0", "float 1", "float 0", "int 3",       "float 0",
         "float 0",         "float 1", "int 7",   "int 0",   "int 0",   "int 0",   "int 0",       "int 0",
         "int 0",           "int 0",   "int 2",   "int 2",   "int 10",  "int 11",  "expect int 0"});
    s.push_back(first);
    s.push_back(second);
  };
  strip("expect int 0", "expect int 0");
  for (const char* part : {"int 2", "int 11"})
    add({"cmd loadp_many", "int 1", "int 1", part, "int 1", "int 3", "int 1", "int 0", "int 1", "float 0", "int 1",
         "float 0", "recv download-xyz 0"});
  // The same frame again builds nothing.
  strip("expect int 2", "expect int 2");
  add({"cmd order 2d part", "int 1", "int 1", "int 2"});
  // Glyphs on the nine nodes of the quads: the first axis of an all-ones tensor is
  // (1, 1, 1) / sqrt 3.
  add({"cmd tensor glyph", "int 2",        "int 1",       "int 1",       "int 2",       "int 1",       "int 0",
       "expect int 1",     "expect int 9", "recv floats", "recv floats", "recv floats", "recv floats", "recv floats",
       "recv floats",      "recv floats",  "recv floats", "recv floats", "recv floats", "recv floats", "recv floats"});
  add({"cmd tensor glyph", "int 9", "int 0", "int 0", "int 0", "expect int -1", "cmd Exit", "expect exit 0"});
  const test::ScriptRun run = test::run_script_lines(data, "periodic.script", s);
  const std::string out = run.all();
  ASSERT_EQ(run.status, 0) << out;
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
  size_t from = 0;
  const std::vector<float> x2 = line_values(out, "x", &from), x11 = line_values(out, "x", &from);
  ASSERT_EQ(x2.size(), 9u) << out;
  ASSERT_EQ(x11.size(), 9u) << out;
  for (size_t i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(x11[i], x2[i] + 4.0f) << i;
  EXPECT_NE(out.find("All 2D elements reordered for part 2"), std::string::npos) << out;
  from = 0;
  std::vector<std::vector<float>> arrays;
  for (std::vector<float> v; !(v = line_values(out, "floats 9:", &from)).empty();) arrays.push_back(v);
  ASSERT_EQ(arrays.size(), 12u) << out;
  for (size_t c = 3; c < 6; ++c)
    for (float a : arrays[c]) EXPECT_NEAR(a, 0.57735f, 1e-5f) << c;
}

}  // namespace
}  // namespace varnix
