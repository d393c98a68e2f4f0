// End to end: the real varnix_server driven by the scripted client reads an edition 6 case
// the test writes (a hexa8 block over [-1, 1]^3 turning as a solid body, v = (-y, x, 0),
// with the scalar f = 1 + 2x + 3y + 4z) and streams a streamline both ways, a trace held
// to the block's border, and the reduced records of a dragged emitter.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/client_process.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/mesh_parts.h"

namespace varnix {
namespace {

// 8^3 hexa8 cells of side 0.25: every node value is exact in the ASCII files.
void write_case(test::TempDir& dir) {
  const test::Lattice L{8, 8, 8, 0.25f, -1.0f, -1.0f, -1.0f};
  const auto xyz = L.nodes();
  std::string geo = "rotating block\nedition 6\nnode id assign\nelement id assign\ncoordinates\n";
  char buf[160];
  std::snprintf(buf, sizeof buf, "%8zu\n", xyz.size());
  geo += buf;
  for (const auto& p : xyz) {
    std::snprintf(buf, sizeof buf, "%12.5e%12.5e%12.5e\n", static_cast<double>(p[0]), static_cast<double>(p[1]),
                  static_cast<double>(p[2]));
    geo += buf;
  }
  geo += "part 1\nblock\nhexa8\n";
  std::snprintf(buf, sizeof buf, "%8d\n", L.nx * L.ny * L.nz);
  geo += buf;
  for (int k = 0; k < L.nz; ++k)
    for (int j = 0; j < L.ny; ++j)
      for (int i = 0; i < L.nx; ++i) {
        for (int n : test::lattice_hexa(L, i, j, k)) {
          std::snprintf(buf, sizeof buf, "%8d", n);
          geo += buf;
        }
        geo += "\n";
      }
  dir.put("r.geo", geo);
  std::vector<float> f, v;
  for (const auto& p : xyz) {
    f.push_back(test::linear_field(p[0], p[1], p[2]));
    v.insert(v.end(), {-p[1], p[0], 0.0f});
  }
  for (const auto& [file, desc, values] :
       {std::tuple{"f.res", "linear field", &f}, std::tuple{"v.res", "rotation", &v}}) {
    test::FixtureWriter w(test::FileForm::Ascii);
    w.string80(desc).floats(*values);
    ASSERT_TRUE(w.write(dir.file(file)));
  }
  dir.put("r.case",
          "FORMAT\ntype: varnix\nGEOMETRY\nmodel: r.geo\nVARIABLE\n"
          "scalar per node: f f.res\nvector per node: vel v.res\n"
          "TIME\ntime set: 1\nnumber of steps: 1\ntime values: 0.0\n");
}

std::vector<std::string> script(const std::string& dir) {
  std::vector<std::string> s;
  auto add = [&](const std::string& l) { s.push_back(l); };
  auto ints = [&](std::initializer_list<int> v) {
    for (int i : v) add("int " + std::to_string(i));
  };
  auto recv = [&](const char* kind, int n) {
    for (int k = 0; k < n; ++k) add(std::string("recv ") + kind);
  };
  add("cmd set data type");
  ints({10});
  add("cmd set file path");
  add("str " + dir);
  add("cmd read casefile");
  add("str r.case");
  add("expect int 1");
  recv("str", 2);
  add("cmd read geom");
  add("str r.geo");
  ints({0});
  add("expect int 0");
  add("expect int 0");
  recv("int", 4);
  recv("ints", 1);
  recv("int", 1);
  recv("str", 1);
  recv("int", 1);
  recv("ints", 1);
  recv("int", 5);
  add("expect int 0");
  add("cmd use part numbers");
  ints({2, -1, -1});
  add("cmd create varnix parts");
  ints({1, 0, 1, 1});
  recv("int", 1);
  recv("ints", 2);
  add("expect int 0");
  add("cmd stop varnix parts");
  add("cmd add scalar");
  ints({1});
  add("expect int 0");
  add("cmd add vector");
  ints({2});
  add("expect int 0");
  // "traces": one emitter at (0.5, 0, 0) at time 0, vector 2, factors 1, 16 steps an
  // element, angles 0 90 0, a full turn, both directions, in volumes, part 1.
  add("cmd traces");
  ints({1});
  add("floats2 1 3 0.5 0 0");
  ints({1});
  add("float 0");
  ints({0, 2});
  for (const char* x : {"1", "1", "1"}) add(std::string("float ") + x);
  ints({16});
  for (const char* x : {"0", "90", "0", "6.2831853"}) add(std::string("float ") + x);
  ints({2, 0});
  add("float 0");
  ints({1, 1, 1});
  add("recv traces 2");
  // The same turn held to the block's border: from (1, 0.1, 0.25) on its face x = 1, 4
  // steps an element, angles 0 30 0, time 0.3, forward, on the surfaces, no offset.
  add("cmd traces");
  ints({1});
  add("floats2 1 3 1 0.1 0.25");
  ints({1});
  add("float 0");
  ints({0, 2});
  for (const char* x : {"1", "1", "1"}) add(std::string("float ") + x);
  ints({4});
  for (const char* x : {"0", "30", "0", "0.3"}) add(std::string("float ") + x);
  ints({0, 1});
  add("float 0");
  ints({1, 1, 1});
  add("recv traces -1");
  // The offset proposed for sampling off the wall: the cells' side.
  add("cmd velocity offset");
  add("expect float 0.25");
  // The same emitter dragged: start, one move, end.
  add("cmd fast_trace_start");
  ints({1});
  add("float 0");
  ints({2});
  for (const char* x : {"1", "1", "1"}) add(std::string("float ") + x);
  ints({16});
  for (const char* x : {"0", "90", "0", "6.2831853"}) add(std::string("float ") + x);
  ints({0, 1, 1, 1, 1, 2});
  add("cmd ftrace");
  add("floats2 1 3 0.5 0 0");
  add("recv ftrace 1 1");
  add("cmd fast_trace_end");
  add("cmd Exit");
  add("expect exit 0");
  return s;
}

struct Line {
  int id = -1;
  size_t points = 0;
  float first[3] = {}, last[3] = {}, t0 = 0, t1 = 0;
};

std::vector<Line> records(const std::string& out) {
  std::vector<Line> found;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    Line r;
    if (std::sscanf(l.c_str(), "record %d points %zu first %f %f %f last %f %f %f time %f %f", &r.id, &r.points,
                    &r.first[0], &r.first[1], &r.first[2], &r.last[0], &r.last[1], &r.last[2], &r.t0, &r.t1) >= 8)
      found.push_back(r);
  }
  return found;
}

TEST(TracesProcess, TheClientGetsTheClosedCircleBothWaysAndWhileDragging) {
  ASSERT_EQ(access(test::client_path().c_str(), X_OK), 0) << "the scripted client is not built";
  test::TempDir dir;
  write_case(dir);
  const test::ScriptRun run = test::run_script_lines(dir, "traces.vxs", script(dir.path()));
  const std::string all = run.all();
  ASSERT_EQ(run.status, 0) << all;
  EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << all;
  EXPECT_NE(run.out.find("traces scalars 1 vectors 1 records 2 trailers 1\n"), std::string::npos) << all;
  EXPECT_NE(run.out.find("trailer 0 0\n"), std::string::npos) << all;
  std::vector<Line> r = records(run.out);
  ASSERT_EQ(r.size(), 4u) << all;
  // The surface trace: on the face x = 1 at z = 0.25, carried along y for 0.3.
  const Line surface = r[2];
  r.erase(r.begin() + 2);
  EXPECT_NEAR(surface.first[0], 1.0f, 1e-5) << all;
  EXPECT_NEAR(surface.last[0], 1.0f, 1e-5) << all;
  EXPECT_NEAR(surface.last[1], 0.1f + surface.t1, 2e-3) << all;
  EXPECT_NEAR(surface.last[2], 0.25f, 1e-4) << all;
  EXPECT_GE(surface.t1, 0.3f) << all;
  EXPECT_LT(surface.t1, 0.4f) << all;
  EXPECT_NE(run.out.find("traces scalars 1 vectors 1 records 1 trailers 1\n"), std::string::npos) << all;
  for (const Line& l : r) {
    EXPECT_EQ(l.id, 0);
    EXPECT_GT(l.points, 20u);
    EXPECT_NEAR(l.last[0], 0.5f, 1e-4) << all;
    EXPECT_NEAR(l.last[1], 0.0f, 1e-4) << all;
    EXPECT_EQ(l.last[2], 0.0f);
  }
  EXPECT_NEAR(r[0].t1, 6.2831853f, 1e-5);
  EXPECT_NEAR(r[1].t1, -6.2831853f, 1e-5);
  // The dragged emitter's record has the points of the forward streamline.
  EXPECT_EQ(r[2].points, r[0].points);
}

}  // namespace
}  // namespace varnix
