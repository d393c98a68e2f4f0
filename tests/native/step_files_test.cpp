/*
 * Writes small per-node variable files and reads single node values back from them, first through
 * a stream the test opened for a step, then through a part's map of file nodes. SetUp gives a time
 * set of three steps and the data directory, make_var ties a variable to that time set and to a
 * file name pattern, and write puts a matching file in the directory. The form of the file reaches
 * the reader through the globals BinC, swap_bytes and the data type, so a test sets them before it
 * opens anything.
 */
#include "server/native/step_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "server/native/data_files.h"
#include "server/native/data_paths.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/reset.h"
#include "tests/support/test_parts.h"

namespace varnix {
namespace {

class StepFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    swap_bytes = 0;
    select_data_type(DATA_TYPE_VARNIX5);
    ASSERT_EQ(alloc_init_tsets(1, TSET_DATA), 0);
    // Steps count from 0 while file names count from 1: steps 0 to 2 stand for the numbers 1 to 3.
    tset_of(1)->nsteps = 3;
    char d[PATH_CAP];
    std::snprintf(d, sizeof d, "%s", dir.path().c_str());
    // The patterns given to make_var are bare names, so the files are found only through this
    // directory.
    get_set_data_dir(d, 1);
  }
  int make_var(int type, const char* pattern) {
    const int v = vars_new_slot(0, 0);
    Vars[v]->type = type;
    Vars[v]->vref = PER_NODE;
    Vars[v]->defined = 1;
    Vars[v]->modl.tset = 1;
    std::snprintf(Vars[v]->modl.r->vf_fname, sizeof Vars[v]->modl.r->vf_fname, "%s", pattern);
    return v;
  }
  // The per-node file of the values in the writer's form (movie data: no description).
  std::string write(test::FixtureWriter w, const std::vector<float>& values, bool movie, const std::string& name) {
    // Without the description the values start at the first byte, so the data type set for the
    // reader must agree with this flag.
    if (!movie) w.string80("description");
    w.floats(values, 6);
    EXPECT_TRUE(w.write(dir.file(name)));
    return name;
  }
  test::TempDir dir;
};

std::vector<float> ramp(int n) {
  std::vector<float> v;
  for (int i = 1; i <= n; ++i) v.push_back(static_cast<float>(i) * 1.5f);
  return v;
}

TEST_F(StepFiles, EveryFormGivesTheSameValues) {
  struct Form {
    const char* what;
    test::FileForm form;
    int kind;
    bool foreign, crlf, movie;
  };
  const Form forms[] = {
      {"ascii", test::FileForm::Ascii, ASCII_FILE, false, false, false},
      {"ascii crlf", test::FileForm::Ascii, ASCII_FILE, false, true, false},
      {"c binary", test::FileForm::CBinary, CBIN, false, false, false},
      {"fortran", test::FileForm::FortranBinary, FORTRANBIN, false, false, false},
      {"swapped", test::FileForm::CBinary, CBIN, true, false, false},
      {"movie ascii", test::FileForm::Ascii, ASCII_FILE, false, false, true},
      {"movie c binary", test::FileForm::CBinary, CBIN, false, false, true},
      {"movie fortran", test::FileForm::FortranBinary, FORTRANBIN, false, false, true},
  };
  // Nine values at six to a line make an ASCII file of two lines, the second one short.
  const std::vector<float> scalars = ramp(9);
  // Nodes (3, 4, 0), (0, 1, 2), (2, 0, 0), (1, 1, 1).
  const std::vector<float> vectors = {3, 4, 0, 0, 1, 2, 2, 0, 0, 1, 1, 1};
  for (const Form& f : forms) {
    // Clears the variables and globals of the form before; the directory stays, and its s1.v and
    // v1.v are overwritten.
    SetUp();
    BinC = f.kind;
    swap_bytes = f.foreign ? 1 : 0;
    if (f.movie) select_data_type(DATA_TYPE_MOVIE);
    const int s = make_var(SCALAR, "s*.v");
    const int v = make_var(VECTOR, "v*.v");
    write(test::FixtureWriter(f.form, f.foreign, f.crlf), scalars, f.movie, "s1.v");
    write(test::FixtureWriter(f.form, f.foreign, f.crlf), vectors, f.movie, "v1.v");
    std::FILE* sf = open_var_file_step(s, 0, 0);
    std::FILE* vf = open_var_file_step(v, 0, 0);
    ASSERT_NE(sf, nullptr) << f.what;
    ASSERT_NE(vf, nullptr) << f.what;
    // Node 7 starts the second value line of an ASCII scalar, node 3 that of a vector;
    // reads in any order from one open file give what fresh files give.
    EXPECT_FLOAT_EQ(read_node_value_at(7, s, 0, 0, 0, sf), scalars[6]) << f.what;
    EXPECT_FLOAT_EQ(read_node_value_at(2, s, 0, 0, 0, sf), scalars[1]) << f.what;
    EXPECT_FLOAT_EQ(read_node_value_at(9, s, 0, 0, 0, sf), scalars[8]) << f.what;
    // The three numbers before the stream pick a direction. All 0 gives the magnitude, here sqrt(9
    // + 16) = 5 for node 1; a 1 in the second place gives its y component, 4.
    EXPECT_FLOAT_EQ(read_node_value_at(1, v, 0, 0, 0, vf), 5.0f) << f.what;
    EXPECT_FLOAT_EQ(read_node_value_at(1, v, 0, 1, 0, vf), 4.0f) << f.what;
    EXPECT_FLOAT_EQ(read_node_value_at(3, v, 1, 0, 0, vf), 2.0f) << f.what;
    EXPECT_FLOAT_EQ(read_node_value_at(4, v, 0, 0, 1, vf), 1.0f) << f.what;
    // Past the end, or before the first node: no value, not a 0.
    EXPECT_EQ(read_node_value_at(10, s, 0, 0, 0, sf), undef_value) << f.what;
    EXPECT_EQ(read_node_value_at(0, s, 0, 0, 0, sf), undef_value) << f.what;
    en_fclose(sf);
    en_fclose(vf);
  }
}

TEST_F(StepFiles, AFortranScalarOfNodeTwoIsTheFloatAtByte96) {
  BinC = FORTRANBIN;
  const int s = make_var(SCALAR, "s*.v");
  // A Fortran record stands between two 4-byte length words. The description takes 4 + 80 + 4 = 88
  // bytes, the length word of the values is at 88, node 1 at 92 and node 2 at 96.
  std::string bytes(200, '\0');
  const float x = 42.25f;
  const uint32_t record = 100;  // the length word that opens the value record
  std::memcpy(&bytes[88], &record, 4);
  std::memcpy(&bytes[96], &x, 4);
  dir.put("s1.v", bytes);
  std::FILE* f = open_var_file_step(s, 0, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(read_node_value_at(2, s, 0, 0, 0, f), 42.25f);
  en_fclose(f);
}

TEST_F(StepFiles, StepsNameTheirFilesAndAMissingOneGivesNoValue) {
  BinC = ASCII_FILE;
  // Two stars stand for a number of two digits, so step 1 is s02.v.
  const int s = make_var(SCALAR, "s**.v");
  write(test::FixtureWriter(test::FileForm::Ascii), {1, 2}, false, "s02.v");
  // A loaded part whose node 1 is file node 2 and whose node 2 is not in the file.
  const int slot = test::make_test_part(1, {{0, 0, 0}, {1, 0, 0}});
  part_at(slot)->loaded = 1;
  // Entry 0 is unused, as part nodes count from 1. Node 1 reads the second value of the file, 2.0;
  // the -1 of node 2 means there is nothing to read.
  part_at(slot)->fnode_map.assign({0, 2, -1});
  float value = 0;
  EXPECT_EQ(results_file_node_value(slot, 1, s, 0, 0, 0, 0, 1, &value), 0);
  EXPECT_EQ(value, 2.0f);
  EXPECT_EQ(results_file_node_value(slot, 2, s, 0, 0, 0, 0, 1, &value), 0);
  EXPECT_EQ(value, undef_value);
  // Step 2 would be s03.v, which was not written. The call still returns 0, so a caller learns of
  // the gap only from undef_value.
  EXPECT_EQ(results_file_node_value(slot, 1, s, 0, 0, 0, 0, 2, &value), 0);
  EXPECT_EQ(value, undef_value);
  EXPECT_EQ(open_meas_var_file_step(s, 1), nullptr);
  // The file of step 1 exists, so the null comes from the flag alone. The flag is global and is
  // put back at once.
  no_io_flag = 1;
  EXPECT_EQ(open_var_file_step(s, 1, 0), nullptr);
  no_io_flag = 0;
}

}  // namespace
}  // namespace varnix
