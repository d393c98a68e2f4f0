#include "server/derived/periodic_frames.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "server/core/wire.h"
#include "server/derived/iso_parts.h"
#include "server/store/option_values.h"
#include "server/store/part_delete.h"
#include "server/store/variables.h"
#include "tests/derived/iso_fixtures.h"

namespace varnix {
namespace {

using test::add_test_elems;
using test::iso_variable;
using test::make_test_part;
using test::XYZ;

struct Frame {
  int number = 0, count = 2, kind = 1;
  std::vector<int> parts = {1};
  float step[3] = {0, 0, 0};
  float angle = 0;
  float origin[3] = {0, 0, 0};
  float axes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  int codes[7] = {};
  // Per source part its instance numbers; an empty list sends m = 0.
  std::vector<std::vector<int>> instances;
};

// Numbers first, first + 1, ... for the copies of a count.
std::vector<int> numbers(int first, int count) {
  std::vector<int> v;
  for (int k = 1; k < count; ++k) v.push_back(first + k - 1);
  return v;
}

// A rotational frame 0 of part 1 by `angle` degrees with count - 1 copies numbered from
// `first`.
Frame rotational(int count, float angle, int first = 10) {
  Frame f;
  f.count = count;
  f.angle = angle;
  f.instances = {numbers(first, count)};
  return f;
}

class Periodicity : public test::IsoLinkCase {
 protected:
  // Sends the request, runs the command and gives every int it answered.
  std::vector<int> send(const Frame& f) {
    const int c = pair->peer();
    for (int x : {f.number, f.count, f.kind, static_cast<int>(f.parts.size())}) ccsint(c, x);
    if (!f.parts.empty()) ccsiar(c, f.parts.data(), static_cast<int>(f.parts.size()));
    if (!f.parts.empty() && f.count > 1) {
      for (float x : f.step) ccsflt(c, x);
      ccsflt(c, f.angle);
      for (float x : f.origin) ccsflt(c, x);
      for (const auto& a : f.axes) ccsfar(c, a, 3);
      ccsiar(c, f.codes, 7);
      for (const auto& list : f.instances) {
        ccsint(c, static_cast<int>(list.size()));
        if (!list.empty()) ccsiar(c, list.data(), static_cast<int>(list.size()));
      }
    }
    periodicity();
    std::vector<int> out;
    while (pair->pending_bytes() > 0) {
      int x = 0;
      ccrint(c, 1, &x);
      out.push_back(x);
    }
    return out;
  }

  // A sector source part 1: four nodes, one quad, node vectors (1, 0, 0), a node scalar
  // and a node tensor, and element vectors (0, 1, 0).
  int sector(const char* description = "sector") {
    vec = iso_variable(VECTOR, PER_NODE);
    sca = iso_variable(SCALAR, PER_NODE);
    ten = iso_variable(TENSOR, PER_NODE);
    evec = iso_variable(VECTOR, PER_ELEM);
    const int s = make_test_part(1, {{1, 0, 0}, {2, 0, 0}, {2, 0.5f, 1}, {1, 0.5f, 1}});
    add_test_elems(s, QUAD4, {{1, 2, 3, 4}});
    std::snprintf(Parts[static_cast<size_t>(s)]->description, 80, "%s", description);
    test::node_vector(s, vec, [](const XYZ&) { return VEC3{1, 0, 0}; });
    test::node_scalar(s, sca, [](const XYZ& x) { return x[0] + 10 * x[1]; });
    EXPECT_EQ(inpvar_alloc(s, 0, ten, PER_NODE, 1), 1);
    for (int n = 1; n <= 4; ++n)
      Parts[static_cast<size_t>(s)]->va[static_cast<size_t>(ten)]->rn->ten[static_cast<size_t>(n)] = {1, 2, 3, 4, 5,
                                                                                                      6, 0, 0, 0};
    test::elem_values(s, evec, [](int, int) { return VEC3{0, 1, 0}; });
    return s;
  }
  static XYZ node(int number, int n) { return test::node_xyz(part_slot(number), n); }
  static VEC3 node_vec(int number, int v, int n) {
    return part(number)->va[static_cast<size_t>(v)]->rn->vec[static_cast<size_t>(n)];
  }
  static void expect_near(const XYZ& a, const XYZ& b, const char* what) {
    for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], 2e-5f) << what << " component " << k;
  }
  static std::vector<float> coords_of(int number) {
    std::vector<float> c;
    const PART* p = part(number);
    for (int n = 1; n <= p->nnode; ++n)
      for (size_t a = 0; a < 3; ++a) c.push_back((*p->coords)[a][static_cast<size_t>(n)]);
    return c;
  }
  int vec = 0, sca = 0, ten = 0, evec = 0;
};

TEST_F(Periodicity, ThirtyDegreeSectorMakesElevenTurnedCopies) {
  sector();
  Frame f = rotational(12, 30.0f);
  force_field_rebuild = 0;
  const std::vector<int> reply = send(f);
  std::vector<int> want(12, 0);
  EXPECT_EQ(reply, want);
  EXPECT_EQ(force_field_rebuild, 1);
  const periodic_frame& fr = periodic_frames[1];
  EXPECT_EQ(periodic_frames.size(), 10u);
  EXPECT_EQ(fr.rotation_step, 2 * M_PI / 12);
  EXPECT_EQ(fr.instance_count, 11);
  EXPECT_EQ(part(1)->periodic_info.frame, 1u);
  EXPECT_EQ(part(1)->periodic_info.second, 12u);
  EXPECT_EQ(part(1)->periodic_info.instance, 0u);
  // The source's own matrix leaves its vectors as they are when they are loaded again.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(part(1)->periodic_transform[r][c], r == c ? 1.0 : 0.0);
  for (int k = 1; k <= 11; ++k) {
    SCOPED_TRACE(k);
    const int number = 9 + k;
    const PART* p = part(number);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p->description), "sector_ins" + std::to_string(k + 1));
    EXPECT_EQ(p->periodic_info.instance, static_cast<uint32_t>(k));
    EXPECT_EQ(p->periodic_info.frame, 1u);
    EXPECT_EQ(p->periodic_source, part_slot(1));
    const double a = k * 2 * M_PI / 12;
    const float c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
    for (int n = 1; n <= 4; ++n) {
      const XYZ x = node(1, n);
      expect_near(node(number, n), {x[0] * c - x[1] * s, x[0] * s + x[1] * c, x[2]}, "node");
      expect_near(node_vec(number, vec, n), {c, s, 0}, "node vector");
      EXPECT_EQ(p->va[static_cast<size_t>(sca)]->rn->sca[static_cast<size_t>(n)], x[0] + 10 * x[1]);
      EXPECT_EQ(p->va[static_cast<size_t>(ten)]->rn->ten[static_cast<size_t>(n)][3], 4.0f);
    }
    expect_near(p->va[static_cast<size_t>(evec)]->re->type[QUAD4].vec[0][0], {-s, c, 0}, "element vector");
    EXPECT_NEAR(p->periodic_transform[0][1], std::sin(a), 1e-12);
    EXPECT_EQ(p->periodic_translation[0], 0.0);
  }
}

TEST_F(Periodicity, RotationStepRoundsToWholeSectorsOnlyWhenClose) {
  EXPECT_EQ(pframe_rotation_step(30.0f), 2 * M_PI / 12);
  EXPECT_EQ(pframe_rotation_step(29.9f), 29.9f * 0.017453292519943295);
  EXPECT_EQ(pframe_rotation_step(36.0001f), 2 * M_PI / 10);
  EXPECT_EQ(pframe_rotation_step(90.0f), 2 * M_PI / 4);
  // Wider than the circle: no whole count, the angle itself.
  EXPECT_EQ(pframe_rotation_step(400000.0f), 400000.0f * 0.017453292519943295);
}

TEST_F(Periodicity, MirrorHalfAndTranslatedStrip) {
  sector();
  Frame m;
  m.kind = 0;
  m.count = 8;
  for (int c = 0; c < 7; ++c) m.codes[c] = c;
  m.origin[0] = 1;  // mirror planes through x = 1
  m.instances = {numbers(20, 8)};
  EXPECT_EQ(send(m), std::vector<int>(8, 0));
  const double diag[7][3] = {{1, 1, -1}, {1, -1, 1}, {-1, 1, 1}, {-1, -1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, -1}};
  for (int k = 1; k <= 7; ++k) {
    SCOPED_TRACE(k);
    const double* d = diag[k - 1];
    for (int n = 1; n <= 4; ++n) {
      const XYZ x = node(1, n);
      expect_near(node(19 + k, n), {float(1 + d[0] * (x[0] - 1)), float(d[1] * x[1]), float(d[2] * x[2])}, "node");
    }
    expect_near(node_vec(19 + k, vec, 1), {float(d[0]), 0, 0}, "vector");
  }

  // A strip of three copies along tilted axes: the step is in frame axes.
  const int s2 = make_test_part(2, {{0, 0, 0}, {1, 0, 0}});
  (void)s2;
  Frame t;
  t.number = 3;
  t.kind = 2;
  t.count = 4;
  t.parts = {2};
  t.step[0] = 2;
  t.axes[0][0] = 0, t.axes[0][1] = 1;  // first axis along y
  t.axes[1][0] = -1, t.axes[1][1] = 0;
  t.instances = {numbers(30, 4)};
  EXPECT_EQ(send(t), std::vector<int>(4, 0));
  for (int k = 1; k <= 3; ++k) {
    expect_near(node(29 + k, 2), {1, 2.0f * k, 0}, "strip node");
    EXPECT_EQ(part(29 + k)->periodic_translation[0], 2.0 * k);
    EXPECT_EQ(part(29 + k)->periodic_transform[1][1], 1.0);
    // Translated copies keep their vectors.
  }
  EXPECT_EQ(periodic_frames[4].kind, 2);
}

TEST_F(Periodicity, RepeatsRebuildNothingAndAHigherCountBuildsAll) {
  sector();
  Frame f = rotational(3, 90);
  EXPECT_EQ(send(f), (std::vector<int>{0, 0, 0}));
  // Moving an instance shows whether it was rebuilt.
  (*part(10)->coords)[0][1] = 99;
  EXPECT_EQ(send(f), (std::vector<int>{0, 2, 2}));
  EXPECT_EQ((*part(10)->coords)[0][1], 99.0f);
  // From 3 to 5: the count bits change, so every copy is built, the first two again.
  f.count = 5;
  f.instances = {numbers(10, 5)};
  EXPECT_EQ(send(f), (std::vector<int>{0, 1, 1, 0, 0}));
  EXPECT_NE((*part(10)->coords)[0][1], 99.0f);
  EXPECT_EQ(periodic_frames[1].rotation_step, 2 * M_PI / 4);
  EXPECT_EQ(periodic_frames[1].instance_lists[0], (std::vector<int32_t>{10, 11, 12, 13}));
  // Back down to 3: built again, then unchanged.
  f.count = 3;
  f.instances = {numbers(10, 3)};
  EXPECT_EQ(send(f), (std::vector<int>{0, 1, 1}));
  EXPECT_EQ(send(f), (std::vector<int>{0, 2, 2}));
  // A changed parameter rebuilds.
  f.angle = 120;
  EXPECT_EQ(send(f), (std::vector<int>{0, 1, 1}));
}

TEST_F(Periodicity, RefusedSourcesAndRequests) {
  sector();
  const int d = make_test_part(2, {{0, 0, 0}});
  Parts[static_cast<size_t>(d)]->part_type = 14;  // an isosurface
  Frame f;
  f.angle = 45;
  f.count = 3;
  f.parts = {2};
  f.instances = {{20, 21}};
  EXPECT_EQ(send(f), std::vector<int>{5});
  EXPECT_EQ(part_slot(20), -1);
  f.parts = {7};  // no such part
  EXPECT_EQ(send(f), std::vector<int>{5});

  // Checks before anything is built: frame numbers, mirror counts, list lengths.
  struct Bad {
    const char* why;
    int number, count, kind;
    std::vector<int> list;
  } bad[] = {
      {"frame number past the 10-bit field", 1023, 3, 1, {20, 21}},
      {"negative frame number", -2, 3, 1, {20, 21}},
      {"count past the 10-bit field", 0, 1024, 1, {20, 21}},
      {"mirror of eight", 0, 9, 0, {20, 21, 22, 23, 24, 25, 26, 27}},
      {"short instance list", 0, 3, 1, {20}},
      {"long instance list", 0, 3, 1, {20, 21, 22}},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.why);
    Frame g;
    g.number = b.number;
    g.count = b.count;
    g.kind = b.kind;
    g.angle = 45;
    g.instances = {b.list};
    EXPECT_EQ(send(g), std::vector<int>{5});
    EXPECT_EQ(part_slot(20), -1);
  }
  EXPECT_EQ(part(1)->periodic_info.frame, 0u);

  // A negative count (INT_MIN - 1 would wrap to the largest copy count) is refused with
  // nothing read after it, and the frame as it was stays.
  send(rotational(3, 120));
  for (int count : {INT_MIN, -1}) {
    SCOPED_TRACE(count);
    Frame g;
    g.count = count;
    EXPECT_TRUE(send(g).empty());
    EXPECT_EQ(part(1)->periodic_info.frame, 1u);
    EXPECT_EQ(periodic_frames[1].instance_count, 2);
  }

  // m = 0 ends the exchange without a reply.
  Frame z;
  z.angle = 45;
  z.count = 3;
  z.instances = {{}};
  EXPECT_TRUE(send(z).empty());
}

// A count below 0 has no copies to take one from: the request is read to its end (the
// part list; no parameters follow without copies), answered with nothing, and leaves the
// frame, its instance lists and its parts as the last good request made them.
TEST_F(Periodicity, NegativeCountsAreRefusedAndSizeNothing) {
  sector();
  Frame f = rotational(3, 120);
  ASSERT_EQ(send(f), (std::vector<int>{0, 0, 0}));
  for (int count : {INT_MIN, INT_MIN + 1, -1}) {
    SCOPED_TRACE(count);
    Frame bad;
    bad.count = count;
    EXPECT_TRUE(send(bad).empty());
    EXPECT_EQ(pair->pending_bytes(), 0);
    const periodic_frame& fr = periodic_frames[1];
    EXPECT_EQ(fr.kind, 1);
    EXPECT_EQ(fr.instance_count, 2);
    EXPECT_EQ(fr.source_count, 1);
    ASSERT_EQ(fr.instance_lists.size(), 1u);
    EXPECT_EQ(fr.instance_lists[0], (std::vector<int32_t>{10, 11}));
    EXPECT_EQ(part(1)->periodic_info.frame, 1u);
    EXPECT_EQ(part(1)->periodic_info.second, 3u);
  }
  // The stream is still in step: the same frame again rebuilds nothing.
  EXPECT_EQ(send(f), (std::vector<int>{0, 2, 2}));
}

TEST_F(Periodicity, ClearingAFrameAnswersNothingAndDropsThePeriodicBits) {
  sector();
  Frame f = rotational(3, 120);
  send(f);
  EXPECT_EQ(part(1)->periodic_info.frame, 1u);
  Frame clear;
  clear.count = 1;
  EXPECT_TRUE(send(clear).empty());
  const PART& p = *part(1);
  EXPECT_EQ(p.periodic_info.frame, 0u);
  EXPECT_EQ(p.periodic_info.second, 0u);
  EXPECT_EQ(p.periodic_source, part_slot(1));
  const periodic_frame& fr = periodic_frames[1];
  EXPECT_EQ(fr.kind, -1);
  EXPECT_EQ(fr.instance_count, 0);
  EXPECT_EQ(fr.rotation_step, 0.0);
  EXPECT_EQ(fr.axes[2][2], 1.0);
  EXPECT_EQ(fr.axes[0][1], 0.0);
  // The instances stay as ordinary parts.
  EXPECT_NE(part(10), nullptr);
}

TEST_F(Periodicity, LongDescriptionsAreCutToSeventyCharacters) {
  const std::string name(75, 'd');
  sector(name.c_str());
  Frame f = rotational(3, 120);
  send(f);
  EXPECT_EQ(std::string(part(11)->description), std::string(70, 'd') + "_ins3");
}

TEST_F(Periodicity, UpdateRebuildsAndRefreshReTransformsLikeAFreshBuild) {
  sector();
  struct Case {
    const char* name;
    int kind;
    float angle, step0;
    int code;
  } cases[] = {{"rotational", 1, 60, 0, 0}, {"translational", 2, 0, 1.5f, 0}, {"mirror", 0, 0, 0, 3}};
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int base = 40 + 10 * number;
    Frame f;
    f.number = number++;
    f.kind = c.kind;
    f.count = 2;
    f.angle = c.angle;
    f.step[0] = c.step0;
    f.codes[0] = c.code;
    f.origin[0] = 0.5f, f.origin[1] = -1, f.origin[2] = 2;
    // Tilted axes: a rotation of 30 degrees about x.
    const float co = std::cos(float(M_PI / 6)), si = std::sin(float(M_PI / 6));
    const float axes[3][3] = {{1, 0, 0}, {0, co, si}, {0, -si, co}};
    std::memcpy(f.axes, axes, sizeof axes);
    f.instances = {{base}};
    // After the first frame the source brings the copy it had in its old frame.
    EXPECT_EQ(send(f), (std::vector<int>{0, f.number == 0 ? 0 : 1}));
    const int frame = f.number + 1;

    // The source moves (its coordinates only).
    PART& src = *part(1);
    for (int n = 1; n <= src.nnode; ++n) (*src.coords)[1][static_cast<size_t>(n)] += 0.25f * n;
    std::vector<int> frames(static_cast<size_t>(part_count), 0);
    frames[static_cast<size_t>(part_slot(1))] = frame;
    EXPECT_EQ(pframe_refresh_transforms(static_cast<int>(frames.size()), frames.data()), 1);
    pframe_matrices t;
    pframe_build_axes(periodic_frames[static_cast<size_t>(frame)], &t);
    ASSERT_EQ(pframe_make_instance(periodic_frames[static_cast<size_t>(frame)], t, 1, part_slot(1), base + 1), 0);
    const std::vector<float> refreshed = coords_of(base), fresh = coords_of(base + 1);
    ASSERT_EQ(refreshed.size(), fresh.size());
    for (size_t i = 0; i < fresh.size(); ++i) EXPECT_NEAR(refreshed[i], fresh[i], 1e-5f) << i;
    // A refresh under unchanged coordinates moves nothing.
    pframe_refresh_transforms(static_cast<int>(frames.size()), frames.data());
    EXPECT_EQ(coords_of(base), refreshed);

    // A new element on the source: the update rebuilds the instance under its number.
    add_test_elems(part_slot(1), TRIA3, {{1, 2, 3}});
    const int before = part_count;
    EXPECT_EQ(pframe_update(static_cast<int>(frames.size()), frames.data()), 1);
    EXPECT_EQ(part_count, before);
    EXPECT_EQ(part(base)->num_elems[TRIA3], part(1)->num_elems[TRIA3]);
    EXPECT_EQ(coords_of(base), fresh);
    EXPECT_EQ(current_frame, frame);
  }
}

TEST_F(Periodicity, SourcesMoveBetweenFramesAndLeaveWhenDeleted) {
  sector();
  make_test_part(2, {{3, 0, 0}});
  Frame a;
  a.count = 3;
  a.angle = 120;
  a.parts = {1, 2};
  a.instances = {{10, 11}, {12, 13}};
  EXPECT_EQ(send(a), (std::vector<int>{0, 0, 0, 0, 0, 0}));
  int pos = -1;
  EXPECT_EQ(pframe_find_part(2, &pos), 1);
  EXPECT_EQ(pos, 1);
  // Part 1 moves to frame 2 (index 3) with its own copies; frame 1 keeps part 2 at 0.
  Frame b;
  b.number = 2;
  b.count = 2;
  b.kind = 2;
  b.step[2] = 1;
  b.instances = {{14}};
  // Its one copy counts as one it had in its old frame.
  EXPECT_EQ(send(b), (std::vector<int>{0, 1}));
  EXPECT_EQ(pframe_find_part(1, &pos), 3);
  EXPECT_EQ(pframe_find_part(2, &pos), 1);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(periodic_frames[1].instance_lists[0], (std::vector<int32_t>{12, 13}));
  // Deleting a source part takes it out of its frame.
  int slot = -1;
  delete_part(2, &slot);
  EXPECT_EQ(pframe_find_part(2, &pos), 0);
  EXPECT_EQ(periodic_frames[1].source_count, 0);
}

}  // namespace
}  // namespace varnix
