// End to end: the scripted client drives the real varnix_server through measured particle
// data, named by "read meas" (a data type that is not a case file) and by the "measured:"
// line of a case file. "build measured part", "active time" half way between the two
// steps and "update result" give the particles present in both steps, matched by id and
// interpolated, in "loadp_many"; a measured scalar follows them in "load scalar parts".
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/native/geometry_fixture.h"
#include "tests/native/measured_fixture.h"
#include "tests/support/client_process.h"

namespace varnix {
namespace {

using test::FileForm;
using test::particles;

// Step 0: particles 5 7 9; step 1: 9 5 (particle 7 left); the scalar is 10 x id at step 0
// and 10 x id + 100 at step 1.
void write_particles(const test::TempDir& dir, FileForm form) {
  dir.put("m0.mgeo", test::measured_geometry(form, particles({5, 7, 9}, 0.0f)));
  dir.put("m1.mgeo", test::measured_geometry(form, particles({9, 5}, 10.0f)));
  dir.put("s0.scl", test::measured_values(form, {50, 70, 90}));
  dir.put("s1.scl", test::measured_values(form, {190, 150}));
}

struct Script {
  std::string text;
  void add(const std::string& l) { text += l + "\n"; }
  void ints(std::initializer_list<int> v) {
    for (int i : v) add("int " + std::to_string(i));
  }
  void recv(const char* kind, int n) {
    for (int i = 0; i < n; ++i) add(std::string("recv ") + kind);
  }
  // "active time" half way: the model geometry's set, the measured geometry's set and
  // time, then per set in use its id and its model and measured users (a float each).
  void half_way(int sets, int meas_set) {
    add("cmd active time");
    add("float 0.5");
    add("expect int " + std::to_string(sets));
    add("expect int 1");
    add("recv float");
    add("expect int " + std::to_string(meas_set));
    add("expect float 0.5");
  }
  // The measured part 7 whole, and the scalar on it.
  void download(int scalar) {
    add("cmd update result");
    add("cmd loadp_many");
    ints({1, 1, 7, 1, 3, 1, -1});
    add("int 1");
    add("float 0");
    add("int 1");
    add("float 0");
    add("recv download-xyz 0");
    add("cmd add scalar");
    add("int " + std::to_string(scalar));
    add("expect int 0");
    add("cmd load scalar parts");
    ints({1, 1, 7, 1, 3, scalar});
    recv("ints", 5);
    recv("int", 1);
    recv("floats", 1);
    add("cmd Exit");
    add("expect exit 0");
  }
};

void expect_half_way(const test::ScriptRun& run) {
  const std::string all = run.all();
  EXPECT_EQ(run.status, 0) << all;
  EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << all;
  EXPECT_NE(run.out.find("part 1 found rep 3 nodes 2 polygons 0"), std::string::npos) << all;
  // Particle 5 half way from (0, 0, -5) to (11, 22, -5), particle 9 from (2, 4, -9) to
  // (10, 20, -9).
  EXPECT_NE(run.out.find("x 5.5 6\ny 11 12\nz -5 -9\n"), std::string::npos) << all;
  EXPECT_NE(run.out.find("floats 3: 0 100 140\n"), std::string::npos) << all;
}

TEST(MeasuredProcess, ReadMeasThenTheMeasuredPartBetweenTwoSteps) {
  ASSERT_EQ(access(test::client_path().c_str(), X_OK), 0) << "the scripted client is not built";
  for (FileForm form : {FileForm::Ascii, FileForm::CBinary}) {
    SCOPED_TRACE(static_cast<int>(form));
    test::TempDir dir;
    write_particles(dir, form);
    dir.put("m.res", "# particles\n1 0 1\n2\n0 1\n0 1\nm*.mgeo\ns*.scl size\n");
    Script s;
    // The fixtures are written in this host's byte order.
    s.add("cmd swapbytes");
    s.add("int 0");
    s.add("cmd set data type");
    s.add("int 0");
    s.add("cmd set file path");
    s.add("str " + dir.path());
    s.add("cmd read meas");
    s.add("str m.res");
    s.add("expect int 1");
    s.add("expect int 0");
    // The time sets: the model's (1, one step) and the measured one (0), which the size
    // and the time constant use; no definitions asked for.
    s.add("cmd get time steps");
    s.add("expect int 1");
    s.add("expect int 2");
    s.add("expect int 1");
    s.add("int 0");
    s.add("recv ints");
    s.add("recv float");
    s.add("expect int 0");
    s.add("int 0");
    s.add("expect int 0");
    s.add("int 0");
    s.add("expect int 0");
    s.add("expect int 1");
    s.add("recv ints");
    s.add("recv float");
    s.add("expect int 1");
    s.add("int 0");
    s.add("expect int 0");
    s.add("expect int 0");
    s.add("cmd build measured part");
    s.add("int 7");
    s.add("expect int 0");
    s.half_way(2, 0);
    s.add("expect int 0");
    s.add("expect int 0");
    s.add("expect int 1");
    s.add("expect float 0.5");
    s.add("expect int 1");
    s.add("expect int 0");
    s.add("expect int 0");
    // "Analysis_Time" is index 1 (the results file adds it before its variables).
    s.download(2);
    expect_half_way(test::run_script(dir.put("meas.vxs", s.text)));
  }
}

TEST(MeasuredProcess, TheCaseMeasuredLineBuildsTheSamePart) {
  ASSERT_EQ(access(test::client_path().c_str(), X_OK), 0) << "the scripted client is not built";
  test::TempDir dir;
  write_particles(dir, FileForm::Ascii);
  dir.put("g.geo", test::geometry_bytes(test::GeomForm{"AsciiLf", FileForm::Ascii, false, false}));
  dir.put("p.case",
          "FORMAT\ntype: varnix\nGEOMETRY\nmodel: g.geo\nmeasured: m*.mgeo\nVARIABLE\n"
          "scalar per measured node: size s*.scl\nTIME\ntime set: 1\nnumber of steps: 2\n"
          "filename start number: 0\nfilename increment: 1\ntime values: 0 1\n");
  Script s;
  s.add("cmd set data type");
  s.add("int 10");
  s.add("cmd set file path");
  s.add("str " + dir.path());
  s.add("cmd read casefile");
  s.add("str p.case");
  s.add("expect int 1");
  s.add("expect str g.geo");
  s.add("expect str m*.mgeo");
  s.add("cmd build measured part");
  s.add("int 7");
  s.add("expect int 0");
  // One set, the model's and the measured geometry's; the size and the time constant are
  // its measured users.
  s.half_way(1, 1);
  s.add("expect int 1");
  s.add("expect int 0");
  s.add("expect int 1");
  s.add("expect float 0.5");
  s.download(1);
  expect_half_way(test::run_script(dir.put("case.vxs", s.text)));
}

}  // namespace
}  // namespace varnix
