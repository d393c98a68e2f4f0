// End to end: the real varnix_server driven by the scripted client loads the lattice case
// (f = x), clips its hexa block with a plane at x = 0.6 and samples it along a line with
// "clip", severs it there and cuts the iso-volume 0.3 < f < 0.6 out of it, and downloads
// the parts and f on them.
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
    return {
        "cmd loadp_many", "int 1",     "int 1",     n,           "int 1",    "int 3",           "int 1",
        "int 0",          "int 1",     "float 0",   "int 1",     "float 0",  "recv download 2", "cmd load scalar parts",
        "int 1",          "int 1",     n,           "int 1",     "int 3",    "int 1",           "recv ints",
        "recv ints",      "recv ints", "recv ints", "recv ints", "recv int", "recv floats"};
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

// The values of the last "floats N:" line after `from` in the output.
std::vector<float> floats_after(const std::string& out, size_t from) {
  std::vector<float> v;
  const size_t at = out.find("floats ", from);
  if (at == std::string::npos) return v;
  const size_t colon = out.find(':', at);
  const size_t end = out.find('\n', colon);
  const std::string line = out.substr(colon + 1, end - colon - 1);
  char* p = const_cast<char*>(line.c_str());
  for (char* q = p;; p = q) {
    const float x = std::strtof(p, &q);
    if (q == p) break;
    v.push_back(x);
  }
  return v;
}

TEST_F(ClipProcess, ASeveredHalfAndAnIsoVolumeDownloadWithTheirValues) {
  if (access(test::client_path().c_str(), X_OK) != 0) GTEST_SKIP() << "the scripted client is not built";
  std::vector<std::string> s = test::lattice_load_lines(data.path(), {"cmd add scalar", "int 1", "expect int 0"});
  // Part 1 severed by the plane x = 0.6 (normal +x), the side x > 0.6 kept as part 10.
  std::vector<std::string> sever = {"cmd clip", "int 0", "int 0", "int 0", "int 0"};
  point(&sever, 0.6f, 0, 0);
  point(&sever, 0.6f, 1, 0);
  point(&sever, 0.6f, 0, 1);
  append(&s, sever);
  append(&s, {"int 3", "int 1", "int 1", "int 1", "int 1", "int 1", "int 10"});
  // The iso-volume of f between 0.3 and 0.6 on part 1 as part 11.
  append(&s, {"cmd isosolid", "int 0", "int 1", "float 0", "float 0", "float 0", "int 14", "int 2", "float 0.6",
              "float 0.3", "int 0", "int 16"});
  for (int i = 0; i < 16; ++i) s.push_back("float 0");
  append(&s, {"int 1", "int 1", "int 1", "int 11"});
  append(&s, download(10));
  append(&s, download(11));
  append(&s, {"cmd Exit", "expect exit 0"});
  const test::ScriptRun run = test::run_script_lines(data, "sever.script", s);
  const std::string out = run.all();
  ASSERT_EQ(run.status, 0) << out;
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
  const size_t severed = out.find("part 1 found rep 3 nodes ");
  ASSERT_NE(severed, std::string::npos) << out;
  const std::vector<float> f10 = floats_after(out, severed);
  ASSERT_GT(f10.size(), 10u) << out;
  for (size_t i = 1; i < f10.size(); ++i) EXPECT_GE(f10[i], 0.6f - 1e-5f) << out;
  const size_t iso = out.find("part 1 found rep 3 nodes ", severed + 1);
  ASSERT_NE(iso, std::string::npos) << out;
  const std::vector<float> f11 = floats_after(out, iso);
  ASSERT_GT(f11.size(), 10u) << out;
  for (size_t i = 1; i < f11.size(); ++i) {
    EXPECT_GE(f11[i], 0.3f - 1e-5f) << out;
    EXPECT_LE(f11[i], 0.6f + 1e-5f) << out;
  }
}

}  // namespace
}  // namespace varnix
