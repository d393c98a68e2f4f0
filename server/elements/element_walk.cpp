// Element walk.
//
// A point near the one before usually lies in the same element or a few elements away.
// The walk tests the current element; when the point lies outside, the test names the
// side across which it lies (face code), and the neighbour map (or the block lattice)
// gives the element beyond that side, which is tested next. The walk ends
//   - inside an element (found);
//   - at a side without a neighbour, after a test that cannot name a side (98, 99), or
//     when the point lies between two elements that each name the other: the point left
//     the part here, or the geometry is awkward; the global search decides;
//   - after WALK_MOVE_LIMIT moves: the point is far away; the global search decides.
// When even the global search finds nothing and the caller asked for a variable, the
// walk reports the plane of the side through which the point left (normal and a point
// of it), which lets a trace end on the boundary.
#include "server/elements/element_walk.h"

#include <cmath>

#include "server/core/utils.h"
#include "server/elements/point_in_element.h"
#include "server/elements/search_grid.h"
#include "server/store/block_model.h"

namespace varnix {

// clang-format off
const int exit_face_nodes[15][6][3] = {
    {}, {}, {},
    /* tria3 */     {{1, 2, 0}, {2, 3, 0}, {3, 1, 0}},
    /* tria6 */     {{1, 4, 0}, {2, 5, 0}, {3, 6, 0}},
    /* quad4 */     {{1, 2, 0}, {2, 3, 0}, {3, 4, 0}, {4, 1, 0}},
    /* quad8 */     {{1, 5, 0}, {2, 6, 0}, {3, 7, 0}, {4, 8, 0}},
    /* tetra4 */    {{1, 2, 3}, {2, 3, 4}, {1, 3, 4}, {1, 2, 4}},
    /* tetra10 */   {{1, 2, 3}, {2, 3, 4}, {1, 3, 4}, {1, 2, 4}},
    /* pyramid5 */  {{1, 4, 5}, {1, 5, 2}, {2, 3, 5}, {3, 4, 5}, {1, 4, 3}},
    /* pyramid13 */ {{1, 4, 5}, {1, 5, 2}, {2, 3, 5}, {3, 4, 5}, {1, 4, 3}},
    /* penta6 */    {{1, 2, 5}, {2, 3, 6}, {1, 3, 6}, {1, 2, 3}, {4, 5, 6}},
    /* penta15 */   {{1, 2, 5}, {2, 3, 6}, {1, 3, 6}, {1, 2, 3}, {4, 5, 6}},
    /* hexa8 */     {{1, 2, 6}, {2, 3, 7}, {4, 3, 7}, {1, 4, 8}, {5, 6, 7}, {1, 2, 3}},
    /* hexa20 */    {{1, 2, 6}, {2, 3, 7}, {4, 3, 7}, {1, 4, 8}, {5, 6, 7}, {1, 2, 3}},
};
// clang-format on

namespace {

struct P3 {
  float x, y, z;
};
P3 sub(P3 a, P3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
P3 cross(P3 a, P3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// Local node i (1-based) of an element whose node numbers and coordinate rows are given.
P3 node_point(const int* nodes, const float* const rows[3], int i) {
  const int n = nodes[i - 1];
  return {rows[0][n], rows[1][n], rows[2][n]};
}

// The plane of side `face` of an element given by its nodes: normal into vec, a point of
// it into point[0..2]. Types 3..14 only; false for any other type or side.
bool side_plane(int type, int face, const int* nodes, const float* const rows[3], double* vec, double* point) {
  if (type < TRIA3 || type > HEXA20 || face < 0 || face >= sides_per_element[type]) return false;
  const int* f = exit_face_nodes[type][face];
  const P3 pb = node_point(nodes, rows, f[1]);
  P3 n;
  if (type <= QUAD8) {
    P3 nrm = cross(sub(node_point(nodes, rows, 3), node_point(nodes, rows, 2)),
                   sub(node_point(nodes, rows, 1), node_point(nodes, rows, 2)));
    const double len = std::sqrt(double(nrm.x) * nrm.x + double(nrm.y) * nrm.y + double(nrm.z) * nrm.z);
    if ((type == QUAD4 || type == QUAD8) && len < machine_epsilon_double)
      nrm = cross(sub(node_point(nodes, rows, 1), node_point(nodes, rows, 4)),
                  sub(node_point(nodes, rows, 3), node_point(nodes, rows, 4)));
    n = cross(sub(pb, node_point(nodes, rows, f[0])), nrm);
  } else {
    n = cross(sub(node_point(nodes, rows, f[0]), pb), sub(node_point(nodes, rows, f[2]), pb));
  }
  vec[0] = n.x;
  vec[1] = n.y;
  vec[2] = n.z;
  point[0] = pb.x;
  point[1] = pb.y;
  point[2] = pb.z;
  return true;
}

// The element across side `face` at the level, from the block lattice or the neighbour
// maps; -1 when there is none (or the maps do not reach it).
int neighbour_across(PART* p, int part_slot, int level, int element, int type, int face, int* ntype) {
  *ntype = type;
  if (face < 0 || face >= sides_per_element[type]) return -1;
  if (p->structured_kind != 0) return block_elem_neighbor(part_slot, type, element, face, level);
  const bool second = level == 1;
  const FastArray2<int32_t>* c = second ? p->ele_map_c2[type].get() : p->ele_map_c[type].get();
  const FastArray2<int16_t>* t = second ? p->ele_map_t2[type].get() : p->ele_map_t[type].get();
  if (c == nullptr || t == nullptr || face >= c->rows || face >= t->rows || element >= c->cols || element >= t->cols)
    return -1;
  const int e = (*c)[face][element];
  *ntype = (*t)[face][element];
  if (e < 0 || *ntype < FIRST_1D_TYPE || *ntype > LAST_3D_TYPE) return -1;
  return e;
}

// What the walks share: which record is walked, how one element is tested, how the
// fall-back search runs.
struct WalkKind {
  bool skin;
  int slot;  // window and work slot
};

PART* walked_part(int part_slot, bool skin) {
  PART* p = part_at(part_slot);
  return p != nullptr && skin ? p->skin.get() : p;
}

int test_element(PART* p, bool skin, float x, float y, float z, int level, int element, int type, double* w,
                 int variable, double* vec, int slot) {
  double xi = newton_start_coords[0][type], eta = newton_start_coords[1][type], zeta = newton_start_coords[2][type];
  int counter = 0;
  if (skin) return locate_in_skin_cell(x, y, z, p, level, element, type, w, &xi, &eta, &zeta, variable, vec, &counter);
  return locate_in_element(x, y, z, p, level, element, type, w, &xi, &eta, &zeta, variable, vec, &counter, slot);
}

int fall_back(const WalkKind& k, float x, float y, float z, int nparts, const int* slots, int* part_slot, int level,
              int* element, int* type, double* w, int variable, double* vec) {
  SkinSearchMode mode;
  mode.skin = k.skin ? 1 : 0;
  return search_global(x, y, z, nparts, slots, part_slot, level, element, type, w, variable, vec, &mode, k.slot);
}

void unlocate(int* part_slot, int* element, int* type) { *part_slot = *element = *type = -1; }

int walk(const WalkKind& k, float x, float y, float z, int nparts, const int* slots, int* part_slot, int level,
         int* element, int* type, double* w, int variable, double* vec, int allow_global) {
  PART* p = walked_part(*part_slot, k.skin);
  if (p == nullptr || *element < 0 || *type < FIRST_1D_TYPE || *type > LAST_3D_TYPE) {
    if (allow_global) return fall_back(k, x, y, z, nparts, slots, part_slot, level, element, type, w, variable, vec);
    return 0;
  }
  const int level_used = level;
  int prev = -999, prev_type = -999;
  int face = 0;
  int moves = 0;
  int e = *element, t = *type;
  for (;;) {
    const int r = test_element(p, k.skin, x, y, z, level_used, e, t, w, variable, vec, k.slot);
    if (r == POINT_INSIDE) {
      *element = e;
      *type = t;
      return 1;
    }
    int ne = -1, nt = t;
    if (r >= 0 && r <= 5) {
      face = r;
      // A skin part's wedge cells keep their neighbours in their own maps.
      ne = neighbour_across(p, k.skin ? -1 : *part_slot, level_used, e, t, face, &nt);
    }
    if (ne < 0 || (ne == prev && static_cast<int16_t>(nt) == static_cast<int16_t>(prev_type))) break;
    prev = e;
    prev_type = t;
    e = ne;
    t = nt;
    if (++moves > WALK_MOVE_LIMIT) {
      if (allow_global) return fall_back(k, x, y, z, nparts, slots, part_slot, level, element, type, w, variable, vec);
      unlocate(part_slot, element, type);
      return 0;
    }
  }
  const int last_slot = *part_slot;
  int result = 0;
  if (allow_global) result = fall_back(k, x, y, z, nparts, slots, part_slot, level, element, type, w, variable, vec);
  else unlocate(part_slot, element, type);
  if (result == 1 || variable < 0) return result;
  // Nothing holds the point: the exit side of the walk's last element.
  *part_slot = last_slot;
  *element = e;
  *type = t;
  int nodes[MAX_ELEMENT_NODES];
  const float* rows[3];
  bool have = false;
  if (k.skin) {
    const FastArray2<int32_t>* con = p->ele_con[t].get();
    if (con != nullptr && e < p->num_elems[t] && e < con->rows && p->coords && p->coords->size() >= 3) {
      const int32_t* row = (*con)[e];
      have = true;
      const size_t ncov = (*p->coords)[0].size();
      for (int j = 0; j < nodes_per_element[t]; ++j) {
        nodes[j] = row[j];
        if (nodes[j] < 1 || static_cast<size_t>(nodes[j]) >= ncov) have = false;
      }
      for (int a = 0; a < 3; ++a) rows[a] = (*p->coords)[static_cast<size_t>(a)].data();
    }
  } else {
    have = gather_element_nodes(p, level_used, e, t, nodes, rows) > 0;
  }
  if (have && vec != nullptr) side_plane(t, face, nodes, rows, vec, &w[1]);
  return result;
}

}  // namespace

int walk_to_element(float x, float y, float z, int nparts, const int* slots, int* part_slot, int level, int* element,
                    int* type, double* w, int variable, double* vec, int allow_global, int slot) {
  if (slot < 0 || slot >= SRCHG_WINDOW_SLOTS) slot = 0;
  return walk(WalkKind{false, slot}, x, y, z, nparts, slots, part_slot, level, element, type, w, variable, vec,
              allow_global);
}

int walk_to_element_skin(float x, float y, float z, int nparts, const int* slots, int* part_slot, int level,
                         int* element, int* type, double* w, int variable, double* vec, int allow_global) {
  return walk(WalkKind{true, 0}, x, y, z, nparts, slots, part_slot, level, element, type, w, variable, vec,
              allow_global);
}

int skin_cell_exit_face(float x, float y, float z, int part_slot, int level, int element, int type, double* w,
                        int variable, double* vec, double* point_out) {
  PART* s = walked_part(part_slot, true);
  if (s == nullptr) return POINT_DEGENERATE;
  double xi = newton_start_coords[0][PENTA6], eta = newton_start_coords[1][PENTA6],
         zeta = newton_start_coords[2][PENTA6];
  int counter = 0;
  const int r = locate_in_skin_cell(x, y, z, s, level, element, type, w, &xi, &eta, &zeta, variable, vec, &counter);
  if (type != PENTA6 || r < 0 || r > 2) return r;
  // The cell passed the test's own gathering, so its row and nodes are there.
  const int32_t* row = (*s->ele_con[PENTA6])[element];
  const float* rows[3];
  for (int a = 0; a < 3; ++a) rows[a] = (*s->coords)[static_cast<size_t>(a)].data();
  double normal[3];
  side_plane(PENTA6, r, row, rows, normal, point_out);
  if (vec != nullptr)
    for (int a = 0; a < 3; ++a) vec[a] = normal[a];
  return r;
}

}  // namespace varnix
