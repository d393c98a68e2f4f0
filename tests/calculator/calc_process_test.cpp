// End to end: the real varnix_server driven by the scripted client reads a small edition 6
// case (a tilted patch with per-node flow state, per-element density, a symmetric and an
// asymmetric tensor and a complex scalar), computes calculator variables from it and
// sends their values back as the client downloads them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/client_process.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

// Nodes 1..4 a unit square tilted 45 degrees about the x axis (quad4), node 5 on the x
// axis with nodes 1 and 2 (a degenerate tria3).
void write_case(test::TempDir& dir) {
  dir.put("c.case",
          "FORMAT\ntype: varnix\nGEOMETRY\nmodel: c.geo\nVARIABLE\n"
          "scalar per node: dens dens.res\n"
          "vector per node: mom mom.res\n"
          "scalar per node: energy energy.res\n"
          "scalar per node: gamma gamma.res\n"
          "scalar per element: rho_e rho_e.res\n"
          "tensor symm per node: stress stress.res\n"
          "tensor asym per node: strain strain.res\n"
          "complex scalar per node: cpx cpx_r.res cpx_i.res 50.0\n"
          "TIME\ntime set: 1\nnumber of steps: 1\ntime values: 0.0\n");
  dir.put("c.geo",
          "calculator case\nedition 6\nnode id given\nelement id given\ncoordinates\n       5\n"
          "       1 0.00000e+00 0.00000e+00 0.00000e+00\n"
          "       2 1.00000e+00 0.00000e+00 0.00000e+00\n"
          "       3 1.00000e+00 1.00000e+00 1.00000e+00\n"
          "       4 0.00000e+00 1.00000e+00 1.00000e+00\n"
          "       5 2.00000e+00 0.00000e+00 0.00000e+00\n"
          "part 1\npatch\nquad4\n       1\n       1       1       2       3       4\n"
          "tria3\n       1\n       2       1       2       5\n");
  auto values = [&](const char* file, const char* desc, const std::vector<float>& v) {
    test::FixtureWriter w(test::FileForm::Ascii);
    w.string80(desc).floats(v);
    ASSERT_TRUE(w.write(dir.file(file)));
  };
  values("dens.res", "density", {1, 2, 1, 2, 1});
  values("mom.res", "momentum", {3, 4, 0, 2, 0, 0, 0, 2, 0, 2, 2, 2, 1, 0, 0});
  values("energy.res", "energy", {30, 40, 50, 60, 70});
  values("gamma.res", "gamma", {1.4f, 1.4f, 1.4f, 1.4f, 1.4f});
  std::vector<float> shear;
  for (int n = 0; n < 5; ++n) shear.insert(shear.end(), {0, 0, 0, 2, 0, 0});
  values("stress.res", "stress", shear);
  values("strain.res", "strain", shear);
  values("cpx_r.res", "real", {-1, -1, -1, -1, -1});
  values("cpx_i.res", "imaginary", {0, 0, 0, 0, 0});
  test::FixtureWriter e(test::FileForm::Ascii);
  e.string80("element density").string80("part 1").string80("quad4").floats({4});
  e.string80("tria3").floats({8});
  ASSERT_TRUE(e.write(dir.file("rho_e.res")));
}

struct Script {
  std::vector<std::string> lines;
  Script& cmd(const std::string& c) { return add("cmd " + c); }
  Script& i(int v) { return add("int " + std::to_string(v)); }
  Script& f(float v) { return add("float " + std::to_string(v)); }
  Script& expect(int v) { return add("expect int " + std::to_string(v)); }
  Script& expectf(float v) { return add("expect float " + std::to_string(v)); }
  Script& recv(const std::string& kind, int n = 1) {
    for (int k = 0; k < n; ++k) add("recv " + kind);
    return *this;
  }
  Script& add(const std::string& l) {
    lines.push_back(l);
    return *this;
  }
  // The part list of one part, as every calculator command and download takes it.
  Script& part1() { return i(1).i(1).i(1); }
  // A download of v on part 1 whole: the five summary arrays and the total.
  Script& load(bool vectors, int v) {
    cmd(vectors ? "load vector parts" : "load scalar parts").i(1).i(1).i(1).i(1).i(0).i(v);
    return recv("ints", 5).recv("int");
  }
};

// The case of one part read and its part built, as far as adding variables.
Script load_one_part(const std::string& dir, const std::string& name) {
  Script s;
  s.cmd("set data type").i(10).cmd("set file path").add("str " + dir);
  s.cmd("read casefile").add("str " + name + ".case").expect(1).recv("str", 2);
  s.cmd("read geom").add("str " + name + ".geo").i(0).expect(0).expect(0).recv("int", 4).recv("ints");
  s.recv("int").recv("str").recv("int").recv("ints").recv("int").recv("int", 4).expect(0);
  s.cmd("use part numbers").i(2).i(-1).i(-1);
  s.cmd("create varnix parts").i(1).i(0).i(1).i(1).recv("int").recv("ints", 2).expect(0);
  s.cmd("stop varnix parts");
  return s;
}

Script road(const std::string& dir) {
  Script s = load_one_part(dir, "c");
  for (int v : {1, 3, 4, 5}) s.cmd("add scalar").i(v).expect(0);
  s.cmd("add vector").i(2).expect(0);
  for (int v : {6, 7}) s.cmd("add tensor").i(v).expect(0);
  s.cmd("add scalar").i(8).expect(0);
  return s;
}

TEST(CalcProcess, CalculatorVariablesThroughTheRealServer) {
  test::reset_all_state();
  test::TempDir dir;
  write_case(dir);
  Script s = road(dir.path());
  // The case gives variables 1 to 11 (the complex scalar its modulus, argument and
  // frequency too): velocity m / rho is 12, its speed 13.
  s.cmd("compute velocity").part1().i(2).i(1).f(0).i(0).i(-1).expect(1).expect(1).expect(1);
  s.load(true, 12).expect(3).expect(6);
  // All x, then all y, then all z, entry 0 unused.
  for (float x : {0.f, 3.f, 1.f, 0.f, 1.f, 1.f, 0.f, 4.f, 0.f, 2.f, 1.f, 0.f, 0.f, 0.f, 0.f, 0.f, 1.f, 0.f})
    s.expectf(x);
  s.cmd("compute speed").part1().i(12).i(0).i(-1).expect(1).expect(1).expect(1);
  s.load(false, 13).expect(6);
  for (float x : {0.f, 5.f, 1.f, 2.f, 1.7320508f, 1.f}) s.expectf(x);
  // Pressure from per-element density and per-node energy, gamma, momentum: per element (14).
  s.cmd("compute pressure").part1().i(5).i(3).i(4).i(2).f(0).f(0).i(0).i(-1).expect(1).expect(1).expect(1);
  // Per element, the triangle first: (1 2 5) with density 8, the quad (1 2 3 4) with 4.
  s.load(false, 14).expect(2).expectf(9.422222f).expectf(12.15f);
  // von Mises of the pure shear 2 (15); the asymmetric tensor is refused.
  s.cmd("compute von mises").part1().i(1).i(6).i(0).i(-1).expect(1).expect(1).expect(1);
  s.load(false, 15).expect(6).expectf(0);
  for (int n = 0; n < 5; ++n) s.expectf(3.4641016f);
  s.cmd("compute von mises").part1().i(6).i(7).i(-1).i(-1).i(-1).i(-1).i(-1).i(0).i(-1).expect(1).expect(-1);
  // The argument of -1 + 0i (16) and the normals of the patch (17).
  s.cmd("compute argument").part1().i(8).i(0).i(-1).expect(1).expect(1).expect(1);
  s.load(false, 16).expect(6).expectf(0);
  for (int n = 0; n < 5; ++n) s.expectf(180);
  s.cmd("compute normal").part1().i(0).i(-1).expect(1).expect(1);
  // The degenerate triangle has none: undefined; the quad's normal is (0, -1, 1) / sqrt 2.
  s.load(true, 17).expect(3).expect(2);
  for (float x : {-1.2345e-10f, 0.f, -1.2345e-10f, -0.70710678f, -1.2345e-10f, 0.70710678f}) s.expectf(x);
  // The PLOT3D functions offered (18..45, "Mach" the tenth), then Mach computed into its
  // placeholder from the density, energy and momentum.
  s.cmd("check_plot3d_standard_functions").add("str dens").add("str energy").add("str mom").add("str x");
  s.expect(1);
  s.cmd("extend_plot3d_standard_functions").i(1).i(3).i(1).i(2).i(3);
  s.cmd("compute plot3d scalar").i(31).part1().i(2).i(3).i(1).i(-1);
  s.f(1.4f).f(1).f(1).f(1).f(1).f(1).i(0).i(27).expect(1).expect(1).expect(1);
  s.load(false, 27).expect(6).expectf(0);
  const float dens[] = {1, 2, 1, 2, 1}, energy[] = {30, 40, 50, 60, 70}, v2[] = {25, 4, 4, 12, 1};
  for (int n = 0; n < 5; ++n)
    s.expectf(static_cast<float>(std::sqrt(v2[n] / (0.4 * 1.4 * (energy[n] / dens[n] - 0.5 * v2[n])))));
  s.cmd("Exit").add("expect exit 0");
  const test::ScriptRun run = test::run_script_lines(dir, "calc.script", s.lines);
  ASSERT_EQ(run.status, 0) << run.all();
  EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << run.out;
}

// The unit cube as one hexa8 with f = 1 + 2x + 3y + 4z at its nodes.
void write_cube_case(test::TempDir& dir) {
  dir.put("cube.case",
          "FORMAT\ntype: varnix\nGEOMETRY\nmodel: cube.geo\nVARIABLE\n"
          "scalar per node: f f.res\nTIME\ntime set: 1\nnumber of steps: 1\ntime values: 0.0\n");
  std::string geo = "cube\nedition 6\nnode id given\nelement id given\ncoordinates\n       8\n";
  const float corners[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  std::vector<float> f;
  for (int n = 0; n < 8; ++n) {
    char line[96];
    std::snprintf(line, sizeof line, "%8d%12.5e%12.5e%12.5e\n", n + 1, corners[n][0], corners[n][1], corners[n][2]);
    geo += line;
    f.push_back(1 + 2 * corners[n][0] + 3 * corners[n][1] + 4 * corners[n][2]);
  }
  geo += "part 1\ncube\nhexa8\n       1\n       1       1       2       3       4       5       6       7       8\n";
  dir.put("cube.geo", geo);
  test::FixtureWriter w(test::FileForm::Ascii);
  w.string80("f").floats(f);
  ASSERT_TRUE(w.write(dir.file("f.res")));
}

TEST(CalcProcess, MeshDerivativesAndConstantsThroughTheRealServer) {
  test::reset_all_state();
  test::TempDir dir;
  write_cube_case(dir);
  Script s = load_one_part(dir.path(), "cube");
  s.cmd("add scalar").i(1).expect(0);
  // The gradient (variable 2) is (2, 3, 4) at every node.
  s.cmd("compute gradient").part1().i(1).i(-1).i(0).i(0).i(-1).expect(1).expect(1).expect(1);
  // The whole part (representation 3): a volume part's default is its border.
  s.cmd("load vector parts").i(1).i(1).i(1).i(1).i(3).i(2).recv("ints", 5).recv("int").expect(3).expect(9);
  for (float g : {2.f, 3.f, 4.f}) {
    s.expectf(0);
    for (int n = 0; n < 8; ++n) s.expectf(g);
  }
  // The volume (3), kept under its name; the spatial mean of f (4), 1 + 1 + 1.5 + 2.
  s.cmd("compute volume").part1().i(-1).i(1).add("str cube volume").expect(1).expectf(1).expect(1);
  s.cmd("load 1 constant").i(3).expect(1).expectf(1);
  s.cmd("spatial mean").i(1).i(1).i(1).expect(1).i(0).i(1).i(-1).i(0).expectf(5.5f).expect(1);
  // Part 6000 is refused with the undefined value, and the next command is understood.
  s.cmd("compute volume").i(1).expect(1).i(1).i(6000).i(-1).i(0).expectf(-1.2345e-10f).expect(-1);
  s.cmd("load 1 constant").i(3).expect(1).expectf(1);
  s.cmd("Exit").add("expect exit 0");
  const test::ScriptRun run = test::run_script_lines(dir, "cube.script", s.lines);
  ASSERT_EQ(run.status, 0) << run.all();
  EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << run.out;
}

// The unit cube as one hexa8 (part 1) and the plane x = 0.5 across it as one quad4 (part
// 2, its normal +x by its numbering, or -x reversed), with the uniform velocity (1, 0, 0)
// and f = 1 + 2x + 3y + 4z at every node.
void write_plane_case(test::TempDir& dir, bool reversed) {
  dir.put("plane.case",
          "FORMAT\ntype: varnix\nGEOMETRY\nmodel: plane.geo\nVARIABLE\n"
          "vector per node: vel vel.res\nscalar per node: f f.res\n"
          "TIME\ntime set: 1\nnumber of steps: 1\ntime values: 0.0\n");
  std::string geo = "plane\nedition 6\nnode id given\nelement id given\ncoordinates\n      12\n";
  const float nodes[12][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0},    {0, 1, 0},    {0, 0, 1},    {1, 0, 1},
                              {1, 1, 1}, {0, 1, 1}, {0.5f, 0, 0}, {0.5f, 1, 0}, {0.5f, 1, 1}, {0.5f, 0, 1}};
  std::vector<float> vel, f;
  for (int n = 0; n < 12; ++n) {
    char line[96];
    std::snprintf(line, sizeof line, "%8d%12.5e%12.5e%12.5e\n", n + 1, nodes[n][0], nodes[n][1], nodes[n][2]);
    geo += line;
    f.push_back(1 + 2 * nodes[n][0] + 3 * nodes[n][1] + 4 * nodes[n][2]);
  }
  for (int n = 0; n < 12; ++n) vel.insert(vel.end(), {1.0f, 0.0f, 0.0f});
  geo += "part 1\ncube\nhexa8\n       1\n       1       1       2       3       4       5       6       7       8\n";
  geo += reversed ? "part 2\nplane\nquad4\n       1\n       1       9      12      11      10\n"
                  : "part 2\nplane\nquad4\n       1\n       1       9      10      11      12\n";
  dir.put("plane.geo", geo);
  test::FixtureWriter w(test::FileForm::Ascii);
  w.string80("velocity").floats(vel);
  ASSERT_TRUE(w.write(dir.file("vel.res")));
  test::FixtureWriter g(test::FileForm::Ascii);
  g.string80("f").floats(f);
  ASSERT_TRUE(g.write(dir.file("f.res")));
}

TEST(CalcProcess, FlowThroughAPlaneAcrossABlockThroughTheRealServer) {
  for (bool reversed : {false, true}) {
    test::reset_all_state();
    test::TempDir dir;
    write_plane_case(dir, reversed);
    Script s;
    s.cmd("set data type").i(10).cmd("set file path").add("str " + dir.path());
    s.cmd("read casefile").add("str plane.case").expect(1).recv("str", 2);
    s.cmd("read geom").add("str plane.geo").i(0).expect(0).expect(0).recv("int", 4).recv("ints");
    for (int part = 0; part < 2; ++part) s.recv("int").recv("str").recv("int").recv("ints").recv("int");
    s.recv("int", 4).expect(0);
    s.cmd("use part numbers").i(3).i(-1).i(-1).i(-1);
    s.cmd("create varnix parts").i(2).i(0).i(2).i(1).i(2).recv("int").recv("ints", 2).expect(0);
    s.cmd("stop varnix parts");
    s.cmd("add vector").i(1).expect(0);
    s.cmd("add scalar").i(2).expect(0);
    const float sign = reversed ? -1.0f : 1.0f;
    // The flow of (1, 0, 0) through the unit plane (3), then the mass-flux average of f over
    // it: f at x = 0.5 weighted by the flux, 2 + 3/2 + 4/2.
    s.cmd("compute flow").i(1).i(1).i(2).i(-1).i(3).f(0).f(0).f(1).i(1).expect(1).expect(1).i(0);
    s.expectf(sign).expect(1);
    s.cmd("compute mass flux avg").i(1).i(1).i(2).i(-1).i(3).f(0).f(0).f(1).i(1).i(2).i(-1).f(1);
    s.expect(1).expect(1).i(0).expectf(5.5f).expect(1);
    // A density constant of 0 without a density variable is refused, in step.
    s.cmd("compute mass flux avg").i(1).i(1).i(2).i(-1).i(3).f(0).f(0).f(1).i(1).i(2).i(-1).f(0);
    s.expect(1).expect(-1);
    // The force of the cube alone: it has no surface element, so nothing is left to do.
    s.cmd("compute force").i(1).i(1).i(1).expect(1).expect(-1);
    s.cmd("compute flow").i(1).i(1).i(2).i(-1).i(3).f(0).f(0).f(1).i(1).expect(1).expect(1).i(0);
    s.expectf(sign).expect(1);
    s.cmd("Exit").add("expect exit 0");
    const test::ScriptRun run = test::run_script_lines(dir, "plane.script", s.lines);
    ASSERT_EQ(run.status, 0) << run.all();
    EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << reversed << run.out;
  }
}

// Three steps at times 0, 1, 2 over one quad4 (part 1): p = 10 x step + node.
void write_steps_case(test::TempDir& dir) {
  dir.put("e.case",
          "FORMAT\ntype: varnix\nGEOMETRY\nmodel: 1 e.geo\nVARIABLE\n"
          "scalar per node: 1 p p*.res\n"
          "TIME\ntime set: 1\nnumber of steps: 3\nfilename start number: 0\nfilename increment: 1\n"
          "time values: 0 1 2\n");
  dir.put("e.geo",
          "steps case\nedition 6\nnode id given\nelement id given\ncoordinates\n       4\n"
          "       1 0.00000e+00 0.00000e+00 0.00000e+00\n"
          "       2 1.00000e+00 0.00000e+00 0.00000e+00\n"
          "       3 1.00000e+00 1.00000e+00 0.00000e+00\n"
          "       4 0.00000e+00 1.00000e+00 0.00000e+00\n"
          "part 1\npatch\nquad4\n       1\n       1       1       2       3       4\n");
  for (int step = 0; step < 3; ++step) {
    test::FixtureWriter w(test::FileForm::Ascii);
    std::vector<float> p;
    for (int n = 1; n <= 4; ++n) p.push_back(10.0f * static_cast<float>(step) + static_cast<float>(n));
    w.string80("p").floats(p);
    ASSERT_TRUE(w.write(dir.file("p" + std::to_string(step) + ".res")));
  }
}

TEST(CalcProcess, EquationsOverOtherStepsAndAfterAnUpdateThroughTheRealServer) {
  test::reset_all_state();
  test::TempDir dir;
  write_steps_case(dir);
  Script s = load_one_part(dir.path(), "e");
  // The geometry's and p's time set (1), each at the time asked for.
  auto active_time = [&](float t) {
    s.cmd("active time").f(t).expect(1).expect(1).expectf(t).expect(-1);
    s.expect(1).expect(1).expectf(t).expect(0);
  };
  active_time(0);
  s.cmd("add scalar").i(1).expect(0);
  auto equation = [&](const char* text, const char* name) {
    s.cmd("compute_math").i(1).expect(1).i(1).i(1).add(std::string("str ") + text).i(1).add(std::string("str ") + name);
    s.expect(0).i(-1).i(0);
  };
  auto scalars = [&](int v, std::initializer_list<float> values) {
    s.load(false, v).expect(5).recv("float");
    for (float x : values) s.expectf(x);
  };
  // Steps 0 and 2 read from their files into the variable made (3; the case gives p and a
  // constant): the time slot is set up (the 0 after the time references' 1), then type,
  // parts, subscript and the three statuses.
  equation("p{0}+p{2}", "psum");
  for (int x : {0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0}) s.expect(x);
  scalars(3, {22, 24, 26, 28});
  // A named equation of the current step (4) is run again by "update result".
  equation("p*2", "p2");
  for (int x : {0, 0, 1, 0, 1, 0, 0, 0, 0, 0}) s.expect(x);
  scalars(4, {2, 4, 6, 8});
  active_time(2);
  s.cmd("update result");
  scalars(4, {42, 44, 46, 48});
  // The equation of other steps only keeps its values.
  scalars(3, {22, 24, 26, 28});
  s.cmd("Exit").add("expect exit 0");
  const test::ScriptRun run = test::run_script_lines(dir, "steps.script", s.lines);
  ASSERT_EQ(run.status, 0) << run.all();
  EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace varnix
