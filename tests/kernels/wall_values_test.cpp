/*
 * Checks the kernels that work on walls: shear from a velocity gradient, a polygon's normal,
 * sampling a variable at a distance from a wall, and the facing of a volume part's skin. The
 * fixture makes single-quad walls of either winding and variables with values on them. Many cases
 * run with both windings or with a mirrored cube, because the results must not depend on how the
 * elements are numbered. Loops that rebuild their parts reset the global state first.
 */
#include "server/kernels/wall_values.h"

#include <cmath>

#include "server/elements/part_orientation.h"
#include "server/store/option_values.h"
#include "tests/kernels/kernel_fixture.h"
#include "tests/kernels/mesh_fixtures.h"

namespace varnix {
namespace {

using test::KernelTest;

class WallValues : public KernelTest {
 protected:
  // The nodes keep their places whichever way the quad is wound; only the connectivity is
  // reversed. By the right-hand rule, 1 2 3 4 has its normal along +z and 1 4 3 2 along -z.
  int square(int number, float z, bool clockwise, float lo = 0.0f, float hi = 1.0f) {
    const int s = test::make_test_part(number, {{lo, lo, z}, {hi, lo, z}, {hi, hi, z}, {lo, hi, z}});
    test::add_test_elems(s, QUAD4, {clockwise ? std::vector<int>{1, 4, 3, 2} : std::vector<int>{1, 2, 3, 4}});
    return s;
  }
  // Gives the part the same vector at every node, or on its single quad, and returns the
  // variable's index.
  int vectors(int s, VEC3 u, int location) {
    const int v = var(VECTOR, location);
    PVAR& p = values(s, v);
    if (location == PER_NODE)
      for (int n = 1; n <= part(s)->nnode; ++n) p.rn->vec[static_cast<size_t>(n)] = u;
    else p.re->type[QUAD4].vec[0][0] = u;
    return v;
  }
  // Makes a variable with storage on the part for a kernel to write to. Nothing is marked as
  // defined yet, which the refusal tests rely on.
  int result(int s, int type, int location) {
    const int v = var(type, location);
    values(s, v);
    return v;
  }
};

TEST_F(WallValues, ShearIsViscosityTimesTheNormalGradient) {
  struct Case {
    VEC3 g;
    float mu, shear;
  };
  // The normal here points along -z, yet a gradient of (0, 0, 2) with viscosity 0.5 must give +1,
  // so the sign does not follow the winding. The gradient (1, 3, 0) lies in the wall and gives 0.
  // A viscosity of exactly 0 is accepted.
  for (int location : {PER_NODE, PER_ELEM})
    for (const Case c : {Case{{0, 0, 2}, 0.5f, 1.0f}, Case{{1, 3, 0}, 0.5f, 0.0f}, Case{{0, 0, -2}, 0.0f, 0.0f}}) {
      test::reset_all_state();
      const int s = square(1, 0.0f, true);
      const int g = vectors(s, c.g, location);
      const int r = result(s, SCALAR, location);
      EXPECT_EQ(pf_fluidshear(g, r, -1, part(s), c.mu), 0);
      if (location == PER_NODE)
        for (int n = 1; n <= 4; ++n) EXPECT_NEAR(node(s, r, n), c.shear, 1e-6) << n;
      else EXPECT_NEAR(elem(s, r, QUAD4, 0), c.shear, 1e-6);
    }
}

TEST_F(WallValues, ShearRefusesNegativeViscosityAndVolumeParts) {
  const int s = square(1, 0.0f, false);
  const int g = vectors(s, {0, 0, 2}, PER_NODE);
  const int r = result(s, SCALAR, PER_NODE);
  // Filling the array directly leaves has_defined at 0, so the checks can tell that a refused call
  // changed neither the values nor the flag.
  for (int n = 1; n <= 4; ++n) pv(s, r).rn->sca[static_cast<size_t>(n)] = 7.0f;
  std::string log = log_of([&] { EXPECT_EQ(pf_fluidshear(g, r, -1, part(s), -0.1f), 14); });
  EXPECT_NE(log.find("Unphysical data, Viscosity < 0"), std::string::npos);
  EXPECT_EQ(node(s, r, 1), 7.0f);
  EXPECT_EQ(pv(s, r).has_defined, 0);
  // A viscosity variable with a negative value stops at its node.
  const int mu = var(SCALAR, PER_NODE);
  node_scalars(s, mu, {1, 1, -1, 1});
  log = log_of([&] { EXPECT_EQ(pf_fluidshear(g, r, mu, part(s), 0.0f), 14); });
  EXPECT_NE(log.find("Unphysical data, viscosity < 0"), std::string::npos);
  // Node 2 was finished before the stop: 1 times 2 gives 2. The constant passed was 0, so the
  // variable takes precedence over it.
  EXPECT_NEAR(node(s, r, 2), 2.0f, 1e-6);
  EXPECT_EQ(node(s, r, 3), undef_value);
  // A volume part is left as it is.
  const int cube = test::hexa_cube_part(2);
  const int gc = vectors(cube, {0, 0, 2}, PER_NODE);
  const int rc = result(cube, SCALAR, PER_NODE);
  EXPECT_EQ(pf_fluidshear(gc, rc, -1, part(cube), 1.0f), 5);
  EXPECT_EQ(pv(cube, rc).has_defined, 0);
}

TEST_F(WallValues, PolygonNormalSkipsDegenerateLeadingPoints) {
  // The first three points lie on one line and span no area, so the normal has to come from a
  // later corner, here (1, 0), (2, 0), (2, 1).
  const float x[4] = {0, 1, 2, 2}, y[4] = {0, 0, 0, 1}, z[4] = {0, 0, 0, 0};
  float n[3] = {9, 9, 9};
  EXPECT_EQ(polygon_normal(4, x, y, z, n), 1);
  EXPECT_NEAR(n[2], 1.0f, 1e-6);
  const float xr[4] = {0, 1, 2, 2}, yr[4] = {0, 0, 0, -1};
  EXPECT_EQ(polygon_normal(4, xr, yr, z, n), 1);
  EXPECT_NEAR(n[2], -1.0f, 1e-6);  // the side follows the order of the points
  // Three collinear points, or only two points, have no normal and give -1.
  EXPECT_EQ(polygon_normal(3, x, y, z, n), -1);
  EXPECT_EQ(polygon_normal(2, x, y, z, n), -1);
}

// f = 1 + 2x + 3y + 4z on the unit cube as one hexa8: trilinear cells reproduce it.
double f_of(double x, double y, double z) { return 1 + 2 * x + 3 * y + 4 * z; }

TEST_F(WallValues, OffsetWallSamplesTheBlockOnWhicheverSideItLies) {
  for (bool clockwise : {false, true}) {
    test::reset_all_state();
    const int cube = test::hexa_cube_part(1);
    const int f = var(SCALAR, PER_NODE);
    node_scalars(cube, f, test::at_nodes(cube, f_of));
    // The wall lies inside the cube's bottom face, and one of its two windings has a normal that
    // leaves the cube. Both must still sample at z = 0.25, where node 1 at (0.25, 0.25) gives 1 +
    // 0.5 + 0.75 + 1 = 3.25.
    const int wall = square(2, 0.0f, clockwise, 0.25f, 0.75f);
    values(wall, f);
    const int r = result(wall, SCALAR, PER_NODE);
    EXPECT_EQ(pf_offset_variable(part(wall), f, 0.25f, r), 0);
    const auto& c = *part(wall)->coords;
    for (int n = 1; n <= 4; ++n)
      EXPECT_NEAR(node(wall, r, n), f_of(c[0][static_cast<size_t>(n)], c[1][static_cast<size_t>(n)], 0.25), 1e-5)
          << clockwise << " node " << n;
    EXPECT_EQ(pv(wall, r).has_defined, 1);
  }
}

TEST_F(WallValues, OffsetPointsFoundNowhereAreUndefined) {
  const int cube = test::hexa_cube_part(1);
  const int f = var(SCALAR, PER_NODE);
  node_scalars(cube, f, test::at_nodes(cube, f_of));
  const int wall = square(2, 5.0f, false);
  values(wall, f);
  const int r = result(wall, SCALAR, PER_NODE);
  for (int n = 1; n <= 4; ++n) pv(wall, r).rn->sca[static_cast<size_t>(n)] = 7.0f;
  // Offset from z = 5, the points land at 4.75 or 5.25, outside the cube on either side. That
  // still counts as success, and undefined values replace the 7s.
  EXPECT_EQ(pf_offset_variable(part(wall), f, 0.25f, r), 0);
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(node(wall, r, n), undef_value);
  EXPECT_EQ(pv(wall, r).has_undefined, 1);
  // Without any volume part there is nothing to sample.
  test::reset_all_state();
  const int alone = square(2, 0.0f, false);
  const int g = var(SCALAR, PER_NODE);
  values(alone, g);
  EXPECT_EQ(pf_offset_variable(part(alone), g, 0.25f, result(alone, SCALAR, PER_NODE)), 5);
}

TEST_F(WallValues, OffsetOnAVolumeLeavesItsBorderAlongTheOutwardNormals) {
  for (bool mirrored : {false, true}) {
    test::reset_all_state();
    const int cube = test::hexa_cube_part(1, mirrored);
    const int f = var(SCALAR, PER_NODE);
    node_scalars(cube, f, test::at_nodes(cube, f_of));
    const int r = result(cube, SCALAR, PER_NODE);
    EXPECT_EQ(pf_offset_variable(part(cube), f, -0.25f, r), 0);
    // Each corner moves a quarter along its inward diagonal.
    const double step = 0.25 / std::sqrt(3.0);
    const auto& c = *part(cube)->coords;
    for (int n = 1; n <= 8; ++n) {
      double p[3];
      for (size_t a = 0; a < 3; ++a) {
        const double x = c[a][static_cast<size_t>(n)];
        // The three faces at a corner share the unit normal equally, so each coordinate moves by
        // 0.25 / sqrt(3), about 0.144, towards the middle. The corner at the origin then samples 1
        // + 9 * 0.144, about 2.3.
        p[a] = x + (x < 0.5 ? step : -step);
      }
      EXPECT_NEAR(node(cube, r, n), f_of(p[0], p[1], p[2]), 1e-5) << mirrored << " node " << n;
    }
    // Outward, every point leaves the cube: undefined.
    const int out = result(cube, SCALAR, PER_NODE);
    pf_offset_variable(part(cube), f, 0.25f, out);
    EXPECT_EQ(node(cube, out, 1), undef_value);
  }
}

TEST_F(WallValues, SkinDirectionTurnsTheFirstVolumeElementOutward) {
  EXPECT_EQ(skin_direction(test::hexa_cube_part(1)), 1);
  EXPECT_EQ(skin_direction(test::hexa_cube_part(2, true)), -1);
  // Nodes 1, 2, 3 turn counterclockwise seen from +z while node 4 lies below them, so that face
  // points away from node 4 and the element counts as reversed.
  const int t = test::make_test_part(3, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}}, 0);
  test::add_test_elems(t, TETRA4, {{1, 2, 3, 4}});
  EXPECT_EQ(skin_direction(t), -1);
}

}  // namespace
}  // namespace varnix
