// The PLOT3D reader's results files: a solution file named directly in "read result", its
// variables loaded zone by zone into the parts in every form, function files (one per
// zone, or joined on a single-zone grid), blending between step files, the meta-file test,
// and the files that lie about themselves.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "server/native/data_paths.h"
#include "server/native/dataset_files.h"
#include "server/native/variable_loading.h"
#include "server/readers/plot3d/plot3d_coords.h"
#include "server/readers/plot3d/plot3d_grid.h"
#include "server/readers/plot3d/plot3d_parts.h"
#include "server/readers/plot3d/plot3d_results.h"
#include "server/results/results_commands.h"
#include "server/store/active_parts.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/scratch_pool.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"
#include "tests/readers/plot3d_fixture.h"
#include "tests/support/client_process.h"

namespace varnix {
namespace {

using test::FileForm;
using test::Plot3dGrid;
using test::Plot3dZone;

using test::f_of;
using test::ResultsFile;

int var_named(const char* name) {
  for (int v = 1; v <= Vsum.numvars; ++v)
    if (const FVAR* f = var_entry(v); f != nullptr && f->defined && std::strcmp(f->name, name) == 0) return v;
  return -1;
}

struct Form {
  FileForm form;
  bool foreign;
  bool crlf;
  bool dbl;
};

class Plot3dResults : public ::testing::TestWithParam<Form>, protected test::Plot3dFrame {
 protected:
  void SetUp() override {
    start();
    set_tspan_cur_step(0, 0, 0.0f);
    std::snprintf(data_dir, sizeof data_dir, "%s", dir_.path().c_str());
  }
  void TearDown() override { test::reset_all_state(); }

  void load_grid(Plot3dGrid& g) {
    g.dbl = GetParam().dbl;
    swap_bytes = GetParam().foreign ? 1 : 0;
    plot3d_grid_precision = plot3d_qr_precision = g.dbl ? 1 : 0;
    const std::vector<int> got = read_geom_of(
        dir_.put("grid.xyz", g.bytes(GetParam().form, GetParam().foreign, GetParam().crlf)), g.flags(GetParam().form));
    ASSERT_FALSE(got.empty());
    ASSERT_EQ(got.back(), 0) << log_ << out_;
  }
  std::string put(const std::string& name, ResultsFile r) {
    r.dbl = GetParam().dbl;
    return dir_.put(name, r.bytes(GetParam().form, GetParam().foreign, GetParam().crlf));
  }
  // "read result" of the file: Geom_change and the status.
  std::array<int, 2> read_result_of(const std::string& path) {
    error_state = 0;
    test::LinkPair lp;
    ccsint(lp.peer(), 1);
    ccsstr(lp.peer(), path.c_str(), static_cast<int>(path.size()));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    read_result();
    log_ = testing::internal::GetCapturedStderr();
    out_ = testing::internal::GetCapturedStdout();
    std::array<int, 2> reply{-99, -99};
    EXPECT_EQ(ccrint(lp.peer(), 1, &reply[0]), 0);
    EXPECT_EQ(ccrint(lp.peer(), 1, &reply[1]), 0);
    EXPECT_EQ(lp.pending_bytes(), 0);
    return reply;
  }
  // "create plot3d part" with 1-based ranges; ASSERTs success.
  void create(int number, std::vector<int> r9, int zone) {
    test::LinkPair lp;
    std::vector<int> zones = {zone};
    ccsint(lp.peer(), number);
    ccsiar(lp.peer(), r9.data(), static_cast<int>(r9.size()));
    ccsint(lp.peer(), 1);
    ccsiar(lp.peer(), zones.data(), 1);
    ccsint(lp.peer(), 2);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    create_plot3d_part();
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    int reply[2] = {-9, -9};
    ASSERT_EQ(ccrint(lp.peer(), 1, &reply[0]), 0);
    ASSERT_EQ(ccrint(lp.peer(), 1, &reply[1]), 0);
    ASSERT_EQ(reply[1], 0);
  }
  int activate(int v) {
    // Each command starts without an error, as the dispatcher starts it.
    error_state = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int st = act_fvar(v, 1);
    log_ = testing::internal::GetCapturedStderr();
    out_ += testing::internal::GetCapturedStdout();
    return st;
  }
  static PART& part(int number) { return *part_at(part_slot(number)); }
  static float scalar(int number, int v, int n) {
    return part(number).va[static_cast<size_t>(v)]->rn->sca[static_cast<size_t>(n)];
  }
  static const VEC3& vector(int number, int v, int n) {
    return part(number).va[static_cast<size_t>(v)]->rn->vec[static_cast<size_t>(n)];
  }
};

// Two zones, the second flat; part 1 the whole first zone, part 2 a stepped sub-range of
// the second (its node n is file node fnode_map[n]).
Plot3dGrid results_grid() {
  Plot3dGrid g;
  g.zones = {test::lattice_zone(4, 3, 2), test::lattice_zone(5, 3, 1, 10.0)};
  g.iblanked = false;
  return g;
}

TEST_P(Plot3dResults, SolutionFileNamedDirectlyLoadsZoneByZone) {
  Plot3dGrid g = results_grid();
  load_grid(g);
  create(1, {1, 4, 1, 1, 3, 1, 1, 2, 1}, 1);
  create(2, {1, 5, 2, 2, 3, 1, 1, 1, 1}, 2);
  ResultsFile q;
  q.grid = &g;
  EXPECT_EQ(read_result_of(put("flow.q", q)), (std::array<int, 2>{NO_CHANGE, 1})) << log_;
  EXPECT_EQ(out_, "  FSMACH = 0.750000\n  ALPHA  = 2.000000\n  RE     = 3000000.000000\n  TIME   = 4.500000\n\n");
  EXPECT_FLOAT_EQ(free_stream_header.fsmach, 0.75f);
  const int rho = var_named("Density"), mom = var_named("Momentum"), e = var_named("Energy");
  ASSERT_GT(rho, 0);
  ASSERT_GT(mom, 0);
  ASSERT_GT(e, 0);
  auto index = [](int v) {
    return static_cast<int>(Vars[static_cast<size_t>(v)]->modl.r->vf_flags >> PLOT3D_VAR_INDEX_SHIFT & 0xFFFFF);
  };
  EXPECT_EQ(index(rho), 1);
  EXPECT_EQ(index(mom), 2);
  EXPECT_EQ(index(e), 5);
  EXPECT_EQ(Q_files.count, 2);
  EXPECT_STREQ(Q_files.entries[1].name, (dir_.path() + "/flow.q").c_str());

  out_.clear();
  for (int v : {rho, mom, e}) ASSERT_EQ(activate(v), 0) << log_;
  // The header of the index is not printed again within the same "read result".
  EXPECT_EQ(out_, "");
  const Plot3dZone& a = g.zones[0];
  const Plot3dZone& b = g.zones[1];
  for (int n = 1; n <= a.nodes(); ++n) {
    const float f = static_cast<float>(f_of(a, static_cast<size_t>(n - 1)));
    ASSERT_FLOAT_EQ(scalar(1, rho, n), f) << n;
    ASSERT_FLOAT_EQ(scalar(1, e, n), 5 * f);
    ASSERT_FLOAT_EQ(vector(1, mom, n)[0], 2 * f);
    ASSERT_FLOAT_EQ(vector(1, mom, n)[2], 4 * f);
  }
  const PART& sub = part(2);
  ASSERT_EQ(sub.nnode, 6);
  for (int n = 1; n <= sub.nnode; ++n) {
    const int file_node = sub.fnode_map.empty() ? n : sub.fnode_map[static_cast<size_t>(n)];
    const float f = static_cast<float>(f_of(b, static_cast<size_t>(file_node - 1)));
    EXPECT_FLOAT_EQ(scalar(2, rho, n), f) << n;
    EXPECT_FLOAT_EQ(vector(2, mom, n)[1], 3 * f);
  }
}

TEST_P(Plot3dResults, FunctionFilesAndJoinedZones) {
  Plot3dGrid g = results_grid();
  load_grid(g);
  create(1, {1, 4, 1, 1, 3, 1, 1, 2, 1}, 1);
  ResultsFile fn;
  fn.grid = &g;
  fn.function = true;
  fn.nv = {3, 1};  // each zone its own count
  const std::string path = put("f.fun", fn);
  const int v = vars_merge_file(SCALAR, "F3", ORIGIN_MODEL, PER_NODE, geom_tset_ids[0], 0, path.c_str(), 0, 0, nullptr,
                                nullptr, 0, 0, 0);
  ASSERT_GT(v, 0);
  FVIN& vin = *Vars[static_cast<size_t>(v)]->modl.r;
  vin.vf_flags |= PLOT3D_FUNCTION_FILE | (3u << PLOT3D_VAR_INDEX_SHIFT);
  ASSERT_EQ(activate(v), 0) << log_;
  EXPECT_FLOAT_EQ(scalar(1, v, 7), static_cast<float>(3 * f_of(g.zones[0], 6)));

  // A single-zone grid, a file of four zones of one function each: index 3 is the third.
  Plot3dGrid one;
  one.zones = {test::lattice_zone(3, 2, 2)};
  one.multi = false;
  one.iblanked = false;
  load_grid(one);
  create(1, {1, 3, 1, 1, 2, 1, 1, 2, 1}, 1);
  Plot3dGrid four = one;
  four.zones.assign(4, one.zones[0]);
  ResultsFile joined;
  joined.grid = &four;
  joined.function = true;
  joined.nv = {1, 1, 1, 1};
  joined.zone_count = 4;
  joined.zone_shift = {100, 200, 300, 400};
  const std::string jpath = put("j.fun", joined);
  const int w = vars_merge_file(SCALAR, "J3", ORIGIN_MODEL, PER_NODE, geom_tset_ids[0], 0, jpath.c_str(), 0, 0, nullptr,
                                nullptr, 0, 0, 0);
  ASSERT_GT(w, 0);
  Vars[static_cast<size_t>(w)]->modl.r->vf_flags |= PLOT3D_FUNCTION_FILE | (3u << PLOT3D_VAR_INDEX_SHIFT);
  ASSERT_EQ(activate(w), 0) << log_;
  EXPECT_FLOAT_EQ(scalar(1, w, 5), static_cast<float>(f_of(one.zones[0], 4) + 300));
  EXPECT_EQ(Vars[static_cast<size_t>(w)]->modl.r->vf_nparts, 1);
  // Past the four zones: refused, nothing stays marked loaded.
  const int past = vars_merge_file(SCALAR, "J5", ORIGIN_MODEL, PER_NODE, geom_tset_ids[0], 0, jpath.c_str(), 0, 0,
                                   nullptr, nullptr, 0, 0, 0);
  Vars[static_cast<size_t>(past)]->modl.r->vf_flags |= PLOT3D_FUNCTION_FILE | (5u << PLOT3D_VAR_INDEX_SHIFT);
  EXPECT_NE(activate(past), 0);
}

TEST_P(Plot3dResults, FilesThatDoNotFitAreRefused) {
  Plot3dGrid g = results_grid();
  load_grid(g);
  create(1, {1, 4, 1, 1, 3, 1, 1, 2, 1}, 1);
  create(2, {1, 5, 1, 1, 3, 1, 1, 1, 1}, 2);
  ResultsFile q;
  q.grid = &g;
  q.zone_count = 3;
  EXPECT_EQ(read_result_of(put("three.q", q))[1], -1);
  EXPECT_EQ(read_result_of(dir_.path() + "/missing.q")[1], 2);
  Plot3dGrid other = g;
  other.zones[1].J = 2;
  other.zones[1] = test::lattice_zone(5, 2, 1);
  q.grid = &other;
  q.zone_count = -1;
  EXPECT_EQ(read_result_of(put("dims.q", q))[1], -1);
  EXPECT_EQ(var_named("Density"), -1);

  // Cut inside its second zone: the declaration passes, the load reports the cut.
  q.grid = &g;
  q.dbl = GetParam().dbl;
  const std::string whole = q.bytes(GetParam().form, GetParam().foreign, GetParam().crlf);
  EXPECT_EQ(read_result_of(dir_.put("cut.q", whole.substr(0, whole.size() - 40))), (std::array<int, 2>{NO_CHANGE, 1}));
  EXPECT_NE(activate(var_named("Density")), 0);
}

TEST_P(Plot3dResults, StepsIndexedOnFirstReadBlendAndAnswerQueries) {
  Plot3dGrid g = results_grid();
  load_grid(g);
  create(1, {1, 4, 1, 1, 3, 1, 1, 2, 1}, 1);
  create(2, {1, 5, 2, 2, 3, 1, 1, 1, 1}, 2);
  // Four steps of one function file each; step s holds h * f + 10 s, and step 2's header
  // carries more zones' worth of text, so each step's offsets differ in ASCII.
  ResultsFile fn;
  fn.grid = &g;
  fn.function = true;
  for (int s = 0; s < 4; ++s) {
    fn.shift = 10.0 * s;
    fn.nv = {s == 2 ? 4 : 3, 3};
    put("f" + std::to_string(s + 1) + ".fun", fn);
  }
  TSET& set = *tset_of(geom_tset_ids[0]);
  ASSERT_EQ(alloc_sim_times(geom_tset_ids[0], 4), 0);
  set.nsteps = 4;
  for (int s = 0; s < 4; ++s) set.sim_times[static_cast<size_t>(s)] = static_cast<float>(s);
  const std::string pattern = dir_.path() + "/f*.fun";
  const int v = vars_merge_file(VECTOR, "V", ORIGIN_MODEL, PER_NODE, geom_tset_ids[0], 0, pattern.c_str(), 0, 0,
                                nullptr, nullptr, 0, 0, 0);
  ASSERT_GT(v, 0);
  Vars[static_cast<size_t>(v)]->modl.r->vf_flags |= PLOT3D_FUNCTION_FILE | (1u << PLOT3D_VAR_INDEX_SHIFT);
  const Plot3dZone& a = g.zones[0];
  for (float frac : {0.0f, 0.005f, 0.01f, 0.5f}) {
    set_tspan_cur_step(v, 0, 2.0f + frac);
    ASSERT_EQ(activate(v), 0) << frac << log_;
    const double step2 = f_of(a, 3) + 20, step3 = f_of(a, 3) + 30;
    const double want = frac > 0.01f ? (1 - frac) * step2 + frac * step3 : step2;
    EXPECT_NEAR(vector(1, v, 4)[0], want, 1e-4) << frac;
    EXPECT_NEAR(vector(1, v, 4)[1],
                frac > 0.01f ? (1 - frac) * (2 * f_of(a, 3) + 20) + frac * (2 * f_of(a, 3) + 30) : 2 * f_of(a, 3) + 20,
                1e-4);
  }
  // Step 0, never current: the query indexes it; the current time stays.
  const int sub = part_slot(2);
  const PART& p2 = part(2);
  const int node = 3;
  const size_t file_node = static_cast<size_t>(p2.fnode_map.empty() ? node : p2.fnode_map[node]) - 1;
  const double f = f_of(g.zones[1], file_node);
  float value = -1.0f;
  ASSERT_EQ(get_plot3d_node_value(sub, node, v, 0, 0.0f, 0.0f, 0.0f, 0, &value), 0) << log_;
  EXPECT_NEAR(value, std::sqrt(14.0) * f, 1e-3);
  ASSERT_EQ(get_plot3d_node_value(sub, node, v, 0, 1.0f, 0.0f, 0.0f, 3, &value), 0);
  EXPECT_NEAR(value, f + 30, 1e-4);
  EXPECT_FLOAT_EQ(get_tspan_cur_step(v, 0), 2.5f);
}

// Results files that lie about themselves each fail their load, and the values loaded
// before stay; zones after the last one with a part are never read.
TEST_P(Plot3dResults, HostileFilesFailTheirLoadAndLoseNothing) {
  Plot3dGrid g = results_grid();
  load_grid(g);
  create(1, {1, 4, 1, 1, 3, 1, 1, 2, 1}, 1);
  create(2, {1, 5, 1, 1, 3, 1, 1, 1, 1}, 2);
  auto bind = [&](const char* name, const std::string& path) {
    const int v = vars_merge_file(SCALAR, name, ORIGIN_MODEL, PER_NODE, geom_tset_ids[0], 0, path.c_str(), 0, 0,
                                  nullptr, nullptr, 0, 0, 0);
    EXPECT_GT(v, 0);
    Vars[static_cast<size_t>(v)]->modl.r->vf_flags |= PLOT3D_FUNCTION_FILE | (2u << PLOT3D_VAR_INDEX_SHIFT);
    return v;
  };
  ResultsFile fn;
  fn.grid = &g;
  fn.function = true;
  const int good = bind("Good", put("good.fun", fn));
  ASSERT_EQ(activate(good), 0) << log_;
  struct Case {
    const char* name;
    std::vector<int> nv_said;
    size_t cut;  // bytes taken off the end
    bool lie;    // the first zone's data record gives a length it does not have
  };
  std::vector<Case> cases = {{"nv_negative", {-1, 2}, 0, false},
                             {"nv_huge", {1000000000, 2}, 0, false},
                             {"nv_max", {2147483647, 2}, 0, false},
                             {"cut_in_zone_2", {}, 40, false}};
  if (GetParam().form == FileForm::FortranBinary) cases.push_back({"length_lies", {}, 0, true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResultsFile bad = fn;
    bad.nv_said = c.nv_said;
    bad.dbl = GetParam().dbl;
    std::string bytes = bad.bytes(GetParam().form, GetParam().foreign, GetParam().crlf);
    bytes.resize(bytes.size() - c.cut);
    // After the count record (12 bytes) and the sizes record (8 + 2 zones x 4 ints).
    if (c.lie) bytes.replace(12 + 8 + 32, 4, std::string("\x00\x00\x10\x00", 4));
    EXPECT_NE(activate(bind(c.name, dir_.put(std::string(c.name) + ".fun", bytes))), 0);
  }
  for (int n = 1; n <= g.zones[0].nodes(); ++n)
    ASSERT_FLOAT_EQ(scalar(1, good, n), static_cast<float>(2 * f_of(g.zones[0], static_cast<size_t>(n - 1))));

  // Three zones, parts on the first two: a file cut inside the third loads.
  Plot3dGrid three = results_grid();
  three.zones.push_back(test::lattice_zone(6, 2, 2, 20.0));
  load_grid(three);
  create(1, {1, 4, 1, 1, 3, 1, 1, 2, 1}, 1);
  create(2, {1, 5, 1, 1, 3, 1, 1, 1, 1}, 2);
  ResultsFile q;
  q.grid = &three;
  q.dbl = GetParam().dbl;
  const std::string whole = q.bytes(GetParam().form, GetParam().foreign, GetParam().crlf);
  EXPECT_EQ(read_result_of(dir_.put("cut3.q", whole.substr(0, whole.size() - 60)))[1], 1) << log_;
  const int rho = var_named("Density");
  ASSERT_EQ(activate(rho), 0) << log_;
  EXPECT_FLOAT_EQ(scalar(2, rho, 15), static_cast<float>(f_of(three.zones[1], 14)));
}

// A meta file of three steps whose times come from the solution headers: the variables
// and their files, the time constant, the file entries in order, one header printed, and
// values blended between the steps' files on both parts (the sub-range through its map).
TEST_P(Plot3dResults, MetaFileDeclaresStepsVariablesAndFiles) {
  Plot3dGrid g = results_grid();
  load_grid(g);
  create(1, {1, 4, 1, 1, 3, 1, 1, 2, 1}, 1);
  create(2, {1, 5, 2, 2, 3, 1, 1, 1, 1}, 2);
  ResultsFile q, fn;
  q.grid = fn.grid = &g;
  fn.function = true;
  for (int s = 0; s < 3; ++s) {
    q.shift = fn.shift = 10.0 * s;
    put("q" + std::to_string(s + 1) + ".q", q);
    put("f" + std::to_string(s + 1) + ".fun", fn);
  }
  const std::string meta = dir_.put("flow.meta",
                                    "# three steps\nfree\n\n2 1 0\n-3\n1 1\n# the files\nf*.fun F 2 Pressure\n"
                                    "q*.q Q 1\nq*.q Q 2 3 4 Momentum\n");
  EXPECT_EQ(read_result_of(meta), (std::array<int, 2>{NO_CHANGE, 1})) << log_;
  EXPECT_EQ(plot3d_free_format, 1);
  const TSET& set = *tset_of(geom_tset_ids[0]);
  ASSERT_EQ(set.nsteps, 3);
  for (int s = 0; s < 3; ++s) EXPECT_FLOAT_EQ(set.sim_times[static_cast<size_t>(s)], 4.5f + 10.0f * s);
  // Three headers read, one printed.
  EXPECT_EQ(out_, "  FSMACH = 0.750000\n  ALPHA  = 2.000000\n  RE     = 3000000.000000\n  TIME   = 4.500000\n\n");
  const int p = var_named("Pressure"), rho = var_named("scalar_number_2"), mom = var_named("Momentum");
  ASSERT_GT(p, 0);
  ASSERT_GT(rho, 0);
  ASSERT_GT(mom, 0);
  EXPECT_GT(var_named("Analysis_Time"), 0);
  EXPECT_EQ(Vars[static_cast<size_t>(p)]->modl.r->vf_flags & (PLOT3D_FUNCTION_FILE | PLOT3D_VAR_INDEX_MASK),
            PLOT3D_FUNCTION_FILE | (2u << PLOT3D_VAR_INDEX_SHIFT));
  std::vector<std::string> names;
  for (int e = 0; e < Q_files.count; ++e) names.emplace_back(Q_files.entries[static_cast<size_t>(e)].name);
  EXPECT_EQ(names, (std::vector<std::string>{dir_.path() + "/grid.xyz", meta, "f1.fun", "f2.fun", "f3.fun", "q1.q",
                                             "q2.q", "q3.q"}));
  const QFILES& entry = Q_files.entries[1];
  std::vector<std::string> lines;
  for (int l = 0; l < entry.line_count; ++l) lines.emplace_back(entry.f_desc[static_cast<size_t>(l)].data());
  EXPECT_EQ(lines, (std::vector<std::string>{"# three steps", "", "2 1 0", "-3", "1 1", "# the files",
                                             "f*.fun F 2 Pressure", "q*.q Q 1", "q*.q Q 2 3 4 Momentum"}));
  EXPECT_EQ(Q_files.entries[2].line_count, 1);
  EXPECT_GT(Q_files.entries[7].size, 0);

  for (int v : {p, mom}) set_tspan_cur_step(v, 0, 1.5f);
  ASSERT_EQ(activate(p), 0) << log_;
  ASSERT_EQ(activate(mom), 0) << log_;
  const Plot3dZone& a = g.zones[0];
  for (int n = 1; n <= a.nodes(); ++n) {
    const double f = f_of(a, static_cast<size_t>(n - 1));
    ASSERT_NEAR(scalar(1, p, n), 2 * f + 15, 1e-4) << n;
    ASSERT_NEAR(vector(1, mom, n)[1], 3 * f + 15, 1e-4) << n;
  }
  const PART& sub = part(2);
  for (int n = 1; n <= sub.nnode; ++n) {
    const double f = f_of(g.zones[1], static_cast<size_t>(sub.fnode_map[static_cast<size_t>(n)] - 1));
    ASSERT_NEAR(scalar(2, p, n), 2 * f + 15, 1e-4) << n;
  }
  set_tspan_cur_step(rho, 0, 2.0f);
  ASSERT_EQ(activate(rho), 0) << log_;
  EXPECT_NEAR(scalar(1, rho, 5), f_of(a, 4) + 20, 1e-4);
}

// The reader's cases, each on the loaded grid: the status, the value format, the steps and
// times, the variables declared.
TEST_P(Plot3dResults, MetaFileCases) {
  Plot3dGrid g = results_grid();
  load_grid(g);
  ResultsFile q;
  q.grid = &g;
  put("q1.q", q);
  struct Case {
    const char* name;
    const char* text;
    int status;
    int free_format;
    std::vector<float> times;
    const char* declared;
  };
  const Case cases[] = {
      {"fixed_steps0", "fixed\n1 0 0\n0\n# before the time\n2.5 and the rest\nq1.q S 1 Rho\n", 1, 0, {2.5f}, "Rho"},
      {"plain", "1 0 0\n2\n0.5\n1.5\n1 1\nq*.q Q 1\n", 1, 1, {0.5f, 1.5f}, "scalar_number_1"},
      {"counts0", "free\n0 0 0\n1\n0\nq1.q Q 1 Rho\n", -1, 1, {}, nullptr},
      {"negative_counts", "free\n-1 2 0\n1\n0\nq1.q Q 1 Rho\n", -1, 1, {}, nullptr},
      {"too_many_steps", "free\n1 0 0\n1000000000\n0\nq1.q Q 1 Rho\n", -1, 1, {}, nullptr},
      {"short_times", "free\n1 0 0\n3\n0 1\n", -1, 1, {}, nullptr},
      {"bad_letter", "free\n1 0 0\n1\n0\nq1.q X 1 Rho\n", -1, 1, {}, nullptr},
      {"no_index", "free\n1 0 0\n1\n0\nq1.q Q\n", -1, 1, {}, nullptr},
      {"unordered", "1 0 0\n3\n0 1 0.5\n1 1\nq*.q Q 1 Late\n", -10, 1, {0.0f, 1.0f, 0.5f}, "Late"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int vars_before = Vsum.numvars;
    const std::array<int, 2> got = read_result_of(dir_.put(std::string(c.name) + ".meta", c.text));
    EXPECT_EQ(got[1], c.status) << log_ << out_;
    EXPECT_EQ(plot3d_free_format, c.free_format);
    if (c.declared == nullptr) {
      EXPECT_EQ(Vsum.numvars, vars_before);
      continue;
    }
    EXPECT_GT(var_named(c.declared), 0);
    const TSET& set = *tset_of(geom_tset_ids[0]);
    ASSERT_EQ(set.nsteps, static_cast<int>(c.times.size()));
    for (size_t s = 0; s < c.times.size(); ++s) EXPECT_FLOAT_EQ(set.sim_times[s], c.times[s]);
  }
  // Times from the headers of a file that is not there: refused, naming it.
  EXPECT_EQ(read_result_of(dir_.put("gone.meta", "1 0 0\n-2\n1 1\nq*.q Q 1 Gone\n"))[1], -1);
  EXPECT_NE(log_.find("q2.q"), std::string::npos) << log_;
}

// Solution files of one and two indices hold three and four variables: Energy is the
// last, and the momentum components the grid lacks read as zeros.
TEST_P(Plot3dResults, SolutionFilesOfFewerIndices) {
  for (int dim_code : {0, 1}) {
    SCOPED_TRACE(dim_code);
    Plot3dGrid g;
    g.zones = {test::lattice_zone(4, dim_code == 1 ? 3 : 1, 1), test::lattice_zone(2, dim_code == 1 ? 2 : 1, 1)};
    g.dim_code = dim_code;
    g.iblanked = false;
    load_grid(g);
    create(1, {1, 4, 1, 1, dim_code == 1 ? 3 : 1, 1, 1, 1, 1}, 1);
    ResultsFile q;
    q.grid = &g;
    ASSERT_EQ(read_result_of(put("q.q", q))[1], 1) << log_;
    const int mom = var_named("Momentum"), e = var_named("Energy");
    ASSERT_EQ(activate(mom), 0) << log_;
    ASSERT_EQ(activate(e), 0) << log_;
    const float f = static_cast<float>(f_of(g.zones[0], 2));
    EXPECT_FLOAT_EQ(scalar(1, e, 3), (dim_code + 3) * f);
    EXPECT_FLOAT_EQ(vector(1, mom, 3)[0], 2 * f);
    EXPECT_FLOAT_EQ(vector(1, mom, 3)[1], dim_code == 1 ? 3 * f : 0.0f);
    EXPECT_FLOAT_EQ(vector(1, mom, 3)[2], 0.0f);
    test::reset_all_state();
    start();
    std::snprintf(data_dir, sizeof data_dir, "%s", dir_.path().c_str());
  }
}

// A two-index grid: a vector line with two indices takes the variables at the first index
// and the next, its third component zero; the query's magnitude uses x and y.
TEST_P(Plot3dResults, TwoIndexVectorLine) {
  Plot3dGrid g;
  g.zones = {test::lattice_zone(4, 3, 1), test::lattice_zone(2, 2, 1, 10.0)};
  g.dim_code = 1;
  g.iblanked = false;
  load_grid(g);
  create(1, {1, 4, 1, 1, 3, 1, 1, 1, 1}, 1);
  ResultsFile q;
  q.grid = &g;
  put("q1.q", q);
  EXPECT_EQ(read_result_of(dir_.put("flat.meta", "1 1 0\n1\n0\nq1.q Q 4 E\nq1.q q 2 3 Mom\n"))[1], 1) << log_;
  const int mom = var_named("Mom"), e = var_named("E");
  ASSERT_GT(mom, 0);
  ASSERT_EQ(activate(mom), 0) << log_;
  ASSERT_EQ(activate(e), 0) << log_;
  const double f = f_of(g.zones[0], 5);
  EXPECT_FLOAT_EQ(vector(1, mom, 6)[0], static_cast<float>(2 * f));
  EXPECT_FLOAT_EQ(vector(1, mom, 6)[1], static_cast<float>(3 * f));
  EXPECT_FLOAT_EQ(vector(1, mom, 6)[2], 0.0f);
  EXPECT_FLOAT_EQ(scalar(1, e, 6), static_cast<float>(4 * f));
  float value = 0.0f;
  ASSERT_EQ(get_plot3d_node_value(part_slot(1), 6, mom, 0, 0.0f, 0.0f, 0.0f, 0, &value), 0) << log_;
  EXPECT_NEAR(value, std::sqrt(13.0) * f, 1e-3);
}

// The grid of step s: the results grid moved by (10 s, -s, 0).
Plot3dGrid step_grid(int s, bool dbl) {
  Plot3dGrid g = results_grid();
  g.dbl = dbl;
  for (Plot3dZone& z : g.zones) {
    for (double& x : z.x) x += 10.0 * s;
    for (double& y : z.y) y -= s;
  }
  return g;
}

// A grid pattern of five step files: the parts follow the time, blended between two
// steps' files with the lower step's file open afterwards; an inactive part keeps its
// coordinates and time; a step file that is gone leaves the parts as they were, and the
// next update tries again.
TEST_P(Plot3dResults, TransientGridFollowsTheTime) {
  const Form& form = GetParam();
  Plot3dGrid g = step_grid(0, form.dbl);
  load_grid(g);
  for (int s = 0; s < 5; ++s)
    dir_.put("g" + std::to_string(s + 1) + ".xyz", step_grid(s, form.dbl).bytes(form.form, form.foreign, form.crlf));
  create(1, {1, 4, 1, 1, 3, 1, 1, 2, 1}, 1);
  create(2, {1, 4, 2, 2, 3, 1, 1, 2, 1}, 1);
  create(3, {1, 5, 1, 1, 3, 1, 1, 1, 1}, 2);
  active_parts[3] = 0;
  EXPECT_EQ(read_result_of(dir_.put("moving.meta", "1 0 1\n5\n0 1 2 3 4\n1 1\ng*.xyz\nf*.fun F 1 F\n")),
            (std::array<int, 2>{COORD_CHANGE, 1}))
      << log_;
  EXPECT_STREQ(plot3d_grid_pattern, "g*.xyz");
  EXPECT_EQ(Q_files.count, 2 + 5 + 5);
  EXPECT_STREQ(Q_files.entries[2].name, "g1.xyz");

  const Plot3dZone& a = g.zones[0];
  auto expect_at = [&](int number, double t) {
    const PART& p = part(number);
    const Plot3dZone& zone = g.zones[number == 3 ? 1 : 0];
    for (int n = 1; n <= p.nnode; ++n) {
      const size_t z = static_cast<size_t>(p.fnode_map.empty() ? n : p.fnode_map[static_cast<size_t>(n)]) - 1;
      ASSERT_NEAR((*p.coords)[0][static_cast<size_t>(n)], zone.x[z] + 10 * t, 1e-4) << number << " " << n;
      ASSERT_NEAR((*p.coords)[1][static_cast<size_t>(n)], zone.y[z] - t, 1e-4) << number << " " << n;
      ASSERT_NEAR((*p.coords)[2][static_cast<size_t>(n)], zone.z[z], 1e-4) << number << " " << n;
    }
  };
  auto update_to = [&](float t) {
    set_tspan_cur_step(0, 0, t);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int r = update_plot3d_coords(1, 0, nullptr, static_cast<int>(t), t - std::floor(t));
    log_ = testing::internal::GetCapturedStderr();
    out_ = testing::internal::GetCapturedStdout();
    return r;
  };
  ASSERT_EQ(update_to(3.25f), 0) << log_ << out_;
  expect_at(1, 3.25);
  expect_at(2, 3.25);
  expect_at(3, 0.0);
  EXPECT_FLOAT_EQ(part(1).geom_time, 3.25f);
  EXPECT_FLOAT_EQ(part(3).geom_time, 0.0f);
  EXPECT_EQ(plot3d_open_step, 3);
  // The zone stays cached for this time: nothing is read again, even without step 5.
  const std::string g5 = dir_.file("g5.xyz");
  const std::string g5_bytes = test::slurp(g5);
  std::remove(g5.c_str());
  EXPECT_EQ(check_zone_loaded(0), 0);
  // Another fraction of the same interval needs step 5's file: the parts keep theirs.
  EXPECT_NE(update_to(3.5f), 0);
  expect_at(1, 3.25);
  EXPECT_FLOAT_EQ(part(1).geom_time, 3.25f);
  dir_.put("g5.xyz", g5_bytes);
  ASSERT_EQ(update_to(3.5f), 0) << log_ << out_;
  expect_at(1, 3.5);
  expect_at(2, 3.5);
  // The open file is step 4's.
  plot3d_loaded_zone = -1;
  set_tspan_cur_step(0, 0, 3.0f);
  ASSERT_EQ(check_zone_loaded(0), 0);
  EXPECT_NEAR(temp_arrays.coord[0][1], a.x[1] + 30, 1e-4);
  // On a step, that step's file alone.
  ASSERT_EQ(update_to(1.0f), 0) << log_ << out_;
  expect_at(1, 1.0);
  EXPECT_EQ(plot3d_open_step, 1);
}

TEST(Plot3dMetaTest, TellsMetaFilesFromSolutionFiles) {
  test::reset_all_state();
  test::TempDir dir;
  struct Case {
    const char* name;
    std::string text;
    int meta;
  };
  // A comment line whose first 50 bytes hold 6 (88 %) or 5 (90 %) unprintable ones.
  const std::string rest = "\n1 0 0\n1\n0\nq.q Q 1\n";
  const std::string head88 = "#" + std::string(6, '\x01') + std::string(43, 'a') + rest;
  const std::string head90 = "#" + std::string(5, '\x01') + std::string(44, 'a') + rest;
  const Case cases[] = {
      {"free", "free\n1 0 0\n", 1},
      {"fixed", "# c\nfixed\n", 1},
      {"counts0", "0 0 0\n1\n0.0\nq.q Q 1\n", 0},
      {"plain", "1 0 0\n2\n0.0 1.0\n1 1\nq*.q Q 1 Rho\n", 1},
      {"steps0", "1 0 0\n0\n# before the times\n0.5\nq.q S 1\n", 1},
      {"negative", "1 1 0\n-3\n1 1\nq*.q Q 1\nq*.q Q 2 Mom\n", 1},
      {"badletter", "1 0 0\n1\n0.0\nq.q X 1\n", 0},
      {"ascii_q", "3 4 5\n", 0},
      {"empty", "", 0},
      {"head88", head88, 0},
      {"head90", head90, 1},
  };
  for (const Case& c : cases) {
    int meta = -1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(check_plot3d_results_file(dir.put(c.name, c.text).c_str(), &meta), 1) << c.name;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(meta, c.meta) << c.name;
  }
  test::reset_all_state();
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Plot3dResults,
    ::testing::Values(Form{FileForm::CBinary, false, false, false}, Form{FileForm::CBinary, true, false, true},
                      Form{FileForm::FortranBinary, false, false, false},
                      Form{FileForm::FortranBinary, true, false, false},
                      Form{FileForm::FortranBinary, false, false, true}, Form{FileForm::Ascii, false, false, false},
                      Form{FileForm::Ascii, false, true, false}),
    [](const auto& info) {
      const Form& f = info.param;
      std::string n = f.form == FileForm::Ascii ? "Ascii" : f.form == FileForm::CBinary ? "C" : "Fortran";
      if (f.foreign) n += "Foreign";
      if (f.crlf) n += "Crlf";
      if (f.dbl) n += "Double";
      return n;
    });

}  // namespace
}  // namespace varnix
