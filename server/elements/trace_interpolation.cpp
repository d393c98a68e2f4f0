/*
 * Interpolates the listed scalars and vectors, or one driving vector, at a point that has already
 * been located in an element. The point arrives as a part slot, element, type and node weights,
 * and nearly every value passes through add_weighted or an element cell before it is stored or
 * scaled. The first time level pairs node list level 0 with the part's va values, the second pairs
 * level 1 with vb, and time_weights blends them. Skin variants read the skin part's own cells
 * instead. trace_orient_vectors stands apart: it carries a direction perpendicular to the velocity
 * from one trace point to the next.
 */
#include "server/elements/trace_interpolation.h"

#include <cmath>

#include "server/elements/point_in_element.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/pvar_cells.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

// The element's node list at a level (entry 0 = local node 1), or count 0 when it cannot
// be had.
struct NodeList {
  // The array counts from 0 while local nodes and weights count from 1, so local node i is nodes[i
  // - 1] and goes with w[i].
  int nodes[MAX_ELEMENT_NODES] = {};
  int n = 0;
};

// A gather that returns zero or a negative count becomes n = 0, which value_at treats as no value
// for per-node variables. Per-element variables never look at the list.
NodeList element_list(PART* p, int level, int e, int t) {
  NodeList l;
  const int n = gather_element_nodes(p, level, e, t, l.nodes, nullptr);
  l.n = n > 0 ? n : 0;
  return l;
}

// Row e of the skin part's cells of type t, by node number.
NodeList skin_cell_list(const PART* skin, int e, int t) {
  // Each early return hands back the empty list, so the caller needs only to test n. The type is
  // checked first because it indexes ele_con and nodes_per_element.
  NodeList l;
  if (t < FIRST_1D_TYPE || t > LAST_3D_TYPE) return l;
  const FastArray2<int32_t>* con = skin->ele_con[t].get();
  const int n = nodes_per_element[t];
  if (con == nullptr || e < 0 || e >= skin->num_elems[t] || e >= con->rows || con->cols < n) return l;
  for (int j = 0; j < n; ++j) l.nodes[j] = (*con)[e][j];
  l.n = n;
  return l;
}

int var_type(int v) {
  const FVAR* f = var_entry(v);
  return f == nullptr ? -1 : f->type;
}

// Adds the weighted node values (width components) of the listed nodes to acc, in float;
// false when a node's value is not held. index(i) gives the cell of local node i.
template <class Index>
bool add_weighted(const PVAR_NODES* rn, int type, int width, int n, const double* w, Index index, float* acc) {
  // Weights are 1-based: w[0] is never read. The sum is kept in float, each double weight being
  // narrowed before it multiplies.
  for (int i = 1; i <= n; ++i) {
    const float* c = pvar_node_cell(rn, type, index(i));
    // Stopping here leaves acc with the nodes summed so far, so a caller must clear or drop the
    // result when false comes back.
    if (c == nullptr) return false;
    const float wi = static_cast<float>(w[i]);
    for (int k = 0; k < width; ++k) acc[k] += wi * c[k];
  }
  return true;
}

// The value of v (width 1 or 3) at the point from its values in pv: weighted node values
// by node number, or the element's own value. false when pv does not hold what is read.
bool value_at(const PVAR* pv, int type, int location, const NodeList& l, const double* w, int etype, int e,
              float* out) {
  // Any type other than VECTOR is read as one component, and only that many entries of out are
  // cleared and filled.
  const int width = type == VECTOR ? 3 : 1;
  for (int k = 0; k < width; ++k) out[k] = 0.0f;
  if (pv == nullptr) return false;
  if (location == PER_NODE) {
    if (l.n == 0) return false;
    return add_weighted(
        pv->rn.get(), type, width, l.n, w, [&](int i) { return l.nodes[i - 1]; }, out);
  }
  // An element value holds for the whole element, so the weights play no part.
  if (location == PER_ELEM) {
    const float* c = pvar_elem_cell(pv->re.get(), type, etype, e);
    if (c == nullptr) return false;
    for (int k = 0; k < width; ++k) out[k] = c[k];
    return true;
  }
  return false;
}

void write_scalar(const TraceValueLists& L, int i, int point, float v) { L.scalar_out[i][point] = v; }
void write_vector(const TraceValueLists& L, int i, int point, const float* v) {
  for (int k = 0; k < 3; ++k) L.vector_out[i][point][static_cast<size_t>(k)] = v[k];
}

// Each listed variable through one reader: read(v, out) fills out (1 or 3 floats) and the
// result is stored at the point.
template <class Read>
void each_listed(const TraceValueLists& L, int point, Read read) {
  // The buffer is cleared for each variable, so a reader that returns without writing stores 0 at
  // the point rather than the previous variable's value.
  for (int i = 0; i < L.nscalars; ++i) {
    float v[3] = {0, 0, 0};
    read(L.scalars[i], SCALAR, v);
    write_scalar(L, i, point, v[0]);
  }
  for (int i = 0; i < L.nvectors; ++i) {
    float v[3] = {0, 0, 0};
    read(L.vectors[i], VECTOR, v);
    write_vector(L, i, point, v);
  }
}

void scale_out(float* out, const float* value, float cx, float cy, float cz, float f1, float f2) {
  // With value 2, c 0.5, f1 3 and f2 10 a component becomes 10 * 2 * 0.5 * 3 = 30.
  const float c[3] = {cx, cy, cz};
  for (int k = 0; k < 3; ++k) out[k] = f2 * value[k] * c[k] * f1;
}

// The time weights of levels 0 and 1; equal times give level 0 alone instead of a
// division by zero.
void time_weights(float time0, float time1, float time, float* a0, float* a1) {
  // For time0 = 1, time1 = 3 and time = 1.5 the weights are 0.75 and 0.25. They sum to 1, and a
  // time outside the two levels extrapolates, since nothing clamps them.
  if (time0 == time1) {
    *a0 = 1.0f;
    *a1 = 0.0f;
    return;
  }
  *a0 = (time - time1) / (time0 - time1);
  *a1 = (time0 - time) / (time0 - time1);
}

}  // namespace

void trace_interp_vars(int s, int e, int t, int point, const double* w, const TraceValueLists& L) {
  // An unlocated point returns before each_listed, so the stored outputs keep their old values; a
  // located point always has each listed entry written.
  if (s == -1 || e == -1 || t == -1) return;
  PART* p = part_at(s);
  if (p == nullptr) return;
  const NodeList l = element_list(p, 0, e, t);
  each_listed(L, point, [&](int v, int type, float* out) {
    int location = -1;
    if (!var_on_part(p, v, &location)) return;
    if (!value_at(pvar_of(p->va, v), type, location, l, w, t, e, out))
      for (int k = 0; k < 3; ++k) out[k] = 0.0f;
  });
}

void trace_interp_vars_transient(int s0, int e0, int t0, const double* w0, float time0, int s1, int e1, int t1,
                                 float time1, const double* w1, float time, int point, const TraceValueLists& L,
                                 int located0, int located1) {
  // A level that was not located gets a null part and an empty list, and is passed over below. If
  // neither was located, every listed value at the point is stored as 0.
  PART* p0 = located0 ? part_at(s0) : nullptr;
  PART* p1 = located1 ? part_at(s1) : nullptr;
  const NodeList l0 = p0 ? element_list(p0, 0, e0, t0) : NodeList{};
  const NodeList l1 = p1 ? element_list(p1, 1, e1, t1) : NodeList{};
  float a0 = 0.0f, a1 = 1.0f;
  // With one level located, that level takes the full weight and the times are ignored; blending
  // needs both.
  if (located0 && located1) time_weights(time0, time1, time, &a0, &a1);
  else if (located0) a0 = 1.0f, a1 = 0.0f;
  each_listed(L, point, [&](int v, int type, float* out) {
    const FVAR* f = var_entry(v);
    // Markers for undefined values are looked for only when the variable says it has some;
    // otherwise the comparisons with undef_value are skipped.
    const bool aware = f != nullptr && f->any_undef != 0;
    const int width = type == VECTOR ? 3 : 1;
    auto undefined = [&](PVAR* pv) {
      for (int k = 0; k < width; ++k) out[k] = undef_value;
      pv->has_undefined = 1;
    };
    // One level's share: its weighted (or element) value times the level's time weight,
    // unless the values are undefined there (for level 1 also when level 0 left the output
    // undefined).
    auto level = [&](PVAR* pv, int location, const NodeList& l, const double* w, int t, int e, float a,
                     bool after_level0) {
      const float* ev = location == PER_ELEM ? pvar_elem_cell(pv->re.get(), type, t, e) : nullptr;
      // Once level 0 has left the marker in out[0], adding a share of level 1 would turn it into
      // an ordinary-looking number, so an aware variable stays undefined.
      const bool so_far = !after_level0 || out[0] != undef_value;
      const bool defined = location == PER_ELEM ? (ev != nullptr && (!aware || (ev[0] != undef_value && so_far)))
                                                : (!aware || (w[1] != undef_value && so_far));
      float val[3];
      if (defined && value_at(pv, type, location, l, w, t, e, val)) {
        // The share is added, not assigned: out starts at 0 from each_listed and collects both
        // levels.
        for (int k = 0; k < width; ++k) out[k] += a * val[k];
        pv->has_defined = 1;
      } else {
        undefined(pv);
      }
    };
    int location = -1;
    // Level 0 must run first, because level 1 inspects what it left in out. Presence is asked of
    // each level separately, as va and vb may hold different variables.
    if (p0 != nullptr && var_on_part(p0, v, &location)) level(pvar_of(p0->va, v), location, l0, w0, t0, e0, a0, false);
    if (p1 != nullptr && var_on_part_vb(p1, v, &location))
      level(pvar_of(p1->vb, v), location, l1, w1, t1, e1, a1, true);
  });
}

void trace_interp_vars_skin(int s, int e, int t, int point, const double* w, const TraceValueLists& L) {
  if (s == -1 || e == -1 || t == -1) return;
  PART* p = part_at(s);
  PART* skin = p ? p->skin.get() : nullptr;
  if (skin == nullptr || t < FIRST_1D_TYPE || t > LAST_3D_TYPE) return;
  // Reading this table relies on the type range test just above.
  const int n = nodes_per_element[t];
  each_listed(L, point, [&](int v, int type, float* out) {
    const int width = type == VECTOR ? 3 : 1;
    int location = -1;
    const bool on = var_on_part(skin, v, &location);
    PVAR* pv = pvar_of(skin->va, v);
    bool ok = false;
    // This case comes before the presence test, so the field variable is read by node number even
    // where var_on_part does not report it.
    if (type == VECTOR && v == FIELD_VAR && pv != nullptr && pv->rn) {
      // The field variable alone is held per node of the skin part.
      const NodeList l = skin_cell_list(skin, e, t);
      ok = l.n > 0 && add_weighted(
                          pv->rn.get(), type, width, n, w, [&](int i) { return l.nodes[i - 1]; }, out);
    } else if (on && location == PER_NODE) {
      // The skin keeps the current cell's values at local positions 0..n-1.
      ok = add_weighted(
          pv->rn.get(), type, width, n, w, [](int i) { return i - 1; }, out);
    } else if (on && location == PER_ELEM) {
      // Row 0 is read whatever e is: per-element skin values are taken from the current cell's
      // place, not from a row for each cell.
      const float* c = pvar_elem_cell(pv->re.get(), type, t, 0);
      ok = c != nullptr;
      for (int k = 0; ok && k < width; ++k) out[k] = c[k];
    }
    if (!ok)
      for (int k = 0; k < 3; ++k) out[k] = 0.0f;
  });
}

void vector_at_point(int s, int e, int t, int v, float* out, const double* w, float cx, float cy, float cz, float f1,
                     float f2) {
  // Leaving here, or for an unknown part or variable, keeps out as it was. A value that cannot be
  // read is different: it gives a zero vector.
  if (s == -1) return;
  PART* p = part_at(s);
  if (p == nullptr || var_type(v) < 0) return;
  int location = -1;
  var_location(v, &location);
  float val[3] = {0, 0, 0};
  if (!value_at(pvar_of(p->va, v), VECTOR, location, element_list(p, 0, e, t), w, t, e, val))
    val[0] = val[1] = val[2] = 0.0f;
  scale_out(out, val, cx, cy, cz, f1, f2);
}

void vector_at_point_time(int s0, int e0, int t0, const double* w0, float time0, int s1, int e1, int t1,
                          const double* w1, float time1, int v, float* out, float time, float cx, float cy, float cz,
                          float f1, float f2) {
  PART* p0 = part_at(s0);
  PART* p1 = part_at(s1);
  // Both parts are required; there is no fallback to a single level as in
  // trace_interp_vars_transient.
  if (p0 == nullptr || p1 == nullptr || var_type(v) < 0) return;
  int location = -1;
  var_location(v, &location);
  float a0, a1;
  time_weights(time0, time1, time, &a0, &a1);
  float v0[3], v1[3];
  // A level whose value cannot be read counts as zero but keeps its time weight, so the blend
  // shrinks towards zero instead of being dropped.
  if (!value_at(pvar_of(p0->va, v), VECTOR, location, element_list(p0, 0, e0, t0), w0, t0, e0, v0))
    v0[0] = v0[1] = v0[2] = 0.0f;
  if (!value_at(pvar_of(p1->vb, v), VECTOR, location, element_list(p1, 1, e1, t1), w1, t1, e1, v1))
    v1[0] = v1[1] = v1[2] = 0.0f;
  float val[3];
  for (int k = 0; k < 3; ++k) val[k] = a0 * v0[k] + a1 * v1[k];
  scale_out(out, val, cx, cy, cz, f1, f2);
}

void vector_at_point_skin(int s, int e, int t, int v, float* out, const double* w, float cx, float cy, float cz,
                          float f1, float f2) {
  (void)e;
  PART* p = part_at(s);
  PART* skin = p ? p->skin.get() : nullptr;
  int location = -1;
  if (skin == nullptr || t < FIRST_1D_TYPE || t > LAST_3D_TYPE || !var_on_part(skin, v, &location)) return;
  const PVAR* pv = pvar_of(skin->va, v);
  float val[3] = {0, 0, 0};
  bool ok = false;
  if (location == PER_NODE) {
    ok = add_weighted(
        pv->rn.get(), VECTOR, 3, nodes_per_element[t], w, [](int i) { return i - 1; }, val);
  } else if (location == PER_ELEM) {
    const float* c = pvar_elem_cell(pv->re.get(), VECTOR, t, 0);
    ok = c != nullptr;
    for (int k = 0; ok && k < 3; ++k) val[k] = c[k];
  }
  // Here an unreadable value leaves out untouched, where vector_at_point would write zeros.
  if (!ok) return;
  scale_out(out, val, cx, cy, cz, f1, f2);
}

// ---- Orientation vectors ----

namespace {

struct F3 {
  float x, y, z;
};
F3 operator+(F3 a, F3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
F3 operator-(F3 a, F3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
F3 operator*(float s, F3 a) { return {s * a.x, s * a.y, s * a.z}; }
float dot(F3 a, F3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
F3 cross(F3 a, F3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float length(F3 a) { return std::sqrt(dot(a, a)); }
// A zero vector stays zero rather than becoming a quotient of zeros.
F3 unit(F3 a) {
  const float l = length(a);
  return l > 0.0f ? (1.0f / l) * a : a;
}
F3 load(const float* p) { return {p[0], p[1], p[2]}; }
void store(float* p, F3 a) {
  p[0] = a.x;
  p[1] = a.y;
  p[2] = a.z;
}

}  // namespace

int trace_orient_vectors(int n, float (*rot)[3], const float* angle, const float (*velocity)[3], int fresh, float sign,
                         int first) {
  if (n <= 0) return 1;
  // The sign multiplies every velocity used, so -1 orients the run against the flow.
  F3 u = sign * load(velocity[first]);
  const float lu = length(u);
  if (lu == 0.0f) {
    for (int i = 0; i < n; ++i) store(rot[i], F3{0, 0, 0});
    return -1;
  }
  u = (1.0f / lu) * u;
  F3 b;
  const F3 r0 = load(rot[0]);
  // A continued run keeps rot[0] exactly as given and derives b from it. A zero rot[0] has no
  // direction to continue, so it is treated as a fresh start.
  if (fresh == 0 && (r0.x != 0.0f || r0.y != 0.0f || r0.z != 0.0f)) {
    b = unit(cross(r0, u));
  } else {
    // Both candidates are perpendicular to u. When x and y are nearly 0 the first would almost
    // vanish, but z is then close to 1 in size and the second has a length near 1.
    const F3 b0 = (std::fabs(u.x) > 1e-5f || std::fabs(u.y) > 1e-5f) ? F3{-u.y, u.x, 0.0f} : F3{0.0f, -u.z, u.y};
    b = unit(b0);
    store(rot[0], unit(cross(u, b)));
  }
  for (int i = 1; i < n; ++i) {
    const F3 vi = sign * load(velocity[first + i]);
    const float lv = length(vi);
    // A point at rest has no direction of its own and keeps the previous tangent, which also
    // avoids dividing by zero.
    const F3 un = lv == 0.0f ? u : (1.0f / lv) * vi;
    // Removing the part along b leaves the new tangent's projection on the plane of the old
    // tangent and the previous vector.
    const F3 pr = unit(un - dot(un, b) * b);
    const F3 prev = load(rot[i - 1]);
    // gamma and sigma turn the previous vector within that plane as the tangent turns. With u = x,
    // prev = y and a new tangent y, gamma is 0 and sigma is -1, so the vector becomes -x.
    const float gamma = dot(pr, u);
    const float sigma = -dot(pr, prev);
    F3 ri = sigma * u + gamma * prev;
    const F3 bp = dot(pr, un) * b - dot(pr, b) * (gamma * u - sigma * prev);
    u = un;
    // The angles are accumulated, so only the difference between neighbours is applied at each
    // step.
    const float theta = angle[i] - angle[i - 1];
    const float st = std::sin(theta), ct = std::cos(theta);
    // Computed before ri is overwritten, since both results need the old ri.
    const F3 bpp = st * ri + ct * bp;
    ri = ct * ri - st * bp;
    b = unit(bpp);
    store(rot[i], unit(ri));
  }
  return 1;
}

}  // namespace varnix
