/*
 * Builds the matrix that carries a finite clip plane into its own flat frame, then uses it to
 * place points against the plane's extent. A caller gets the matrix and extent from
 * plane_frame_matrix and hands both to transform_points_to_plane, which overwrites its points.
 */
#include "server/derived/plane_frames.h"

#include "server/core/error.h"
#include "server/elements/vector_math.h"

namespace varnix {

namespace {

// (p2 - p1) x (p3 - p1), written out over the three points.
void frame_normal(const float* p1, const float* p2, const float* p3, float n[3]) {
  n[0] = p1[1] * (p2[2] - p3[2]) + p2[1] * (p3[2] - p1[2]) + p3[1] * (p1[2] - p2[2]);
  n[1] = p1[2] * (p2[0] - p3[0]) + p2[2] * (p3[0] - p1[0]) + p3[2] * (p1[0] - p2[0]);
  n[2] = p1[0] * (p2[1] - p3[1]) + p2[0] * (p3[1] - p1[1]) + p3[0] * (p1[1] - p2[1]);
}

}  // namespace

void plane_frame_build(const float points[9], float m[4][4]) {
  const float* p1 = points;
  float n[3];
  frame_normal(p1, points + 3, points + 6, n);
  float tr1[16];
  axis_frame(n, p1, tr1);
  const float* p2 = points + 3;
  float q[3] = {p2[0], p2[1], p2[2]};
  transform_point(q, tr1);
  const float rho = std::sqrt(q[0] * q[0] + q[1] * q[1]);
  // The clamp keeps rounding from pushing the ratio outside the domain of acos. When p2 falls on
  // p1, rho is 0 and the angle stays 0 instead of dividing by zero.
  float phi = rho > 0.0f ? std::acos(std::clamp(q[0] / rho, -1.0f, 1.0f)) : 0.0f;
  // acos yields only 0 to pi, so the sign comes from y: q = (0, -2) gives phi = -pi/2, and r2 then
  // takes it to (2, 0).
  if (q[1] < 0.0f) phi = -phi;
  float r2[16];
  mat4_identity(r2);
  if (phi != 0.0f) {
    r2[0] = std::cos(phi), r2[1] = -std::sin(phi);
    r2[4] = std::sin(phi), r2[5] = std::cos(phi);
  }
  // Points are row vectors, so the left factor acts first: tr1 must stay ahead of r2.
  mat_multiply(tr1, r2, &m[0][0], 4, 4, 4);
}

int plane_frame_matrix(const float p1[3], const float p2[3], const float p3[3], float* xmin, float* xmax, float* ymin,
                       float* ymax, float m[4][4]) {
  const float pts[9] = {p1[0], p1[1], p1[2], p2[0], p2[1], p2[2], p3[0], p3[1], p3[2]};
  float n[3];
  frame_normal(p1, p2, p3, n);
  // Only an exactly zero normal is refused; the outputs are still set, to a zero extent and the
  // identity.
  if (n[0] == 0.0f && n[1] == 0.0f && n[2] == 0.0f) {
    *xmin = *xmax = *ymin = *ymax = 0.0f;
    mat4_identity(&m[0][0]);
    VARNIX_ERROR(ERR_INVALID_TYPE, "Undefined plane tool normal, <0,0,0>");
    return -1;
  }
  plane_frame_build(pts, m);
  float corners[4][3];
  for (int a = 0; a < 3; ++a) {
    corners[0][a] = p1[a];
    corners[1][a] = p2[a];
    corners[2][a] = p3[a];
    corners[3][a] = p1[a] + p3[a] - p2[a];
  }
  for (auto& c : corners) transform_point(c, &m[0][0]);
  *xmin = *xmax = corners[0][0];
  *ymin = *ymax = corners[0][1];
  for (const auto& c : corners) {
    *xmin = std::min(*xmin, c[0]), *xmax = std::max(*xmax, c[0]);
    *ymin = std::min(*ymin, c[1]), *ymax = std::max(*ymax, c[1]);
  }
  return 1;
}

int transform_points_to_plane(int n, float (*points)[3], float xmin, float xmax, float ymin, float ymax,
                              const float m[4][4]) {
  if (n <= 0) return 1;
  float lo[2] = {0, 0}, hi[2] = {0, 0};
  for (int i = 0; i < n; ++i) {
    transform_point(points[i], &m[0][0]);
    points[i][2] = 0.0f;
    for (int a = 0; a < 2; ++a) {
      if (i == 0 || points[i][a] < lo[a]) lo[a] = points[i][a];
      if (i == 0 || points[i][a] > hi[a]) hi[a] = points[i][a];
    }
  }
  // Bounding boxes are compared, not the shapes themselves, so 0 means a possible overlap.
  return hi[0] > xmin && lo[0] < xmax && hi[1] > ymin && lo[1] < ymax ? 0 : 1;
}

}  // namespace varnix
