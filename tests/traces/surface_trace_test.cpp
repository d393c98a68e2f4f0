/*
 * Traces flow along the skins of plates, shells and solid blocks and checks that paths stay on the
 * surface, end for the right reason and report the right result. The fixture defines the velocity
 * variable; trace() turns a Request into a do_traces_skin call over a link pair, and read_stream()
 * sorts the reply into one SurfaceRun for each emitter. Other tests step a single skin cell, send
 * the full command or pass the data through an archive. Stop limits, the geometry mode and the
 * start cell cache are globals, so the order of changes within a test matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "server/core/archive_frame.h"
#include "server/core/wire.h"
#include "server/elements/search_grid.h"
#include "server/native/read_section.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/pvar_cells.h"
#include "server/traces/skin_cells.h"
#include "server/traces/skin_part.h"
#include "server/traces/surface_traces.h"
#include "server/traces/trace_commands.h"
#include "tests/support/link_pair.h"
#include "tests/support/mesh_parts.h"
#include "tests/support/reset.h"
#include "tools/trace_stream.h"

namespace varnix {
namespace {

constexpr float kTwoPi = 6.2831853f;
constexpr int kVelocity = 2;

// One emitter's share of the trace stream: its points (lowered onto the surface), their
// times, and its trailer.
struct SurfaceRun {
  std::vector<std::array<float, 3>> pts;
  std::vector<float> tim;
  int records = 0;
  int id = -9;
  // -99 marks a run whose trailer has not arrived; read_stream() relies on no trailer carrying
  // this value.
  int result = -99;
};

// Reads the stream up to its closing -1: records of n >= 1 points, trailers (index, result
// <= 0). nv: the vectors a record carries (the listed ones, without the normals).
std::vector<SurfaceRun> read_stream(int link, int ns, int nv) {
  std::vector<SurfaceRun> out;
  for (;;) {
    int first = -9;
    // A failed read ends the stream just as the closing -1 does, so the caller gets the runs
    // collected so far.
    if (ccrint(link, 1, &first) != 0 || first == -1) break;
    // A run stays open until its trailer sets the result, so the records of a forward and a
    // backward pass gather in one run.
    if (out.empty() || out.back().result != -99) out.emplace_back();
    SurfaceRun& r = out.back();
    int n = -9;
    ccrint(link, 1, &n);
    // Records and trailers both start with two integers. A record has at least one point, so a
    // second integer below 1 can only be a result.
    if (n < 1) {
      r.id = first;
      r.result = n;
      continue;
    }
    ++r.records;
    const auto m = static_cast<size_t>(n);
    // The contents of rot, scalars and vectors are not kept, but they have to be read to reach the
    // next record.
    std::vector<float> xyz(3 * m), tim(m), rot(3 * m), scalars(m), vectors(3 * m);
    int count = 0;
    ccrfl2_packed(link, 1, reinterpret_cast<float(*)[3]>(xyz.data()), n, 3);
    ccrfar(link, 1, tim.data(), n, &count);
    ccrfl2_packed(link, 1, reinterpret_cast<float(*)[3]>(rot.data()), n, 3);
    for (int k = 0; k < ns; ++k) ccrfar(link, 1, scalars.data(), n, &count);
    for (int k = 0; k < nv; ++k) ccrnvec(link, 1, reinterpret_cast<float(*)[3]>(vectors.data()), n);
    for (size_t i = 0; i < m; ++i) {
      r.pts.push_back({xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]});
      r.tim.push_back(tim[i]);
    }
  }
  return out;
}

class SurfaceTraces : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    ASSERT_EQ(test::define_test_variable(kVelocity, VECTOR, PER_NODE, "velocity"), 1);
    // The recount follows the definition so that the new variable is included; tests that define
    // another variable do the same.
    test::recount_active_variables();
  }
  void TearDown() override { test::reset_all_state(); }

  // One trace request with defaults for a short forward run without offset; a test sets just the
  // values it is about.
  struct Request {
    std::vector<int> slots;
    std::vector<std::array<float, 3>> emitters;
    float time_limit = 1.0f;
    int direction = 0;
    float offset = 0.0f;
    int steps = 4;
    float angle = 30.0f;
    float start_time = 0.0f;
    bool velocity_listed = true;
  };

  std::vector<SurfaceRun> trace(const Request& q) {
    test::LinkPair link;
    // The request is const while the call takes a mutable slot list, so it gets a copy.
    std::vector<int> slots = q.slots;
    const int n = static_cast<int>(q.emitters.size());
    std::vector<float> times(static_cast<size_t>(n), q.start_time);
    const int vectors[1] = {kVelocity};
    const int nv = q.velocity_listed ? 1 : 0;
    do_traces_skin(static_cast<int>(slots.size()), slots.data(), n,
                   reinterpret_cast<const float(*)[3]>(q.emitters.data()), times.data(), 0, kVelocity, 1, 1, 1, q.steps,
                   0, q.angle, 0, q.time_limit, q.direction, 0, nullptr, nv, vectors, 1, q.offset);
    auto runs = read_stream(link.peer(), 0, nv);
    // Bytes left after the closing -1 would mean that the reply does not have the layout
    // read_stream() expects.
    EXPECT_EQ(link.pending_bytes(), 0);
    return runs;
  }

  // The sixth number is a constant z velocity. (0, -1, 0, 1, 0, 0) gives the rotation (-y, x, 0),
  // and (0, 0, 1, 0, 0, 0) the shear (z, 0, 0).
  static test::PointFunction field(float a, float b, float c, float d, float e, float f) {
    // v = (a x + b y + c z, d x + e y, f) ... kept general enough for the fields below.
    return [=](float x, float y, float z) { return std::array<float, 9>{a * x + b * y + c * z, d * x + e * y, f}; };
  }
};

float radius(const std::array<float, 3>& p) { return std::sqrt(p[0] * p[0] + p[1] * p[1]); }

TEST_F(SurfaceTraces, WorkCellCopiesSurfaceValuesAndKeepsThemTangent) {
  const int slot = test::make_quad_sheet(1, test::Lattice{1, 1, 1, 1.0f});
  ASSERT_EQ(test::fill_node_values(slot, kVelocity,
                                   [](float x, float y, float) {
                                     return std::array<float, 9>{x + 1, 2 * y, 5};
                                   }),
            1);
  ASSERT_EQ(build_part_skin(slot, 0), 0);
  PART& s = *Parts[0]->skin;
  TraceCell hint;
  ASSERT_EQ(skin_trace_step(slot, kVelocity, 0, hint, 0.0f), 1);
  // Wedge 0 stands on nodes 1, 2 and the quad's centre: the centre gets the corners' mean;
  // the component along the normal is gone; the top nodes carry the bottom's values.
  const PVAR& cell = *values_of(&s, kVelocity);
  // The field is (x + 1, 2y, 5). Corners (0, 0) and (0, 1) give (1, 0) and (1, 2); the mean of all
  // four corners is (1.5, 1). The 5 points along the plate's normal and drops out.
  const float want[3][3] = {{1, 0, 0}, {1, 2, 0}, {1.5f, 1, 0}};
  for (int k = 0; k < 3; ++k)
    for (int top = 0; top < 2; ++top) {
      // A wedge has its bottom nodes at 0 to 2 and the matching top nodes at 3 to 5, hence the
      // offset of 3.
      const float* v = pvar_node_cell(cell.rn.get(), VECTOR, k + 3 * top);
      for (int a = 0; a < 3; ++a) EXPECT_FLOAT_EQ(v[a], want[k][a]) << k << " " << a;
    }
  // A variable whose skin has no values yet gets its work cell on first use.
  ASSERT_EQ(test::define_test_variable(3, SCALAR, PER_NODE, "late"), 1);
  test::recount_active_variables();
  ASSERT_EQ(test::fill_node_values(slot, 3, [](float, float, float) { return std::array<float, 9>{7}; }), 1);
  // Drops the values of variable 3 from the skin alone; the part keeps its own, from which the
  // next step has to fill the work cell again.
  Parts[0]->skin->va[3].reset();
  ASSERT_EQ(skin_trace_step(slot, kVelocity, 1, hint, 0.0f), 1);
  ASSERT_NE(values_of(&s, 3), nullptr);
  EXPECT_FLOAT_EQ(*pvar_node_cell(values_of(&s, 3)->rn.get(), SCALAR, 4), 7.0f);
  // The velocity missing on the skin: nothing to trace with.
  EXPECT_EQ(skin_trace_step(slot, 1, 0, hint, 0.0f), -1);
}

TEST_F(SurfaceTraces, RotationOnAPlateStaysOnItAndKeepsItsRadius) {
  const int plate = test::make_quad_sheet(1, test::Lattice{20, 20, 1, 0.1f, -1, -1, 0});
  ASSERT_EQ(test::fill_node_values(plate, kVelocity, field(0, -1, 0, 1, 0, 0)), 1);
  Request q;
  q.slots = {plate};
  // This is about (0.525, 0.163), inside a cell and off its diagonals, so the search for the start
  // cell has one clear answer.
  q.emitters = {{0.55f * std::cos(0.3f), 0.55f * std::sin(0.3f), 0}};
  q.time_limit = kTwoPi;
  const auto runs = trace(q);
  ASSERT_EQ(runs.size(), 1u);
  const SurfaceRun& r = runs[0];
  EXPECT_EQ(r.id, 0);
  EXPECT_EQ(r.result, 0);
  ASSERT_GT(r.pts.size(), 50u);
  for (const auto& p : r.pts) {
    EXPECT_LT(std::fabs(p[2]), 1e-5f);
    EXPECT_NEAR(radius(p), 0.55f, 1e-3f);
  }
  // Staying on the circle would also hold for a trace that stops early, so nearly a whole turn is
  // required.
  EXPECT_GE(r.tim.back(), kTwoPi * 0.99f);
}

TEST_F(SurfaceTraces, UniformFlowEndsAtThePlatesEdge) {
  const int plate = test::make_quad_sheet(1, test::Lattice{10, 10, 1, 0.1f});
  ASSERT_EQ(test::fill_node_values(plate, kVelocity,
                                   [](float, float, float) {
                                     return std::array<float, 9>{1, 0, 0};
                                   }),
            1);
  Request q;
  q.slots = {plate};
  // The second emitter lies far from the plate. It still has to get a trailer of its own.
  q.emitters = {{0.35f, 0.52f, 0}, {3, 3, 3}};
  q.time_limit = 10;
  const auto runs = trace(q);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].result, 0);  // the edge, -10, goes out as 0
  EXPECT_NEAR(runs[0].pts.back()[0], 1.0f, 1e-3f);
  for (const auto& p : runs[0].pts) EXPECT_NEAR(p[1], 0.52f, 1e-5f);
  // At speed 1 the way from x = 0.35 to the edge at 1.0 takes 0.65, far below the time limit of
  // 10, so the edge ended the trace.
  EXPECT_LT(runs[0].tim.back(), 0.7f);
  // An emitter on no skin: no records, result -2.
  EXPECT_EQ(runs[1].id, 1);
  EXPECT_EQ(runs[1].records, 0);
  EXPECT_EQ(runs[1].result, -2);
  // The velocity not among the listed vectors: the speed test still reads it.
  q.velocity_listed = false;
  const auto unlisted = trace(q);
  EXPECT_EQ(unlisted[0].result, 0);
  // Compared exactly: listing the velocity changes what is sent, not the path.
  EXPECT_EQ(unlisted[0].pts, runs[0].pts);
}

TEST_F(SurfaceTraces, HelixOnACylinderShellKeepsItsRadius) {
  constexpr int kRound = 256, kRows = 4;
  std::vector<std::array<float, 3>> nodes;
  for (int k = 0; k <= kRows; ++k)
    for (int i = 0; i < kRound; ++i) {
      const double a = 2 * 3.141592653589793 * i / kRound;
      nodes.push_back({static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), 0.25f * k});
    }
  const int shell = test::make_test_part(1, nodes, 2);
  std::vector<std::vector<int>> quads;
  for (int k = 0; k < kRows; ++k)
    for (int i = 0; i < kRound; ++i) {
      // The modulo closes the ring: for i = 255 the next node is the first one of the same row.
      // Adding kRound moves up one row.
      const int a = 1 + k * kRound + i, b = 1 + k * kRound + (i + 1) % kRound;
      quads.push_back({a, b, b + kRound, a + kRound});
    }
  test::add_test_elems(shell, QUAD4, quads);
  // The trace climbs 0.1 per unit of time, so one turn takes it from 0.2 to about 0.83, still
  // below the shell's upper rim at 1.
  ASSERT_EQ(test::fill_node_values(shell, kVelocity, field(0, -1, 0, 1, 0, 0.1f)), 1);
  Request q;
  q.slots = {shell};
  // On the first facet, between its first two nodes.
  const double d = 2 * 3.141592653589793 / kRound;
  // The midpoint of a facet's edge lies at radius cos(pi / 256), about 0.99992, so the start is on
  // the flat facet and not on the round cylinder.
  q.emitters = {{static_cast<float>(0.5 * (1 + std::cos(d))), static_cast<float>(0.5 * std::sin(d)), 0.2f}};
  q.time_limit = kTwoPi;
  const int segs = max_skin_segs;
  // One turn crosses 256 facets with several segments in each, so the cap is raised for this
  // trace. It is put back before the first ASSERT that could leave the test.
  max_skin_segs = 20000;
  const auto runs = trace(q);
  max_skin_segs = segs;
  ASSERT_EQ(runs.size(), 1u);
  const SurfaceRun& r = runs[0];
  ASSERT_GT(r.pts.size(), 100u);
  for (const auto& p : r.pts) EXPECT_NEAR(radius(p), 1.0f, 1e-3f);
  EXPECT_GE(r.tim.back(), kTwoPi * 0.99f);
  // The height is worked out from the time reached rather than from the limit, so the check does
  // not depend on where the last step ends.
  EXPECT_NEAR(r.pts.back()[2], 0.2f + 0.1f * r.tim.back(), 2e-3f);
}

TEST_F(SurfaceTraces, RotationCarriesATraceRoundTheSidesOfAHexaCube) {
  const int cube = test::make_hexa_mesh(1, test::Lattice{4, 4, 4, 0.5f, -1, -1, -1});
  ASSERT_EQ(test::fill_node_values(cube, kVelocity, field(0, -1, 0, 1, 0, 0)), 1);
  Request q;
  q.slots = {cube};
  q.emitters = {{1, 0.1f, 0.25f}};
  // On each side the tangential speed is 1 and the side is 2 long. From y = 0.1 the corners are
  // reached at 0.9, 2.9, 4.9 and 6.9, so 8 is enough to touch all four sides.
  q.time_limit = 8.0f;
  const auto runs = trace(q);
  ASSERT_EQ(runs.size(), 1u);
  bool sides[4] = {};
  for (const auto& p : runs[0].pts) {
    EXPECT_NEAR(p[2], 0.25f, 1e-2f);
    // On the outline of the square the larger of |x| and |y| is 1; the tolerance leaves room for
    // the cut across an edge.
    EXPECT_NEAR(std::max(std::fabs(p[0]), std::fabs(p[1])), 1.0f, 2e-2f);
    if (p[0] > 0.99f) sides[0] = true;
    if (p[1] > 0.99f) sides[1] = true;
    if (p[0] < -0.99f) sides[2] = true;
    if (p[1] < -0.99f) sides[3] = true;
  }
  for (bool s : sides) EXPECT_TRUE(s);
}

TEST_F(SurfaceTraces, OffsetsSampleTheFlowOffTheWall) {
  // A plate z = 0 with no velocity of its own under a block 0 <= z <= 1 sheared u = (z, 0, 0).
  struct Case {
    const char* name;
    bool border;   // trace on the block's own bottom face instead of the plate
    bool flipped;  // the plate's normals point away from the fluid
    float offset;
    int result;
    // The shear makes the speed equal to the height above the wall, so an offset of 0.1 gives 0.1.
    // Without an offset the wall's zero velocity ends the trace with -1.
    float speed;
  };
  const Case cases[] = {
      {"plate, no offset", false, false, 0.0f, -1, 0.0f},
      {"plate, normals away from the fluid", false, false, 0.1f, 0, 0.1f},
      {"plate, normals toward the fluid", false, true, 0.1f, 0, 0.1f},
      {"block border, no offset", true, false, 0.0f, -1, 0.0f},
      {"block border, offset", true, false, 0.1f, 0, 0.1f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::reset_all_state();
    // The reset above also clears what SetUp defined, so the velocity has to be defined again for
    // each case.
    ASSERT_EQ(test::define_test_variable(kVelocity, VECTOR, PER_NODE, "velocity"), 1);
    test::recount_active_variables();
    const int plate = test::make_quad_sheet(1, test::Lattice{10, 10, 1, 0.1f});
    if (c.flipped) {
      PART& p = *Parts[static_cast<size_t>(plate)];
      // Swapping corners 1 and 3 turns (a, b, c, d) into (a, d, c, b). The quad covers the same
      // area with its normal reversed. This comes before the trace, which builds the skin from
      // these corners.
      for (int e = 0; e < p.num_elems[QUAD4]; ++e) std::swap((*p.ele_con[QUAD4])[e][1], (*p.ele_con[QUAD4])[e][3]);
    }
    const int block = test::make_hexa_mesh(2, test::Lattice{10, 10, 10, 0.1f});
    ASSERT_EQ(test::fill_node_values(plate, kVelocity, field(0, 0, 0, 0, 0, 0)), 1);
    ASSERT_EQ(test::fill_node_values(block, kVelocity, field(0, 0, 1, 0, 0, 0)), 1);
    Request q;
    q.slots = {c.border ? block : plate};
    q.emitters = {{0.25f, 0.55f, 0}};
    q.time_limit = 2.0f;
    q.offset = c.offset;
    const auto runs = trace(q);
    ASSERT_EQ(runs.size(), 1u);
    const SurfaceRun& r = runs[0];
    EXPECT_EQ(r.result, c.result);
    // Even a trace that ends with -1 sends its start point in a record.
    ASSERT_FALSE(r.pts.empty());
    const float t = r.tim.back();
    // With an offset, 2 time units at speed 0.1 lead from 0.25 to 0.45; without one the trace
    // stays at 0.25.
    EXPECT_NEAR(r.pts.back()[0], 0.25f + c.speed * t, 2e-3f);
    if (c.speed > 0) {
      // Result 0 is also what a trace ending at an edge reports, so the time shows that this one
      // ran to its limit.
      EXPECT_GE(t, 2.0f);
    }
    const PART& skin = *Parts[static_cast<size_t>(q.slots[0])]->skin;
    // The plate's skin is of kind 0 without an offset and 5 with one, the block's border 1 and 9.
    // The kind thus tells which request a skin was built for.
    EXPECT_EQ(skin_kind(skin), c.offset == 0 ? (c.border ? 1 : 0) : (c.border ? 9 : 5));
    if (!c.border && c.offset != 0) {
      EXPECT_EQ(side_known(skin), 1);
      // The sign is relative to the plate's normal: -1 samples against it when it points away from
      // the block, 1 samples along it when the quads are flipped.
      EXPECT_EQ(offset_side(skin), c.flipped ? 1 : -1);
    }
  }
}

TEST_F(SurfaceTraces, StopRules) {
  const int plate = test::make_quad_sheet(1, test::Lattice{10, 10, 1, 0.1f});
  ASSERT_EQ(test::fill_node_values(plate, kVelocity,
                                   [](float, float, float) {
                                     return std::array<float, 9>{1, 0, 0};
                                   }),
            1);
  Request q;
  q.slots = {plate};
  q.emitters = {{0.52f, 0.53f, 0}};
  q.time_limit = 10;
  q.direction = 2;
  const auto free_run = trace(q);
  ASSERT_EQ(free_run.size(), 1u);
  size_t all = free_run[0].pts.size();
  // The uncapped run has to be longer than 12 points; otherwise the cap of 10 segments below would
  // cut nothing.
  ASSERT_GT(all, 12u);
  // At most 10 segments over both passes; the second pass does not repeat the start.
  max_skin_segs = 10;
  auto r = trace(q);
  // 10 segments join at most 11 points, counted over the forward and the backward pass together.
  EXPECT_LE(r[0].pts.size(), 11u);
  EXPECT_EQ(r[0].records, 1);
  // The cap must not interfere with the rules tested next.
  max_skin_segs = 2000;
  // Stopping at the first wedge change.
  trace_stop_element = 1;
  trace_stop_numele = 1;
  q.direction = 0;
  r = trace(q);
  EXPECT_EQ(r[0].result, 0);
  EXPECT_LT(r[0].pts.size(), 8u);
  // The start at x = 0.52 lies in the cell from 0.5 to 0.6, so stopping at the first change keeps
  // the end close to it, while the free run went on to the edge at 1.
  EXPECT_LT(r[0].pts.back()[0], 0.65f);
  trace_stop_element = 0;
  // A minimum speed above the flow's: the trace ends at its start.
  velocity_min = 2.0f;
  r = trace(q);
  EXPECT_EQ(r[0].result, -1);
  EXPECT_LE(r[0].pts.size(), 2u);
}

TEST_F(SurfaceTraces, RequestsKeepOrRenewTheSkinsSampling) {
  const int plate = test::make_quad_sheet(1, test::Lattice{4, 4, 1, 0.25f});
  const int block = test::make_hexa_mesh(2, test::Lattice{4, 4, 4, 0.25f});
  ASSERT_EQ(test::fill_node_values(plate, kVelocity, field(0, 0, 0, 0, 0, 0)), 1);
  ASSERT_EQ(test::fill_node_values(block, kVelocity, field(0, 0, 1, 0, 0, 0)), 1);
  Request q;
  q.slots = {plate};
  q.emitters = {{0.3f, 0.3f, 0}};
  q.offset = 0.1f;
  trace(q);
  // Kept to compare addresses with the skin after the next request. It is not used once the offset
  // changes, since that request may replace the skin.
  const PART* skin = Parts[0]->skin.get();
  ASSERT_NE(skin, nullptr);
  EXPECT_EQ(skin_kind(*skin), 5);
  trace(q);
  // The same offset on the same part keeps the skin object instead of building it again.
  EXPECT_EQ(Parts[0]->skin.get(), skin);
  EXPECT_EQ(start_cell_cache.part, plate);
  q.offset = 0.0f;
  auto r = trace(q);
  // Dropping the offset changes the kind from 5 back to 0. The plate's own velocity is zero, so
  // the trace now ends with -1.
  EXPECT_EQ(skin_kind(*Parts[0]->skin), 0);
  EXPECT_EQ(r[0].result, -1);
  // A request that does not list the cached part forgets the caches.
  q.slots = {block};
  // On the top face z = 1 the shear gives the velocity (1, 0, 0), so this emitter has a flow to
  // follow.
  q.emitters = {{0.3f, 0.3f, 1}};
  trace(q);
  EXPECT_EQ(start_cell_cache.part, block);
  // With moving geometry, an emitter at another time than the skin's gets a new skin.
  Geom_change = COORD_CHANGE;
  q.start_time = 0.5f;
  // Marks the present skin. Building a new one writes its own description, which shows the change
  // even if the new skin came to lie at the same address.
  std::snprintf(Parts[1]->skin->description, 80, "%s", "old");
  trace(q);
  EXPECT_STREQ(Parts[1]->skin->description, "Skin of internal 1");
  // The geometry mode is a global, so it is put back to keep it from causing further rebuilds.
  Geom_change = NO_CHANGE;
}

TEST_F(SurfaceTraces, TracesCommandWithTheSurfaceFlagStreamsTheSkinsTraces) {
  const int cube = test::make_hexa_mesh(1, test::Lattice{4, 4, 4, 0.5f, -1, -1, -1});
  ASSERT_EQ(test::fill_node_values(cube, kVelocity, field(0, -1, 0, 1, 0, 0)), 1);
  test::recount_active_variables();
  test::LinkPair link;
  const int c = link.peer();
  const float points[2][3] = {{1, 0.1f, 0.25f}, {0, 0, 0}};
  const float times[2] = {0, 0};
  // The command reads its fields in the order they are written here, so the whole request is
  // queued at the peer end before particle_trace() runs.
  ccsint(c, 2);
  ccsfl2_packed(c, points, 2, 3);
  ccsfar(c, times, 2);
  ccsint(c, 0);  // streamlines
  ccsint(c, kVelocity);
  for (int k = 0; k < 3; ++k) ccsflt(c, 1.0f);
  ccsint(c, 4);  // steps per element
  for (float a : {0.0f, 30.0f, 0.0f}) ccsflt(c, a);
  // At speed 1 the trace moves from y = 0.1 to 0.4 and stays in the cell between 0 and 0.5.
  ccsflt(c, 0.3f);  // time limit: within the first cells of the face
  ccsint(c, 0);     // forward
  ccsint(c, 1);     // on the surfaces
  ccsflt(c, 0.0f);  // no offset
  // This is the id the mesh was made with, not the slot that direct calls to do_traces_skin()
  // take.
  const int parts[1] = {1};
  ccsint(c, 1);
  ccsiar(c, parts, 1);
  particle_trace();
  client::TraceReply reply;
  ASSERT_EQ(client::read_trace_reply(c, {client::kSurfacePasses, true}, &reply), 0);
  EXPECT_EQ(link.pending_bytes(), 0);
  EXPECT_EQ(reply.vector_list, std::vector<int>{kVelocity});
  ASSERT_FALSE(reply.records.empty());
  ASSERT_EQ(reply.trailers.size(), 2u);
  EXPECT_EQ(reply.trailers[0].result, 0);
  // The centre of the cube lies on no skin.
  EXPECT_EQ(reply.trailers[1].id, 1);
  EXPECT_EQ(reply.trailers[1].result, -2);
  const client::TraceRecord& r = reply.records[0];
  ASSERT_EQ(r.vectors.size(), 1u);
  for (size_t i = 0; i < r.points.size(); ++i) {
    EXPECT_NEAR(r.points[i][0], 1.0f, 1e-5f);
    // The listed velocity along the face x = 1 of the rotation, its normal part removed.
    EXPECT_NEAR(r.vectors[0][i][0], 0.0f, 1e-5f);
    // At x = 1 the rotation is (-y, 1, 0). The face's normal is x, so -y goes and (0, 1, 0) is
    // left.
    EXPECT_NEAR(r.vectors[0][i][1], 1.0f, 1e-5f);
  }
}

TEST_F(SurfaceTraces, ArchiveRoundTripGivesTheSameTraces) {
  // An element variable rides along, so the skin's parent map matters after the restore.
  ASSERT_EQ(test::define_test_variable(3, SCALAR, PER_ELEM, "cell"), 1);
  test::recount_active_variables();
  const int plate = test::make_quad_sheet(1, test::Lattice{6, 6, 1, 0.2f, -0.6f, -0.6f, 0});
  ASSERT_EQ(test::fill_node_values(plate, kVelocity, field(0, -1, 0, 1, 0, 0)), 1);
  // Each element's value is its own number, so a skin cell matched to the wrong parent element
  // shows up as a wrong scalar.
  ASSERT_EQ(test::fill_elem_values(plate, 3, [](int, int e) { return std::array<float, 9>{static_cast<float>(e)}; }),
            1);
  Request q;
  q.slots = {plate};
  q.emitters = {{0.3f, 0.1f, 0}};
  q.time_limit = 3;
  // Calls do_traces_skin() directly because trace() lists no scalars. A new link pair for each
  // call keeps the two replies apart.
  auto traced = [&] {
    test::LinkPair link;
    std::vector<int> slots = q.slots;
    const float times[1] = {0};
    const int scalars[1] = {3}, vectors[1] = {kVelocity};
    do_traces_skin(1, slots.data(), 1, reinterpret_cast<const float(*)[3]>(q.emitters.data()), times, 0, kVelocity, 1,
                   1, 1, q.steps, 0, q.angle, 0, q.time_limit, 0, 1, scalars, 1, vectors, 1, 0.0f);
    client::TraceReply reply;
    EXPECT_EQ(client::read_trace_records(link.peer(), {client::kSurfacePasses, true}, 1, 1, &reply), 0);
    return reply;
  };
  const client::TraceReply before = traced();
  ASSERT_FALSE(before.records.empty());
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(read_data(f, BACKUP_SAVE), 1);
  // Clears the parts, their count and the slot map, so the second trace depends on what the
  // archive brings back.
  parts_free_all();
  part_count = 0;
  std::fill(std::begin(part_slot_map), std::end(part_slot_map), -1);
  // The same file is written and then read, so the position has to return to the start in between.
  std::rewind(f);
  ASSERT_EQ(read_data(f, BACKUP_RESTORE), 1);
  std::fclose(f);
  // Checked before tracing, because a request can build a missing skin itself and would hide that
  // the archive had not restored it.
  ASSERT_TRUE(Parts[0]->skin);
  const client::TraceReply after = traced();
  ASSERT_EQ(after.records.size(), before.records.size());
  for (size_t k = 0; k < before.records.size(); ++k) {
    // Points, times and scalars are compared exactly: values restored from the archive have to
    // lead to the same steps, not just similar ones.
    EXPECT_EQ(after.records[k].points, before.records[k].points);
    EXPECT_EQ(after.records[k].times, before.records[k].times);
    EXPECT_EQ(after.records[k].scalars, before.records[k].scalars);
  }
}

}  // namespace
}  // namespace varnix
