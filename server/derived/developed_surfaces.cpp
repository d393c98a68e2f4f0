// Developed surfaces: "devsurf", the build pipeline, the seam angle and the planar mapping.
//
// A build runs in this order over the parent's current geometry:
//   1. the local frame: z_axis the unit axis, x_axis the unit seam direction, y_axis their
//      cross product (a seam along the axis is refused);
//   2. the seam angle of every parent node into the field variable: theta about the axis
//      from the seam half-plane, in [-pi, pi] (for the {M,Theta} projection measured from
//      the a-line instead), 0 on the axis; the minima of r, theta' and z, the development
//      radius R and the axis nodes on the way;
//   3. the seam cutter opens the parent along theta = 0 into the new part (a parent that
//      does not cross the seam is copied whole);
//   4. the new part keeps its 3D coordinates, then every node is mapped into the plane by
//      the projection type; the pole copies, the a-line directions and the unit surface
//      normals are kept; every active node vector is turned into the plane's frame.
// The seam angle: theta' = theta + 2 pi for theta < 0, so the positive side of the seam
// maps at 0 and the negative side (the seam duplicates and intersection twins) at 2 pi.
#include "server/derived/developed_surfaces.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/utils.h"
#include "server/core/wire.h"
#include "server/derived/built_parts.h"
#include "server/derived/clip_parts.h"
#include "server/derived/created_parts.h"
#include "server/derived/iso_vars.h"
#include "server/derived/part_copy.h"
#include "server/readers/bar_chains.h"
#include "server/store/option_values.h"
#include "server/store/part_arrays.h"
#include "server/store/part_delete.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/variables.h"

namespace varnix {

// Left behind by build_seam_scalar and subtracted in mapc_rtz2plane, so the mapping must follow
// the scan of the same parent. The angle starts at 2 pi because the scan looks for a minimum over
// angles already turned into 0 to 2 pi.
float dev_r_min = 0.0f, dev_theta_min = 6.2831855f, dev_z_min = 0.0f;
// Filled by build_seam_scalar and handed to the seam cutter as a plain array, so it must not
// change between those two calls.
std::vector<int> axis_nodes;
// Tells segment_fraction whether to measure by radius (1) or by z (0). get_aseg_indices sets it
// anew on each call, so a lookup and the interpolation that uses it belong together, for one node
// at a time.
int aseg_by_radius = 0;

namespace {

constexpr float PI_F = 3.1415927f;
constexpr float TWO_PI_F = 6.2831855f;

float dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void cross3(const float* a, const float* b, float* out) {
  // All three components are computed before out is written, so out may be the same array as a or
  // b.
  const float x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}
// Unit length without the zero-vector warning; false when it has no length.
bool unit_quiet(float* v) {
  const float len = std::sqrt(dot3(v, v));
  // On false the vector keeps its tiny length, so no division by nearly zero takes place.
  if (len <= machine_epsilon) return false;
  for (int a = 0; a < 3; ++a) v[a] /= len;
  return true;
}

// r, z and the axis foot F of position P about the axis through origin along B.
void cylindrical(const float* P, const float* origin, const float* B, float* r, float* z, float* F) {
  // B has to be of unit length, or z and F are scaled wrongly. With origin (0,0,0), B (0,0,1) and
  // P (3,4,5), z is 5, F is (0,0,5) and r is 5. z is signed, r is not.
  float d[3];
  for (int a = 0; a < 3; ++a) d[a] = P[a] - origin[a];
  *z = dot3(d, B);
  float s = 0;
  for (int a = 0; a < 3; ++a) {
    F[a] = origin[a] + *z * B[a];
    s += (P[a] - F[a]) * (P[a] - F[a]);
  }
  *r = std::sqrt(s);
}

// The seam angle of P (not on the axis) in [-pi, pi].
float seam_angle(int projection, int aline_slot, const float* P, float r, float z, const float* F, const float* origin,
                 const float* x_axis, const float* y_axis, const float* B) {
  float theta = 0;
  // Here zero lies on the a-line, so x_axis and y_axis play no part; the a-line is looked up at
  // the node's own r and z.
  if (projection == DEV_PROJECTION_M_THETA) {
    int a = 0, b = 0;
    get_aseg_indices(aline_slot, r, z, &a, &b);
    theta = aline_theta_at(aline_slot, a, b, r, z, P, F, B);
  } else {
    float d[3];
    for (int k = 0; k < 3; ++k) d[k] = P[k] - origin[k];
    float x = dot3(d, x_axis), y = dot3(d, y_axis);
    // Rounding noise would put a node on the seam at a tiny negative angle, which later turns into
    // almost 2 pi and lands it at the far edge of the map. Snapped to zero, y = 0 gives exactly 0
    // for x = 1, and pi rather than -pi for x = -1.
    if (std::fabs(x) <= machine_epsilon) x = 0;
    if (std::fabs(y) <= machine_epsilon) y = 0;
    theta = std::atan2(y, x);
  }
  // Keeps the range in which adding 2 pi once is enough to make a negative angle positive.
  return std::clamp(theta, -PI_F, PI_F);
}

// Coordinates are stored by component, then by node, and nodes count from 1. The index is not
// checked here.
void node_position(const Array2<float>& rows, int i, float* P) {
  for (size_t a = 0; a < 3; ++a) P[a] = rows[a][static_cast<size_t>(i)];
}

// 0 stands for a part without a recipe; it matches none of the clip kinds tested by the callers,
// so such a part takes the general path with a measured radius.
int recipe_kind_of(int number) {
  const created_part_recipe* r = created_part_recipe_of(number);
  return r != nullptr ? r->kind : 0;
}

}  // namespace

// Works in place: axis and seam come back scaled to unit length, and callers go on using them in
// that form. The cross product order axis x seam makes angles grow counterclockwise about the
// axis.
int orthogonalize_axes(float seam[3], float y_axis[3], float axis[3], int) {
  FUNIT3(axis, "z_axis");
  FUNIT3(seam, "x_axis");
  cross3(axis, seam, y_axis);
  FUNIT3(y_axis, "y_axis");
  // Parallel vectors have a zero cross product: axis (0,0,1) with seam (0,0,2) gives (0,0,0). The
  // test relies on FUNIT3 leaving such a vector without length.
  if (std::sqrt(dot3(y_axis, y_axis)) <= machine_epsilon) {
    std::fprintf(
        stderr,
        "E>orthogonalize_axes:\n  Your seam vector is collinear w/your Axis vector.\n  Change your 'Vector _|_ To "
        "Axis Pointing to Seam' setting.\n");
    return -1;
  }
  return 1;
}

// Refuses the general quadric: it prints a note and returns -1, before build_dev_surf has created
// or scaled anything.
int dev_gen_quadric(int, int, float, const float*, const float*, const float*) {
  std::fprintf(stderr, " NOTE:dev_gen_quadric():\n  Developed part type(CLIP_GENERAL) NOT implemented.\n");
  return -1;
}

// Must run before the cut and the mapping: the angles it leaves in the parent's field variable are
// read again by map_dev_coords. R goes both ways: for a cylinder or sphere the caller's radius
// stands, otherwise it becomes the largest node radius found. Returns 1, or -1 when the field
// cannot be allocated.
int build_seam_scalar(int parent_kind, int projection, int parent_slot, int aline_slot, float* seam_value, float* R,
                      const float origin[3], const float x_axis[3], const float y_axis[3], const float z_axis[3],
                      int* axis_count, std::vector<int>* axis_list) {
  if (inpvar_alloc_field(parent_slot, 0, SCALAR, PER_NODE, nullptr, 0) < 0) {
    std::fprintf(stderr, "E>build_seam_scalar()\n");
    return -1;
  }
  PART* p = part_at(parent_slot);
  float* angle = values_of(p, FIELD_VAR)->rn->sca.data();
  dev_theta_min = TWO_PI_F;
  *axis_count = 0;
  axis_list->clear();
  const bool cylinder = parent_kind == part_type_code::CLIP_CYLINDER;
  const bool sphere = parent_kind == part_type_code::CLIP_SPHERE;
  // map_dev_coords gives cylinder nodes this same R, so their radial offset from the minimum comes
  // out as exactly 0.
  if (cylinder) dev_r_min = *R;
  else if (!sphere) *R = 0;
  for (int i = 1; i <= p->nnode; ++i) {
    float P[3], F[3], r = 0, z = 0;
    node_position(*p->coords, i, P);
    cylindrical(P, origin, z_axis, &r, &z, F);
    float theta = 0;
    // On the axis the direction to the node has no length and so no angle; the node keeps theta 0
    // and is listed for the cutter. Nodes of a cylinder skip this test.
    if (!cylinder && r <= machine_epsilon) {
      axis_list->push_back(i);
    } else {
      theta = seam_angle(projection, aline_slot, P, r, z, F, origin, x_axis, y_axis, z_axis);
      if (!cylinder && !sphere && r > *R) *R = r;
    }
    angle[i] = theta;
    // The first node seeds the z and r minima, since no fixed start value would suit every
    // position and size of part.
    if (i == 1) {
      dev_z_min = z;
      if (!cylinder) dev_r_min = r;
    }
    if (!cylinder) dev_r_min = std::min(dev_r_min, r);
    // The minimum is taken over the turned angle, as the mapping uses it: -pi/2 counts as 3 pi/2,
    // about 4.712. An axis node counts as 0, so a single one brings dev_theta_min to 0.
    const float turned = theta < 0 ? theta + TWO_PI_F : theta;
    if (turned <= dev_theta_min) dev_theta_min = turned;
    dev_z_min = std::min(dev_z_min, z);
  }
  *axis_count = static_cast<int>(axis_list->size());
  *seam_value = 0.0f;
  return 1;
}

// ---- the planar mapping -------------------------------------------------------------------

int get_aseg_indices(int aline_slot, float r, float z, int* a, int* b) {
  // Finds the a-line segment beside a node and returns its two end nodes in a and b. The segment
  // is first chosen by z; if it belongs to a flat run, the radius decides instead. Aseg_indx and
  // the a-line's undev_coords must have been set up before.
  const PART* p = part_at(aline_slot);
  // Positions in Aseg_indx count from 1, so entry 0 is not counted.
  const int n = static_cast<int>(Aseg_indx.size()) - 1;
  aseg_by_radius = 0;
  *a = *b = 0;
  // With one a-line node a and b are equal, and the interpolation then falls back to that node's
  // own value. With none they stay 0, which the interpolating methods take as no segment.
  if (p == nullptr || n < 2 || p->undev_coords.empty()) {
    if (n == 1) *a = *b = Aseg_indx[1];
    return 1;
  }
  // In the a-line's undev_coords row 0 is the radius, row 1 the arc length and row 2 the z of a
  // node. A turns a position along the line into a node number first.
  auto A = [&](int pos) { return static_cast<size_t>(Aseg_indx[static_cast<size_t>(pos)]); };
  auto Z = [&](int pos) { return p->undev_coords[2][A(pos)]; };
  auto Rr = [&](int pos) { return p->undev_coords[0][A(pos)]; };
  // A z beyond either end takes the nearest end segment. With z values 0, 1, 3 along the line, z =
  // 2 gives k = 2, and z = 1, shared by two segments, gives the lower one, k = 1.
  int k = 1;
  if (z <= Z(1)) k = 1;
  else if (z >= Z(n)) k = n - 1;
  else
    for (k = 1; k < n - 1 && !(Z(k) <= z && z <= Z(k + 1)); ++k) {
    }
  *a = Aseg_indx[static_cast<size_t>(k)];
  *b = Aseg_indx[static_cast<size_t>(k) + 1];
  // Along a flat run z hardly tells one segment from the next. Runs hold positions in Aseg_indx,
  // not node numbers, and a run applies when it contains the whole segment k to k + 1.
  for (const AlineRun& run : aline_flat_runs) {
    const int rb = run.first, re = run.last;
    if (!(rb <= k && k + 1 <= re)) continue;
    aseg_by_radius = 1;
    const float ra = Rr(rb), rb1 = Rr(rb + 1), rc = Rr(re - 1), rd = Rr(re);
    // The radii of a run may rise or fall, so "before the start" is judged by the direction of its
    // first segment: with radii 1, 2, 3 a node at 0.5 lies before it, with 3, 2, 1 a node at 3.5
    // does.
    if ((ra < rb1 && r < ra) || (ra > rb1 && r > ra)) {
      // Before the run's start: the segment that leads into the run, its arc length by z
      // (the radius does not bracket the node there).
      aseg_by_radius = 0;
      // A run that begins at position 1 has no segment leading into it, so its own first segment
      // is used.
      const int s = rb > 1 ? rb - 1 : rb;
      *a = Aseg_indx[static_cast<size_t>(s)];
      *b = Aseg_indx[static_cast<size_t>(s) + 1];
      return 1;
    }
    // Past the run's end the last segment is kept, still measured by radius.
    if ((rc < rd && r > rd) || (rc > rd && r < rd)) {
      *a = Aseg_indx[static_cast<size_t>(re) - 1];
      *b = Aseg_indx[static_cast<size_t>(re)];
      return 1;
    }
    // Both orders of the bounds are tested because the radius may fall along the run: with radii
    // 3, 2, 1 and r = 1.5 the second segment is taken.
    for (int q = rb; q < re; ++q)
      if ((Rr(q) <= r && r <= Rr(q + 1)) || (Rr(q + 1) <= r && r <= Rr(q))) {
        *a = Aseg_indx[static_cast<size_t>(q)];
        *b = Aseg_indx[static_cast<size_t>(q) + 1];
        return 1;
      }
  }
  return 1;
}

namespace {

// The fraction of the node along segment (a, b), by z or (in a flat run) by radius; -1
// when the segment does not run forward in it.
float segment_fraction(const PART* p, int a, int b, float r, float z) {
  // Depends on the aseg_by_radius left by the latest get_aseg_indices, so a and b should come from
  // that same call.
  if (p == nullptr || a < 1 || b < 1 || p->undev_coords.empty()) return -1;
  const int row = aseg_by_radius ? 0 : 2;
  const float v = aseg_by_radius ? r : z;
  const float va = p->undev_coords[static_cast<size_t>(row)][static_cast<size_t>(a)];
  const float vb = p->undev_coords[static_cast<size_t>(row)][static_cast<size_t>(b)];
  // Written as a negated "greater than" so that a zero length, a backward segment and a NaN are
  // all turned away before the division.
  if (!(vb - va > machine_epsilon)) return -1;
  // A node outside the segment takes its nearer end. On a segment from z = 2 to z = 4, z = 2.5
  // gives 0.25 and z = 5 gives 1.
  return std::clamp((v - va) / (vb - va), 0.0f, 1.0f);
}

}  // namespace

// Interpolates the arc length linearly: from 4 at a to 6 at b with a fraction of 0.25 the result
// is 4.5. Without a usable fraction it is the arc length of a, and without a segment 0.
float aline_m_at(int aline_slot, int a, int b, float r, float z) {
  const PART* p = part_at(aline_slot);
  if (p == nullptr || a < 1 || p->undev_coords.empty()) return 0.0f;
  const float ma = p->undev_coords[1][static_cast<size_t>(a)];
  const float t = segment_fraction(p, a, b, r, z);
  if (t < 0) return ma;
  return ma + t * (p->undev_coords[1][static_cast<size_t>(b)] - ma);
}

// Reads the a-line's coords, not its undev_coords, because the latter hold radius, arc length and
// z instead of a position in space. Falls back to node a, or to the origin when there is no
// segment.
void aline_point_at(int aline_slot, int a, int b, float r, float z, float out[3]) {
  const PART* p = part_at(aline_slot);
  out[0] = out[1] = out[2] = 0;
  if (p == nullptr || a < 1) return;
  float A[3], Bp[3];
  node_position(*p->coords, a, A);
  const float t = segment_fraction(p, a, b, r, z);
  if (t < 0) {
    std::copy(A, A + 3, out);
    return;
  }
  node_position(*p->coords, b, Bp);
  for (int k = 0; k < 3; ++k) out[k] = A[k] + t * (Bp[k] - A[k]);
}

float aline_theta_at(int aline_slot, int a, int b, float r, float z, const float P[3], const float F[3],
                     const float B[3]) {
  // The angle is the one between the directions from the axis foot F to the a-line point Q and to
  // the node P. With B (0,0,1) and Q along (1,0,0), a node along (0,1,0) gets pi/2 and one along
  // (0,-1,0) gets -pi/2.
  float Q[3], qp[3], qa[3], c[3];
  aline_point_at(aline_slot, a, b, r, z, Q);
  for (int k = 0; k < 3; ++k) {
    qp[k] = P[k] - F[k];
    qa[k] = Q[k] - F[k];
  }
  FUNIT3(qp, "qp");
  FUNIT3(qa, "qa");
  float w = dot3(qa, qp);
  const float eps = machine_epsilon;
  // Rounding can push the cosine of two unit vectors just past 1, where acos yields NaN. Snapping
  // values close to 1 also puts nodes on the a-line at exactly 0.
  if (w >= 0 && (w > 1 || 1 - w <= eps)) w = 1;
  if (w < 0 && (w < -1 || w + 1 <= eps)) w = -1;
  float theta = std::acos(w);
  cross3(qa, qp, c);
  // acos gives no sign, so the side is read from the cross product along B. Straight opposite the
  // a-line that product is nearly zero and theta stays at +pi.
  if (dot3(B, c) < -eps) theta = -theta;
  return theta;
}

int mapc_rtz2plane(int projection, int node, int slot, float f1, float f2, float m, float r, float theta, float z,
                   float R) {
  PART* p = part_at(slot);
  // A seam duplicate comes in at 2 pi, which is not negative and stays as it is, while its partner
  // at 0 maps to the other edge.
  const float turned = theta < 0 ? theta + TWO_PI_F : theta;
  const float dr = r - dev_r_min, dz = z - dev_z_min, dt = turned - dev_theta_min;
  float x = 0, y = 0;
  // R turns an angle into an arc length. In projection 1, with R = 2, f1 = 1, dev_theta_min = 0
  // and theta = -pi/2, x is 4.712 * 2, about 9.42. Projection 0 uses neither the angle nor the
  // factors, so nodes that differ in angle alone fall on one point.
  switch (projection) {
    case 0:
      x = dr;
      y = dz;
      break;
    case 1:
      x = dt * R * f1;
      y = dz * f2;
      break;
    case 2:
      x = std::sqrt(dz * dz + dr * dr) * f1;
      y = dt * R * f2;
      break;
    // The arc length m is already measured along the a-line, so no minimum is taken off.
    case 3:
      x = m * f1;
      y = dt * R * f2;
      break;
    case 4:
      x = std::sqrt(dz * dz + dr * dr) * f1;
      y = dr * f2;
      break;
    case 5:
      x = dt * R * f1;
      y = dr * f2;
      break;
    // Returns before any coordinate is written, so the node keeps its position.
    default: std::fprintf(stderr, " NOTE:mapc_rtz2plane()\n   Unsupported PROJECTION_TYPE(%d)\n", projection); return 1;
  }
  auto& C = *p->coords;
  C[0][static_cast<size_t>(node)] = x;
  C[1][static_cast<size_t>(node)] = y;
  C[2][static_cast<size_t>(node)] = 0.0f;
  return 1;
}

int map_dev_coords(int parent_slot, int dev_slot, int aline_slot, int parent_kind, int projection, float f1, float f2,
                   float R, const float origin[3], const float x_axis[3], const float y_axis[3], const float B[3],
                   int new_count, const int* new_list, int dup_count, const int* dup_list, int pole_count,
                   const int* pole_list, const int* pole_corres) {
  // Positions are read from the new part's undev_coords and results go to its coords, so the 3D
  // copy must exist before this is called. Parent nodes 1 to n are expected to keep their numbers
  // in the new part, which lets angle[] be indexed by them.
  const PART* parent = part_at(parent_slot);
  PART* d = part_at(dev_slot);
  const int n = parent->nnode;
  const float* angle = values_of(parent, FIELD_VAR)->rn->sca.data();
  const bool fixed_r = parent_kind == part_type_code::CLIP_CYLINDER || parent_kind == part_type_code::CLIP_SPHERE;
  const bool m_theta = projection == DEV_PROJECTION_M_THETA;
  auto valid = [&](int node) { return node >= 1 && node <= d->nnode; };
  // Passes 1 and 3: parent and intersection nodes at their angle, seam duplicates at 2 pi.
  auto map_one = [&](int node, float theta) {
    float P[3], F[3], r = 0, z = 0;
    node_position(d->undev_coords, node, P);
    cylindrical(P, origin, B, &r, &z, F);
    // The recipe's radius replaces the measured one, so small differences in node position do not
    // show up in the plane.
    if (fixed_r) r = R;
    float m = 0;
    if (m_theta) {
      int a = 0, b = 0;
      get_aseg_indices(aline_slot, r, z, &a, &b);
      m = aline_m_at(aline_slot, a, b, r, z);
    }
    mapc_rtz2plane(projection, node, dev_slot, f1, f2, m, r, theta, z, R);
  };
  // The first n turns take the parent nodes, the rest the intersection nodes: with n = 100, i =
  // 101 reads new_list[0]. Intersection nodes lie on the seam itself, hence angle 0.
  for (int i = 1; i <= n + new_count; ++i) {
    const int node = i <= n ? i : new_list[i - n - 1];
    if (valid(node)) map_one(node, i <= n ? angle[i] : 0.0f);
  }
  // Pass 2: pole copies on the axis line, at the angle of their neighbour.
  for (int k = 0; k < pole_count; ++k) {
    // All copies of a pole share one point on the axis, which has no angle of its own; the
    // neighbour q spreads them out along the edge of the map.
    const int pole = pole_list[k], q = pole_corres[k];
    if (!valid(pole) || !valid(q)) continue;
    float P[3], F[3], r = 0, z = 0;
    node_position(d->undev_coords, pole, P);
    cylindrical(P, origin, B, &r, &z, F);
    float theta = 0;
    // Stored angles exist for the parent's nodes alone, so q > n has none to look up.
    if (q <= n) {
      theta = angle[q];
    } else if (pole <= n) {
      // An original axis node uses its own entry, which build_seam_scalar sets to 0.
      theta = angle[pole];
    } else {
      float Q[3], Fq[3], rq = 0, zq = 0;
      node_position(d->undev_coords, q, Q);
      cylindrical(Q, origin, B, &rq, &zq, Fq);
      // Neither node has a stored angle, so it is worked out from the 3D position of q, with the
      // foot and height of the pole.
      theta = seam_angle(projection, aline_slot, Q, 0.0f, z, F, origin, x_axis, y_axis, B);
    }
    float m = 0;
    if (m_theta) {
      int a = 0, b = 0;
      get_aseg_indices(aline_slot, 0.0f, z, &a, &b);
      m = aline_m_at(aline_slot, a, b, 0.0f, z);
    }
    // The radius passed is 0 even on a sphere, since a pole lies on the axis and not at the
    // distance R.
    mapc_rtz2plane(projection, pole, dev_slot, f1, f2, m, 0.0f, theta, z, R);
  }
  // Runs last, so a node that is also in an earlier list ends up at 2 pi.
  for (int k = 0; k < dup_count; ++k)
    if (valid(dup_list[k])) map_one(dup_list[k], TWO_PI_F);
  part_coords_changed(*d);
  return 1;
}

// Turns the node vectors of v on the part, real or imaginary, into the plane's axes, in place.
// Running it twice on the same values would turn them twice. It needs undev_coords and
// undev_snorms, and for {M,Theta} the a-line directions too. Returns error_state.
int mapv_rev2plane_side(int v, int slot, int aline_slot, int projection, const float origin[3], const float B[3],
                        int imag) {
  PART* p = part_at(slot);
  const FVAR* f = var_entry(v);
  PVAR* pv = values_of(p, v);
  if (p == nullptr || f == nullptr || pv == nullptr) return error_state;
  PVAR_NODES* nd = imag ? pv->in.get() : pv->rn.get();
  if (nd == nullptr || p->undev_coords.empty() || p->undev_snorms.empty()) return error_state;
  // Comparing with the undefined value is skipped unless the variable or this part is flagged as
  // having undefined values; one component is enough to recognise such a vector.
  const bool any_undef = f->any_undef != 0 || pv->has_undefined != 0;
  // The pole entries, sorted by pole copy, walked in step with the nodes.
  const int poles = p->undev_vertex.empty() ? 0 : p->num_undev_vertex;
  // The walk moves forward only, which works because the pole copies are sorted by rising node
  // number.
  int next_pole = 0;
  for (int i = 1; i <= p->nnode && static_cast<size_t>(i) < nd->vec.size(); ++i) {
    VEC3& V = nd->vec[static_cast<size_t>(i)];
    if (projection < 0 || projection > 5) {
      std::fprintf(stderr, " NOTE:mapv_rev2plane()\n  Unsupported PROJECTION_TYPE(%d)\n", projection);
      continue;
    }
    if (any_undef && V[0] == undef_value) continue;
    float S[3];
    for (size_t a = 0; a < 3; ++a) S[a] = p->undev_snorms[a][static_cast<size_t>(i)];
    float pos[3];
    node_position(p->undev_coords, i, pos);
    while (next_pole < poles && static_cast<int>(p->undev_vertex[0][static_cast<size_t>(next_pole)]) < i) ++next_pole;
    // A pole copy sits on the axis, where no tangential direction exists; the position of its
    // neighbour q supplies one.
    if (next_pole < poles && static_cast<int>(p->undev_vertex[0][static_cast<size_t>(next_pole)]) == i) {
      const int q = static_cast<int>(p->undev_vertex[1][static_cast<size_t>(next_pole)]);
      if (q >= 1 && q <= p->nnode) node_position(p->undev_coords, q, pos);
    }
    // Without a surface normal no frame can be built, so the vector becomes zero.
    if (S[0] == 0 && S[1] == 0 && S[2] == 0) {
      V = {0, 0, 0};
      continue;
    }
    float d[3], T[3], M[3], N[3];
    for (int a = 0; a < 3; ++a) d[a] = pos[a] - origin[a];
    // The frame is built from the surface normal S and the a-line direction D at node a: T is
    // across the a-line, M runs along it in the surface, and N is the normal itself.
    if (projection == DEV_PROJECTION_M_THETA) {
      float r = 0, z = 0, F[3], D[3] = {0, 0, 0};
      cylindrical(pos, origin, B, &r, &z, F);
      int a = 0, b = 0;
      get_aseg_indices(aline_slot, r, z, &a, &b);
      const PART* al = part_at(aline_slot);
      if (al != nullptr && a >= 1 && !al->undev_snorms.empty())
        for (size_t k = 0; k < 3; ++k) D[k] = al->undev_snorms[k][static_cast<size_t>(a)];
      cross3(D, S, T);
      FUNIT3(T, "t_axis");
      cross3(S, T, M);
      FUNIT3(M, "m_axis");
      std::copy(S, S + 3, N);
    } else {
      // B x d points in the direction of growing angle. It has no length on the axis, where the
      // vector is set to zero.
      cross3(B, d, T);
      if (!unit_quiet(T)) {
        V = {0, 0, 0};
        continue;
      }
      // The profile plane is spanned by the axis and the radius, so the surface normal is not
      // used: T x M gives the outward radial direction.
      if (projection == 0) {
        std::copy(B, B + 3, M);
        cross3(T, M, N);
        FUNIT3(N, "r_axis");
      } else {
        cross3(S, T, M);
        FUNIT3(M, "m_axis");
        // The normal may point either way, and this turns M so that it never runs against the
        // axis. On a cylinder, inward and outward normals thus both give M along the axis and N
        // outward.
        if (dot3(M, B) < 0) {
          cross3(T, S, M);
          FUNIT3(M, "m_axis");
        }
        cross3(T, M, N);
        FUNIT3(N, "n_axis");
      }
    }
    const float c0 = V[0] * N[0] + V[1] * N[1] + V[2] * N[2];
    const float c1 = V[0] * T[0] + V[1] * T[1] + V[2] * T[2];
    const float c2 = V[0] * M[0] + V[1] * M[1] + V[2] * M[2];
    // The first two components follow the x and y that mapc_rtz2plane uses for the same
    // projection; the third stands out of the plane, signed to keep the frame right-handed. In
    // projection 1, on a cylinder about (0,0,1), the vector (0,0,1) has c2 = 1 and becomes
    // (0,1,0).
    switch (projection) {
      case 0: V = {c0, c2, -c1}; break;
      case 1: V = {c1, c2, c0}; break;
      case 2:
      case 3: V = {c2, c1, -c0}; break;
      case 4: V = {c2, c0, c1}; break;
      default: V = {c1, c0, -c2}; break;
    }
  }
  return error_state;
}

int mapv_rev2plane(int v, int slot, int aline_slot, int projection, const float origin[3], const float B[3]) {
  return mapv_rev2plane_side(v, slot, aline_slot, projection, origin, B, 0);
}

// Brings vector values loaded for an existing developed surface into its plane, with the frame
// taken from the recipe. Returns 0 without touching anything when the part is not a developed
// surface.
int map_loaded_developed_vector(int v, int slot, int imag) {
  const PART* p = part_at(slot);
  if (p == nullptr) return 0;
  const created_part_recipe* r = created_part_recipe_of(p->gui_part_num);
  if (r == nullptr || r->kind != part_type_code::DEVELOPED_SURFACE) return 0;
  const DevelopedRecipe d = unpack_developed_surface(*r);
  // The projection type is the low 16 bits of the word.
  const int projection = d.projection_word & 0xffff;
  const int aline_slot = projection == DEV_PROJECTION_M_THETA ? part_slot(d.aline) : -1;
  float origin[3], axis[3];
  std::copy(d.origin.begin(), d.origin.end(), origin);
  std::copy(d.axis.begin(), d.axis.end(), axis);
  if (projection == DEV_PROJECTION_M_THETA) {
    // The a-line tables have to be set up again here, because Aseg_indx is cleared at the end of
    // each build and of this method.
    if (part_at(aline_slot) == nullptr || store_aline_coords(aline_slot, origin, axis) < 0) return ERR_BAD_PART;
    store_aline_dirvec(aline_slot);
  }
  const int e = mapv_rev2plane_side(v, slot, aline_slot, projection, origin, axis, imag);
  Aseg_indx.clear();
  return e;
}

// ---- the build --------------------------------------------------------------------------

void pack_developed_surface(const DevelopedRecipe& d, created_part_recipe* r) {
  // unpack_developed_surface reads the same layout, so both change together: iparam 0 to 4, fparam
  // 0 and 1, and points 0-2 origin, 3-5 axis, 6-8 seam.
  r->iparam[0] = d.projection_word;
  r->iparam[1] = d.aline;
  std::copy(d.minima.begin(), d.minima.end(), r->iparam.begin() + 2);
  r->iparam[5] = r->iparam[6] = 0;
  r->fparam = {d.xfactor, d.yfactor, 0, 0, 0};
  std::copy(d.origin.begin(), d.origin.end(), r->points.begin());
  std::copy(d.axis.begin(), d.axis.end(), r->points.begin() + 3);
  std::copy(d.seam.begin(), d.seam.end(), r->points.begin() + 6);
}

DevelopedRecipe unpack_developed_surface(const created_part_recipe& r) {
  DevelopedRecipe d;
  d.projection_word = r.iparam[0];
  d.aline = r.iparam[1];
  std::copy(r.iparam.begin() + 2, r.iparam.begin() + 5, d.minima.begin());
  d.xfactor = r.fparam[0];
  d.yfactor = r.fparam[1];
  std::copy(r.points.begin(), r.points.begin() + 3, d.origin.begin());
  std::copy(r.points.begin() + 3, r.points.begin() + 6, d.axis.begin());
  std::copy(r.points.begin() + 6, r.points.begin() + 9, d.seam.begin());
  return d;
}

// Returns 1, or -1 on failure. axis and seam are scaled to unit length in the caller's arrays.
int build_dev_surf(int parent, int number, int aline, int projection, float f1, float f2, float origin[3],
                   float axis[3], float seam[3]) {
  const int parent_kind = recipe_kind_of(parent);
  float R = 0;
  if (parent_kind == part_type_code::CLIP_CYLINDER || parent_kind == part_type_code::CLIP_SPHERE)
    R = unpack_clip_surface(*created_part_recipe_of(parent)).tool.radius;
  if (parent_kind == part_type_code::CLIP_GENERAL) return dev_gen_quadric(parent, projection, R, origin, seam, axis);
  float y_axis[3];
  if (orthogonalize_axes(seam, y_axis, axis, 0) < 0) return -1;
  const int aline_slot = projection == DEV_PROJECTION_M_THETA ? part_slot(aline) : -1;
  if (projection == DEV_PROJECTION_M_THETA &&
      (part_at(aline_slot) == nullptr || store_aline_coords(aline_slot, origin, axis) < 0))
    return -1;
  // From here on a failure is kept in status and the later steps are skipped, so the clearing of
  // Aseg_indx at the end is still reached.
  int status = 1;
  const int parent_slot = part_slot(parent);
  float seam_value = 0;
  int axis_count = 0;
  if (part_at(parent_slot) == nullptr ||
      build_seam_scalar(parent_kind, projection, parent_slot, aline_slot, &seam_value, &R, origin, seam, y_axis, axis,
                        &axis_count, &axis_nodes) < 0)
    status = -1;
  int new_count = 0, dup_count = 0, pole_count = 0;
  int *new_list = nullptr, *dup_list = nullptr, *pole_list = nullptr, *pole_corres = nullptr;
  if (status == 1) {
    float tol = 0;
    const int c = clip_dev_seam(parent, number, axis_count, axis_nodes.data(), &new_count, &new_list, &dup_count,
                                &dup_list, &pole_count, &pole_list, &pole_corres, seam_value, &tol);
    // -2 means the seam does not cut the parent, which is then copied whole; the counts are zeroed
    // because no nodes were added to the copy. Other negative results are failures.
    if (c == -2) {
      new_count = dup_count = pole_count = 0;
      if (copy_one_part_to_another(parent, number, 1, nullptr) < 0) status = -1;
    } else if (c < 0) {
      status = -1;
    }
  }
  // Looked up only now, since the cut or the copy is what creates the part.
  const int slot = part_slot(number);
  // The 3D coordinates must be saved before map_dev_coords overwrites coords with the planar ones.
  if (status == 1 && (part_at(slot) == nullptr || store_undev_coords(slot) < 0)) status = -1;
  if (status == 1) {
    map_dev_coords(part_slot(parent), slot, aline_slot, parent_kind, projection, f1, f2, R, origin, seam, y_axis, axis,
                   new_count, new_list, dup_count, dup_list, pole_count, pole_list, pole_corres);
    // The pole lists are the cutter's; the part keeps its own sorted copy.
    std::vector<int> poles(pole_list, pole_list + pole_count), corres(pole_corres, pole_corres + pole_count);
    // With no poles the count is set to 0, so the vector mapping does not walk entries that do not
    // belong to this build.
    if (pole_count > 0 && store_undev_vertex(slot, pole_count, poles.data(), corres.data()) < 0) status = -1;
    else if (pole_count == 0) part_at(slot)->num_undev_vertex = 0;
  }
  if (status == 1) {
    // The directions and normals must be in place before the loop below, since mapv_rev2plane_side
    // builds its frames from them.
    if (projection == DEV_PROJECTION_M_THETA) store_aline_dirvec(aline_slot);
    store_undev_snorms(slot);
    const PART* p = part_at(slot);
    for (int v = 1; v <= Vsum.numvars; ++v) {
      const FVAR* f = var_entry(v);
      int loc = -1;
      if (f == nullptr || !f->active || f->type != VECTOR || !var_on_part(p, v, &loc) || loc != PER_NODE) continue;
      int e = mapv_rev2plane(v, slot, aline_slot, projection, origin, axis);
      // The imaginary part of a complex vector is turned in the same frame, once its real part has
      // gone through.
      if (e == 0 && values_of(p, v)->in) e = mapv_rev2plane_side(v, slot, aline_slot, projection, origin, axis, 1);
      if (e != 0) break;
    }
  }
  Aseg_indx.clear();
  return status;
}

int dev_surf_part(int parent, int number, int aline, int projection, float f1, float f2, float origin[3], float axis[3],
                  float seam[3]) {
  const int status = build_dev_surf(parent, number, aline, projection, f1, f2, origin, axis, seam);
  if (status != 1) return status;
  PART* p = part_at(part_slot(number));
  p->gui_part_num = number;
  // Keeps the low 15 bits, so 4999 stays 4999.
  p->file_lab_num = number & 0x7fff;
  // The top two bits are kept and the lower 30 cleared.
  p->file_seq_num = static_cast<int32_t>(static_cast<uint32_t>(p->file_seq_num) & 0xc0000000u);
  p->part_type = part_type_code::DEVELOPED_SURFACE;
  // Clearing the whole array first leaves zeros behind the text, whatever description was there
  // before.
  std::memset(p->description, 0, sizeof p->description);
  std::strcpy(p->description, "developed surface");
  return 1;
}

// Every argument is read before the first check, in the order sent, so a refused request leaves
// nothing unread on the connection. One status is sent back at the end on each path.
void dev_surf_comm() {
  const int link = client_connection;
  float origin[3] = {}, axis[3] = {}, seam[3] = {};
  int counts[3] = {};
  ccrfar(link, 1, origin, 3, &counts[0]);
  ccrfar(link, 1, axis, 3, &counts[1]);
  ccrfar(link, 1, seam, 3, &counts[2]);
  int projection = 0, aline = 0, number = 0, parent = 0;
  float f1 = 0, f2 = 0;
  ccrint(link, 1, &projection);
  ccrint(link, 1, &aline);
  ccrflt(link, 1, &f1);
  ccrflt(link, 1, &f2);
  ccrint(link, 1, &number);
  ccrint(link, 1, &parent);

  int status = -1;
  // The number is checked against its range before the slot lookup; outside it the slot is -1.
  const int parent_slot = parent >= 1 && parent <= MAX_PART_NUMBER ? part_slot(parent) : -1;
  const PART* pp = part_at(parent_slot);
  bool ok = counts[0] == 3 && counts[1] == 3 && counts[2] == 3;
  if (ok && pp == nullptr) {
    std::printf("E>dev_surf_comm:\n  Invalid part(%d) number\n", parent);
    ok = false;
  }
  if (ok && pp->dimension_state == 0) {
    std::printf("E>dev_surf_comm:\n  Invalid part - ONLY 2D (surface) parts developed.\n");
    ok = false;
  }
  if (ok && projection == DEV_PROJECTION_M_THETA) {
    const int aline_slot = aline >= 1 && aline <= MAX_PART_NUMBER ? part_slot(aline) : -1;
    // The a-line must be a single ordered chain of bars for {M,Theta}, as positions along it are
    // what get_aseg_indices searches.
    const int r = order_bar2s(aline_slot);
    if (r != 0) {
      std::printf("E>dev_surf_comm: from order_bar2s().\n  Invalid condition for an {M,Theta} projection.\n");
      switch (r) {
        case 1: std::printf("  Allocation error.\n"); break;
        case 2: std::printf("  File opening error.\n"); break;
        case 3:
        case 7: std::printf("  File or buffer read error.\n"); break;
        case 4: std::printf("  File write error.\n"); break;
        default:
          std::printf(
              "  Namely, a creation error where:\n  1) Part has NO bar elements,\n  2) Part is not completely 1D, or\n "
              " 3) 1D "
              "part is non-contiguous.\n");
      }
      ok = false;
    }
  }
  // A number in use must carry a developed surface, whose recipe is then replaced.
  if (ok && !number_takes_kind(number, part_type_code::DEVELOPED_SURFACE)) ok = false;
  if (ok) {
    // For a number already in use nothing is built: status is 1 at once and the recipe alone is
    // renewed.
    const bool is_new = part_slot(number) < 0;
    status = is_new ? dev_surf_part(parent, number, aline, projection, f1, f2, origin, axis, seam) : 1;
    created_part_recipe* r = nullptr;
    if (status == 1)
      r = register_built_part(number, is_new ? 1 : 0, part_type_code::DEVELOPED_SURFACE, &parent, 1, nullptr, 0);
    if (r != nullptr) {
      // A renewed recipe keeps the minima of its first build.
      DevelopedRecipe d = unpack_developed_surface(*r);
      d.projection_word = projection;
      d.aline = aline;
      // The minima are those of the build that has just run, so they are taken for a new part
      // alone; they are stored as whole numbers, 6.28 as 6.
      if (is_new)
        d.minima = {static_cast<int>(dev_r_min), static_cast<int>(dev_theta_min), static_cast<int>(dev_z_min)};
      d.xfactor = f1;
      d.yfactor = f2;
      // For a new part, axis and seam are already of unit length here, scaled by
      // orthogonalize_axes during the build.
      std::copy(origin, origin + 3, d.origin.begin());
      std::copy(axis, axis + 3, d.axis.begin());
      std::copy(seam, seam + 3, d.seam.begin());
      pack_developed_surface(d, r);
      part_at(part_slot(number))->dimension_state = 1;
    } else {
      status = -1;
      // A new part whose build failed, or that could not be registered, is not left behind.
      if (is_new && part_slot(number) >= 0) {
        int gone = -1;
        delete_part(number, &gone);
      }
    }
  }
  ccsint(link, status);
}

void seam_cutter_reset();

// Puts the shared state back to the values it is defined with, including the 2 pi start of the
// angle minimum, and empties the a-line lists so no later lookup sees nodes of an earlier part.
void developed_surfaces_reset() {
  dev_r_min = 0.0f;
  dev_theta_min = TWO_PI_F;
  dev_z_min = 0.0f;
  aseg_by_radius = 0;
  axis_nodes.clear();
  Aseg_indx.clear();
  aline_flat_runs.clear();
  seam_cutter_reset();
}

}  // namespace varnix
