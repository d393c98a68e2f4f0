// The trace commands through the link pair on parts built in the store: "traces" with its
// refusals, start-time groups and listed variables; the fast commands of emitter dragging.
#include "server/traces/trace_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "server/core/alloc.h"
#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/elements/search_grid.h"
#include "server/store/data_set.h"
#include "server/store/time_sets.h"
#include "server/traces/trace_hooks.h"
#include "tests/support/link_pair.h"
#include "tests/support/mesh_parts.h"
#include "tests/support/reset.h"
#include "tools/trace_stream.h"

namespace varnix {
namespace {

using client::Point3;
using client::TraceReply;

constexpr float kTwoPi = 6.2831853f;

test::PointFunction rotation() {
  return [](float x, float y, float) { return std::array<float, 9>{-y, x, 0}; };
}

// A "traces" request as the client sends it; the defaults trace part 1's vector 2 forward.
struct Request {
  std::vector<Point3> points{{0.5f, 0.0f, 0.0f}};
  std::vector<float> times{0.0f};
  int rows = -1;  // the 2-D array's announced rows; -1: the emitter count
  int n = -1;     // the emitter count; -1: the number of points
  int mode = 0;
  int variable = 2;
  float factor[3] = {1, 1, 1};
  int steps = 16;
  float angles[3] = {0, 90, 0};  // the element cap sets every step
  float limit = kTwoPi;
  int direction = 0;
  int skin = 0;
  std::vector<int> parts{1};
  int announced_parts = -1;  // -1: the list's length

  void send(int c) const {
    const int count = n >= 0 ? n : static_cast<int>(points.size());
    ccsint(c, count);
    ccsfl2_packed(c, reinterpret_cast<const float(*)[3]>(points.data()),
                  rows >= 0 ? rows : static_cast<int>(points.size()), 3);
    ccsfar(c, times.data(), static_cast<int>(times.size()));
    ccsint(c, mode);
    ccsint(c, variable);
    for (float f : factor) ccsflt(c, f);
    ccsint(c, steps);
    for (float a : angles) ccsflt(c, a);
    ccsflt(c, limit);
    ccsint(c, direction);
    ccsint(c, skin);
    ccsflt(c, 0.0f);
    ccsint(c, announced_parts >= 0 ? announced_parts : static_cast<int>(parts.size()));
    ccsiar(c, parts.data(), static_cast<int>(parts.size()));
  }
};

class TraceCommands : public ::testing::Test {
 protected:
  void SetUp() override { fresh(); }
  void TearDown() override {
    link_.reset();
    test::reset_all_state();
  }
  // State as at start-up, with a link pair entered after the reset.
  void fresh() {
    link_.reset();
    test::reset_all_state();
    model_is_2d = 0;
    link_ = std::make_unique<test::LinkPair>();
  }

  // The cube [-1, 1]^3 of 8^3 cells as part 1; variable 1 the scalar f, 2 the rotation.
  void mesh(bool tetra = false) {
    const test::Lattice L{8, 8, 8, 0.25f, -1.0f, -1.0f, -1.0f};
    slot_ = tetra ? test::make_tetra_mesh(1, L) : test::make_hexa_mesh(1, L);
    ASSERT_GE(slot_, 0);
    ASSERT_EQ(test::fill_query_fields(slot_), 1);
    ASSERT_EQ(test::fill_node_values(slot_, 2, rotation()), 1);
    test::recount_active_variables();
  }

  TraceReply traces(const Request& r, int passes = 1) {
    r.send(peer());
    particle_trace();
    TraceReply reply;
    EXPECT_EQ(client::read_trace_reply(peer(), {passes, true}, &reply), 0);
    EXPECT_EQ(link_->pending_bytes(), 0);
    return reply;
  }

  int peer() const { return link_->peer(); }
  int slot_ = -1;
  std::unique_ptr<test::LinkPair> link_;
};

TEST_F(TraceCommands, RotationClosesItsCircleBothWays) {
  for (bool tetra : {true, false}) {
    SCOPED_TRACE(tetra ? "tetra4" : "hexa8");
    fresh();
    mesh(tetra);
    Request r;
    r.direction = 2;
    const TraceReply reply = traces(r, 2);
    EXPECT_EQ(reply.scalar_list, std::vector<int>{1});
    EXPECT_EQ(reply.vector_list, std::vector<int>{2});
    ASSERT_EQ(reply.records.size(), 2u);
    ASSERT_EQ(reply.trailers.size(), 1u);
    EXPECT_EQ(reply.trailers[0].id, 0);
    EXPECT_EQ(reply.trailers[0].result, 0);
    for (int pass = 0; pass < 2; ++pass) {
      const client::TraceRecord& rec = reply.records[static_cast<size_t>(pass)];
      ASSERT_GT(rec.points.size(), 20u);
      for (size_t i = 0; i < rec.points.size(); ++i) {
        const Point3& p = rec.points[i];
        ASSERT_NEAR(std::hypot(p[0], p[1]), 0.5, 1e-4) << i;
        ASSERT_EQ(p[2], 0.0f);
        // The listed scalar is the linear field, the listed vector the velocity there.
        ASSERT_NEAR(rec.scalars[0][i], test::linear_field(p[0], p[1], p[2]), 2e-5) << i;
        ASSERT_NEAR(rec.vectors[0][i][0], -p[1], 2e-5);
        ASSERT_NEAR(rec.vectors[0][i][1], p[0], 2e-5);
        if (i > 0) {
          ASSERT_TRUE(pass == 0 ? rec.times[i] > rec.times[i - 1] : rec.times[i] < rec.times[i - 1]);
        }
      }
      EXPECT_NEAR(rec.points.back()[0], 0.5f, 1e-4);
      EXPECT_NEAR(rec.points.back()[1], 0.0f, 1e-4);
      EXPECT_NEAR(rec.times.back(), pass == 0 ? kTwoPi : -kTwoPi, 1e-5);
      // The orientation vectors are unit vectors across the path (the velocity is listed).
      const Point3& o = rec.orientation[rec.points.size() / 2];
      EXPECT_NEAR(std::hypot(o[0], o[1], o[2]), 1.0, 1e-3);
    }
  }
}

TEST_F(TraceCommands, RefusedRequestsReadEverythingAndReplyNothing) {
  mesh();
  struct Case {
    const char* what;
    void (*change)(Request&);
  } cases[] = {
      {"negative emitter count", [](Request& r) { r.n = -1, r.points.clear(), r.times.clear(), r.rows = 0; }},
      {"rows other than the count",
       [](Request& r) {
         r.points.push_back({0, 0, 0}), r.n = 1;
       }},
      {"fewer rows than the count",
       [](Request& r) {
         r.n = 2, r.times = {0, 0};
       }},
      // Nothing is sized by a count before its rows come: one row of 2^28 announced.
      {"a count far above the rows sent", [](Request& r) { r.n = 0x10000000; }},
      {"more start times than emitters",
       [](Request& r) {
         r.times = {0, 0};
       }},
      {"part count above 5000", [](Request& r) { r.announced_parts = 5001; }},
      {"more part numbers than announced",
       [](Request& r) {
         r.parts = {1, 1, 1}, r.announced_parts = 2;
       }},
      {"velocity not a vector", [](Request& r) { r.variable = 1; }},
      {"velocity not a variable", [](Request& r) { r.variable = 77; }},
      {"direction none of 0, 1, 2", [](Request& r) { r.direction = 3; }},
      {"only unknown parts",
       [](Request& r) {
         r.parts = {7, 4999};
       }},
      {"every start time outside the time set", [](Request& r) { r.times = {5.0f}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Request r;
    c.change(r);
    r.send(peer());
    ::testing::internal::CaptureStderr();
    particle_trace();
    const std::string err = ::testing::internal::GetCapturedStderr();
    for (int want : {0, 0, -1}) {
      int v = 9;
      ASSERT_EQ(ccrint(peer(), 1, &v), 0);
      EXPECT_EQ(v, want);
    }
    EXPECT_EQ(link_->pending_bytes(), 0);
    if (std::string(c.what) == "only unknown parts") {
      EXPECT_NE(err.find("Can't do traces on a copy part"), std::string::npos);
      EXPECT_EQ(error_state, 14);
    }
  }
  // The rows, the start times or the part list cannot be had: nothing is received into
  // them, everything is read, the same reply.
  for (long failing : {1, 2, 3}) {
    SCOPED_TRACE(failing);
    Request{}.send(peer());
    ::testing::internal::CaptureStderr();
    alloc_fail_after(failing);
    particle_trace();
    alloc_fail_after(0);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("memory allocation failed"), std::string::npos);
    for (int want : {0, 0, -1}) {
      int v = 9;
      ASSERT_EQ(ccrint(peer(), 1, &v), 0);
      EXPECT_EQ(v, want);
    }
    EXPECT_EQ(link_->pending_bytes(), 0);
  }
}

TEST_F(TraceCommands, EmittersRunInGroupsOfStartTimeAndTheTimeComesBack) {
  mesh();
  ASSERT_EQ(test::make_test_time_set(1, {1.0f, 2.0f}), 1);
  tset_of(1)->usage |= TUSE_VARIABLE | TUSE_MODEL;
  // "active time" 1.
  active_sim_time = 1.0f;
  set_active_time_backside(1.0f);
  ASSERT_EQ(get_tspan_cur_time(2, 0), 1.0f);
  static std::vector<float> updates;
  updates.clear();
  trace_hooks.update_results_select_computed = [](const TraceDependencies&) {
    updates.push_back(get_tspan_cur_time(2, 0));
    return 0;
  };
  Request r;
  // The second emitter's time lies outside the set: it leaves, and the ids close up. The
  // last one starts outside the domain.
  r.points = {{0.5f, 0, 0}, {0.1f, 0, 0}, {0, 0.25f, 0}, {0.5f, 0.5f, 0}, {5, 5, 5}};
  r.times = {2.0f, 7.0f, 1.0f, 2.0f, 1.0f};
  r.limit = 0.5f;
  const TraceReply reply = traces(r);
  std::vector<int> ids;
  for (const auto& rec : reply.records) ids.push_back(rec.id);
  EXPECT_EQ(ids, (std::vector<int>{1, 3, 0, 2}));
  ASSERT_EQ(reply.records.size(), 4u);
  EXPECT_EQ(reply.records[0].points.front(), (Point3{0, 0.25f, 0}));
  EXPECT_TRUE(reply.records[1].points.empty());
  EXPECT_EQ(reply.trailers[1].result, -2);
  EXPECT_EQ(reply.records[3].points.front(), (Point3{0.5f, 0.5f, 0}));
  EXPECT_EQ(updates, (std::vector<float>{2.0f, 1.0f}));
  EXPECT_EQ(get_tspan_cur_time(2, 0), 1.0f);
  EXPECT_EQ(active_sim_time, 1.0f);
}

TEST_F(TraceCommands, OrientationVectorsAndListsFollowTheActiveVariables) {
  mesh();
  // No active variable: the reply starts 0, 0 with no arrays; the unlisted velocity gives
  // zero orientation vectors.
  Vars[1]->active = 0;
  Vars[2]->active = 0;
  test::recount_active_variables();
  TraceReply reply = traces(Request{});
  EXPECT_TRUE(reply.scalar_list.empty());
  EXPECT_TRUE(reply.vector_list.empty());
  ASSERT_EQ(reply.records.size(), 1u);
  ASSERT_FALSE(reply.records[0].points.empty());
  for (const Point3& o : reply.records[0].orientation) ASSERT_EQ(o, (Point3{0, 0, 0}));
  // A flat model sends zero orientation vectors whatever is listed, its points in its plane.
  Vars[1]->active = 1;
  Vars[2]->active = 1;
  test::recount_active_variables();
  model_is_2d = 1;
  first_z = 0.0f;
  Request r;
  r.points = {{0.5f, 0, 0.3f}};
  reply = traces(r);
  ASSERT_EQ(reply.records.size(), 1u);
  ASSERT_FALSE(reply.records[0].points.empty());
  for (const Point3& o : reply.records[0].orientation) ASSERT_EQ(o, (Point3{0, 0, 0}));
  EXPECT_EQ(reply.records[0].points.front()[2], 0.0f);
}

TEST_F(TraceCommands, PartsWithoutTheVelocityAreLeftOut) {
  mesh();
  // Part 2, a block beside the cube, has no values of the velocity.
  ASSERT_GE(test::make_hexa_mesh(2, test::Lattice{2, 2, 2, 0.5f, 3.0f, 3.0f, 3.0f}), 0);
  Request r;
  r.parts = {2, 1};
  TraceReply reply = traces(r);
  ASSERT_EQ(reply.records.size(), 1u);
  EXPECT_GT(reply.records[0].points.size(), 20u);
  EXPECT_EQ(reply.trailers[0].result, 0);
  // With only that part the emitter lies in no element.
  r.parts = {2};
  r.points = {{3.5f, 3.5f, 3.5f}};
  reply = traces(r);
  ASSERT_EQ(reply.records.size(), 1u);
  EXPECT_TRUE(reply.records[0].points.empty());
  EXPECT_EQ(reply.trailers[0].result, -2);
}

TEST_F(TraceCommands, ModesNotBuiltHereStillEndTheStream) {
  mesh();
  struct Case {
    int mode, skin;
  } cases[] = {{1, 0}, {2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode * 10 + c.skin);
    Request r;
    r.mode = c.mode;
    r.skin = c.skin;
    ::testing::internal::CaptureStderr();
    const TraceReply reply = traces(r);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(reply.scalar_list, std::vector<int>{1});
    EXPECT_TRUE(reply.records.empty());
  }
}

// "fast_trace_start" as the client sends it: one start time, settings, parts, one listed
// scalar and vector (-1 none).
void send_fast_start(int c, int n, const std::vector<int>& parts, int scalar, int vector) {
  ccsint(c, n);
  ccsflt(c, 0.0f);
  ccsint(c, 2);
  for (int k = 0; k < 3; ++k) ccsflt(c, 1.0f);
  ccsint(c, 16);
  ccsflt(c, 0.0f);
  ccsflt(c, 90.0f);
  ccsflt(c, 0.0f);
  ccsflt(c, 1.0f);
  ccsint(c, 0);
  ccsint(c, static_cast<int>(parts.size()));
  ccsiar(c, parts.data(), static_cast<int>(parts.size()));
  ccsint(c, scalar);
  ccsint(c, vector);
}

TEST_F(TraceCommands, FastTracesFollowTheStoredStartWithReducedRecords) {
  mesh();
  const int c = peer();
  const std::vector<Point3> at = {{0.5f, 0, 0}, {0, 0.25f, 0.5f}};
  // Without a start, and after the end: the rows are read and dropped, the stream ends.
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      send_fast_start(c, 2, {1}, 1, 2);
      fast_particle_trace(0);
      fast_particle_trace(2);
    }
    ccsfl2_packed(c, reinterpret_cast<const float(*)[3]>(at.data()), 2, 3);
    fast_particle_trace(1);
    int v = 0;
    ASSERT_EQ(ccrint(c, 1, &v), 0);
    EXPECT_EQ(v, -1);
    EXPECT_EQ(link_->pending_bytes(), 0);
  }
  fast_particle_trace(2);  // an end without a start does nothing

  send_fast_start(c, 2, {1}, 1, 2);
  fast_particle_trace(0);
  EXPECT_EQ(link_->pending_bytes(), 0);  // no reply
  ccsfl2_packed(c, reinterpret_cast<const float(*)[3]>(at.data()), 2, 3);
  fast_particle_trace(1);
  TraceReply fast;
  ASSERT_EQ(client::read_trace_records(c, {1, false}, 1, 1, &fast), 0);
  ASSERT_EQ(fast.records.size(), 2u);
  // The same emitters through "traces": the same points.
  Request r;
  r.points = at;
  r.times = {0.0f, 0.0f};
  r.limit = 1.0f;
  const TraceReply full = traces(r);
  ASSERT_EQ(full.records.size(), 2u);
  for (size_t e = 0; e < 2; ++e) {
    EXPECT_EQ(fast.records[e].id, static_cast<int>(e));
    EXPECT_EQ(fast.records[e].points, full.records[e].points);
    EXPECT_EQ(fast.records[e].scalars, full.records[e].scalars);
  }
  // Another row count than stored: dropped, nothing traced.
  ccsfl2_packed(c, reinterpret_cast<const float(*)[3]>(at.data()), 1, 3);
  fast_particle_trace(1);
  int v = 0;
  ASSERT_EQ(ccrint(c, 1, &v), 0);
  EXPECT_EQ(v, -1);
  EXPECT_EQ(link_->pending_bytes(), 0);
  // A start announcing 2^28 emitters sizes nothing until their rows come: rows of
  // another count are read and dropped.
  send_fast_start(c, 0x10000000, {1}, -1, -1);
  fast_particle_trace(0);
  ccsfl2_packed(c, reinterpret_cast<const float(*)[3]>(at.data()), 2, 3);
  fast_particle_trace(1);
  ASSERT_EQ(ccrint(c, 1, &v), 0);
  EXPECT_EQ(v, -1);
  EXPECT_EQ(link_->pending_bytes(), 0);
  EXPECT_TRUE(fast_trace_settings.rows.empty());
  // Nothing listed: points only.
  send_fast_start(c, 1, {1}, -1, -1);
  fast_particle_trace(0);
  ccsfl2_packed(c, reinterpret_cast<const float(*)[3]>(at.data()), 1, 3);
  fast_particle_trace(1);
  TraceReply bare;
  ASSERT_EQ(client::read_trace_records(c, {1, false}, 0, 0, &bare), 0);
  ASSERT_EQ(bare.records.size(), 1u);
  EXPECT_EQ(bare.records[0].points, fast.records[0].points);
  EXPECT_EQ(link_->pending_bytes(), 0);
}

}  // namespace
}  // namespace varnix
