// End to end: the real varnix_server, driven by the scripted client, loads the ANSYS test
// model in both byte orders: the parts "read geom" builds, the summary of "dataset info",
// both parts downloaded, the result sets "read result" makes steps, DOF and element values
// sent by "load vector parts" and "load scalar parts", blends on "active time" and
// "update result", and a "data backup" restored in a fresh server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "server/readers/ansys/ansys_geometry.h"
#include "server/readers/ansys/ansys_sets.h"
#include "tests/readers/ansys_fixture.h"
#include "tests/support/client_process.h"
#include "tests/support/reader_script.h"

namespace varnix {
namespace {

using Script = test::ReaderScript;

// Model nodes of the two parts, in each part's own order.
const std::vector<int> kPartOne = {1, 2, 3, 4, 5, 6, 7, 8, 9};
const std::vector<int> kPartTwo = {5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16, 17};

class AnsysProcess : public ::testing::TestWithParam<test::AnsysForm> {
 protected:
  // Three sets at time 0 (steps 0, 1, 2), set k's DOF values k + 1 times the first's, with
  // the uniform stress in every element; read in-process for the variables' indices.
  void write_model() {
    ASSERT_EQ(access(test::client_path().c_str(), X_OK), 0) << "the scripted client is not built";
    const test::AnsysForm& f = GetParam();
    test::prepare_ansys_state(dir.path(), f.swap);
    test::AnsysModel m = test::ansys_model();
    for (int k = 0; k < 3; ++k) {
      test::AnsysSet s = test::stress_set(true);
      const test::AnsysSet dofs = test::dof_set({1, 2, 3, 20}, k + 1.0);
      s.dofs = dofs.dofs;
      s.nodal = dofs.nodal;
      m.sets.push_back(s);
    }
    dir.put("m.rst", test::write_ansys(m, f.big));
    ASSERT_EQ(read_ansys("m.rst", 1), 0);
    ASSERT_EQ(readansys_varlist(), 0);
    disp = test::defined_variable("3D_Displacement");
    temp = test::defined_variable("TEMP");
    eqv = test::defined_variable("Stress_eqv");
    ASSERT_GT(disp, 0);
    ASSERT_GT(temp, 0);
    ASSERT_GT(eqv, 0);
  }
  test::ScriptRun run(const std::string& name, const Script& s) { return test::run_reader_script(dir, name, s); }
  test::TempDir dir;
  int disp = -1, temp = -1, eqv = -1;
};

// The line "load scalar parts" prints for TEMP on the parts at `scale` times the first set.
std::string temperatures(const std::vector<std::vector<int>>& parts, double scale) {
  size_t n = 0;
  std::string values;
  for (const std::vector<int>& p : parts) {
    n += p.size() + 1;
    values += " 0";
    for (int i : p) {
      char v[32];
      std::snprintf(v, sizeof v, " %g", test::dof_value(3, i, scale));
      values += v;
    }
  }
  return "floats " + std::to_string(n) + ":" + values + "\n";
}

TEST_P(AnsysProcess, ScriptedClientLoadsPartsAndValues) {
  write_model();
  Script s;
  s.read_geom(dir.path(), DATA_TYPE_ANSYS, GetParam().swap, "m.rst");
  // Extents, the node count and three unused counts, the elements and the routines used,
  // then the one file entry with its six description lines.
  s.add("cmd dataset info");
  for (int e : {0, 2, 0, 2, 0, 3}) s.add("expect float " + std::to_string(e));
  for (int v : {1, 17, 0, 0, 0, 5, 4}) s.expect(v);
  for (const auto& [name, count] :
       std::vector<std::pair<std::string, int>>{{"MASS21", 1}, {"SOLID45", 2}, {"SHELL63", 1}, {"PLANE82", 1}}) {
    s.add("expect str " + name);
    s.expect(count);
  }
  s.expect(1);
  s.add("expect str m.rst");
  s.expect(2);
  s.expect(0);
  s.add("recv int");  // the size's low 16 bits
  s.add("recv str");  // the date
  s.expect(6);
  for (int l = 0; l < 6; ++l) s.add("recv str");
  // Both parts, whole.
  s.add("cmd loadp_many");
  s.add("int 2");
  s.ints({1, 2});
  s.ints({3, 3});
  s.ints({-1, -1});
  s.add("int 4");
  for (int k = 0; k < 4; ++k) s.add("float 0");
  s.add("int 4");
  for (int k = 0; k < 4; ++k) s.add("float 0");
  s.add("recv download 3");
  s.read_result();
  s.add_variable("add vector", disp);
  s.load_vector(disp, 1, 10);
  for (int v : {temp, eqv}) {
    s.add_variable("add scalar", v);
    s.load_scalar(v, {1, 2});
  }
  s.exit();

  const test::ScriptRun r = run("ansys.script", s);
  const std::string& out = r.out;
  EXPECT_EQ(r.status, 0) << out;
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
  for (const char* line : {"download parts 2 nodes 21\n", "part 1 found rep 3 nodes 9 ", "part 2 found rep 3 nodes 12 ",
                           "str 80 [Revision 5.5]\n", "str 80 [Machine: TESTMACHINE1]\n", "str 80 [Two materials]\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  // Part 1's displacements, x of every node, then y, then z (entry 0 of each unused).
  std::string components;
  for (int c = 0; c < 3; ++c) {
    components += "float 0\n";
    for (int i : kPartOne) {
      char v[40];
      std::snprintf(v, sizeof v, "float %g\n", test::dof_value(c, i));
      components += v;
    }
  }
  EXPECT_NE(out.find(components), std::string::npos) << components << out;
  EXPECT_NE(out.find(temperatures({kPartOne, kPartTwo}, 1.0)), std::string::npos) << out;
  EXPECT_NE(out.find("floats 23: 0 3 3 3 3 3 3 3 3 3 0 3 3 3 3 3 3 3 3 3 3 3 3\n"), std::string::npos) << out;
}

// "active time" half way between the first two sets and "update result" give every node
// their mean; 0.005 of the way on reads the first set alone; the time of the last set its
// own values.
TEST_P(AnsysProcess, ActiveTimeBlendsTheSets) {
  write_model();
  Script s;
  s.read_geom(dir.path(), DATA_TYPE_ANSYS, GetParam().swap, "m.rst");
  s.read_result();
  s.add_variable("add scalar", temp);
  for (const char* t : {"0.5", "0.005", "2"}) {
    s.go_to(t);
    s.load_scalar(temp, {1});
  }
  s.exit();
  const test::ScriptRun r = run("blend.script", s);
  const std::string& out = r.out;
  EXPECT_EQ(r.status, 0) << out;
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
  size_t at = 0;
  for (double scale : {1.5, 1.0, 3.0}) {
    at = out.find(temperatures({kPartOne}, scale), at);
    ASSERT_NE(at, std::string::npos) << scale << out;
  }
}

// "data backup" after a load at the second set; a fresh server restores the archive and
// sends the same values without reading the geometry, and reads the results file again
// on a time change. A big-endian file is refused under "swapbytes" 0.
TEST_P(AnsysProcess, RestoredArchiveSendsTheValuesReadBeforeTheSave) {
  write_model();
  const std::string archive = dir.file("a.bkup");
  Script save;
  save.read_geom(dir.path(), DATA_TYPE_ANSYS, GetParam().swap, "m.rst");
  save.read_result();
  save.add_variable("add scalar", temp);
  save.add_variable("add scalar", eqv);
  save.go_to("1");
  save.load_scalar(temp, {1, 2});
  save.load_scalar(eqv, {1, 2});
  save.backup(0, archive, "ansys", dir.path());
  save.exit();
  const test::ScriptRun before = run("save.script", save);
  ASSERT_EQ(before.status, 0) << before.out;
  EXPECT_NE(before.out.find(temperatures({kPartOne, kPartTwo}, 2.0)), std::string::npos) << before.out;

  Script restore;
  restore.backup(2, archive, "ansys", dir.path());
  restore.load_scalar(temp, {1, 2});
  restore.load_scalar(eqv, {1, 2});
  restore.go_to("0");
  restore.load_scalar(temp, {1});
  restore.exit();
  const test::ScriptRun after = run("restore.script", restore);
  ASSERT_EQ(after.status, 0) << after.out;
  EXPECT_EQ(after.out.find("FAIL"), std::string::npos) << after.out;
  EXPECT_EQ(after.out.find("[read geom]"), std::string::npos);
  const size_t first = after.out.find(temperatures({kPartOne, kPartTwo}, 2.0));
  EXPECT_NE(first, std::string::npos) << after.out;
  EXPECT_NE(after.out.find("floats 23: 0 3 3 3 3 3 3 3 3 3 0 3 3 3 3 3 3 3 3 3 3 3 3\n"), std::string::npos)
      << after.out;
  EXPECT_NE(after.out.find(temperatures({kPartOne}, 1.0), first), std::string::npos) << after.out;

  if (!GetParam().big) return;
  Script refused;
  refused.add("cmd set data type");
  refused.add("int 7");
  refused.add("cmd swapbytes");
  refused.add("int 0");
  refused.add("cmd set file path");
  refused.add("str " + dir.path());
  refused.add("cmd read geom");
  refused.add("str m.rst");
  refused.add("int 0");
  for (const char* l : {"expect int 0", "expect int 0", "recv int", "recv int", "expect int 7"}) refused.add(l);
  refused.exit();
  const test::ScriptRun no = run("refused.script", refused);
  EXPECT_EQ(no.status, 0) << no.out;
  EXPECT_EQ(no.out.find("FAIL"), std::string::npos) << no.out;
  EXPECT_NE(no.out.find("File reading problems!"), std::string::npos) << no.out;
}

INSTANTIATE_TEST_SUITE_P(Forms, AnsysProcess, ::testing::ValuesIn(test::kAnsysForms),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnix
