#include "server/derived/revolution_field.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "server/core/alloc.h"
#include "server/core/error.h"
#include "server/core/utils.h"
#include "server/derived/clip_fields.h"
#include "server/derived/clip_values.h"
#include "server/derived/plane_frames.h"
#include "server/elements/vector_math.h"
#include "server/readers/bar_chains.h"
#include "server/store/block_model.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"

namespace varnix {

/*
 * The surface-of-revolution field, in five passes:
 *
 *   1. frame    every node of the clipped parts goes into the axis frame (origin on the
 *               axis, the axis along +z) and to cylindrical (r, z), kept in a private
 *               array beside the part, with the extents of r and z over all nodes.
 *   2. profile  the profile's points, given or taken from the line part's chain of
 *               bars in the same frame (reversed when it runs down the axis).
 *   3. ends     the end segments are stretched to the nodes' extents: a flat end (one
 *               that does not rise along the axis) radially, a rising one along its line
 *               to the lowest or highest z; each segment keeps its box, the profile its box.
 *   4. field    per element, from the box of its nodes' (r, z): beyond the profile box
 *               the side alone (+1, -1); else the segments whose boxes meet the element's
 *               give its nodes their signed distances to the nearest segment, and an
 *               element that meets none takes the side of its first node.
 *   5. kind     the parts' field kinds; no cache, the field is rebuilt every time.
 */

namespace {

struct Profile {
  int n = 0;
  std::vector<double> r, z;
  std::vector<char> flat;
  std::vector<double> rmin, rmax, zmin, zmax;  // per segment k = 1..n-1
  double box_rmin = 0, box_rmax = 0, box_zmin = 0, box_zmax = 0;
  bool all_flat = false, first_flat = false, last_flat = false;
};

struct NodeExtent {
  double rmin = 0, rmax = 0, zmin = 0, zmax = 0;
};

// (r, z) of a point in the frame.
void frame_rz(const double m[16], const float xyz[3], double* r, double* z) {
  double q[3] = {xyz[0], xyz[1], xyz[2]}, rtz[3];
  transform_point_d(q, m);
  cart_to_cyl_d(q, rtz);
  *r = static_cast<float>(rtz[0]);
  *z = static_cast<float>(rtz[2]);
}

// The profile points of a line part: its bar chain (or its cells) in order.
int line_part_points(int number, std::vector<int>* nodes) {
  const int slot = part_slot(number);
  PART* p = part_at(slot);
  if (p == nullptr) {
    VARNIX_ERROR_NAMED("revolution_clip_field", ERR_INVALID_TYPE, "Undefined revolution line part id");
    return -1;
  }
  try {
    if (p->structured_kind != 0) {
      if (p->cell_type != BAR2 || p->num_cells < 1) {
        std::fputs("Revolution line part isn't valid\n", stdout);
        return -1;
      }
      int cell_nodes[2];
      for (int c = 0; c < p->num_cells; ++c) {
        // A blanked cell would join points that are not neighbours.
        if (block_elem_nodes(slot, BAR2, c, cell_nodes, 0) != 1) {
          std::fputs("Revolution line part isn't valid\n", stdout);
          return -1;
        }
        nodes->push_back(cell_nodes[0]);
      }
      nodes->push_back(cell_nodes[1]);
      return 1;
    }
    const int r = order_bar2s(slot);
    if (r != 0) {
      VARNIX_ERROR_NAMED("revolution_clip_field", r, "Ordering the Bar02s of the line part");
      return -1;
    }
    const FastArray2<int32_t>& bars = *p->ele_con[BAR2];
    for (int e = 0; e < p->num_elems[BAR2]; ++e) nodes->push_back(bars[e][0]);
    nodes->push_back(bars[p->num_elems[BAR2] - 1][1]);
  } catch (const std::bad_alloc&) {
    VARNIX_ERROR_NAMED("revolution_clip_field", ERR_MEMORY, "revo - part_pts_r");
    return -1;
  }
  return 1;
}

int build_profile(const double m[16], int count, const float* pr, const float* pz, int line_part, int from_line,
                  Profile* f) {
  try {
    if (!from_line) {
      if (count < 2 || count > REVOLUTION_PROFILE_MAX) {
        VARNIX_ERRORF(ERR_INVALID_ARGUMENT, "Invalid revolution profile point count %d", count);
        return -1;
      }
      f->n = count;
      for (int k = 0; k < count; ++k) {
        f->r.push_back(pr[k]);
        f->z.push_back(pz[k]);
      }
      return 1;
    }
    std::vector<int> nodes;
    if (line_part_points(line_part, &nodes) < 0) return -1;
    const PART& p = *part_at(part_slot(line_part));
    const auto& xyz = *p.coords;
    for (int node : nodes) {
      const float q[3] = {xyz[0][static_cast<size_t>(node)], xyz[1][static_cast<size_t>(node)],
                          xyz[2][static_cast<size_t>(node)]};
      double r = 0, z = 0;
      frame_rz(m, q, &r, &z);
      f->r.push_back(r);
      f->z.push_back(z);
    }
    // A chain that runs down the axis is taken the other way.
    if (f->z.back() < f->z.front()) {
      std::reverse(f->r.begin(), f->r.end());
      std::reverse(f->z.begin(), f->z.end());
    }
    f->n = static_cast<int>(nodes.size());
  } catch (const std::bad_alloc&) {
    VARNIX_ERROR_NAMED("revolution_clip_field", ERR_MEMORY, "revo - part_pts_r");
    return -1;
  }
  return 1;
}

// The line r = s z + b through points a and b, evaluated at z.
double line_r_at(double ra, double za, double rb, double zb, double z) {
  if (std::fabs(rb - ra) < machine_epsilon) return (ra + rb) / 2;
  const double s = (rb - ra) / (zb - za), b = (ra * zb - rb * za) / (zb - za);
  return s * z + b;
}

int stretch_ends(const NodeExtent& e, Profile* f) {
  const int n = f->n;
  try {
    f->flat.assign(static_cast<size_t>(n), 0);
    f->rmin.assign(static_cast<size_t>(n), 0);
    f->rmax.assign(static_cast<size_t>(n), 0);
    f->zmin.assign(static_cast<size_t>(n), 0);
    f->zmax.assign(static_cast<size_t>(n), 0);
  } catch (const std::bad_alloc&) {
    VARNIX_ERROR_NAMED("revolution_clip_field", ERR_MEMORY, "revo - flat");
    return -1;
  }
  auto& r = f->r;
  auto& z = f->z;
  f->all_flat = true;
  for (int k = 1; k < n; ++k) {
    const bool flat = z[k] - z[k - 1] < machine_epsilon;
    if (k == 1) {
      f->first_flat = flat;
      if (flat) {
        r[0] = r[0] > r[1] ? e.rmax : e.rmin;
      } else {
        const double z0 = e.zmin;
        r[0] = line_r_at(r[0], z[0], r[1], z[1], z0);
        z[0] = z0;
      }
    }
    if (k == n - 1) {
      f->last_flat = flat;
      if (flat) {
        r[k] = r[k - 1] >= r[k] ? e.rmin : e.rmax;
      } else {
        const double z1 = e.zmax;
        r[k] = line_r_at(r[k - 1], z[k - 1], r[k], z[k], z1);
        z[k] = z1;
      }
    }
    f->flat[static_cast<size_t>(k)] = flat ? 1 : 0;
    f->all_flat = f->all_flat && flat;
  }
  for (int k = 1; k < n; ++k) {
    const size_t s = static_cast<size_t>(k);
    f->rmin[s] = std::min(r[k - 1], r[k]), f->rmax[s] = std::max(r[k - 1], r[k]);
    f->zmin[s] = std::min(z[k - 1], z[k]), f->zmax[s] = std::max(z[k - 1], z[k]);
    if (k == 1) {
      f->box_rmin = f->rmin[s], f->box_rmax = f->rmax[s], f->box_zmin = f->zmin[s], f->box_zmax = f->zmax[s];
    } else {
      f->box_rmin = std::min(f->box_rmin, f->rmin[s]), f->box_rmax = std::max(f->box_rmax, f->rmax[s]);
      f->box_zmin = std::min(f->box_zmin, f->zmin[s]), f->box_zmax = std::max(f->box_zmax, f->zmax[s]);
    }
  }
  return 1;
}

// The values of one element's nodes (numbers into the part's field and, offset, into the
// global rz and used arrays).
struct ElementField {
  const Profile& f;
  const float* rz;        // 2 per node, all parts
  Array1<uint8_t>& used;  // per node, all parts
  float* out;             // the part's field
  int offset;             // the part's first node in rz / used, less one

  void apply(const int* nodes, int count) {
    double rmin = 0, rmax = 0, zmin = 0, zmax = 0;
    for (int i = 0; i < count; ++i) {
      const double r = rz_r(nodes[i]), z = rz_z(nodes[i]);
      if (i == 0 || r < rmin) rmin = r;
      if (i == 0 || r > rmax) rmax = r;
      if (i == 0 || z < zmin) zmin = z;
      if (i == 0 || z > zmax) zmax = z;
    }
    auto set_unused = [&](float v) {
      for (int i = 0; i < count; ++i)
        if (!is_used(nodes[i])) out[nodes[i]] = v;
    };
    if (f.first_flat && zmax < f.box_zmin) return set_unused(f.all_flat ? -1.0f : 1.0f);
    if (f.last_flat && zmin > f.box_zmax) return set_unused(1.0f);
    if (rmax < f.box_rmin) return set_unused(1.0f);
    if (rmin > f.box_rmax) return set_unused(-1.0f);
    bool found = false;
    int fq = 0;
    for (int k = 1; k < f.n && zmax >= f.zmin[static_cast<size_t>(k)]; ++k) {
      const size_t s = static_cast<size_t>(k);
      if (zmin > f.zmax[s]) continue;
      if (fq == 0 && !f.flat[s]) fq = k;
      if (rmax < f.rmin[s] || rmin > f.rmax[s]) continue;
      found = true;
      for (int i = 0; i < count; ++i) segment_value(k, nodes[i]);
    }
    if (found) return;
    // An element that meets no segment: its first node's side of the non-flat segment
    // it overlapped in z, or of the nearest segment when it overlapped none.
    const double r0 = rz_r(nodes[0]), z0 = rz_z(nodes[0]);
    if (fq == 0) fq = nearest_segment(r0, z0);
    const int side = orient2d(f.r[static_cast<size_t>(fq) - 1], f.z[static_cast<size_t>(fq) - 1],
                              f.r[static_cast<size_t>(fq)], f.z[static_cast<size_t>(fq)], r0, z0);
    set_unused(static_cast<float>(side));
  }

 private:
  double rz_r(int node) const { return rz[2 * static_cast<size_t>(offset + node)]; }
  double rz_z(int node) const { return rz[2 * static_cast<size_t>(offset + node) + 1]; }
  bool is_used(int node) const { return used[static_cast<size_t>(offset + node)] != 0; }
  void mark(int node) { used[static_cast<size_t>(offset + node)] = 1; }

  int nearest_segment(double r, double z) const {
    int best = 1;
    double dbest = 0;
    for (int k = 1; k < f.n; ++k) {
      int side = 0;
      const double d = point_segment_distance(f.r[static_cast<size_t>(k) - 1], f.z[static_cast<size_t>(k) - 1],
                                              f.r[static_cast<size_t>(k)], f.z[static_cast<size_t>(k)], r, z, &side);
      if (k == 1 || d < dbest) best = k, dbest = d;
    }
    return best;
  }

  void segment_value(int k, int node) {
    const size_t s = static_cast<size_t>(k);
    const double r = rz_r(node), z = rz_z(node);
    int side = 0;
    const double d = point_segment_distance(f.r[s - 1], f.z[s - 1], f.r[s], f.z[s], r, z, &side);
    const float fd = static_cast<float>(d);
    float& v = out[node];
    if (!is_used(node)) {
      if (side != 0) {
        v = side < 0 ? -fd : fd;
        mark(node);
      } else {
        v = 0.0f;
        if (d < machine_epsilon) mark(node);
      }
      return;
    }
    if (k <= 1) return;
    const double have = std::fabs(static_cast<double>(v));
    if (have > d) {
      if (side != 0) v = side < 0 ? -fd : fd;
      else if (d < machine_epsilon) v = 0.0f;
    } else if (have == d && !(f.flat[s - 1] && f.flat[s])) {
      // Equally far from two segments at a corner: the later segment's radial range decides.
      if (r > f.rmax[s]) v = -fd;
      else if (r < f.rmin[s]) v = fd;
    }
  }
};

}  // namespace

int revolution_clip_field(int count, const int* parts, const float axis[3], const float point[3], int profile_count,
                          const float* profile_r, const float* profile_z, int line_part, int from_line_part,
                          int from_sever) {
  const double a[3] = {axis[0], axis[1], axis[2]}, o[3] = {point[0], point[1], point[2]};
  if (a[0] == 0.0 && a[1] == 0.0 && a[2] == 0.0) {
    VARNIX_ERROR(ERR_INVALID_TYPE, "Undefined revolution tool axis, <0,0,0>");
    return -1;
  }
  double m[16];
  axis_frame(a, o, m);
  // Pass 1: every node's (r, z), part after part.
  std::vector<int> offsets;
  long long total = 1;
  for (int i = 0; i < count; ++i) {
    const PART* p = part_at(part_slot(parts[i]));
    offsets.push_back(static_cast<int>(total - 1));
    if (p != nullptr && p->coords) total += p->nnode;
  }
  Array1<float> rz;
  if (D1CALLOC(rz, 2 * static_cast<size_t>(total), "revolution_clip_field") < 0) {
    VARNIX_ERROR(ERR_MEMORY, "Allocating tmp revolution scalar field");
    return -1;
  }
  NodeExtent ext;
  bool first = true;
  for (int i = 0; i < count; ++i) {
    const PART* p = part_at(part_slot(parts[i]));
    if (p == nullptr || !p->coords) continue;
    const auto& xyz = *p->coords;
    for (int n = 1; n <= p->nnode; ++n) {
      const float q[3] = {xyz[0][static_cast<size_t>(n)], xyz[1][static_cast<size_t>(n)],
                          xyz[2][static_cast<size_t>(n)]};
      double r = 0, z = 0;
      frame_rz(m, q, &r, &z);
      const size_t at = 2 * static_cast<size_t>(offsets[static_cast<size_t>(i)] + n);
      rz[at] = static_cast<float>(r);
      rz[at + 1] = static_cast<float>(z);
      if (first || r < ext.rmin) ext.rmin = r;
      if (first || r > ext.rmax) ext.rmax = r;
      if (first || z < ext.zmin) ext.zmin = z;
      if (first || z > ext.zmax) ext.zmax = z;
      first = false;
    }
  }
  Array1<uint8_t> used;
  if (D1CALLOC(used, static_cast<size_t>(total), "revolution_clip_field") < 0) {
    VARNIX_ERROR(ERR_MEMORY, "Allocating (int*) used");
    return -1;
  }
  // Passes 2 and 3.
  Profile f;
  if (build_profile(m, profile_count, profile_r, profile_z, line_part, from_line_part, &f) < 0) return -1;
  if (stretch_ends(ext, &f) < 0) return -1;
  // Pass 4, part by part; a part whose field cannot be had is left, the others are made.
  int result = 1;
  for (int i = 0; i < count; ++i) {
    const int slot = part_slot(parts[i]);
    if (part_at(slot) == nullptr) continue;
    float* out = new_clip_field(slot, "revolution_clip_field", "Allocating revolution scalar field", 1);
    if (out == nullptr) {
      result = -1;
      continue;
    }
    ElementField ef{f, rz.data(), used, out, offsets[static_cast<size_t>(i)]};
    // Every node of every element, the mid-side ones of quadratic elements too.
    each_source_element(slot, [&](int, int, const int* nodes, int n) { ef.apply(nodes, n); });
    if (!from_sever && slot < PART_SETTINGS_SLOTS) {
      part_settings.iso_field_kind[slot] = from_line_part ? FIELD_KIND_REVOLUTION_LINE : FIELD_KIND_REVOLUTION;
      part_settings.iso_field_var[slot] = -1;
      part_settings.iso_field_rebuilt[slot] = 1;
    }
  }
  return result;
}

}  // namespace varnix
