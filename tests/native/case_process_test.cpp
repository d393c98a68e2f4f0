// End to end: the real varnix_server driven by the scripted client loads a small ASCII
// case from a temporary folder and lists its variables.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/client_process.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

class CaseProcess : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_all_state(); }
  test::TempDir dir;
};

TEST_F(CaseProcess, ScriptedClientReadsACaseAndGetsItsResults) {
  ASSERT_EQ(access(test::client_path().c_str(), X_OK), 0) << "the scripted client is not built";
  dir.put("t.case",
          "# end-to-end case\n"
          "FORMAT\n"
          "type: varnix\n"
          "GEOMETRY\n"
          "model: model.geo\n"
          "VARIABLE\n"
          "scalar per node: pressure pres.res\n"
          "TIME\n"
          "time set: 1\n"
          "number of steps: 1\n"
          "time values: 0.0\n");
  std::string geo;
  for (int i = 1; i <= 6; ++i) geo += "geometry line " + std::to_string(i) + "\n";
  dir.put("model.geo", geo);
  dir.put("pres.res", "pressure values\n");

  const std::vector<std::string> script = {
      "cmd set data type",
      "int 10",
      "cmd set file path",
      "str " + dir.path(),
      "cmd read casefile",
      "str t.case",
      "expect int 1",
      "expect str model.geo",
      "expect str ",
      "cmd get results",
      // real scalars, real vectors, tensors, constants, complex scalars, complex vectors
      "expect int 1",
      "expect int 0",
      "expect int 0",
      "expect int 0",
      "expect int 0",
      "expect int 0",
      // index, complex part kind, parent, origin class, side code, model set, location, name
      "expect int 1",
      "expect int 0",
      "expect int 0",
      "expect int 0",
      "expect int 2",
      "expect int 1",
      "expect int 4",
      "expect str pressure",
      "cmd Exit",
      "expect exit 0",
  };
  test::ScriptOptions o;
  o.merge = true;
  const test::ScriptRun run = test::run_script_lines(dir, "load.script", script, o);
  const std::string& out = run.out;
  EXPECT_EQ(run.status, 0) << out;
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
  EXPECT_NE(out.find("str 255 [model.geo]"), std::string::npos) << out;
  EXPECT_NE(out.find("str 8 [pressure]"), std::string::npos) << out;
  EXPECT_NE(out.find("exit 0"), std::string::npos) << out;
}

}  // namespace
}  // namespace varnix
