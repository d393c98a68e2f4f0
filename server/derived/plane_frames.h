// Frames of clip tools, as 4x4 matrices applied to row vectors, p' = (x, y, z, 1) M: the
// axis frame of a cylinder, cone or surface of revolution (origin at a point of the axis,
// the axis along +z), and the plane frame of a finite clip plane (p1 at the origin, the
// plane on z = 0, p2 on +x) with the extent of its parallelogram, which the isosurface
// engine tests its polygons against.
#pragma once

#include <algorithm>
#include <cmath>

namespace varnix {

// T R: T translates by -origin; R turns `axis` onto +z by the angle theta = acos(a_z / |a|)
// about (a_y, -a_x, 0), the identity when theta is 0. The axis must not be of length 0.
// In float for the tool fields, in double for the surface of revolution.
template <class T>
void axis_frame(const T axis[3], const T origin[3], T m[16]) {
  const T len = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  const T c = std::clamp(axis[2] / len, T(-1), T(1));
  const T theta = std::acos(c);
  T r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  if (theta != T(0)) {
    const T s = std::sin(theta);
    const T kx = axis[1] / len / s, ky = -axis[0] / len / s;
    const T rows[9] = {kx * kx + (1 - kx * kx) * c,
                       kx * ky * (1 - c),
                       -s * ky,
                       kx * ky * (1 - c),
                       ky * ky + (1 - ky * ky) * c,
                       s * kx,
                       s * ky,
                       -s * kx,
                       c};
    std::copy(rows, rows + 9, r);
  }
  // T R has R in its upper 3x3 and -origin R in its translation row.
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m[4 * i + j] = r[3 * i + j];
    m[4 * i + 3] = 0;
  }
  for (int j = 0; j < 3; ++j) m[12 + j] = -(origin[0] * r[j] + origin[1] * r[3 + j] + origin[2] * r[6 + j]);
  m[15] = 1;
}

// The plane frame of p1, p2, p3 (nine floats): T, then R1 turning the normal
// (p2 - p1) x (p3 - p1) onto +z, then R2 turning p2 onto +x.
void plane_frame_build(const float points[9], float m[4][4]);
// The frame of the finite plane p1, p2, p3 and the extent (xmin .. xmax, ymin .. ymax) of
// its parallelogram p1, p2, p3, p4 = p1 + p3 - p2 in it. 1, or -1 with error 9 when the
// three points give no plane (collinear, or p2 on p1).
int plane_frame_matrix(const float p1[3], const float p2[3], const float p3[3], float* xmin, float* xmax, float* ymin,
                       float* ymax, float m[4][4]);
// Maps the n points into the plane frame in place (z becomes 0): 0 when their extent
// overlaps the given one, 1 when it lies outside it (touching counts as outside, and so do
// no points at all).
int transform_points_to_plane(int n, float (*points)[3], float xmin, float xmax, float ymin, float ymax,
                              const float m[4][4]);

}  // namespace varnix
