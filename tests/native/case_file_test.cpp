/*
 * Checks the case file reader on small files in a temporary folder. One test sends the read
 * command over a link pair and inspects the time sets, variables and file table it fills; another
 * feeds refused texts to the reader and checks the status, the message and what is freed. The last
 * two work on the marker search that finds a step inside a larger file, first through a file set,
 * then on its own. The tables are globals, so a test has to start from a reset.
 */
#include "server/native/case_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/native/data_files.h"
#include "server/native/dataset_files.h"
#include "server/native/file_sets.h"
#include "server/native/geometry_file.h"
#include "server/results/dataset_info.h"
#include "server/results/results_commands.h"
#include "server/store/data_set.h"
#include "server/store/scratch_pool.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/link_pair.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

// Time sets 0 and 1 stand allocated and data_dir points to the temporary folder, which is how bare
// names such as model.geo find their files. A test that resets again in a loop must repeat the
// steps it relies on.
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

// Three lists run on over a line end: the flow values, the filename numbers and the time values of
// set 2. The numbers 1, 2 and 3 turn the four asterisks of the pressure pattern into pres0001,
// pres0002 and pres0003. vel.res is named by two variables and counts twice in the file table.
const char* kCase =
    "# a comment\n"
    "FORMAT\n"
    "type: varnix\n"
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
  // The name must be waiting on the link before the command runs, because test and command share
  // one thread and the command reads its argument from there.
  ASSERT_EQ(ccsstr(lp.peer(), "t.case", 6), 0);
  read_casefile_cmd();
  int status = 0;
  ASSERT_EQ(ccrint(lp.peer(), 1, &status), 0);
  ASSERT_EQ(status, 1);
  char name[256];
  int len = 0;
  ASSERT_EQ(ccrstr(lp.peer(), 1, name, 255, &len), 0);
  // The name comes in a block of fixed length: 255 is reported though model.geo has nine
  // characters, and the terminator inside the block ends the string.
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
  // One complex line yields several variables: the complex one, whose name shows its UNDEFINED
  // frequency, and the mod, arg and freq entries.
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
  // The second pressure file does have a line of text on disk; the 0 shows that descriptions were
  // read for the first file of the series and not for this one.
  EXPECT_EQ(Q_files.entries[3].line_count, 0);
}

// Each refusal gives its status and its error block; a failed read (-1) frees the files
// table, the time sets and the file sets, a -3 only the line lists.
TEST_F(CaseFile, RefusalsGiveTheirStatusAndErrorBlockAndFreeTheTables) {
  struct Case {
    int result;
    const char* message;
  };
  const std::string head = "FORMAT\ntype: varnix\nGEOMETRY\nmodel: model.geo\n";
  const std::string vari = head + "VARIABLE\n";
  const std::string file = head + "FILE\n";
  // Both variables name file set 3, but with time sets 1 and 2. The first ties the file set to
  // time set 1, so the second is refused. TIME comes early so that both time sets exist by then.
  const std::string two_sets =
      "FORMAT\ntype: varnix\nTIME\ntime set: 1\nnumber of steps: 1\ntime values: 0\n"
      "time set: 2\nnumber of steps: 1\ntime values: 0\nGEOMETRY\nmodel: model.geo\n"
      "VARIABLE\nscalar per node: 1 3 a pres0001\nscalar per node: 2 3 b pres0002\n";
  // Several texts sit on a limit or an exact spelling. A FORMAT section placed after GEOMETRY does
  // not count, a blank before the colon spoils the time values keyword, and 302 is the first
  // number too high for time sets and file sets alike. Value counts are refused both ways: two
  // values for one step, and two for three.
  const std::string cases_text[] = {
      "GEOMETRY\nmodel: model.geo\n",
      "GEOMETRY\nmodel: model.geo\nFORMAT\ntype: varnix\n",
      "FORMAT\ntype: other\n",
      "FORMAT\ntype: varnix\nTIME\ntime set: 1\nnumber of steps: 2\ntime values : 1 2\n",
      "FORMAT\ntype: varnix\nTIME\ntime set: 1\nnumber of steps: 2\ntime values: 2 1\nGEOMETRY\nmodel: model.geo\n",
      "FORMAT\ntype: varnix\nTIME\ntime set: 1\nnumber of steps: 1\ntime values: 1 2\n",
      "FORMAT\ntype: varnix\nTIME\nnumber of steps: 2\n",
      "FORMAT\ntype: varnix\nTIME\ntime set: 1\nnumber of steps: 3\ntime values: 0 1\n",
      "FORMAT\ntype: varnix\nTIME\ntime set: 0\n",
      "FORMAT\ntype: varnix\nTIME\ntime set: 302\n",
      "FORMAT\ntype: varnix\nGEOMETRY\nmodel: 1\n",
      vari + "tensor anti per node: s f\n",
      vari + "constant per node: c 1.0\n",
      vari + "scalar per node: 2nd_pressure pres0001\n",
      "FORMAT\ntype: varnix\nGEOMETRY\nmodel: missing.geo\n",
      file + "file set: 302\n",
      file + "file set: 3\nfilename index: -1\n",
      file + "file set: 3\nnumber of steps: 4\n",
      two_sets,
  };
  // The outcome of each text above, in the same order.
  const Case cases[] = {
      {-3, "EOF in reading format section of Varnix case file"},
      {-3, "EOF in reading format section of Varnix case file"},
      {-1, "Invalid type in FORMAT section of case file"},
      {-1, "Invalid 1st keyword in TIME section of case file"},
      {-1, "Descending/duplicate ordered time values: t[1:0]={1,2}"},
      {-1, "More time values than the 1 steps of time set 1"},
      {-1, "Time set 1 has 0 time values for its 2 steps"},
      {-1, "Time set 1 has 2 time values for its 3 steps"},
      {-1, "Invalid time_set id < 1"},
      {-1, "Time set id(302) must be < MAX_SETS(302)"},
      {-1, "Abort case file read"},
      {-1, "Invalid var-type in VARIABLE section of casefile:\ntensor anti per node"},
      {-1, "Constant variable references PER_CASE only"},
      {-1, "Missing variable file name in VARIABLE section of case file"},
      {-1, "missing.geo"},
      {-1, "Invalid file_set # 302, valid range[1,301]"},
      {-1, "Invalid file name index < 0"},
      {-1, "File set 3 holds 0 time steps; 4 more do not fit"},
      {-1, "Invalid time set (2), T1file.set[3]->time_set = 1"},
  };
  // Texts and outcomes are paired by index alone, so a list that grows without the other stops the
  // build.
  static_assert(std::size(cases) == std::size(cases_text));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string& text = cases_text[i];
    // Time set 1 is allocated afresh for each text, so that finding it gone after a -1, or still
    // there after a -3, is the work of this read.
    test::reset_all_state();
    alloc_init_tsets(0, TSET_DATA);
    alloc_init_tsets(1, TSET_DATA);
    std::snprintf(data_dir, PATH_CAP, "%s", dir.path().c_str());
    std::string n = "r" + std::to_string(i) + ".case";
    dir.put(n, text);
    testing::internal::CaptureStderr();
    const int r = readvarnix_casefile(n.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, c.result) << text;
    EXPECT_NE(err.find("\nE> "), std::string::npos) << text;
    EXPECT_NE(err.find(c.message), std::string::npos) << text << "\n" << err;
    EXPECT_TRUE(case_desclines.empty());
    EXPECT_TRUE(line_words.empty());
    if (c.result == -1) {
      EXPECT_EQ(Q_files.count, 0) << text;
      EXPECT_TRUE(Q_files.entries.empty()) << text;
      EXPECT_EQ(tset_of(1), nullptr) << text;
      EXPECT_EQ(T1file.max_id, 0) << text;
      for (const auto& set : T1file.set) EXPECT_EQ(set, nullptr) << text;
      EXPECT_EQ(single_file_flag, 0) << text;
    } else {
      EXPECT_NE(tset_of(1), nullptr) << "-3 frees only the line lists";
    }
  }
}

// A single-file series in each file kind: steps 0..5 in one file, positioned at step 3,
// then at step 2 by the offset stored on the way. The scan for step 2 starts just after
// step 1's marker; step 2's marker is placed to straddle the end of that first chunk, and
// in ASCII it stands inside a line.
TEST_F(CaseFile, SingleFileSeriesPositionsByMarkersInEveryKind) {
  for (test::FileForm form : {test::FileForm::Ascii, test::FileForm::CBinary, test::FileForm::FortranBinary}) {
    for (bool crlf : {false, true}) {
      if (crlf && form != test::FileForm::Ascii) continue;
      test::reset_all_state();
      alloc_init_tsets(0, TSET_DATA);
      alloc_init_tsets(1, TSET_DATA);
      tset_of(1)->nsteps = 6;
      tset_of(1)->usage = TUSE_MODEL;
      const bool fortran = form == test::FileForm::FortranBinary;
      test::FixtureWriter w(form, false, crlf);
      if (form == test::FileForm::CBinary) w.string80("C Binary");
      if (fortran) w.string80("Fortran Binary");
      long after_marker1 = 0;
      for (int s = 0; s < 6; ++s) {
        // The padding follows the end of step 1, so it belongs to no step. With a chunk of 500
        // bytes, text at 495 leaves BEGIN in the first chunk and the rest in the next, and a
        // search that forgot the tail between two reads would miss it. In the Fortran form the
        // text starts 4 bytes into its record.
        if (s == 2) {
          // The marker text starts 495 bytes into the chunk read from step 1's offset.
          long text_at = static_cast<long>(w.size()) + (fortran ? 4 : 0);
          w.raw(std::string(static_cast<size_t>(after_marker1 + 495 - text_at), 'p'));
        }
        w.string80("BEGIN TIME STEP # " + std::to_string(s));
        // Taken after the marker is written: the offset kept for a step is that of its data, not
        // of its marker.
        if (s == 1) after_marker1 = static_cast<long>(w.size());
        w.string80("step " + std::to_string(s));
        w.string80("END TIME STEP");
      }
      std::string p = dir.put("series", w.bytes());
      BinC = form == test::FileForm::Ascii ? ASCII_FILE : fortran ? FORTRANBIN : CBIN;
      single_file_flag = 1;
      // The order matters: the first call creates file set 1, which the next one dereferences to
      // give it steps, and the offsets are allocated once geom_fset_ids ties the model to the set.
      ASSERT_EQ(assign_tfile_set_id(1, 1), 0);
      ASSERT_EQ(alloc_init_one_tfile_tsteps(T1file.set[1].get(), 0), 0);
      geom_fset_ids[0] = 1;
      Geom_change = CONN_CHANGE;
      begoff_max_var[0] = 0;
      ASSERT_EQ(alloc_fset_tsteps_begoffs(1), 0);
      std::FILE* f = std::fopen(p.c_str(), "rb");
      ASSERT_NE(f, nullptr);
      char line[HEADER_LINE_CAP];
      for (int s : {3, 2}) {
        ASSERT_EQ(fseek_to_beg_byte_of_tstep_data(f, 0, 0, s), 0);
        if (form != test::FileForm::Ascii) {
          ASSERT_EQ(read_binary_string80(f, line, BinC), 0);
        } else {
          ASSERT_EQ(read_header_line(f, line), 0);
        }
        EXPECT_EQ(std::string(line), "step " + std::to_string(s)) << static_cast<int>(form) << crlf;
      }
      EXPECT_EQ(T1file.set[1]->tsteps[1].modl_begoff[0], after_marker1) << "offsets on the way were stored";
      // 0 can stand for an offset not found yet, since a step's data never starts at byte 0: its
      // marker comes first.
      EXPECT_EQ(T1file.set[1]->tsteps[4].modl_begoff[0], 0) << "the scan stops at the step asked for";
      EXPECT_EQ(fseek_to_beg_byte_of_tstep_data(f, 0, 0, 6), ERR_INVALID_ARGUMENT) << "past the set";
      std::fclose(f);
    }
  }
}

// The search reads chunks that grow with the model's node count, through the readers'
// shared character buffer.
TEST_F(CaseFile, MarkerChunkGrowsWithTheModelsNodeCount) {
  std::string text(5000, 'x');
  text += "BEGIN TIME STEP # 1\n";
  std::string p = dir.put("big", text);
  std::FILE* f = std::fopen(p.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(marker_chunk, 500);
  // The search sizes its chunk from the counts set here, going from 500 to 4000 bytes. The marker
  // at byte 5000 lies beyond one such chunk, so it takes more than one read.
  num_global_nodes = 300;
  block_node_total = 1000;
  ASSERT_EQ(find_next_file_str(f, "BEGIN TIME STEP", 15), 0);
  EXPECT_EQ(marker_chunk, 4000);
  EXPECT_GE(Cbuf.capacity, 4000);
  EXPECT_EQ(std::ftell(f), 5000L);
  // A larger shared buffer is used whole.
  ASSERT_EQ(TA_D1_CHAR(6000), 1);
  // The file has 5020 bytes, so one chunk of 6000 covers it, and the position must still come out
  // at the marker's first byte.
  std::rewind(f);
  ASSERT_EQ(find_next_file_str(f, "BEGIN TIME STEP", 15), 0);
  EXPECT_EQ(marker_chunk, 6000);
  EXPECT_EQ(std::ftell(f), 5000L);
  // No marker: the file stands at its end.
  ASSERT_EQ(find_next_file_str(f, "NOWHERE", 7), 0);
  std::fclose(f);
}

}  // namespace
}  // namespace varnix
