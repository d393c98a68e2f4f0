// End to end: the real varnix_server driven by the scripted client loads a small ASCII
// case from a temporary folder and lists its variables.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/client_process.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

using test::client_path;
using test::slurp;

class CaseProcess : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_all_state(); }
  test::TempDir dir;
};

TEST_F(CaseProcess, ScriptedClientReadsACaseAndGetsItsResults) {
  const std::string client = client_path();
  if (access(client.c_str(), X_OK) != 0) GTEST_SKIP() << "the scripted client is not built: " << client;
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
      "cmd set data type", "int 10",
      "cmd set file path", "str " + dir.path(),
      "cmd read casefile", "str t.case",
      "expect int 1", "expect str model.geo", "expect str ",
      "cmd get results",
      // real scalars, real vectors, tensors, constants, complex scalars, complex vectors
      "expect int 1", "expect int 0", "expect int 0", "expect int 0", "expect int 0", "expect int 0",
      // index, complex part kind, parent, origin class, side code, model set, location, name
      "expect int 1", "expect int 0", "expect int 0", "expect int 0", "expect int 2", "expect int 1",
      "expect int 4", "expect str pressure",
      "cmd Exit",
      "expect exit 0",
  };
  std::string text;
  for (const auto& l : script) text += l + "\n";
  const std::string script_path = dir.put("load.script", text);
  const std::string out_path = dir.file("client.out");

  pid_t pid = fork();
  if (pid == 0) {
    int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    dup2(o, 2);
    execl(client.c_str(), client.c_str(), "--server", VARNIX_SERVER_PATH, script_path.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  const std::string out = slurp(out_path);
  ASSERT_TRUE(WIFEXITED(st)) << out;
  EXPECT_EQ(WEXITSTATUS(st), 0) << out;
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
  EXPECT_NE(out.find("str 255 [model.geo]"), std::string::npos) << out;
  EXPECT_NE(out.find("str 8 [pressure]"), std::string::npos) << out;
  EXPECT_NE(out.find("exit 0"), std::string::npos) << out;
}

}  // namespace
}  // namespace varnix
