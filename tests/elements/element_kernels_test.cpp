/*
 * Checks the element math against results that can be worked out by hand: shape functions, their
 * derivatives, Jacobians with inverses and measures, and the normals and frames used to extrude
 * shells and bars into solids. Most tests place a reference element through an affine map and
 * evaluate the kernels at a point from interior_point. Node arrays are 1-based, so entry 0 is
 * padding. Shell results also depend on shared state: the model_is_2d flag, the extrusion slot
 * chosen by the caller, and the normal cached in a PART.
 */
#include "server/elements/element_kernels.h"

#include <gtest/gtest.h>

#include <cmath>

#include "server/store/data_set.h"
#include "server/store/part_table.h"
#include "tests/elements/element_fixtures.h"
#include "tests/support/reset.h"

namespace varnix {
namespace {

using test::ElementFixture;

class ElementKernels : public ::testing::Test {
 protected:
  // One test below switches model_is_2d on, and the flag changes how shell_normal extrudes, so
  // each test starts with it at 0.
  void SetUp() override {
    test::reset_all_state();
    model_is_2d = 0;
  }
};

// Natural points well inside each type's domain.
std::array<double, 3> interior_point(int type, int k) {
  // Each row sums to less than 1 (0.51, 0.65, 0.75), which keeps it inside the triangle and
  // tetrahedron domains; the other types shift and scale the same rows. For k = 0 a hexahedron
  // gets (0.12, 0.16, -0.19).
  static const double a[3][3] = {{0.21, 0.17, 0.13}, {0.1, 0.35, 0.2}, {0.3, 0.05, 0.4}};
  const double* p = a[k % 3];
  switch (type) {
    case TRIA3:
    case TRIA6:
    case TETRA4:
    case TETRA10: return {p[0], p[1], p[2]};
    case PENTA6:
    case PENTA15: return {p[0], p[1], 2 * p[2] - 0.4};
    case PYRAMID5:
    case PYRAMID13: return {p[0] - 0.2, 0.4 - p[1], p[2] - 0.7};
    default: return {2 * p[0] - 0.3, 0.5 - 2 * p[1], 2 * p[2] - 0.45};
  }
}

TEST_F(ElementKernels, ShapeFunctionsArePartitionOfUnityAndNodalDeltas) {
  for (int type :
       {BAR2, TRIA3, TRIA6, QUAD4, QUAD8, TETRA4, TETRA10, PYRAMID5, PYRAMID13, PENTA6, PENTA15, HEXA8, HEXA20}) {
    SCOPED_TRACE(element_type_keyword(type));
    double w[MAX_ELEMENT_NODES + 1];
    int n = nodes_per_element[type];
    for (int k = 0; k < 3; ++k) {
      auto p = interior_point(type, k);
      ASSERT_EQ(element_shape_values(type, p[0], p[1], p[2], w), n);
      double s = 0;
      for (int i = 1; i <= n; ++i) s += w[i];
      EXPECT_NEAR(s, 1.0, 1e-12);
    }
    for (int j = 1; j <= n; ++j) {
      // The raw natural coordinates would not do here: the apex-edge nodes of PYRAMID13 need the
      // doubled xi and eta that kernel_node_point supplies.
      auto p = test::kernel_node_point(type, j);
      element_shape_values(type, p[0], p[1], p[2], w);
      for (int i = 1; i <= n; ++i) EXPECT_NEAR(w[i], i == j ? 1.0 : 0.0, 1e-12) << "N" << i << " at node " << j;
    }
  }
}

TEST_F(ElementKernels, ShapeDerivativesMatchFiniteDifferences) {
  // The central difference has an error of order h squared, about 1e-12, plus rounding of about
  // 1e-16 / h = 1e-10, both well under the 1e-7 tolerance.
  const double h = 1e-6;
  for (int type = BAR2; type <= HEXA20; ++type) {
    if (type == BAR3) continue;
    SCOPED_TRACE(element_type_keyword(type));
    int n = nodes_per_element[type];
    auto p = interior_point(type, 1);
    double d[3][MAX_ELEMENT_NODES + 1];
    ASSERT_EQ(element_shape_derivs(type, p[0], p[1], p[2], d), n);
    // All three directions are compared for bars and shells too, so the derivative rows for
    // directions they lack must also be filled in.
    for (int s = 0; s < 3; ++s) {
      auto a = p, b = p;
      a[s] += h;
      b[s] -= h;
      double wa[MAX_ELEMENT_NODES + 1], wb[MAX_ELEMENT_NODES + 1];
      element_shape_values(type, a[0], a[1], a[2], wa);
      element_shape_values(type, b[0], b[1], b[2], wb);
      for (int i = 1; i <= n; ++i) EXPECT_NEAR(d[s][i], (wa[i] - wb[i]) / (2 * h), 1e-7) << "dN" << i << "/ds" << s;
    }
  }
}

TEST_F(ElementKernels, MeasuresOfReferenceElements) {
  // Unit cube as a hexa8 (natural cube halved and shifted), in both node orientations.
  test::Affine half{{{0.5, 0, 0}, {0, 0.5, 0}, {0, 0, 0.5}}, {0.5, 0.5, 0.5}};
  // Negating x reverses the sign of the determinant; the kernel must still return 1 and a positive
  // measure.
  test::Affine mirrored{{{-0.5, 0, 0}, {0, 0.5, 0}, {0, 0, 0.5}}, {0.5, 0.5, 0.5}};
  for (const auto* a : {&half, &mirrored}) {
    ElementFixture cube(HEXA8, *a);
    for (int k = 0; k < 3; ++k) {
      auto p = interior_point(HEXA8, k);
      double J[9], I[9], m = 0;
      ASSERT_EQ(solid_jacobian(HEXA8, cube.dx, cube.dy, cube.dz, p[0], p[1], p[2], J, I, &m, 0), 1);
      // The measure is the determinant times the reference volume: 0.5 cubed is 0.125, times 8
      // gives 1.
      EXPECT_NEAR(m, 1.0, 1e-12);
    }
  }
  struct Case {
    int type;
    double measure;
  };
  // Reference elements at their natural coordinates: tetra 1/6, penta 1 (triangle 1/2 by
  // height 2), hexa 8; the pyramid's measure at its base level is its volume 8/3.
  for (Case c : {Case{TETRA4, 1.0 / 6}, Case{TETRA10, 1.0 / 6}, Case{PENTA6, 1.0}, Case{PENTA15, 1.0}, Case{HEXA8, 8.0},
                 Case{HEXA20, 8.0}}) {
    ElementFixture e(c.type, test::kIdentity);
    auto p = interior_point(c.type, 0);
    double J[9], I[9], m = 0;
    ASSERT_EQ(solid_jacobian(c.type, e.dx, e.dy, e.dz, p[0], p[1], p[2], J, I, &m, 0), 1);
    EXPECT_NEAR(m, c.measure, 1e-12) << element_type_keyword(c.type);
  }
  // The pyramid stands apart from the table because its Jacobian varies with zeta and collapses at
  // the apex, so its measure is the volume only when taken at zeta = -1. Base area 4 times height
  // 2 over 3 gives 8/3.
  ElementFixture pyr(PYRAMID5, test::kIdentity);
  double J[9], I[9], m = 0;
  ASSERT_EQ(pyramid5_jacobian(pyr.dx, pyr.dy, pyr.dz, 0.2, -0.3, -1.0, &J[0], &J[1], &J[2], &J[3], &J[4], &J[5], &J[6],
                              &J[7], &J[8], &I[0], &I[1], &I[2], &I[3], &I[4], &I[5], &I[6], &I[7], &I[8], &m, 2),
            1);
  EXPECT_NEAR(m, 8.0 / 3, 1e-12);
}

TEST_F(ElementKernels, RightTetrahedronHasIdentityJacobianAndInverse) {
  ElementFixture t(TETRA4, test::kIdentity);
  double J[9], I[9], m;
  ASSERT_EQ(tetra4_jacobian(t.dx, t.dy, t.dz, 0.25, 0.25, 0.25, &J[0], &J[1], &J[2], &J[3], &J[4], &J[5], &J[6], &J[7],
                            &J[8], &I[0], &I[1], &I[2], &I[3], &I[4], &I[5], &I[6], &I[7], &I[8], &m, 0),
            1);
  for (int k = 0; k < 9; ++k) {
    // Entries 0, 4 and 8 are the diagonal of a row-major 3x3 matrix.
    EXPECT_DOUBLE_EQ(J[k], k % 4 == 0 ? 1.0 : 0.0);
    EXPECT_DOUBLE_EQ(I[k], k % 4 == 0 ? 1.0 : 0.0);
  }
  EXPECT_NEAR(m, 1.0 / 6, 1e-15);
}

TEST_F(ElementKernels, InverseTimesJacobianIsIdentityOnShearedElements) {
  for (int type : test::kSolidTypes) {
    SCOPED_TRACE(element_type_keyword(type));
    ElementFixture e(type, test::kSheared);
    auto p = interior_point(type, 2);
    double J[9], I[9], m;
    ASSERT_EQ(solid_jacobian(type, e.dx, e.dy, e.dz, p[0], p[1], p[2], J, I, &m, 0), 1);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        double s = 0;
        // Row r of the inverse times column c of the Jacobian; this also pins both arrays to the
        // same row-major layout.
        for (int k = 0; k < 3; ++k) s += I[3 * r + k] * J[3 * k + c];
        EXPECT_NEAR(s, r == c ? 1.0 : 0.0, 1e-5);
      }
  }
}

TEST_F(ElementKernels, DegenerateSolidsReturnMinusOneAndKeepInverse) {
  ElementFixture flat(TETRA4, test::kIdentity);
  flat.dz[3] = 0.0;  // all four nodes in z = 0
  double J[9], I[9], m = -5;
  // The marker value shows whether a failed call writes to the inverse. Likewise m starts at -5,
  // so the 0 expected below must come from the kernel.
  for (double& v : I) v = 42.0;
  EXPECT_EQ(solid_jacobian(TETRA4, flat.dx, flat.dy, flat.dz, 0.25, 0.25, 0.25, J, I, &m, 2), -1);
  EXPECT_EQ(solid_jacobian(TETRA4, flat.dx, flat.dy, flat.dz, 0.25, 0.25, 0.25, J, I, &m, 0), -1);
  EXPECT_EQ(m, 0.0);
  for (double v : I) EXPECT_EQ(v, 42.0);
  // With 1 as the last argument the same flat element succeeds and J is filled, while 0 and 2
  // report it as degenerate.
  EXPECT_EQ(solid_jacobian(TETRA4, flat.dx, flat.dy, flat.dz, 0.25, 0.25, 0.25, J, I, &m, 1), 1);
  EXPECT_DOUBLE_EQ(J[0], 1.0);

  ElementFixture pyr(PYRAMID5, test::kIdentity);
  // At the apex, zeta = 1, the cross-section shrinks to a point, so x no longer changes with xi or
  // eta and the first two entries vanish.
  EXPECT_EQ(solid_jacobian(PYRAMID5, pyr.dx, pyr.dy, pyr.dz, 0, 0, 1.0, J, I, &m, 0), -1);
  EXPECT_EQ(J[0], 0.0);
  EXPECT_EQ(J[1], 0.0);
}

TEST_F(ElementKernels, ExtrudedShellKernelsGiveAreaAndInPlaneInverse) {
  // Unit square and right triangle in the plane z = 5.
  test::Affine sq{{{0.5, 0, 0}, {0, 0.5, 0}, {0, 0, 0}}, {0.5, 0.5, 5}};
  struct Case {
    int type;
    const test::Affine* a;
    double area;
  };
  for (Case c : {Case{QUAD4, &sq, 1.0}, Case{QUAD8, &sq, 1.0}, Case{TRIA3, &test::kIdentity, 0.5},
                 Case{TRIA6, &test::kIdentity, 0.5}}) {
    SCOPED_TRACE(element_type_keyword(c.type));
    ElementFixture e(c.type, *c.a);
    double J[6], I[6], area = 0;
    ASSERT_EQ(extruded_jacobian_2d(c.type, e.dx, e.dy, e.dz, 0.2, 0.1, J, I, &area, 0, nullptr, 1, 0), 1);
    EXPECT_NEAR(area, c.area, 1e-12);
    // The fan works from the node positions without a Jacobian, which makes it an independent
    // check of the area.
    EXPECT_NEAR(face_area_by_fan(c.type, e.dx, e.dy, e.dz), c.area, 1e-12);
    // (dxi/dx, dxi/dy) times (dx/dxi, dy/dxi) is 1; no dependence on z.
    EXPECT_NEAR(I[0] * J[0] + I[1] * J[2] + I[2] * J[4], 1.0, 1e-12);
    EXPECT_NEAR(I[3] * J[1] + I[4] * J[3] + I[5] * J[5], 1.0, 1e-12);
    EXPECT_NEAR(I[0] * J[1] + I[1] * J[3] + I[2] * J[5], 0.0, 1e-12);
    EXPECT_NEAR(I[2], 0.0, 1e-12);
    EXPECT_NEAR(I[5], 0.0, 1e-12);
  }
}

TEST_F(ElementKernels, ShellNormalFollowsModelFlagAndCollinearCorners) {
  // Nodes 1, 2, 3 collinear: the normal comes from node 4.
  double x[5] = {0, 0, 1, 2, 0}, y[5] = {0, 0, 0, 0, 1}, z[5] = {0, 5, 5, 5, 5};
  double n[3];
  EXPECT_EQ(face_normal(QUAD4, x, y, z, n), 1);
  EXPECT_NEAR(n[2], 1.0, 1e-12);
  double X[21], Y[21], Z[21];
  model_is_2d = 1;
  double tx[4] = {0, 0, 1, 0}, ty[4] = {0, 0, 0, 1}, tz[4] = {0, 0, 1, 0};  // tilted triangle
  shell_normal(TRIA3, tx, ty, tz, X, Y, Z, nullptr);
  // Nodes 1 and 4 are a corner and its extruded copy, so their difference is the extrusion
  // direction. In a 2-D model that is z, however the triangle is tilted.
  EXPECT_DOUBLE_EQ(Z[4] - Z[1], 1.0);
  EXPECT_DOUBLE_EQ(X[4] - X[1], 0.0);
  model_is_2d = 0;
  shell_normal(TRIA3, tx, ty, tz, X, Y, Z, nullptr);
  double ex[3] = {X[4] - X[1], Y[4] - Y[1], Z[4] - Z[1]};
  EXPECT_NEAR(ex[0] * ex[0] + ex[1] * ex[1] + ex[2] * ex[2], 1.0, 1e-12);
  // The cross product is (-1, 0, 1), of length sqrt(2), hence x = -1 / sqrt(2).
  EXPECT_NEAR(ex[0], -1.0 / std::sqrt(2.0), 1e-12);  // (1,0,1) x (0,1,0)
  // All corners on one line: not found, near-zero vector.
  double cx[4] = {0, 0, 1, 2}, cy[4] = {0, 0, 0, 0}, cz[4] = {0, 0, 0, 0};
  EXPECT_EQ(face_normal(TRIA3, cx, cy, cz, n), 0);
}

TEST_F(ElementKernels, BarFramesChooseSidewaysDirection) {
  double X[21], Y[21], Z[21];
  double ax[3] = {0, 0, 2}, ay[3] = {0, 0, 0}, az[3] = {0, 0, 0};  // along x
  bar_extrusion_frame(BAR2, ax, ay, az, X, Y, Z);
  EXPECT_DOUBLE_EQ(Z[2] - Z[1], 1.0);                              // e = (0, 0, 1)
  double bx[3] = {0, 0, 0}, by[3] = {0, 0, 0}, bz[3] = {0, 0, 3};  // along z
  // A bar along z cannot be extruded along z, since the result would have no width, so the
  // sideways direction changes to x.
  bar_extrusion_frame(BAR2, bx, by, bz, X, Y, Z);
  EXPECT_DOUBLE_EQ(X[2] - X[1], 1.0);  // e = (1, 0, 0)
  double J[3], I[3], len = 0;
  ASSERT_EQ(bar2_extruded_jacobian(bx, by, bz, 0.3, &J[0], &J[1], &J[2], &I[0], &I[1], &I[2], &len, 0, 1, 0), 1);
  EXPECT_DOUBLE_EQ(len, 3.0);
  // The natural coordinate spans 2 from end to end, so dz/dxi is 3 / 2 = 1.5.
  EXPECT_NEAR(J[2], 1.5, 1e-12);
  EXPECT_NEAR(I[2], 1.0 / 1.5, 1e-12);
}

TEST_F(ElementKernels, QuadraticShellFanCountsMidSideNodes) {
  // A quad8 whose mid-side nodes bulge outward: the fan area exceeds the corner square.
  ElementFixture q(QUAD8, test::kIdentity);
  // Each mid-side node has one zero coordinate, so scaling both moves it straight outward, for
  // example from distance 1 to 1.5.
  for (int i = 5; i <= 8; ++i) {
    q.dx[i] *= 1.5;
    q.dy[i] *= 1.5;
  }
  // Square of side 2 (area 4) plus four triangles of base 2 and height 0.5.
  EXPECT_NEAR(face_area_by_fan(QUAD8, q.dx, q.dy, q.dz), 4.0 + 4 * 0.5, 1e-12);
}

TEST_F(ElementKernels, ExtrusionSlotIsReusedWithoutBuild) {
  ElementFixture a(QUAD4, test::kIdentity);
  test::Affine big{{{3, 0, 0}, {0, 3, 0}, {0, 0, 0}}, {0, 0, 0}};
  ElementFixture b(QUAD4, big);
  double J[6], I[6], area;
  ASSERT_EQ(extruded_jacobian_2d(QUAD4, a.dx, a.dy, a.dz, 0, 0, J, I, &area, 0, nullptr, 1, 7), 1);
  // The 0 before the slot number skips the build, so J comes from the solid that element a left in
  // slot 7, while the area is computed from b, whose side is 3 x 2 = 6. A caller must therefore
  // build a slot before reusing it for the same element.
  ASSERT_EQ(extruded_jacobian_2d(QUAD4, b.dx, b.dy, b.dz, 0, 0, J, I, &area, 0, nullptr, 0, 7), 1);
  EXPECT_NEAR(J[0], 1.0, 1e-12);   // still element a's solid
  EXPECT_NEAR(area, 36.0, 1e-12);  // the area is always the element's own
  ASSERT_EQ(extruded_jacobian_2d(QUAD4, b.dx, b.dy, b.dz, 0, 0, J, I, &area, 0, nullptr, 1, 7), 1);
  EXPECT_NEAR(J[0], 3.0, 1e-12);
}

}  // namespace
}  // namespace varnix

namespace varnix {
namespace {

TEST(ElementKernelsPartCache, PlanarPartReusesItsFirstNormal) {
  test::reset_all_state();
  model_is_2d = 0;
  // With dimension_state 1 the first call stores its normal in the part, and later elements take
  // it whatever their node order. The first element processed thus sets the orientation for the
  // whole part.
  PART part;
  part.dimension_state = 1;
  // First element up, second with its nodes in the opposite sense.
  double x[4] = {0, 1, 0, 0}, y[4] = {0, 0, 1, 0}, z[4] = {0, 0, 0, 0};
  double X[21], Y[21], Z[21];
  shell_normal(TRIA3, x, y, z, X, Y, Z, &part);
  EXPECT_EQ(part.normal_cached, 1);
  EXPECT_DOUBLE_EQ(part.plane_normal[2], 1.0);
  // Swapping nodes 2 and 3 reverses the cross product, so this element's own normal is (0, 0, -1).
  double rx[4] = {0, 0, 1, 0}, ry[4] = {0, 1, 0, 0};
  shell_normal(TRIA3, rx, ry, z, X, Y, Z, &part);
  EXPECT_DOUBLE_EQ(Z[4] - Z[1], 1.0);  // the cached normal, not its own (0, 0, -1)
  PART curved;
  // With state 2 nothing is cached and the element keeps its own normal, so the same coordinates
  // now extrude downward.
  curved.dimension_state = 2;
  shell_normal(TRIA3, rx, ry, z, X, Y, Z, &curved);
  EXPECT_EQ(curved.normal_cached, 0);
  EXPECT_DOUBLE_EQ(Z[4] - Z[1], -1.0);
}

}  // namespace
}  // namespace varnix
