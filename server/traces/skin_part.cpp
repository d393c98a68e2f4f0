// Building a skin, in passes (build_part_skin):
//   1. faces: every surface face becomes triangles (a quadrilateral four, around a new
//      centre node), each with its parent face (or, on a border, the volume element);
//   2. coordinates: the surface nodes, then the centre nodes as their quad's mean;
//   3. height: the mean bounding-box extent of the triangles, at least the floor;
//   4. normals: per node the average of its triangles' unit normals (turned into the
//      volume on a border), one common normal for a planar part;
//   5. wedges: top nodes at the height along the normals, one wedge per triangle; a wedge
//      that comes out inverted lowers the common height by factors of 0.75 until it
//      stands, and the top nodes are then laid again at that height;
//   6. the normals become the values of the scratch field variable on the skin.
#include "server/traces/skin_part.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "server/core/error.h"
#include "server/core/utils.h"
#include "server/elements/node_normals.h"
#include "server/elements/part_orientation.h"
#include "server/elements/search_grid.h"
#include "server/store/block_model.h"
#include "server/store/borders.h"
#include "server/store/data_set.h"
#include "server/store/neighbour_maps.h"
#include "server/store/part_arrays.h"
#include "server/store/part_delete.h"
#include "server/store/pvar.h"
#include "server/store/trace_state.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

using Normals = std::vector<double>[3];

bool is_block(const PART& p) { return p.structured_kind != 0; }

// The coordinates of part node `node` (1-based), false when outside the part's rows.
bool part_xyz(const PART& p, int node, double* out) {
  if (!p.coords || p.coords->size() < 3 || node < 1 || static_cast<size_t>(node) >= (*p.coords)[0].size()) return false;
  for (int a = 0; a < 3; ++a) out[a] = (*p.coords)[static_cast<size_t>(a)][static_cast<size_t>(node)];
  return true;
}

// The part node behind skin surface node g (border nodes through the border map).
int part_node_of(const PART& p, bool border, int g) {
  if (!border) return g;
  if (g < 1 || static_cast<size_t>(g) >= p.border_map.size()) return 0;
  return p.border_map[static_cast<size_t>(g)];
}

double* skin_xyz(PART& s, int node, double* out) {
  for (int a = 0; a < 3; ++a) out[a] = (*s.coords)[static_cast<size_t>(a)][static_cast<size_t>(node)];
  return out;
}

void set_skin_xyz(PART& s, int node, const double* x) {
  for (int a = 0; a < 3; ++a) (*s.coords)[static_cast<size_t>(a)][static_cast<size_t>(node)] = static_cast<float>(x[a]);
}

// The surface faces in skin order, each handed to face(corners, 3 or 4, parent type,
// parent index): a block's existing cells of the current range, or the triangles and
// then the quadrilaterals (their first three or four nodes) of the part or its border.
template <class F>
void walk_faces(int slot, bool border, F&& face) {
  PART& p = *Parts[static_cast<size_t>(slot)];
  if (!border && is_block(p)) {
    int nodes[8];
    for (int c = 0; c < p.num_cells && p.cell_type == QUAD4; ++c)
      if (block_elem_nodes(slot, QUAD4, c, nodes, 0) == 1) {
        const int32_t corners[4] = {nodes[0], nodes[1], nodes[2], nodes[3]};
        face(corners, 4, QUAD4, c);
      }
    return;
  }
  const int* counts = border ? p.num_border_elems : p.num_elems;
  // Border faces are numbered across all border types in type order.
  int first[NUM_BORDER_TYPES] = {};
  for (int k = 1; k < NUM_BORDER_TYPES; ++k) first[k] = first[k - 1] + std::max(p.num_border_elems[k - 1], 0);
  for (int type : {TRIA3, TRIA6, QUAD4, QUAD8}) {
    const FastArray2<int32_t>* con = border ? &p.ele_con_border[type] : p.ele_con[type].get();
    if (con == nullptr) continue;
    for (int e = 0; e < counts[type] && e < con->rows; ++e) {
      int ptype = type, pindex = e;
      if (border && get_border_parent(&p, first[type] + e, &ptype, &pindex) < 0) ptype = type, pindex = e;
      face((*con)[e], type == TRIA3 || type == TRIA6 ? 3 : 4, ptype, pindex);
    }
  }
}

// Pass 1. The faces become triangles, quad rows and parent rows. 0, or 1 when the parent
// map cannot be had.
int skin_build_faces(PART& s, int slot, int nb, int nq, bool border) {
  PART& p = *Parts[static_cast<size_t>(slot)];
  const bool block = !border && is_block(p);
  const int* counts = border ? p.num_border_elems : p.num_elems;
  int t = 0;
  if (block) t = p.cell_type == QUAD4 ? 4 * p.num_cells : 0;
  else t = counts[TRIA3] + counts[TRIA6] + 4 * (counts[QUAD4] + counts[QUAD8]);
  const int quads = block ? (p.cell_type == QUAD4 ? p.num_cells : 0) : nq;
  // Without the triangles or the quad rows nothing is made.
  if (t > 0 && skinpart_alloc(&s, slot, ELECON, SKIN_TRIANGLES, t, 3, 1) < 0) return 0;
  if (quads > 0 && skinpart_alloc(&s, slot, ELECON, SKIN_QUADS, quads, 4, 1) < 0) return 0;
  if (t > 0 && skinpart_alloc(&s, slot, ELECON, SKIN_PARENTS, t, 2, 1) < 0) return 1;
  int tri = 0, quad = 0, centre = nb;
  auto triangle = [&](int a, int b, int c, int ptype, int pindex) {
    int32_t* r = (*s.ele_con[SKIN_TRIANGLES])[tri];
    r[0] = a, r[1] = b, r[2] = c;
    int32_t* q = (*s.ele_con[SKIN_PARENTS])[tri];
    q[0] = ptype, q[1] = pindex;
    ++tri;
  };
  walk_faces(slot, border, [&](const int32_t* c, int corners, int ptype, int pindex) {
    if (corners == 3) {
      triangle(c[0], c[1], c[2], ptype, pindex);
      return;
    }
    const int m = ++centre;
    triangle(c[0], c[1], m, ptype, pindex);
    triangle(c[1], c[2], m, ptype, pindex);
    triangle(c[2], c[3], m, ptype, pindex);
    triangle(c[3], c[0], m, ptype, pindex);
    int32_t* r = (*s.ele_con[SKIN_QUADS])[quad++];
    for (int k = 0; k < 4; ++k) r[k] = c[k];
  });
  s.num_elems[SKIN_TRIANGLES] = tri;
  return 0;
}

// Pass 2: surface nodes, then each quad's centre node as the mean of its corners.
int skin_build_coords(PART& s, int slot, int nb, int n, bool border) {
  const PART& p = *Parts[static_cast<size_t>(slot)];
  if (skinpart_alloc(&s, slot, PCOORD, 0, 3, 2 * n + 1, 1) < 0) return 1;
  double x[3];
  for (int i = 1; i <= nb; ++i)
    if (part_xyz(p, part_node_of(p, border, i), x)) set_skin_xyz(s, i, x);
  const FastArray2<int32_t>* quads = s.ele_con[SKIN_QUADS].get();
  for (int q = 0; quads != nullptr && q < quads->rows && nb + q + 1 <= n; ++q) {
    // Rows past the quads made (absent block cells) stay zero, and so do their centres.
    if ((*quads)[q][0] == 0) continue;
    double m[3] = {0, 0, 0};
    for (int k = 0; k < 4; ++k)
      if (part_xyz(p, part_node_of(p, border, (*quads)[q][k]), x))
        for (int a = 0; a < 3; ++a) m[a] += 0.25 * x[a];
    set_skin_xyz(s, nb + q + 1, m);
  }
  return 0;
}

// Pass 3: the mean of the triangles' box extents, never below the floor (a skin without
// triangles gets the floor).
float skin_mean_extent(PART& s) {
  const int t = s.num_elems[SKIN_TRIANGLES];
  if (t <= 0) return skin_min_element_size;
  double sum[3] = {0, 0, 0};
  double x[3];
  for (int e = 0; e < t; ++e) {
    const int32_t* r = (*s.ele_con[SKIN_TRIANGLES])[e];
    double lo[3], hi[3];
    for (int k = 0; k < 3; ++k) {
      skin_xyz(s, r[k], x);
      for (int a = 0; a < 3; ++a) {
        lo[a] = k == 0 ? x[a] : std::min(lo[a], x[a]);
        hi[a] = k == 0 ? x[a] : std::max(hi[a], x[a]);
      }
    }
    for (int a = 0; a < 3; ++a) sum[a] += hi[a] - lo[a];
  }
  const float h = static_cast<float>((sum[0] + sum[1] + sum[2]) / t / 3.0);
  return std::max(h, skin_min_element_size);
}

void cross(const double* a, const double* b, double* out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}
double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double length(const double* a) { return std::sqrt(dot(a, a)); }

void unit(const double* a, const double* b, double* out) {
  for (int k = 0; k < 3; ++k) out[k] = b[k] - a[k];
  const double l = length(out);
  if (l > 0)
    for (int k = 0; k < 3; ++k) out[k] /= l;
}

// The unit normal of a triangle of skin nodes. 1 when it is degenerate, else 0.
int face_unit_normal(PART& s, const int32_t* nodes, float* out) {
  double x0[3], x1[3], x2[3], e1[3], e2[3], u[3];
  skin_xyz(s, nodes[0], x0);
  skin_xyz(s, nodes[1], x1);
  skin_xyz(s, nodes[2], x2);
  unit(x0, x1, e1);
  unit(x0, x2, e2);
  cross(e1, e2, u);
  double l = length(u);
  if (l <= machine_epsilon_double) return 1;
  for (int k = 0; k < 3; ++k) out[k] = static_cast<float>(u[k] / l);
  return 0;
}

constexpr float kNoNormal[3] = {0.01f, 0.01f, 0.01f};

// Pass 4 for a non-planar skin: one normal per node, dir times the average.
void skin_node_normals(PART& s, int n, int nb, int nq, double dir, Normals& normals) {
  const int t = s.num_elems[SKIN_TRIANGLES];
  for (int e = 0; e < t; ++e) {
    const int32_t* r = (*s.ele_con[SKIN_TRIANGLES])[e];
    float u[3];
    if (face_unit_normal(s, r, u)) std::copy(kNoNormal, kNoNormal + 3, u);
    for (int k = 0; k < 3; ++k) add_node_normal(u, r[k]);
  }
  average_node_normals(n);
  for (int i = 1; i <= n; ++i) {
    float u[3];
    const int count = get_node_normal_sum(u, i);
    if (count == 0 || (u[0] == 0.0f && u[1] == 0.0f && u[2] == 0.0f)) std::copy(kNoNormal, kNoNormal + 3, u);
    for (int a = 0; a < 3; ++a) normals[a][static_cast<size_t>(i)] = dir * u[a];
  }
  free_node_normals();
  const FastArray2<int32_t>* quads = s.ele_con[SKIN_QUADS].get();
  for (int q = 0; quads != nullptr && q < nq && q < quads->rows; ++q) {
    double m[3] = {0, 0, 0};
    for (int k = 0; k < 4; ++k)
      for (int a = 0; a < 3; ++a) m[a] += 0.25 * normals[a][static_cast<size_t>((*quads)[q][k])];
    const double l = length(m);
    const size_t c = static_cast<size_t>(nb + q + 1);
    for (int a = 0; a < 3; ++a) normals[a][c] = l >= machine_epsilon ? m[a] / l : kNoNormal[a];
  }
}

// Pass 4 for a planar skin: the first non-degenerate triangle's normal, at index 1.
void skin_planar_normal(PART& s, Normals& normals) {
  float u[3] = {kNoNormal[0], kNoNormal[1], kNoNormal[2]};
  for (int e = 0; e < s.num_elems[SKIN_TRIANGLES]; ++e)
    if (face_unit_normal(s, (*s.ele_con[SKIN_TRIANGLES])[e], u) == 0) break;
    else std::copy(kNoNormal, kNoNormal + 3, u);
  for (int a = 0; a < 3; ++a) normals[a][1] = u[a];
}

// Top node i + n at height h along the node's normal (the single normal when planar).
void skin_top_node(PART& s, int n, const Normals& normals, bool single, float h) {
  double x[3];
  for (int i = 1; i <= n; ++i) {
    const size_t k = single ? 1 : static_cast<size_t>(i);
    skin_xyz(s, i, x);
    for (int a = 0; a < 3; ++a) x[a] += h * normals[a][k];
    set_skin_xyz(s, i + n, x);
  }
  s.nnode = 2 * n;
  set_wedge_height(s, h);
}

// The dot product of the bottom and top triangles' normals: negative for an inverted wedge.
double wedge_orientation(const double (*x)[3]) {
  double e1[3], e2[3], nb[3], nt[3];
  for (int a = 0; a < 3; ++a) e1[a] = x[1][a] - x[0][a], e2[a] = x[2][a] - x[0][a];
  cross(e1, e2, nb);
  for (int a = 0; a < 3; ++a) e1[a] = x[4][a] - x[3][a], e2[a] = x[5][a] - x[3][a];
  cross(e1, e2, nt);
  return dot(nb, nt);
}

// One wedge per triangle. 0, or 1 when the wedge rows cannot be had.
int make_wedges(PART& s, int slot, int n) {
  const int t = s.num_elems[SKIN_TRIANGLES];
  if (t <= 0) return 0;
  if (skinpart_alloc(&s, slot, ELECON, SKIN_WEDGE, t, 6, 1) < 0) return 1;
  for (int e = 0; e < t; ++e) {
    const int32_t* r = (*s.ele_con[SKIN_TRIANGLES])[e];
    int32_t* w = (*s.ele_con[SKIN_WEDGE])[e];
    for (int k = 0; k < 3; ++k) w[k] = r[k], w[k + 3] = r[k] + n;
  }
  s.num_elems[SKIN_WEDGE] = t;
  return 0;
}

void drop_triangles(PART& s) {
  s.ele_con[SKIN_TRIANGLES].reset();
  s.num_elems[SKIN_TRIANGLES] = 0;
}

// Pass 5.
int skin_build_wedges(PART& s, int slot, bool planar, int n, const Normals& normals, float h) {
  if (planar) {
    skin_top_node(s, n, normals, true, h);
    const int r = make_wedges(s, slot, n);
    drop_triangles(s);
    return r;
  }
  const float floor = skin_min_element_size;
  float H = h, B = h;
  bool first = true;
  int result = 0;
  for (;;) {
    const float pass_height = H;
    skin_top_node(s, n, normals, false, H);
    if (first) {
      first = false;
      s.num_elems[SKIN_WEDGE] = 0;
      result = make_wedges(s, slot, n);
      if (pass_height > floor) {
        double ttcoords[6][3];
        for (int e = 0; e < s.num_elems[SKIN_WEDGE]; ++e) {
          const int32_t* w = (*s.ele_con[SKIN_WEDGE])[e];
          for (int k = 0; k < 6; ++k) skin_xyz(s, w[k], ttcoords[k]);
          if (wedge_orientation(ttcoords) >= 0) continue;
          float g = B, tried = g;
          bool stands = false;
          while (g > floor) {
            tried = 0.75f * g;
            for (int k = 0; k < 3; ++k)
              for (int a = 0; a < 3; ++a)
                ttcoords[k + 3][a] = ttcoords[k][a] + tried * normals[a][static_cast<size_t>(w[k])];
            const float failed = g;
            g = tried;
            if (wedge_orientation(ttcoords) >= 0) {
              stands = true;
              B = failed;
              break;
            }
          }
          if (stands && tried < H && tried > floor) H = tried;
        }
      }
      drop_triangles(s);
    }
    if (H == pass_height) break;
  }
  return result;
}

// Pass 6: the normals as node vectors of the scratch field variable on the skin.
int skin_store_normals(PART& s, int slot, const Normals& normals, int nb, int nq, int n, bool planar) {
  s.nnode = 2 * n;
  if (inpvar_alloc_field(slot, 1, VECTOR, PER_NODE, nullptr, 1) < 0) return 1;
  PVAR* pv = values_of(&s, FIELD_VAR);
  if (pv == nullptr || !pv->rn || pv->rn->vec.size() < static_cast<size_t>(2 * n + 1)) return 1;
  Array1<VEC3>& v = pv->rn->vec;
  auto normal_of = [&](int i) {
    const size_t k = planar ? 1 : static_cast<size_t>(i);
    return VEC3{static_cast<float>(normals[0][k]), static_cast<float>(normals[1][k]),
                static_cast<float>(normals[2][k])};
  };
  if (planar) {
    for (int i = 1; i <= 2 * n; ++i) v[static_cast<size_t>(i)] = normal_of(1);
  } else {
    for (int i = 1; i <= nb; ++i) v[static_cast<size_t>(i)] = normal_of(i);
    const FastArray2<int32_t>* quads = s.ele_con[SKIN_QUADS].get();
    for (int q = 0; quads != nullptr && q < nq && q < quads->rows; ++q) {
      VEC3 m{0, 0, 0};
      for (int k = 0; k < 4; ++k) {
        const VEC3 c = normal_of((*quads)[q][k]);
        for (int a = 0; a < 3; ++a) m[static_cast<size_t>(a)] += 0.25f * c[static_cast<size_t>(a)];
      }
      v[static_cast<size_t>(nb + q + 1)] = m;
    }
    for (int i = 1; i <= n; ++i) v[static_cast<size_t>(i + n)] = v[static_cast<size_t>(i)];
  }
  pv->has_defined = 1;
  return 0;
}

// The surface and the normals of a part that has nodes: passes 1 to 6. 0, or 1.
int build_surface(PART& s, int slot, bool border, bool planar, int nb, int nq) {
  const int n = nb + nq;
  if (skin_build_faces(s, slot, nb, nq, border) != 0) return 1;
  if (skin_build_coords(s, slot, nb, n, border) != 0) return 1;
  const float h = skin_mean_extent(s);
  // This store winds border faces outward (see skin_direction), and the layer of a volume
  // part stands inside it, where its own field is sampled.
  const double dir = border ? -static_cast<double>(skin_direction(slot)) : 1.0;
  Normals normals;
  try {
    const size_t rows = planar ? 2 : static_cast<size_t>(n) + 1;
    for (auto& r : normals) r.assign(rows, 0.0);
  } catch (const std::bad_alloc&) {
    report_error(" ", __FILE__, __LINE__, ERR_MEMORY, "D2CALLOC(rows) memory allocation failed.");
    return 1;
  }
  if (planar) {
    skin_planar_normal(s, normals);
  } else {
    if (alloc_node_normals(n) != 1) return 1;
    skin_node_normals(s, n, nb, nq, dir, normals);
  }
  if (skin_build_wedges(s, slot, planar, n, normals, h) != 0) return 1;
  return skin_store_normals(s, slot, normals, nb, nq, n, planar);
}

void drop_skin(int slot) {
  PART* p = part_at(slot);
  if (p == nullptr || !p->skin) return;
  free_part_skin(slot, p->skin.get());
  p->skin.reset();
}

}  // namespace

void skin_surface_counts(const PART& p, int* nb, int* nq) {
  if (p.dimension_state == 0) {
    *nb = p.num_border_nodes;
    *nq = p.num_border_elems[QUAD4] + p.num_border_elems[QUAD8];
  } else {
    *nb = p.nnode;
    *nq = is_block(p) ? (p.cell_type == QUAD4 ? p.num_cells : 0) : p.num_elems[QUAD4] + p.num_elems[QUAD8];
  }
}

int build_part_skin(int slot, int rebuild) {
  PART* p = part_at(slot);
  if (slot == -1 || p == nullptr) return 5;
  if (rebuild) drop_skin(slot);
  if (p->skin) return 0;
  if (parts_skin_alloc(slot) < 0) return 1;
  PART& s = *p->skin;
  s.gui_part_num = slot;
  set_skin_kind(s, 0);
  std::snprintf(s.description, sizeof s.description, "Skin of internal %d", slot);
  s.elem_maps_built = 0;
  s.dimension_state = 0;
  set_offset_changed(s, 0);
  set_skin_offset(s, 0.0f);
  set_wedge_height(s, 0.0f);
  set_offset_side(s, 1);
  set_side_known(s, 0);
  // Never set up for a time yet: the first request sets up its sampling whatever its time.
  set_skin_time(s, -1.0f);
  // Six nodes and one wedge size the value blocks: room for one work cell.
  s.nnode = 6;
  s.num_elems[SKIN_WEDGE] = 1;
  for (int v = 1; v <= Vsum.numvars; ++v) {
    int location = -1;
    if (var_on_part(p, v, &location) && inpvar_alloc(slot, 1, v, location, 1) < 0) {
      drop_skin(slot);
      return 1;
    }
  }
  if (p->dimension_state == 0 && p->num_border_nodes == 0) build_border_hash(slot);
  int nb = 0, nq = 0;
  skin_surface_counts(*p, &nb, &nq);
  if (nb > 0) {
    s.num_elems[SKIN_WEDGE] = 0;
    if (build_surface(s, slot, p->dimension_state == 0, p->dimension_state == 1, nb, nq) != 0) {
      drop_skin(slot);
      return 1;
    }
  }
  return 0;
}

void skin_refresh_parents(int slot) {
  PART* p = part_at(slot);
  if (p == nullptr || !p->skin) return;
  PART& s = *p->skin;
  const int wedges = s.num_elems[SKIN_WEDGE];
  int made = 0;
  walk_faces(slot, p->dimension_state == 0,
             [&](const int32_t*, int corners, int, int) { made += corners == 3 ? 1 : 4; });
  if (wedges <= 0 || made != wedges || skinpart_alloc(&s, slot, ELECON, SKIN_PARENTS, wedges, 2, 0) < 0) return;
  int row = 0;
  walk_faces(slot, p->dimension_state == 0, [&](const int32_t*, int corners, int ptype, int pindex) {
    for (int k = 0; k < (corners == 3 ? 1 : 4); ++k) {
      int32_t* r = (*s.ele_con[SKIN_PARENTS])[row++];
      r[0] = ptype, r[1] = pindex;
    }
  });
}

void list_volume_model_parts() {
  SkinSearchParts& list = skin_search_parts;
  list.count = 0;
  for (int slot = 0; slot < part_count && list.count < SKIN_SEARCH_CAPACITY; ++slot) {
    const PART* p = part_at(slot);
    if (p != nullptr && p->part_type == part_type_code::MODEL && p->dimension_state == 0)
      list.slots[static_cast<size_t>(list.count++)] = slot;
  }
}

int skin_trace_vars() { return vars_cinch_into_lists(0) < 0 ? -1 : 0; }

namespace {
constexpr const char* kSearchFailed = "Error initializing the search global structures...\n";

void volume_maps(int slot) {
  PART* p = part_at(slot);
  if (p == nullptr || is_block(*p) || Geom_change != CONN_CHANGE) return;
  p->elem_maps_built = 0;
  build_map(p, 0, 0);
}
}  // namespace

int init_skin_search(int count, const int* slots, float offset, float time) {
  bool volumes_ready = false;
  for (int i = 0; i < count; ++i) {
    PART* p = part_at(slots[i]);
    if (p == nullptr || !p->skin) continue;
    PART& s = *p->skin;
    set_skin_time(s, time);
    // An archive carries no parent map (its restore leaves the wedges' first nodes there).
    skin_refresh_parents(slots[i]);
    const bool with_offset = std::fabs(offset) > machine_epsilon;
    if (p->dimension_state == 0) {
      set_skin_kind(s, with_offset ? 9 : 1);
      if (!with_offset) continue;
      volume_maps(slots[i]);
      int no_skin = 0;
      if (init_search_parts(1, &slots[i], &no_skin, 1) < 0) std::printf("%s", kSearchFailed);
      continue;
    }
    list_volume_model_parts();
    if (skin_search_parts.count > 0 && with_offset) {
      set_skin_kind(s, 5);
      if (!volumes_ready) {
        volumes_ready = true;
        for (int k = 0; k < skin_search_parts.count; ++k) volume_maps(skin_search_parts.slots[static_cast<size_t>(k)]);
        int no_skin = 0;
        if (init_search_parts(skin_search_parts.count, skin_search_parts.slots.data(), &no_skin, 1) < 0)
          std::printf("%s", kSearchFailed);
      }
    } else {
      set_skin_kind(s, 0);
    }
  }
  return 0;
}

}  // namespace varnix
