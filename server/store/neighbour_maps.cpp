#include "server/store/neighbour_maps.h"

#include <algorithm>
#include <cstdint>

#include "server/core/alloc.h"
#include "server/core/error.h"
#include "server/store/part_arrays.h"
#include "server/store/side_matching.h"

namespace varnix {

// Sides are matched by their keys (side_matching.h): a side's first key is its smallest
// node and the next two are its next two (an edge repeats its larger node). Sides pair
// in listing order (types ascending, elements ascending, sides ascending): the first two
// with equal keys are neighbours, a third pairs with a fourth. Edges and faces are
// matched apart, so a triangle never pairs with a face.

namespace {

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
    case TETRA4:
    case TETRA10: return &kTetraFaces;
    case PYRAMID5:
    case PYRAMID13: return &kPyramidFaces;
    case PENTA6:
    case PENTA15: return &kPentaFaces;
    case HEXA8:
    case HEXA20: return &kHexaFaces;
    default: return nullptr;
  }
}

int corners_of(int t) {
  switch (t) {
    case TRIA3:
    case TRIA6: return 3;
    case QUAD4:
    case QUAD8: return 4;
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

// Where each type's sides begin in the listing, so that a side's sequence number tells
// its type, element and side again.
struct SideListing {
  int first = 0, last = -1;
  int32_t base[NUM_ELEMENT_TYPES + 1] = {};
  int per[NUM_ELEMENT_TYPES] = {};
  // Sequence numbers where each n-sided element's sides begin (the n-sided listing only).
  const Array1<int32_t>* nsided_first = nullptr;

  void decode(int32_t seq, int* t, int* e, int* s) const {
    if (nsided_first != nullptr) {
      const int32_t* f = nsided_first->data();
      const long n = static_cast<long>(nsided_first->size()) - 1;
      const long at = std::upper_bound(f, f + n + 1, seq) - f - 1;
      *t = NSIDED;
      *e = static_cast<int>(at);
      *s = static_cast<int>(seq - f[at]);
      return;
    }
    int u = first;
    while (u < last && seq >= base[u + 1]) ++u;
    const int32_t in = seq - base[u];
    *t = u;
    *e = in / per[u];
    *s = in % per[u];
  }
};

void set_neighbours(PART& p, const SideListing& l, int32_t a, int32_t b) {
  int ta, ea, sa, tb, eb, sb;
  l.decode(a, &ta, &ea, &sa);
  l.decode(b, &tb, &eb, &sb);
  (*p.ele_map_c[ta])[sa][ea] = eb;
  (*p.ele_map_t[ta])[sa][ea] = static_cast<int16_t>(tb);
  (*p.ele_map_c[tb])[sb][eb] = ea;
  (*p.ele_map_t[tb])[sb][eb] = static_cast<int16_t>(ta);
}

// Matches the sides that list(put) lists and enters every pair into the maps.
// `what` is the failure's message (error 1).
template <class List>
int match_into_maps(PART& p, const SideListing& l, const char* what, List&& list) {
  const long sides = match_sides(
      p.nnode, "build_map", list, [&](int32_t a, int32_t b) { set_neighbours(p, l, a, b); }, [](int32_t) {});
  if (sides >= 0) return 1;
  VARNIX_ERROR_NAMED("build_map", ERR_MEMORY, what);
  return -1;
}

void edge_keys(int a, int b, int32_t k[3]) {
  k[0] = std::min(a, b);
  k[1] = k[2] = std::max(a, b);
}

}  // namespace

int build_map(PART* record, int skin, int nsided) {
  if (record == nullptr) return -1;
  PART& p = *record;
  if (nsided ? p.nsided_maps_built == 1 : p.elem_maps_built == 1) return 1;
  const int first = nsided ? NSIDED : TRIA3;
  const int last = nsided ? NSIDED : HEXA20;
  if (check_connectivity(p, first, last) < 0) return -1;
  for (int t = first; t <= last; ++t)
    if (alloc_maps(p, skin, t) < 0) return -1;

  if (nsided) {
    const FastArray2<int32_t>* con = p.ele_con[NSIDED].get();
    const int n = std::max(p.num_elems[NSIDED], 0);
    Array1<int32_t> starts;
    if (D1CALLOC(starts, static_cast<size_t>(n) + 1, "build_map") < 0) return -1;
    for (int e = 0; e < n; ++e) starts[static_cast<size_t>(e) + 1] = starts[static_cast<size_t>(e)] + (*con)[e][0];
    SideListing l;
    l.nsided_first = &starts;
    const int rc = match_into_maps(p, l, "Setting up hash table element edges", [&](auto&& put) {
      int32_t k[3];
      for (int e = 0; e < n; ++e) {
        const int32_t* row = (*con)[e];
        const int c = row[0];
        for (int s = 0; s < c; ++s) {
          edge_keys(row[1 + s], row[1 + (s + 1 == c ? 0 : s + 1)], k);
          put(k[0], k[1], k[2]);
        }
      }
      return 1;
    });
    if (rc < 0) return -1;
    p.nsided_maps_built = 1;
    return 1;
  }

  SideListing edges;
  edges.first = TRIA3;
  edges.last = QUAD8;
  for (int t = TRIA3; t <= QUAD8; ++t) {
    edges.per[t] = corners_of(t);
    edges.base[t + 1] = edges.base[t] + std::max(p.num_elems[t], 0) * edges.per[t];
  }
  int rc = match_into_maps(p, edges, "Setting up hash table element edges", [&](auto&& put) {
    int32_t k[3];
    for (int t = TRIA3; t <= QUAD8; ++t) {
      const int c = corners_of(t);
      for (int e = 0; e < p.num_elems[t]; ++e) {
        const int32_t* row = (*p.ele_con[t])[e];
        for (int s = 0; s < c; ++s) {
          edge_keys(row[s], row[(s + 1) % c], k);
          put(k[0], k[1], k[2]);
        }
      }
    }
    return 1;
  });
  if (rc < 0) return -1;

  // A triangular face takes a fourth number above every node so that its keys are its
  // own three nodes; a quadrilateral face is keyed by its three smallest.
  const int above = p.nnode + 10;
  SideListing faces;
  faces.first = TETRA4;
  faces.last = HEXA20;
  faces.base[TETRA4] = 0;
  for (int t = TETRA4; t <= HEXA20; ++t) {
    faces.per[t] = faces_of(t)->faces;
    faces.base[t + 1] = faces.base[t] + std::max(p.num_elems[t], 0) * faces.per[t];
  }
  rc = match_into_maps(p, faces, "Setting up hash table element faces", [&](auto&& put) {
    for (int t = TETRA4; t <= HEXA20; ++t) {
      const FaceTable* f = faces_of(t);
      for (int e = 0; e < p.num_elems[t]; ++e) {
        const int32_t* row = (*p.ele_con[t])[e];
        for (int s = 0; s < f->faces; ++s) {
          const int* c = f->corner[s];
          int n[4] = {row[c[0]], row[c[1]], row[c[2]], c[3] < 0 ? above : row[c[3]]};
          sort_side_nodes(n, 4);
          put(n[0], n[1], n[2]);
        }
      }
    }
    return 1;
  });
  if (rc < 0) return -1;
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
