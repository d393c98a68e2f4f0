#include "server/derived/clip_fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "server/core/error.h"
#include "server/core/utils.h"
#include "server/derived/box_clip.h"
#include "server/derived/created_parts.h"
#include "server/derived/iso_parts.h"
#include "server/derived/plane_frames.h"
#include "server/derived/sampled_clips.h"
#include "server/elements/vector_math.h"
#include "server/store/block_model.h"
#include "server/store/data_set.h"
#include "server/store/iblanking.h"
#include "server/store/option_values.h"
#include "server/store/pvar.h"
#include "server/store/time_sets.h"
#include "tests/derived/clip_fixtures.h"
#include "tests/store/block_fixtures.h"

namespace varnix {
namespace {

using test::ClipArgs;
using test::XYZ;

class ClipFields : public test::ClipCase {
 protected:
  static std::vector<float> field(int number) {
    const PART* p = part(number);
    const auto& v = p->va[FIELD_VAR]->rn->sca;
    return std::vector<float>(v.begin() + 1, v.begin() + 1 + p->nnode);
  }
  static int rebuilt(int number) { return part_settings.iso_field_rebuilt[part_slot(number)]; }
  // The plane through the three points on part 1: its iso value.
  static float plane(std::vector<float> p1, std::vector<float> p2, std::vector<float> p3) {
    const int parts[1] = {1};
    float iso[1] = {0.0f};
    EXPECT_EQ(planar_clip_field(1, parts, p1.data(), p2.data(), p3.data(), iso, FIELD_KIND_PLANE, 0), 1);
    return iso[0];
  }
};

TEST_F(ClipFields, AnOffsetToolKeepsItsFieldAndAnyOtherToolRebuildsIt) {
  test::hexa_grid_part(1, 4);
  const int parts[1] = {1};
  // z = 0.3: f = (z - 0.3) / 0.7, normalised by the largest magnitude.
  EXPECT_EQ(plane({0, 0, 0.3f}, {1, 0, 0.3f}, {0, 1, 0.3f}), 0.0f);
  EXPECT_EQ(rebuilt(1), 1);
  EXPECT_EQ(part_settings.iso_field_kind[part_slot(1)], FIELD_KIND_PLANE);
  const std::vector<float> f = field(1);
  for (int n = 1; n <= part(1)->nnode; ++n)
    EXPECT_NEAR(f[static_cast<size_t>(n - 1)], (test::node_xyz(0, n)[2] - 0.3f) / 0.7f, 1e-6f) << n;
  // Moved along the normal to z = 0.5, also with a normal twice as long: the field
  // stays, the iso value is (Dstored - Ds) x factor = 0.2 / 0.7.
  EXPECT_NEAR(plane({0, 0, 0.5f}, {1, 0, 0.5f}, {0, 1, 0.5f}), 0.2f / 0.7f, 1e-6f);
  EXPECT_EQ(rebuilt(1), 0);
  EXPECT_NEAR(plane({0, 0, 0.5f}, {2, 0, 0.5f}, {0, 1, 0.5f}), 0.2f / 0.7f, 1e-6f);
  EXPECT_EQ(field(1), f);
  // The normal reversed: rebuilt, contoured at 0.
  EXPECT_EQ(plane({0, 0, 0.5f}, {0, 1, 0.5f}, {1, 0, 0.5f}), 0.0f);
  EXPECT_EQ(rebuilt(1), 1);
  EXPECT_NEAR(field(1)[0], 1.0f, 1e-6f);  // node 1 at z = 0, 0.5 below the plane
  // A tilted plane: the field is rebuilt.
  plane({0, 0, 0.5f}, {1, 0, 0.6f}, {0, 1, 0.5f});
  EXPECT_EQ(rebuilt(1), 1);

  // The cylinder: another radius keeps the field (iso value old - new, 0 when close);
  // another axis or another point rebuilds it.
  float iso[1] = {0.0f};
  const float axis[3] = {0, 0, 1}, point[3] = {0.5f, 0.5f, 0};
  EXPECT_EQ(cyl_clip_field(1, parts, 0.3f, axis, point, iso, FIELD_KIND_CYLINDER, 0), 1);
  EXPECT_EQ(rebuilt(1), 1);
  const std::vector<float> cyl = field(1);
  EXPECT_NEAR(cyl[0], 0.3f - std::sqrt(0.5f), 1e-6f);
  iso[0] = 0.0f;
  cyl_clip_field(1, parts, 0.2f, axis, point, iso, FIELD_KIND_CYLINDER, 0);
  EXPECT_EQ(rebuilt(1), 0);
  EXPECT_NEAR(iso[0], 0.1f, 1e-7f);
  EXPECT_EQ(field(1), cyl);
  iso[0] = 0.0f;
  cyl_clip_field(1, parts, 0.3f * (1.0f + 1e-8f), axis, point, iso, FIELD_KIND_CYLINDER, 0);
  EXPECT_EQ(iso[0], 0.0f);
  // The axes are compared as directions: a longer one along z is the same axis, one
  // tilted by 5.7 degrees is not, however long.
  const float longer[3] = {0, 0, 2}, tilted[3] = {0, 0.1f, 1}, moved[3] = {0.5f, 0.6f, 0};
  cyl_clip_field(1, parts, 0.3f, longer, point, iso, FIELD_KIND_CYLINDER, 0);
  EXPECT_EQ(rebuilt(1), 0);
  cyl_clip_field(1, parts, 0.3f, tilted, point, iso, FIELD_KIND_CYLINDER, 0);
  EXPECT_EQ(rebuilt(1), 1);
  cyl_clip_field(1, parts, 0.3f, tilted, moved, iso, FIELD_KIND_CYLINDER, 0);
  EXPECT_EQ(rebuilt(1), 1);
  // The rebuild flag rebuilds whatever the tool.
  cyl_clip_field(1, parts, 0.3f, tilted, moved, iso, FIELD_KIND_CYLINDER, 1);
  EXPECT_EQ(rebuilt(1), 1);
  EXPECT_EQ(iso[0], 0.0f);

  // The cone keeps its field for another angle; the sphere for another radius.
  const float apex[3] = {0.5f, 0.5f, 0.1f};
  cone_clip_field(1, parts, 30.0f, axis, apex, iso, FIELD_KIND_CONE, 0);
  cone_clip_field(1, parts, 20.0f, axis, apex, iso, FIELD_KIND_CONE, 0);
  EXPECT_EQ(rebuilt(1), 0);
  EXPECT_NEAR(iso[0], 10.0f, 1e-5f);
  const float centre[3] = {0, 0, 0};
  sphere_clip_field(1, parts, 0.5f, centre, iso, FIELD_KIND_SPHERE, 0);
  const std::vector<float> sphere = field(1);
  // The quadric x^2 + y^2 + z^2 - R^2 is the sphere's field with the other sign.
  const float coefs[10] = {1, 1, 1, 0, 0, 0, 0, 0, 0, 0.25f};
  EXPECT_EQ(general_clip_field(1, parts, coefs, 0), 1);
  EXPECT_EQ(part_settings.iso_field_kind[0], FIELD_KIND_QUADRIC);
  const std::vector<float> quadric = field(1);
  for (size_t n = 0; n < quadric.size(); ++n)
    if (std::fabs(sphere[n]) > 1e-6f) {
      EXPECT_LT(sphere[n] * quadric[n], 0.0f) << n;
    }
  // After a quadric the sphere is rebuilt.
  sphere_clip_field(1, parts, 0.4f, centre, iso, FIELD_KIND_SPHERE, 0);
  EXPECT_EQ(rebuilt(1), 1);
}

TEST_F(ClipFields, APartOnThePlaneKeepsItsFieldUnscaled) {
  test::make_test_part(1, {{0, 0, 0.3f}, {1, 0, 0.3f}, {1, 1, 0.3f}, {0, 1, 0.3f}});
  test::add_test_elems(0, QUAD4, {{1, 2, 3, 4}});
  plane({0, 0, 0.3f}, {1, 0, 0.3f}, {0, 1, 0.3f});
  EXPECT_EQ(part_settings.iso_field_tool_param[0][FIELD_PARAM_FACTOR], 1.0f);
  EXPECT_EQ(field(1), std::vector<float>(4, 0.0f));
}

// The plane field is written several nodes at a time: it is the plane's value at each node
// in double, scaled by the largest magnitude and rounded to float, small ones flushed to 0,
// bit for bit as one node at a time gives it, whatever the count's remainder and the
// number of chunks the pool takes (nodes on the plane, just off it and on either side).
TEST_F(ClipFields, ThePlaneFieldIsTheNodeByNodeValueBitForBit) {
  for (const int number : {1, 2}) {
    const int nodes = number == 1 ? 11 : 70001;
    std::vector<XYZ> xyz;
    uint32_t r = 12345;
    auto next = [&] { return (r = r * 1664525u + 1013904223u) >> 8; };
    for (int n = 0; n < nodes; ++n) {
      const float x = static_cast<float>(next() % 1000) / 999.0f, y = static_cast<float>(next() % 1000) / 999.0f;
      // Every fifth node on the plane z = 0.5 + 0.25 x (to float rounding), every seventh a
      // hair off it.
      float z = static_cast<float>(next() % 1000) / 999.0f;
      if (n % 5 == 0) z = 0.5f + 0.25f * x;
      if (n % 7 == 0) z = std::nextafter(0.5f + 0.25f * x, 1.0f);
      // One node far off, so that the scaled values near the plane fall below the epsilon.
      if (n == 3) z = 1.0e9f;
      xyz.push_back({x, y, z});
    }
    const int slot = test::make_test_part(number, xyz, 0);
    const float p1[3] = {0, 0, 0.5f}, p2[3] = {1, 0, 0.75f}, p3[3] = {0, 1, 0.5f};
    float iso[1] = {1.0f};
    ASSERT_EQ(planar_clip_field(1, &number, p1, p2, p3, iso, FIELD_KIND_PLANE, 0), 1);
    EXPECT_EQ(iso[0], 0.0f);
    // The plane A x + B y + C z + D as the field builder takes it from the three points.
    const double A = -0.25, B = 0.0, C = 1.0, D = -0.5;
    double m = 0.0;
    auto at = [&](int n) {
      const XYZ& q = xyz[static_cast<size_t>(n)];
      return A * q[0] + B * q[1] + C * q[2] + D;
    };
    for (int n = 0; n < nodes; ++n) m = std::max(m, std::fabs(at(n)));
    const float factor = static_cast<float>(1.0 / m);
    EXPECT_EQ(part_settings.iso_field_tool_param[slot][FIELD_PARAM_FACTOR], factor) << nodes;
    const std::vector<float> got = field(number);
    int flushed = 0;
    for (int n = 0; n < nodes; ++n) {
      const float v = static_cast<float>(at(n) * static_cast<double>(factor));
      const float want = std::fabs(v) < machine_epsilon ? 0.0f : v;
      flushed += want == 0.0f && v != 0.0f;
      ASSERT_EQ(std::memcmp(&got[static_cast<size_t>(n)], &want, sizeof want), 0)
          << nodes << " nodes, node " << n + 1 << ": " << got[static_cast<size_t>(n)] << " against " << want;
    }
    EXPECT_GT(flushed, 0) << nodes;
  }
}

TEST_F(ClipFields, ANewTimeOfMovingGeometryRebuildsTheFieldsOnceAndANewRadiusKeepsThem) {
  test::hexa_grid_part(1, 4);
  ClipArgs a;
  a.tool = clip_tool_kind::CYLINDER;
  a.p1 = {0.5f, 0.5f, 0};
  a.p2 = {0, 0, 1};
  a.radius = 0.3f;
  a.parts = {1};
  a.numbers = {10};
  clip(a);
  auto rebuild = [&](float radius) {
    const int parents[1] = {1};
    EXPECT_EQ(clip_part(1, parents, 10, a.tool, 0, 0, 0, a.p1.data(), a.p2.data(), a.p3.data(), radius, 0, nullptr,
                        nullptr, 0, nullptr, 0, 0, 0),
              0);
    return rebuilt(1);
  };
  EXPECT_EQ(rebuild(0.25f), 0);
  // Every node of the rebuilt surface at the new radius.
  for (const XYZ& p : nodes_of(10)) EXPECT_NEAR(std::hypot(p[0] - 0.5f, p[1] - 0.5f), 0.25f, 0.03f);
  set_geometry_change(COORD_CHANGE);
  set_tspan_cur_time(0, 0, 2.0f);
  EXPECT_EQ(rebuild(0.25f), 1);
  EXPECT_EQ(last_field_time, 2.0f);
  EXPECT_EQ(rebuild(0.2f), 0);
  // Fixed geometry: a new time keeps the fields.
  set_geometry_change(NO_CHANGE);
  set_tspan_cur_time(0, 0, 3.0f);
  EXPECT_EQ(rebuild(0.25f), 0);
}

TEST_F(ClipFields, PlaneFramesMapThePlaneOntoZ0AndTestExtentsAgainstTheParallelogram) {
  // A plane in z = 0 with p2 on +x from p1: the translation by -p1.
  const float p1[3] = {1, 2, 0}, p2[3] = {3, 2, 0}, p3[3] = {3, 5, 0};
  float m[4][4], x0, x1, y0, y1;
  ASSERT_EQ(plane_frame_matrix(p1, p2, p3, &x0, &x1, &y0, &y1, m), 1);
  const float want[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {-1, -2, 0, 1}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(m[r][c], want[r][c], 1e-6f) << r << c;
  // The corners (0, 0), (2, 0), (2, 3) and p4 = (0, 3).
  EXPECT_NEAR(x0, 0, 1e-6f);
  EXPECT_NEAR(x1, 2, 1e-6f);
  EXPECT_NEAR(y0, 0, 1e-6f);
  EXPECT_NEAR(y1, 3, 1e-6f);
  // Points all on x' = xmax are outside; points across it overlap.
  float on_edge[2][3] = {{3, 2.5f, 1}, {3, 4, -1}};
  EXPECT_EQ(transform_points_to_plane(2, on_edge, x0, x1, y0, y1, m), 1);
  EXPECT_EQ(on_edge[1][2], 0.0f);
  EXPECT_NEAR(on_edge[1][0], 2.0f, 1e-6f);
  float across[2][3] = {{2.5f, 2.5f, 1}, {3.5f, 4, -1}};
  EXPECT_EQ(transform_points_to_plane(2, across, x0, x1, y0, y1, m), 0);

  // A slanted plane: p1 at the origin, p2 on +x at its distance, p3 on z = 0.
  const float q1[3] = {0.2f, 0.1f, 0.3f}, q2[3] = {1.0f, 0.4f, 0.9f}, q3[3] = {0.1f, 1.0f, 0.5f};
  ASSERT_EQ(plane_frame_matrix(q1, q2, q3, &x0, &x1, &y0, &y1, m), 1);
  float pts[3][3] = {{q1[0], q1[1], q1[2]}, {q2[0], q2[1], q2[2]}, {q3[0], q3[1], q3[2]}};
  const float d = std::sqrt(0.8f * 0.8f + 0.3f * 0.3f + 0.6f * 0.6f);
  for (auto& p : pts) {
    float q[3] = {p[0], p[1], p[2]};
    transform_point(q, &m[0][0]);
    std::copy(q, q + 3, p);
  }
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(pts[0][k], 0.0f, 1e-6f);
  EXPECT_NEAR(pts[1][0], d, 1e-5f);
  EXPECT_NEAR(pts[1][1], 0.0f, 1e-5f);
  EXPECT_NEAR(pts[1][2], 0.0f, 1e-5f);
  EXPECT_NEAR(pts[2][2], 0.0f, 1e-5f);
  EXPECT_GT(pts[2][1], 0.0f);  // p3 on the side of +y

  testing::internal::CaptureStderr();
  const float r3[3] = {5, 2, 0};
  error_state = 0;
  EXPECT_EQ(plane_frame_matrix(p1, p2, r3, &x0, &x1, &y0, &y1, m), -1);
  EXPECT_EQ(error_state, ERR_INVALID_TYPE);
  testing::internal::GetCapturedStderr();
}

TEST_F(ClipFields, ABoxKeepsWholeElementsOrElseBareNodesWithTheirIdsAndValues) {
  const int s = test::iso_variable(SCALAR, PER_NODE);
  const int e = test::iso_variable(SCALAR, PER_ELEM);
  const int s1 = test::hexa_grid_part(1, 4);
  const int s2 = test::hexa_grid_part(2, 2);
  for (int slot : {s1, s2}) {
    test::node_scalar(slot, s, [](const XYZ& p) { return p[0] + 10 * p[1] + 100 * p[2]; });
    test::elem_values(slot, e, [&](int, int el) { return VEC3{static_cast<float>(1000 * slot + el), 0, 0}; });
  }
  // Part 1 has node ids, part 2 none.
  PART& a = *Parts[static_cast<size_t>(s1)];
  ASSERT_EQ(inpart_alloc(s1, NODEID, 0, a.nnode + 1, 1, 0), 1);
  for (int n = 1; n <= a.nnode; ++n) a.nodeid[static_cast<size_t>(n)] = 500 + n;
  Ignore_node = 0;
  const int parents[2] = {1, 2};
  const float u = undef_value;
  struct Case {
    const char* what;
    std::vector<float> c1, c2;
    int mode;
    int hexas, nodes;
  } cases[] = {
      // Faces on node planes: the elements touching them from inside count.
      {"a corner cube", {0, 0, 0}, {0.5f, 0.5f, 0.5f}, 1, 8 + 1, 27 + 8},
      {"its corners given the other way", {0.5f, 0.5f, 0.5f}, {0, 0, 0}, 1, 8 + 1, 27 + 8},
      // Crossing elements belong to neither side.
      {"outside the corner cube", {0, 0, 0}, {0.5f, 0.5f, 0.5f}, 0, 64 - 27, 125 - 27},
      {"a slab open in x and y", {u, u, 0.2f}, {u, u, 0.55f}, 1, 16, 50},
      {"open everywhere", {u, u, u}, {u, u, u}, 1, 64 + 8, 125 + 27},
      {"open everywhere, outside", {u, u, u}, {u, u, u}, 0, 0, 0},
      // No whole element, one node of part 1 and one of part 2.
      {"bare nodes", {0.45f, 0.45f, 0.45f}, {0.55f, 0.55f, 0.55f}, 1, 0, 2},
  };
  int number = 10;
  for (const Case& c : cases) {
    EXPECT_EQ(build_box_clip_part(2, parents, number, c.c1.data(), c.c2.data(), c.mode, 0, -1), 0) << c.what;
    const PART* p = part(number);
    ASSERT_NE(p, nullptr) << c.what;
    EXPECT_EQ(p->part_type, part_type_code::CLIP_BOX);
    EXPECT_STREQ(p->description, "Clip_box") << c.what;
    EXPECT_EQ(p->num_elems[HEXA8], c.hexas) << c.what;
    EXPECT_EQ(p->nnode, c.nodes) << c.what;
    ++number;
  }
  // The bare nodes: (0.5, 0.5, 0.5) of each part, with their ids (-1 for part 2's) and values.
  const PART& bare = *part(16);
  ASSERT_EQ(bare.nnode, 2);
  EXPECT_EQ(bare.nodeid[1], 500 + test::lattice_node(4, 2, 2, 2));
  EXPECT_EQ(bare.nodeid[2], -1);
  EXPECT_EQ(bare.va[static_cast<size_t>(s)]->rn->sca[2], 55.5f);
  // The corner cube's elements keep their values and renumbered connectivity.
  const PART& cube = *part(10);
  EXPECT_EQ(cube.va[static_cast<size_t>(e)]->re->type[HEXA8].sca[0][0], 1000.0f * s1);
  EXPECT_EQ(cube.va[static_cast<size_t>(e)]->re->type[HEXA8].sca[8][0], 1000.0f * s2);
  for (int el = 0; el < cube.num_elems[HEXA8]; ++el)
    for (int k = 0; k < 8; ++k) {
      const int n = (*cube.ele_con[HEXA8])[el][k];
      ASSERT_TRUE(n >= 1 && n <= cube.nnode);
      EXPECT_LE(test::node_xyz(part_slot(10), n)[2], 0.5f);
    }
  // A rebuild in realtime mode keeps the name and copies the geometry only.
  const float c1[3] = {0, 0, 0}, c2[3] = {0.5f, 0.5f, 0.5f};
  EXPECT_EQ(build_box_clip_part(2, parents, 10, c1, c2, 1, 1, -1), 0);
  EXPECT_STREQ(part(10)->description, "Clip_box");
  EXPECT_EQ(part(10)->num_elems[HEXA8], 9);
}

TEST_F(ClipFields, ABlockIsClippedCellByCellWithItsBlankedNodesLeftOut) {
  const int s = test::iso_variable(SCALAR, PER_NODE);
  // 5 x 5 x 5 nodes at (i, j, k); node (0, 0, 0) blanked: cell (0, 0, 0) keeps the
  // corners it has left.
  const int slot = test::make_block_part(1, 5, 5, 5, true);
  test::node_scalar(slot, s, [](const XYZ& p) { return p[0]; });
  (*Parts[static_cast<size_t>(slot)]->iblank)[1].value = 0;
  ASSERT_EQ(block_assign_cell_codes(slot), 1);
  ClipArgs a;
  a.p1 = {0, 0, 1.5f};
  a.p2 = {1, 0, 1.5f};
  a.p3 = {0, 1, 1.5f};
  a.parts = {1};
  a.numbers = {10};
  clip(a);
  ASSERT_NE(part(10), nullptr);
  EXPECT_GT(part(10)->num_elems[TRIA3], 0);
  expect_nodes(
      10, [](const XYZ& p) { return std::fabs(p[2] - 1.5f) < 1e-6f; }, "plane");
  const int parents[1] = {1};
  const float c1[3] = {0, 0, 0}, c2[3] = {2, 2, 2};
  EXPECT_EQ(build_box_clip_part(1, parents, 11, c1, c2, 1, 0, -1), 0);
  EXPECT_EQ(part(11)->num_elems[HEXA8], 8);
  EXPECT_EQ(part(11)->nnode, 26);
  // A grid across the block: f = x at every lattice point.
  const float g1[3] = {0.5f, 0.5f, 2.5f}, g2[3] = {3.5f, 0.5f, 2.5f}, g3[3] = {3.5f, 3.5f, 2.5f};
  EXPECT_EQ(build_plane_part(1, parents, 12, 4, 4, g1, g2, g3, 0, -1), 0);
  ASSERT_EQ(part(12)->nnode, 16);
  EXPECT_EQ(part(12)->num_elems[QUAD4], 9);
  for (int n = 1; n <= 16; ++n)
    EXPECT_NEAR(part(12)->va[static_cast<size_t>(s)]->rn->sca[static_cast<size_t>(n)],
                test::node_xyz(part_slot(12), n)[0], 1e-5f);
}

}  // namespace
}  // namespace varnix
