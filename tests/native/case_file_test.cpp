#include "server/native/case_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/native/data_files.h"
#include "server/native/file_sets.h"
#include "server/results/dataset_info.h"
#include "server/results/results_commands.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/link_pair.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

class CaseFile : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    std::snprintf(data_dir, PATH_CAP, "%s", dir.path().c_str());
    alloc_init_tsets(0, TSET_DATA);
    alloc_init_tsets(1, TSET_DATA);
    std::string geo;
    for (int i = 1; i <= 6; ++i) geo += "geo line " + std::to_string(i) + "\n";
    dir.put("model.geo", geo);
    for (const char* v : {"pres0001", "pres0002", "pres0003", "vel.res", "re.res", "im.res"})
      dir.put(v, std::string("desc of ") + v + "\n");
  }
  test::TempDir dir;
};

const char* kCase =
    "# a comment\n"
    "FORMAT\n"
    "type: varnix gold\n"
    "GEOMETRY\n"
    "model: model.geo\n"
    "VARIABLE\n"
    "scalar per node: 2 pressure pres****\n"
    "vector per node: velocity vel.res\n"
    "tensor symm per element: stress vel.res\n"
    "complex scalar per node: disp re.res im.res UNDEFINED\n"
    "constant per case: 2 flow 1.0 2.0\n"
    "3.0\n"
    "TIME\n"
    "time set: 1\n"
    "number of steps: 1\n"
    "time values: 0.0\n"
    "time set: 2 two\n"
    "number of steps: 3\n"
    "filename numbers: 1 2\n"
    "3\n"
    "time values: 0.5 1.0\n"
    "  2.0\n";

TEST_F(CaseFile, ReadsSectionsVariablesAndQueryEntries) {
  dir.put("t.case", kCase);
  test::LinkPair lp;
  data_type = 10;
  ASSERT_EQ(ccsstr(lp.peer(), "t.case", 6), 0);
  read_casefile_cmd();
  int status = 0;
  ASSERT_EQ(ccrint(lp.peer(), 1, &status), 0);
  ASSERT_EQ(status, 1);
  char name[256];
  int len = 0;
  ASSERT_EQ(ccrstr(lp.peer(), 1, name, 255, &len), 0);
  EXPECT_EQ(len, 255);
  EXPECT_STREQ(name, "model.geo");
  ASSERT_EQ(ccrstr(lp.peer(), 1, name, 255, &len), 0);

  TSET* t2 = tset_of(2);
  ASSERT_NE(t2, nullptr);
  EXPECT_EQ(t2->nsteps, 3);
  EXPECT_EQ(t2->fname_nums[2], 3);
  EXPECT_EQ(t2->sim_times[2], 2.0f);
  EXPECT_STREQ(t2->label, "two");

  auto find = [](const char* n) {
    for (int v = 1; v <= Vsum.numvars; ++v)
      if (FVAR* f = var_entry(v); f != nullptr && f->defined && std::strcmp(f->name, n) == 0) return v;
    return -1;
  };
  EXPECT_GT(find("pressure"), 0);
  EXPECT_GT(find("disp_<f=UNDEF>"), 0);
  EXPECT_GT(find("disp_mod"), 0);
  EXPECT_GT(find("disp_arg"), 0);
  EXPECT_GT(find("disp_freq"), 0);
  int flow = find("flow");
  ASSERT_GT(flow, 0);
  EXPECT_EQ(var_entry(flow)->type, CONSTANT);

  // case file, geometry, 3 pressure files, velocity, stress, disp re and im.
  EXPECT_EQ(Q_files.count, 9);
  EXPECT_STREQ(Q_files.entries[0].name, "t.case");
  EXPECT_STREQ(Q_files.entries[1].name, "model.geo");
  EXPECT_EQ(Q_files.entries[1].line_count, 6);
  EXPECT_STREQ(Q_files.entries[1].f_desc[5].data(), "geo line 6");
  EXPECT_STREQ(Q_files.entries[2].name, "pres0001");
  EXPECT_EQ(Q_files.entries[2].line_count, 1);
  EXPECT_EQ(Q_files.entries[3].line_count, 0);
}

TEST_F(CaseFile, RefusalsGiveTheirStatus) {
  struct Case {
    const char* text;
    int result;
  };
  const Case cases[] = {
      {"GEOMETRY\nmodel: model.geo\n", -3},
      {"GEOMETRY\nmodel: model.geo\nFORMAT\ntype: varnix\n", -3},
      {"FORMAT\ntype: other\n", -1},
      {"FORMAT\ntype: varnix\nTIME\ntime set: 1\nnumber of steps: 2\ntime values : 1 2\n", -1},
      {"FORMAT\ntype: varnix\nTIME\ntime set: 1\nnumber of steps: 2\ntime values: 2 1\nGEOMETRY\nmodel: model.geo\n",
       -1},
      {"FORMAT\ntype: varnix\nTIME\ntime set: 1\nnumber of steps: 1\ntime values: 1 2\n", -1},
      {"FORMAT\ntype: varnix\nGEOMETRY\nmodel: 1\n", -1},
      {"FORMAT\ntype: varnix\nGEOMETRY\nmodel: model.geo\nVARIABLE\ntensor anti per node: s f\n", -1},
      {"FORMAT\ntype: varnix\nGEOMETRY\nmodel: model.geo\nVARIABLE\nconstant per node: c 1.0\n", -1},
      {"FORMAT\ntype: varnix\nGEOMETRY\nmodel: missing.geo\n", -1},
      {"FORMAT\ntype: varnix\nGEOMETRY\nmodel: model.geo\nFILE\nfile set: 302\n", -1},
      {"FORMAT\ntype: varnix\nGEOMETRY\nmodel: model.geo\nFILE\nfile set: 3\nfilename index: -1\n", -1},
      {"FORMAT\ntype: varnix\nGEOMETRY\nmodel: model.geo\nFILE\nfile set: 3\nnumber of steps: 4\n", -1},
  };
  int i = 0;
  for (const Case& c : cases) {
    test::reset_all_state();
    alloc_init_tsets(0, TSET_DATA);
    alloc_init_tsets(1, TSET_DATA);
    std::snprintf(data_dir, PATH_CAP, "%s", dir.path().c_str());
    std::string n = "r" + std::to_string(i++) + ".case";
    dir.put(n, c.text);
    EXPECT_EQ(readvarnix_casefile(n.c_str()), c.result) << c.text;
    if (c.result == -1) {
      EXPECT_EQ(Q_files.count, 0);
    }
    EXPECT_TRUE(case_desclines.empty());
  }
}

// A single-file series: steps 0..5 in one file, positioned at step 3, then at step 2 by
// the offset stored on the way; one marker straddles the search's read chunk.
TEST_F(CaseFile, SingleFileSeriesPositionsByMarkers) {
  for (bool binary : {false, true}) {
    test::reset_all_state();
    alloc_init_tsets(0, TSET_DATA);
    alloc_init_tsets(1, TSET_DATA);
    tset_of(1)->nsteps = 6;
    tset_of(1)->usage = TUSE_MODEL;
    test::FixtureWriter w(binary ? test::FileForm::CBinary : test::FileForm::Ascii);
    for (int s = 0; s < 6; ++s) {
      if (s == 2) w.raw(std::string(500 - w.size() % 500 - 5, 'p'));  // marker across a chunk end
      w.string80("BEGIN TIME STEP # " + std::to_string(s));
      w.string80("step " + std::to_string(s));
      w.string80("END TIME STEP");
    }
    std::string p = dir.put("series", w.bytes());
    BinC = binary ? CBIN : ASCII_FILE;
    single_file_flag = 1;
    ASSERT_EQ(assign_tfile_set_id(1, 1), 0);
    ASSERT_EQ(alloc_init_one_tfile_tsteps(T1file.set[1].get(), 0), 0);
    geom_fset_ids[0] = 1;
    Geom_change = CONN_CHANGE;
    begoff_max_var[0] = 0;
    ASSERT_EQ(alloc_fset_tsteps_begoffs(1), 0);
    std::FILE* f = std::fopen(p.c_str(), "rb");
    char line[HEADER_LINE_CAP];
    for (int s : {3, 2}) {
      ASSERT_EQ(fseek_to_beg_byte_of_tstep_data(f, 0, 0, s), 0);
      if (binary) {
        ASSERT_EQ(read_binary_string80(f, line, CBIN), 0);
      } else {
        ASSERT_EQ(read_header_line(f, line), 0);
      }
      EXPECT_EQ(std::string(line), "step " + std::to_string(s));
    }
    EXPECT_NE(T1file.set[1]->tsteps[1].modl_begoff[0], 0) << "offsets on the way were stored";
    EXPECT_EQ(fseek_to_beg_byte_of_tstep_data(f, 0, 0, 6), ERR_INVALID_ARGUMENT) << "past the set";
    std::fclose(f);
  }
}

}  // namespace
}  // namespace varnix
