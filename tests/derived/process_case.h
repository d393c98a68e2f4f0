// The case the derived-part process tests load into the real varnix_server through the
// scripted client: a block of hexahedra and one of tetrahedra over the same nodes, f = x.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/client_process.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/reset.h"

namespace varnix::test {

class IsoProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    write_case();
  }

  // 3 x 3 x 3 nodes 0.5 apart; part 1 eight hexa8, part 2 forty tetra4; f = x.
  void write_case() {
    data.put("t.case",
             "FORMAT\ntype: varnix gold\nGEOMETRY\nmodel: t.geo\nVARIABLE\nscalar per node: f t.f\n"
             "TIME\ntime set: 1\nnumber of steps: 1\ntime values: 0.0\n");
    auto node = [](int i, int j, int k) { return 1 + i + 3 * j + 9 * k; };
    std::string geo = "isosurface case\nnodes on a lattice\nnode id given\nelement id given\ncoordinates\n      27\n";
    std::string f = "f = x\n";
    char line[160];
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
          std::snprintf(line, sizeof line, "%8d%12.5e%12.5e%12.5e\n", node(i, j, k), 0.5 * i, 0.5 * j, 0.5 * k);
          geo += line;
          std::snprintf(line, sizeof line, "%12.5e%s", 0.5 * i, node(i, j, k) % 6 == 0 ? "\n" : "");
          f += line;
        }
    f += "\n";
    std::string hexa, tetra;
    int id = 0;
    static const int even[5][4] = {{1, 2, 4, 7}, {0, 1, 2, 4}, {3, 1, 2, 7}, {5, 1, 4, 7}, {6, 2, 4, 7}};
    static const int odd[5][4] = {{0, 3, 5, 6}, {1, 0, 3, 5}, {2, 0, 3, 6}, {4, 0, 5, 6}, {7, 3, 5, 6}};
    for (int k = 0; k < 2; ++k)
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
          int c[8];
          for (int b = 0; b < 8; ++b) c[b] = node(i + (b & 1), j + ((b >> 1) & 1), k + ((b >> 2) & 1));
          std::snprintf(line, sizeof line, "%8d%8d%8d%8d%8d%8d%8d%8d%8d\n", ++id, c[0], c[1], c[3], c[2], c[4], c[5],
                        c[7], c[6]);
          hexa += line;
          const auto& split = (i + j + k) % 2 == 0 ? even : odd;
          for (const auto& t : split) {
            int a = c[t[0]], b = c[t[1]], cc = c[t[2]], d = c[t[3]];
            if (!positive(a, b, cc, d)) std::swap(b, cc);
            std::snprintf(line, sizeof line, "%8d%8d%8d%8d%8d\n", ++id, a, b, cc, d);
            tetra += line;
          }
        }
    geo += "part 1\nhexa cells\nhexa8\n       8\n" + hexa + "part 2\ntetra cells\ntetra4\n      40\n" + tetra;
    data.put("t.geo", geo);
    data.put("t.f", f);
  }
  static bool positive(int a, int b, int c, int d) {
    auto p = [](int n) {
      const int m = n - 1;
      return std::array<double, 3>{0.5 * (m % 3), 0.5 * ((m / 3) % 3), 0.5 * (m / 9)};
    };
    const auto A = p(a), B = p(b), C = p(c), D = p(d);
    const double u[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]}, v[3] = {C[0] - A[0], C[1] - A[1], C[2] - A[2]},
                 w[3] = {D[0] - A[0], D[1] - A[1], D[2] - A[2]};
    return (u[1] * v[2] - u[2] * v[1]) * w[0] + (u[2] * v[0] - u[0] * v[2]) * w[1] + (u[0] * v[1] - u[1] * v[0]) * w[2] > 0;
  }

  // Loads the case and builds parts 1 and 2 with the field.
  std::vector<std::string> load_lines() const {
    std::vector<std::string> s = {
        "cmd set data type", "int 10", "cmd set file path", "str " + data.path(), "cmd read casefile", "str t.case",
        "expect int 1", "recv str", "recv str", "cmd read geom", "str t.geo", "int 0", "expect int 0", "expect int 0",
        "recv int", "recv int", "recv int", "recv int", "recv ints"};
    for (int p = 0; p < 2; ++p)
      for (const char* l : {"recv int", "recv str", "recv int", "recv ints", "recv int"}) s.push_back(l);
    for (const char* l : {"recv int", "recv int", "recv int", "recv int", "expect int 0", "cmd use part numbers",
                          "int 3", "int -1", "int -1", "int -1", "cmd create varnix parts", "int 2", "int 0", "int 2",
                          "int 1", "int 2", "recv int", "recv ints", "recv ints", "expect int 0",
                          "cmd stop varnix parts", "cmd add scalar", "int 1", "expect int 0"})
      s.push_back(l);
    return s;
  }
  // "isosurf" of f at v on the listed parts into part `number`.
  static std::vector<std::string> isosurf(const std::vector<int>& parts, int number, const char* v = "0.37") {
    std::vector<std::string> s = {"cmd isosurf", "int 0", "int 1", "float 0", "float 0", "float 0",
                                  std::string("float ") + v, "int 0", "int 16"};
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
  // Runs the script to its end: the client's output, once it has exited 0 and reported no
  // failure (else a test failure is added).
  std::string run_to_end(const std::vector<std::string>& script) {
    const pid_t pid = run(script);
    int st = 0;
    const bool waited = waitpid(pid, &st, 0) == pid;
    const std::string out = slurp(out_path);
    EXPECT_TRUE(waited && WIFEXITED(st) && WEXITSTATUS(st) == 0) << out;
    EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
    return out;
  }
  // The node count of the first downloaded part, and the line of its node values when
  // every node carries v (entry 0 unused); -1 when the output has no download.
  static int downloaded_nodes(const std::string& out) {
    const char* found = "part 1 found rep 3 nodes ";
    const size_t at = out.find(found);
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + std::strlen(found));
  }
  static std::string constant_values(int nodes, const char* v) {
    std::string values = "floats " + std::to_string(nodes + 1) + ": 0";
    for (int n = 0; n < nodes; ++n) values += std::string(" ") + v;
    return values + "\n";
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

}  // namespace varnix::test
