// The README's demo: the scripted client runs examples/demo.vxs from the top of the
// source tree against the real varnix_server it starts, and loads the sample case of
// examples/sample end to end (case file, part list, parts, polygons, temperatures).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/client_process.h"
#include "tests/support/fixture_writer.h"

namespace varnix {
namespace {

using test::client_path;
using test::slurp;

TEST(Demo, ScriptLoadsTheSampleCaseThroughTheRealServer) {
  const std::string client = client_path();
  ASSERT_EQ(access(client.c_str(), X_OK), 0) << "the scripted client is not built: " << client;
  test::TempDir dir;
  const std::string out_path = dir.file("demo.out");
  const std::string err_path = dir.file("demo.err");

  // Run as the README does: from the top of the source tree, the client finding the
  // server beside its own folder. A reply the script waits for in vain must not hang
  // the run, so the client gets a minute.
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || chdir(VARNIX_SOURCE_DIR) != 0) _exit(126);
    dup2(out, 1);
    dup2(err, 2);
    execlp("timeout", "timeout", "-k", "5", "60", client.c_str(), "examples/demo.vxs", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  const std::string out = slurp(out_path);
  const std::string all = out + slurp(err_path);
  ASSERT_TRUE(WIFEXITED(st)) << all;
  ASSERT_EQ(WEXITSTATUS(st), 0) << all;
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << all;

  // The part list of the geometry, as "read geom" sends it.
  EXPECT_NE(out.find("str 10 [duct cells]"), std::string::npos) << all;
  EXPECT_NE(out.find("ints 15: 0 0 0 2 0 1 0 0 0 0 0 0 0 0 0"), std::string::npos) << all;  // lid: 2 tria3, 1 quad4
  EXPECT_NE(out.find("ints 15: 3 3 1 0 0 0 0 0 0 0 0 0 0 0 0"), std::string::npos) << all;  // plane: 3 x 3 x 1
  // The download: the duct as its border (ten outer faces of two cells), the lid and
  // the plane whole, and the lid's polygons in its own node numbering.
  EXPECT_NE(out.find("download parts 3 nodes 27\n"
                     "part 1 found rep 1 nodes 12 polygons 10 refs 40 structured 0\n"
                     "part 2 found rep 3 nodes 6 polygons 3 refs 10 structured 0\n"
                     "part 3 found rep 3 nodes 9 polygons 4 refs 16 structured 1\n"),
            std::string::npos)
      << all;
  EXPECT_NE(out.find("  polygon 2 3 6\n  polygon 2 6 5\n  polygon 1 2 5 4\npart 2 chunks 1\n"), std::string::npos)
      << all;
  // The temperatures, 300 + 10 x + 5 z, part after part behind each part's unused entry 0.
  EXPECT_NE(out.find("ints 3: 13 7 10\n"), std::string::npos) << all;
  EXPECT_NE(out.find("floats 30: 0 300 310 320 300 310 320 305 315 325 305 315 325 "
                     "0 305 315 325 305 315 325 "
                     "0 325 325 325 327.5 327.5 327.5 330 330 330\n"),
            std::string::npos)
      << all;
  EXPECT_NE(out.find("exit 0"), std::string::npos) << all;
}

}  // namespace
}  // namespace varnix
