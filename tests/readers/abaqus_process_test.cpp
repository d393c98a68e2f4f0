// End to end: the real varnix_server, driven by the scripted client, loads the Abaqus test
// model in its three forms: the byte order chosen with "swapbytes", the parts built by
// "read geom", the summary of "dataset info", every part downloaded, the increments read
// by "read result" and per-node and per-element values sent by "load scalar parts" and
// "load vector parts", for the sets' parts and for the one part of a one-set model.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "server/readers/abaqus/abaqus_geometry.h"
#include "server/readers/abaqus/abaqus_steps.h"
#include "server/store/part_table.h"
#include "server/store/variables.h"
#include "tests/readers/abaqus_fixture.h"
#include "tests/support/client_process.h"
#include "tests/support/reader_script.h"

namespace varnix {
namespace {

using Script = test::ReaderScript;

class AbaqusProcess : public ::testing::TestWithParam<test::AbqFormCase> {
 protected:
  // The test model with two increments (times 0.5 and 1.5, the second's values three
  // times the first's) in the folder, read in-process for the variables' indices.
  void write_model() {
    ASSERT_EQ(access(test::client_path().c_str(), X_OK), 0) << "the scripted client is not built";
    const test::AbqFormCase& c = GetParam();
    test::prepare_abaqus_state(dir.path(), c.swap);
    dir.put("m.fil", test::results_file(c, {{0.5, 1.0, false}, {1.5, 3.0, false}}));
    ASSERT_EQ(read_abaqus("m.fil", 1), 0);
    ASSERT_EQ(readabaqus_times(""), 0);
    temp = test::defined_variable("Temperature");
    disp = test::defined_variable("Displacement");
    s1 = test::defined_variable("Stress_comp1");
    ASSERT_GT(temp, 0);
    ASSERT_GT(disp, 0);
    ASSERT_GT(s1, 0);
  }
  test::ScriptRun run(const std::string& name, const Script& s) { return test::run_reader_script(dir, name, s); }
  test::TempDir dir;
  int temp = -1, disp = -1, s1 = -1;
};

// The temperatures of SOLID's nodes (labels 10 ... 100) as "load scalar parts" prints them:
// label / 10 times per_step, plus half.
std::string solid_temperatures(int per_step) {
  std::string line = "floats 11: 0";
  for (int i = 1; i <= 10; ++i) {
    char v[32];
    std::snprintf(v, sizeof v, " %g", per_step * i + 0.5);
    line += v;
  }
  return line + "\n";
}

TEST_P(AbaqusProcess, ScriptedClientLoadsPartsAndValues) {
  write_model();
  const test::AbqFormCase& c = GetParam();
  Script s;
  s.read_geom(dir.path(), 8, c.swap, "m.fil");
  // Extents, the node count and three unused counts, the elements and the types used
  // (facets under their own name), then the two file entries: the results file with its
  // four description lines, the listing's entry empty.
  s.add("cmd dataset info");
  for (int e : {0, 4, 0, 1, 0, 1}) s.add("expect float " + std::to_string(e));
  for (int v : {1, 12, 0, 0, 0, 8, 4}) s.expect(v);
  for (const auto& [name, count] :
       std::vector<std::pair<std::string, int>>{{"B31", 3}, {"Surface facets", 1}, {"S4", 3}, {"C3D8R", 1}}) {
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
  // Two increments; per node and per element scalars on SOLID and SHELLS, which share
  // element 102.
  s.read_result();
  for (int v : {temp, s1}) {
    s.add_variable("add scalar", v);
    s.load_scalar(v, {1, 2});
  }
  // The displacement of SHELLS' nodes (labels 20, 30, 50 ... 110), all x, all y, all z.
  s.add_variable("add vector", disp);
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
  s.exit();

  const test::ScriptRun r = run("abaqus.script", s);
  const std::string& out = r.out;
  EXPECT_EQ(r.status, 0) << out;
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
  // The same parts from every form.
  for (const char* line :
       {"download parts 4 nodes 29\n", "part 1 found rep 3 nodes 10 polygons 8 refs 32 structured 0\n",
        "part 2 found rep 3 nodes 9 polygons 3 refs 10 structured 0\n",
        "part 3 found rep 3 nodes 7 polygons 2 refs 7 structured 0\n",
        "part 4 found rep 3 nodes 3 polygons 2 refs 4 structured 0\n", "str 80 [Abaqus Version: 6.1-2   ]\n",
        "str 80 [Test    model   of the  reader]\n"})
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

// A model of one element set is one part of every element, named for the set: its values
// load per element (a stress component) and per node (the displacement) through the
// client's commands, in every form.
TEST_P(AbaqusProcess, OneSetModelLoadsValuesPerElementAndPerNode) {
  ASSERT_EQ(access(test::client_path().c_str(), X_OK), 0) << "the scripted client is not built";
  const test::AbqFormCase& c = GetParam();
  test::prepare_abaqus_state(dir.path(), c.swap);
  test::AbqModelOptions one;
  one.only_set = "ONLY";
  dir.put("one.fil", test::results_file(c, {{0.5, 1.0, false}}, one));
  ASSERT_EQ(read_abaqus("one.fil", 1), 0);
  ASSERT_STREQ(Parts[0]->description, "ONLY");
  ASSERT_EQ(readabaqus_times(""), 0);
  disp = test::defined_variable("Displacement");
  s1 = test::defined_variable("Stress_comp1");
  ASSERT_GT(disp, 0);
  ASSERT_GT(s1, 0);
  Script s;
  s.read_geom(dir.path(), 8, c.swap, "one.fil");
  s.read_result();
  s.add_variable("add scalar", s1);
  s.load_scalar(s1, {1});
  s.add_variable("add vector", disp);
  s.load_vector(disp, 1, 13);
  s.exit();
  const test::ScriptRun r = run("one.script", s);
  const std::string& out = r.out;
  EXPECT_EQ(r.status, 0) << out;
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
  // Stress per polygon: the shells 102 and 103 (no value), then the brick's six faces.
  EXPECT_NE(out.find("int 9\nfloats 9: 0 1 0 11 11 11 11 11 11\n"), std::string::npos) << out;
  // Displacement of every node (label 10 n): all x, all y, all z, entry 0 first.
  std::string disps;
  for (int k : {1, 2, -1})
    for (int n = 0; n <= 12; ++n) disps += "float " + std::to_string(k * 10 * n) + "\n";
  EXPECT_NE(out.find(disps), std::string::npos) << out;
}

// "active time" half way between the increments and "update result" give every node the
// mean of the two; a time 0.01 of the way on reads the first increment alone; the time of
// the second gives its values.
TEST_P(AbaqusProcess, ActiveTimeBlendsTheIncrements) {
  write_model();
  Script s;
  s.read_geom(dir.path(), 8, GetParam().swap, "m.fil");
  s.read_result();
  s.add_variable("add scalar", temp);
  s.add_variable("add scalar", s1);
  for (const char* t : {"1", "0.51", "1.5"}) {
    s.go_to(t);
    s.load_scalar(temp, {1});
    s.load_scalar(s1, {1});
  }
  s.exit();
  const test::ScriptRun r = run("blend.script", s);
  const std::string& out = r.out;
  EXPECT_EQ(r.status, 0) << out;
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
  // (10 i + 0.5 + 30 i + 0.5) / 2; then 10 i + 0.5; then 30 i + 0.5.
  size_t at = 0;
  for (const auto& [temperatures, stresses] : std::vector<std::pair<std::string, std::string>>{
           {solid_temperatures(20), "floats 8: 2 0 22 22 22 22 22 22\n"},
           {solid_temperatures(10), "floats 8: 1 0 11 11 11 11 11 11\n"},
           {solid_temperatures(30), "floats 8: 3 0 33 33 33 33 33 33\n"}}) {
    at = out.find(temperatures, at);
    ASSERT_NE(at, std::string::npos) << temperatures << out;
    at = out.find(stresses, at);
    ASSERT_NE(at, std::string::npos) << stresses << out;
  }
}

// "data backup" after a read at the second increment; a fresh server restores the archive,
// sends the same per-node and per-element values without reading anything first, and reads
// the first increment from the results file on a time change.
TEST_P(AbaqusProcess, RestoredArchiveSendsTheValuesReadBeforeTheSave) {
  write_model();
  auto backup = [&](Script& s, int mode) { s.backup(mode, dir.file("a.bkup"), "abaqus", dir.path()); };
  Script save;
  save.read_geom(dir.path(), 8, GetParam().swap, "m.fil");
  save.read_result();
  save.add_variable("add scalar", temp);
  save.add_variable("add scalar", s1);
  save.go_to("1.5");
  save.load_scalar(temp, {1, 2});
  save.load_scalar(s1, {1, 2});
  backup(save, 0);
  save.exit();
  const test::ScriptRun before = run("save.script", save);
  ASSERT_EQ(before.status, 0) << before.out;

  Script restore;
  backup(restore, 2);
  restore.load_scalar(temp, {1, 2});
  restore.load_scalar(s1, {1, 2});
  // Back to the first increment: read from the results file through the restored section.
  restore.go_to("0.5");
  restore.load_scalar(temp, {1});
  restore.exit();
  const test::ScriptRun after = run("restore.script", restore);
  ASSERT_EQ(after.status, 0) << after.out;
  EXPECT_EQ(after.out.find("FAIL"), std::string::npos) << after.out;
  // Every reply of the two loads, in order, as before the save: the values of the second
  // increment (SOLID's temperatures 30 i + 0.5 first).
  auto replies = [](const std::string& out, size_t from) {
    std::string kept;
    for (size_t line = out.find("[load scalar parts]", from); line != std::string::npos && line < out.size();) {
      const size_t end = out.find('\n', line);
      const std::string l = out.substr(line, end - line);
      if (l[0] == '[' && l != "[load scalar parts]") break;
      if (l.rfind("ints ", 0) == 0 || l.rfind("floats ", 0) == 0 || l.rfind("int ", 0) == 0) kept += l + "\n";
      line = end == std::string::npos ? end : end + 1;
    }
    return kept;
  };
  const std::string want = replies(before.out, before.out.rfind("[update result]"));
  EXPECT_NE(want.find("floats 21: 0 30.5 60.5 90.5 "), std::string::npos) << before.out;
  EXPECT_NE(want.find("floats 11: 3 0 33 33 33 33 33 33 0 3 0\n"), std::string::npos) << before.out;
  EXPECT_EQ(replies(after.out, 0), want) << after.out;
  EXPECT_NE(after.out.find(solid_temperatures(10), after.out.find("[update result]")), std::string::npos) << after.out;
}

// A results file whose model makes one part, from its only element set or from no set at
// all: the per-element stress loads on that part like the per-node temperature, both
// before and after a time change.
TEST_P(AbaqusProcess, ValuesLoadOnTheOnePartOfAModelWithOneElementSetOrNone) {
  ASSERT_EQ(access(test::client_path().c_str(), X_OK), 0) << "the scripted client is not built";
  struct Model {
    const char* name;
    test::AbqModelOptions options;
  };
  test::AbqModelOptions one_set, no_set;
  one_set.only_set = "SOLID";
  no_set.fil_sets = false;
  one_set.surfaces = no_set.surfaces = false;
  const test::AbqFormCase& c = GetParam();
  for (const Model& m : {Model{"OneSet", one_set}, Model{"NoSet", no_set}}) {
    SCOPED_TRACE(m.name);
    test::prepare_abaqus_state(dir.path(), c.swap);
    test::AbaqusEncoder e(c.form, c.crlf);
    test::write_abaqus_model(e, m.options);
    test::write_increment(e, {0.5, 1.0, false});
    test::write_increment(e, {1.5, 3.0, false});
    dir.put("one.fil", e.finish());
    ASSERT_EQ(read_abaqus("one.fil", 1), 0);
    ASSERT_EQ(part_count, 1);
    ASSERT_EQ(readabaqus_times(""), 0);
    const int t = test::defined_variable("Temperature"), s = test::defined_variable("Stress_comp1");
    ASSERT_GT(t, 0);
    ASSERT_GT(s, 0);
    Script script;
    script.read_geom(dir.path(), 8, c.swap, "one.fil");
    script.read_result();
    for (int v : {t, s}) script.add_variable("add scalar", v);
    for (const char* time : {"0.5", "1.5"}) {
      script.go_to(time);
      for (int v : {t, s}) script.load_scalar(v, {1});
    }
    script.exit();
    const test::ScriptRun r = run("one_part.script", script);
    const std::string& out = r.out;
    EXPECT_EQ(r.status, 0) << out;
    EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
    size_t at = 0;
    for (int k : {1, 3}) {
      // Every node of the model: label / 10 times the increment's scale, plus half.
      std::string temps = "ints 1: " + std::to_string(t) + "\n";
      std::string nodes = "floats 13: 0";
      for (int i = 1; i <= 12; ++i) nodes += " " + std::to_string(10 * k * i) + ".5";
      at = out.find(temps, at);
      ASSERT_NE(at, std::string::npos) << temps << out;
      at = out.find(nodes + "\n", at);
      ASSERT_NE(at, std::string::npos) << nodes << out;
      // The stress on the part, not variable -1: the brick's six faces and shell 102 hold it.
      const std::string stress = "ints 1: " + std::to_string(s) + "\n";
      at = out.find(stress, at);
      ASSERT_NE(at, std::string::npos) << stress << out;
      const size_t values = out.find("floats ", at);
      ASSERT_NE(values, std::string::npos) << out;
      const std::string line = out.substr(values, out.find('\n', values) - values);
      for (const std::string& want : {" " + std::to_string(11 * k), " " + std::to_string(k)})
        EXPECT_NE((line + " ").find(want + " "), std::string::npos) << want << " in " << line;
      at = values;
    }
  }
}

const test::AbqFormCase kProcessForms[] = {test::kAbqForms[0], test::kAbqForms[2], test::kAbqForms[3]};
INSTANTIATE_TEST_SUITE_P(Forms, AbaqusProcess, ::testing::ValuesIn(kProcessForms),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnix
