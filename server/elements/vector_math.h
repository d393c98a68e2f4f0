// Vector, 4x4 matrix, coordinate-system, angle and byte-order utilities shared by the
// whole server. Stateless: nothing here allocates, reports or keeps anything.
// Vectors are three consecutive floats or doubles; matrices are 4x4, row by row, and
// transform points as row vectors (x, y, z, 1) * M with the translation in row 3.
#pragma once

namespace varnix {

// The constants the conversions were tuned with (kept as written, not as M_PI).
inline constexpr double kPi = 3.141592654;
inline constexpr double kTwoPi = 6.283185307;
inline constexpr double kHalfPi = 1.570796327;
inline constexpr float kHalfPiF = 1.5707964f;
inline constexpr double kAnglePi = 3.141592653589793;
inline constexpr double kDegPerRad = 57.29577951308232;
inline constexpr double kRadPerDeg = 0.017453292519943295;
inline constexpr float kSmallNormalFloat = 1.1754944e-38f;

// Cartesian to cylindrical (r, theta, z), theta in [0, 2pi). A |y| below 1e-6 is set
// to 0 in the caller's vector as well.
void cart_to_cyl(float* xyz, float* rtz);
void cart_to_cyl_d(double* xyz, double* rtz);
// Cartesian to spherical (r, phi, theta): phi from +z in [0, pi], theta the azimuth.
void cart_to_sph(const float* xyz, float* rpt);
void cyl_to_cart(const float* rtz, float* xyz);
void sph_to_cart(const float* rpt, float* xyz);

void cross3(const float* a, const float* b, float* out);
void cross3_d(const double* a, const double* b, double* out);
double dot3(const float* a, const float* b);
double dot3_d(const double* a, const double* b);
// A vector of length exactly 0 is left unchanged.
void normalize3(float* v);
void normalize3_d(double* v);
double hypot2(float a, float b);
// Angle of (x, y) in (-pi, pi].
float angle_of(float x, float y);
double rad_to_deg(float a);
double deg_to_rad(float a);
double zero_value();

void mat4_identity(float* m);
void mat4_identity_d(double* m);
// C = A * B over rows x inner x cols, all in 4-wide row storage; C must not alias A or B.
void mat_multiply(const float* a, const float* b, float* c, int rows, int inner, int cols);
void mat_multiply_d(const double* a, const double* b, double* c, int rows, int inner, int cols);
// In-place Gauss-Jordan inverse; a singular matrix yields whatever the passes leave.
void mat4_inverse(float* m);
void mat4_inverse_d(double* m);
void transform_point(float* p, const float* m);
void transform_point_d(double* p, const double* m);

// Sign of (B - A) x (C - A): 1 counter-clockwise, -1 clockwise, 0 when nearly collinear.
int orient2d(double ax, double ay, double bx, double by, double cx, double cy);
// Distance from P to segment AB; side = orient2d(A, B, P).
double point_segment_distance(double ax, double ay, double bx, double by, double px, double py, int* side);

int int_from_bytes_be(const unsigned char* b);
void* swap_bytes4(void* p);
void* swap_bytes8(void* p);

}  // namespace varnix
