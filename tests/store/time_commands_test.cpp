/*
 * Runs the time commands against a linked pair of connections, with the test playing the client. A
 * test queues the client's numbers on the peer end, calls the command in the same thread, then
 * reads the replies in sending order and checks that no bytes remain. The input therefore has to
 * be queued before the call, and one skipped or extra read shifts those after it. The attach tests
 * use the same fixture in a temporary directory, where scripts and marker files show which step
 * was run.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "server/core/wire.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/span_setup.h"
#include "server/store/time_commands.h"
#include "tests/store/time_fixtures.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/link_pair.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

class TimeCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    alloc_init_tsets(0, TSET_DATA);
    alloc_init_tsets(1, TSET_DATA);
    data_type = 10;
    GeometrySeries g;  // a case geometry of one file
    g.decided = 1;
    g.same_file[0] = 1;
    set_geometry_series(g);
    link_ = std::make_unique<test::LinkPair>();  // after the reset, which empties the link table
  }
  void TearDown() override {
    // The pair is released while the link table still has its entries, because the reset empties
    // that table.
    link_.reset();
    test::reset_all_state();
  }

  static TSET* make_set(int id, std::initializer_list<float> times) {
    alloc_init_tsets(id, TSET_DATA);
    return test::fill_sim_times(id, times);
  }
  // A static geometry (set 1 at 0.0) and one transient model scalar on set 2.
  static int static_case_with_scalar() {
    // Set 2 is made first because the merged variable refers to it by id. The value returned is
    // the variable's index, which the set-id test sends to the server.
    make_set(2, {0.0f, 1.0f, 2.0f});
    return vars_merge_file(SCALAR, "p", ORIGIN_MODEL, PER_NODE, 2, 0, "p.scl", 3, 0, nullptr, nullptr, 0, 0, 0);
  }

  int rint() {
    // If the read fails, v keeps a value that no test expects, so the caller's comparison fails as
    // well. The check is an EXPECT because ASSERT macros cannot be used in a function that returns
    // a value.
    int v = INT_MIN;
    EXPECT_EQ(ccrint(lp().peer(), 1, &v), 0);
    return v;
  }
  float rflt() {
    float v = -777.0f;
    EXPECT_EQ(ccrflt(lp().peer(), 1, &v), 0);
    return v;
  }
  std::string rstr() {
    char buf[128] = {};
    int n = 0;
    EXPECT_EQ(ccrstr(lp().peer(), 1, buf, sizeof buf, &n), 0);
    // A zero or negative length gives an empty string, so a failed read cannot turn into a huge
    // size.
    return std::string(buf, static_cast<size_t>(n > 0 ? n : 0));
  }
  std::vector<float> rfar() {
    std::vector<float> v(64);
    int n = 0;
    EXPECT_EQ(ccrfar(lp().peer(), 1, v.data(), 64, &n), 0);
    v.resize(static_cast<size_t>(n > 0 ? n : 0));
    return v;
  }
  // A span travels as an array of 13 ints followed by a separate float. The list must not hold
  // more than 13 values, since k is not checked against the array.
  void expect_span(std::initializer_list<int> ints, float time) {
    int a[13] = {};
    int n = 0;
    EXPECT_EQ(ccriar(lp().peer(), 1, a, 13, &n), 0);
    // A wrong length leaves this helper at once but not the calling test, and the float then stays
    // unread on the link.
    ASSERT_EQ(n, 13);
    int k = 0;
    for (int x : ints) EXPECT_EQ(a[k++], x) << "span word " << (k - 1);
    EXPECT_FLOAT_EQ(rflt(), time);
  }
  // The step count is sent on its own ahead of the array of times, so both are checked against the
  // same list.
  void expect_set_def(const char* label, std::vector<float> times) {
    EXPECT_EQ(rstr(), label);
    EXPECT_EQ(rint(), static_cast<int>(times.size()));
    EXPECT_EQ(rfar(), times);
  }

  std::unique_ptr<test::LinkPair> link_;
  test::LinkPair& lp() { return *link_; }
};

TEST_F(TimeCommands, GetTimeStepsReportsSetsSpansAndAnswers) {
  static_case_with_scalar();
  // Client answers: yes for the model geometry, no for set 1, yes for set 2.
  ccsint(lp().peer(), 1);
  ccsint(lp().peer(), 0);
  ccsint(lp().peer(), 1);
  // The three answers decide what is sent: yes adds a set's label, count and times, and no leaves
  // them out. Set 1 is defined once under the geometry and, after its no, appears in the per-set
  // block as a bare id with two flags.
  get_time_steps();
  EXPECT_EQ(rint(), 1);
  EXPECT_EQ(rint(), 2);  // sets 1 and 2 are usable
  EXPECT_EQ(rint(), 1);  // model geometry set
  expect_set_def("T1: Mod-Geo", {0.0f});
  expect_span({2, 2, 2, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0}, 0.0f);
  EXPECT_EQ(rint(), -1);  // no measured geometry
  EXPECT_EQ(rint(), 1);   // set 1 again, in the per-set block
  EXPECT_EQ(rint(), 0);   // no model variable on it
  EXPECT_EQ(rint(), 0);
  EXPECT_EQ(rint(), 2);
  expect_set_def("T2: Mod-Var", {0.0f, 1.0f, 2.0f});
  EXPECT_EQ(rint(), 1);
  // The second word agrees with the span's mode after set-up: 1 for the variable here and 2 for
  // the static geometry above.
  expect_span({2, 1, 2, 1, 0, 1, 0, 0, 1, 1, 1, 1, 1}, 0.0f);
  EXPECT_EQ(rint(), 0);
  EXPECT_EQ(lp().pending_bytes(), 0);
}

TEST_F(TimeCommands, GetTimeStepsMeasuredGeometryAnsweredNoEndsItsBlock) {
  geometry_series.has_measured = 1;
  ccsint(lp().peer(), 0);  // model geometry: no set definition
  ccsint(lp().peer(), 0);  // measured geometry: nothing more
  ccsint(lp().peer(), 0);  // set 1
  get_time_steps();
  // These three are the status, the number of usable sets and the model geometry's set. No
  // definition follows, because the first answer was no.
  EXPECT_EQ(rint(), 1);
  EXPECT_EQ(rint(), 1);
  EXPECT_EQ(rint(), 1);
  expect_span({2, 2, 2, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0}, 0.0f);  // sent whatever the answer
  EXPECT_EQ(rint(), 1);                                        // the measured geometry took the model geometry's set
  EXPECT_EQ(rint(), 1);
  EXPECT_EQ(rint(), 0);
  EXPECT_EQ(rint(), 0);
  EXPECT_EQ(lp().pending_bytes(), 0);
}

TEST_F(TimeCommands, GetTimeStepsFailedSetUpRepliesMinusOne) {
  // The times run backwards, so the span set-up fails. No client answers are queued, as the
  // command replies -1 and asks nothing.
  make_set(2, {1.0f, 0.5f});
  testing::internal::CaptureStderr();
  get_time_steps();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("initializing time set spans"), std::string::npos);
  EXPECT_EQ(rint(), -1);
  EXPECT_EQ(lp().pending_bytes(), 0);
}

TEST_F(TimeCommands, ActiveTimeReportsEveryUser) {
  static_case_with_scalar();
  // The span set-up has to come first, since it gives the spans the policies that set_active_time
  // searches with. The "get time steps" command runs it itself.
  ASSERT_EQ(init_tset_spans(), 0);
  ccsflt(lp().peer(), 0.5f);
  testing::internal::CaptureStdout();
  set_active_time();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "                    ==>Time: 0.500000\r\n");
  EXPECT_FLOAT_EQ(active_sim_time, 0.5f);
  EXPECT_EQ(rint(), 2);
  EXPECT_EQ(rint(), 1);
  // The geometry has one step and stays at time 0.0, while the variable is interpolated between
  // its steps at 0.0 and 1.0 and reports 0.5 further down.
  EXPECT_FLOAT_EQ(rflt(), 0.0f);
  EXPECT_EQ(rint(), -1);
  EXPECT_EQ(rint(), 1);
  EXPECT_EQ(rint(), 0);
  EXPECT_EQ(rint(), 0);
  EXPECT_EQ(rint(), 2);
  EXPECT_EQ(rint(), 1);
  EXPECT_FLOAT_EQ(rflt(), 0.5f);
  EXPECT_EQ(rint(), 0);
  EXPECT_EQ(lp().pending_bytes(), 0);
}

TEST_F(TimeCommands, ActiveTimeUndefinedOrWithoutGeometryRepliesZero) {
  static_case_with_scalar();
  ASSERT_EQ(init_tset_spans(), 0);
  // An undefined time is a valid request: it is printed as such and answered with a single 0, with
  // no set blocks after it.
  ccsflt(lp().peer(), undef_value);
  testing::internal::CaptureStdout();
  set_active_time();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "                    ==>Time: Undefined\r\n");
  EXPECT_EQ(rint(), 0);
  EXPECT_EQ(lp().pending_bytes(), 0);

  // Taking the steps away after the set-up leaves a defined time with no geometry to apply it to.
  // The client sees the same single 0, and the reason goes to stderr.
  tset_of(1)->nsteps = 0;
  ccsflt(lp().peer(), 1.0f);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  set_active_time();
  testing::internal::GetCapturedStdout();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Undefined model-geometry time set"), std::string::npos);
  EXPECT_EQ(rint(), 0);
  EXPECT_EQ(lp().pending_bytes(), 0);
}

TEST_F(TimeCommands, ActiveTimeMeasuredGeometryIdAndTime) {
  geometry_series.has_measured = 1;
  ASSERT_EQ(init_tset_spans(), 0);
  ccsflt(lp().peer(), 0.0f);
  testing::internal::CaptureStdout();
  set_active_time();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(rint(), 1);
  EXPECT_EQ(rint(), 1);
  EXPECT_FLOAT_EQ(rflt(), 0.0f);
  // When a measured geometry exists, its set id is followed by its time. Without one, the reply is
  // -1 and no time is sent.
  EXPECT_EQ(rint(), 1);  // measured geometry shares set 1
  EXPECT_FLOAT_EQ(rflt(), 0.0f);
  EXPECT_EQ(rint(), 1);
  EXPECT_EQ(rint(), 0);
  EXPECT_EQ(rint(), 0);
  EXPECT_EQ(lp().pending_bytes(), 0);
}

TEST_F(TimeCommands, TimeCyclesRepeatAndReturn) {
  TSET* s = make_set(2, {0.0f, 1.0f, 3.0f});
  // A repeated cycle starts where the previous one ended, so its first step is not stored twice: 3
  // + 2 = 5 steps. The second cycle is shifted by the length 3.0, which turns 1.0 and 3.0 into 4.0
  // and 6.0.
  ccsint(lp().peer(), 2);
  set_num_time_cycles();
  ASSERT_EQ(s->nsteps, 5);
  EXPECT_EQ(std::vector<float>(s->sim_times.begin(), s->sim_times.begin() + 5),
            (std::vector<float>{0.0f, 1.0f, 3.0f, 4.0f, 6.0f}));
  EXPECT_EQ(tset_of(1)->nsteps, 1);  // one step: nothing to repeat
  ccsint(lp().peer(), 1);
  set_num_time_cycles();
  ASSERT_EQ(s->nsteps, 3);
  EXPECT_EQ(std::vector<float>(s->sim_times.begin(), s->sim_times.begin() + 3), (std::vector<float>{0.0f, 1.0f, 3.0f}));
  // A count of 0 acts like 1.
  ccsint(lp().peer(), 0);
  set_num_time_cycles();
  EXPECT_EQ(s->nsteps, 3);
  EXPECT_EQ(s->cycles, 1);

  // Three steps repeated this often would need 3 + 2 * (2^30 - 1) = 2147483649 steps, which is
  // past the range of a 32-bit int.
  ccsint(lp().peer(), 1 << 30);  // a repeat count no set can hold is refused, set unchanged
  testing::internal::CaptureStderr();
  set_num_time_cycles();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Setting sim-time array to"), std::string::npos);
  EXPECT_EQ(s->nsteps, 3);
  EXPECT_EQ(s->cycles, 1);
  EXPECT_EQ(lp().pending_bytes(), 0);
}

TEST_F(TimeCommands, TimespanInfoSetsPoliciesUntilNextSetUp) {
  static_case_with_scalar();
  ASSERT_EQ(init_tset_spans(), 0);
  const int vals[3] = {0, 3, 0};
  // The message is an entry count, then for each entry a set id, usage bits and an array with the
  // before, mode and after policies.
  ccsint(lp().peer(), 3);
  ccsint(lp().peer(), 2);
  ccsint(lp().peer(), TUSE_MODEL | TUSE_VARIABLE);
  ccsiar(lp().peer(), vals, 3);
  ccsint(lp().peer(), 200);  // no such set: ignored
  // The ignored entry still has to be read to its end, otherwise the third entry would be taken
  // from the wrong place in the stream.
  ccsint(lp().peer(), TUSE_MODEL | TUSE_VARIABLE);
  ccsiar(lp().peer(), vals, 3);
  ccsint(lp().peer(), 1);
  // The usage bits pick the span. With the geometry bit the policies go to geom_tspans[0], and
  // with the variable bit they go to the set's modl_span.
  ccsint(lp().peer(), TUSE_MODEL | TUSE_GEOMETRY);
  ccsiar(lp().peer(), vals, 3);
  testing::internal::CaptureStderr();
  set_timespan_info();
  testing::internal::GetCapturedStderr();
  // This is a reference into the set, so the checks after the second set-up see the values put
  // back there.
  TSPAN& p = tset_of(2)->modl_span;
  EXPECT_EQ(p.before, 0);
  EXPECT_EQ(p.mode, 3);
  EXPECT_EQ(p.after, 0);
  EXPECT_EQ(geom_tspans[0].mode, 3);
  EXPECT_EQ(lp().pending_bytes(), 0);

  ASSERT_EQ(init_tset_spans(), 0);  // what "get time steps" runs first
  EXPECT_EQ(p.before, 2);
  EXPECT_EQ(p.mode, 1);
  EXPECT_EQ(geom_tspans[0].mode, 2);
}

TEST_F(TimeCommands, SendVarTsetIdChecksTheIndex) {
  int v = static_case_with_scalar();
  ccsint(lp().peer(), v);
  send_var_tset_id();
  EXPECT_EQ(rint(), 2);
  // Zero, an index beyond the table, a negative one and a very large one are all answered with -1,
  // and the link stays usable for the next request.
  for (int bad : {0, 99, -5, 1 << 30}) {
    ccsint(lp().peer(), bad);
    testing::internal::CaptureStderr();
    send_var_tset_id();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(rint(), -1);
  }
  EXPECT_EQ(lp().pending_bytes(), 0);
}

// A fraction must exceed one half to round up: 2.5 stays at 2 and 2.6 becomes 3. A value too large
// for an int is reported through ok, and the number returned with it is not checked.
TEST(AttachStepNumber, RoundsAboveHalf) {
  bool ok = false;
  EXPECT_EQ(attach_step_number(2.4f, &ok), 2);
  EXPECT_TRUE(ok);
  EXPECT_EQ(attach_step_number(1.0f, &ok), 1);
  EXPECT_EQ(attach_step_number(2.5f, &ok), 2);
  EXPECT_EQ(attach_step_number(2.6f, &ok), 3);
  attach_step_number(3.0e30f, &ok);
  EXPECT_FALSE(ok);
}

class AttachMode : public TimeCommands {
 protected:
  void SetUp() override {
    TimeCommands::SetUp();
    ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
    ASSERT_FALSE(dir_.path().empty());
    // Script and marker names are relative, so the server finds them only if the working directory
    // is the temporary one.
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    // Script n leaves a marker and makes step n+1 available; written without the
    // execute bit, which the server sets itself. Script 2 has no interpreter line.
    for (int n = 1; n <= 3; ++n) {
      // The number is padded to five digits, as in time00002_system.
      char name[32];
      std::snprintf(name, sizeof name, "time%.5d_system", n);
      std::FILE* f = std::fopen(name, "w");
      ASSERT_NE(f, nullptr);
      if (n != 2) std::fprintf(f, "#!/bin/sh\n");
      std::fprintf(f, ": > ran%d\n: > time%.5d_available\n", n, n + 1);
      std::fclose(f);
      chmod(name, 0644);
    }
    attach_mode = 1;
  }
  void TearDown() override {
    attach_mode = 0;
    // The old directory is restored while the temporary one still exists, because dir_ is
    // destroyed after TearDown.
    EXPECT_EQ(chdir(old_cwd_), 0);
    TimeCommands::TearDown();
  }
  static bool exists(const char* name) { return access(name, F_OK) == 0; }
  // Files left by an earlier run would satisfy a later wait or make a script seem to have run, so
  // they are removed between runs.
  static void clear_files() {
    for (const char* n : {"ran1", "ran2", "ran3", "time00002_available", "time00003_available", "time00004_available"})
      unlink(n);
  }
  // The reply's content does not matter here, but it is read off so that the next run starts with
  // an empty link.
  void run(float t) {
    ccsflt(lp().peer(), t);
    testing::internal::CaptureStdout();
    set_active_time();
    testing::internal::GetCapturedStdout();
    while (lp().pending_bytes() > 0) rint();
  }

  char old_cwd_[4096] = {};
  test::TempDir dir_;
};

TEST_F(AttachMode, RunsThePreviousStepsScriptAndWaitsForTheStep) {
  run(2.4f);  // script 2, waits for 3 (which script 2 makes)
  EXPECT_TRUE(exists("ran2"));
  EXPECT_FALSE(exists("ran1"));
  EXPECT_TRUE(exists("time00003_available"));

  clear_files();
  // No script runs at step 1, so nothing else would create the file that the server waits for.
  std::fclose(std::fopen("time00002_available", "w"));
  run(1.0f);  // no script, waits for 2
  EXPECT_FALSE(exists("ran1"));
  EXPECT_FALSE(exists("ran2"));

  clear_files();
  // Exactly one half stays at step 2, so script 2 runs again and not script 3.
  run(2.5f);
  EXPECT_TRUE(exists("ran2"));
  EXPECT_FALSE(exists("ran3"));

  clear_files();
  run(2.6f);  // script 3, waits for 4
  EXPECT_TRUE(exists("ran3"));
  EXPECT_FALSE(exists("ran2"));
  EXPECT_TRUE(exists("time00004_available"));
}

}  // namespace
}  // namespace varnix
