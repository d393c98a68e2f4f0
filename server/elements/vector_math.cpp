/*
 * Provides the small numeric routines for vectors, 4x4 matrices, angles and byte order. Float and
 * double variants share templates where their arithmetic is the same, and are written out
 * separately where thresholds or steps differ. The Cartesian conversions compute an azimuth from
 * absolute values and let place_azimuth choose the quadrant. The routines hold no state and can be
 * called in any order, but several work in place on the caller's data.
 */
#include "server/elements/vector_math.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "server/core/utils.h"

namespace varnix {

namespace {

// Quadrant placement of an azimuth alpha in [0, pi/2] into [0, 2pi).
template <class T>
T place_azimuth(T x, T y, T alpha) {
  // The point (-1, 1) comes with alpha = pi/4 and gives 3pi/4; (-1, -1) gives 5pi/4. Points on an
  // axis count as non-negative, so (-1, 0) with alpha 0 gives pi.
  if (x >= 0 && y >= 0) return alpha;
  if (x < 0 && y >= 0) return static_cast<T>(kPi) - alpha;
  if (x < 0 && y < 0) return static_cast<T>(kPi) + alpha;
  return static_cast<T>(kTwoPi) - alpha;
}

template <class T>
void mat_multiply_t(const T* a, const T* b, T* c, int rows, int inner, int cols) {
  // Clearing the target first is what rules out aliasing: an input sharing its storage would be
  // wiped before it is read. Rows are 4 apart whatever cols is, and entries outside rows x cols
  // are not touched.
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) c[i * 4 + j] = 0;
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      T s = 0;
      for (int k = 0; k < inner; ++k) s += a[i * 4 + k] * b[k * 4 + j];
      c[i * 4 + j] = s;
    }
}

// Gauss-Jordan on a 4x8 working matrix [m | I]. Entries below `zero` count as 0. A zero
// pivot is first swapped with the last lower row that has a non-zero entry in its column;
// a pivot that is still zero skips its column (no singularity report).
template <class T>
void mat4_inverse_t(T* m, double zero) {
  // The work is done in double for both element types, so a float matrix is rounded only on the
  // final store.
  double w[4][8];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double v = static_cast<double>(m[r * 4 + c]);
      // An entry of 5e-10 counts as 0 in the float inverse, whose limit is 1e-9, but is kept by
      // the double one with 1e-10.
      w[r][c] = std::fabs(v) < zero ? 0.0 : v;
      w[r][c + 4] = r == c ? 1.0 : 0.0;
    }
  for (int p = 0; p < 4; ++p) {
    if (w[p][p] != 0.0) continue;
    int swap_with = -1;
    for (int q = p + 1; q < 4; ++q)
      if (w[q][p] != 0.0) swap_with = q;
    if (swap_with >= 0)
      for (int c = 0; c < 8; ++c) std::swap(w[p][c], w[swap_with][c]);
  }
  for (int p = 0; p < 4; ++p) {
    double piv = w[p][p];
    if (piv == 0.0) continue;
    for (int c = p; c < 8; ++c) w[p][c] /= piv;
    for (int q = p + 1; q < 4; ++q) {
      // The factor is copied before the row changes, because the loop overwrites w[q][p] itself.
      double f = -w[q][p];
      for (int c = p; c < 8; ++c) w[q][c] += f * w[p][c];
    }
  }
  // The forward pass left ones on the used pivots, so subtracting multiples of the lower rows
  // clears what stands above them and the right half becomes the inverse.
  for (int p = 3; p >= 1; --p)
    for (int q = p - 1; q >= 0; --q) {
      double f = -w[q][p];
      for (int c = 0; c < 8; ++c) w[q][c] += f * w[p][c];
    }
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m[r * 4 + c] = static_cast<T>(w[r][c + 4]);
}

template <class T>
void transform_point_t(T* p, const T* m) {
  // The coordinates are copied because p is overwritten one component at a time. The matrix's
  // fourth column is ignored and no division by w is made.
  T x = p[0], y = p[1], z = p[2];
  for (int c = 0; c < 3; ++c) p[c] = x * m[c] + y * m[4 + c] + z * m[8 + c] + m[12 + c];
}

}  // namespace

void cart_to_cyl(float* xyz, float* rtz) {
  const float tiny = 1e-6f;
  bool y_zeroed = false;
  if (std::fabs(xyz[1]) < tiny) {
    xyz[1] = 0.0f;
    y_zeroed = true;
  }
  float x = xyz[0], y = xyz[1];
  float alpha;
  // With y cleared the point lies on the x axis: (-2, 0, 5) gives alpha 0, which the quadrant step
  // turns into pi, so the result is (2, pi, 5).
  if (y_zeroed) alpha = 0.0f;
  else if (std::fabs(x) > tiny) alpha = std::atan(std::fabs(y / x));
  else if (std::fabs(y) > tiny) alpha = kHalfPiF;
  else alpha = 0.0f;
  if (alpha < tiny) alpha = 0.0f;
  rtz[0] = std::sqrt(x * x + y * y);
  rtz[1] = place_azimuth<float>(x, y, alpha);
  rtz[2] = xyz[2];
}

void cart_to_cyl_d(double* xyz, double* rtz) {
  const double tiny = 1e-6;
  if (std::fabs(xyz[1]) < tiny) xyz[1] = 0.0;
  double x = xyz[0], y = xyz[1];
  double alpha;
  // The division is made only when x is large enough; otherwise the angle is pi/2, or 0 at the
  // origin.
  if (std::fabs(x) > tiny) alpha = std::atan(std::fabs(y / x));
  else if (std::fabs(y) > tiny) alpha = kHalfPi;
  else alpha = 0.0;
  rtz[0] = std::sqrt(x * x + y * y);
  rtz[1] = place_azimuth<double>(x, y, alpha);
  rtz[2] = xyz[2];
}

void cart_to_sph(const float* xyz, float* rpt) {
  const float tiny = 1e-6f;
  float x = xyz[0], y = xyz[1], z = xyz[2];
  float rho = std::sqrt(x * x + y * y);
  float phi0;
  if (std::fabs(z) > tiny) phi0 = std::atan(std::fabs(rho / z));
  else if (rho > tiny) phi0 = kHalfPiF;
  else phi0 = 0.0f;
  // phi0 ignores the sign of z, so points below the plane are mirrored. For (3, 0, -4), phi0 is
  // about 0.644, phi about 2.498, and r = 3 / 0.6 = 5.
  float phi = z >= 0 ? phi0 : static_cast<float>(kPi) - phi0;
  float r;
  // On the z axis rho and the sine would both be 0, so r is taken from z instead.
  if (rho > 0) r = rho / std::sin(phi);
  else if (z != 0) r = std::fabs(z);
  else r = 0.0f;
  float alpha;
  if (std::fabs(x) > tiny) alpha = std::atan(std::fabs(y / x));
  else if (std::fabs(y) > tiny) alpha = kHalfPiF;
  else alpha = 0.0f;
  rpt[0] = r;
  rpt[1] = phi;
  rpt[2] = place_azimuth<float>(x, y, alpha);
}

void cyl_to_cart(const float* rtz, float* xyz) {
  xyz[0] = rtz[0] * std::cos(rtz[1]);
  xyz[1] = rtz[0] * std::sin(rtz[1]);
  xyz[2] = rtz[2];
}

void sph_to_cart(const float* rpt, float* xyz) {
  float r = rpt[0], phi = rpt[1], theta = rpt[2];
  xyz[0] = r * std::sin(phi) * std::cos(theta);
  xyz[1] = r * std::sin(phi) * std::sin(theta);
  xyz[2] = r * std::cos(phi);
}

void cross3(const float* a, const float* b, float* out) {
  // The results wait in locals, so out may be the same array as a or b.
  float x = a[1] * b[2] - b[1] * a[2];
  float y = b[0] * a[2] - a[0] * b[2];
  float z = a[0] * b[1] - b[0] * a[1];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

void cross3_d(const double* a, const double* b, double* out) {
  double x = a[1] * b[2] - b[1] * a[2];
  double y = b[0] * a[2] - a[0] * b[2];
  double z = a[0] * b[1] - b[0] * a[1];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

double dot3(const float* a, const float* b) {
  // Widening before the multiplication keeps the products of two floats exact.
  return static_cast<double>(a[0]) * b[0] + static_cast<double>(a[1]) * b[1] + static_cast<double>(a[2]) * b[2];
}

double dot3_d(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void normalize3(float* v) {
  float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // The test is on the computed length, so components whose squares underflow to 0 are left
  // unscaled too.
  if (len == 0.0f) return;
  for (int i = 0; i < 3; ++i) v[i] /= len;
}

void normalize3_d(double* v) {
  double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (len == 0.0) return;
  for (int i = 0; i < 3; ++i) v[i] /= len;
}

double hypot2(float a, float b) { return std::sqrt(static_cast<double>(a) * a + static_cast<double>(b) * b); }

float angle_of(float x, float y) {
  double alpha;
  // The quotient is formed in double, where even the largest float over the smallest accepted x
  // does not overflow.
  if (std::fabs(x) > kSmallNormalFloat) alpha = std::atan(std::fabs(static_cast<double>(y) / x));
  else if (std::fabs(y) > kSmallNormalFloat) alpha = kAnglePi / 2.0;
  else alpha = 0.0;
  double a;
  // The lower half plane gives negative angles, unlike place_azimuth: (-1, -1) gives -3pi/4.
  if (x >= 0 && y >= 0) a = alpha;
  else if (x < 0 && y >= 0) a = kAnglePi - alpha;
  else if (x < 0 && y < 0) a = -(kAnglePi - alpha);
  else a = -alpha;
  return static_cast<float>(a);
}

double rad_to_deg(float a) { return a * kDegPerRad; }
double deg_to_rad(float a) { return a * kRadPerDeg; }
double zero_value() { return 0.0; }

void mat4_identity(float* m) {
  // Indices 0, 5, 10 and 15 are the diagonal of a 4x4 row-by-row matrix.
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

void mat4_identity_d(double* m) {
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0 : 0.0;
}

void mat_multiply(const float* a, const float* b, float* c, int rows, int inner, int cols) {
  mat_multiply_t(a, b, c, rows, inner, cols);
}

void mat_multiply_d(const double* a, const double* b, double* c, int rows, int inner, int cols) {
  mat_multiply_t(a, b, c, rows, inner, cols);
}

void mat4_inverse(float* m) { mat4_inverse_t(m, 1e-9); }
void mat4_inverse_d(double* m) { mat4_inverse_t(m, 1e-10); }

void transform_point(float* p, const float* m) { transform_point_t(p, m); }
void transform_point_d(double* p, const double* m) { transform_point_t(p, m); }

int orient2d(double ax, double ay, double bx, double by, double cx, double cy) {
  double d = (cy - ay) * (bx - ax) - (cx - ax) * (by - ay);
  // d is twice the signed area of the triangle, so the limit is absolute and does not scale with
  // the coordinates. A (0,0), B (1,0), C (0,1) give d = 1.
  if (std::fabs(d) < machine_epsilon_squared) return 0;
  return d > 0 ? 1 : -1;
}

double point_segment_distance(double ax, double ay, double bx, double by, double px, double py, int* side) {
  double dx = bx - ax, dy = by - ay;
  double qx = px - ax, qy = py - ay;
  double rx = bx - px, ry = by - py;
  double cr = dx * qy - dy * qx;
  if (side) *side = std::fabs(cr) < machine_epsilon_squared ? 0 : (cr > 0 ? 1 : -1);
  // A negative product means P lies behind A, so the distance to A counts; the next test does the
  // same beyond B.
  if (dx * qx + dy * qy < 0) return std::sqrt(qx * qx + qy * qy);
  if (dx * rx + dy * ry < 0) return std::sqrt(rx * rx + ry * ry);
  double dd = dx * dx + dy * dy;
  // When A and B coincide both products above are 0 and control arrives here, where the division
  // would be 0 / 0.
  if (dd == 0.0) return std::sqrt(qx * qx + qy * qy);
  // For A (0,0), B (4,0), P (2,3), cr is 12 and dd is 16, giving the root of 144 / 16 = 3.
  return std::sqrt(cr * cr / dd);
}

int int_from_bytes_be(const unsigned char* b) {
  // Assembling by shifts gives the same value on any host byte order: bytes 0, 0, 1, 2 make 258.
  // Unsigned operands keep the top byte out of a sign bit.
  unsigned v = (static_cast<unsigned>(b[0]) << 24) | (static_cast<unsigned>(b[1]) << 16) |
               (static_cast<unsigned>(b[2]) << 8) | static_cast<unsigned>(b[3]);
  return static_cast<int>(v);
}

void* swap_bytes4(void* p) {
  // Swaps in place byte by byte, so p needs no alignment, and a second call restores the order.
  unsigned char* c = static_cast<unsigned char*>(p);
  std::swap(c[0], c[3]);
  std::swap(c[1], c[2]);
  return p;
}

void* swap_bytes8(void* p) {
  unsigned char* c = static_cast<unsigned char*>(p);
  for (int i = 0; i < 4; ++i) std::swap(c[i], c[7 - i]);
  return p;
}

}  // namespace varnix
