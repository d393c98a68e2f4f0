// The FAST results side: the results description of "read result" (keyword, counts,
// steps and times, numbering, pattern, variable lines, the file entries in order), the
// solution and function files read in every form with blending between steps, and the
// files and lines it refuses, each with its status.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "server/native/case_file.h"
#include "server/native/dataset_files.h"
#include "server/native/variable_loading.h"
#include "server/readers/fast/fast_results.h"
#include "server/readers/fast/fast_values.h"
#include "server/store/pvar.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"
#include "tests/readers/fast_fixture.h"

namespace varnix {
namespace {

using test::FastModel;
using test::FastValues;
using test::FileForm;

std::string text_of(int v) { return std::to_string(v); }

const char* const kThreeSteps =
    "free\n"
    "# scalars vectors grid\n"
    "3 2 0\n"
    "3\n"
    "# the times\n"
    "0.0 1.0\n"
    "2.0 rest of the line\n"
    "0 1\n"
    "sol.*** S 2 Pressure\n"
    "sol.*** Q 5\n"
    "fun.*** F 3 Func\n"
    "sol.*** S 2 3 4 Velocity\n"
    "sol.*** Sx 1 1 2 Odd\n";

struct Form {
  FileForm form;
  bool foreign, crlf;
};

class FastResults : public ::testing::TestWithParam<Form>, protected test::FastFrame {
 protected:
  void SetUp() override {
    start();
    set_tspan_cur_step(0, 0, 0.0f);
    swap_bytes = GetParam().foreign ? 1 : 0;
    const std::vector<int> got =
        read_geom_of(dir_.put("cube.fgrid", FastModel{}.bytes(GetParam().form, GetParam().foreign, GetParam().crlf)));
    ASSERT_FALSE(got.empty());
    ASSERT_EQ(got.back(), 0) << out_;
  }
  void TearDown() override { test::reset_all_state(); }

  void put_step_files(int steps) {
    for (int s = 0; s < steps; ++s) {
      char n[16];
      std::snprintf(n, sizeof n, "%03d", s);
      FastValues q;
      q.shift = 100.0f * static_cast<float>(s);
      q.header[3] = static_cast<float>(s);
      dir_.put(std::string("sol.") + n, q.bytes(GetParam().form, GetParam().foreign, GetParam().crlf));
      FastValues fn;
      fn.function = true;
      fn.shift = q.shift;
      dir_.put(std::string("fun.") + n, fn.bytes(GetParam().form, GetParam().foreign, GetParam().crlf));
    }
  }
  int scal(int v, float* values, int step, float fraction) {
    char d[82] = "x";
    testing::internal::CaptureStdout();
    const int r = readfastuns_scal(text_of(v).c_str(), values, d, step, fraction);
    out_ = testing::internal::GetCapturedStdout();
    EXPECT_STREQ(d, "");
    return r;
  }
  int vect(int v, float* values, int step, float fraction) {
    char d[82];
    testing::internal::CaptureStdout();
    const int r = readfastuns_vect(text_of(v).c_str(), values, d, step, fraction);
    out_ = testing::internal::GetCapturedStdout();
    return r;
  }
};

TEST_P(FastResults, DescriptionDeclaresTheVariablesAndTheirFiles) {
  put_step_files(3);
  dir_.put("cube.res", kThreeSteps);
  EXPECT_EQ(read_result_of("cube.res"), (std::array<int, 2>{NO_CHANGE, 0})) << out_;
  // The header of the solution family is printed once, for the first step.
  EXPECT_EQ(out_, "  FSMACH = 0.800000\n  ALPHA  = 2.500000\n  RE     = 1000000.000000\n  TIME   = 0.000000\n\n");
  EXPECT_EQ(fastuns_free_format, 1);
  const TSET* set = tset_of(geom_tset_ids[0]);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->nsteps, 3);
  EXPECT_EQ(std::vector<float>(set->sim_times.begin(), set->sim_times.begin() + 3), (std::vector<float>{0, 1, 2}));
  EXPECT_GT(test::fast_var_named("Analysis_Time"), 0);
  const int p = test::fast_var_named("Pressure"), second = test::fast_var_named("scalar_number_2"),
            fn = test::fast_var_named("Func"), vel = test::fast_var_named("Velocity"),
            odd = test::fast_var_named("Odd");
  for (int v : {p, second, fn, vel, odd}) ASSERT_GT(v, 0);
  EXPECT_STREQ(Vars[static_cast<size_t>(p)]->modl.r->vf_fname, text_of(p).c_str());
  EXPECT_EQ(fastuns_scal_index[static_cast<size_t>(second)], 5);
  EXPECT_STREQ(fastuns_scal_type[static_cast<size_t>(second)].data(), "Q");
  EXPECT_EQ(fastuns_vect_index[static_cast<size_t>(vel)], (std::array<int, 3>{2, 3, 4}));
  // The grid, the description with its kept lines, then each family's files as its first
  // variable is declared (the solution files of Pressure, the function files of Func),
  // each family once.
  std::vector<std::string> names;
  for (int q = 0; q < Q_files.count; ++q) names.emplace_back(Q_files.entries[static_cast<size_t>(q)].name);
  const std::string d = dir_.path() + "/";
  EXPECT_EQ(names, (std::vector<std::string>{d + "cube.fgrid", "cube.res", d + "sol.000", d + "sol.001", d + "sol.002",
                                             d + "fun.000", d + "fun.001", d + "fun.002"}));
  const QFILES& desc = Q_files.entries[1];
  std::vector<std::string> lines;
  for (int k = 0; k < desc.line_count; ++k) lines.emplace_back(desc.f_desc[static_cast<size_t>(k)].data());
  EXPECT_EQ(lines, (std::vector<std::string>{"# scalars vectors grid", "3 2 0", "3", "-- ALL the time values --", "0 1",
                                             "sol.*** S 2 Pressure", "sol.*** Q 5", "fun.*** F 3 Func",
                                             "sol.*** S 2 3 4 Velocity", "sol.*** Sx 1 1 2 Odd"}));
  EXPECT_EQ(Q_files.entries[2].line_count, 0);
  EXPECT_EQ(Q_files.entries[5].line_count, 1);
}

TEST_P(FastResults, ScalarsAndVectorsReadTheirBlocksAndBlend) {
  put_step_files(3);
  dir_.put("cube.res", kThreeSteps);
  ASSERT_EQ(read_result_of("cube.res")[1], 0) << out_;
  const int p = test::fast_var_named("Pressure"), fn = test::fast_var_named("Func"),
            vel = test::fast_var_named("Velocity"), odd = test::fast_var_named("Odd");
  std::vector<float> s(9, -1.0f), v(27, -1.0f);
  // Block 2 of the solution file, function 3 of the function file.
  ASSERT_EQ(scal(p, s.data(), 1, 0.0f), 0);
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(s[static_cast<size_t>(i)], FastValues::value(2, i, 100)) << i;
  ASSERT_EQ(scal(fn, s.data(), 0, 0.0f), 0);
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(s[static_cast<size_t>(i)], FastValues::value(3, i)) << i;
  // 0.01 reads one file; above it the next step is blended in; 0.5 is the mean.
  ASSERT_EQ(scal(p, s.data(), 0, 0.01f), 0);
  EXPECT_EQ(s[3], FastValues::value(2, 3));
  ASSERT_EQ(scal(p, s.data(), 0, 0.0101f), 0);
  EXPECT_FLOAT_EQ(s[3], FastValues::value(2, 3) + 0.0101f * 100.0f);
  ASSERT_EQ(scal(p, s.data(), 0, 0.5f), 0);
  EXPECT_FLOAT_EQ(s[3], FastValues::value(2, 3, 50));
  // The last step with a fraction needs a file that is not there: 2, its own values kept.
  testing::internal::CaptureStderr();
  EXPECT_EQ(scal(p, s.data(), 2, 0.5f), 2);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Can not open the scalar file"), std::string::npos);
  EXPECT_EQ(s[3], FastValues::value(2, 3, 200));
  // Components 2 3 4: x from block 2, y from 3, z from 4; 1 1 2: x from 1, z from 2, y 0.
  ASSERT_EQ(vect(vel, v.data(), 0, 0.5f), 0);
  for (int i = 1; i <= 8; ++i)
    for (int c = 0; c < 3; ++c)
      EXPECT_FLOAT_EQ(v[static_cast<size_t>(3 * i + c)], FastValues::value(2 + c, i, 50)) << i << " " << c;
  ASSERT_EQ(vect(odd, v.data(), 1, 0.0f), 0);
  EXPECT_EQ((std::vector<float>{v[6], v[7], v[8]}),
            (std::vector<float>{FastValues::value(1, 2, 100), 0.0f, FastValues::value(2, 2, 100)}));
}

TEST_P(FastResults, LoadedThroughTheVariableLoading) {
  put_step_files(3);
  dir_.put("cube.res", kThreeSteps);
  ASSERT_EQ(read_result_of("cube.res")[1], 0) << out_;
  const int p = test::fast_var_named("Pressure"), vel = test::fast_var_named("Velocity");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ASSERT_EQ(act_fvar(p, 1), 0);
  ASSERT_EQ(act_fvar(vel, 1), 0);
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  // "Tri_tag 5" holds file nodes 1 4 5 8: its node 2 is file node 4.
  const PART& tag5 = *part_at(part_slot(5));
  EXPECT_EQ(tag5.va[static_cast<size_t>(p)]->rn->sca[2], FastValues::value(2, 4));
  EXPECT_EQ(tag5.va[static_cast<size_t>(vel)]->rn->vec[2][2], FastValues::value(4, 4));
}

TEST_P(FastResults, FilesThatDoNotFitAreRefused) {
  put_step_files(3);
  dir_.put("cube.res", kThreeSteps);
  ASSERT_EQ(read_result_of("cube.res")[1], 0) << out_;
  const int p = test::fast_var_named("Pressure"), fn = test::fast_var_named("Func");
  std::vector<float> s(9, -1.0f);
  // A file of another node count, and a block that is not in the file: 3, nothing read.
  FastValues more;
  more.nodes = 9;
  dir_.put("sol.001", more.bytes(GetParam().form, GetParam().foreign, GetParam().crlf));
  EXPECT_EQ(scal(p, s.data(), 1, 0.0f), 3);
  EXPECT_NE(out_.find("gives 9 nodes; the grid has 8"), std::string::npos) << out_;
  EXPECT_EQ(s[1], -1.0f);
  fastuns_scal_index[static_cast<size_t>(fn)] = 5;
  EXPECT_EQ(scal(fn, s.data(), 0, 0.0f), 3);
  fastuns_scal_index[static_cast<size_t>(p)] = 0;
  EXPECT_EQ(scal(p, s.data(), 0, 0.0f), 3);
  EXPECT_EQ(s[1], -1.0f);
  // A file cut inside its blocks.
  const std::string whole = FastValues{}.bytes(GetParam().form, GetParam().foreign, GetParam().crlf);
  dir_.put("sol.002", whole.substr(0, whole.size() - 40));
  fastuns_scal_index[static_cast<size_t>(p)] = 5;
  EXPECT_EQ(scal(p, s.data(), 2, 0.0f), 3);
  // A binary file of 8-byte reals holds twice the bytes its counts give: refused, not read
  // as garbage. In ASCII the same values are the same numbers and read.
  FastValues wide;
  wide.dbl = true;
  dir_.put("sol.002", wide.bytes(GetParam().form, GetParam().foreign, GetParam().crlf));
  s.assign(9, -1.0f);
  const bool binary = GetParam().form != FileForm::Ascii;
  EXPECT_EQ(scal(p, s.data(), 2, 0.0f), binary ? 3 : 0);
  EXPECT_EQ(s[3], binary ? -1.0f : FastValues::value(5, 3));
  if (binary) {
    EXPECT_NE(out_.find("bytes of values where its counts give 160"), std::string::npos) << out_;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, FastResults,
                         ::testing::Values(Form{FileForm::Ascii, false, false}, Form{FileForm::Ascii, false, true},
                                           Form{FileForm::CBinary, false, false}, Form{FileForm::CBinary, true, false},
                                           Form{FileForm::FortranBinary, false, false},
                                           Form{FileForm::FortranBinary, true, false}));

// The description's lines, one case each, on the ASCII cube.
class FastDescription : public ::testing::Test, protected test::FastFrame {
 protected:
  void SetUp() override {
    start();
    set_tspan_cur_step(0, 0, 0.0f);
    const std::vector<int> got = read_geom_of(dir_.put("cube.fgrid", FastModel{}.bytes(FileForm::Ascii)));
    ASSERT_EQ(got.back(), 0);
    for (int s = 0; s < 3; ++s) {
      FastValues q;
      q.header[3] = 0.5f * static_cast<float>(s + 1);
      dir_.put("sol.00" + std::to_string(s), q.bytes(FileForm::Ascii));
      dir_.put("grid.00" + std::to_string(s), FastModel{}.bytes(FileForm::Ascii));
    }
  }
  void TearDown() override { test::reset_all_state(); }
};

TEST_F(FastDescription, LinesAndTheirStatus) {
  struct Case {
    const char* text;
    int change, status;
    int steps;
  };
  const Case cases[] = {
      {"0 0 0\n1\n0.0\n", NO_CHANGE, -1, -1},
      {"-1 0 0\n1\n0.0\n", NO_CHANGE, -1, -1},
      {"2 0 2\n3\n0 1 2\n0 1\ngrid.***\nsol.*** S 1 a\nsol.*** S 2 b\n", COORD_CHANGE, 0, 3},
      {"0 1 1\n1\n0.0\ngrid.***\nsol.*** S 1 2 3 v\n", CONN_CHANGE, 0, 1},
      // NT 0 is one step whose time is still read; NT 1 has no numbering line.
      {"1 0 0\n0\n4.0\nsol.*** S 1 a\n", NO_CHANGE, 0, 1},
      {"1 0 0\n1\n4.0\nsol.*** S 1 a\n", NO_CHANGE, 0, 1},
      // NT -3: the times are the headers' (0.5, 1.0, 1.5).
      {"1 0 0\n-3\n0 1\nsol.*** S 1 a\n", NO_CHANGE, 0, 3},
      {"1 0 0\n4\n0.0 1.0 1.0 2.0\n0 1\nsol.*** S 1 a\n", NO_CHANGE, 0, 4},
      {"1 0 0\n3\n0.0 2.0 1.0\n0 1\nsol.*** S 1 a\n", NO_CHANGE, -10, 3},
      {"1 0 0\n2\n-1.0 2.0\n0 1\nsol.*** S 1 a\n", NO_CHANGE, -10, 2},
      // Type letters: any other than F, S or Q fails.
      {"1 0 0\n1\n0.0\nsol.*** X 1 a\n", NO_CHANGE, -1, 1},
      // A word where a number must stand.
      {"1 0 0\nmany\n0.0\nsol.*** S 1 a\n", NO_CHANGE, -1, -1},
      {"1 0 0\n1\n0.0\nsol.*** S one a\n", NO_CHANGE, -1, 1},
      {"1 0 0\n2\n0.0 1.0\nfirst 1\nsol.*** S 1 a\n", NO_CHANGE, -1, 2},
      // Times from headers, and a step's solution file missing.
      {"1 0 0\n-4\n0 1\nsol.*** S 1 a\n", NO_CHANGE, -1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    test::reset_all_state();
    SetUp();
    dir_.put("r.res", c.text);
    EXPECT_EQ(read_result_of("r.res"), (std::array<int, 2>{c.change, c.status})) << out_;
    if (c.steps > 0) {
      EXPECT_EQ(tset_of(geom_tset_ids[0])->nsteps, c.steps);
    }
  }
  // The three header times, and the missing file named.
  dir_.put("r.res", "1 0 0\n-3\n0 1\nsol.*** S 1 a\n");
  ASSERT_EQ(read_result_of("r.res")[1], 0);
  const TSET* set = tset_of(geom_tset_ids[0]);
  EXPECT_EQ(std::vector<float>(set->sim_times.begin(), set->sim_times.begin() + 3),
            (std::vector<float>{0.5f, 1.0f, 1.5f}));
  dir_.put("r.res", "1 0 0\n-4\n0 1\nsol.*** S 1 a\n");
  ASSERT_EQ(read_result_of("r.res")[1], -1);
  EXPECT_NE(out_.find("sol.003"), std::string::npos) << out_;
}

TEST_F(FastDescription, KeywordsAndFileEntries) {
  struct Case {
    const char* first;
    int free;
  };
  for (const Case& c : {Case{"", 0}, Case{"free\n", 1}, Case{"freestream\n", 1}, Case{"fixed\n", 0}}) {
    SCOPED_TRACE(c.first);
    dir_.put("r.res", std::string(c.first) + "# note\n1 0 0\n1\n0.0\nsol.*** S 1 a\n");
    EXPECT_EQ(read_result_of("r.res")[1], 0) << out_;
    EXPECT_EQ(fastuns_free_format, c.free);
  }
  // Three steps with CG 2: the grid files of steps 1 and 2, one empty line each; CG 1
  // reads their counts, and the solution entries carry their headers.
  dir_.put("r.res", "1 0 2\n3\n0 1 2\n0 1\ngrid.***\nsol.*** S 1 a\n");
  ASSERT_EQ(read_result_of("r.res")[1], 0);
  EXPECT_STREQ(model_geom_pattern, "grid.***");
  ASSERT_EQ(Q_files.count, 1 + 1 + 2 + 3);
  EXPECT_STREQ(Q_files.entries[2].name, dir_.file("grid.001").c_str());
  EXPECT_EQ(Q_files.entries[3].line_count, 1);
  EXPECT_STREQ(Q_files.entries[3].f_desc[0].data(), "");
  dir_.put("r.res", "1 0 1\n3\n0 1 2\n0 1\ngrid.***\nsol.*** S 1 a\n");
  ASSERT_EQ(read_result_of("r.res"), (std::array<int, 2>{CONN_CHANGE, 0}));
  EXPECT_STREQ(Q_files.entries[2].f_desc[0].data(), "8 6 5");
  EXPECT_STREQ(Q_files.entries[4].f_desc[0].data(), "0.800000 2.500000 1000000.000000 0.500000");
  // A 60-line description keeps its first 50 lines.
  std::string big = "1 0 0\n1\n0.0\n";
  for (int k = 0; k < 60; ++k) big += "# comment " + std::to_string(k) + "\n";
  dir_.put("r.res", big + "sol.*** S 1 a\n");
  ASSERT_EQ(read_result_of("r.res")[1], 0);
  EXPECT_EQ(Q_files.entries[1].line_count, 50);
  EXPECT_STREQ(Q_files.entries[1].f_desc[49].data(), "# comment 46");
}

TEST_F(FastDescription, FixedFieldsWithoutBlanks) {
  const std::string fields = std::string("0.8000000000") + "0.0000000000" + "100000.00000" + "0.0000000000";
  ASSERT_EQ(fields.size(), 48u);
  // One step without a numbering line takes the time set's first file number, 1.
  dir_.put("sol.001", "8 0 0\n" + fields + "\n" + std::string(40, '1') + "\n");
  dir_.put("r.res", "fixed\n1 0 0\n1\n0.0\nsol.*** S 1 a\n");
  ASSERT_EQ(read_result_of("r.res")[1], 0);
  EXPECT_FLOAT_EQ(free_stream_header.fsmach, 0.8f);
  EXPECT_FLOAT_EQ(free_stream_header.alpha, 0.0f);
  EXPECT_FLOAT_EQ(free_stream_header.re, 100000.0f);
  EXPECT_FLOAT_EQ(free_stream_header.time, 0.0f);
}

TEST_F(FastDescription, VariablesPastTheTablesAreRefused) {
  std::string text = "301 0 0\n1\n0.0\n";
  for (int k = 0; k < 301; ++k) text += "sol.*** S 1 v" + std::to_string(k) + "\n";
  dir_.put("r.res", text);
  EXPECT_EQ(read_result_of("r.res")[1], -1);
  EXPECT_NE(out_.find("FAST variables end at 299"), std::string::npos) << out_;
}

}  // namespace
}  // namespace varnix
