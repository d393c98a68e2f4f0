// End to end: the real varnix_server driven by the scripted client traces pathlines
// through a native case of 4 steps (t = 0, 1, 2, 3) whose per-step vector files hold the
// uniform v(t) = (0.5 + 0.25 t, 0.1, 0) over the box [0, 4] x [0, 1] x [0, 1]. The field is
// linear in time, which the blend of a frame's two steps reproduces, so every pathline
// follows x = x0 + 0.5 (t - t0) + 0.125 (t^2 - t0^2), y = y0 + 0.1 (t - t0) whatever the
// geometry does: fixed hexa8, interior nodes moving at each step, or hexa8 at even steps
// and tetra4 at odd ones.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/results/query_case_script.h"
#include "tests/support/client_process.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/mesh_parts.h"

namespace varnix {
namespace {

enum class Change { None, Coords, Conn };

struct CaseForm {
  const char* name;
  Change change;
  test::FileForm form;
};

const test::Lattice kBox{8, 2, 2, 0.5f, 0.0f, 0.0f, 0.0f};
constexpr float kSize = 4.0f;

float vx(float t) { return 0.5f + 0.25f * t; }
double path_x(double x0, double t0, double t) { return x0 + 0.5 * (t - t0) + 0.125 * (t * t - t0 * t0); }
double path_y(double y0, double t0, double t) { return y0 + 0.1 * (t - t0); }

std::string geometry(const CaseForm& c, int step) {
  auto xyz = kBox.nodes();
  if (c.change == Change::Coords && step % 2 == 1) {
    // The interior nodes move; the box stays.
    for (int k = 1; k < kBox.nz; ++k)
      for (int j = 1; j < kBox.ny; ++j)
        for (int i = 1; i < kBox.nx; ++i) xyz[static_cast<size_t>(kBox.node(i, j, k) - 1)][0] += 0.1f;
  }
  std::vector<std::vector<int>> cells;
  const bool tetra = c.change == Change::Conn && step % 2 == 1;
  if (tetra) {
    cells = test::lattice_tetras(kBox);
  } else {
    for (int k = 0; k < kBox.nz; ++k)
      for (int j = 0; j < kBox.ny; ++j)
        for (int i = 0; i < kBox.nx; ++i) cells.push_back(test::lattice_hexa(kBox, i, j, k));
  }
  test::FixtureWriter w(c.form);
  if (w.binary()) w.string80("C Binary");
  w.string80("pathline box").string80("step " + std::to_string(step)).string80("node id assign");
  w.string80("element id assign").string80("coordinates").ints({static_cast<int>(xyz.size())});
  std::vector<float> flat;
  for (const auto& p : xyz) flat.insert(flat.end(), {p[0], p[1], p[2]});
  w.floats(flat, 3);
  w.string80("part 1").string80("box").string80(tetra ? "tetra4" : "hexa8").ints({static_cast<int>(cells.size())});
  std::vector<int> con;
  for (const auto& e : cells) con.insert(con.end(), e.begin(), e.end());
  w.ints(con, 8, tetra ? 4 : 8);
  return w.bytes();
}

std::string case_text(const CaseForm& c, int steps) {
  std::string t = "FORMAT\ntype: varnix\nGEOMETRY\n";
  if (c.change == Change::None) t += "model: g1.geo\n";
  else t += std::string("model: 1 g*.geo") + (c.change == Change::Coords ? " change_coords_only" : "") + "\n";
  t += "VARIABLE\nvector per node: 1 vel v*.res\nTIME\ntime set: 1\nnumber of steps: " + std::to_string(steps) +
       "\nfilename start number: 1\nfilename increment: 1\ntime values:";
  for (int s = 0; s < steps; ++s) t += " " + std::to_string(s);
  return t + "\n";
}

void write_case(const test::TempDir& dir, const CaseForm& c, int steps = 4) {
  dir.put("p.case", case_text(c, steps));
  const size_t nodes = kBox.nodes().size();
  for (int s = 0; s < steps; ++s) {
    if (s == 0 || c.change != Change::None) dir.put("g" + std::to_string(s + 1) + ".geo", geometry(c, s));
    std::vector<float> v;
    for (size_t n = 0; n < nodes; ++n) v.insert(v.end(), {vx(static_cast<float>(s)), 0.1f, 0.0f});
    test::FixtureWriter w(c.form);
    w.string80("velocity").floats(v);
    dir.put("v" + std::to_string(s + 1) + ".res", w.bytes());
  }
}

struct Emitter {
  float x, y, z, t;
};

// "traces" with the emitters, vector 1, factors 1, 4 steps an element, angles 0 90 0.
void add_traces(std::vector<std::string>& s, const std::vector<Emitter>& e, int mode, float limit, int passes) {
  char b[64];
  s.push_back("cmd traces");
  s.push_back("int " + std::to_string(e.size()));
  std::string rows = "floats2 " + std::to_string(e.size()) + " 3";
  for (const Emitter& m : e) {
    std::snprintf(b, sizeof b, " %g %g %g", static_cast<double>(m.x), static_cast<double>(m.y),
                  static_cast<double>(m.z));
    rows += b;
  }
  s.push_back(rows);
  s.push_back("int " + std::to_string(e.size()));
  for (const Emitter& m : e) s.push_back("float " + std::to_string(m.t));
  s.insert(s.end(), {"int " + std::to_string(mode), "int 1", "float 1", "float 1", "float 1", "int 4", "float 0",
                     "float 90", "float 0", "float " + std::to_string(limit), "int 0", "int 0", "float 0", "int 1",
                     "int 1", "int 1", "recv traces " + std::to_string(passes)});
}

struct Line {
  int id = -1;
  size_t points = 0;
  float first[3] = {}, last[3] = {}, t0 = 0, t1 = 0;
};

// The record lines of one reply (from its "traces ..." header to the next).
std::vector<std::vector<Line>> replies(const std::string& out) {
  std::vector<std::vector<Line>> found;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("traces scalars", 0) == 0) found.emplace_back();
    Line r;
    if (!found.empty() &&
        std::sscanf(l.c_str(), "record %d points %zu first %f %f %f last %f %f %f time %f %f", &r.id, &r.points,
                    &r.first[0], &r.first[1], &r.first[2], &r.last[0], &r.last[1], &r.last[2], &r.t0, &r.t1) >= 2)
      found.back().push_back(r);
  }
  return found;
}

std::vector<std::string> load(const test::TempDir& dir, const CaseForm& c) {
  // The binary files are written in this host's byte order.
  std::vector<std::string> s = {"cmd swapbytes", "int 0"};
  for (const std::string& l :
       test::load_case_lines(dir.path(), "p.case", c.change == Change::None ? "g1.geo" : "g*.geo", 1))
    s.push_back(l);
  s.insert(s.end(), {"cmd add vector", "int 1", "expect int 0"});
  return s;
}

const std::vector<Emitter> kEmitters = {
    {0.25f, 0.25f, 0.5f, 0.0f},  // through every frame
    {0.5f, 0.4f, 0.3f, 1.5f},    // starts inside the second frame
    {3.6f, 0.5f, 0.5f, 0.0f},    // leaves the box at x = 4 in the first frame
    {1.0f, 0.5f, 0.5f, 3.5f},    // starts after the last frame
};
const std::vector<Emitter> kStreamline = {{0.25f, 0.25f, 0.5f, 0.0f}};

class PathlinesProcess : public ::testing::TestWithParam<CaseForm> {};

TEST_P(PathlinesProcess, PathsFollowTheFieldFrameByFrameAndTheTimeComesBack) {
  ASSERT_EQ(access(test::client_path().c_str(), X_OK), 0) << "the scripted client is not built";
  test::TempDir dir;
  write_case(dir, GetParam());
  std::vector<std::string> s = load(dir, GetParam());
  add_traces(s, kStreamline, 0, 1.0f, 1);
  add_traces(s, kEmitters, 1, 10.0f, 0);
  add_traces(s, {kEmitters[0]}, 1, 2.5f, 0);
  add_traces(s, kStreamline, 0, 1.0f, 1);
  s.insert(s.end(), {"cmd Exit", "expect exit 0"});
  const test::ScriptRun run = test::run_script_lines(dir, "pathlines.vxs", s);
  const std::string all = run.all();
  ASSERT_EQ(run.status, 0) << all;
  EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << all;
  const auto r = replies(run.out);
  ASSERT_EQ(r.size(), 4u) << all;

  // Streamlines at time 0 before and after: the same records (values, geometry and time
  // all put back).
  ASSERT_EQ(r[0].size(), 1u) << all;
  ASSERT_EQ(r[3].size(), 1u) << all;
  EXPECT_EQ(r[0][0].points, r[3][0].points) << all;
  for (int a = 0; a < 3; ++a) EXPECT_EQ(r[0][0].last[a], r[3][0].last[a]) << all;
  EXPECT_NEAR(r[0][0].last[0], 0.75f, 1e-4f * kSize) << all;

  // Every record lies on its emitter's path; an emitter's records join end to start.
  const double tol = 1e-4 * kSize;
  std::vector<const Line*> previous(kEmitters.size(), nullptr);
  std::vector<int> order;
  for (const Line& l : r[1]) {
    ASSERT_GE(l.id, 0);
    ASSERT_LT(l.id, 3) << "the emitter starting after the last frame has a record\n" << all;
    EXPECT_GE(l.points, 2u) << all;
    const Emitter& e = kEmitters[static_cast<size_t>(l.id)];
    for (const auto& [p, t] : {std::pair{l.first, l.t0}, std::pair{l.last, l.t1}}) {
      EXPECT_NEAR(p[0], path_x(e.x, e.t, t), tol) << "emitter " << l.id << " at " << t << "\n" << all;
      EXPECT_NEAR(p[1], path_y(e.y, e.t, t), tol) << "emitter " << l.id << " at " << t << "\n" << all;
      EXPECT_NEAR(p[2], e.z, tol) << all;
    }
    if (const Line* q = previous[static_cast<size_t>(l.id)]; q != nullptr) {
      EXPECT_EQ(l.t0, q->t1) << all;
      for (int a = 0; a < 3; ++a) EXPECT_EQ(l.first[a], q->last[a]) << all;
    } else {
      EXPECT_EQ(l.t0, e.t) << all;
    }
    previous[static_cast<size_t>(l.id)] = &l;
    order.push_back(l.id);
  }
  ASSERT_NE(previous[0], nullptr) << all;
  ASSERT_NE(previous[1], nullptr) << all;
  ASSERT_NE(previous[2], nullptr) << all;
  EXPECT_EQ(previous[0]->t1, 3.0f) << all;
  EXPECT_EQ(previous[1]->t1, 3.0f) << all;
  // The emitter that leaves the box drops its point outside and goes no further.
  EXPECT_LT(previous[2]->last[0], 4.0f) << all;
  EXPECT_LT(previous[2]->t1, 1.0f) << all;
  // Frame by frame: the emitter starting at 1.5 comes in between the records of emitter 0.
  const auto first1 = std::find(order.begin(), order.end(), 1);
  ASSERT_NE(first1, order.end());
  EXPECT_NE(std::find(first1, order.end(), 0), order.end()) << all;
  EXPECT_NE(std::find(order.begin(), first1, 0), first1) << all;

  // A time limit inside a frame ends there; nothing after it.
  ASSERT_FALSE(r[2].empty()) << all;
  EXPECT_FLOAT_EQ(r[2].back().t1, 2.5f) << all;
  EXPECT_NEAR(r[2].back().last[0], path_x(0.25, 0, 2.5), tol) << all;
}

INSTANTIATE_TEST_SUITE_P(Forms, PathlinesProcess,
                         ::testing::Values(CaseForm{"FixedAscii", Change::None, test::FileForm::Ascii},
                                           CaseForm{"FixedCBinary", Change::None, test::FileForm::CBinary},
                                           CaseForm{"MovingAscii", Change::Coords, test::FileForm::Ascii},
                                           CaseForm{"MovingCBinary", Change::Coords, test::FileForm::CBinary},
                                           CaseForm{"RemeshedAscii", Change::Conn, test::FileForm::Ascii},
                                           CaseForm{"RemeshedCBinary", Change::Conn, test::FileForm::CBinary}),
                         [](const auto& info) { return std::string(info.param.name); });

const CaseForm kFixed{"FixedAscii", Change::None, test::FileForm::Ascii};

TEST(PathlinesProcessErrors, MissingStepsAndSingleStepsEndTheRequestWithTheTimePutBack) {
  ASSERT_EQ(access(test::client_path().c_str(), X_OK), 0) << "the scripted client is not built";
  test::TempDir dir;
  write_case(dir, kFixed);
  // The last step's vectors cannot be read.
  ASSERT_EQ(std::remove(dir.file("v4.res").c_str()), 0);
  std::vector<std::string> s = load(dir, kFixed);
  add_traces(s, kStreamline, 0, 1.0f, 1);
  add_traces(s, {{0.25f, 0.25f, 0.5f, 2.5f}}, 1, 10.0f, 0);  // its first frame needs step 3
  add_traces(s, {kEmitters[0]}, 1, 10.0f, 0);                // frames 0 and 1 only
  add_traces(s, kStreamline, 0, 1.0f, 1);
  s.insert(s.end(), {"cmd Exit", "expect exit 0"});
  test::ScriptOptions o;
  o.merge = true;
  const test::ScriptRun run = test::run_script_lines(dir, "missing.vxs", s, o);
  ASSERT_EQ(run.status, 0) << run.out;
  const auto r = replies(run.out);
  ASSERT_EQ(r.size(), 4u) << run.out;
  EXPECT_TRUE(r[1].empty()) << run.out;
  EXPECT_NE(run.out.find("settng initial-time frame for pathlines"), std::string::npos) << run.out;
  ASSERT_FALSE(r[2].empty()) << run.out;
  EXPECT_EQ(r[2].back().t1, 2.0f) << run.out;
  EXPECT_NE(run.out.find("swapping next-time frame for pathlines"), std::string::npos) << run.out;
  ASSERT_EQ(r[3].size(), 1u);
  EXPECT_EQ(r[0][0].points, r[3][0].points);
  EXPECT_EQ(r[0][0].last[0], r[3][0].last[0]);

  // One step makes no frame.
  test::TempDir one;
  write_case(one, kFixed, 1);
  std::vector<std::string> t = load(one, kFixed);
  add_traces(t, {kEmitters[0]}, 1, 10.0f, 0);
  t.insert(t.end(), {"cmd Exit", "expect exit 0"});
  const test::ScriptRun single = test::run_script_lines(one, "one.vxs", t);
  ASSERT_EQ(single.status, 0) << single.all();
  EXPECT_NE(single.out.find("traces scalars 0 vectors 1 records 0 trailers 0\n"), std::string::npos) << single.all();
}

}  // namespace
}  // namespace varnix
