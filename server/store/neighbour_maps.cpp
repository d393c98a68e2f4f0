#include "server/store/neighbour_maps.h"

#include <algorithm>
#include <cstdint>

#include "server/core/error.h"
#include "server/store/hash_storage.h"
#include "server/store/hash_tables.h"
#include "server/store/part_arrays.h"

namespace varnix {

// Sides are matched through hash table 0 with one bucket per node number: a side is
// filed under its smallest node and keyed by the next two (an edge repeats its larger
// node). The first two sides with equal keys are neighbours and their record goes back
// to the free stack at once, so the table only ever holds the sides still open. Edges
// and faces use separate creations of the table, so a triangle never pairs with a face.

namespace {

constexpr int MAP_TABLE = 0;
constexpr int REC_LEN = 5;
// Word 4 of a record: type * TYPE_SHIFT + side (an n-sided element has up to 13 sides).
constexpr int TYPE_SHIFT = 16;

// Corner positions of each face of the 3-D types (pyramid bases and penta/hexa faces
// list four; triangular faces repeat -1 in the fourth place).
struct FaceTable {
  int faces;
  int corner[6][4];
};
constexpr FaceTable kTetraFaces{4, {{0, 1, 2, -1}, {1, 2, 3, -1}, {0, 2, 3, -1}, {0, 1, 3, -1}}};
constexpr FaceTable kPyramidFaces{5, {{0, 3, 4, -1}, {0, 4, 1, -1}, {1, 2, 4, -1}, {2, 3, 4, -1}, {0, 3, 2, 1}}};
constexpr FaceTable kPentaFaces{5, {{0, 1, 4, 3}, {1, 2, 5, 4}, {0, 2, 5, 3}, {0, 1, 2, -1}, {3, 4, 5, -1}}};
constexpr FaceTable kHexaFaces{6, {{0, 1, 5, 4}, {1, 2, 6, 5}, {3, 2, 6, 7}, {0, 3, 7, 4}, {4, 5, 6, 7}, {0, 1, 2, 3}}};

const FaceTable* faces_of(int t) {
  switch (t) {
    case TETRA4: case TETRA10: return &kTetraFaces;
    case PYRAMID5: case PYRAMID13: return &kPyramidFaces;
    case PENTA6: case PENTA15: return &kPentaFaces;
    case HEXA8: case HEXA20: return &kHexaFaces;
    default: return nullptr;
  }
}

int corners_of(int t) {
  switch (t) {
    case TRIA3: case TRIA6: return 3;
    case QUAD4: case QUAD8: return 4;
    default: return 0;
  }
}

int slot_of(const PART& p, int skin) {
  if (skin) return p.gui_part_num;
  return part_slot(p.gui_part_num);
}

// Every node number a build reads must lie in 1..nnode before it picks a bucket, and
// every row it reads must exist; anything else is a corrupt part.
int check_connectivity(const PART& p, int first, int last) {
  for (int t = first; t <= last; ++t) {
    const int n = p.num_elems[t];
    if (n <= 0) continue;
    const FastArray2<int32_t>* con = p.ele_con[t].get();
    const int need = t == NSIDED ? 1 : nodes_per_element[t];
    if (con == nullptr || con->rows < n || con->cols < need) {
      VARNIX_ERRORF(ERR_BAD_PART, "Part %d has no connectivity for its %d %s elements", p.gui_part_num, n,
                    element_type_table[t].keyword);
      return -1;
    }
    for (int e = 0; e < n; ++e) {
      const int32_t* row = (*con)[e];
      int count = nodes_per_element[t];
      int at = 0;
      if (t == NSIDED) {
        count = row[0];
        at = 1;
        if (count < 0 || count > NSIDED_MAX_SIDES || count > con->cols - 1) {
          VARNIX_ERRORF(ERR_BAD_PART, "Part %d: nsided element %d lists %d nodes", p.gui_part_num, e, count);
          return -1;
        }
      }
      for (int k = 0; k < count; ++k) {
        const int node = row[at + k];
        if (node < 1 || node > p.nnode) {
          VARNIX_ERRORF(ERR_BAD_PART, "Part %d: node %d of %s element %d is outside 1..%d", p.gui_part_num, node,
                        element_type_table[t].keyword, e, p.nnode);
          return -1;
        }
      }
    }
  }
  return 1;
}

// Files side (t, e, s) under bucket with keys (k1, k2), or pairs it with the open side of
// equal keys already there.
int match_side(PART& p, int bucket, int k1, int k2, int t, int e, int s) {
  hash_storage_set& st = hash_temp_arrays[MAP_TABLE];
  int prev = -1;
  for (int off = st.table[bucket]; off != -1; off = st.mem[off + 4]) {
    int32_t* r = &st.mem[off];
    if (r[0] == k1 && r[1] == k2) {
      const int oe = r[2];
      const int ot = r[3] / TYPE_SHIFT;
      const int os = r[3] % TYPE_SHIFT;
      (*p.ele_map_c[t])[s][e] = oe;
      (*p.ele_map_t[t])[s][e] = static_cast<int16_t>(ot);
      (*p.ele_map_c[ot])[os][oe] = e;
      (*p.ele_map_t[ot])[os][oe] = static_cast<int16_t>(t);
      if (prev == -1)
        st.table[bucket] = r[4];
      else
        st.mem[prev + 4] = r[4];
      hash_push_record(off, MAP_TABLE);
      return 1;
    }
    prev = off;
  }
  const int off = hash_pop_record(MAP_TABLE);
  if (off < 0) return -1;
  int32_t* r = &st.mem[off];  // the pool may have moved while it grew
  r[0] = k1;
  r[1] = k2;
  r[2] = e;
  r[3] = t * TYPE_SHIFT + s;
  r[4] = -1;
  if (prev == -1)
    st.table[bucket] = off;
  else
    st.mem[prev + 4] = off;
  return 1;
}

int create_table(const PART& p, const char* what) {
  if (init_hash_table(MAP_TABLE, p.nnode + 1, REC_LEN) == nullptr) {
    VARNIX_ERROR_NAMED("build_map", ERR_MEMORY, what);
    return -1;
  }
  return 1;
}

int alloc_maps(PART& p, int skin, int t) {
  const int n = p.num_elems[t];
  if (n <= 0) return 1;
  const int slot = slot_of(p, skin);
  const int sides = sides_per_element[t];
  for (int kind : {ELEMAPC, ELEMAPT}) {
    const int rc = skin ? skinpart_alloc(&p, slot, kind, t, sides, n, 1) : inpart_alloc(slot, kind, t, sides, n, 1);
    if (rc < 0) return -1;
  }
  FastArray2<int32_t>& c = *p.ele_map_c[t];
  FastArray2<int16_t>& m = *p.ele_map_t[t];
  for (int s = 0; s < sides; ++s) {
    std::fill(c[s], c[s] + n, -1);
    std::fill(m[s], m[s] + n, static_cast<int16_t>(-1));
  }
  return 1;
}

}  // namespace

int map_edge_match(PART* record, int a, int b, int type, int elem, int side) {
  const int lo = std::min(a, b);
  const int hi = std::max(a, b);
  return match_side(*record, lo, hi, hi, type, elem, side);
}

int map_face_match(PART* record, const int nodes[4], int type, int elem, int side) {
  int n[4] = {nodes[0], nodes[1], nodes[2], nodes[3]};
  std::sort(n, n + 4);
  return match_side(*record, n[0], n[1], n[2], type, elem, side);
}

int build_map(PART* record, int skin, int nsided) {
  if (record == nullptr) return -1;
  PART& p = *record;
  if (nsided ? p.nsided_maps_built == 1 : p.elem_maps_built == 1) return 1;
  const int first = nsided ? NSIDED : TRIA3;
  const int last = nsided ? NSIDED : HEXA20;
  if (check_connectivity(p, first, last) < 0) return -1;
  for (int t = first; t <= last; ++t)
    if (alloc_maps(p, skin, t) < 0) return -1;
  if (create_table(p, "Setting up hash table element edges") < 0) return -1;

  if (nsided) {
    const FastArray2<int32_t>* con = p.ele_con[NSIDED].get();
    for (int e = 0; e < p.num_elems[NSIDED]; ++e) {
      const int32_t* row = (*con)[e];
      const int k = row[0];
      for (int s = 0; s < k; ++s) {
        const int a = row[1 + s];
        const int b = row[1 + (s + 1 == k ? 0 : s + 1)];
        if (map_edge_match(&p, a, b, NSIDED, e, s) < 0) return -1;
      }
    }
    p.nsided_maps_built = 1;
    return 1;
  }

  for (int t = TRIA3; t <= QUAD8; ++t) {
    const int k = corners_of(t);
    for (int e = 0; e < p.num_elems[t]; ++e) {
      const int32_t* row = (*p.ele_con[t])[e];
      for (int s = 0; s < k; ++s)
        if (map_edge_match(&p, row[s], row[(s + 1) % k], t, e, s) < 0) return -1;
    }
  }
  if (create_table(p, "Setting up hash table element faces") < 0) return -1;
  // A triangular face takes a fourth number above every node so that its keys are its
  // own three nodes; a quadrilateral face is keyed by its three smallest.
  const int above = p.nnode + 10;
  for (int t = TETRA4; t <= HEXA20; ++t) {
    const FaceTable* f = faces_of(t);
    for (int e = 0; e < p.num_elems[t]; ++e) {
      const int32_t* row = (*p.ele_con[t])[e];
      for (int s = 0; s < f->faces; ++s) {
        const int* c = f->corner[s];
        const int n[4] = {row[c[0]], row[c[1]], row[c[2]], c[3] < 0 ? above : row[c[3]]};
        if (map_face_match(&p, n, t, e, s) < 0) return -1;
      }
    }
  }
  p.elem_maps_built = 1;
  return 1;
}

void build_map_clear(PART* record) {
  if (record == nullptr) return;
  record->elem_maps_built = 0;
  record->nsided_maps_built = 0;
}

void build_map_free(PART* record) {
  if (record == nullptr) return;
  PART& p = *record;
  if (p.elem_maps_built == 1 || p.nsided_maps_built == 1) {
    for (int t = TRIA3; t <= NSIDED; ++t) {
      p.ele_map_c[t].reset();
      p.ele_map_t[t].reset();
    }
    p.elem_maps_built = 0;
    p.nsided_maps_built = 0;
  }
  if (p.elem_maps_built2 == 1) {
    // A level-two array shared with the current maps is held by both; the last holder
    // to let go frees it, so it is released exactly once.
    for (int t = TRIA3; t <= HEXA20; ++t) {
      p.ele_map_c2[t].reset();
      p.ele_map_t2[t].reset();
    }
    p.elem_maps_built2 = 0;
  }
}

}  // namespace varnix
