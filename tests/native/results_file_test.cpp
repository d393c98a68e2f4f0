/*
 * Exercises readpelko_resu by writing small results files, reading them, and comparing the return
 * code with the global state left behind. That state is the file list Q_files, the variable table,
 * the time set behind geom_tset_ids[0], Geom_change and the error state. Because it is shared by
 * the whole process, the fixture resets it before each test, then sets up time sets, data type and
 * data directory before a read. Data files must also exist before the call, since their header
 * lines are copied into the list during it.
 */
#include "server/native/results_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/core/error.h"
#include "server/native/case_file.h"
#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/native/dataset_files.h"
#include "server/store/data_set.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

class ResultsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    ASSERT_EQ(alloc_init_tsets(0, TSET_DATA), 0);
    ASSERT_EQ(alloc_init_tsets(1, TSET_DATA), 0);
    select_data_type(DATA_TYPE_VARNIX5);
    BinC = ASCII_FILE;
    // The tests pass bare names such as r.res, so the data directory has to point at the temporary
    // one before the first read.
    char d[PATH_CAP];
    std::snprintf(d, sizeof d, "%s", dir.path().c_str());
    get_set_data_dir(d, 1);
  }
  // A variable file's step with a header line.
  void put_var(const std::string& name) { dir.put(name, "header of " + name + "\n 1.00000e+00\n"); }
  // Variable numbers start at 1 and -1 means absent, so callers test for presence with a result
  // above 0.
  int find(const char* name) {
    for (int v = 1; v <= Vsum.numvars; ++v)
      if (var_entry(v) != nullptr && std::strcmp(var_entry(v)->name, name) == 0) return v;
    return -1;
  }
  // Neither index is checked here; a test should first establish that the entry and the line
  // exist.
  std::string line(int entry, int l) {
    return Q_files.entries[static_cast<size_t>(entry)].f_desc[static_cast<size_t>(l)].data();
  }
  // Built with the fixture object, before SetUp runs, so its files survive a repeated SetUp call
  // within one test.
  test::TempDir dir;
};

TEST_F(ResultsFile, NoVariablesAndOneStepMakeOneEntry) {
  dir.put("r.res", "# comment\n0 0 0\n1\n0.5\n");
  EXPECT_EQ(readpelko_resu("r.res"), 1);
  ASSERT_EQ(Q_files.count, 1);
  EXPECT_STREQ(Q_files.entries[0].name, "r.res");
  EXPECT_GT(Q_files.entries[0].size, 0);
  // The comment, items 1 and 2, and the times line in place of the times.
  ASSERT_EQ(Q_files.entries[0].line_count, 4);
  EXPECT_EQ(line(0, 0), "# comment");
  EXPECT_EQ(line(0, 3), "-- ALL the time values --");
  EXPECT_EQ(find("Analysis_Time"), -1);
  EXPECT_EQ(get_tspan_cur_step(0, 0), 0.0f);
  EXPECT_EQ(get_tspan_cur_time(0, 0), 0.5f);
  EXPECT_EQ(tset_of(geom_tset_ids[0])->nsteps, 1);
}

TEST_F(ResultsFile, ScalarsAndAVectorOverThreeStepsWithTimesOverTwoLines) {
  dir.put("r.res",
          "2 1 0\n3\n0.0 0.5\n1.0 and the rest\n# numbering\n1 1\np***.s pressure\nt***.s temp extra\nv***.v vel\n");
  for (const char* n : {"p001.s", "p002.s", "p003.s", "t001.s", "t002.s", "t003.s", "v001.v", "v002.v", "v003.v"})
    put_var(n);
  EXPECT_EQ(readpelko_resu("r.res"), 0);
  // One results file plus 3 variables x 3 steps. Entries run variable by variable: 1-3 pressure,
  // 4-6 temp, 7-9 vel.
  ASSERT_EQ(Q_files.count, 10);
  const TSET* set = tset_of(geom_tset_ids[0]);
  ASSERT_EQ(set->nsteps, 3);
  EXPECT_EQ(set->sim_times[1], 0.5f);
  EXPECT_EQ(set->sim_times[2], 1.0f);
  EXPECT_EQ(Geom_change, NO_CHANGE);
  EXPECT_STREQ(Q_files.entries[1].name, "p001.s");
  EXPECT_STREQ(Q_files.entries[3].name, "p003.s");
  EXPECT_EQ(line(1, 0), "header of p001.s");
  // Only the file of a variable's first step has its header kept; p002.s is listed without lines,
  // though it has one on disk.
  EXPECT_EQ(Q_files.entries[2].line_count, 0);
  EXPECT_STREQ(Q_files.entries[7].name, "v001.v");
  // The name is the first word of the description, so "temp extra" registers as temp.
  const int p = find("pressure"), t = find("temp"), v = find("vel");
  ASSERT_GT(p, 0);
  ASSERT_GT(t, 0);
  ASSERT_GT(v, 0);
  EXPECT_EQ(var_entry(p)->type, SCALAR);
  EXPECT_EQ(var_entry(v)->type, VECTOR);
  EXPECT_EQ(static_cast<int>(var_entry(p)->vref), PER_NODE);
  EXPECT_STREQ(var_entry(p)->modl.r->vf_fname, "p***.s");
  EXPECT_GT(find("Analysis_Time"), 0);
  // The results file's lines: items 1 and 2, the times line, the numbering comment and
  // line, the three variable lines.
  ASSERT_EQ(Q_files.entries[0].line_count, 8);
  EXPECT_EQ(line(0, 2), "-- ALL the time values --");
  EXPECT_EQ(line(0, 3), "# numbering");
  EXPECT_EQ(line(0, 7), "v***.v vel");
}

TEST_F(ResultsFile, TimesThatDoNotIncreaseLeaveTheTableAlone) {
  dir.put("r.res", "1 0 0\n3\n0 1 1\n1 1\np*.s p\n");
  EXPECT_EQ(readpelko_resu("r.res"), -10);
  EXPECT_EQ(error_state, ERR_INVALID_ARGUMENT);
  EXPECT_EQ(Q_files.count, 0);
  // The third time repeats the second, yet the time set already holds the values read; only the
  // file list stays empty.
  EXPECT_EQ(tset_of(geom_tset_ids[0])->sim_times[1], 1.0f);
}

TEST_F(ResultsFile, ChangeFlagTwoOfPelko4KeepsTheGeometryButListsItsFiles) {
  select_data_type(DATA_TYPE_PELKO4);
  dir.put("r.res", "0 0 2\n2\n0 1\n1 1\ng*.geo\n");
  dir.put("g1.geo", "first\nsecond\nthird\n");
  dir.put("g2.geo", "x\n");
  EXPECT_EQ(readpelko_resu("r.res"), 0);
  EXPECT_EQ(Geom_change, NO_CHANGE);
  EXPECT_STREQ(model_geom_pattern, "g*.geo");
  ASSERT_EQ(Q_files.count, 3);
  EXPECT_EQ(line(1, 0), "first");
  EXPECT_EQ(line(1, 1), "second");
  // The same flag on an edition 5 geometry moves its coordinates.
  select_data_type(DATA_TYPE_VARNIX5);
  // Same file, read again without a reset, so the data type alone accounts for the different
  // result.
  EXPECT_EQ(readpelko_resu("r.res"), 0);
  EXPECT_EQ(Geom_change, COORD_CHANGE);
}

TEST_F(ResultsFile, AScalarWithoutDescriptionIsNamedByItsPlace) {
  // With a single step the file goes from the times straight to the scalar lines, with no
  // numbering line and no asterisks in the names.
  dir.put("r.res", "2 0 0\n1\n0\na.s first\nb.s\n");
  put_var("a.s");
  put_var("b.s");
  EXPECT_EQ(readpelko_resu("r.res"), 0);
  // Registered under the variable table's form of the name.
  EXPECT_GT(find("scalar_number_2"), 0);
}

TEST_F(ResultsFile, AMissingStepZeroFileLosesOnlyItsEntry) {
  dir.put("r.res", "2 0 0\n2\n0 1\n1 1\na*.s a\nb*.s b\n");
  put_var("a2.s");
  put_var("b1.s");
  put_var("b2.s");
  testing::internal::CaptureStdout();
  EXPECT_EQ(readpelko_resu("r.res"), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Can not open the scalar file\n"), std::string::npos);
  // 1 + 2 x 2 entries, less the missing one.
  ASSERT_EQ(Q_files.count, 4);
  // a1.s is absent, so a2.s moves up into entry 1 and everything after it shifts by one as well.
  EXPECT_STREQ(Q_files.entries[1].name, "a2.s");
  EXPECT_STREQ(Q_files.entries[2].name, "b1.s");
  EXPECT_EQ(line(2, 0), "header of b1.s");
}

TEST_F(ResultsFile, OnlyTheFirstFiftyLinesAreKept) {
  std::string text = "0 0 0\n1\n0\n";
  // Each comment is put in front of the text, so number 59 comes first and index 49 holds 59 - 49
  // = 10.
  for (int i = 0; i < 60; ++i) text = "# comment " + std::to_string(i) + "\n" + text;
  dir.put("r.res", text);
  EXPECT_EQ(readpelko_resu("r.res"), 1);
  EXPECT_EQ(Q_files.entries[0].line_count, RESU_DESC_LINES);
  EXPECT_EQ(line(0, 49), "# comment 10");
}

TEST_F(ResultsFile, FailuresOfTheFileItself) {
  struct Case {
    const char* text;
    const char* message;
  };
  // An empty name, a first line of two values, and files cut off before an item: each
  // fails with its message and never waits at the end of the file.
  const Case cases[] = {
      {nullptr, "Results file could not be opened"},
      {"1 2\n", "Wrong number of values on 1st line of results file"},
      {"1 0 0\n", "Results file ends before item 2"},
      {"1 0 0\n2\n", "Results file ends before item 3"},
      {"1 0 0\n2\n0\n", "Results file ends before item 3"},
      {"1 0 0\n1000000000\n0 1\n", "Results file ends before item 3"},
      {"1 0 0\n2\n0 1\n", "Results file ends before item 4"},
      {"1 0 1\n1\n0\n", "Results file ends before item 5"},
      {"2 0 0\n1\n0\na.s a\n", "Results file ends before a scalar line"},
  };
  for (const Case& c : cases) {
    // The fixture prepares state once per test, so it is repeated here to keep one case's
    // leftovers out of the next.
    SetUp();
    if (c.text != nullptr) dir.put("r.res", c.text);
    testing::internal::CaptureStderr();
    EXPECT_EQ(readpelko_resu(c.text != nullptr ? "r.res" : ""), -1) << c.message;
    EXPECT_NE(testing::internal::GetCapturedStderr().find(c.message), std::string::npos) << c.message;
    EXPECT_EQ(Q_files.count, 0) << c.message;
  }
}

}  // namespace
}  // namespace varnix
