#include "server/derived/feature_angles.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "server/core/error.h"
#include "server/store/block_model.h"
#include "server/store/borders.h"
#include "server/store/hash_storage.h"
#include "server/store/hash_tables.h"
#include "server/store/part_arrays.h"
#include "server/store/scratch_pool.h"

namespace varnix {

// Feature lines. Every edge of every face is filed in hash table 0 in the chain of its
// lower node, as (higher node, side code, face index, key, next): the side code says
// whether the face is an own 2-D element (0, 1) or a border face (2, 3), its low bit
// whether the face runs along the edge from the higher to the lower node; the key is
// face type * 8 + edge index. The second face on an edge meets the first one's record:
// when their unit normals (one turned when both faces run the same way along the edge,
// that is when they are wound oppositely) differ by less than the feature angle the
// edge is smooth and the record goes. The records left, walked bucket by bucket, are the
// feature lines; then the part's own points and bars are added, and the nodes they use
// are numbered 1..num_feature_nodes in part node order.

namespace {

constexpr int FEATURE_TABLE = 0;
constexpr int REC_LEN = 5;
enum { R_HI = 0, R_SIDE = 1, R_FACE = 2, R_KEY = 3, R_NEXT = 4 };

// Edges of the face types by position in the face's row: ends first and last; the
// quadratic edges carry their middle node between them.
struct FaceEdges {
  int edges;
  int width;  // 2 or 3 positions per edge
  int pos[4][3];
};
constexpr FaceEdges kEdges[4] = {
    {3, 2, {{0, 2}, {2, 1}, {1, 0}}},                      // tria3
    {3, 3, {{0, 5, 2}, {2, 4, 1}, {1, 3, 0}}},             // tria6
    {4, 2, {{0, 3}, {3, 2}, {2, 1}, {1, 0}}},              // quad4
    {4, 3, {{0, 7, 3}, {3, 6, 2}, {2, 5, 1}, {1, 4, 0}}},  // quad8
};

// Everything one build needs to read a face.
struct Build {
  int slot = -1;
  PART* p = nullptr;
  bool nsided_mode = false;
  bool structured = false;
  float angle = 0.0f;
  int mode = -1;
  float value = 0.0f;
  const VEC3* disp = nullptr;  // displacement vectors (1-based), null for none
};

// The corners of a present cell of a block; -1 for an absent cell.
bool node_ok(const PART& p, int n) { return n >= 1 && n <= p.nnode; }

void position(const Build& b, int n, double out[3]) {
  const auto& c = *b.p->coords;
  for (int a = 0; a < 3; ++a) {
    out[a] = c[a][static_cast<size_t>(n)];
    if (b.disp) out[a] += static_cast<double>(b.value) * b.disp[n][a];
  }
}

void unit_normal(const Build& b, int na, int nb, int nc, float* out) {
  double pa[3], pb[3], pc[3];
  position(b, na, pa);
  position(b, nb, pb);
  position(b, nc, pc);
  const double u[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
  const double v[3] = {pc[0] - pa[0], pc[1] - pa[1], pc[2] - pa[2]};
  double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (len < 1e-9) len = 1e-9;
  for (int a = 0; a < 3; ++a) out[a] = static_cast<float>(n[a] / len);
}

// The part nodes of a face: its row (n-sided: after the count; border: mapped through
// border_map) or a cell's corners. Returns the node count, 0 when the face is absent or
// names a node outside the part (such a face is left out).
int face_nodes(const Build& b, bool border, int type, int face, int* nodes) {
  const PART& p = *b.p;
  if (border) {
    const auto& con = p.ele_con_border[type];
    const int w = nodes_per_element[type];
    for (int j = 0; j < w; ++j) {
      const int l = con[face][j];
      if (l < 1 || static_cast<size_t>(l) >= p.border_map.size() || l > p.num_border_nodes) return 0;
      nodes[j] = p.border_map[static_cast<size_t>(l)];
      if (!node_ok(p, nodes[j])) return 0;
    }
    return w;
  }
  int32_t cell[8];
  int count = 0;
  const int32_t* row = nullptr;
  if (element_nodes(b.slot, b.structured ? QUAD4 : type, face, cell, &count, &row) != 1) return 0;
  // A face of fewer than three nodes (an n-sided row may say so) has no normal.
  if (count < 3) return 0;
  std::copy(row, row + count, nodes);
  return count;
}

// The normal-set slot of a face type.
int normal_slot(int type) { return type == NSIDED ? 0 : type - TRIA3; }

// Faces of one pass and type: the count, 0 when the type has none there.
int face_count(const Build& b, bool border, int type) {
  const PART& p = *b.p;
  if (border) return p.num_border_elems[type];
  if (b.structured) return type == QUAD4 ? p.num_cells : 0;
  if (b.nsided_mode) return type == NSIDED && p.ele_con[NSIDED] ? p.num_elems[NSIDED] : 0;
  if (type == NSIDED || !p.ele_con[type]) return 0;
  return p.num_elems[type];
}

// The face types a pass walks, in ascending order.
std::vector<int> pass_types(const Build& b, bool border) {
  if (border) return {TRIA3, TRIA6, QUAD4, QUAD8};
  if (b.structured) return {QUAD4};
  if (b.nsided_mode) return {NSIDED};
  return {TRIA3, TRIA6, QUAD4, QUAD8};
}

// Sizes the normal set of the pass and fills it. -1 when a set could not be sized.
int face_normals(const Build& b, bool border) {
  FastArray2<float>* sets = border ? F_bordnorm : F_regnorm;
  for (int type : pass_types(b, border)) {
    const int n = face_count(b, border, type);
    if (n <= 0) continue;
    FastArray2<float>& set = sets[normal_slot(type)];
    if (feature_temp_array(border ? 2 : 3, normal_slot(type), n, 0) < 0) {
      std::printf(border ? "E> Error allocating for F_bordnorm array\n" : "E> Error allocating for F_regnorm array\n");
      return -1;
    }
    int nodes[NSIDED_MAX_SIDES + 8];
    for (int f = 0; f < n; ++f) {
      float* out = set[f];
      out[0] = out[1] = out[2] = 0.0f;
      if (!border && b.structured) {
        // Cell j of a quad block: its first corner and the corners one step along each
        // free axis, from the block's node numbering.
        const int I = b.p->ijk[b.p->free_axes[0]].count;
        const int J = b.p->ijk[b.p->free_axes[1]].count;
        if (I < 2 || J < 2) continue;
        const int L = (I - 1) * (J - 1);
        const int q = f / L;
        const int pn = f + (f - q * L) / (I - 1) + 1 + q * (I + J - 1);
        if (!node_ok(*b.p, pn) || !node_ok(*b.p, pn + I) || !node_ok(*b.p, pn + 1)) continue;
        unit_normal(b, pn, pn + I, pn + 1, out);
        continue;
      }
      const int m = face_nodes(b, border, type, f, nodes);
      if (m < 3) continue;
      unit_normal(b, nodes[0], nodes[1], nodes[m - 1], out);
    }
  }
  return 1;
}

// One face's edges into the hash; returns -1 when a record could not be taken.
int file_face_edges(const Build& b, bool border, int type, int face) {
  int nodes[NSIDED_MAX_SIDES + 8];
  const int m = face_nodes(b, border, type, face, nodes);
  if (m < 3) return 1;
  const int face_type = type;  // structured cells file as quad4
  const int edges = type == NSIDED ? m : kEdges[type - TRIA3].edges;
  const float* own = (border ? F_bordnorm : F_regnorm)[normal_slot(face_type)][face];
  for (int k = 0; k < edges; ++k) {
    int A, B;
    if (type == NSIDED) {
      A = nodes[k];
      B = nodes[(k + 1) % m];
    } else {
      const FaceEdges& e = kEdges[type - TRIA3];
      A = nodes[e.pos[k][0]];
      B = nodes[e.pos[k][e.width - 1]];
    }
    if (A == B) break;
    const int lo = A < B ? A : B;
    const int hi = A < B ? B : A;
    const int d = A > B ? 1 : 0;
    const int side = border ? d + 2 : d;
    const int key = face_type * 8 + k;
    hash_state& h = hash_tables[FEATURE_TABLE];
    hash_storage_set& s = hash_temp_arrays[FEATURE_TABLE];
    const int bucket = lo % h.bucket_count;
    int last = -1;
    int off = s.table[static_cast<size_t>(bucket)];
    for (; off != -1; off = s.mem[static_cast<size_t>(off + R_NEXT)]) {
      if (s.mem[static_cast<size_t>(off + R_HI)] == hi) break;
      last = off;
    }
    if (off == -1) {
      const int rec = hash_pop_record(FEATURE_TABLE);
      if (rec < 0) return -1;
      int32_t* r = &hash_temp_arrays[FEATURE_TABLE].mem[static_cast<size_t>(rec)];
      r[R_HI] = hi;
      r[R_SIDE] = side;
      r[R_FACE] = face;
      r[R_KEY] = key;
      r[R_NEXT] = -1;
      if (last == -1) s.table[static_cast<size_t>(bucket)] = rec;
      else s.mem[static_cast<size_t>(last + R_NEXT)] = rec;
      continue;
    }
    int32_t* r = &s.mem[static_cast<size_t>(off)];
    const bool other_border = r[R_SIDE] >= 2;
    const int other_type = (!other_border && b.nsided_mode) ? NSIDED : r[R_KEY] / 8;
    const float* theirs = (other_border ? F_bordnorm : F_regnorm)[normal_slot(other_type)][r[R_FACE]];
    double a[3] = {own[0], own[1], own[2]};
    if ((r[R_SIDE] & 1) == d)
      for (double& x : a) x = -x;
    const double cosine = a[0] * theirs[0] + a[1] * theirs[1] + a[2] * theirs[2];
    double angle = cosine > 1.0 ? 0.0 : (cosine < -1.0 ? std::numbers::pi : std::acos(cosine));
    angle *= 57.29577951;
    if (angle < static_cast<double>(b.angle)) {
      const int next = r[R_NEXT];
      if (last == -1) s.table[static_cast<size_t>(bucket)] = next;
      else s.mem[static_cast<size_t>(last + R_NEXT)] = next;
      hash_push_record(off, FEATURE_TABLE);
    }
  }
  return 1;
}

// An edge record left in the hash, read back for the feature elements.
struct EdgeRec {
  int side, face, type, k;
};

// The nodes of a recorded edge (2 or 3, end-middle-end); 0 when its face is gone.
int edge_nodes(const Build& b, const EdgeRec& e, int* out) {
  int nodes[NSIDED_MAX_SIDES + 8];
  const bool border = e.side >= 2;
  const int m = face_nodes(b, border, e.type, e.face, nodes);
  if (m < 3) return 0;
  if (e.type == NSIDED) {
    out[0] = nodes[e.k];
    out[1] = nodes[(e.k + 1) % m];
    return 2;
  }
  const FaceEdges& fe = kEdges[e.type - TRIA3];
  for (int j = 0; j < fe.width; ++j) out[j] = nodes[fe.pos[e.k][j]];
  return fe.width;
}

void store_params(PART& p, float angle, int mode, float value) {
  p.feature_params[0] = std::bit_cast<int32_t>(angle);
  p.feature_params[1] = mode;
  p.feature_params[2] = std::bit_cast<int32_t>(value);
}

void zero_features(PART& p) {
  p.num_feature_nodes = 0;
  for (int& n : p.num_feature_elems) n = 0;
}

// The records left in the hash become feature elements; then the part's own points and
// bars. -1 on an allocation failure (the part then has no feature lines).
int make_feature_elements(const Build& b, float angle, int mode, float value) {
  PART& p = *b.p;
  const int slot = b.slot;
  std::vector<EdgeRec> recs;
  try {
    const hash_state& h = hash_tables[FEATURE_TABLE];
    const hash_storage_set& s = hash_temp_arrays[FEATURE_TABLE];
    for (int bucket = 1; bucket <= p.nnode && bucket < h.bucket_count; ++bucket) {
      for (int off = s.table[static_cast<size_t>(bucket)]; off != -1; off = s.mem[static_cast<size_t>(off + R_NEXT)]) {
        const int32_t* r = &s.mem[static_cast<size_t>(off)];
        EdgeRec e;
        e.side = r[R_SIDE];
        e.face = r[R_FACE];
        e.type = (e.side < 2 && b.nsided_mode) ? NSIDED : r[R_KEY] / 8;
        e.k = r[R_KEY] - e.type * 8;
        recs.push_back(e);
      }
    }
  } catch (const std::bad_alloc&) {
    VARNIX_ERROR(ERR_MEMORY, "Allocating feature edge list");
    return -1;
  }
  // Own points and bars (for a block of bar cells, its present cells).
  int own[NUM_FEATURE_TYPES] = {0, 0, 0};
  if (b.structured) {
    if (p.cell_type == BAR2) own[BAR2] = p.num_cells;
  } else {
    for (int t = 0; t < NUM_FEATURE_TYPES; ++t)
      if (p.ele_con[t]) own[t] = p.num_elems[t];
  }
  int counts[NUM_FEATURE_TYPES] = {0, 0, 0};
  for (const EdgeRec& e : recs) {
    const bool quadratic = e.type == TRIA6 || e.type == QUAD8;
    ++counts[quadratic ? BAR3 : BAR2];
  }
  int edge_counts[NUM_FEATURE_TYPES] = {counts[0], counts[1], counts[2]};
  for (int t = 0; t < NUM_FEATURE_TYPES; ++t) counts[t] += own[t];
  zero_features(p);
  int total = 0;
  for (int t = 0; t < NUM_FEATURE_TYPES; ++t) {
    if (counts[t] > 0 && inpart_alloc(slot, ELEFEAT, t, counts[t], nodes_per_element[t], 1) < 0) return -1;
    total += counts[t];
  }
  if (total > 0 && inpart_alloc(slot, FEATMAP_ELEM, 0, total, 1, 1) < 0) return -1;
  for (int t = 0; t < NUM_FEATURE_TYPES; ++t) p.num_feature_elems[t] = counts[t];
  store_params(p, angle, mode, value);
  if (feature_temp_array(0, 0, p.nnode + 1, 1) < 0) {
    std::printf("E> Error allocating for F_flag array\n");
    zero_features(p);
    return -1;
  }
  const int offset[NUM_FEATURE_TYPES] = {0, counts[0], counts[0] + counts[1]};
  int filled[NUM_FEATURE_TYPES] = {0, 0, 0};
  int border_offset[NUM_BORDER_TYPES] = {};
  for (int t = 1; t < NUM_BORDER_TYPES; ++t) border_offset[t] = border_offset[t - 1] + p.num_border_elems[t - 1];
  for (const EdgeRec& e : recs) {
    int nodes[3];
    const int w = edge_nodes(b, e, nodes);
    const int ft = w == 3 ? BAR3 : BAR2;
    if (w == 0 || filled[ft] >= edge_counts[ft]) continue;
    int32_t* row = p.ele_con_feature[ft][filled[ft]];
    for (int j = 0; j < w; ++j) {
      row[j] = nodes[j];
      F_flag[static_cast<size_t>(nodes[j])] = 1;
    }
    int pt = e.type, pe = e.face;
    if (e.side >= 2) {
      int bt = 0, be = 0;
      if (get_border_parent(&p, border_offset[e.type] + e.face, &bt, &be) > 0) {
        pt = bt;
        pe = be;
      }
    }
    set_feature_parent(&p, offset[ft] + filled[ft], pt, pe);
    ++filled[ft];
  }
  // A face that went missing since it was filed leaves its place unused: close the gap.
  for (int t = 1; t < NUM_FEATURE_TYPES; ++t)
    if (filled[t] < edge_counts[t]) {
      // Own elements follow directly after the edges that were written.
      counts[t] -= edge_counts[t] - filled[t];
      edge_counts[t] = filled[t];
    }
  for (int t = 0; t < NUM_FEATURE_TYPES; ++t) {
    for (int i = 0; i < own[t]; ++i) {
      int32_t cell[8];
      int w = 0;
      const int32_t* nodes = nullptr;
      if (element_nodes(slot, b.structured ? BAR2 : t, i, cell, &w, &nodes) != 1) continue;
      int32_t* row = p.ele_con_feature[t][filled[t]];
      for (int j = 0; j < w; ++j) {
        row[j] = nodes[j];
        F_flag[static_cast<size_t>(nodes[j])] = 1;
      }
      set_feature_parent(&p, offset[t] + filled[t], t, i);
      ++filled[t];
    }
  }
  // Parents are kept at running positions over the counts; when elements were left out
  // (a missing face, an absent cell, a bad row) the later types move up to close the gap.
  int run = 0;
  for (int t = 0; t < NUM_FEATURE_TYPES; ++t) {
    for (int i = 0; i < filled[t]; ++i) {
      const size_t from = static_cast<size_t>(offset[t] + i);
      const size_t to = static_cast<size_t>(run + i);
      if (from != to) {
        p.elem_feature_parent_el[to] = p.elem_feature_parent_el[from];
        p.elem_feature_parent_type[to] = p.elem_feature_parent_type[from];
      }
    }
    run += filled[t];
    p.num_feature_elems[t] = filled[t];
  }
  int marked = 0;
  for (int n = 1; n <= p.nnode; ++n)
    if (F_flag[static_cast<size_t>(n)]) ++marked;
  if (marked == 0) return 1;
  if (inpart_alloc(slot, FEATMAP, 0, marked + 1, 1, 1) < 0) {
    zero_features(p);
    return -1;
  }
  if (feature_temp_array(1, 0, p.nnode + 1, 0) < 0) {
    std::printf("E> Error allocating for F_tran array\n");
    zero_features(p);
    return -1;
  }
  int next = 0;
  for (int n = 1; n <= p.nnode; ++n) {
    if (F_flag[static_cast<size_t>(n)]) {
      ++next;
      F_tran[static_cast<size_t>(n)] = next;
      p.feature_map[static_cast<size_t>(next)] = n;
    }
  }
  for (int t = 0; t < NUM_FEATURE_TYPES; ++t)
    for (int i = 0; i < p.num_feature_elems[t]; ++i) {
      int32_t* row = p.ele_con_feature[t][i];
      for (int j = 0; j < nodes_per_element[t]; ++j) row[j] = F_tran[static_cast<size_t>(row[j])];
    }
  p.num_feature_nodes = marked;
  return 1;
}

}  // namespace

void set_feature_parent(PART* record, int index, int type_code, int elem) {
  if (record != nullptr)
    set_element_parent(record->elem_feature_parent_el, record->elem_feature_parent_type, index, type_code, elem);
}

int get_feature_parent(const PART* record, int index, int* type_code, int* elem) {
  if (record == nullptr) return -1;
  return get_element_parent(record->elem_feature_parent_el, record->elem_feature_parent_type, record->num_feature_elems,
                            NUM_FEATURE_TYPES, index, type_code, elem);
}

float feature_param_angle(const PART* record) {
  return record ? std::bit_cast<float>(record->feature_params[0]) : 0.0f;
}
float feature_param_value(const PART* record) {
  return record ? std::bit_cast<float>(record->feature_params[2]) : 0.0f;
}

void build_part_features(int slot, float feature_angle, int mode, float value) {
  PART* rec = part_at(slot);
  if (rec == nullptr || slot == SPECIAL_SLOT || rec->nnode <= 0 || !rec->coords) return;
  PART& p = *rec;
  if (p.coords->size() < 3 || (*p.coords)[0].size() < static_cast<size_t>(p.nnode) + 1 ||
      (*p.coords)[1].size() < static_cast<size_t>(p.nnode) + 1 ||
      (*p.coords)[2].size() < static_cast<size_t>(p.nnode) + 1)
    return;
  Build b;
  b.slot = slot;
  b.p = &p;
  b.nsided_mode = p.nsided_as_polygons != 0;
  b.structured = p.structured_kind != 0;
  b.mode = mode;
  b.value = value;
  // The displacement is taken only from a vector with node values on this part.
  if (value != 0.0f && mode >= 0 && static_cast<size_t>(mode) < p.va.size() && p.va[static_cast<size_t>(mode)] &&
      p.va[static_cast<size_t>(mode)]->rn &&
      p.va[static_cast<size_t>(mode)]->rn->vec.size() >= static_cast<size_t>(p.nnode) + 1)
    b.disp = p.va[static_cast<size_t>(mode)]->rn->vec.data();
  b.angle = feature_angle;
  auto stop = [] {};
  const bool volume = p.dimension_state == 0;
  if (volume) {
    if (p.num_border_nodes == 0 && build_border_hash(slot) < 0) {
      stop();
      return;
    }
    if (face_normals(b, true) < 0) {
      stop();
      return;
    }
  }
  const bool region_normals = !(b.structured && p.cell_type != QUAD4);
  if (region_normals && face_normals(b, false) < 0) {
    stop();
    return;
  }
  if (init_hash_table(FEATURE_TABLE, p.nnode + 1, REC_LEN) == nullptr) {
    std::printf("E> Error setting up feature hash table\n");
    stop();
    return;
  }
  for (int pass = 0; pass < (volume ? 2 : 1); ++pass) {
    const bool border = pass == 1;
    if (!border && !region_normals) continue;
    for (int type : pass_types(b, border)) {
      const int n = face_count(b, border, type);
      for (int f = 0; f < n; ++f) {
        if (file_face_edges(b, border, type, f) < 0) {
          VARNIX_ERROR(ERR_MEMORY, "Allocating feature hash record");
          stop();
          return;
        }
      }
    }
  }
  if (make_feature_elements(b, feature_angle, mode, value) < 0) zero_features(p);
}

}  // namespace varnix
