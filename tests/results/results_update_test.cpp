#include "server/results/results_update.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "server/calculator/computed_order.h"
#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/platform_pool.h"
#include "server/core/wire.h"
#include "server/derived/periodic_frames.h"
#include "server/native/case_file.h"
#include "server/native/cobalt_geometry.h"
#include "server/native/file_sets.h"
#include "server/native/geometry_coords.h"
#include "server/native/variable_loading.h"
#include "server/results/constants.h"
#include "server/session/dispatcher.h"
#include "server/store/active_parts.h"
#include "server/store/span_setup.h"
#include "tests/results/moving_case.h"

namespace varnix {
namespace {

using test::MovingCase;

// Moves the time and runs "update result" as the client would have it run (each command
// starts with the error number the dispatcher cleared).
int update_at(float time) {
  error_state = 0;
  set_active_time_backside(time);
  return update_results();
}

std::string unlink_file(const test::TempDir& dir, const std::string& name) {
  const std::string path = dir.file(name);
  std::remove(path.c_str());
  return path;
}

class MovingCoords : public MovingCase {};

TEST_P(MovingCoords, EachStepGivesItsFileAndATimeBetweenBlendsTheTwo) {
  // The borders were built from the first step's coordinates, and a download may keep
  // what it gathered from them.
  std::map<int, uint64_t> generation;
  for (int n : numbers()) {
    part(n).num_border_nodes = 3;
    generation[n] = part(n).coords_generation;
  }
  ASSERT_EQ(update_at(1.0f), 0);
  expect_at(1);
  for (int n : numbers()) {
    EXPECT_EQ(part(n).geom_time, 1.0f) << n;
    EXPECT_EQ(part(n).num_border_nodes, 0) << n;  // the next download builds them anew
    EXPECT_NE(part(n).coords_generation, generation[n]) << n;
  }
  // The extents widen to the moved nodes.
  float xmax = -1e30f;
  for (int n : numbers())
    for (int i = 1; i <= part(n).nnode; ++i) xmax = std::max(xmax, (*part(n).coords)[0][static_cast<size_t>(i)]);
  EXPECT_GE(model_extents[1], xmax);
  EXPECT_EQ(update_at(1.5f), 0);
  expect_at(1, 0.5f);
  EXPECT_EQ(update_at(0.25f), 0);
  expect_at(0, 0.25f);
  EXPECT_EQ(update_at(2.0f), 0);
  expect_at(2);
}

TEST_P(MovingCoords, AFractionAboveTheThresholdReadsTheNextFileToo) {
  // Between steps 1 and 2, with the file of step 2 gone: the threshold fraction reads
  // only step 1's file; just above it the missing file is needed.
  unlink_file(dir, "g3.geo");
  set_active_time_backside(1.5f);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(update_varnix_coords(1, 0, nullptr, 1, 0.01f), 0);
  expect_at(1);
  set_active_time_backside(1.75f);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(update_varnix_coords(1, 0, nullptr, 1, 0.0101f), ERR_INVALID_ARGUMENT);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  EXPECT_NE(err.find("file g3.geo missing"), std::string::npos) << err;
  EXPECT_EQ(error_state, ERR_INVALID_ARGUMENT);
  // The parts that were not read stay where they were and are tried again.
  expect_at(1);
  for (int n : numbers()) EXPECT_EQ(part(n).geom_time, 1.5f) << n;
}

TEST_P(MovingCoords, AStepFileThatCannotBeOpenedIsReported) {
  // Attached to a running solver, step names are taken without looking for the file.
  attach_mode = 1;
  unlink_file(dir, "g2.geo");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(update_at(1.0f), 2);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("update_varnix_coords()"), std::string::npos) << err;
  EXPECT_NE(err.find(std::string("Opening left file:\n") + dir.file("g2.geo")), std::string::npos) << err;
  EXPECT_EQ(error_state, 2);
  expect_at(0);
}

TEST_P(MovingCoords, ASecondUpdateAtTheSameTimeReadsNothing) {
  ASSERT_EQ(update_at(1.25f), 0);
  for (const char* f : {"g1.geo", "g2.geo", "g3.geo"}) unlink_file(dir, f);
  EXPECT_EQ(update_at(1.25f), 0);
  expect_at(1, 0.25f);
}

TEST_P(MovingCoords, APartSwitchedOffKeepsItsCoordinates) {
  const int off_u = unstructured[0], off_b = blocks[0];
  const float built_at = part(off_u).geom_time;
  test::LinkPair& lp = *link;
  for (int n : {off_u, off_b, 4321}) {  // a number without a part changes nothing
    ccsint(lp.peer(), n);
    ccsint(lp.peer(), 0);
    set_part_active();
  }
  EXPECT_EQ(active_parts[4321], 1);
  EXPECT_EQ(lp.pending_bytes(), 0);
  ASSERT_EQ(update_at(2.0f), 0);
  expect_at(0, 0.0f, {off_u, off_b});
  expect_at(2, 0.0f, {unstructured[1], blocks[1]});
  EXPECT_EQ(part(off_u).geom_time, built_at);
  // Switched on again, it follows.
  ccsint(lp.peer(), off_u);
  ccsint(lp.peer(), 1);
  set_part_active();
  ASSERT_EQ(update_at(2.0f), 0);
  expect_at(2, 0.0f, {off_u});
}

TEST_P(MovingCoords, ABlockWhoseFileCannotBeOpenedIsReadAgainNextTime) {
  for (int n : unstructured) active_parts[n] = 0;
  const std::string g2 = moving_geometry(GetParam(), 1);
  unlink_file(dir, "g2.geo");
  std::vector<float> built_at;
  for (int n : blocks) built_at.push_back(part(n).geom_time);
  ::testing::internal::CaptureStderr();
  EXPECT_NE(update_at(1.0f), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("update_results()"), std::string::npos) << err;
  EXPECT_NE(err.find("changing model and/or measured geometry"), std::string::npos) << err;
  for (size_t b = 0; b < blocks.size(); ++b) EXPECT_EQ(part(blocks[b]).geom_time, built_at[b]) << blocks[b];
  dir.put("g2.geo", g2);
  EXPECT_EQ(update_at(1.0f), 0);
  expect_at(1, 0.0f, blocks);
}

INSTANTIATE_TEST_SUITE_P(Forms, MovingCoords, ::testing::ValuesIn(test::kMovingForms),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Variables and constants follow the time ------------------------------------------

class MovingValues : public MovingCase {};

TEST_P(MovingValues, APerNodeScalarAndAPerStepConstantFollowEveryStep) {
  const int temp = var("temp"), inflow = var("inflow");
  ASSERT_GT(temp, 0);
  ASSERT_GT(inflow, 0);
  ASSERT_EQ(act_fvar(temp, 0), 0);
  ASSERT_EQ(load_constant(inflow, 0, 0, 1), 0);
  ASSERT_EQ(computed_order.count, 0);
  const int n10 = unstructured[0], whole = blocks[0];
  auto value = [&](int number, int node) {
    return part(number).va[static_cast<size_t>(temp)]->rn->sca[static_cast<size_t>(node)];
  };
  for (int step : {1, 0, 2}) {
    EXPECT_EQ(update_at(static_cast<float>(step)), 0);
    // Part 10 node 1 is global node 1; block node 3 is block node 3.
    EXPECT_FLOAT_EQ(value(n10, 1), 100.0f * step + 1) << step;
    EXPECT_FLOAT_EQ(value(whole, 3), 100.0f * step + 53) << step;
    EXPECT_FLOAT_EQ(Vars[static_cast<size_t>(inflow)]->modl.r->vc_val, 10.0f * (step + 1)) << step;
    expect_at(step);
  }
  EXPECT_EQ(update_at(0.5f), 0);
  EXPECT_NEAR(value(n10, 1), 51.0f, 1e-4f);
  expect_at(0, 0.5f);
  // Without the recompute, the loads follow all the same.
  set_active_time_backside(1.0f);
  update_result_no_recompute();
  EXPECT_FLOAT_EQ(value(n10, 1), 101.0f);
  EXPECT_FLOAT_EQ(Vars[static_cast<size_t>(inflow)]->modl.r->vc_val, 20.0f);
}

TEST_P(MovingValues, AnInactivePartStillTakesItsValues) {
  const int temp = var("temp");
  ASSERT_EQ(act_fvar(temp, 0), 0);
  const int n10 = unstructured[0];
  active_parts[n10] = 0;
  EXPECT_EQ(update_at(2.0f), 0);
  expect_at(0, 0.0f, {n10});
  EXPECT_FLOAT_EQ(part(n10).va[static_cast<size_t>(temp)]->rn->sca[1], 201.0f);
}

INSTANTIATE_TEST_SUITE_P(Forms, MovingValues, ::testing::Values(test::kMovingForms[0], test::kMovingForms[1]),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The geometry step by data type and change mode ------------------------------------

class GeometryStep : public MovingCase {
 protected:
  void SetUp() override { load(test::kMovingForms[0]); }
};

TEST_F(GeometryStep, AnUndefinedTimeReadsNothingAndMarksTheModelParts) {
  for (const char* f : {"g1.geo", "g2.geo", "g3.geo"}) unlink_file(dir, f);
  geom_tspans[0].cur_step = undef_value;  // a time outside the set that the span does not extend
  EXPECT_EQ(changing_geometry(), 0);
  for (int n : numbers()) EXPECT_EQ(part(n).geom_changed, 1) << n;
  expect_at(0);
}

TEST_F(GeometryStep, FormatsWithoutMovingCoordinatesReadNothingAndClearNoFlag) {
  for (int type : {4, 5, 6, 7, 8}) {
    data_type = type;
    for (int n : numbers()) part(n).normal_cached = 1;
    set_active_time_backside(1.0f);
    EXPECT_EQ(changing_geometry(), 0) << type;
    expect_at(0);
    for (int n : numbers()) EXPECT_EQ(part(n).normal_cached, 1) << type;
  }
}

TEST_F(GeometryStep, AFailedCoordinateReadFailsTheUpdateBeforeAnyVariableIsRead) {
  const int temp = var("temp");
  ASSERT_EQ(act_fvar(temp, 0), 0);
  // A FAST data set whose step grid cannot be opened.
  data_type = 9;
  std::snprintf(model_geom_pattern, PATH_CAP, "%s", "missing.***");
  error_state = 0;
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(update_at(2.0f), 7);
  ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("changing model and/or measured geometry"), std::string::npos) << err;
  EXPECT_EQ(error_state, 7);
  EXPECT_FLOAT_EQ(part(unstructured[0]).va[static_cast<size_t>(temp)]->rn->sca[1], 1.0f);
}

TEST_F(GeometryStep, AConnectivityChangeOfATypeWithoutAReReadOnlyClearsTheFlags) {
  data_type = 9;
  Geom_change = CONN_CHANGE;
  for (int n : numbers()) {
    part(n).normal_cached = part(n).elem_maps_built = part(n).nsided_maps_built = 1;
  }
  active_parts[blocks[0]] = 0;
  set_active_time_backside(1.0f);
  EXPECT_EQ(changing_geometry(), 0);
  expect_at(0);
  for (int n : numbers()) {
    const int kept = n == blocks[0] ? 1 : 0;
    EXPECT_EQ(part(n).normal_cached, kept) << n;
    EXPECT_EQ(part(n).elem_maps_built, kept) << n;
    EXPECT_EQ(part(n).nsided_maps_built, kept) << n;
  }
}

TEST_F(GeometryStep, TheListedFormMovesOnlyTheListedParts) {
  const int slot = part_slot(unstructured[1]);
  set_active_time_backside(2.0f);
  EXPECT_EQ(update_results_transient(0, &computed_order, 1, &slot), 0);
  expect_at(2, 0.0f, {unstructured[1]});
  expect_at(0, 0.0f, {unstructured[0], blocks[0], blocks[1]});
  EXPECT_EQ(update_results_select_computed(0, &computed_order), 0);
  expect_at(2);
}

TEST_F(GeometryStep, SomeResultsLoadOnlyTheListedObjects) {
  const int temp = var("temp"), inflow = var("inflow");
  ASSERT_EQ(act_fvar(temp, 0), 0);
  ASSERT_EQ(load_constant(inflow, 0, 0, 1), 0);
  set_active_time_backside(2.0f);
  const int ids[2] = {-1, inflow}, kinds[2] = {CKIND_SCALAR, CKIND_CONSTANT};
  EXPECT_EQ(update_some_results(2, ids, kinds, 0, nullptr), 0);
  expect_at(2);
  EXPECT_FLOAT_EQ(Vars[static_cast<size_t>(inflow)]->modl.r->vc_val, 30.0f);
  EXPECT_FLOAT_EQ(part(unstructured[0]).va[static_cast<size_t>(temp)]->rn->sca[1], 1.0f);
  // A computed entry goes to the recompute engine, which has nothing built to run it.
  ComputedOrder list{};
  list.ids[0] = 7;
  list.kinds[0] = CKIND_PART;
  list.count = 1;
  EXPECT_EQ(update_some_results(0, nullptr, nullptr, 1, &list), -1);
}

TEST_F(GeometryStep, PeriodicCopiesFollowTheirMovingSource) {
  // Frame index 2: one copy of the source one unit further along x.
  const int src = unstructured[0];
  const int copy = 4000;
  periodic_frames.assign(3, periodic_frame{});
  periodic_frame& f = periodic_frames[2];
  f.kind = 2;
  f.translation_step = {1, 0, 0};
  f.axes = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  f.source_count = 1;
  f.source_parts[0] = src;
  f.instance_count = 1;
  f.instance_lists = {{copy}};
  part(src).periodic_info.frame = 2;
  pframe_matrices t;
  pframe_build_axes(f, &t);
  ASSERT_EQ(pframe_make_instance(f, t, 1, part_slot(src), copy), 0);
  auto x_of = [&](int number, int n) { return (*part(number).coords)[0][static_cast<size_t>(n)]; };
  EXPECT_EQ(update_at(1.0f), 0);
  for (int n = 1; n <= part(src).nnode; ++n) EXPECT_FLOAT_EQ(x_of(copy, n), x_of(src, n) + 1.0f) << n;
  // Parts the client switched off are not noted (the copy carries its source's frame):
  // the copy stays where it is.
  active_parts[src] = 0;
  active_parts[copy] = 0;
  (*part(copy).coords)[0][1] = 77.0f;
  EXPECT_EQ(update_at(2.0f), 0);
  EXPECT_EQ(x_of(copy, 1), 77.0f);
}

// ---- A changing connectivity ------------------------------------------------------------

TEST(ConnectivityUpdate, PartsAreRebuiltUnderTheirNumbersAndTakeTheirValuesOnTheNewNodes) {
  test::reset_all_state();
  test::TempDir dir;
  const test::GeomForm gf = test::kGeomForms[0];
  test::prepare_case_state(gf, dir.path());
  TSET* ts = tset_of(1);
  ASSERT_EQ(alloc_sim_times(1, 2), 0);
  ts->nsteps = 2;
  ts->sim_times[0] = 0.0f;
  ts->sim_times[1] = 1.0f;
  ts->usage = TUSE_MODEL | TUSE_GEOMETRY | TUSE_VARIABLE;
  init_tspan_defaults(1, 0, ts);
  set_active_time_backside(0.0f);
  std::snprintf(model_geom_pattern, PATH_CAP, "g*.geo");
  Geom_change = CONN_CHANGE;
  dir.put("g1.geo", test::geometry_bytes(gf));
  test::GeomOptions two;
  two.extra_tria = true;
  two.with_block = false;
  dir.put("g2.geo", test::geometry_bytes(gf, two));
  // A per-node scalar: global node n holds 10 n + step.
  const int v = vars_new_slot(0, 0);
  FVAR& f = *Vars[static_cast<size_t>(v)];
  f.type = SCALAR;
  f.vref = PER_NODE;
  f.defined = 1;
  f.origin = ORIGIN_MODEL;
  f.modl.tset = 1;
  f.modl.has_vin = 1;
  std::snprintf(f.name, sizeof f.name, "s");
  std::snprintf(f.modl.r->vf_fname, sizeof f.modl.r->vf_fname, "%s", dir.file("s*.res").c_str());
  for (int step = 0; step < 2; ++step) {
    test::FixtureWriter w(gf.form);
    std::vector<float> vals;
    for (int n = 1; n <= 6; ++n) vals.push_back(10.0f * n + step);
    w.string80("s").floats(vals);
    ASSERT_TRUE(w.write(dir.file("s" + std::to_string(step + 1) + ".res")));
  }
  test::LinkPair lp;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(varnix_geometry_summary("g1.geo", 1, 0), 0);
  ASSERT_EQ(test::create_parts(lp, {10}).status, 0);
  ASSERT_EQ(act_fvar(v, 0), 0);
  PART* p = part_at(part_slot(10));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->num_elems[TRIA3], 3);
  p->normal_cached = p->elem_maps_built = p->nsided_maps_built = 1;

  set_active_time_backside(1.0f);
  EXPECT_EQ(update_results(), 0);
  ::testing::internal::GetCapturedStdout();
  p = part_at(part_slot(10));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->num_elems[TRIA3], 4);
  EXPECT_EQ(p->nnode, 6);
  EXPECT_EQ(p->normal_cached, 0);
  EXPECT_EQ(p->elem_maps_built, 0);
  EXPECT_EQ(p->nsided_maps_built, 0);
  // Node 6 (file node 106) is new on this step; its value comes from the step's file.
  ASSERT_NE(p->va[static_cast<size_t>(v)], nullptr);
  const auto& vals = p->va[static_cast<size_t>(v)]->rn->sca;
  for (int i = 1; i <= 6; ++i)
    EXPECT_FLOAT_EQ(vals[static_cast<size_t>(i)], 10.0f * p->fnode_map[static_cast<size_t>(i)] + 1) << i;
}

// A part list that grows. Edition 6: the geometry of step 1 adds block 30, and the
// per-element scalar's file of that step has a section for it after those of parts 10
// and 20. Cobalt: step 1 adds part 2, and the per-node scalar's file of that step has
// five part sections where step 0's had four. The update reads every section; the
// built parts take theirs.
class GrowingPartList : public ::testing::TestWithParam<bool> {};

TEST_P(GrowingPartList, AVariableFileOfAStepWithMorePartsLoads) {
  const bool cobalt = GetParam();
  test::reset_all_state();
  test::TempDir dir;
  const test::GeomForm gf = test::kGeomForms[0];
  test::prepare_case_state(gf, dir.path());
  cobalt_format_flag = cobalt ? 1 : 0;
  TSET* ts = tset_of(1);
  ASSERT_EQ(alloc_sim_times(1, 2), 0);
  ts->nsteps = 2;
  ts->sim_times[0] = 0.0f;
  ts->sim_times[1] = 1.0f;
  ts->usage = TUSE_MODEL | TUSE_GEOMETRY | TUSE_VARIABLE;
  init_tspan_defaults(1, 0, ts);
  set_active_time_backside(0.0f);
  std::snprintf(model_geom_pattern, PATH_CAP, "g*.geo");
  Geom_change = CONN_CHANGE;
  if (cobalt) {
    test::CobaltFixtureOptions without_part2;
    without_part2.drop_part2 = true;
    dir.put("g1.geo", test::cobalt_geometry(gf.form, false, without_part2));
    dir.put("g2.geo", test::cobalt_geometry(gf.form, false));
  } else {
    test::GeomOptions without_block;
    without_block.with_block = false;
    dir.put("g1.geo", test::geometry_bytes(gf, without_block));
    dir.put("g2.geo", test::geometry_bytes(gf));
  }
  // Entry e of a part's section holds 100 x part + 10 e + step.
  const int v = vars_new_slot(0, 0);
  FVAR& f = *Vars[static_cast<size_t>(v)];
  f.type = SCALAR;
  f.vref = cobalt ? PER_NODE : PER_ELEM;
  f.defined = 1;
  f.origin = ORIGIN_MODEL;
  f.modl.tset = 1;
  f.modl.has_vin = 1;
  std::snprintf(f.name, sizeof f.name, "e");
  std::snprintf(f.modl.r->vf_fname, sizeof f.modl.r->vf_fname, "%s", dir.file("e*.res").c_str());
  auto values = [](int part, int count, int step) {
    std::vector<float> out;
    for (int e = 1; e <= count; ++e) out.push_back(100.0f * part + 10.0f * e + step);
    return out;
  };
  for (int step = 0; step < 2; ++step) {
    test::FixtureWriter w(gf.form);
    w.string80("e");
    if (cobalt) {
      // Parts 1 and 2 (from step 1) by node, then blocks 3, 4 and 5 of 4, 6 and 6 nodes.
      const int nodes[5] = {8, 11, 4, 6, 6};
      for (int part = 1; part <= 5; ++part) {
        if (part == 2 && step == 0) continue;
        w.string80("part").ints({part}, 10, 1).string80(part <= 2 ? "coordinates" : "block");
        w.floats(values(part, nodes[part - 1], step), 1);
      }
    } else {
      w.string80("part 10").string80("tria3").floats(values(10, 3, step));
      w.string80("part 20").string80("quad4").floats(values(20, 1, step));
      if (step == 1) w.string80("part 30").string80("block").floats(values(30, 6, step));
    }
    ASSERT_TRUE(w.write(dir.file("e" + std::to_string(step + 1) + ".res")));
  }
  test::LinkPair lp;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(cobalt ? al_varnix_geometry_summary("g1.geo", 1, 0) : varnix_geometry_summary("g1.geo", 1, 0), 0);
  const std::vector<int> built = cobalt ? std::vector<int>{1} : std::vector<int>{10, 20};
  ASSERT_EQ(test::create_parts(lp, built).status, 0);
  ASSERT_EQ(act_fvar(v, 0), 0);
  set_active_time_backside(1.0f);
  const int updated = update_results();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(updated, 0) << out;
  EXPECT_EQ(error_state, 0) << out;
  struct Want {
    int number, type, count;
  };
  const std::vector<Want> wants =
      cobalt ? std::vector<Want>{{1, -1, 8}} : std::vector<Want>{{10, TRIA3, 3}, {20, QUAD4, 1}};
  for (const Want& want : wants) {
    const PART* p = part_at(part_slot(want.number));
    ASSERT_NE(p, nullptr) << want.number;
    ASSERT_NE(p->va[static_cast<size_t>(v)], nullptr) << want.number;
    const PVAR& pv = *p->va[static_cast<size_t>(v)];
    const std::vector<float> expected = values(want.number, want.count, 1);
    for (int e = 0; e < want.count; ++e) {
      const float got = want.type < 0 ? pv.rn->sca[static_cast<size_t>(e) + 1]
                                      : pv.re->type[static_cast<size_t>(want.type)].sca[e][0];
      EXPECT_FLOAT_EQ(got, expected[static_cast<size_t>(e)]) << want.number << " " << e;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, GrowingPartList, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Cobalt" : "Edition6"; });

}  // namespace
}  // namespace varnix

namespace varnix {
namespace {

// A chain of bar2 over 300 000 nodes, long enough for the helpers to read it in shares;
// the same coordinates in edition 6 (x, y, z per node) and in the Cobalt form (rows).
constexpr int kChain = 300000;

float chain_coord(int i, int c, int step) {
  if (c == 0) return 0.001f * static_cast<float>(i) + 10.0f * static_cast<float>(step);
  if (c == 1) return 0.5f * static_cast<float>(i % 97) - static_cast<float>(step);
  return -static_cast<float>(i % 13);
}

// With `second`, an edition 6 file holds a part 2 too: bars over every third node, a part
// whose nodes are not the list as it stands.
std::string chain_geometry(bool cobalt, int step, bool second = false,
                           const test::GeomForm& form = test::kGeomForms[3]) {
  test::FixtureWriter w(form.form, form.foreign);
  w.string80(form.form == test::FileForm::FortranBinary ? "Fortran Binary" : "C Binary")
      .string80("chain")
      .string80("of bars")
      .string80("node id off")
      .string80("element id off");
  std::vector<float> xyz;
  if (!cobalt) {
    w.string80("coordinates").ints({kChain});
    for (int i = 0; i < kChain; ++i)
      for (int c = 0; c < 3; ++c) xyz.push_back(chain_coord(i, c, step));
    w.floats(xyz).string80("part 1").string80("the chain");
  } else {
    w.string80("part").ints({1}).string80("the chain").string80("coordinates").ints({kChain});
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < kChain; ++i) xyz.push_back(chain_coord(i, c, step));
    w.floats(xyz);
  }
  std::vector<int> conn;
  for (int i = 1; i < kChain; ++i) conn.insert(conn.end(), {i, i + 1});
  w.string80("bar2").ints({kChain - 1}).ints(conn);
  if (second) {
    conn.clear();
    for (int i = 1; i + 3 <= kChain; i += 3) conn.insert(conn.end(), {i, i + 3});
    w.string80("part 2").string80("every third node").string80("bar2").ints({static_cast<int>(conn.size() / 2)});
    w.ints(conn);
  }
  return w.bytes();
}

// The case of three chain steps at times 0, 1 and 2, indexed at time 0.
void chain_case(const test::TempDir& dir, bool cobalt, bool second, const test::GeomForm& form = test::kGeomForms[3]) {
  test::reset_all_state();
  for (int k = 0; k < 3; ++k) dir.put("c" + std::to_string(k + 1) + ".geo", chain_geometry(cobalt, k, second, form));
  test::prepare_case_state(form, dir.path());
  cobalt_format_flag = cobalt ? 1 : 0;
  TSET* ts = tset_of(1);
  ASSERT_EQ(alloc_sim_times(1, 3), 0);
  ts->nsteps = 3;
  for (int k = 0; k < 3; ++k) ts->sim_times[static_cast<size_t>(k)] = static_cast<float>(k);
  ts->usage = TUSE_MODEL | TUSE_GEOMETRY;
  Geom_change = COORD_CHANGE;
  init_tspan_defaults(0, 0, ts);
  set_active_time_backside(0.0f);
  std::snprintf(model_geom_pattern, PATH_CAP, "c*.geo");
}

class LongPart : public ::testing::TestWithParam<bool> {};

TEST_P(LongPart, TheHelpersReadTheStepsAsOneReaderWould) {
  const bool cobalt = GetParam();
  test::TempDir dir;
  chain_case(dir, cobalt, false);
  test::LinkPair lp;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(cobalt ? al_varnix_geometry_summary("c1.geo", 1, 0) : varnix_geometry_summary("c1.geo", 1, 0), 0);
  ASSERT_EQ(test::create_parts(lp, {1}).status, 0);
  ::testing::internal::GetCapturedStdout();
  const PART* p = part_at(part_slot(1));
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->nnode, kChain);
  for (float time : {1.0f, 1.5f, 2.0f}) {
    ASSERT_EQ(update_at(time), 0) << time;
    const int step = static_cast<int>(time);
    const float f = time - static_cast<float>(step);
    float hi[3] = {-1e30f, -1e30f, -1e30f};
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < kChain; ++i) {
        const float left = chain_coord(i, c, step);
        const float want = f > 0.0f ? (1.0f - f) * left + f * chain_coord(i, c, step + 1) : left;
        ASSERT_EQ((*p->coords)[c][static_cast<size_t>(i) + 1], want) << time << " axis " << c << " node " << i;
        hi[c] = std::max(hi[c], want);
      }
    // The extents only widen: the largest x is this time's; the smallest y is the
    // lowest any step read so far.
    EXPECT_EQ(model_extents[1], hi[0]) << time;
    EXPECT_LE(model_extents[2], chain_coord(0, 1, step)) << time;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, LongPart, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Cobalt" : "Edition6"; });

// Half way between steps, the part that takes the list as it stands gets its blend while
// the two lists stream by side by side, the part of every third node from the blended
// list; on one thread and on the pool alike, with the same extents, in each binary form.
class LongParts : public ::testing::TestWithParam<test::GeomForm> {};

TEST_P(LongParts, HalfWayEveryPartGetsTheBlendOnOneThreadAndOnThePool) {
  const int pool_before = plat_pool_size();
  std::vector<float> extents[2];
  for (int pool : {1, PLAT_POOL_MAX}) {
    plat_pool_set_size(pool);
    test::TempDir dir;
    chain_case(dir, false, true, GetParam());
    test::LinkPair lp;
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(varnix_geometry_summary("c1.geo", 1, 0), 0);
    ASSERT_EQ(test::create_parts(lp, {1, 2}).status, 0);
    for (float time : {0.5f, 1.5f}) ASSERT_EQ(update_at(time), 0) << time;
    ::testing::internal::GetCapturedStdout();
    for (int number : {1, 2}) {
      const PART* p = part_at(part_slot(number));
      ASSERT_NE(p, nullptr);
      ASSERT_EQ(p->fnode_map_identity, number == 1);
      for (int i = 1; i <= p->nnode; ++i) {
        const int g = p->fnode_map[static_cast<size_t>(i)] - 1;
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ((*p->coords)[c][static_cast<size_t>(i)], 0.5f * chain_coord(g, c, 1) + 0.5f * chain_coord(g, c, 2))
              << "pool " << pool << " part " << number << " axis " << c << " node " << i;
      }
    }
    extents[pool == 1 ? 0 : 1].assign(std::begin(model_extents), std::end(model_extents));
  }
  plat_pool_set_size(pool_before);
  EXPECT_EQ(extents[0], extents[1]);
}

// One C binary file of three steps whose last list has five nodes more: half way to it
// only the nodes the left list holds are blended (the part uses no other), and half way
// between the two steps of equal lists each is read at its own place in the file.
TEST(StepsInOneFile, AHalfWayUpdateBlendsTheNodesBothListsHold) {
  constexpr int kNodes = 40;
  auto coord = [](int i, int c, int step) {
    return c == 0 ? static_cast<float>(i) + 10.0f * static_cast<float>(step) : static_cast<float>(c * i - step);
  };
  test::reset_all_state();
  test::TempDir dir;
  dir.put("s.case",
          "FORMAT\ntype: varnix\nGEOMETRY\nmodel: 1 1 s.geo change_coords_only\nTIME\ntime set: 1\n"
          "number of steps: 3\ntime values: 0 1 2\nFILE\nfile set: 1\nnumber of steps: 3\n");
  test::FixtureWriter w(test::FileForm::CBinary);
  w.string80("C Binary");
  for (int step = 0; step < 3; ++step) {
    const int n = step == 2 ? kNodes + 5 : kNodes;
    std::vector<float> xyz;
    for (int i = 0; i < n; ++i)
      for (int c = 0; c < 3; ++c) xyz.push_back(coord(i, c, step));
    std::vector<int> conn;
    for (int i = 1; i < kNodes; ++i) conn.insert(conn.end(), {i, i + 1});
    w.string80("BEGIN TIME STEP").string80("steps").string80("in one file").string80("node id off");
    w.string80("element id off").string80("coordinates").ints({n}).floats(xyz);
    w.string80("part 1").string80("chain").string80("bar2").ints({kNodes - 1}).ints(conn).string80("END TIME STEP");
  }
  dir.put("s.geo", w.bytes());
  data_type = 10;
  for (int& u : used_part_numbers) u = -1;
  std::snprintf(data_dir, PATH_CAP, "%s", dir.path().c_str());
  test::LinkPair lp;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(readvarnix_casefile("s.case"), 1);
  ASSERT_EQ(single_file_flag, 1);
  BinC = CBIN;
  swap_bytes = 0;
  ASSERT_EQ(varnix_geometry_summary("s.geo", 1, 0), 0);
  ASSERT_EQ(test::create_parts(lp, {1}).status, 0);
  const PART* p = part_at(part_slot(1));
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->nnode, kNodes);
  for (float time : {0.5f, 1.5f}) {
    ASSERT_EQ(update_at(time), 0) << time;
    const int step = static_cast<int>(time);
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < kNodes; ++i)
        ASSERT_EQ((*p->coords)[c][static_cast<size_t>(i) + 1], 0.5f * coord(i, c, step) + 0.5f * coord(i, c, step + 1))
            << time << " axis " << c << " node " << i;
  }
  ::testing::internal::GetCapturedStdout();
  test::reset_all_state();
}

INSTANTIATE_TEST_SUITE_P(Forms, LongParts,
                         ::testing::Values(test::kGeomForms[2], test::kGeomForms[3], test::kGeomForms[4]),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnix
