/*
 * Sorts parts by dimension, measures their smallest volume element, and finds and drops elements
 * whose values are undefined. In dimension_state, 0 stands for a volume, 1 for lines and flat
 * surfaces, and 2 for surfaces not shown to be flat. The two value passes share one element walk
 * and meet in the has_defined and has_undefined flags: the scan sets them, and the removal acts
 * only when both are set, so the scan must run first. Node numbers start at 1, element numbers at
 * 0.
 */
#include "server/store/classification.h"

#include <algorithm>
#include <cmath>

#include "server/core/utils.h"
#include "server/store/block_model.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/variables.h"

namespace varnix {

// Counts the axes that are one node thick. Counts of 5, 1 and 9 give state 2 with free axes 0 and
// 2, in ascending order. When all three axes have one node, neither field is written.
void classify_block_dimension(int slot) {
  PART* p = part_at(slot);
  if (p == nullptr) return;
  int flat = 0;
  for (const auto& ax : p->ijk)
    if (ax.count == 1) ++flat;
  if (flat == 0) {
    p->dimension_state = 0;
    p->free_axes[0] = p->free_axes[1] = -1;
  } else if (flat == 1) {
    p->dimension_state = 2;
    int n = 0;
    for (int a = 0; a < 3; ++a)
      if (p->ijk[a].count != 1) p->free_axes[n++] = a;
  } else if (flat == 2) {
    p->dimension_state = 1;
    for (int a = 0; a < 3; ++a)
      if (p->ijk[a].count != 1) p->free_axes[0] = a;
    p->free_axes[1] = -1;
  }
}

// The normal is the cross product of two triangle edges, so its length is twice the triangle's
// area. The result is scaled until the chosen component is 1 or -1, not to unit length. Points
// (0,0,3), (2,0,3), (0,2,3) give v = (0, 0, 4, -12) and the plane (0, 0, 1, -3). Returns -1 for
// collinear or coincident points.
int plane_from_three_points(const float pt[9], float plane[4]) {
  const float x1 = pt[0], y1 = pt[1], z1 = pt[2];
  const float x2 = pt[3], y2 = pt[4], z2 = pt[5];
  const float x3 = pt[6], y3 = pt[7], z3 = pt[8];
  float v[4];
  v[0] = y1 * (z2 - z3) + y2 * (z3 - z1) + y3 * (z1 - z2);
  v[1] = z1 * (x2 - x3) + z2 * (x3 - x1) + z3 * (x1 - x2);
  v[2] = x1 * (y2 - y3) + x2 * (y3 - y1) + x3 * (y1 - y2);
  v[3] = -x1 * (y2 * z3 - y3 * z2) - x2 * (y3 * z1 - z3 * y1) - x3 * (z2 * y1 - y2 * z1);
  const float tiny = 10.0f * machine_epsilon;
  // Rounding residue must become an exact zero, since the divisor choice below tests against 0.
  for (float& c : v)
    if (std::fabs(c) <= tiny) c = 0.0f;
  // The divisor is chosen by a chain of comparisons, not as the largest of the three: nz
  // is only compared when ny was taken over nx.
  float div = 0.0f;
  if (v[0] != 0.0f) {
    div = v[0];
    if (v[1] != 0.0f && std::fabs(v[1]) > std::fabs(v[0])) {
      div = v[1];
      if (v[2] != 0.0f && std::fabs(v[2]) > std::fabs(v[1])) div = v[2];
    }
  } else if (v[1] != 0.0f) {
    div = v[1];
    if (v[2] != 0.0f && std::fabs(v[2]) > std::fabs(v[1])) div = v[2];
  } else if (v[2] != 0.0f) {
    div = v[2];
  } else {
    return -1;
  }
  // Dividing by the magnitude keeps the direction of the normal.
  const float m = std::fabs(div);
  for (int i = 0; i < 4; ++i) plane[i] = v[i] / m;
  return 1;
}

namespace {
bool has_elems_in(const PART& p, int first, int last) {
  for (int t = first; t <= last; ++t)
    if (p.num_elems[t] != 0) return true;
  return false;
}

// Row entry 0 is not a node, so a row of size s holds nodes 1 to s - 1. On failure, out may be
// partly written.
bool node_xyz(const PART& p, int n, float* out) {
  if (!p.coords || p.coords->size() < 3) return false;
  for (int a = 0; a < 3; ++a) {
    const auto& row = (*p.coords)[static_cast<size_t>(a)];
    if (n < 1 || static_cast<size_t>(n) >= row.size()) return false;
    out[a] = row[static_cast<size_t>(n)];
  }
  return true;
}
// The size of one element by its bounding box; 0 when its x extent is within eps.
float element_box_size(const PART& p, const int32_t* nodes, int count, float eps) {
  float lo[3] = {}, hi[3] = {};
  for (int k = 0; k < count; ++k) {
    float xyz[3];
    if (!node_xyz(p, nodes[k], xyz)) return 0.0f;
    for (int a = 0; a < 3; ++a) {
      lo[a] = k == 0 ? xyz[a] : std::min(lo[a], xyz[a]);
      hi[a] = k == 0 ? xyz[a] : std::max(hi[a], xyz[a]);
    }
  }
  float size = 0.0f;
  if (count < 1 || std::fabs(hi[0] - lo[0]) <= eps) return size;
  size = std::fabs(hi[0] - lo[0]);
  // Extents within eps are passed over, so a flat direction does not set the size: extents 4, 0
  // and 2 give 2.
  for (int a = 1; a < 3; ++a) {
    const float e = std::fabs(hi[a] - lo[a]);
    if (e > eps && e < size) size = e;
  }
  return size;
}
}  // namespace

// Returns -1 when there is no part or no element measures above eps.
float part_min_volume_element_size(int slot, float eps) {
  const PART* p = part_at(slot);
  if (p == nullptr) return -1.0f;
  float best = -1.0f;
  int32_t buffer[8];
  for (int t = FIRST_3D_TYPE; t <= LAST_3D_TYPE; ++t) {
    int elements = p->num_elems[t];
    // A block has cells of one type only, counted in num_cells rather than num_elems.
    if (p->structured_kind != 0) elements = t == p->cell_type ? p->num_cells : 0;
    for (int e = 0; e < elements; ++e) {
      int count = 0;
      const int32_t* nodes = nullptr;
      // Absent cells of a block and rows that do not hold a whole element are skipped.
      if (element_nodes(slot, t, e, buffer, &count, &nodes) < 1) continue;
      const float size = element_box_size(*p, nodes, count, eps);
      if (size > eps && (best < 0.0f || size < best)) best = size;
    }
  }
  return best;
}

// Volumes and pure line parts are settled by element type or block axes. What remains is a
// surface, which is flat when its nodes lie on one plane.
void classify_part_dimension(int slot) {
  PART* p = part_at(slot);
  if (p == nullptr) return;
  if (p->structured_kind == 0) {
    if (has_elems_in(*p, FIRST_3D_TYPE, LAST_3D_TYPE)) {
      p->dimension_state = 0;
      return;
    }
    if (has_elems_in(*p, 0, 2) && !has_elems_in(*p, 3, 14)) {
      p->dimension_state = 1;
      return;
    }
  } else {
    classify_block_dimension(slot);
    if (p->dimension_state != 2) return;
  }
  if (model_is_2d) {
    p->dimension_state = 1;
    return;
  }
  if (p->structured_kind != 0 && p->num_cells == 0) {
    p->dimension_state = 2;
    return;
  }
  float plane[4];
  bool found = false;
  float pts[9];
  if (p->nnode > 0 && node_xyz(*p, 1, pts)) {
    // Node 1 is paired with successive neighbours until three points span a plane. If nodes 1 to 4
    // lie on a line and 5 does not, the pairs (2,3) and (3,4) fail and (4,5) succeeds.
    for (int b = 2; b <= p->nnode - 1 && !found; ++b) {
      if (!node_xyz(*p, b, pts + 3) || !node_xyz(*p, b + 1, pts + 6)) break;
      found = plane_from_three_points(pts, plane) > 0;
    }
  }
  if (!found) {
    p->dimension_state = 2;
    return;
  }
  // Every node held by all three rows is tested (the rows were checked by node_xyz
  // above), in stretches whose test the compiler vectorises: the plane is a pass over
  // millions of nodes on every surface part that a build or a cut makes.
  const auto& rows = *p->coords;
  const float* xs = rows[0].data();
  const float* ys = rows[1].data();
  const float* zs = rows[2].data();
  const size_t held = std::min({rows[0].size(), rows[1].size(), rows[2].size()});
  const long last = std::min(static_cast<long>(p->nnode), static_cast<long>(held) - 1);
  const float a = plane[0], b = plane[1], c = plane[2], d = plane[3];
  constexpr long STRETCH = 4096;
  for (long first = 1; first <= last; first += STRETCH) {
    const long end = std::min(last + 1, first + STRETCH);
    bool off = false;
    // The normal is at least 1 long, so this residual is never less than the true distance, apart
    // from rounding. The loop has no early exit; leaving is decided once per stretch.
    for (long n = first; n < end; ++n) off |= std::fabs(a * xs[n] + b * ys[n] + c * zs[n] + d) > PLANE_TOLERANCE;
    if (off) {
      p->dimension_state = 2;
      return;
    }
  }
  p->dimension_state = 1;
}

namespace {
// The first component of node value n, or nullptr when out of the array.
const float* node_first(const PVAR_NODES& nv, int type, int n) {
  if (n < 1) return nullptr;
  const size_t i = static_cast<size_t>(n);
  switch (type) {
    case SCALAR: return i < nv.sca.size() ? &nv.sca[i] : nullptr;
    case VECTOR: return i < nv.vec.size() ? &nv.vec[i][0] : nullptr;
    case TENSOR: return i < nv.ten.size() ? &nv.ten[i][0] : nullptr;
    default: return nullptr;
  }
}
const float* elem_first(const PVAR_ELEM_BLOCK& b, int type, int e) {
  if (e < 0) return nullptr;
  switch (type) {
    case SCALAR: return e < b.sca.rows ? &b.sca[e][0] : nullptr;
    case VECTOR: return e < b.vec.rows ? &b.vec[e][0][0] : nullptr;
    case TENSOR: return e < b.ten.rows ? &b.ten[e][0][0] : nullptr;
    default: return nullptr;
  }
}

// Calls fn(type, element, nodes, count) for each element the scans walk; stops when fn
// returns false.
template <class Fn>
void walk_elements(int slot, const PART& p, Fn fn) {
  // Cells for which block_elem_nodes returns a negative value are not passed to fn.
  if (p.structured_kind != 0) {
    int nodes[8];
    const int n = p.cell_type == HEXA8 ? 8 : p.cell_type == QUAD4 ? 4 : 2;
    for (int e = 0; e < p.num_cells; ++e) {
      if (block_elem_nodes(slot, p.cell_type, e, nodes, 0) < 0) continue;
      if (!fn(p.cell_type, e, nodes, n)) return;
    }
    return;
  }
  for (int t = 0; t < NSIDED; ++t) {
    if (!p.ele_con[t]) continue;
    const auto& con = *p.ele_con[t];
    const int n = nodes_per_element[t];
    for (int e = 0; e < p.num_elems[t] && e < con.rows; ++e) {
      if (con.cols < n) break;
      if (!fn(t, e, con[e], n)) return;
    }
  }
}
}  // namespace

// For a node variable only nodes used by a walked element count. Vectors and tensors are judged by
// their first component. Both flags stay 0 when no value is found.
void scan_part_var_defined(int slot, int v) {
  PART* p = part_at(slot);
  int loc = -1;
  if (p == nullptr || !var_on_part(p, v, &loc)) return;
  const FVAR* f = var_entry(v);
  if (f == nullptr) return;
  PVAR& pv = *p->va[static_cast<size_t>(v)];
  pv.has_defined = pv.has_undefined = 0;
  auto note = [&](const float* x) {
    if (x == nullptr) return;
    if (*x == undef_value) pv.has_undefined = 1;
    else pv.has_defined = 1;
  };
  walk_elements(slot, *p, [&](int t, int e, const int32_t* nodes, int n) {
    if (loc == PER_NODE) {
      for (int i = 0; i < n; ++i) note(node_first(*pv.rn, f->type, nodes[i]));
    } else {
      note(elem_first(pv.re->type[static_cast<size_t>(t)], f->type, e));
    }
    // Once both flags are set, further elements cannot change the result.
    return !(pv.has_defined && pv.has_undefined);
  });
}

namespace {
// Moves the kept rows forward in place and in order; w never passes r, so no unread row is
// overwritten. Keep flags 1, 0, 1, 1 move rows 2 and 3 to 1 and 2. The array does not shrink.
template <class T>
void compact_rows(FastArray2<T>& b, const std::vector<int>& keep, int count) {
  if (b.empty()) return;
  int w = 0;
  for (int r = 0; r < count && r < b.rows; ++r) {
    if (!keep[static_cast<size_t>(r)]) continue;
    if (w != r) std::copy(b[r], b[r] + b.cols, b[w]);
    ++w;
  }
}
void compact_block(PVAR_ELEM_BLOCK& b, const std::vector<int>& keep, int count) {
  compact_rows(b.sca, keep, count);
  compact_rows(b.vec, keep, count);
  compact_rows(b.ten, keep, count);
}
}  // namespace

// For a node variable, one undefined node is enough to drop an element. A part with only undefined
// values keeps all its elements, because has_defined is then 0. Nodes are not removed.
void remove_undefined_elements(int slot, int v) {
  PART* p = part_at(slot);
  int loc = -1;
  // A block's cells are numbered by position; dropping some would renumber the others.
  if (p == nullptr || p->structured_kind != 0 || !var_on_part(p, v, &loc)) return;
  const FVAR* f = var_entry(v);
  if (f == nullptr) return;
  PVAR& pv = *p->va[static_cast<size_t>(v)];
  if (!pv.has_defined || !pv.has_undefined) return;
  std::vector<int> keep[NSIDED];
  bool any = false;
  try {
    // All flags are allocated before anything is changed, so running out of memory leaves the part
    // as it was.
    for (int t = 0; t < NSIDED; ++t) keep[t].assign(static_cast<size_t>(std::max(p->num_elems[t], 0)), 1);
  } catch (const std::bad_alloc&) {
    return;
  }
  walk_elements(slot, *p, [&](int t, int e, const int32_t* nodes, int n) {
    bool undef = false;
    if (loc == PER_NODE) {
      for (int i = 0; i < n && !undef; ++i) {
        const float* x = node_first(*pv.rn, f->type, nodes[i]);
        undef = x != nullptr && *x == undef_value;
      }
    } else {
      const float* x = elem_first(pv.re->type[static_cast<size_t>(t)], f->type, e);
      undef = x != nullptr && *x == undef_value;
    }
    if (undef) {
      keep[t][static_cast<size_t>(e)] = 0;
      any = true;
    }
    return true;
  });
  if (!any) return;
  for (int t = 0; t < NSIDED; ++t) {
    const int count = p->num_elems[t];
    if (count <= 0 || !p->ele_con[t]) continue;
    int kept = 0;
    for (int e = 0; e < count; ++e) kept += keep[t][static_cast<size_t>(e)];
    if (kept == count) continue;
    compact_rows(p->ele_con[t].writable(), keep[t], count);
    auto& ids = p->eleid[t];
    if (!ids.empty()) {
      int w = 0;
      for (int e = 0; e < count && static_cast<size_t>(e) < ids.size(); ++e)
        if (keep[t][static_cast<size_t>(e)]) ids[static_cast<size_t>(w++)] = ids[static_cast<size_t>(e)];
    }
    // Every value record of the part follows its elements, whatever its variable.
    for (auto& rec : p->va) {
      if (!rec) continue;
      if (rec->re) compact_block(rec->re->type[static_cast<size_t>(t)], keep[t], count);
      if (rec->ie) compact_block(rec->ie->type[static_cast<size_t>(t)], keep[t], count);
    }
    // The arrays keep their old length, so this count is what marks the rows still in use.
    p->num_elems[t] = kept;
  }
  // The element numbering changed: neighbour maps and border data must be rebuilt.
  p->elem_maps_built = 0;
  p->nsided_maps_built = 0;
  p->border_match_built = 0;
  // Undefined element values left with their elements; undefined node values are still in the node
  // array.
  if (loc == PER_ELEM) pv.has_undefined = 0;
}

}  // namespace varnix
