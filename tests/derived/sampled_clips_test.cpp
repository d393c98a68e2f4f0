#include "server/derived/sampled_clips.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "server/core/error.h"
#include "server/derived/created_parts.h"
#include "server/native/geometry_file.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/pvar.h"
#include "tests/derived/clip_fixtures.h"

namespace varnix {
namespace {

using test::ClipArgs;
using test::XYZ;

float linear(const XYZ& p) { return 1.0f + 2.0f * p[0] + 3.0f * p[1] + 4.0f * p[2]; }

class SampledClips : public test::ClipCase {
 protected:
  // A 4^3 hexa8 block over the unit cube shifted by dx along x, carrying the node scalar
  // f = 1 + 2x + 3y + 4z and, per element, its own index plus `base`.
  int block(int number, float dx, int f, int g, float base) {
    const int slot = test::hexa_grid_part(number, 4);
    PART& p = *Parts[static_cast<size_t>(slot)];
    for (int n = 1; n <= p.nnode; ++n) (*p.coords)[0][static_cast<size_t>(n)] += dx;
    part_coords_changed(p);
    if (f > 0) test::node_scalar(slot, f, linear);
    if (g > 0) test::elem_values(slot, g, [&](int, int e) { return VEC3{base + static_cast<float>(e), 0, 0}; });
    return slot;
  }
  // The index of the hexa of the 4^3 block at the origin that holds (x, y, z).
  static int hexa_at(float x, float y, float z) {
    auto cell = [](float c) { return std::min(3, static_cast<int>(c * 4.0f)); };
    return cell(x) + 4 * (cell(y) + 4 * cell(z));
  }
  static float node_value(int number, int v, int n) {
    return part(number)->va[static_cast<size_t>(v)]->rn->sca[static_cast<size_t>(n)];
  }
  static float elem_value(int number, int v, int type, int e) {
    return part(number)->va[static_cast<size_t>(v)]->re->type[static_cast<size_t>(type)].sca[e][0];
  }
};

TEST_F(SampledClips, AGridStickingOutOfTheBlockKeepsTheCellsItHoldsWithExactValues) {
  const int f = test::iso_variable(SCALAR, PER_NODE);
  const int g = test::iso_variable(SCALAR, PER_ELEM);
  block(1, 0.0f, f, g, 0.0f);
  // 9 x 5 points: x from -0.45 in steps of 0.25 (4 inside the block), y from 0.1 in
  // steps of 0.2, on the slanted plane z = 0.3 + 0.2 y.
  ClipArgs a;
  a.tool = clip_tool_kind::GRID;
  a.count_a = 9;
  a.count_b = 5;
  a.p1 = {-0.45f, 0.1f, 0.32f};
  a.p2 = {1.55f, 0.1f, 0.32f};
  a.p3 = {1.55f, 0.9f, 0.48f};
  a.parts = {1};
  a.numbers = {10};
  clip(a);
  const PART* p = part(10);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->part_type, part_type_code::CLIP_GRID);
  EXPECT_STREQ(p->description, "Clip_grid");
  EXPECT_EQ(created_part_recipe_of(10)->kind, part_type_code::CLIP_GRID);
  EXPECT_EQ(created_part_recipe_of(10)->iparam[3], 5);
  // Nodes 1..20 in lattice order, row by row: no gaps.
  ASSERT_EQ(p->nnode, 20);
  for (int n = 1; n <= 20; ++n) {
    const XYZ x = test::node_xyz(part_slot(10), n);
    const int i = (n - 1) % 4, j = (n - 1) / 4;
    EXPECT_NEAR(x[0], 0.05f + 0.25f * static_cast<float>(i), 1e-5f) << n;
    EXPECT_NEAR(x[1], 0.1f + 0.2f * static_cast<float>(j), 1e-5f) << n;
    EXPECT_NEAR(node_value(10, f, n), linear(x), 2e-5f) << n;
  }
  // Three whole cells per row, four rows; each one's value is that of the hexa holding
  // its centre.
  ASSERT_EQ(p->num_elems[QUAD4], 12);
  EXPECT_EQ(Origs[static_cast<size_t>(part_slot(10))]->num_elems[QUAD4], 12);
  for (int e = 0; e < 12; ++e) {
    const int32_t* r = (*p->ele_con[QUAD4])[e];
    const int n = (e / 3) * 4 + e % 3 + 1;
    EXPECT_EQ((std::vector<int>(r, r + 4)), (std::vector<int>{n, n + 1, n + 5, n + 4})) << e;
    float c[3] = {0, 0, 0};
    for (int q = 0; q < 4; ++q)
      for (int k = 0; k < 3; ++k) c[k] += test::node_xyz(part_slot(10), r[q])[static_cast<size_t>(k)] / 4;
    EXPECT_EQ(elem_value(10, g, QUAD4, e), static_cast<float>(hexa_at(c[0], c[1], c[2]))) << e;
  }
  EXPECT_EQ(p->va[static_cast<size_t>(g)]->has_undefined, 0);

  // Sizes below 2 count as 2: the four corners. A plane beside the block gives an empty
  // part of its type.
  const int parents[1] = {1};
  const float q1[3] = {0.2f, 0.2f, 0.2f}, q2[3] = {0.8f, 0.2f, 0.2f}, q3[3] = {0.8f, 0.8f, 0.2f};
  EXPECT_EQ(build_plane_part(1, parents, 11, 1, 0, q1, q2, q3, 0, -1), 0);
  EXPECT_EQ(part(11)->nnode, 4);
  EXPECT_EQ(part(11)->num_elems[QUAD4], 1);
  const float o1[3] = {3, 0, 0}, o2[3] = {4, 0, 0}, o3[3] = {4, 1, 0};
  EXPECT_EQ(build_plane_part(1, parents, 12, 5, 5, o1, o2, o3, 0, -1), 0);
  ASSERT_NE(part(12), nullptr);
  EXPECT_EQ(part(12)->nnode, 0);
  EXPECT_EQ(part(12)->num_elems[QUAD4], 0);
  EXPECT_STREQ(part(12)->description, "Clip_grid");
}

TEST_F(SampledClips, ALineLeavesAndReentersAndASegmentOverTheGapKeepsItsPlace) {
  const int f = test::iso_variable(SCALAR, PER_NODE);
  const int g = test::iso_variable(SCALAR, PER_ELEM);
  block(1, 0.0f, f, g, 0.0f);
  block(2, 1.5f, 0, g, 100.0f);  // x in [1.5, 2.5], without f
  ClipArgs a;
  a.tool = clip_tool_kind::LINE;
  a.count_a = 16;  // x = -0.12, 0.08, ..., 2.88
  a.p1 = {-0.12f, 0.6f, 0.3f};
  a.p2 = {2.88f, 0.6f, 0.3f};
  const ClipArgs whole = a;
  a.parts = {1, 2};
  a.numbers = {10};
  clip(a);
  const PART* p = part(10);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->part_type, part_type_code::CLIP_LINE);
  EXPECT_STREQ(p->description, "Clip_line");
  // Five samples in each block; two runs of four bars.
  ASSERT_EQ(p->nnode, 10);
  ASSERT_EQ(p->num_elems[BAR2], 8);
  for (int e = 0; e < 8; ++e) {
    const int first = e < 4 ? e + 1 : e + 2;
    EXPECT_EQ((*p->ele_con[BAR2])[e][0], first) << e;
    EXPECT_EQ((*p->ele_con[BAR2])[e][1], first + 1) << e;
    const float mid = e < 4 ? 0.18f + 0.2f * e : 1.78f + 0.2f * (e - 4);
    const float want = e < 4 ? static_cast<float>(hexa_at(mid, 0.6f, 0.3f))
                             : 100.0f + static_cast<float>(hexa_at(mid - 1.5f, 0.6f, 0.3f));
    EXPECT_EQ(elem_value(10, g, BAR2, e), want) << e;
  }
  // f is exact in the first block and undefined in the second, which lacks it.
  for (int n = 1; n <= 10; ++n) {
    const XYZ x = test::node_xyz(part_slot(10), n);
    if (n <= 5) EXPECT_NEAR(node_value(10, f, n), linear(x), 2e-5f) << n;
    else EXPECT_EQ(node_value(10, f, n), undef_value) << n;
  }
  EXPECT_EQ(p->va[static_cast<size_t>(f)]->has_undefined, 1);
  EXPECT_EQ(p->va[static_cast<size_t>(f)]->has_defined, 1);

  // Both ends found, the midpoint in the gap: the bar stays, its value undefined.
  a.count_a = 2;
  a.p1 = {0.9f, 0.6f, 0.3f};
  a.p2 = {1.6f, 0.6f, 0.3f};
  a.numbers = {11};
  clip(a);
  ASSERT_EQ(part(11)->num_elems[BAR2], 1);
  EXPECT_EQ(elem_value(11, g, BAR2, 0), undef_value);
  EXPECT_EQ(part(11)->va[static_cast<size_t>(g)]->has_undefined, 1);

  // A rebuild keeps the name; realtime mode with no variable rebuilds the geometry only.
  const int parents[2] = {1, 2};
  EXPECT_EQ(build_line_clip_part(2, parents, 10, 16, whole.p1.data(), whole.p2.data(), 1, -1), 0);
  EXPECT_STREQ(part(10)->description, "Clip_line");
  EXPECT_EQ(part(10)->nnode, 10);
  EXPECT_EQ(part(10)->num_elems[BAR2], 8);
}

TEST_F(SampledClips, AFlatModelMovesTheToolToItsZAndOversizedSamplingsAreRefused) {
  const int f = test::iso_variable(SCALAR, PER_NODE);
  block(1, 0.0f, f, 0, 0.0f);
  model_is_2d = 1;
  first_z = 0.5f;
  const int parents[1] = {1};
  const float p1[3] = {0.1f, 0.1f, 7.0f}, p2[3] = {0.9f, 0.1f, -3.0f}, p3[3] = {0.9f, 0.9f, 2.0f};
  EXPECT_EQ(build_plane_part(1, parents, 10, 3, 3, p1, p2, p3, 0, -1), 0);
  ASSERT_EQ(part(10)->nnode, 9);
  EXPECT_EQ(test::node_xyz(part_slot(10), 5)[2], 0.5f);
  EXPECT_EQ(build_line_clip_part(1, parents, 11, 3, p1, p2, 0, -1), 0);
  ASSERT_EQ(part(11)->nnode, 3);
  EXPECT_EQ(test::node_xyz(part_slot(11), 3)[2], 0.5f);
  EXPECT_NEAR(node_value(11, f, 2), 1.0f + 2.0f * 0.5f + 3.0f * 0.1f + 4.0f * 0.5f, 2e-5f);
  model_is_2d = 0;

  // 5000 x 5000 lattice points or 2^24 + 1 line samples are more than a clip takes.
  testing::internal::CaptureStderr();
  error_state = 0;
  EXPECT_NE(build_plane_part(1, parents, 12, 5000, 5000, p1, p2, p3, 0, -1), 0);
  EXPECT_EQ(error_state, ERR_INVALID_ARGUMENT);
  EXPECT_NE(build_line_clip_part(1, parents, 12, (1 << 24) + 1, p1, p2, 0, -1), 0);
  EXPECT_EQ(build_plane_part(1, parents, 12, 1 << 16, 1 << 16, p1, p2, p3, 0, -1), ERR_INVALID_ARGUMENT);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(part_slot(12), -1);
}

}  // namespace
}  // namespace varnix
