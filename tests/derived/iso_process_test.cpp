// End to end: the real varnix_server driven by the scripted client loads a small case the
// test writes (a block of hexahedra and one of tetrahedra over the same nodes, f = x),
// makes isosurfaces with "isosurf", downloads one and its field values, and ends; no
// temporary iso file outlives it, whether it ends on "Exit" or on a signal.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/derived/process_case.h"
#include "tests/support/client_process.h"

namespace varnix {
namespace {

using IsoProcess = test::IsoProcess;

TEST_F(IsoProcess, IsosurfDownloadsItsPartAndValueAndExitLeavesNoIsoFile) {
  if (access(test::client_path().c_str(), X_OK) != 0) GTEST_SKIP() << "the scripted client is not built";
  std::vector<std::string> s = load_lines();
  append(&s, isosurf({1, 2}, 10));
  // The surface as polygons, then f on it: 0.37 at every node (entry 0 unused).
  append(&s, {"cmd loadp_many", "int 1", "int 1", "int 10", "int 1", "int 3", "int 1", "int 0", "int 1", "float 0",
              "int 1", "float 0", "recv download 2", "cmd load scalar parts", "int 1", "int 1", "int 10", "int 1",
              "int 3", "int 1", "recv ints", "recv ints", "recv ints", "recv ints", "recv ints", "recv int",
              "recv floats"});
  // Parts 1 and 2 in turn: each leaves its working set in an iso file.
  append(&s, isosurf({1}, 11, "0.6"));
  append(&s, isosurf({2}, 12, "0.6"));
  append(&s, isosurf({1}, 13, "0.6"));
  append(&s, {"cmd Exit", "expect exit 0"});
  const std::string out = run_to_end(s);
  // Both parts were cut: nodes of the hexa and of the tetra part at x = 0.37.
  // (the summary numbers the parts in request order)
  const int nodes = downloaded_nodes(out);
  EXPECT_GT(nodes, 9) << out;
  EXPECT_NE(out.find(constant_values(nodes, "0.37")), std::string::npos) << out;
  EXPECT_EQ(iso_files(), 0);
}

TEST_F(IsoProcess, ASignalLeavesNoIsoFile) {
  if (access(test::client_path().c_str(), X_OK) != 0) GTEST_SKIP() << "the scripted client is not built";
  std::vector<std::string> s = load_lines();
  append(&s, isosurf({1}, 11));
  append(&s, isosurf({2}, 12));
  append(&s, isosurf({1}, 13));
  s.push_back("recv int");  // the client waits here until the server goes
  const pid_t runner = run(s);
  // Wait for both iso files, then end the server with SIGTERM: it is the child of the
  // client, which runs under `timeout`.
  auto child_of = [](pid_t p) {
    pid_t c = -1;
    std::ifstream f("/proc/" + std::to_string(p) + "/task/" + std::to_string(p) + "/children");
    f >> c;
    return c;
  };
  pid_t server = -1;
  for (int tries = 0; tries < 600 && (iso_files() < 2 || server <= 0); ++tries) {
    const pid_t client = child_of(runner);
    if (client > 0) server = child_of(client);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(iso_files(), 2) << test::slurp(out_path);
  ASSERT_GT(server, 0);
  ASSERT_EQ(kill(server, SIGTERM), 0);
  int st = 0;
  ASSERT_EQ(waitpid(runner, &st, 0), runner);
  const std::string out = test::slurp(out_path);
  EXPECT_NE(out.find("***Exiting because signal " + std::to_string(SIGTERM) + " was received."), std::string::npos)
      << out;
  EXPECT_EQ(iso_files(), 0) << out;
}

}  // namespace
}  // namespace varnix
