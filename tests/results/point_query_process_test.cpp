// End to end: the real varnix_server, driven by the scripted client, loads a case of a
// hexa8 block of 2 x 2 x 2 cells and a cube of six tetra4 beside it, with the node scalar
// f = 1 + 2x + 3y + 4z, and answers point, segment, range, id and information queries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/results/query_case_script.h"
#include "tests/support/client_process.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

float f(float x, float y, float z) { return 1.0f + 2.0f * x + 3.0f * y + 4.0f * z; }

std::string fmt(const char* format, double v) {
  char b[32];
  std::snprintf(b, sizeof b, format, v);
  return b;
}
std::string fmt_int(int v) {
  char b[16];
  std::snprintf(b, sizeof b, "%8d", v);
  return b;
}

// The case: nodes 1..27 the lattice (i + 3j + 9k + 1 at (i, j, k)), 28..35 the corners of
// the cube (3..4, 0..1, 0..1); part 1 the eight hexa8 (ids 1..8), part 2 six tetra4 (ids
// 101..106).
void write_case(const test::TempDir& dir) {
  dir.put("q.case",
          "FORMAT\ntype: varnix\n\nGEOMETRY\nmodel: q.geo\n\nVARIABLE\nscalar per node: f q.f\n\n"
          "TIME\ntime set: 1\nnumber of steps: 1\ntime values: 0.0\n");
  std::vector<std::array<float, 3>> xyz;
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) xyz.push_back({float(i), float(j), float(k)});
  for (int c = 0; c < 8; ++c) xyz.push_back({3.0f + (c & 1), float((c >> 1) & 1), float(c >> 2)});
  std::string geo = "point query case\nfor the scripted client\nnode id given\nelement id given\ncoordinates\n";
  geo += fmt_int(static_cast<int>(xyz.size())) + "\n";
  for (size_t n = 0; n < xyz.size(); ++n) {
    geo += fmt_int(static_cast<int>(n + 1));
    for (float c : xyz[n]) geo += fmt("%12.5e", c);
    geo += "\n";
  }
  auto node = [](int i, int j, int k) { return 1 + i + 3 * j + 9 * k; };
  geo += "part 1\nhexa block\nhexa8\n" + fmt_int(8) + "\n";
  for (int k = 0, id = 1; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i, ++id) {
        const int row[8] = {node(i, j, k),     node(i + 1, j, k),     node(i + 1, j + 1, k),     node(i, j + 1, k),
                            node(i, j, k + 1), node(i + 1, j, k + 1), node(i + 1, j + 1, k + 1), node(i, j + 1, k + 1)};
        geo += fmt_int(id);
        for (int n : row) geo += fmt_int(n);
        geo += "\n";
      }
  // Six tetrahedra around the diagonal from corner 0 to corner 7, each of positive volume
  // in the server's node order.
  geo += "part 2\ntetra cube\ntetra4\n" + fmt_int(6) + "\n";
  const int perms[6][3] = {{1, 2, 4}, {1, 4, 2}, {2, 1, 4}, {2, 4, 1}, {4, 1, 2}, {4, 2, 1}};
  for (int t = 0; t < 6; ++t) {
    int path[4] = {0, perms[t][0], perms[t][0] | perms[t][1], 7};
    int row[4] = {28 + path[1], 28 + path[2], 28 + path[3], 28 + path[0]};
    auto at = [&](int n) { return xyz[static_cast<size_t>(n - 1)]; };
    double d[3][3];
    for (int r = 0; r < 3; ++r)
      for (int a = 0; a < 3; ++a) d[r][a] = at(row[r])[a] - at(row[3])[a];
    const double det = d[0][0] * (d[1][1] * d[2][2] - d[1][2] * d[2][1]) -
                       d[0][1] * (d[1][0] * d[2][2] - d[1][2] * d[2][0]) +
                       d[0][2] * (d[1][0] * d[2][1] - d[1][1] * d[2][0]);
    if (det < 0) std::swap(row[0], row[1]);
    geo += fmt_int(101 + t);
    for (int n : row) geo += fmt_int(n);
    geo += "\n";
  }
  dir.put("q.geo", geo);
  std::string values = "f = 1 + 2x + 3y + 4z\n";
  for (size_t n = 0; n < xyz.size(); ++n) {
    values += fmt("%12.5e", f(xyz[n][0], xyz[n][1], xyz[n][2]));
    if (n % 6 == 5 || n + 1 == xyz.size()) values += "\n";
  }
  dir.put("q.f", values);
}

std::vector<std::string> floats(std::initializer_list<float> v) {
  std::vector<std::string> s{"int " + std::to_string(v.size())};
  for (float x : v) s.push_back("float " + fmt("%.9g", x));
  return s;
}
std::vector<std::string> expect_floats(std::initializer_list<float> v) {
  std::vector<std::string> s{"expect int " + std::to_string(v.size())};
  for (float x : v) s.push_back("expect float " + fmt("%.9g", x));
  return s;
}
void add(std::vector<std::string>& to, const std::vector<std::string>& lines) {
  to.insert(to.end(), lines.begin(), lines.end());
}

TEST(PointQueryProcess, ScriptedClientQueriesALoadedCase) {
  test::reset_all_state();
  ASSERT_EQ(access(test::client_path().c_str(), X_OK), 0) << "the scripted client is not built";
  test::TempDir dir;
  write_case(dir);
  std::vector<std::string> s = test::load_case_lines(dir.path(), "q.case", "q.geo", 2);
  add(s, {
             "cmd stop varnix parts",
             "cmd add scalar",
             "int 1",
             "expect int 0",
         });
  // "point get query": a fresh search in the hexa block, a walk to the next point, then
  // the tetrahedra.
  add(s, {"cmd point get query"});
  add(s, floats({0.5f, 0.5f, 0.5f}));
  add(s, {"int 1", "int 1", "int 0", "expect int 1", "expect int 1", "expect int 1"});
  add(s, expect_floats({f(0.5f, 0.5f, 0.5f)}));
  add(s, {"cmd point get query"});
  add(s, floats({1.25f, 0.75f, 1.5f}));
  add(s, {"int 1", "int 0", "int 0", "expect int 1", "expect int 1", "expect int 6"});
  add(s, expect_floats({f(1.25f, 0.75f, 1.5f)}));
  add(s, {"cmd point get query"});
  add(s, floats({3.4f, 0.3f, 0.2f}));
  add(s, {"int 1", "int 0", "int 0", "expect int 1", "expect int 2", "recv int"});
  add(s, expect_floats({f(3.4f, 0.3f, 0.2f)}));
  // A segment through the block: distances, values, extremes at its ends.
  add(s, {"cmd query several points", "int 1", "int 1", "int 1"});
  add(s, floats({0, 0.5f, 0.5f}));
  add(s, floats({2, 0.5f, 0.5f}));
  add(s, {"int 3", "int 1", "expect int 1"});
  add(s, expect_floats({0, 1, 2}));
  add(s, expect_floats({f(0, 0.5f, 0.5f), f(1, 0.5f, 0.5f), f(2, 0.5f, 0.5f)}));
  add(s, expect_floats({f(0, 0.5f, 0.5f), 0, 0.5f, 0.5f, f(2, 0.5f, 0.5f), 2, 0.5f, 0.5f}));
  // The range over both parts, the extents of the tetra cube, and ids.
  add(s, {"cmd sminm", "int 1", "expect float 1", "expect float 19"});
  add(s, {"cmd minm", "int 2", "expect int 0", "expect int 8", "expect float 3", "expect float 4", "expect float 0",
          "expect float 1", "expect float 0", "expect float 1"});
  add(s, {"cmd return xyz given node", "int 14", "int 1", "expect int 1"});
  add(s, expect_floats({1, 1, 1}));
  add(s, {"cmd return xyz given elem", "int 8", "int 1", "expect int 1"});
  add(s, expect_floats({1.5f, 1.5f, 1.5f}));
  add(s, {"cmd return xyz given elem", "int 8", "int 2", "expect int -1"});
  // "point info" after a fresh update: part, kind, element id, type, the nearest node's
  // id (the first of the eight equally near corners), and the value report of f.
  add(s, {"cmd point info", "float 0.5", "float 0.5", "float 0.5", "int 0", "int 1", "int 1", "int 1", "int 1", "int 1",
          "expect int 1", "expect int 1", "expect int 0", "expect int 1", "expect int 13", "expect int 1",
          "expect int 1", "expect int 1"});
  add(s, expect_floats({f(0.5f, 0.5f, 0.5f)}));
  // "element info" of hexa 6: its eight node ids, three neighbours, zero block bounds.
  add(s, {"cmd element info", "int 6",        "int 0",        "int 0",        "int 0",
          "expect int 13",    "expect int 1", "expect int 0", "expect int 8", "recv ints",
          "expect int 3",     "recv ints",    "recv ints",    "expect int 6", "expect int 0",
          "expect int 0",     "expect int 0", "expect int 0", "expect int 0", "expect int 0"});
  // "node info" of the block's middle node: used by all eight hexa, f = 10 there.
  add(s, {"cmd node info", "int 1", "int 14", "int 0", "int 0", "int 1", "int 1", "int 1", "expect int 1",
          "expect float 1", "expect float 1", "expect float 1", "expect int 1", "expect int 0", "expect int 0",
          "expect int 8", "recv ints", "expect int 1", "expect int 1"});
  add(s, expect_floats({10}));
  // "seekpart info" of the tetra cube.
  add(s, {"cmd seekpart info", "int 2", "int 0", "expect int 1", "expect int 0", "expect int 0", "expect int 8",
          "expect int 1", "expect int 1", "expect int 7", "expect int 1", "expect int 6"});
  add(s, expect_floats({3, 0, 0}));
  add(s, expect_floats({4, 1, 1}));
  add(s, {"cmd Exit", "expect exit 0"});
  test::ScriptOptions o;
  o.merge = true;
  const test::ScriptRun run = test::run_script_lines(dir, "query.script", s, o);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace varnix
