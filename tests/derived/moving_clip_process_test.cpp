// End to end: clips and isosurfaces of a case whose coordinates move. Two unit cubes,
// part 1 at x 0..1 and part 2 at x 5..6, move by +2 in x from step 0 to step 1; f is each
// node's x within its cube (0 or 1). After "active time" 1 and "update result" every clip
// is cut from the coordinates of step 1, whichever builder ran first in the update, and
// equals the clip a fresh server builds at step 1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/derived/lattice_case.h"
#include "tests/support/client_process.h"
#include "tests/support/client_script.h"
#include "tests/support/fixture_writer.h"

namespace varnix {
namespace {

// Node (i, j, k) of cube c (0 or 1), numbered from 1.
int cube_node(int c, int i, int j, int k) { return 1 + 8 * c + i + 2 * j + 4 * k; }

std::string moving_geometry(int step) {
  std::string g = "moving cubes\ntwo cubes moving in x\nnode id given\nelement id given\ncoordinates\n      16\n";
  char line[160];
  for (int c = 0; c < 2; ++c)
    for (int k = 0; k < 2; ++k)
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
          std::snprintf(line, sizeof line, "%8d%12.5e%12.5e%12.5e\n", cube_node(c, i, j, k), 5.0 * c + i + 2.0 * step,
                        1.0 * j, 1.0 * k);
          g += line;
        }
  for (int c = 0; c < 2; ++c) {
    auto n = [&](int b) { return cube_node(c, b & 1, (b >> 1) & 1, b >> 2); };
    std::snprintf(line, sizeof line, "part %d\ncube %d\nhexa8\n       1\n%8d%8d%8d%8d%8d%8d%8d%8d%8d\n", c + 1, c + 1,
                  c + 1, n(0), n(1), n(3), n(2), n(4), n(5), n(7), n(6));
    g += line;
  }
  return g;
}

void write_moving_cubes(const test::TempDir& dir) {
  dir.put("m.case",
          "FORMAT\ntype: varnix\nGEOMETRY\nmodel: 1 g*.geo change_coords_only\nVARIABLE\n"
          "scalar per node: 1 f f*.res\nTIME\ntime set: 1\nnumber of steps: 2\nfilename start number: 1\n"
          "filename increment: 1\ntime values: 0 1\n");
  std::string f = "f = x in the cube\n";
  char value[32];
  for (int n = 0; n < 16; ++n) {
    std::snprintf(value, sizeof value, "%12.5e%s", 1.0 * (n % 2), n % 6 == 5 ? "\n" : "");
    f += value;
  }
  for (int step = 0; step < 2; ++step) {
    dir.put("g" + std::to_string(step + 1) + ".geo", moving_geometry(step));
    dir.put("f" + std::to_string(step + 1) + ".res", f + "\n");
  }
}

void append(std::vector<std::string>* to, const std::vector<std::string>& from) {
  to->insert(to->end(), from.begin(), from.end());
}

// "clip" of part `parent` with the plane x = at into part `number`.
std::vector<std::string> plane_clip(int parent, float at, int number) {
  std::vector<std::string> s = {"cmd clip", "int 0", "int 0", "int 0", "int 0"};
  const float yz[3][2] = {{0, 0}, {1, 0}, {0, 1}};
  for (const auto& q : yz)
    append(&s,
           {"int 3", "float " + std::to_string(at), "float " + std::to_string(q[0]), "float " + std::to_string(q[1])});
  append(&s, {"int 1", "int 1", "int 1", "int " + std::to_string(parent), "int 1", "int 1",
              "int " + std::to_string(number)});
  return s;
}

// "isosurf" of f = 0.5 on part `parent` into part `number`.
std::vector<std::string> isosurface(int parent, int number) {
  std::vector<std::string> s = {"cmd isosurf", "int 0",     "int 1", "float 0", "float 0",
                                "float 0",     "float 0.5", "int 0", "int 16"};
  for (int i = 0; i < 16; ++i) s.push_back("float 0");
  append(&s, {"int 1", "int 1", "int " + std::to_string(parent), "int " + std::to_string(number)});
  return s;
}

// The part downloaded with its coordinates.
std::vector<std::string> download(int number) {
  const std::string n = "int " + std::to_string(number);
  return {"cmd loadp_many",
          "int 1",
          "int 1",
          n,
          "int 1",
          "int 3",
          "int 1",
          "int 0",
          "int 1",
          "float 0",
          "int 1",
          "float 0",
          "recv download-xyz 4"};
}

// The text of each download in the output, in order.
std::vector<std::string> downloads(const std::string& out) {
  std::vector<std::string> all;
  const std::string head = "download parts ";
  for (size_t at = out.find(head); at != std::string::npos;) {
    const size_t next = out.find(head, at + 1);
    all.push_back(out.substr(at, std::min(next, out.find("\nexit ", at)) - at));
    at = next;
  }
  return all;
}

struct Build {
  const char* name;
  // Derived parts made at step 0, in the order the update rebuilds them.
  std::vector<std::vector<std::string>> parts;
  // The clips checked after the update, each with its parent and plane.
  std::vector<std::vector<std::string>> clips;
  std::vector<int> numbers;
};
void PrintTo(const Build& b, std::ostream* os) { *os << b.name; }

class MovingClipProcess : public ::testing::TestWithParam<Build> {
 protected:
  void SetUp() override { write_moving_cubes(dir); }
  // The case loaded with f active, the lines given, then every clip downloaded.
  std::vector<std::string> downloaded(const std::vector<std::string>& then, const char* name) {
    std::vector<std::string> s =
        test::lattice_load_lines(dir.path(), {"cmd add scalar", "int 1", "expect int 0"}, "m.case", "g*.geo");
    append(&s, then);
    for (int n : GetParam().numbers) append(&s, download(n));
    append(&s, {"cmd Exit", "expect exit 0"});
    const test::ScriptRun r = test::run_script_lines(dir, name, s);
    EXPECT_EQ(r.status, 0) << r.all();
    EXPECT_EQ(r.all().find("FAIL"), std::string::npos) << r.all();
    return downloads(r.out);
  }
  static std::vector<std::string> go_to_one() {
    test::ClientScript c;
    c.go_to("1");
    return c.lines;
  }
  test::TempDir dir;
};

TEST_P(MovingClipProcess, ClipsAfterTheUpdateAreCutFromTheNewCoordinates) {
  if (access(test::client_path().c_str(), X_OK) != 0) GTEST_SKIP() << "the scripted client is not built";
  const Build& b = GetParam();
  std::vector<std::string> updated;
  for (const auto& p : b.parts) append(&updated, p);
  append(&updated, go_to_one());
  std::vector<std::string> fresh = go_to_one();
  for (const auto& c : b.clips) append(&fresh, c);
  const std::vector<std::string> after = downloaded(updated, "updated.script");
  const std::vector<std::string> built = downloaded(fresh, "fresh.script");
  ASSERT_EQ(after.size(), b.numbers.size());
  ASSERT_EQ(built.size(), b.numbers.size());
  for (size_t k = 0; k < after.size(); ++k) {
    // The plane cuts the moved cube in a square of four nodes.
    EXPECT_NE(built[k].find("nodes 4 polygons 1"), std::string::npos) << built[k];
    EXPECT_EQ(after[k], built[k]) << b.numbers[k];
  }
}

const Build kBuilds[] = {
    {"IsosurfaceOfAnotherPartFirst", {isosurface(2, 11), plane_clip(1, 2.5f, 10)}, {plane_clip(1, 2.5f, 10)}, {10}},
    {"ClipFirst", {plane_clip(1, 2.5f, 10), isosurface(2, 11)}, {plane_clip(1, 2.5f, 10)}, {10}},
    {"ClipAlone", {plane_clip(1, 2.5f, 10)}, {plane_clip(1, 2.5f, 10)}, {10}},
    {"TwoClipsOfTwoParts",
     {plane_clip(2, 7.5f, 12), plane_clip(1, 2.5f, 10)},
     {plane_clip(2, 7.5f, 12), plane_clip(1, 2.5f, 10)},
     {12, 10}},
};

INSTANTIATE_TEST_SUITE_P(Builds, MovingClipProcess, ::testing::ValuesIn(kBuilds),
                         [](const ::testing::TestParamInfo<Build>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace varnix
