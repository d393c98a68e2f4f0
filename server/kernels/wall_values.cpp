/*
 * Values at and off a wall.
 *
 * Wall fluid shear: mu |G . n| with G a vector (the velocity gradient along the wall
 * normal) and n the wall's unit normal: per element the element's own normal, per node
 * the average of the unit normals of the surface elements around it. Only |G . n| enters,
 * so the normals' orientation does not matter.
 *
 * Offset values: every node of a face is moved along a normal by the offset distance and
 * the input is interpolated in the volume element that holds the moved point.
 *   - A wall (surface part) is moved along its face normals (one normal for a planar part)
 *     into the volume parts of the table. The wall's numbering does not say on which side
 *     the volume lies, so a point that a fresh search finds nowhere is tried on the other
 *     side, and that side is kept for the nodes that follow.
 *   - A volume part is moved from its border faces along their outward node normals (the
 *     face normals averaged at the border nodes, turned outward by the part's orientation)
 *     and looked up in the part itself, so a negative distance samples inside.
 * After the first hit every search walks from the element of the previous hit, which is
 * where the next node's point nearly always lies.
 */
#include "server/kernels/wall_values.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "server/core/error.h"
#include "server/core/utils.h"
#include "server/elements/element_normals.h"
#include "server/elements/element_walk.h"
#include "server/elements/interpolation.h"
#include "server/elements/node_normals.h"
#include "server/elements/part_orientation.h"
#include "server/elements/search_grid.h"
#include "server/kernels/element_values.h"
#include "server/kernels/kernel_frame.h"
#include "server/store/block_model.h"
#include "server/store/borders.h"
#include "server/store/classification.h"
#include "server/store/neighbour_maps.h"
#include "server/store/option_values.h"
#include "server/store/variables.h"

namespace varnix {

using kernels::ElemAt;
using kernels::Input;
using kernels::kernel_elem_count;
using kernels::NodeAt;
using kernels::Target;

// ---- wall fluid shear --------------------------------------------------------------------

namespace {

constexpr const char* kShear = "pf_fluidshear";

bool surface_type(int t) { return t >= TRIA3 && t <= QUAD8; }

// The node normals of the part's surface elements, averaged: false when the
// accumulators cannot be had.
bool surface_node_normals(const PART& p, int slot) {
  if (alloc_node_normals(p.nnode) == 0) return false;
  for (int t = TRIA3; t <= QUAD8; ++t)
    for (int j = 0; j < kernel_elem_count(p, t); ++j) {
      int32_t buffer[8];
      const int32_t* nodes = nullptr;
      int n = 0;
      if (element_nodes(slot, t, j, buffer, &n, &nodes) != 1) continue;
      float normal[3];
      elem_normal(slot, t, j, 0, normal, 0);  // a degenerate element adds the zero vector
      for (int k = 0; k < n; ++k) add_node_normal(normal, nodes[k]);
    }
  average_node_normals(p.nnode);
  return true;
}

}  // namespace

int pf_fluidshear(int gradient, int v, int viscosity, PART* part, float viscosity_constant) {
  if (part == nullptr) return 0;
  if (part->dimension_state == 0) return 5;
  if (viscosity < 0 && viscosity_constant < 0.0f) {
    VARNIX_ERROR_NAMED(kShear, ERR_INVALID_ARGUMENT, "Unphysical data, Viscosity < 0");
    return ERR_INVALID_ARGUMENT;
  }
  Target res(v, part, SCALAR);
  const Input g = res.need(gradient, ELEM_VALUE_VECTOR);
  const Input mu = res.bind(viscosity, ELEM_VALUE_SCALAR);
  if (!res.ok()) return 0;
  const int slot = res.slot();
  if (res.location() == PER_NODE && !surface_node_normals(*part, slot)) {
    // No normal to project on: every node is undefined rather than a shear of no wall.
    for (int i = 1; i <= part->nnode; ++i) res.undef(NodeAt{i, res.node_cell(i)});
    return error_state;
  }
  // A blanked block cell has no nodes and so no normal: it is undefined, not 0.
  if (res.location() == PER_ELEM) res.need_element_nodes();
  const bool U = res.undef_aware();
  bool failed = false;
  res.each(false, [&](const auto& at) {
    float n[3] = {0.0f, 0.0f, 0.0f};
    if constexpr (std::is_same_v<std::decay_t<decltype(at)>, NodeAt>) {
      get_node_normal_sum(n, at.i);
    } else {
      if (!surface_type(at.t)) return true;
      elem_normal(slot, at.t, at.j, 0, n, 0);
    }
    const float m = mu.given() ? at.sca(mu) : viscosity_constant;
    if (mu.given() && !(m >= 0.0f)) {
      VARNIX_ERROR_NAMED(kShear, ERR_INVALID_ARGUMENT, "Unphysical data, viscosity < 0");
      failed = true;
      return false;
    }
    const float gx = at.vec(g, 0);
    if (U && (m == undef_value || gx == undef_value)) {
      res.undef(at);
      return true;
    }
    const double gn = static_cast<double>(gx) * n[0] + static_cast<double>(at.vec(g, 1)) * n[1] +
                      static_cast<double>(at.vec(g, 2)) * n[2];
    res.put(at, static_cast<double>(m) * std::fabs(gn));
    return true;
  });
  return failed ? ERR_INVALID_ARGUMENT : 0;
}

// ---- offset values -------------------------------------------------------------------------

int polygon_normal(int n, const float* x, const float* y, const float* z, float out[3]) {
  if (n < 3) return -1;
  for (int i = 1; i + 1 < n; ++i) {
    const float points[9] = {x[0], y[0], z[0], x[i], y[i], z[i], x[i + 1], y[i + 1], z[i + 1]};
    float plane[4];
    if (plane_from_three_points(points, plane) < 0) continue;
    // The plane's own coefficients are scaled by one of them and so lose the side; the
    // normal is the right-handed one of the three points, which follows the node order.
    const double a[3] = {static_cast<double>(x[i]) - x[0], static_cast<double>(y[i]) - y[0],
                         static_cast<double>(z[i]) - z[0]};
    const double b[3] = {static_cast<double>(x[i + 1]) - x[0], static_cast<double>(y[i + 1]) - y[0],
                         static_cast<double>(z[i + 1]) - z[0]};
    const double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const double l = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    if (!(l > 0.0)) continue;
    for (int k = 0; k < 3; ++k) out[k] = static_cast<float>(c[k] / l);
    return 1;
  }
  return -1;
}

namespace {

constexpr int kFacePoints = 21;

// One face: its part node numbers and corner coordinates.
struct Face {
  int n = 0;
  int nodes[kFacePoints] = {};
  float x[kFacePoints] = {}, y[kFacePoints] = {}, z[kFacePoints] = {};
};

// Fills the face's coordinates from its node numbers; false when one is not a node.
bool face_points(const PART& p, Face* f) {
  const Array2<float>& xyz = *p.coords;
  for (int k = 0; k < f->n; ++k) {
    const int node = f->nodes[k];
    if (node < 1 || node > p.nnode) return false;
    f->x[k] = xyz[0][static_cast<size_t>(node)];
    f->y[k] = xyz[1][static_cast<size_t>(node)];
    f->z[k] = xyz[2][static_cast<size_t>(node)];
  }
  return true;
}

// What one call keeps between the nodes: the side, the last hit, and what it searches.
struct Offsetting {
  PART* part = nullptr;
  int slot = -1;
  int input = -1;
  int type = SCALAR;
  bool complex = false;
  float distance = 0.0f;
  float side = 1.0f;
  bool volume = false;
  std::vector<int> parts;  // the slots searched
  int hit_slot = -1, hit_element = -1, hit_type = -1;
  Target* res = nullptr;
};

int global_search(Offsetting& o, const float P[3], double* w, int* s, int* e, int* t) {
  return search_global(P[0], P[1], P[2], static_cast<int>(o.parts.size()), o.parts.data(), s, 0, e, t, w, -1, nullptr,
                       nullptr, 0);
}

// Stores the interpolated value at the entry (a node, or the receiving element).
template <class At>
void store(Offsetting& o, const At& at, int found_slot, int element, int type, const double* w) {
  Target& res = *o.res;
  const int one[1] = {o.input};
  ScalarRecord s{};
  VectorRecord vr{};
  TensorRecord tr{};
  const int flags = LOC_ELEM | LOC_NODE;
  interp_vars_in_element(found_slot, element, type, w, flags, o.type == SCALAR ? 1 : 0, one, &s,
                         o.type == VECTOR ? 1 : 0, one, &vr, o.type == TENSOR ? 1 : 0, one, &tr);
  float* cell = res.cell(at);
  const bool imag = o.complex && res.has_imaginary();
  float first = 0.0f;
  if (o.type == SCALAR) {
    cell[0] = first = s[0];
    if (imag) res.cell(at, true)[0] = s[1];
  } else if (o.type == VECTOR) {
    for (int a = 0; a < 3; ++a) cell[a] = vr[static_cast<size_t>(a)];
    first = vr[0];
    if (imag)
      for (int a = 0; a < 3; ++a) res.cell(at, true)[a] = vr[static_cast<size_t>(a + 3)];
  } else {
    for (int a = 0; a < 6; ++a) cell[a] = tr[static_cast<size_t>(a)];
    first = tr[0];
  }
  if (first == undef_value) res.mark_undefined();
  else res.mark_defined();
}

// The value of one node of a face moved along the unit normal n into the entry `at`.
template <class At>
void offset_point_value(Offsetting& o, const Face& f, int k, const float n[3], const At& at) {
  const auto point = [&](float P[3]) {
    const float step = o.distance * o.side;
    P[0] = f.x[k] + step * n[0];
    P[1] = f.y[k] + step * n[1];
    P[2] = f.z[k] + step * n[2];
  };
  float P[3];
  point(P);
  double w[MAX_ELEMENT_NODES + 1] = {};
  int s = -1, e = -1, t = -1, found = 0;
  const bool fresh = o.hit_slot < 0 || o.hit_element < 0 || o.hit_type < 0;
  if (fresh) {
    found = global_search(o, P, w, &s, &e, &t);
    if (!found && !o.volume) {
      o.side = -o.side;
      point(P);
      found = global_search(o, P, w, &s, &e, &t);
    }
  } else {
    s = o.hit_slot;
    e = o.hit_element;
    t = o.hit_type;
    found = walk_to_element(P[0], P[1], P[2], static_cast<int>(o.parts.size()), o.parts.data(), &s, 0, &e, &t, w, -1,
                            nullptr, 1, 0);
  }
  if (!found) {
    // Found nowhere: undefined, never what the allocation left in the entry.
    o.res->undef(at);
    return;
  }
  o.hit_slot = s;
  o.hit_element = e;
  o.hit_type = t;
  store(o, at, s, e, t, w);
}

// Runs offset_point_value for every node of the face: into the node, or into the element.
void offset_face(Offsetting& o, const Face& f, const float* normals, int elem_type, int elem_index) {
  Target& res = *o.res;
  for (int k = 0; k < f.n; ++k) {
    const float* n = normals + 3 * k;
    if (res.location() == PER_NODE) {
      offset_point_value(o, f, k, n, NodeAt{f.nodes[k], res.node_cell(f.nodes[k])});
    } else if (elem_type >= 0 && elem_type < NUM_ELEMENT_TYPES && elem_index >= 0 &&
               elem_index < res.count(elem_type)) {
      offset_point_value(o, f, k, n, ElemAt{elem_type, elem_index});
    }
  }
}

void offset_volume_part(Offsetting& o) {
  PART& p = *o.part;
  if (p.num_border_nodes == 0) build_border_hash(o.slot);
  if (p.num_border_nodes == 0) return;
  if (p.structured_kind == 0) build_map(&p, 0, 0);
  int skin = 0;
  o.parts = {o.slot};
  if (init_search_parts(1, o.parts.data(), &skin, 0) < 0)
    std::printf("Error initializing the search global strucutres...\n");
  // The border faces' normals, averaged at their nodes.
  const auto each_face = [&](auto&& fn) {
    int b = 0;
    for (int t = 0; t < TRIA3; ++t) b += p.num_border_elems[t];
    for (int t : {TRIA3, TRIA6, QUAD4}) {
      const FastArray2<int32_t>& con = p.ele_con_border[t];
      const int count = p.num_border_elems[t];
      for (int j = 0; j < count; ++j, ++b) {
        if (j >= con.rows || con.cols < nodes_per_element[t]) continue;
        Face f;
        f.n = nodes_per_element[t];
        bool ok = true;
        for (int k = 0; k < f.n && ok; ++k) {
          const int bn = con[j][k];
          ok = bn >= 1 && static_cast<size_t>(bn) < p.border_map.size();
          if (ok) f.nodes[k] = p.border_map[static_cast<size_t>(bn)];
        }
        if (ok && face_points(p, &f)) fn(f, b);
      }
    }
  };
  const bool normals = alloc_node_normals(p.nnode) != 0;
  if (normals) {
    each_face([&](const Face& f, int) {
      float n[3] = {0.0f, 0.0f, 0.0f};
      polygon_normal(f.n, f.x, f.y, f.z, n);
      for (int k = 0; k < f.n; ++k) add_node_normal(n, f.nodes[k]);
    });
    average_node_normals(p.nnode);
  }
  const float d = static_cast<float>(skin_direction(o.slot));
  each_face([&](const Face& f, int b) {
    int parent_type = -1, parent = -1;
    if (o.res->location() == PER_ELEM) get_border_parent(&p, b, &parent_type, &parent);
    float n[3 * kFacePoints] = {};
    for (int k = 0; k < f.n; ++k) {
      float* nk = n + 3 * k;
      if (!normals || get_node_normal_sum(nk, f.nodes[k]) == 0) nk[0] = nk[1] = nk[2] = 0.0f;
      for (int a = 0; a < 3; ++a) nk[a] *= d;
    }
    offset_face(o, f, n, parent_type, parent);
  });
}

int offset_surface_part(Offsetting& o) {
  PART& p = *o.part;
  if (p.nnode <= 0) return 0;
  for (int s = 0; s < part_count && s < MAXPART; ++s) {
    PART* q = part_at(s);
    if (q == nullptr || q->dimension_state != 0) continue;
    if (q->structured_kind == 0) build_map(q, 0, 0);
    o.parts.push_back(s);
  }
  if (o.parts.empty()) return 5;
  int skin = 0;
  if (init_search_parts(static_cast<int>(o.parts.size()), o.parts.data(), &skin, 0) < 0)
    std::printf("Error initializing the search global structures...\n");
  const bool planar = p.dimension_state == 1;
  bool have_plane = false;
  float plane[3] = {0.0f, 0.0f, 0.0f};
  const auto face = [&](int t, int j, const int32_t* nodes, int count) {
    Face f;
    f.n = count < kFacePoints ? count : kFacePoints;
    for (int k = 0; k < f.n; ++k) f.nodes[k] = nodes[k];
    if (!face_points(p, &f)) return;
    float n[3];
    if (!planar || !have_plane) {
      if (polygon_normal(f.n, f.x, f.y, f.z, n) < 0) return;
      if (planar) {
        for (int a = 0; a < 3; ++a) plane[a] = n[a];
        have_plane = true;
      }
    }
    const float* use = planar ? plane : n;
    float normals[3 * kFacePoints];
    for (int k = 0; k < f.n; ++k)
      for (int a = 0; a < 3; ++a) normals[3 * k + a] = use[a];
    offset_face(o, f, normals, t, j);
  };
  const int* types;
  int ntypes;
  static constexpr int kFaces[3] = {TRIA3, TRIA6, QUAD4};
  const int block_type[1] = {p.cell_type};
  if (p.structured_kind != 0) {
    types = block_type;
    ntypes = 1;
  } else {
    types = kFaces;
    ntypes = 3;
  }
  for (int i = 0; i < ntypes; ++i) {
    const int t = types[i];
    for (int j = 0; j < kernel_elem_count(p, t); ++j) {
      int32_t buffer[8];
      const int32_t* nodes = nullptr;
      int n = 0;
      if (element_nodes(o.slot, t, j, buffer, &n, &nodes) != 1) continue;
      face(t, j, nodes, n);
    }
  }
  return 0;
}

}  // namespace

int pf_offset_variable(PART* part, int variable, float distance, int v) {
  const FVAR* in = var_entry(variable);
  if (part == nullptr || in == nullptr) return 0;
  if (in->type != SCALAR && in->type != VECTOR && in->type != TENSOR) return 0;
  Target res(v, part, in->type);
  if (!res.ok() || (res.location() != PER_NODE && res.location() != PER_ELEM)) return 0;
  Offsetting o;
  o.part = part;
  o.slot = res.slot();
  o.input = variable;
  o.type = in->type;
  o.complex = in->modl.complex != 0;
  o.distance = distance;
  o.res = &res;
  try {
    if (part->dimension_state == 0) {
      o.volume = true;
      offset_volume_part(o);
      return 0;
    }
    return offset_surface_part(o);
  } catch (const std::bad_alloc&) {
    // The list of volume parts to search could not be had: nothing more is sampled.
    VARNIX_ERROR_NAMED("pf_offset_variable", ERR_MEMORY, "D1CALLOC memory allocation failed.");
    return 0;
  }
}

}  // namespace varnix
