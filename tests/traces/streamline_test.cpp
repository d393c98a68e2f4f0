/*
 * Traces streamlines through velocity fields with known exact paths on an 8 by 8 by 8 cube and
 * checks points, times and sampled values against the closed form. The fixture builds the mesh,
 * fills the fields, sets up the search and keeps the slot number that its settings point to. Most
 * tests then call the serial integrator and look into trace_slots[0], which has to be prepared
 * first and emptied between traces. The others send whole runs over a link pair and read the
 * stream back from the peer end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "server/core/connections.h"
#include "server/core/platform_pool.h"
#include "server/core/wire.h"
#include "server/elements/search_grid.h"
#include "server/store/data_set.h"
#include "server/traces/streamlines.h"
#include "server/traces/trace_slots.h"
#include "server/traces/trace_steps.h"
#include "tests/support/link_pair.h"
#include "tests/support/mesh_parts.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

// One period of rotation(), whose angular speed is 1, so a trace time is also the angle turned in
// radians.
constexpr float kTwoPi = 6.2831853f;

class Streamlines : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_all_state();
    model_is_2d = 0;
  }
  void TearDown() override { test::reset_all_state(); }

  // Cube [-1, 1]^3 of 8^3 cells; variable 1 the scalar f, variable 2 the given field.
  int mesh(bool tetra, const test::PointFunction& v) {
    // 8 cells of 0.25 from -1 end at +1 on each axis, which puts the origin on a lattice node.
    const test::Lattice L{8, 8, 8, 0.25f, -1.0f, -1.0f, -1.0f};
    const int s = tetra ? test::make_tetra_mesh(1, L) : test::make_hexa_mesh(1, L);
    EXPECT_GE(s, 0);
    EXPECT_EQ(test::fill_query_fields(s), 1);
    EXPECT_EQ(test::fill_node_values(s, 2, v), 1);
    int skin = 0;
    EXPECT_EQ(init_search_parts(1, &s, &skin, 1), 1);
    // Kept in the fixture because settings() passes the address of slot_, so mesh() has to run
    // before a trace uses the settings.
    slot_ = s;
    return s;
  }

  StreamlineSettings settings(float limit, int direction) {
    StreamlineSettings st;
    st.nparts = 1;
    // These pointers lead into the fixture, so the settings stay usable as long as the test object
    // lives.
    st.slots = &slot_;
    st.variable = 2;
    // Angles 0, 90, 0: the element cap sets every step.
    st.cos1 = 1.0f;
    st.cos2 = static_cast<float>(std::cos(90.0 * 3.141592653589793 / 180.0));
    st.cos3 = 1.0f;
    st.steps = 8;
    st.time_limit = limit;
    st.direction = direction;
    st.nscalars = 1;
    st.scalars = scalars_;
    st.nvectors = 1;
    st.vectors = vectors_;
    return st;
  }

  int slot_ = -1;
  int scalars_[1] = {1};
  int vectors_[1] = {2};
};

// The speed equals the distance from the z axis and paths are circles. The field is linear in x
// and y, so interpolation from node values reproduces it up to rounding.
test::PointFunction rotation() {
  return [](float x, float y, float) { return std::array<float, 9>{-y, x, 0}; };
}
test::PointFunction uniform() {
  return [](float, float, float) { return std::array<float, 9>{1.0f, 0.5f, 0.25f}; };
}

TEST_F(Streamlines, ElementStepAndFaceClipTables) {
  mesh(false, uniform());
  // Uniform (1, .5, .25) over a cube of side .25: L = .25 |u|_1-ish, over |v| and k.
  const double speed = std::sqrt(1.0 + 0.25 + 0.0625);
  const double L = 0.25 * std::sqrt((1.0 + 0.25 + 0.0625)) / speed;
  // The speed is sqrt(1.3125), about 1.1456, and L comes to 0.25, so four steps an element give
  // 0.25 / 4.58, about 0.0546.
  EXPECT_NEAR(element_time_step(slot_, HEXA8, 0, 4, 2, 0), L / (speed * 4), 1e-6);
  // A step count of 0, and below it -3, acts as one step an element: 0.25 / 1.1456, about 0.218.
  EXPECT_NEAR(element_time_step(slot_, HEXA8, 0, 0, 2, 0), L / speed, 1e-6);
  EXPECT_NEAR(element_time_step(slot_, HEXA8, 0, -3, 2, 0), L / speed, 1e-6);
  test::fill_node_values(slot_, 2, [](float, float, float) { return std::array<float, 9>{0, 0, 0}; });
  // With zero velocity there is no speed to divide by; a large finite step, 24997.5, is expected
  // instead.
  EXPECT_NEAR(element_time_step(slot_, HEXA8, 0, 4, 2, 0), 0.75 * 0.3333 * 100000.0, 1e-2);

  // The start p is the origin, so f is a point on the face seen from the start, n the face normal
  // and s the full step. In the first row the face is 0.5 away along n and the step covers 1, so
  // half of the step and half of dt remain.
  struct Case {
    float n[3];
    double f[3];
    float s[3];
    int result;
    float d0, dt;
  } cases[] = {
      {{1, 0, 0}, {0.5, 0, 0}, {1, 0, 0}, 1, 0.5f, 0.5f},   // face halfway: halved
      {{1, 0, 0}, {2.0, 0, 0}, {1, 0, 0}, 2, 1.0f, 1.0f},   // face beyond the step
      {{1, 0, 0}, {-1.0, 0, 0}, {1, 0, 0}, 0, 0.0f, 0.0f},  // face behind the start
      {{0, 1, 0}, {0, 0.5, 0}, {1, 0, 0}, 2, 1.0f, 1.0f},   // parallel to the face
  };
  for (const Case& c : cases) {
    const float p[3] = {0, 0, 0};
    // The 9s are values no case expects, so dx has to be written in every case, even where the
    // result is 0.
    float dt = 1.0f, dx = 9, dy = 9, dz = 9;
    EXPECT_EQ(clip_step_at_face(c.n, p, c.f, c.s, &dt, &dx, &dy, &dz, 1, 1, 1), c.result);
    EXPECT_FLOAT_EQ(dx, c.d0);
    EXPECT_FLOAT_EQ(dt, c.dt);
  }
}

TEST_F(Streamlines, RigidRotationClosesItsCircle) {
  for (bool tetra : {true, false}) {
    SCOPED_TRACE(tetra ? "tetra4" : "hexa8");
    // SetUp ran once for both meshes, so the second round has to clear the first mesh and its
    // trace slots itself before building again.
    test::reset_all_state();
    mesh(tetra, rotation());
    ASSERT_EQ(prepare_trace_slots(1, 1, 1), 1);
    for (int backward : {0, 1}) {
      // The slot is shared by both directions; emptying it makes the backward trace start at index
      // 0 with its own start point.
      trace_slots[0].count = 0;
      TraceHint hint;
      // Steps short enough that the last, shortened step (a chord) stays near the circle.
      StreamlineSettings st = settings(kTwoPi, 0);
      st.steps = 16;
      const int r = integrate_trace_serial(0, 0.5f, 0.0f, 0.0f, st, backward, hint, 0);
      EXPECT_EQ(r, 0);
      const TraceSlot& s = trace_slots[0];
      ASSERT_GT(s.count, 20);
      for (int i = 0; i < s.count; ++i) {
        const VEC3& p = s.Xyz[static_cast<size_t>(i)];
        ASSERT_NEAR(std::hypot(p[0], p[1]), 0.5, 1e-4) << i;
        ASSERT_NEAR(p[2], 0.0f, 1e-6);
        ASSERT_NEAR(s.Scalar[0][static_cast<size_t>(i)], test::linear_field(p[0], p[1], p[2]), 2e-5) << i;
        ASSERT_NEAR(s.Vector[0][static_cast<size_t>(i)][0], -p[1], 2e-5);
        ASSERT_NEAR(s.Vector[0][static_cast<size_t>(i)][1], p[0], 2e-5);
        if (i > 0) {
          const float step = s.Tim[static_cast<size_t>(i)] - s.Tim[static_cast<size_t>(i - 1)];
          // The strict comparison suits traces shorter than 512 points, because a longer one holds
          // the same time at 510 and 511.
          ASSERT_TRUE(backward ? step < 0 : step > 0) << i;
        }
      }
      const VEC3& last = s.Xyz[static_cast<size_t>(s.count - 1)];
      EXPECT_NEAR(last[0], 0.5f, 1e-4);
      EXPECT_NEAR(last[1], 0.0f, 1e-4);
      EXPECT_NEAR(s.Tim[static_cast<size_t>(s.count - 1)], backward ? -kTwoPi : kTwoPi, 1e-5);
    }
  }
}

TEST_F(Streamlines, TheLastStepEndsOnThePathNotOnItsChord) {
  mesh(false, rotation());
  ASSERT_EQ(prepare_trace_slots(1, 1, 1), 1);
  // Two steps an element: steps of a quarter radian, whose chords pass up to 4e-3 inside
  // the circle. Limits that end part way through a step.
  for (float limit : {0.9f, 1.1f, 1.3f}) {
    SCOPED_TRACE(limit);
    trace_slots[0].count = 0;
    TraceHint hint;
    StreamlineSettings st = settings(limit, 0);
    st.steps = 2;
    ASSERT_EQ(integrate_trace_serial(0, 0.5f, 0.0f, 0.0f, st, 0, hint, 0), 0);
    const TraceSlot& s = trace_slots[0];
    const VEC3& last = s.Xyz[static_cast<size_t>(s.count - 1)];
    // Compared exactly: the last time has to be the limit itself, not a sum of steps close to it.
    EXPECT_EQ(s.Tim[static_cast<size_t>(s.count - 1)], limit);
    EXPECT_NEAR(std::hypot(last[0], last[1]), 0.5, 1e-4);
    // The start is at angle 0 and the angular speed is 1, so the angle reached equals the limit.
    // All limits are below pi, so atan2 does not wrap.
    EXPECT_NEAR(std::atan2(last[1], last[0]), limit, 1e-4);
  }
}

TEST_F(Streamlines, UniformFlowRunsStraightToTheExitFace) {
  mesh(false, uniform());
  ASSERT_EQ(prepare_trace_slots(1, 1, 1), 1);
  TraceHint hint;
  const int r = integrate_trace_serial(0, -0.5f, 0.0f, 0.0f, settings(100.0f, 0), 0, hint, 0);
  EXPECT_EQ(r, 0);
  const TraceSlot& s = trace_slots[0];
  ASSERT_GT(s.count, 10);
  for (int i = 0; i < s.count; ++i) {
    const VEC3& p = s.Xyz[static_cast<size_t>(i)];
    // The x velocity is 1, so the distance covered in x is the elapsed time, and y and z follow
    // from it.
    const float t = p[0] + 0.5f;
    ASSERT_NEAR(p[1], 0.5f * t, 1e-5) << i;
    ASSERT_NEAR(p[2], 0.25f * t, 1e-5) << i;
  }
  // The exit face within the point test's tolerance.
  EXPECT_NEAR(s.Xyz[static_cast<size_t>(s.count - 1)][0], 1.0f, 1e-3);
  // From x = -0.5 to the face x = 1 takes 1.5; y is then 0.75 and z 0.375, so no other face is
  // reached earlier.
  EXPECT_NEAR(s.Tim[static_cast<size_t>(s.count - 1)], 1.5f, 1e-3);
  // A time limit reached inside the domain ends at exactly the limit.
  trace_slots[0].count = 0;
  hint = TraceHint{};
  EXPECT_EQ(integrate_trace_serial(0, 0.0f, 0.0f, 0.0f, settings(0.7f, 0), 1, hint, 0), 0);
  // s refers to the slot itself, so it now shows the second trace, which ran backward from the
  // origin and therefore has negative times.
  EXPECT_FLOAT_EQ(s.Tim[static_cast<size_t>(s.count - 1)], -0.7f);
  EXPECT_NEAR(s.Xyz[static_cast<size_t>(s.count - 1)][0], -0.7f, 1e-5);
}

TEST_F(Streamlines, LongTracesRepeatTheChunkJoint) {
  mesh(true, rotation());
  ASSERT_EQ(prepare_trace_slots(1, 1, 1), 1);
  // Three turns at 20 steps an element carry the trace past point 511, where the repeated point is
  // found.
  StreamlineSettings st = settings(3 * kTwoPi, 0);
  st.steps = 20;
  TraceHint hint;
  EXPECT_EQ(integrate_trace_serial(0, 0.5f, 0.0f, 0.0f, st, 0, hint, 0), 0);
  const TraceSlot& s = trace_slots[0];
  ASSERT_GT(s.count, 512);
  // Point 511 repeats point 510 with its time and scalar, so code that walks a long trace meets
  // one segment of zero length there.
  EXPECT_EQ(s.Xyz[510], s.Xyz[511]);
  EXPECT_EQ(s.Tim[510], s.Tim[511]);
  EXPECT_EQ(s.Scalar[0][510], s.Scalar[0][511]);
  EXPECT_NEAR(std::hypot(s.Xyz[static_cast<size_t>(s.count - 1)][0], s.Xyz[static_cast<size_t>(s.count - 1)][1]), 0.5,
              1e-4);
}

TEST_F(Streamlines, RecordsAndTrailersOfARun) {
  mesh(false, uniform());
  test::LinkPair link;
  ASSERT_EQ(prepare_trace_slots(1, 1, 1), 1);
  const float points[2][3] = {{-0.2f, 0, 0}, {5.0f, 0, 0}};
  const int index[2] = {0, 1};
  // Direction 2 asks for both passes: the forward record comes first, then the backward one, both
  // under the same emitter index.
  const StreamlineSettings st = settings(0.5f, 2);
  streamline_serial(st, points, index, 0, 1);
  const int c = link.peer();
  for (int pass = 0; pass < 2; ++pass) {
    int id = -1, n = -1;
    ccrint(c, 1, &id);
    ccrint(c, 1, &n);
    EXPECT_EQ(id, 0);
    ASSERT_GT(n, 1);
    std::vector<float> buf(3 * static_cast<size_t>(n)), tim(static_cast<size_t>(n));
    int count = 0;
    // The reads follow the order of the stream: points, times, a second block of n triples, the
    // scalar and the packed vector. Skipping one would shift everything after it.
    ccrfl2_packed(c, 1, reinterpret_cast<float(*)[3]>(buf.data()), n, 3);
    ccrfar(c, 1, tim.data(), n, &count);
    EXPECT_FLOAT_EQ(tim.back(), pass == 0 ? 0.5f : -0.5f);
    ccrfl2_packed(c, 1, reinterpret_cast<float(*)[3]>(buf.data()), n, 3);
    ccrfar(c, 1, tim.data(), n, &count);
    ccrnvec(c, 1, reinterpret_cast<float(*)[3]>(buf.data()), n);
  }
  int id = -1, result = -9;
  ccrint(c, 1, &id);
  ccrint(c, 1, &result);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(result, 0);
  // The start outside: an empty record per pass and the trailer -2.
  const int expect[] = {1, 0, 1, 0, 1, -2};
  for (int want : expect) {
    int v = -9;
    ccrint(c, 1, &v);
    EXPECT_EQ(v, want);
  }
  // Nothing may be left over, so the record layout read above accounts for every byte that was
  // sent.
  EXPECT_EQ(link.pending_bytes(), 0);
}

// The bytes a call sends to the link (the pair's buffer holds them all).
std::vector<unsigned char> stream_of(const test::LinkPair& link, const std::function<void()>& call) {
  call();
  std::vector<unsigned char> bytes;
  unsigned char buf[65536];
  for (int n = link.pending_bytes(); n > 0; n = link.pending_bytes()) {
    const ssize_t got = read(ccfd(link.peer()), buf, std::min<size_t>(sizeof buf, static_cast<size_t>(n)));
    // A failed read or a closed end leaves the loop, which would otherwise spin while bytes are
    // still reported as pending.
    if (got <= 0) break;
    bytes.insert(bytes.end(), buf, buf + got);
  }
  return bytes;
}

// Emitters traced on the pool send, byte for byte, what the serial run sends: circles of
// the rotation in both directions, some leaving the cube, some on its axis where the
// velocity vanishes, some starting on the lattice's faces and nodes or outside it; more
// passes than one wave of the pool holds.
TEST_F(Streamlines, EmittersOnThePoolSendTheSerialStream) {
  mesh(true, rotation());
  test::LinkPair link;
  ASSERT_EQ(prepare_trace_slots(1, 1, 1), 1);
  std::vector<std::array<float, 3>> points;
  // The fixed seed gives the same emitters on every run, so a difference between the streams can
  // be repeated.
  std::mt19937 g(5);
  std::uniform_real_distribution<float> r(0.05f, 1.35f), a(0.0f, kTwoPi), z(-0.9f, 0.9f);
  for (int i = 0; i < 90; ++i) {
    const float radius = r(g), angle = a(g);
    std::array<float, 3> p{radius * std::cos(angle), radius * std::sin(angle), z(g)};
    if (i % 9 == 0) p = {0.0f, 0.0f, p[2]};                           // on the axis: no velocity
    // Rounds x to the nearest lattice plane: 0.6 becomes 2.4, then 2, then 0.5. The height 0.25 is
    // a lattice plane as well.
    if (i % 9 == 4) p = {0.25f * std::round(4 * p[0]), p[1], 0.25f};  // on faces
    if (i % 9 == 7) p = {0.5f, -0.25f, 0.75f};                        // on a node
    if (i % 15 == 2) p = {5.0f, 0.0f, 0.0f};                          // outside
    points.push_back(p);
  }
  std::vector<int> index(points.size());
  // Place i holds 89 - i, so an emitter's place and its index differ everywhere.
  for (size_t i = 0; i < index.size(); ++i) index[i] = static_cast<int>(index.size() - 1 - i);
  const auto* pts = reinterpret_cast<const float(*)[3]>(points.data());
  const int last = static_cast<int>(points.size()) - 1;
  const int pool_before = plat_pool_size();
  for (int direction : {0, 2}) {
    const StreamlineSettings st = settings(0.75f * kTwoPi, direction);
    // A pool of size 1 gives the serial reference. Its stream is drained completely before the
    // pooled run writes to the same link.
    plat_pool_set_size(1);
    const auto serial = stream_of(link, [&] { streamline_function(st, pts, index.data(), 0, last); });
    plat_pool_set_size(PLAT_POOL_MAX);
    const auto pooled = stream_of(link, [&] { streamline_function(st, pts, index.data(), 0, last); });
    // Two empty or broken-off streams would also be equal, so a minimum length is asked for first.
    EXPECT_GT(serial.size(), 90u * 1000u);
    EXPECT_TRUE(serial == pooled) << "direction " << direction << ": " << serial.size() << " and " << pooled.size()
                                  << " bytes";
  }
  // The pool size outlives this test's calls, so the value found at the start is put back.
  plat_pool_set_size(pool_before);
  EXPECT_EQ(link.pending_bytes(), 0);
}

}  // namespace
}  // namespace varnix
