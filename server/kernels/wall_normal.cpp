/*
 * The wall normal constant of one part: the integral over its border (the boundary edges
 * of a surface part, the boundary faces of a volume part) of
 *     mu (n . G . n) - p,
 * G the velocity gradient (row i the gradient of component i), n the border's unit normal
 * (the integrand is even in n, so its orientation never matters), mu the viscosity and p
 * the pressure. Passes:
 *   1. borrow: the gradient kernel differentiates a scalar into a vector variable, so the
 *      pressure's values on the part carry u, v and w in turn and the velocity's receive
 *      their gradients; both are saved first and given back bit for bit, flags included;
 *   2. the viscosity of every entry (node, or element of types bar2..hexa20 in order);
 *   3. the plane normal of a surface part's border edges, from which their normals turn;
 *   4. the border integral, per border type with its own normals and quadrature.
 */
#include "server/kernels/wall_normal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "server/core/error.h"
#include "server/core/utils.h"
#include "server/elements/element_kernels.h"
#include "server/kernels/element_values.h"
#include "server/kernels/kernel_frame.h"
#include "server/kernels/kernel_vectors.h"
#include "server/kernels/mesh_derivatives.h"
#include "server/store/borders.h"
#include "server/store/option_values.h"
#include "server/store/pvar.h"
#include "server/store/scratch_pool.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

constexpr const char* kName = "pf_normc";

// The entries of a location: nodes 0..nnode, or the elements of types bar2..hexa20 in
// order, positions counted from 0.
struct Entries {
  bool nodes = true;
  long count = 0;
  long offset[NUM_ELEMENT_TYPES] = {};
};

Entries entries_of(const PART& p, int location) {
  Entries e;
  e.nodes = location == PER_NODE;
  if (e.nodes) {
    e.count = p.nnode + 1L;
    return e;
  }
  for (int t = BAR2; t <= HEXA20; ++t) {
    e.offset[t] = e.count;
    e.count += p.num_elems[t];
  }
  return e;
}

bool has_surface_or_volume(const PART& p) {
  if (p.structured_kind != 0) return (p.cell_type == QUAD4 || p.cell_type == HEXA8) && p.num_cell_elems != 0;
  for (int t = TRIA3; t <= HEXA20; ++t)
    if (p.num_elems[t] > 0) return true;
  return false;
}

bool has_border(const PART& p) {
  for (int t = BAR2; t <= QUAD8; ++t)
    if (p.num_border_elems[t] > 0) return true;
  return false;
}

PVAR* pvar_of(PART& p, int v) {
  if (v < 0 || static_cast<size_t>(v) >= p.va.size()) return nullptr;
  return p.va[static_cast<size_t>(v)].get();
}

// Whether a variable of the given width has values at every entry of the location.
bool covers(const PVAR* pv, const PART& p, bool nodes, int width) {
  if (pv == nullptr) return false;
  const size_t need = static_cast<size_t>(p.nnode) + 1;
  if (nodes) {
    if (!pv->rn) return false;
    return width == 1 ? pv->rn->sca.size() >= need : pv->rn->vec.size() >= need;
  }
  if (!pv->re) return false;
  for (int t = BAR2; t <= HEXA20; ++t) {
    if (p.num_elems[t] <= 0) continue;
    const PVAR_ELEM_BLOCK& b = pv->re->type[static_cast<size_t>(t)];
    const bool ok =
        width == 1 ? b.sca.cols > 0 && b.sca.rows >= p.num_elems[t] : b.vec.cols > 0 && b.vec.rows >= p.num_elems[t];
    if (!ok) return false;
  }
  return true;
}

// Runs fn(k, cell) over every entry's cell of a variable, in entry order: its node
// values, or the element values of types bar2..hexa20.
template <class T, class Fn>
void each_entry(PVAR& pv, const Entries& E, const PART& p, Array1<T> PVAR_NODES::*nodes,
                FastArray2<T> PVAR_ELEM_BLOCK::*elems, Fn&& fn) {
  if (E.nodes) {
    Array1<T>& a = (*pv.rn).*nodes;
    for (long k = 0; k < E.count; ++k) fn(k, a[static_cast<size_t>(k)]);
    return;
  }
  for (int t = BAR2; t <= HEXA20; ++t) {
    FastArray2<T>& b = pv.re->type[static_cast<size_t>(t)].*elems;
    for (int j = 0; j < p.num_elems[t]; ++j) fn(E.offset[t] + j, b[j][0]);
  }
}

template <class Fn>
void each_scalar(PVAR& pv, const Entries& E, const PART& p, Fn&& fn) {
  each_entry(pv, E, p, &PVAR_NODES::sca, &PVAR_ELEM_BLOCK::sca, fn);
}

template <class Fn>
void each_vector(PVAR& pv, const Entries& E, const PART& p, Fn&& fn) {
  each_entry(pv, E, p, &PVAR_NODES::vec, &PVAR_ELEM_BLOCK::vec, fn);
}

// What the borrowing changes, saved so that every return path puts it back.
struct Borrowed {
  PVAR* pres = nullptr;
  PVAR* velo = nullptr;
  FVAR* fpres = nullptr;
  FVAR* fvelo = nullptr;
  int pres_flags[2] = {};
  int velo_flags[2] = {};
  int pres_any = 0;
  int velo_any = 0;
};

void restore(const Borrowed& b, const Entries& E, const PART& p, const double* tt, const double* vel) {
  each_scalar(*b.pres, E, p, [&](long k, float& x) { x = static_cast<float>(tt[k]); });
  each_vector(*b.velo, E, p, [&](long k, VEC3& w) {
    for (size_t c = 0; c < 3; ++c) w[c] = static_cast<float>(vel[3 * k + static_cast<long>(c)]);
  });
  b.pres->has_defined = b.pres_flags[0];
  b.pres->has_undefined = b.pres_flags[1];
  b.velo->has_defined = b.velo_flags[0];
  b.velo->has_undefined = b.velo_flags[1];
  b.fpres->any_undef = b.pres_any;
  b.fvelo->any_undef = b.velo_any;
}

// ---- the border integral ------------------------------------------------------------------

// The values at one point of a border element.
struct Point {
  double p = 0.0;
  double mu = 0.0;
  double g[9] = {};  // grad u, grad v, grad w
};

double stress(const Point& q, const double n[3]) {
  double qn = 0.0;
  for (int a = 0; a < 3; ++a) qn += (n[0] * q.g[a] + n[1] * q.g[3 + a] + n[2] * q.g[6 + a]) * n[a];
  return q.mu * qn - q.p;
}

using kernels::length3;
using kernels::sub3;
using kernels::unit;

// The serendipity shape functions of a quad8: corners (-1,-1) (1,-1) (1,1) (-1,1), mid
// nodes (0,-1) (1,0) (0,1) (-1,0).
void quad8_shapes(double xi, double eta, double N[8]) {
  static constexpr double cx[4] = {-1, 1, 1, -1}, cy[4] = {-1, -1, 1, 1};
  for (int i = 0; i < 4; ++i) N[i] = 0.25 * (1 + cx[i] * xi) * (1 + cy[i] * eta) * (cx[i] * xi + cy[i] * eta - 1);
  N[4] = 0.5 * (1 - xi * xi) * (1 - eta);
  N[5] = 0.5 * (1 + xi) * (1 - eta * eta);
  N[6] = 0.5 * (1 - xi * xi) * (1 + eta);
  N[7] = 0.5 * (1 - xi) * (1 - eta * eta);
}

struct Integral {
  const PART* part = nullptr;
  int slot = -1;
  int pressure = -1;
  const Entries* E = nullptr;
  const PVAR* pres = nullptr;
  const double* tt = nullptr;
  const double* del[3] = {};
  double plane[3] = {0.0, 0.0, 1.0};
  bool undef_aware = false;
};

// The point values at entry k, and whether they are undefined for the constant.
bool point_at(const Integral& I, long k, double p, Point* q) {
  q->p = p;
  q->mu = I.tt[k];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) q->g[3 * r + c] = I.del[r][3 * k + c];
  const double uv = undef_value;
  return !(I.undef_aware && (q->p == uv || q->mu == uv || q->g[0] == uv));
}

// One border element of type t with its n nodes (part node numbers) and parent entry.
double border_element(const Integral& I, int t, const int32_t* nodes, int n, long parent, double parent_p) {
  const PART& p = *I.part;
  double x[8][3];
  double X[MAX_ELEMENT_NODES + 1], Y[MAX_ELEMENT_NODES + 1], Z[MAX_ELEMENT_NODES + 1];
  for (int k = 0; k < n; ++k)
    for (size_t c = 0; c < 3; ++c) x[k][c] = (*p.coords)[c][static_cast<size_t>(nodes[k])];
  for (int k = 0; k < n; ++k) {
    X[k + 1] = x[k][0];
    Y[k + 1] = x[k][1];
    Z[k + 1] = x[k][2];
  }
  Point pts[8];
  if (I.E->nodes) {
    for (int k = 0; k < n; ++k)
      if (!point_at(I, nodes[k], I.pres->rn->sca[static_cast<size_t>(nodes[k])], &pts[k])) return 0.0;
  } else if (!point_at(I, parent, parent_p, &pts[0])) {
    return 0.0;
  }
  auto cross = [](const double* a, const double* b, double* o) {
    o[0] = a[1] * b[2] - a[2] * b[1];
    o[1] = a[2] * b[0] - a[0] * b[2];
    o[2] = a[0] * b[1] - a[1] * b[0];
  };
  auto mean_unit = [&](const double(*nk)[3], int m, double* o, bool renormalise) {
    o[0] = o[1] = o[2] = 0.0;
    for (int k = 0; k < m; ++k)
      for (int c = 0; c < 3; ++c) o[c] += nk[k][c] / m;
    if (renormalise) unit(o);
  };
  const bool at_nodes = I.E->nodes;
  switch (t) {
    case BAR2: {
      double d[3], nrm[3];
      sub3(x[1], x[0], d);
      cross(d, I.plane, nrm);
      if (!unit(nrm)) return 0.0;
      const double L = length3(d);
      return at_nodes ? L * (stress(pts[0], nrm) + stress(pts[1], nrm)) / 2.0 : L * stress(pts[0], nrm);
    }
    case BAR3: {
      double tk[3][3], nk[3][3], len[3];
      for (int c = 0; c < 3; ++c) {
        tk[0][c] = -1.5 * x[0][c] + 2.0 * x[1][c] - 0.5 * x[2][c];
        tk[1][c] = 0.5 * (x[2][c] - x[0][c]);
        tk[2][c] = 0.5 * x[0][c] - 2.0 * x[1][c] + 1.5 * x[2][c];
      }
      for (int k = 0; k < 3; ++k) {
        cross(tk[k], I.plane, nk[k]);
        unit(nk[k]);
        len[k] = length3(tk[k]);
      }
      if (!at_nodes) {
        double d[3], nrm[3];
        sub3(x[2], x[0], d);
        mean_unit(nk, 3, nrm, true);
        return length3(d) * stress(pts[0], nrm);
      }
      // The quadratic shape functions at the two Gauss points +g and -g.
      static constexpr double w[3] = {-0.1220084679281462, 0.6666666666666664, 0.4553418012614798};
      double s = 0.0;
      for (int gp = 0; gp < 2; ++gp)
        for (int k = 0; k < 3; ++k) s += (gp == 0 ? w[k] : w[2 - k]) * stress(pts[k], nk[k]) * len[k];
      return s;
    }
    case TRIA3: {
      double a[3], b[3], nrm[3];
      sub3(x[1], x[0], a);
      sub3(x[2], x[0], b);
      cross(a, b, nrm);
      if (!unit(nrm)) return 0.0;
      const double A = face_area_by_fan(TRIA3, X, Y, Z);
      return at_nodes ? A * (stress(pts[0], nrm) + stress(pts[1], nrm) + stress(pts[2], nrm)) / 3.0
                      : A * stress(pts[0], nrm);
    }
    case TRIA6: {
      double nk[6][3];
      for (int k = 0; k < 3; ++k) {
        double a[3], b[3];
        sub3(x[(k + 1) % 3], x[k], a);
        sub3(x[(k + 2) % 3], x[k], b);
        cross(a, b, nk[k]);
        unit(nk[k]);
      }
      for (int m = 0; m < 3; ++m)
        for (int c = 0; c < 3; ++c) nk[3 + m][c] = 0.5 * (nk[m][c] + nk[(m + 1) % 3][c]);
      const double A = face_area_by_fan(TRIA6, X, Y, Z);
      if (!at_nodes) {
        double nrm[3];
        mean_unit(nk, 6, nrm, true);
        return A * stress(pts[0], nrm);
      }
      return A * stress(pts[3], nk[3]) / 3.0 + A * stress(pts[4], nk[4]) / 3.0 + A * stress(pts[5], nk[5]) / 3.0;
    }
    case QUAD4:
    case QUAD8: {
      double nk[8][3];
      for (int k = 0; k < 4; ++k) {
        double a[3], b[3];
        sub3(x[(k + 3) % 4], x[k], a);
        sub3(x[(k + 1) % 4], x[k], b);
        cross(a, b, nk[k]);
        unit(nk[k]);
      }
      const int m = t == QUAD4 ? 4 : 8;
      for (int k = 4; k < m; ++k)
        for (int c = 0; c < 3; ++c) nk[k][c] = 0.5 * (nk[k - 4][c] + nk[(k - 3) % 4][c]);
      const double A = face_area_by_fan(t, X, Y, Z);
      if (!at_nodes) {
        double nrm[3];
        mean_unit(nk, m, nrm, false);
        return A * stress(pts[0], nrm);
      }
      if (t == QUAD4) {
        double s = 0.0;
        for (int k = 0; k < 4; ++k) s += stress(pts[k], nk[k]);
        return A * s / 4.0;
      }
      const double g = 1.0 / std::sqrt(3.0);
      static constexpr double sx[4] = {1, -1, -1, 1}, sy[4] = {-1, -1, 1, 1};
      double s = 0.0;
      for (int gp = 0; gp < 4; ++gp) {
        double N[8];
        quad8_shapes(sx[gp] * g, sy[gp] * g, N);
        double f = 0.0;
        for (int k = 0; k < 8; ++k) f += N[k] * stress(pts[k], nk[k]);
        s += 0.25 * A * f;
      }
      return s;
    }
    default: return 0.0;
  }
}

double border_integral(const Integral& I) {
  const PART& p = *I.part;
  double sum = 0.0;
  long index = 0;
  for (int t = 0; t < NUM_BORDER_TYPES; ++t) {
    const int n = nodes_per_element[t];
    for (int r = 0; r < p.num_border_elems[t]; ++r, ++index) {
      if (t < BAR2 || r >= p.ele_con_border[t].rows) continue;
      int32_t nodes[8];
      bool ok = true;
      const int32_t* row = p.ele_con_border[t][r];
      for (int k = 0; k < n && ok; ++k) {
        const int b = row[k];
        ok = b >= 1 && b <= p.num_border_nodes && static_cast<size_t>(b) < p.border_map.size();
        if (ok) nodes[k] = p.border_map[static_cast<size_t>(b)];
        ok = ok && nodes[k] >= 1 && nodes[k] <= p.nnode;
      }
      if (!ok) continue;
      long parent = -1;
      double parent_p = 0.0;
      if (!I.E->nodes) {
        int pt = -1, pe = -1;
        // A parent outside the entries (the side of a partly blanked cell) gives nothing.
        if (get_border_parent(&p, static_cast<int>(index), &pt, &pe) < 0 || pt < BAR2 || pt > HEXA20 || pe < 0 ||
            pe >= p.num_elems[pt])
          continue;
        parent = I.E->offset[pt] + pe;
        parent_p = parse_get_elem_var_value(I.slot, I.pressure, pe, pt, 0, ELEM_VALUE_SCALAR);
      }
      sum += border_element(I, t, nodes, n, parent, parent_p);
    }
  }
  return sum;
}

}  // namespace

void border_plane_normal(const PART* part, double normal[3]) {
  const PART& p = *part;
  // The border edges' node numbers in order, bar2 rows first: (first, second) of each.
  int first[2] = {-1, -1};
  bool have_first = false, found = false;
  auto node_of = [&](int b) {
    if (b < 1 || b > p.num_border_nodes || static_cast<size_t>(b) >= p.border_map.size()) return -1;
    const int n = p.border_map[static_cast<size_t>(b)];
    return n >= 1 && n <= p.nnode ? n : -1;
  };
  for (int t = BAR2; t <= BAR3 && !found; ++t)
    for (int r = 0; r < p.num_border_elems[t] && r < p.ele_con_border[t].rows && !found; ++r) {
      const int32_t* row = p.ele_con_border[t][r];
      const int a = node_of(row[0]), b = node_of(row[1]);
      if (!have_first) {
        have_first = true;
        first[0] = a;
        first[1] = b;
        continue;
      }
      if (first[0] < 0 || first[1] < 0) continue;
      for (int c : {a, b}) {
        if (c < 0 || found) continue;
        const int tri[3] = {first[0], first[1], c};
        double X[4], Y[4], Z[4], n[3];
        for (int k = 0; k < 3; ++k) {
          X[k + 1] = (*p.coords)[0][static_cast<size_t>(tri[k])];
          Y[k + 1] = (*p.coords)[1][static_cast<size_t>(tri[k])];
          Z[k + 1] = (*p.coords)[2][static_cast<size_t>(tri[k])];
        }
        if (face_normal(TRIA3, X, Y, Z, n) == 1) {
          std::memcpy(normal, n, sizeof n);
          found = true;
        }
      }
    }
  if (!have_first) return;
  if (!found) {
    normal[0] = normal[1] = 0.0;
    normal[2] = 1.0;
  }
}

int pf_normc(PART* part, int v, int pressure, int viscosity, int velocity, float viscosity_constant, float* out) {
  if (part == nullptr) return error_state;
  PART& p = *part;
  const int slot = kernels::slot_of(part);
  if (slot < 0 || !has_surface_or_volume(p)) {
    *out = 0.0f;
    return error_state;
  }
  if (p.num_border_nodes == 0) build_border_hash(slot);
  if (!has_border(p)) {
    *out = 0.0f;
    return error_state;
  }
  FVAR* fp = var_entry(pressure);
  FVAR* fv = var_entry(velocity);
  FVAR* fm = viscosity >= 0 ? var_entry(viscosity) : nullptr;
  PVAR* pres = pvar_of(p, pressure);
  PVAR* velo = pvar_of(p, velocity);
  const int location = fv != nullptr ? static_cast<int>(fv->vref) : -1;
  const bool nodes = location == PER_NODE;
  // The gradient passes need the pressure beside the velocity; a viscosity at the nodes
  // serves either location, one per element only an element-located velocity.
  if (fp == nullptr || fv == nullptr || fp->type != SCALAR || fv->type != VECTOR ||
      (location != PER_NODE && location != PER_ELEM) || static_cast<int>(fp->vref) != location) {
    VARNIX_ERROR_NAMED(kName, ERR_INVALID_ARGUMENT, "Pressure and velocity must have one location");
    return error_state;
  }
  if (!covers(pres, p, nodes, 1) || !covers(velo, p, nodes, 3)) {
    VARNIX_ERROR_NAMED(kName, ERR_INVALID_ARGUMENT, "Pressure or velocity has no values on the part");
    return error_state;
  }
  int visc_location = -1;
  if (viscosity >= 0) {
    const PVAR* pm = pvar_of(p, viscosity);
    visc_location = fm != nullptr ? static_cast<int>(fm->vref) : -1;
    const bool at_nodes = visc_location == PER_NODE;
    if (fm == nullptr || fm->type != SCALAR || (visc_location != PER_NODE && visc_location != PER_ELEM) ||
        (nodes && !at_nodes) || !covers(pm, p, at_nodes, 1)) {
      VARNIX_ERROR_NAMED(kName, ERR_INVALID_ARGUMENT, "Viscosity has no values at the velocity's location");
      return error_state;
    }
  }
  const Entries E = entries_of(p, location);
  struct Work {
    int kind;
    long count;
    const char* message;
  };
  const Work work[5] = {{T_DCOMP2, E.count, "Allocating T_DCOMP2 for tt"},
                        {T_DCOMP3, 3 * E.count, "Allocating T_DCOMP3 for vel"},
                        {T_DCOMP4, 3 * E.count, "Allocating T_DCOMP4 for del_u"},
                        {T_DCOMP5, 3 * E.count, "Allocating T_DCOMP5 for del_v"},
                        {T_DCOMP6, 3 * E.count, "Allocating T_DCOMP6 for del_w"}};
  for (const Work& w : work)
    if (w.count > 0x7fffffffL || temp_array_alloc(w.kind, static_cast<int>(w.count), 0, 0) < 0) {
      VARNIX_ERROR_NAMED(kName, error_state != 0 ? error_state : ERR_MEMORY, w.message);
      return error_state;
    }
  double* tt = temp_arrays.dcomp[1].data();
  double* vel = temp_arrays.dcomp[2].data();
  double* del[3] = {temp_arrays.dcomp[3].data(), temp_arrays.dcomp[4].data(), temp_arrays.dcomp[5].data()};

  // 1. Borrow the pressure and the velocity, and take the three gradients.
  Borrowed b{pres,
             velo,
             fp,
             fv,
             {pres->has_defined, pres->has_undefined},
             {velo->has_defined, velo->has_undefined},
             fp->any_undef,
             fv->any_undef};
  each_scalar(*pres, E, p, [&](long k, float& x) { tt[k] = x; });
  each_vector(*velo, E, p, [&](long k, VEC3& w) {
    for (size_t c = 0; c < 3; ++c) vel[3 * k + static_cast<long>(c)] = w[c];
  });
  velo->has_defined = velo->has_undefined = 0;
  if (!nodes) pres->has_defined = pres->has_undefined = 0;
  fp->any_undef = fv->any_undef;
  const bool velo_undef = fv->any_undef != 0;
  const float uv = undef_value;
  for (int c = 0; c < 3; ++c) {
    each_scalar(*pres, E, p, [&](long k, float& x) {
      x = static_cast<float>(vel[3 * k + c]);
      if (c > 0) return;
      if (velo_undef && x == uv) pres->has_undefined = 1;
      else pres->has_defined = 1;
    });
    // What the gradient leaves unwritten (elements outside its range) reads as undefined.
    if (!nodes) each_vector(*velo, E, p, [&](long, VEC3& w) { w = {uv, uv, uv}; });
    pf_grad(pressure, velocity, part, 0, 0);
    each_vector(*velo, E, p, [&](long k, VEC3& w) {
      double* d = del[c] + 3 * k;
      for (size_t a = 0; a < 3; ++a) d[a] = w[a];
      if (c == 0 && fv->any_undef && w[0] == uv) d[0] = d[1] = d[2] = uv;
    });
  }
  restore(b, E, p, tt, vel);

  // 2. The viscosity of every entry.
  if (viscosity < 0) {
    if (viscosity_constant < 0.0f) {
      kernels::unphysical(kName, "Unphysical data, Dynamic Viscosity < 0");
      return error_state;
    }
    for (long k = 0; k < E.count; ++k) tt[k] = viscosity_constant;
  } else {
    PVAR* pm = pvar_of(p, viscosity);
    auto clean = [&](float x) { return x < 0.0f || x == uv ? static_cast<double>(uv) : static_cast<double>(x); };
    if (nodes) {
      for (long k = 0; k < E.count; ++k) tt[k] = clean(pm->rn->sca[static_cast<size_t>(k)]);
    } else {
      for (int t = BAR2; t <= HEXA20; ++t)
        for (int j = 0; j < p.num_elems[t]; ++j)
          tt[E.offset[t] + j] = clean(parse_get_elem_var_value(slot, viscosity, j, t, 0, ELEM_VALUE_SCALAR));
    }
  }

  // 3 and 4. The plane of the border edges, and the integral.
  Integral I;
  I.part = part;
  I.slot = slot;
  I.pressure = pressure;
  I.E = &E;
  I.pres = pres;
  I.tt = tt;
  for (int r = 0; r < 3; ++r) I.del[r] = del[r];
  border_plane_normal(part, I.plane);
  const FVAR* f = var_entry(v);
  I.undef_aware = f != nullptr && f->any_undef != 0;
  *out = static_cast<float>(border_integral(I));
  return error_state;
}

}  // namespace varnix
