// A case data set through the client's commands on the in-process link: "read casefile",
// then "get results", "get time steps", "dataset info", "reload case time" and
// "read result", on one fixture written with LF and with CR LF line ends.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server/core/wire.h"
#include "server/native/case_file.h"
#include "server/native/data_files.h"
#include "server/native/dataset_files.h"
#include "server/native/file_sets.h"
#include "server/results/dataset_info.h"
#include "server/results/results_commands.h"
#include "server/store/data_set.h"
#include "server/store/time_commands.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/link_pair.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

// Two time sets (start/increment; filename numbers and times continued on further
// lines), a "*" model line in file set 2 (one step per file), a constant continued over
// lines, scalar, vector (file set 1: three steps in one file), tensor and complex
// variables, and the FILE section of both sets.
const std::vector<std::string> kCaseLines = {
    "# demo case",                                                   // 0
    "FORMAT",                                                        // 1
    "type: varnix",                                                  // 2
    "GEOMETRY",                                                      // 3
    "model: 1 2 geo*.geo",                                           // 4
    "VARIABLE",                                                      // 5
    "constant per case: 2 flow 1.5 2.5",                             // 6
    "3.5",                                                           // 7
    "scalar per node: 1 temp temp**.res",                            // 8
    "vector per node: 2 1 velocity vel.res",                         // 9
    "tensor symm per element: stress stress.res",                    // 10
    "complex scalar per node: 2 disp disp_re.res disp_im.res 50.0",  // 11
    "TIME",                                                          // 12
    "time set: 1 first",                                             // 13
    "number of steps: 2",                                            // 14
    "filename start number: 1",                                      // 15
    "filename increment: 2",                                         // 16
    "time values: 0.0 1.0",                                          // 17
    "time set: 2 second",                                            // 18
    "number of steps: 3",                                            // 19
    "filename numbers: 10 20",                                       // 20
    "30",                                                            // 21
    "time values: 0.5 1.5",                                          // 22
    "2.5",                                                           // 23
    "FILE",                                                          // 24
    "file set: 1",                                                   // 25
    "filename index: 1",                                             // 26
    "number of steps: 3",                                            // 27
    "file set: 2",                                                   // 28
    "filename index: 1",                                             // 29
    "number of steps: 1",                                            // 30
    "filename index: 3",                                             // 31
    "number of steps: 1",                                            // 32
};
// Each section is found from the top of the file, so the description holds the lines of
// every pass: FORMAT to the GEOMETRY header (4), TIME to FILE (25), GEOMETRY to VARIABLE
// (6), VARIABLE to TIME (13), FILE to the end (33).
constexpr int kCaseDescLines = 4 + 25 + 6 + 13 + 33;

struct Entry {
  std::string name;
  int lines;
  std::string first;
};
const Entry kEntries[] = {
    {"t.case", kCaseDescLines, "# demo case"},
    {"geo1.geo", 6, "geo1 line 1"},
    {"geo3.geo", 0, ""},
    {"temp01.res", 1, "temp01 desc"},
    {"temp03.res", 0, ""},
    {"vel.res", 1, "velocity step 0"},
    {"stress.res", 1, "stress desc"},
    {"disp_re.res", 1, "disp_re desc"},
    {"disp_im.res", 1, "disp_im desc"},
};

class CaseCommands : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    test::reset_all_state();
    lp = std::make_unique<test::LinkPair>();
    std::snprintf(data_dir, PATH_CAP, "%s", dir.path().c_str());
    // The sets that start-up makes for the geometry.
    alloc_init_tsets(0, TSET_DATA);
    alloc_init_tsets(1, TSET_DATA);
    data_type = 10;
    write_case(kCaseLines);
    for (const char* g : {"geo1", "geo3"}) {
      std::string text = line("BEGIN TIME STEP # 0");
      for (int i = 1; i <= 6; ++i) text += line(std::string(g) + " line " + std::to_string(i));
      text += line("END TIME STEP");
      put(std::string(g) + ".geo", text);
    }
    for (const char* v : {"temp01", "temp03", "stress", "disp_re", "disp_im"})
      put(std::string(v) + ".res", line(std::string(v) + " desc") + line("1.0"));
    std::string vel;
    for (int s = 0; s < 3; ++s)
      vel += line("BEGIN TIME STEP # " + std::to_string(s)) + line("velocity step " + std::to_string(s)) +
             line("END TIME STEP");
    put("vel.res", vel);
  }

  bool crlf() const { return GetParam(); }
  std::string line(const std::string& text) const { return text + (crlf() ? "\r\n" : "\n"); }
  void put(const std::string& name, const std::string& bytes) {
    sizes.push_back({name, bytes.size()});
    dir.put(name, bytes);
  }
  void write_case(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += line(l);
    put("t.case", text);
  }
  size_t size_of(const std::string& name) const {
    size_t s = 0;
    for (const auto& e : sizes)
      if (e.first == name) s = e.second;  // the last write counts
    return s;
  }

  int peer() const { return lp->peer(); }
  int rint() {
    int v = -12345;
    EXPECT_EQ(ccrint(peer(), 1, &v), 0);
    return v;
  }
  float rflt() {
    float v = -1.0f;
    EXPECT_EQ(ccrflt(peer(), 1, &v), 0);
    return v;
  }
  // A counted string, cut at its first NUL (blocks are NUL-padded).
  std::string rstr(int* count = nullptr) {
    char buf[512] = {};
    int n = 0;
    EXPECT_EQ(ccrstr(peer(), 1, buf, sizeof buf - 1, &n), 0);
    if (count != nullptr) *count = n;
    return std::string(buf, static_cast<size_t>(n > 0 ? n : 0)).c_str();
  }
  std::vector<float> rfar() {
    std::vector<float> v(64);
    int n = 0;
    EXPECT_EQ(ccrfar(peer(), 1, v.data(), 64, &n), 0);
    v.resize(static_cast<size_t>(n > 0 ? n : 0));
    return v;
  }
  void send_name(const char* n) { ASSERT_EQ(ccsstr(peer(), n, static_cast<int>(std::strlen(n))), 0); }
  // "reload case time" t.case: its status; what it printed on the error stream in *err.
  int reload(std::string* err) {
    send_name("t.case");
    testing::internal::CaptureStderr();
    reload_case_time_cmd();
    *err = testing::internal::GetCapturedStderr();
    return rint();
  }

  // "read casefile" t.case: its status, and the two geometry names when it is not -1.
  int read_case() {
    send_name("t.case");
    read_casefile_cmd();
    int status = rint();
    if (status != -1) {
      int n = 0;
      model_reply = rstr(&n);
      EXPECT_EQ(n, 255);
      meas_reply = rstr(&n);
      EXPECT_EQ(n, 255);
    }
    return status;
  }
  int var_index(const char* name) {
    for (int v = 1; v <= Vsum.numvars; ++v)
      if (FVAR* f = var_entry(v); f != nullptr && f->defined && std::strcmp(f->name, name) == 0) return v;
    ADD_FAILURE() << "no variable " << name;
    return -1;
  }

  test::TempDir dir;
  // Made after the reset, which empties the link table.
  std::unique_ptr<test::LinkPair> lp;
  std::vector<std::pair<std::string, size_t>> sizes;
  std::string model_reply, meas_reply;
};

TEST_P(CaseCommands, ReadCasefileRepliesWithTheGeometryNamesAndFillsTheTables) {
  ASSERT_EQ(read_case(), 1);
  EXPECT_EQ(model_reply, "geo*.geo");
  EXPECT_EQ(meas_reply, "");
  EXPECT_EQ(Geom_change, CONN_CHANGE);
  EXPECT_EQ(BinC, ASCII_FILE);
  EXPECT_EQ(single_file_flag, 1);
  ASSERT_NE(T1file.set[1], nullptr);
  EXPECT_EQ(T1file.set[1]->time_set, 2);
  EXPECT_EQ(T1file.set[1]->ntsteps, 3);
  EXPECT_EQ(T1file.set[1]->tsteps[2].file_index, 1);
  EXPECT_EQ(T1file.set[1]->tsteps[2].step_in_file, 3);
  const int vel = var_index("velocity");
  ASSERT_GT(vel, 0);
  ASSERT_GT(T1file.set[1]->tsteps[0].modl_begoff.size(), static_cast<size_t>(vel));
  EXPECT_EQ(T1file.set[1]->tsteps[0].modl_begoff[static_cast<size_t>(vel)],
            static_cast<long>(line("BEGIN TIME STEP # 0").size()))
      << "the series' first begin offset is stored when its entry is made";
  const int flow = var_index("flow");
  ASSERT_GT(flow, 0);
  EXPECT_EQ(var_entry(flow)->type, CONSTANT);
  EXPECT_TRUE(case_desclines.empty()) << "the line lists are freed after the read";
  EXPECT_TRUE(line_words.empty());

  // A second read in the same run gives its file sets their offsets again.
  ASSERT_EQ(read_case(), 1);
  ASSERT_GT(T1file.set[1]->tsteps[0].modl_begoff.size(), static_cast<size_t>(vel));
  EXPECT_NE(T1file.set[1]->tsteps[0].modl_begoff[static_cast<size_t>(vel)], 0);
  EXPECT_EQ(Q_files.count, static_cast<int>(std::size(kEntries)));
}

TEST_P(CaseCommands, GetResultsListsEveryGroupOfTheCase) {
  ASSERT_EQ(read_case(), 1);
  const int temp = var_index("temp"), vel = var_index("velocity"), stress = var_index("stress"),
            disp = var_index("disp"), mod = var_index("disp_mod"), arg = var_index("disp_arg"),
            flow = var_index("flow"), freq = var_index("disp_freq");
  get_results();
  // Real scalars (temp and the two complex parts), real vectors, tensors, constants,
  // complex scalars, complex vectors.
  // The changing geometry adds the time constant "Analysis_Time" to the two constants.
  for (int want : {3, 1, 1, 3, 1, 0}) EXPECT_EQ(rint(), want);
  // Complex scalars: index, origin class, side code 2 and the model set, frequency, location, name.
  EXPECT_EQ(rint(), disp);
  EXPECT_EQ(rint(), 0);
  EXPECT_EQ(rint(), 2);
  EXPECT_EQ(rint(), 2);
  EXPECT_FLOAT_EQ(rflt(), 50.0f);
  EXPECT_EQ(rint(), PER_NODE);
  EXPECT_EQ(rstr(), "disp");
  // Real scalars in index order: complex part kind and parent come before the origin class.
  struct Real {
    int v, part, parent, origin_class, tset, loc;
    const char* name;
  } const reals[] = {{temp, 0, 0, 0, 1, PER_NODE, "temp"},
                     {mod, 1, disp, 2, 2, PER_NODE, "disp_mod"},
                     {arg, 2, disp, 2, 2, PER_NODE, "disp_arg"},
                     {vel, 0, 0, 0, 2, PER_NODE, "velocity"}};
  for (const Real& r : reals) {
    EXPECT_EQ(rint(), r.v) << r.name;
    EXPECT_EQ(rint(), r.part) << r.name;
    EXPECT_EQ(rint(), r.parent) << r.name;
    EXPECT_EQ(rint(), r.origin_class) << r.name;
    EXPECT_EQ(rint(), 2) << r.name;
    EXPECT_EQ(rint(), r.tset) << r.name;
    EXPECT_EQ(rint(), r.loc) << r.name;
    EXPECT_EQ(rstr(), r.name);
  }
  // The tensor takes the model geometry's time set.
  EXPECT_EQ(rint(), stress);
  EXPECT_EQ(rint(), 0);
  EXPECT_EQ(rint(), 2);
  EXPECT_EQ(rint(), 1);
  EXPECT_EQ(rint(), PER_ELEM);
  EXPECT_EQ(rstr(), "stress");
  // Constants: index, origin class, 2, the model set, name.
  for (auto [v, name] : {std::pair{flow, "flow"}, std::pair{freq, "disp_freq"}}) {
    EXPECT_EQ(rint(), v);
    EXPECT_EQ(rint(), 0);
    EXPECT_EQ(rint(), 2);
    EXPECT_EQ(rint(), 2);
    EXPECT_EQ(rstr(), name);
  }
  const int at = var_index("Analysis_Time");
  EXPECT_GT(at, freq);
  EXPECT_EQ(rint(), at);
  rint();
  EXPECT_EQ(rint(), 2);
  EXPECT_EQ(rint(), static_cast<int>(var_entry(at)->modl.tset));
  EXPECT_EQ(rstr(), "Analysis_Time");
  EXPECT_EQ(lp->pending_bytes(), 0);
}

TEST_P(CaseCommands, GetTimeStepsSendsBothTimeSets) {
  ASSERT_EQ(read_case(), 1);
  // The client asks for every definition: the model geometry's set, then each usable set.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ccsint(peer(), 1), 0);
  get_time_steps();
  EXPECT_EQ(rint(), 1);
  ASSERT_EQ(rint(), 2) << "usable sets";
  EXPECT_EQ(rint(), 1) << "model geometry set";
  EXPECT_EQ(rstr(), "first");
  EXPECT_EQ(rint(), 2);
  EXPECT_EQ(rfar(), (std::vector<float>{0.0f, 1.0f}));
  int span[13];
  int n = 0;
  ASSERT_EQ(ccriar(peer(), 1, span, 13, &n), 0);
  EXPECT_EQ(n, 13);
  rflt();
  EXPECT_EQ(rint(), -1) << "no measured geometry";
  struct Set {
    int id;
    const char* label;
    std::vector<float> times;
  } const sets[] = {{1, "first", {0.0f, 1.0f}}, {2, "second", {0.5f, 1.5f, 2.5f}}};
  for (const Set& s : sets) {
    EXPECT_EQ(rint(), s.id);
    EXPECT_EQ(rstr(), s.label);
    EXPECT_EQ(rint(), static_cast<int>(s.times.size()));
    EXPECT_EQ(rfar(), s.times);
    ASSERT_EQ(rint(), 1) << "model variables use set " << s.id;
    ASSERT_EQ(ccriar(peer(), 1, span, 13, &n), 0);
    rflt();
    EXPECT_EQ(rint(), 0) << "no measured users";
  }
  EXPECT_EQ(tset_of(2)->fname_nums[2], 30) << "the continued filename numbers";
  EXPECT_EQ(lp->pending_bytes(), 0);
}

TEST_P(CaseCommands, DatasetInfoSendsOneEntryPerDistinctFile) {
  ASSERT_EQ(read_case(), 1);
  dataset_info();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(rflt(), 0.0f);
  EXPECT_EQ(rint(), 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rint(), 0) << "no geometry read yet";
  EXPECT_EQ(rint(), 0);
  EXPECT_EQ(rint(), 0);
  ASSERT_EQ(rint(), static_cast<int>(std::size(kEntries)));
  for (const Entry& e : kEntries) {
    int n = 0;
    EXPECT_EQ(rstr(&n), e.name);
    EXPECT_EQ(n, 255);
    EXPECT_EQ(rint(), 2);
    const int hi = rint(), lo = rint();
    EXPECT_EQ(static_cast<size_t>(hi) * 65536 + static_cast<size_t>(lo), size_of(e.name)) << e.name;
    const std::string date = rstr(&n);
    EXPECT_EQ(n, 40);
    EXPECT_EQ(date.size(), 24u) << "ctime form without its newline: " << date;
    ASSERT_EQ(rint(), e.lines) << e.name;
    for (int l = 0; l < e.lines; ++l) {
      std::string text = rstr(&n);
      EXPECT_EQ(n, 80);
      if (l == 0) {
        EXPECT_EQ(text, e.first) << e.name;
      }
      EXPECT_EQ(text.find('\r'), std::string::npos) << "line ends are cut";
    }
  }
  EXPECT_EQ(lp->pending_bytes(), 0);
  EXPECT_STREQ(Q_files.entries[1].f_desc[5].data(), "geo1 line 6");
  EXPECT_STREQ(Q_files.entries[0].f_desc[kCaseDescLines - 1].data(), "number of steps: 1");
}

// Only the TIME section is read again: names, variables and file sets stay.
TEST_P(CaseCommands, ReloadCaseTimeRereadsOnlyTheTimes) {
  ASSERT_EQ(read_case(), 1);
  const int vars = Vsum.numvars;
  std::vector<std::string> changed = kCaseLines;
  changed[4] = "model: 1 2 other*.geo";
  changed[9] = "vector per node: 2 1 renamed vel.res";
  changed[18] = "time set: 2 again";
  changed[23] = "3.5";
  write_case(changed);

  send_name("t.case");
  reload_case_time_cmd();
  EXPECT_EQ(rint(), 1);
  EXPECT_STREQ(tset_of(2)->label, "again");
  EXPECT_EQ(tset_of(2)->sim_times[2], 3.5f);
  EXPECT_STREQ(model_geom_pattern, "geo*.geo");
  EXPECT_EQ(Vsum.numvars, vars);
  EXPECT_GT(var_index("velocity"), 0);
  EXPECT_NE(T1file.set[1], nullptr);
  ASSERT_EQ(Q_files.count, static_cast<int>(std::size(kEntries))) << "the table is rebuilt whole";
  EXPECT_EQ(Q_files.entries[0].size, static_cast<int>(size_of("t.case")));

  // Descending times fail the reload and free the tables.
  changed[23] = "1.0";
  write_case(changed);
  std::string err;
  EXPECT_EQ(reload(&err), -1);
  EXPECT_NE(err.find("Descending/duplicate ordered time values"), std::string::npos) << err;
  EXPECT_EQ(Q_files.count, 0);
  EXPECT_EQ(tset_of(2), nullptr);
  EXPECT_EQ(T1file.set[1], nullptr);
  EXPECT_EQ(single_file_flag, 0);

  // Another data type answers -1 without reading.
  data_type = 0;
  send_name("t.case");
  reload_case_time_cmd();
  EXPECT_EQ(rint(), -1);
}

// Steps without their times fail the reload with the TIME section's report; nothing reads
// the times that are not there.
TEST_P(CaseCommands, ReloadOfStepsWithoutTimesFails) {
  ASSERT_EQ(read_case(), 1);
  dir.put("t.case", "TIME\nnumber of steps:2\n");
  std::string err;
  EXPECT_EQ(reload(&err), -1);
  EXPECT_NE(err.find("Time set 2 has 0 time values for its 2 steps"), std::string::npos) << err;
  EXPECT_NE(err.find("Reading case file's TIME section"), std::string::npos) << err;
  EXPECT_EQ(Q_files.count, 0);
  EXPECT_EQ(tset_of(2), nullptr);
}

TEST_P(CaseCommands, ReadCasefileForAnotherDataTypeAnswersMinusOneAlone) {
  data_type = 0;
  EXPECT_EQ(read_case(), -1);
  EXPECT_EQ(lp->pending_bytes(), 0) << "no file names follow";
  EXPECT_EQ(Q_files.count, 0);
  EXPECT_EQ(Vsum.numvars, 0);
}

INSTANTIATE_TEST_SUITE_P(LineEnds, CaseCommands, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "CrLf" : "Lf"; });

class ReadResult : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    lp = std::make_unique<test::LinkPair>();
  }
  std::unique_ptr<test::LinkPair> lp;
};

// The change mode, then the status: data types 2 and 10 read nothing and give 1; the
// readers not built yet give -1 with their error; Abaqus without a file finds no
// increment (0); a code outside 0..11 runs no reader.
TEST_F(ReadResult, AnswersChangeModeAndStatusPerDataType) {
  struct Case {
    int type, flag;
    const char* name;
    int status;
  } const cases[] = {{10, 0, "", 1}, {2, 1, "res.file", 1}, {3, 1, "res.file", -1},
                     {8, 0, "", 0},  {12, 0, "", -1},       {-1, 1, "x", -1}};
  for (const Case& c : cases) {
    data_type = c.type;
    Geom_change = COORD_CHANGE;
    ASSERT_EQ(ccsint(lp->peer(), c.flag), 0);
    if (c.flag) {
      ASSERT_EQ(ccsstr(lp->peer(), c.name, static_cast<int>(std::strlen(c.name))), 0);
    }
    testing::internal::CaptureStderr();
    read_result();
    testing::internal::GetCapturedStderr();
    int change = -1, status = 0;
    ASSERT_EQ(ccrint(lp->peer(), 1, &change), 0);
    ASSERT_EQ(ccrint(lp->peer(), 1, &status), 0);
    EXPECT_EQ(change, COORD_CHANGE) << c.type;
    EXPECT_EQ(status, c.status) << c.type;
    EXPECT_EQ(lp->pending_bytes(), 0);
  }
  // A name longer than 255 characters is refused; the stream stays in step.
  data_type = 10;
  std::string longname(300, 'n');
  ASSERT_EQ(ccsint(lp->peer(), 1), 0);
  ASSERT_EQ(ccsstr(lp->peer(), longname.c_str(), 300), 0);
  read_result();
  int change = -1, status = 0;
  ASSERT_EQ(ccrint(lp->peer(), 1, &change), 0);
  ASSERT_EQ(ccrint(lp->peer(), 1, &status), 0);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(lp->pending_bytes(), 0);
}

}  // namespace
}  // namespace varnix
