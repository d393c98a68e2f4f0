// "read meas" and "build measured part" on the link pair, the rebuild of the measured part
// at every time change (particles matched by id, positions interpolated), the matching
// itself against the list walk it replaces, and the archive section "measured_data".
#include "server/native/measured_part.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "server/core/archive_frame.h"
#include "server/core/platform_pool.h"
#include "server/core/wire.h"
#include "server/native/case_file.h"
#include "server/native/dataset_files.h"
#include "server/native/file_sets.h"
#include "server/native/measured_section.h"
#include "server/results/results_update.h"
#include "server/results/variable_commands.h"
#include "server/results/variable_download.h"
#include "server/store/part_delete.h"
#include "server/store/pvar.h"
#include "server/store/scratch_pool.h"
#include "server/store/variables.h"
#include "tests/native/measured_fixture.h"
#include "tests/store/time_fixtures.h"
#include "tests/support/client_process.h"
#include "tests/support/link_pair.h"
#include "tests/support/test_parts.h"

namespace varnix {
namespace {

using test::FileForm;
using test::Particle;
using test::particles;

std::string capture_err_of(const std::function<void()>& f) {
  ::testing::internal::CaptureStderr();
  f();
  return ::testing::internal::GetCapturedStderr();
}

// ---- "read meas" ----------------------------------------------------------------------

class ReadMeas : public test::MeasuredCase {
 protected:
  // "read meas" on the link: the change flag and the status.
  std::pair<int, int> command(const std::string& name) {
    error_state = 0;  // as the dispatcher leaves it after each command
    test::LinkPair lp;
    ccsstr(lp.peer(), name.c_str(), 0);
    read_meas_comm();
    int flag = -1, status = -1;
    ccrint(lp.peer(), 1, &flag);
    ccrint(lp.peer(), 1, &status);
    EXPECT_EQ(lp.pending_bytes(), 0);
    return {flag, status};
  }
  void files(const std::vector<std::string>& names) {
    for (const std::string& n : names)
      dir.put(n, n.find(".mgeo") != std::string::npos ? test::measured_geometry(FileForm::Ascii, particles({1}, 0.0f))
                                                      : test::measured_values(FileForm::Ascii, {1.0f}));
  }
};

TEST_F(ReadMeas, ThreeStepsWithAScalarAndAVector) {
  files({"m0.mgeo", "m1.mgeo", "m2.mgeo", "t0.scl", "t1.scl", "t2.scl", "u0.vec", "u1.vec", "u2.vec"});
  dir.put("m.res", results("m*.mgeo", {"0.0", "1.0", "2.5"}, {"t*.scl temperature"}, {"u*.vec"}));
  EXPECT_EQ(command("m.res"), (std::pair<int, int>{1, 0}));

  EXPECT_STREQ(meas_geom_pattern, "m*.mgeo");
  EXPECT_EQ(Meas_change, CONN_CHANGE);
  const TSET* e = tset_of(geom_tset_ids[1]);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->nsteps, 3);
  EXPECT_EQ(e->sim_times[2], 2.5f);
  EXPECT_EQ(e->fname_start, 0);
  EXPECT_EQ(e->fname_incr, 1);
  const int t = var_named("temperature"), u = var_named("mvector_number_0");
  ASSERT_GT(t, 0);
  ASSERT_GT(u, 0);
  for (auto [v, type, file] : {std::tuple{t, SCALAR, "t*.scl"}, std::tuple{u, VECTOR, "u*.vec"}}) {
    const FVAR& f = *var_entry(v);
    EXPECT_EQ(f.type, type);
    EXPECT_EQ(f.origin & ORIGIN_MEASURED, static_cast<uint32_t>(ORIGIN_MEASURED));
    EXPECT_EQ(static_cast<int>(f.vref), PER_NODE);
    EXPECT_EQ(static_cast<int>(f.meas.tset), geom_tset_ids[1]);
    EXPECT_EQ(static_cast<int>(f.meas.fset), 0);
    EXPECT_STREQ(f.meas.r->vf_fname, file);
  }
  // Several steps over a model of one step: "Analysis_Time" follows the measured times.
  EXPECT_GT(var_named("Analysis_Time"), 0);

  // The results file, a geometry entry per step (the flag says the particles change), and
  // an entry per step of each variable; the first file of each series gives its first line.
  const std::vector<std::string> names = {"m.res",  "m0.mgeo", "m1.mgeo", "m2.mgeo", "t0.scl",
                                          "t1.scl", "t2.scl",  "u0.vec",  "u1.vec",  "u2.vec"};
  ASSERT_EQ(Q_files.count, static_cast<int>(names.size()));
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(Q_files.entries[i].name, names[i]);
    EXPECT_GT(Q_files.entries[i].size, 0) << names[i];
  }
  const std::vector<std::string> desc = {
      "# measured particles", "# of the test", "1 1 1", "3", "---Time Values---", "0 1", "m*.mgeo",
      "t*.scl temperature",   "u*.vec"};
  ASSERT_EQ(Q_files.entries[0].line_count, static_cast<int>(desc.size()));
  for (size_t l = 0; l < desc.size(); ++l) EXPECT_EQ(std::string(Q_files.entries[0].f_desc[l].data()), desc[l]);
  EXPECT_EQ(Q_files.entries[1].line_count, 1);
  EXPECT_STREQ(Q_files.entries[1].f_desc[0].data(), "measured particles");
  EXPECT_EQ(Q_files.entries[2].line_count, 0);
  EXPECT_STREQ(Q_files.entries[4].f_desc[0].data(), "measured values");
}

TEST_F(ReadMeas, OneStepHasNoFileNumbersAndNoTimeConstant) {
  files({"m.mgeo", "t.scl"});
  dir.put("m.res", results("m.mgeo", {"0.5"}, {"t.scl"}, {}, 0));
  EXPECT_EQ(command("m.res"), (std::pair<int, int>{0, 0}));
  const TSET* e = tset_of(geom_tset_ids[1]);
  EXPECT_EQ(e->nsteps, 1);
  EXPECT_EQ(e->fname_start, 0);
  EXPECT_EQ(e->fname_incr, 0);
  EXPECT_EQ(geom_tspans[1].cur_time, 0.5f);
  EXPECT_EQ(var_named("Analysis_Time"), -1);
  ASSERT_EQ(Q_files.count, 3);
  EXPECT_STREQ(Q_files.entries[1].name, "m.mgeo");
  EXPECT_STREQ(Q_files.entries[2].name, "t.scl");
  EXPECT_GT(var_named("mscalar_number_0"), 0);
}

TEST_F(ReadMeas, MeasuredTimesThatDoNotCoverTheModelsMakeTheParticlesChange) {
  files({"m0.mgeo", "m1.mgeo"});
  test::fill_sim_times(geom_tset_ids[0], {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  dir.put("m.res", results("m*.mgeo", {"2", "10"}, {}, {}, 0));
  EXPECT_EQ(command("m.res"), (std::pair<int, int>{1, 0}));
  EXPECT_EQ(Meas_change, CONN_CHANGE);
  EXPECT_EQ(var_named("Analysis_Time"), -1) << "the model's times give the time constant";
  dir.put("m.res", results("m*.mgeo", {"0", "10"}, {}, {}, 0));
  EXPECT_EQ(command("m.res"), (std::pair<int, int>{0, 0}));
}

TEST_F(ReadMeas, BadResultsFilesAreRefusedWithTheirStatus) {
  files({"m0.mgeo", "m1.mgeo"});
  struct Bad {
    const char* name;
    std::string text;
    int status;
    const char* message;
  } const cases[] = {
      {"times not increasing", results("m*.mgeo", {"1.0", "1.0", "2.0"}), 14,
       "Non-increasing time value for time step 1"},
      {"only comments", "# nothing\n\n   \n", 3, "ends before its counts line"},
      {"cut before the times", "0 0 1\n1\n", 3, "ends before its time values"},
      {"cut in the times", "0 0 1\n3\n0.0 1.0\n", 3, "ends before its time values"},
      {"cut before the file numbers", "0 0 1\n2\n0 1\n", 3, "ends before its file numbers"},
      {"cut before the geometry", "0 0 1\n2\n0 1\n0 1\n# no pattern\n", 3, "ends before its geometry file name"},
      {"cut in the variables", "1 1 1\n2\n0 1\n0 1\nm*.mgeo\nt*.scl\n", 3, "ends before its vector variables"},
      {"more steps than the file holds", "0 0 1\n1000000\n0 1\n", 3, "Invalid number of measured time steps"},
      {"negative variable count", "-1 0 1\n2\n0 1\n0 1\nm*.mgeo\n", 3, "Invalid numbers of measured scalars"},
      {"missing geometry", results("g*.mgeo", {"0", "1"}), 2, "opening one or more measured geometry files"},
  };
  for (const Bad& b : cases) {
    SCOPED_TRACE(b.name);
    dir.put("bad.res", b.text);
    std::pair<int, int> r;
    const std::string err = capture_err_of([&] { r = command("bad.res"); });
    EXPECT_EQ(r.second, b.status);
    EXPECT_NE(err.find(b.message), std::string::npos) << err;
  }
  EXPECT_EQ(command("absent.res").second, 2);
  // A case file names its measured data itself: nothing is read.
  select_data_type(DATA_TYPE_CASE);
  EXPECT_EQ(command("absent.res").second, 0);
}

// ---- The measured part over time ------------------------------------------------------

class MeasuredPart : public test::MeasuredCase {
 protected:
  void SetUp() override {
    MeasuredCase::SetUp();
    set_node_id_mode(IDS_GIVEN, 0);
  }
  // "build measured part" on the link: the status.
  int build(int number, float t) {
    error_state = 0;
    set_active_time_backside(t);
    test::LinkPair lp;
    ccsint(lp.peer(), number);
    build_measured_part_comm();
    int status = -1;
    ccrint(lp.peer(), 1, &status);
    return status;
  }
  // Two steps at times 0 and 1 (the particles change), in the given form.
  void two_steps(const std::vector<int>& left, const std::vector<int>& right, FileForm form = FileForm::Ascii) {
    steps(form, {particles(left, 0.0f), particles(right, 10.0f)});
    ASSERT_EQ(read_meas(results("m*.mgeo", {"0", "1"})), 0);
  }
};

// The pairs of left ids 5 7 9 and right ids 9 5: 5 (left 0, right 1), 9 (left 2, right 0).
const std::vector<Particle> kHalfWay = {{5, 5.5f, 11.0f, -5.0f}, {9, 6.0f, 12.0f, -9.0f}};

TEST_F(MeasuredPart, ParticlesAreMatchedByIdAndInterpolated) {
  for (FileForm form : {FileForm::Ascii, FileForm::CBinary, FileForm::FortranBinary}) {
    SCOPED_TRACE(static_cast<int>(form));
    SetUp();
    two_steps({5, 7, 9}, {9, 5}, form);
    ASSERT_EQ(build(7, 0.5f), 0);
    EXPECT_EQ(Meas_BinC, test::binc_of(form));
    EXPECT_EQ(nodes(), kHalfWay);
    ASSERT_EQ(between_count, 2);
    EXPECT_EQ((std::vector<int>{Between_info.id[0], Between_info.left[0], Between_info.right[0], Between_info.id[1],
                                Between_info.left[1], Between_info.right[1]}),
              (std::vector<int>{5, 0, 1, 9, 2, 0}));
    const PART& p = part();
    EXPECT_EQ(p.part_type, MEASURED_PART_TYPE);
    EXPECT_STREQ(p.description, "Measured/particle Part");
    EXPECT_EQ(p.dimension_state, 1);
    EXPECT_EQ(p.loaded, 1);
    EXPECT_EQ(p.geom_time, 0.5f);
    EXPECT_EQ(meas_num_particles, 2);
    for (int i = 0; i <= p.nnode; ++i) EXPECT_EQ(p.fnode_map[static_cast<size_t>(i)], i);
    EXPECT_EQ(measured_part_number, 7);
    TearDown();
  }
}

TEST_F(MeasuredPart, EachTimeTakesTheFilesAroundIt) {
  two_steps({5, 7, 9}, {9, 5});
  ASSERT_EQ(build(7, 0.5f), 0);
  const std::vector<Particle> left = particles({5, 7, 9}, 0.0f), right = particles({9, 5}, 10.0f);
  struct At {
    float t;
    std::vector<Particle> want;
  } const times[] = {
      {0.005f, left},    // within the step's tolerance: the left file alone
      {0.995f, right},   // within the next step's: that file alone
      {0.5f, kHalfWay},  // half way
      {0.75f, {{5, 8.25f, 16.5f, -5.0f}, {9, 8.0f, 16.0f, -9.0f}}},
  };
  for (const At& a : times) {
    SCOPED_TRACE(a.t);
    ASSERT_EQ(rebuild_at(a.t), 0);
    EXPECT_EQ(nodes(), a.want);
    EXPECT_EQ(part().geom_changed, 0);
  }
  // Before the first measured time there is none: the part is emptied, and filled again
  // at the next defined time.
  ASSERT_EQ(rebuild_at(-1.0f), 0);
  EXPECT_EQ(part().nnode, 0);
  EXPECT_EQ(part().geom_changed, 1);
  EXPECT_EQ(meas_num_particles, 0);
  ASSERT_EQ(rebuild_at(0.5f), 0);
  EXPECT_EQ(nodes(), kHalfWay);
}

TEST_F(MeasuredPart, AnUnchangedStepReadsNoFile) {
  two_steps({5, 7, 9}, {9, 5});
  ASSERT_EQ(build(7, 0.5f), 0);
  for (const char* f : {"m0.mgeo", "m1.mgeo"}) std::remove(dir.file(f).c_str());
  EXPECT_EQ(rebuild_at(0.5f), 0);
  EXPECT_EQ(nodes(), kHalfWay);
  // A new step needs the files: the part keeps its particles until they can be read.
  const std::string err = capture_err_of([&] { EXPECT_EQ(rebuild_at(0.25f), 2); });
  EXPECT_NE(err.find("getting measured step info"), std::string::npos) << err;
  EXPECT_EQ(nodes(), kHalfWay);
  steps(FileForm::Ascii, {particles({5, 7, 9}, 0.0f), particles({9, 5}, 10.0f)});
  EXPECT_EQ(rebuild_at(0.25f), 0);
  EXPECT_EQ(nodes(), (std::vector<Particle>{{5, 2.75f, 5.5f, -5.0f}, {9, 4.0f, 8.0f, -9.0f}}));
}

TEST_F(MeasuredPart, TheResultsUpdateRebuildsThePartWhereverItsSlotMoved) {
  two_steps({5, 7, 9}, {9, 5});
  ASSERT_GE(test::make_test_part(3, {{0, 0, 0}}), 0);
  ASSERT_EQ(build(7, 0.0f), 0);
  EXPECT_EQ(measured_part_slot, 1);
  int gone = -1;
  delete_part(3, &gone);
  EXPECT_EQ(measured_part_slot_now(), 0);
  error_state = 0;
  set_active_time_backside(0.5f);
  ASSERT_EQ(update_results(), 0);
  EXPECT_EQ(nodes(), kHalfWay);
}

TEST_F(MeasuredPart, ANewDataSetOrANewPartIsMatchedAfresh) {
  two_steps({5, 7, 9}, {9, 5});
  ASSERT_EQ(build(7, 0.5f), 0);
  EXPECT_EQ(last_matched_step, 0.5f);
  // A case read forgets the matching too.
  capture_err_of([] { EXPECT_EQ(readvarnix_casefile("absent.case"), -1); });
  EXPECT_EQ(last_matched_step, -1.0f);
  last_matched_step = 0.5f;
  // Another data set, the same time: a new part shows the new particles, not the pairs
  // matched for the last one.
  steps(FileForm::CBinary, {particles({1, 2}, 100.0f), particles({2, 1}, 200.0f)});
  ASSERT_EQ(read_meas(results("m*.mgeo", {"0", "1"})), 0);
  EXPECT_EQ(last_matched_step, -1.0f);
  ASSERT_EQ(build(8, 0.5f), 0);
  EXPECT_EQ(nodes(), (std::vector<Particle>{{1, 150.5f, 301.0f, -1.0f}, {2, 150.5f, 301.0f, -2.0f}}));
}

TEST_F(MeasuredPart, SingleFileTransientParticlesAreReadFromEachStepsMarker) {
  // One measured file holds both steps (the kind record once, at its start), whatever the
  // kind of the model's files; the particles keep their order and move.
  for (FileForm form : {FileForm::Ascii, FileForm::CBinary, FileForm::FortranBinary}) {
    SCOPED_TRACE(static_cast<int>(form));
    SetUp();
    ASSERT_EQ(single_file_case(form, {particles({5, 7, 9}, 0.0f), particles({5, 7, 9}, 10.0f)}, {{1, 2, 3}, {3, 4, 5}}),
              1);
    ASSERT_EQ(single_file_flag, 1);
    ASSERT_EQ(Meas_change, COORD_CHANGE);
    set_node_id_mode(IDS_GIVEN, 0);
    ASSERT_EQ(build(7, 0.5f), 0);
    EXPECT_EQ(Meas_BinC, test::binc_of(form));
    EXPECT_EQ(nodes(),
              (std::vector<Particle>{{5, 5.0f, 10.0f, -5.0f}, {7, 6.0f, 12.0f, -7.0f}, {9, 7.0f, 14.0f, -9.0f}}));
    ASSERT_EQ(rebuild_at(1.0f), 0);
    EXPECT_EQ(nodes(), particles({5, 7, 9}, 10.0f));
    TearDown();
  }
}

TEST_F(MeasuredPart, CoordinatesOnlyChangeKeepsTheParticlesInFileOrder) {
  std::vector<int> ten(10), eleven(11);
  for (int i = 0; i < 11; ++i) (i < 10 ? ten[static_cast<size_t>(i)] : eleven[10]) = 100 + i;
  std::copy(ten.begin(), ten.end(), eleven.begin());
  steps(FileForm::CBinary, {particles(ten, 0.0f), particles(ten, 4.0f), particles(eleven, 8.0f)});
  ASSERT_EQ(read_meas(results("m*.mgeo", {"0", "1", "2"})), 0);
  set_measured_change(COORD_CHANGE);
  ASSERT_EQ(build(7, 0.25f), 0);
  const std::vector<Particle> got = nodes();
  ASSERT_EQ(got.size(), 10u);
  EXPECT_EQ(got[3], (Particle{103, 4.0f, 8.0f, -103.0f}));
  // 10 particles, then 11: the rebuild fails and the part keeps what it had.
  const std::string err = capture_err_of([&] { EXPECT_EQ(rebuild_at(1.5f), 14); });
  EXPECT_NE(err.find("Invalid left(10) != right(11) changing measured coords"), std::string::npos) << err;
  EXPECT_EQ(nodes(), got);
  // Without node ids in the model the part has none, and still maps every node to itself.
  set_node_id_mode(IDS_OFF, 0);
  ASSERT_EQ(build(9, 2.0f), 0);
  EXPECT_EQ(part().nnode, 11);
  EXPECT_TRUE(part().nodeid.empty());
  for (int i = 0; i <= 11; ++i) EXPECT_EQ(part().fnode_map[static_cast<size_t>(i)], i);
}

TEST_F(MeasuredPart, ALongListIsBlendedOnThePoolAsItWouldBeAlone) {
  // Pieces of the blend go to the worker pool; each node is the serial run's.
  std::vector<int> left(70000), right;
  for (size_t i = 0; i < left.size(); ++i) left[i] = static_cast<int>(i) + 1;
  for (size_t i = left.size(); i-- > 0;)
    if (i % 7 != 3) right.push_back(left[i]);
  two_steps(left, right, FileForm::CBinary);
  std::vector<Particle> alone, pooled;
  const int had = plat_pool_size();
  for (int threads : {1, 4}) {
    plat_pool_set_size(threads);
    ASSERT_EQ(build(threads, 0.3f), 0);
    (threads == 1 ? alone : pooled) = nodes();
  }
  plat_pool_set_size(had);
  ASSERT_EQ(alone.size(), right.size());
  EXPECT_EQ(alone, pooled);
  // Particle 1 comes first in the left file and last in the right one.
  const float q = 10.0f + static_cast<float>(right.size() - 1);
  EXPECT_EQ(alone[0], (Particle{1, q * 0.3f, 2.0f * q * 0.3f, -1.0f}));
}

TEST_F(MeasuredPart, FailuresOfTheBuildAreReported) {
  two_steps({5, 7, 9}, {9, 5});
  ASSERT_GE(test::make_test_part(3, {{0, 0, 0}}), 0);
  std::string err = capture_err_of([&] { EXPECT_EQ(build(3, 0.5f), ERR_INVALID_ARGUMENT); });
  EXPECT_NE(err.find("Part number 3 is not free for the measured part"), std::string::npos) << err;
  EXPECT_EQ(capture_err_of([&] { EXPECT_EQ(build(MAXPART, 0.5f), ERR_INVALID_ARGUMENT); }).empty(), false);
  EXPECT_EQ(part_count, 1);
  // The right file lacks its label: the matching fails, the new part stays without particles.
  dir.put("m1.mgeo", test::measured_geometry(FileForm::Ascii, particles({9, 5}, 10.0f), {"", true, "particles"}));
  err = capture_err_of([&] { EXPECT_EQ(build(7, 0.5f), ERR_READ); });
  EXPECT_NE(err.find("getting measured step info"), std::string::npos) << err;
  EXPECT_NE(err.find("Reading 1st 3 header lines of (right) meas file(1) for nids"), std::string::npos) << err;
  ASSERT_GE(measured_part_slot_now(), 0);
  EXPECT_EQ(part().nnode, 0);
  // Mended, the next update reads the files again.
  dir.put("m1.mgeo", test::measured_geometry(FileForm::Ascii, particles({9, 5}, 10.0f)));
  EXPECT_EQ(rebuild_at(0.5f), 0);
  EXPECT_EQ(nodes(), kHalfWay);
  // A failure once the part's own file is read deletes the part.
  set_measured_change(NO_CHANGE);
  dir.put("m0.mgeo", test::measured_geometry(FileForm::Ascii, particles({5}, 0.0f)).substr(0, 60));
  err = capture_err_of([&] { EXPECT_EQ(build(8, 0.0f), ERR_READ); });
  EXPECT_NE(err.find("Reading 1st 3 header lines of (left) meas file(0) for coords:\nm*.mgeo"), std::string::npos)
      << err;
  EXPECT_EQ(part_slot(8), -1);
  EXPECT_EQ(part_count, 2);
}

// ---- The matching ---------------------------------------------------------------------

// The list walk that the hash replaces: for each left particle in file order, the first
// right particle of its id still in the list, which is then unlinked.
std::vector<std::array<int, 3>> list_walk(const std::vector<int>& left, const std::vector<int>& right) {
  std::vector<int> list(right.size());
  for (size_t i = 0; i < right.size(); ++i) list[i] = static_cast<int>(i);
  std::vector<std::array<int, 3>> out;
  for (size_t i = 0; i < left.size(); ++i)
    for (size_t k = 0; k < list.size(); ++k)
      if (right[static_cast<size_t>(list[k])] == left[i]) {
        out.push_back({left[i], static_cast<int>(i), list[k]});
        list.erase(list.begin() + static_cast<long>(k));
        break;
      }
  return out;
}

std::vector<std::array<int, 3>> hashed(const std::vector<int>& left, const std::vector<int>& right) {
  grow_between_info(static_cast<int>(std::max(left.size(), right.size())), "first", "again");
  std::vector<int32_t> work(static_cast<size_t>(match_work_ints(static_cast<int>(right.size()))));
  const int n = match_particles_by_id(left.data(), static_cast<int>(left.size()), right.data(),
                                      static_cast<int>(right.size()), work.data());
  std::vector<std::array<int, 3>> out;
  for (int k = 0; k < n; ++k)
    out.push_back({Between_info.id[static_cast<size_t>(k)], Between_info.left[static_cast<size_t>(k)],
                   Between_info.right[static_cast<size_t>(k)]});
  return out;
}

TEST(MeasuredMatching, GivesTheListWalksPairs) {
  using Pairs = std::vector<std::array<int, 3>>;
  measured_matching_reset();
  EXPECT_EQ(hashed({5, 7, 9}, {9, 5}), (Pairs{{5, 0, 1}, {9, 2, 0}}));
  // A duplicate right id is taken once; a second left particle of the id takes the other.
  EXPECT_EQ(hashed({4, 4, 4}, {4, 1, 4}), (Pairs{{4, 0, 0}, {4, 1, 2}}));
  EXPECT_EQ(hashed({}, {1}), Pairs{});
  EXPECT_EQ(hashed({1}, {}), Pairs{});
  // Ids at both ends of the int range, and left ids outside the right ones' range.
  EXPECT_EQ(hashed({INT32_MAX, 3, INT32_MIN}, {INT32_MIN, INT32_MAX}), (Pairs{{INT32_MAX, 0, 1}, {INT32_MIN, 2, 0}}));
  EXPECT_EQ(hashed({-100, 2, 100}, {1, 2, 3}), (Pairs{{2, 1, 1}}));
  // Random sets with many duplicates and negative ids, against the walk: ids from a
  // range about as wide as their count (looked up by id), and spread far apart (hashed).
  std::mt19937 rng(25);
  for (int spread : {1, 1000003}) {
    for (int round = 0; round < 200; ++round) {
      std::uniform_int_distribution<int> size(0, 60), id(-8, 20);
      std::vector<int> left(static_cast<size_t>(size(rng))), right(static_cast<size_t>(size(rng)));
      for (int& v : left) v = id(rng) * spread;
      for (int& v : right) v = id(rng) * spread;
      ASSERT_EQ(hashed(left, right), list_walk(left, right)) << spread << " " << round;
    }
  }
}

// ---- The archive section --------------------------------------------------------------

TEST_F(MeasuredPart, TheArchiveSectionRoundTripsAndRefusesDamagedCounts) {
  two_steps({5, 7, 9}, {9, 5});
  ASSERT_EQ(build(7, 0.5f), 0);
  const std::string path = dir.file("m.bkp");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_EQ(measured_data(f, BACKUP_SAVE), 1);
  std::fclose(f);
  const std::string bytes = test::slurp(path);
  // Version, pattern, 14 words and three rows of the capacity (3).
  ASSERT_EQ(bytes.size(), 4u + 255u + 14u * 4u + 3u * 3u * 4u);

  const int cap = between_capacity, binc = Meas_BinC;
  measured_matching_reset();
  measured_part_reset();
  meas_geom_pattern[0] = '\0';
  set_measured_change(NO_CHANGE);
  f = std::fopen(path.c_str(), "rb");
  ASSERT_EQ(measured_data(f, BACKUP_RESTORE), 1);
  std::fclose(f);
  EXPECT_STREQ(meas_geom_pattern, "m*.mgeo");
  EXPECT_EQ(Meas_change, CONN_CHANGE);
  EXPECT_EQ(between_count, 2);
  EXPECT_EQ(between_capacity, cap);
  EXPECT_EQ(Between_info.right[0], 1);
  EXPECT_EQ(Between_info.left[1], 2);
  EXPECT_EQ(meas_left_count, 3);
  EXPECT_EQ(meas_right_count, 2);
  EXPECT_EQ(meas_num_particles, 2);
  EXPECT_EQ(measured_part_number, 7);
  EXPECT_EQ(measured_part_created, 1);
  EXPECT_EQ(Meas_BinC, binc);
  EXPECT_EQ(last_matched_step, -1.0f);
  EXPECT_GE(Cbuf.capacity, 120) << "ASCII measured files get their buffer back";

  // Damaged words: nothing is taken from the section.
  struct Damage {
    int word;
    int32_t value;
  } const damages[] = {{12, 0x3fffffff}, {0, 4}, {1, 7}, {11, -1}, {6, -2}, {4, -1}};
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.word);
    std::string bad = bytes;
    std::memcpy(bad.data() + 4 + 255 + 4 * d.word, &d.value, 4);
    dir.put("bad.bkp", bad);
    measured_part_number = 99;
    f = std::fopen(dir.file("bad.bkp").c_str(), "rb");
    capture_err_of([&] { EXPECT_EQ(measured_data(f, BACKUP_RESTORE), -1); });
    std::fclose(f);
    EXPECT_EQ(measured_part_number, 99);
  }
  // The section read, Cbuf cannot be had: a failure, not the success code.
  scratch_pool_reset();
  f = std::fopen(path.c_str(), "rb");
  alloc_fail_after(4);  // the three rows, then Cbuf
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(measured_data(f, BACKUP_RESTORE), -1);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("Error getting Cbuf\n"), std::string::npos);
  alloc_fail_after(0);
  std::fclose(f);
  dir.put("cut.bkp", bytes.substr(0, bytes.size() - 5));
  f = std::fopen(dir.file("cut.bkp").c_str(), "rb");
  const std::string err = capture_err_of([&] { EXPECT_EQ(measured_data(f, BACKUP_RESTORE), -1); });
  std::fclose(f);
  EXPECT_NE(err.find("measured_bkup"), std::string::npos) << err;
}

// ---- Measured variables on the measured part ------------------------------------------

TEST_F(MeasuredPart, MeasuredVariablesFollowTheParticles) {
  for (FileForm form : {FileForm::Ascii, FileForm::CBinary}) {
    SCOPED_TRACE(static_cast<int>(form));
    SetUp();
    steps(form, {particles({5, 7, 9}, 0.0f), particles({9, 5}, 10.0f)});
    dir.put("t0.scl", test::measured_values(form, {50, 70, 90}));
    dir.put("t1.scl", test::measured_values(form, {190, 150}));
    dir.put("u0.vec", test::measured_values(form, {5, 0, 1, 7, 0, 1, 9, 0, 1}));
    dir.put("u1.vec", test::measured_values(form, {19, 2, 3, 15, 2, 3}));
    ASSERT_EQ(read_meas(results("m*.mgeo", {"0", "1"}, {"t*.scl temp"}, {"u*.vec velo"})), 0);
    ASSERT_EQ(build(7, 0.5f), 0);
    test::LinkPair lp;
    auto add = [&](void (*handler)(), int v) {
      ccsint(lp.peer(), v);
      handler();
      int status = -1;
      ccrint(lp.peer(), 1, &status);
      return status;
    };
    const int t = var_named("temp"), u = var_named("velo");
    ASSERT_EQ(add(add_scalar_ui, t), 0);
    ASSERT_EQ(add(add_vector_ui, u), 0);
    const PVAR* ts = values_of(&part(), t);
    const PVAR* us = values_of(&part(), u);
    ASSERT_TRUE(ts != nullptr && ts->rn && us != nullptr && us->rn);
    // Half way: particle 5 blends 50 and 150, particle 9 blends 90 and 190.
    EXPECT_FLOAT_EQ(ts->rn->sca[1], 100.0f);
    EXPECT_FLOAT_EQ(ts->rn->sca[2], 140.0f);
    EXPECT_FLOAT_EQ(us->rn->vec[1][0], 10.0f);
    EXPECT_FLOAT_EQ(us->rn->vec[2][0], 14.0f);
    EXPECT_FLOAT_EQ(us->rn->vec[2][2], 2.0f);
    // As "load scalar parts" and "load vector parts" send them (entry 0 unused).
    auto request = [&](void (*handler)(), int v) {
      ccsint(lp.peer(), 1);
      const int number = 7, rep = 3;
      ccsiar(lp.peer(), &number, 1);
      ccsiar(lp.peer(), &rep, 1);
      ccsint(lp.peer(), v);
      handler();
      int a[5][1], n = 0, total = 0;
      for (auto& row : a) ccriar(lp.peer(), 1, row, 1, &n);
      ccrint(lp.peer(), 1, &total);
      EXPECT_EQ(a[0][0], v);
      EXPECT_EQ(a[2][0], 3);
      return total;
    };
    ASSERT_EQ(request(download_scalar_parts, t), 3);
    float sca[3] = {};
    int got = 0;
    ccrscal(lp.peer(), 1, sca, 3, &got);
    EXPECT_EQ((std::vector<float>(sca, sca + 3)), (std::vector<float>{0, 100, 140}));
    ASSERT_EQ(request(download_vector_parts, u), 3);
    float vec[3][3] = {};
    ccrnvec(lp.peer(), 1, vec, 3);
    EXPECT_EQ((std::vector<float>(&vec[1][0], &vec[1][0] + 6)), (std::vector<float>{10, 1, 2, 14, 1, 2}));
    EXPECT_EQ(lp.pending_bytes(), 0);
    // At the next step the right file's particles and values.
    set_active_time_backside(1.0f);
    ASSERT_EQ(update_results(), 0);
    ts = values_of(&part(), t);
    EXPECT_FLOAT_EQ(ts->rn->sca[1], 190.0f);
    EXPECT_FLOAT_EQ(ts->rn->sca[2], 150.0f);
    TearDown();
  }
}

}  // namespace
}  // namespace varnix
