// End to end: the real varnix_server, driven by the scripted client, loads the Abaqus test
// model in its three forms: the byte order chosen with "swapbytes", the parts built by
// "read geom", the summary of "dataset info", every part downloaded, the increments read
// by "read result" and per-node and per-element values sent by "load scalar parts" and
// "load vector parts".
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/readers/abaqus/abaqus_geometry.h"
#include "server/readers/abaqus/abaqus_steps.h"
#include "server/store/variables.h"
#include "tests/readers/abaqus_fixture.h"
#include "tests/support/client_process.h"

namespace varnix {
namespace {

// The index the server gives a variable: the test reads the same file in-process, where
// "read result" declares in the same order.
int index_of(const char* name) {
  for (int v = 1; v <= Vsum.numvars; ++v) {
    const FVAR* f = var_entry(v);
    if (f != nullptr && f->defined && std::strcmp(f->name, name) == 0) return v;
  }
  return -1;
}

struct Script {
  std::vector<std::string> lines;
  void add(const std::string& l) { lines.push_back(l); }
  void ints(const std::vector<int>& v) {
    add("int " + std::to_string(v.size()));
    for (int x : v) add("int " + std::to_string(x));
  }
  void expect(int v) { add("expect int " + std::to_string(v)); }
};

class AbaqusProcess : public ::testing::TestWithParam<test::AbqFormCase> {
 protected:
  test::TempDir dir;
};

TEST_P(AbaqusProcess, ScriptedClientLoadsPartsAndValues) {
  ASSERT_EQ(access(test::client_path().c_str(), X_OK), 0) << "the scripted client is not built";
  const test::AbqFormCase& c = GetParam();
  test::prepare_abaqus_state(dir.path(), c.swap);
  dir.put("m.fil", test::results_file(c, {{0.5, 1.0, false}, {1.5, 3.0, false}}));
  ASSERT_EQ(read_abaqus("m.fil", 1), 0);
  ASSERT_EQ(readabaqus_times(""), 0);
  const int temp = index_of("Temperature"), disp = index_of("Displacement"), s1 = index_of("Stress_comp1");
  ASSERT_GT(temp, 0);
  ASSERT_GT(disp, 0);
  ASSERT_GT(s1, 0);

  Script s;
  s.add("cmd set data type");
  s.add("int 8");
  s.add("cmd swapbytes");
  s.add("int " + std::to_string(c.swap));
  s.add("cmd set file path");
  s.add("str " + dir.path());
  // Every part number is free to take.
  s.add("cmd use part numbers");
  s.add("int 100");
  for (int k = 0; k < 100; ++k) s.add("int -1");
  s.add("cmd read geom");
  s.add("str m.fil");
  s.add("int 0");
  for (int v : {0, 0, 1, 1, 0}) s.expect(v);  // accepted, NO_CHANGE, node and element ids, status
  // Extents, the node count and three unused counts, the elements and the types used
  // (facets under their own name), then the two file entries: the results file with its
  // four description lines, the listing's entry empty.
  s.add("cmd dataset info");
  for (int e : {0, 4, 0, 1, 0, 1}) s.add("expect float " + std::to_string(e));
  for (int v : {1, 12, 0, 0, 0, 8, 4}) s.expect(v);
  for (const auto& [name, count] : std::vector<std::pair<std::string, int>>{{"B31", 3}, {"Surface facets", 1}, {"S4", 3}, {"C3D8R", 1}}) {
    s.add("expect str " + name);
    s.expect(count);
  }
  s.expect(2);
  s.add("expect str m.fil");
  s.expect(2);
  s.expect(0);
  s.add("recv int");  // the size's low 16 bits
  s.add("recv str");  // the date
  s.expect(4);
  for (int l = 0; l < 4; ++l) s.add("recv str");
  s.add("expect str ");
  for (int v : {2, 0, 0}) s.expect(v);
  s.add("expect str ");
  s.expect(0);
  // Every part, whole.
  s.add("cmd loadp_many");
  s.add("int 4");
  s.ints({1, 2, 3, 4});
  s.ints({3, 3, 3, 3});
  s.ints({-1, -1, -1, -1});
  s.add("int 4");
  for (int k = 0; k < 4; ++k) s.add("float 0");
  s.add("int 4");
  for (int k = 0; k < 4; ++k) s.add("float 0");
  s.add("recv download 3");
  // Two increments: the change mode, then the status.
  s.add("cmd read result");
  s.add("int 0");
  s.expect(0);
  s.expect(0);
  // Per node and per element scalars on SOLID and SHELLS, which share element 102.
  for (int v : {temp, s1}) {
    s.add("cmd add scalar");
    s.add("int " + std::to_string(v));
    s.expect(0);
    s.add("cmd load scalar parts");
    s.add("int 2");
    s.ints({1, 2});
    s.ints({3, 3});
    s.add("int " + std::to_string(v));
    for (int k = 0; k < 5; ++k) s.add("recv ints");
    s.add("recv int");
    s.add("recv floats");
  }
  // The displacement of SHELLS' nodes (labels 20, 30, 50 ... 110), all x, all y, all z.
  s.add("cmd add vector");
  s.add("int " + std::to_string(disp));
  s.expect(0);
  s.add("cmd load vector parts");
  s.add("int 1");
  s.ints({2});
  s.ints({3});
  s.add("int " + std::to_string(disp));
  for (int v : {disp, 3, 10, 0, 1}) {
    s.expect(1);
    s.expect(v);
  }
  s.expect(10);
  s.expect(3);
  s.expect(10);
  const int labels[] = {0, 20, 30, 50, 60, 70, 80, 90, 100, 110};
  for (int k : {1, 2, -1})
    for (int l : labels) s.add("expect float " + std::to_string(k * l));
  s.add("cmd Exit");
  s.add("expect exit 0");

  test::ScriptOptions o;
  o.merge = true;
  const test::ScriptRun run = test::run_script_lines(dir, "abaqus.script", s.lines, o);
  const std::string& out = run.out;
  EXPECT_EQ(run.status, 0) << out;
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
  // The same parts from every form.
  for (const char* line : {"download parts 4 nodes 29\n",
                           "part 1 found rep 3 nodes 10 polygons 8 refs 32 structured 0\n",
                           "part 2 found rep 3 nodes 9 polygons 3 refs 10 structured 0\n",
                           "part 3 found rep 3 nodes 7 polygons 2 refs 7 structured 0\n",
                           "part 4 found rep 3 nodes 3 polygons 2 refs 4 structured 0\n",
                           "str 80 [Abaqus Version: 6.1-2   ]\n", "str 80 [Test    model   of the  reader]\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  // Temperatures of every node of the two parts (entry 0 of each unused).
  EXPECT_NE(out.find("floats 21: 0 10.5 20.5 30.5 40.5 50.5 60.5 70.5 80.5 90.5 100.5 "
                     "0 20.5 30.5 50.5 60.5 70.5 80.5 90.5 100.5 110.5\n"),
            std::string::npos)
      << out;
  // Stress per polygon: SOLID's shells 102 and 103 (no value) before the brick's six faces;
  // SHELLS' beam (no value), then 102 again and 103.
  EXPECT_NE(out.find("ints 2: 8 3\nints 2: 0 0\nints 2: 1 1\nint 11\nfloats 11: 1 0 11 11 11 11 11 11 0 1 0\n"),
            std::string::npos)
      << out;
}

const test::AbqFormCase kProcessForms[] = {test::kAbqForms[0], test::kAbqForms[2], test::kAbqForms[3]};
INSTANTIATE_TEST_SUITE_P(Forms, AbaqusProcess, ::testing::ValuesIn(kProcessForms),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnix
