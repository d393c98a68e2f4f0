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
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/derived/lattice_case.h"
#include "tests/support/client_process.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

class IsoProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    write_case();
  }

  // 3 x 3 x 3 nodes 0.5 apart; part 1 eight hexa8, part 2 forty tetra4; f = x.
  void write_case() {
    char line[160];
    int id = 0;
    const std::string hexa = test::lattice_hexa_part(&id);
    std::string tetra;
    static const int even[5][4] = {{1, 2, 4, 7}, {0, 1, 2, 4}, {3, 1, 2, 7}, {5, 1, 4, 7}, {6, 2, 4, 7}};
    static const int odd[5][4] = {{0, 3, 5, 6}, {1, 0, 3, 5}, {2, 0, 3, 6}, {4, 0, 5, 6}, {7, 3, 5, 6}};
    for (int k = 0; k < 2; ++k)
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
          int c[8];
          test::lattice_cube_corners(i, j, k, c);
          const auto& split = (i + j + k) % 2 == 0 ? even : odd;
          for (const auto& t : split) {
            int a = c[t[0]], b = c[t[1]], cc = c[t[2]], d = c[t[3]];
            if (!positive(a, b, cc, d)) std::swap(b, cc);
            std::snprintf(line, sizeof line, "%8d%8d%8d%8d%8d\n", ++id, a, b, cc, d);
            tetra += line;
          }
        }
    test::write_lattice_case(data, "isosurface case", hexa + "part 2\ntetra cells\ntetra4\n      40\n" + tetra);
  }
  static bool positive(int a, int b, int c, int d) {
    auto p = [](int n) {
      const int m = n - 1;
      return std::array<double, 3>{0.5 * (m % 3), 0.5 * ((m / 3) % 3), 0.5 * (m / 9)};
    };
    const auto A = p(a), B = p(b), C = p(c), D = p(d);
    const double u[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]}, v[3] = {C[0] - A[0], C[1] - A[1], C[2] - A[2]},
                 w[3] = {D[0] - A[0], D[1] - A[1], D[2] - A[2]};
    return (u[1] * v[2] - u[2] * v[1]) * w[0] + (u[2] * v[0] - u[0] * v[2]) * w[1] +
               (u[0] * v[1] - u[1] * v[0]) * w[2] >
           0;
  }

  // Loads the case and builds parts 1 and 2 with the field.
  std::vector<std::string> load_lines() const {
    return test::lattice_load_lines(data.path(), {"cmd add scalar", "int 1", "expect int 0"});
  }
  // "isosurf" of f at v on the listed parts into part `number`.
  static std::vector<std::string> isosurf(const std::vector<int>& parts, int number, const char* v = "0.37") {
    std::vector<std::string> s = {
        "cmd isosurf", "int 0", "int 1", "float 0", "float 0", "float 0", std::string("float ") + v, "int 0", "int 16"};
    for (int i = 0; i < 16; ++i) s.push_back("float 0");
    s.push_back("int " + std::to_string(parts.size()));
    s.push_back("int " + std::to_string(parts.size()));
    for (int p : parts) s.push_back("int " + std::to_string(p));
    s.push_back("int " + std::to_string(number));
    return s;
  }
  static void append(std::vector<std::string>* to, const std::vector<std::string>& from) {
    to->insert(to->end(), from.begin(), from.end());
  }

  // Runs the client on the script with TMPDIR set to the test's own folder; returns its pid.
  pid_t run(const std::vector<std::string>& script) {
    std::string text;
    for (const auto& l : script) text += l + "\n";
    const std::string path = data.put("iso.script", text);
    out_path = data.file("client.out");
    const std::string client = test::client_path();
    const pid_t pid = fork();
    if (pid == 0) {
      const int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(o, 1);
      dup2(o, 2);
      setenv("TMPDIR", tmp.path().c_str(), 1);
      execlp("timeout", "timeout", "-k", "5", "60", client.c_str(), "--server", VARNIX_SERVER_PATH, path.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  }
  int iso_files() const {
    int n = 0;
    DIR* d = opendir(tmp.path().c_str());
    if (d == nullptr) return -1;
    while (dirent* e = readdir(d))
      if (std::string(e->d_name).rfind("Varn_", 0) == 0) ++n;
    closedir(d);
    return n;
  }

  test::TempDir data, tmp;
  std::string out_path;
};

TEST_F(IsoProcess, IsosurfDownloadsItsPartAndValueAndExitLeavesNoIsoFile) {
  if (access(test::client_path().c_str(), X_OK) != 0) GTEST_SKIP() << "the scripted client is not built";
  std::vector<std::string> s = load_lines();
  append(&s, isosurf({1, 2}, 10));
  // The surface as polygons, then f on it: 0.37 at every node (entry 0 unused).
  append(
      &s,
      {"cmd loadp_many", "int 1",     "int 1",     "int 10",    "int 1",    "int 3",           "int 1",
       "int 0",          "int 1",     "float 0",   "int 1",     "float 0",  "recv download 2", "cmd load scalar parts",
       "int 1",          "int 1",     "int 10",    "int 1",     "int 3",    "int 1",           "recv ints",
       "recv ints",      "recv ints", "recv ints", "recv ints", "recv int", "recv floats"});
  // Parts 1 and 2 in turn: each leaves its working set in an iso file.
  append(&s, isosurf({1}, 11, "0.6"));
  append(&s, isosurf({2}, 12, "0.6"));
  append(&s, isosurf({1}, 13, "0.6"));
  append(&s, {"cmd Exit", "expect exit 0"});
  const pid_t pid = run(s);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  const std::string out = test::slurp(out_path);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << out;
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
  // Both parts were cut: nodes of the hexa and of the tetra part at x = 0.37.
  // (the summary numbers the parts in request order)
  const char* found = "part 1 found rep 3 nodes ";
  const size_t part = out.find(found);
  ASSERT_NE(part, std::string::npos) << out;
  const int nodes = std::atoi(out.c_str() + part + std::strlen(found));
  EXPECT_GT(nodes, 9);
  std::string values = "floats " + std::to_string(nodes + 1) + ": 0";
  for (int n = 0; n < nodes; ++n) values += " 0.37";
  EXPECT_NE(out.find(values + "\n"), std::string::npos) << out;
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
