// End to end: the real varnix_server driven by the scripted client loads the lattice case
// (f = x), clips its hexa block with a plane at x = 0.6 and samples it along a line with
// "clip", and downloads both clip parts and f on them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/derived/lattice_case.h"
#include "tests/support/client_process.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

class ClipProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    // Part 2, beside the block, is a line of two bars along its lower edge.
    int id = 0;
    const std::string hexa = test::lattice_hexa_part(&id);
    char bars[96];
    std::snprintf(bars, sizeof bars, "part 2\nedge\nbar2\n       2\n%8d%8d%8d\n%8d%8d%8d\n", id + 1,
                  test::lattice_case_node(0, 0, 0), test::lattice_case_node(1, 0, 0), id + 2,
                  test::lattice_case_node(1, 0, 0), test::lattice_case_node(2, 0, 0));
    test::write_lattice_case(data, "clip case", hexa + bars);
  }
  static void append(std::vector<std::string>* to, const std::vector<std::string>& from) {
    to->insert(to->end(), from.begin(), from.end());
  }
  static void point(std::vector<std::string>* s, float x, float y, float z) {
    append(s, {"int 3", "float " + std::to_string(x), "float " + std::to_string(y), "float " + std::to_string(z)});
  }
  // "clip" of part 1 in surface mode into part `number`, the tool's words before it.
  static void clip(std::vector<std::string>* s, const std::vector<std::string>& tool, int number) {
    append(s, tool);
    append(s, {"int 1", "int 1", "int 1", "int 1", "int 1", "int 1", "int " + std::to_string(number)});
  }
  // The part and then f on it, as the client asks for them.
  static std::vector<std::string> download(int number) {
    const std::string n = "int " + std::to_string(number);
    return {"cmd loadp_many", "int 1", "int 1", n, "int 1", "int 3", "int 1", "int 0", "int 1", "float 0", "int 1",
            "float 0", "recv download 2", "cmd load scalar parts", "int 1", "int 1", n, "int 1", "int 3", "int 1",
            "recv ints", "recv ints", "recv ints", "recv ints", "recv ints", "recv int", "recv floats"};
  }

  test::TempDir data;
};

TEST_F(ClipProcess, APlaneAndALineClipDownloadWithTheirValues) {
  if (access(test::client_path().c_str(), X_OK) != 0) GTEST_SKIP() << "the scripted client is not built";
  std::vector<std::string> s = test::lattice_load_lines(data.path(), {"cmd add scalar", "int 1", "expect int 0"});
  // The plane x = 0.6 into part 10.
  std::vector<std::string> plane = {"cmd clip", "int 0", "int 0", "int 0", "int 0"};
  point(&plane, 0.6f, 0, 0);
  point(&plane, 0.6f, 1, 0);
  point(&plane, 0.6f, 0, 1);
  clip(&s, plane, 10);
  // Five samples from x = 0.1 to 0.9 into part 11.
  std::vector<std::string> line = {"cmd clip", "int 2", "int 0", "int 5", "int 0"};
  point(&line, 0.1f, 0.5f, 0.5f);
  point(&line, 0.9f, 0.5f, 0.5f);
  point(&line, 0, 0, 0);
  clip(&s, line, 11);
  append(&s, download(10));
  append(&s, download(11));
  append(&s, {"cmd Exit", "expect exit 0"});
  const test::ScriptRun run = test::run_script_lines(data, "clip.script", s);
  const std::string out = run.all();
  ASSERT_EQ(run.status, 0) << out;
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
  // The plane cuts the block's four cells along x in 3 x 3 nodes, all at f = 0.6; the
  // line's nodes carry the samples' x.
  EXPECT_NE(out.find("part 1 found rep 3 nodes 9 "), std::string::npos) << out;
  EXPECT_NE(out.find("floats 10: 0 0.6 0.6 0.6 0.6 0.6 0.6 0.6 0.6 0.6\n"), std::string::npos) << out;
  EXPECT_NE(out.find("floats 6: 0 0.1 0.3 0.5 0.7 0.9\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace varnix
