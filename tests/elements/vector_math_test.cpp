/*
 * Checks the conversions between Cartesian, cylindrical and spherical coordinates, then 3-vector
 * and 4 x 4 matrix operations, planar orientation, point to segment distance and byte swapping.
 * Inputs are chosen so that the results can be worked out by hand, and conversions and inverses
 * are also checked by going there and back. The fixture resets the global state before each test.
 */
#include "server/elements/vector_math.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/reset.h"

namespace varnix {
namespace {

class VectorMath : public ::testing::Test {
 protected:
  void SetUp() override { test::reset_all_state(); }
};

TEST_F(VectorMath, CylindricalConversionsAndRoundTrips) {
  struct Case {
    float in[3];
    float r, theta, z;
  };
  // Theta runs from 0 up to 2 pi, not from -pi to pi: (0, -2) gives 3 pi / 2 and (-1, -1) gives
  // 1.25 pi. The cases cover points on the axes, where x or y is zero.
  for (Case c :
       {Case{{-1, 0, 5}, 1, static_cast<float>(kPi), 5}, Case{{0, -2, 0}, 2, static_cast<float>(kTwoPi - kHalfPi), 0},
        Case{{1, 1, 2}, std::sqrt(2.f), static_cast<float>(kPi / 4), 2},
        Case{{-1, -1, 0}, std::sqrt(2.f), static_cast<float>(kPi * 1.25), 0}}) {
    // The conversion gets a copy because it may write to its input, as the tiny y below shows.
    float xyz[3] = {c.in[0], c.in[1], c.in[2]}, rtz[3];
    cart_to_cyl(xyz, rtz);
    EXPECT_NEAR(rtz[0], c.r, 1e-6);
    EXPECT_NEAR(rtz[1], c.theta, 1e-6);
    EXPECT_EQ(rtz[2], c.z);
    float back[3];
    cyl_to_cart(rtz, back);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], c.in[k], 1e-5);
    double dx[3] = {c.in[0], c.in[1], c.in[2]}, drtz[3];
    cart_to_cyl_d(dx, drtz);
    EXPECT_NEAR(drtz[1], c.theta, 1e-6);
  }
  float tiny[3] = {1, 5e-7f, 0}, rtz[3];
  cart_to_cyl(tiny, rtz);
  EXPECT_EQ(rtz[1], 0.f);
  EXPECT_EQ(tiny[1], 0.f);  // the caller's y is zeroed too
}

TEST_F(VectorMath, SphericalConversionsAndAngles) {
  float rpt[3];
  // On the negative z axis the polar angle, entry 1, is pi, and the azimuth, entry 2, is 0.
  float a[3] = {0, 0, -3};
  cart_to_sph(a, rpt);
  EXPECT_NEAR(rpt[0], 3, 1e-6);
  EXPECT_NEAR(rpt[1], kPi, 1e-6);
  EXPECT_EQ(rpt[2], 0.f);
  float b[3] = {1, 0, 0};
  cart_to_sph(b, rpt);
  EXPECT_NEAR(rpt[0], 1, 1e-6);
  EXPECT_NEAR(rpt[1], kHalfPi, 1e-6);
  float c[3] = {1, 2, -2}, back[3];
  cart_to_sph(c, rpt);
  sph_to_cart(rpt, back);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], c[k], 1e-5);
  // Unlike theta above, this angle is signed: (-1, -1) gives -3 pi / 4, while (-1, 0) gives +pi.
  EXPECT_NEAR(angle_of(-1, -1), -3 * kAnglePi / 4, 1e-6);
  EXPECT_NEAR(angle_of(0, -1), -kAnglePi / 2, 1e-6);
  EXPECT_EQ(angle_of(0, 0), 0.f);
  EXPECT_NEAR(angle_of(-1, 0), kAnglePi, 1e-6);
  EXPECT_NEAR(rad_to_deg(static_cast<float>(kAnglePi)), 180.0, 1e-4);
  EXPECT_NEAR(deg_to_rad(90.f), kAnglePi / 2, 1e-12);
}

TEST_F(VectorMath, VectorOperations) {
  // A zero vector has no direction and must stay zero; dividing by its length would give NaN. The
  // other has length 5, so 3 and 4 become 0.6 and 0.8.
  float z[3] = {0, 0, 0}, v[3] = {3, 0, 4};
  normalize3(z);
  EXPECT_EQ(z[0] + z[1] + z[2], 0.f);
  normalize3(v);
  EXPECT_FLOAT_EQ(v[0], 0.6f);
  EXPECT_FLOAT_EQ(v[2], 0.8f);
  double a[3] = {1, 0, 0}, b[3] = {0, 1, 0}, c[3];
  cross3_d(a, b, c);
  EXPECT_EQ(c[2], 1.0);
  cross3_d(a, b, a);  // output may alias an input
  EXPECT_EQ(a[2], 1.0);
  EXPECT_EQ(a[0], 0.0);
  EXPECT_DOUBLE_EQ(hypot2(3, 4), 5.0);
}

TEST_F(VectorMath, MatrixInverseTransformAndMultiply) {
  // A rotation about z with a translation: inverse times matrix is the identity.
  double m[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};  // m[0][0] = 0: swap needed
  double inv[16];
  for (int k = 0; k < 16; ++k) inv[k] = m[k];
  mat4_inverse_d(inv);
  double prod[16];
  mat_multiply_d(m, inv, prod, 4, 4, 4);
  // In a 4 x 4 matrix stored flat, the diagonal entries are 0, 5, 10 and 15.
  for (int k = 0; k < 16; ++k) EXPECT_NEAR(prod[k], k % 5 == 0 ? 1.0 : 0.0, 1e-12);
  // The point is a row vector multiplied from the left: (1, 0, 0) picks row 0, (0, 1, 0), and the
  // translation in row 3 adds (5, 6, 7), giving (5, 7, 7).
  double p[3] = {1, 0, 0};
  transform_point_d(p, m);
  EXPECT_DOUBLE_EQ(p[0], 5);
  EXPECT_DOUBLE_EQ(p[1], 7);
  EXPECT_DOUBLE_EQ(p[2], 7);
  // An entry of 5e-11 counts as zero.
  double d[16];
  mat4_identity_d(d);
  d[1] = 5e-11;
  mat4_inverse_d(d);
  EXPECT_EQ(d[1], 0.0);
  // A singular matrix gives a result without a crash.
  float s[16] = {};
  mat4_inverse(s);
  for (float f : s) EXPECT_FALSE(std::isnan(f));
  float fm[16], fi[16];
  mat4_identity(fm);
  fm[12] = 2;
  for (int k = 0; k < 16; ++k) fi[k] = fm[k];
  mat4_inverse(fi);
  EXPECT_FLOAT_EQ(fi[12], -2.f);
}

TEST_F(VectorMath, OrientationAndSegmentDistance) {
  // Collinear points give 0, a counterclockwise turn 1 and a clockwise turn -1.
  EXPECT_EQ(orient2d(0, 0, 1, 1, 2, 2), 0);
  EXPECT_EQ(orient2d(0, 0, 1, 0, 0, 1), 1);
  EXPECT_EQ(orient2d(0, 0, 0, 1, 1, 0), -1);
  int side = 7;
  // The point (2, 1) lies past the end (1, 0), so the distance is taken to that end, not to the
  // infinite line. Side is 1 to the left of the segment's direction and -1 to the right.
  EXPECT_DOUBLE_EQ(point_segment_distance(0, 0, 1, 0, 2, 1, &side), std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(point_segment_distance(0, 0, 1, 0, 0.5, 1, &side), 1.0);
  EXPECT_EQ(side, 1);
  EXPECT_DOUBLE_EQ(point_segment_distance(0, 0, 1, 0, -3, -4, &side), 5.0);
  EXPECT_EQ(side, -1);
  // A segment of no length: the distance to its point, not a division by zero.
  EXPECT_DOUBLE_EQ(point_segment_distance(1, 1, 1, 1, 4, 5, &side), 5.0);
}

TEST_F(VectorMath, ByteOrder) {
  // The most significant byte comes first: 1 * 256 + 2 = 258.
  unsigned char b[4] = {0x00, 0x00, 0x01, 0x02};
  EXPECT_EQ(int_from_bytes_be(b), 258);
  unsigned char neg[4] = {0xff, 0xff, 0xff, 0xfe};
  EXPECT_EQ(int_from_bytes_be(neg), -2);
  unsigned int v = 0x01020304u;
  EXPECT_EQ(swap_bytes4(&v), &v);
  EXPECT_EQ(v, 0x04030201u);
  double d = 1.5, e = d;
  swap_bytes8(&e);
  EXPECT_NE(e, d);
  swap_bytes8(&e);
  EXPECT_EQ(e, d);
}

}  // namespace
}  // namespace varnix
