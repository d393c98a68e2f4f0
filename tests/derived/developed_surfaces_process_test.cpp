// End to end: the real varnix_server driven by the scripted client loads the lattice case,
// clips its hexa block with a cylinder of radius 0.4 about the block's vertical centre
// line, unrolls the clip with "devsurf" (angle against height), downloads the developed
// part with its x, y and z, refuses a development of the block itself, and ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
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

class DevelopedSurfacesProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    int id = 0;
    const std::string hexa = test::lattice_hexa_part(&id);
    char bars[96];
    std::snprintf(bars, sizeof bars, "part 2\nedge\nbar2\n       1\n%8d%8d%8d\n", id + 1,
                  test::lattice_case_node(0, 0, 0), test::lattice_case_node(1, 0, 0));
    test::write_lattice_case(data, "devsurf case", hexa + bars);
  }
  static void append(std::vector<std::string>* to, const std::vector<std::string>& from) {
    to->insert(to->end(), from.begin(), from.end());
  }
  static void floats3(std::vector<std::string>* s, float x, float y, float z) {
    append(s, {"int 3", "float " + std::to_string(x), "float " + std::to_string(y), "float " + std::to_string(z)});
  }
  // "devsurf" of `parent` into `number` about the vertical line through (0.5, 0.5).
  static void devsurf(std::vector<std::string>* s, int parent, int number, int reply) {
    s->push_back("cmd devsurf");
    floats3(s, 0.5f, 0.5f, 0);
    floats3(s, 0, 0, 1);
    floats3(s, 1, 0, 0);
    append(s, {"int 1", "int 0", "float 1", "float 1", "int " + std::to_string(number), "int " + std::to_string(parent),
               "expect int " + std::to_string(reply)});
  }

  test::TempDir data;
};

TEST_F(DevelopedSurfacesProcess, ACylinderClipUnrollsIntoABandOfItsRadius) {
  if (access(test::client_path().c_str(), X_OK) != 0) GTEST_SKIP() << "the scripted client is not built";
  std::vector<std::string> s = test::lattice_load_lines(data.path(), {});
  std::vector<std::string> clip = {"cmd clip", "int 3", "int 0", "int 0", "int 0"};
  floats3(&clip, 0.5f, 0.5f, 0);
  floats3(&clip, 0, 0, 1);
  floats3(&clip, 0, 0, 0);
  append(&clip, {"float 0.4", "int 1", "int 1", "int 1", "int 1", "int 1", "int 1", "int 10"});
  append(&s, clip);
  devsurf(&s, 10, 11, 1);
  devsurf(&s, 1, 12, -1);  // a volume
  append(&s, {"cmd loadp_many", "int 1", "int 1", "int 11", "int 1", "int 3", "int 1", "int 0", "int 1", "float 0",
              "int 1", "float 0", "recv download-xyz 0", "cmd Exit", "expect exit 0"});
  const test::ScriptRun run = test::run_script_lines(data, "devsurf.script", s);
  const std::string out = run.all();
  ASSERT_EQ(run.status, 0) << out;
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
  EXPECT_NE(out.find("Invalid part - ONLY 2D (surface) parts developed."), std::string::npos) << out;
  // The band: x = (theta' - theta min) R over one turn of R = 0.4, y the height 0 to 1.
  const size_t at = out.find("\nx ");
  ASSERT_NE(at, std::string::npos) << out;
  std::istringstream xs(out.substr(at + 3, out.find('\n', at + 1) - at - 3));
  double lo = 1e9, hi = -1e9, v = 0;
  while (xs >> v) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  EXPECT_NEAR(hi - lo, 2 * 3.14159265 * 0.4, 1e-3) << out;
}

}  // namespace
}  // namespace varnix
