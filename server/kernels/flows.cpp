/*
 * Fluxes and forces over the elements of one part. Every kernel here walks elements of
 * chosen types, gathers each element's node positions (and a field at its nodes), forms
 * the element's normals and integrates:
 *   - bar2: the in-plane normal unit(N x (P2 - P1)), N the model plane's normal;
 *   - bar3: node 2 is the middle node at s = 0; per node the tangent of the quadratic arc
 *     and its normal unit(N x tangent), then a Gauss rule along s;
 *   - tria3: unit((P2 - P1) x (P3 - P1));
 *   - tria6, quad4, quad8: a unit normal at each corner from its two edges, mid-side
 *     normals the means of their corners' (not renormalised), quad8 with a 2 x 2 Gauss
 *     rule in which each point weighs a quarter of the element's fan area.
 * All normals are right-handed to the node order, all sums double, every stored value
 * rounded to float. Under the result's any-undefined flag an element that reads an
 * undefined value (a vector's x component) is left out.
 */
#include "server/kernels/flows.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "server/core/error.h"
#include "server/core/utils.h"
#include "server/elements/element_kernels.h"
#include "server/elements/vector_math.h"
#include "server/kernels/element_measures.h"
#include "server/kernels/element_values.h"
#include "server/kernels/kernel_frame.h"
#include "server/kernels/kernel_vectors.h"
#include "server/store/averaging.h"
#include "server/store/block_model.h"
#include "server/store/option_values.h"
#include "server/store/pvar.h"
#include "server/store/scratch_pool.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

using kernels::ElemAt;
using kernels::kernel_elem_count;
using kernels::slot_of;
using kernels::Target;

constexpr int kMaxNodes = 8;

// One element: its type and index, node numbers and node positions (1-based, as the
// element math takes them).
struct Element {
  int type = 0;
  int index = 0;
  int n = 0;
  int nodes[kMaxNodes + 1] = {};
  double x[kMaxNodes + 1] = {}, y[kMaxNodes + 1] = {}, z[kMaxNodes + 1] = {};
  void at(int k, double out[3]) const {
    out[0] = x[k];
    out[1] = y[k];
    out[2] = z[k];
  }
};

using kernels::length3;
using kernels::sub3;
using kernels::unit;
double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Runs fn(element) over the elements of type t of the part whose nodes can be had, in
// index order (a block's cells of its current range, absent cells skipped).
template <class Fn>
void each_element(const PART& p, int slot, int t, Fn&& fn) {
  const int count = kernel_elem_count(p, t);
  if (count <= 0 || !p.coords || p.coords->size() < 3) return;
  const Array2<float>& xyz = *p.coords;
  Element e;
  e.type = t;
  for (int j = 0; j < count; ++j) {
    int32_t buffer[kMaxNodes];
    const int32_t* nodes = nullptr;
    int n = 0;
    if (element_nodes(slot, t, j, buffer, &n, &nodes) != 1 || n < 1 || n > kMaxNodes) continue;
    e.index = j;
    e.n = n;
    for (int k = 1; k <= n; ++k) {
      const size_t node = static_cast<size_t>(nodes[k - 1]);
      e.nodes[k] = nodes[k - 1];
      e.x[k] = xyz[0][node];
      e.y[k] = xyz[1][node];
      e.z[k] = xyz[2][node];
    }
    fn(e);
  }
}

// A line part integrates its bars; any other part its triangles and quadrilaterals.
bool is_line_part(const PART& p) {
  if (p.structured_kind != 0) return p.cell_type == BAR2;
  return p.num_elems[TRIA3] + p.num_elems[TRIA6] + p.num_elems[QUAD4] + p.num_elems[QUAD8] == 0;
}

constexpr int kBarTypes[2] = {BAR2, BAR3};
constexpr int kSurfaceTypes[4] = {TRIA3, TRIA6, QUAD4, QUAD8};

// ---- normals ----------------------------------------------------------------------------

// The unit normal at each corner (corners 1..c, cyclic) from the edges to the following
// and the preceding corner, the zero vector where they are parallel; the mid-side
// normals 4..6 (tria6) or 5..8 (quad8) the means of their two corners'.
void corner_normals(const Element& e, double nu[kMaxNodes + 1][3]) {
  const int c = (e.type == TRIA3 || e.type == TRIA6) ? 3 : 4;
  for (int k = 1; k <= c; ++k) {
    double here[3], next[3], prev[3], a[3], b[3];
    e.at(k, here);
    e.at(k == c ? 1 : k + 1, next);
    e.at(k == 1 ? c : k - 1, prev);
    sub3(next, here, a);
    sub3(prev, here, b);
    cross3_d(a, b, nu[k]);
    unit(nu[k]);
  }
  if (e.type == TRIA6 || e.type == QUAD8)
    for (int k = 1; k <= c; ++k) {
      const int m = c + k, other = k == c ? 1 : k + 1;
      for (int a = 0; a < 3; ++a) nu[m][a] = 0.5 * (nu[k][a] + nu[other][a]);
    }
}

// The quad8 rule: the four points (+-a, +-a), a = 1/sqrt(3), with the element math's
// shape functions of the type (corners first, then the mid-sides of edges 1-2 .. 4-1).
void quad8_point(int g, double N[kMaxNodes + 1]) {
  const double a = 1.0 / std::sqrt(3.0);
  static constexpr double sx[4] = {-1, -1, 1, 1}, sy[4] = {1, -1, -1, 1};
  element_shape_values(QUAD8, sx[g] * a, sy[g] * a, 0.0, N);
}

// The bar3's tangents at its nodes (s = -1, 0, 1) with their lengths and in-plane unit
// normals.
struct Bar3Frame {
  double len[4] = {};
  double nu[4][3] = {};
};
Bar3Frame bar3_frame(const Element& e, const float N[3]) {
  Bar3Frame f;
  const double Nd[3] = {N[0], N[1], N[2]};
  double p[4][3];
  for (int k = 1; k <= 3; ++k) e.at(k, p[k]);
  for (int k = 1; k <= 3; ++k) {
    const double s = k - 2;
    double tau[3];
    for (int a = 0; a < 3; ++a) tau[a] = (s - 0.5) * p[1][a] - 2 * s * p[2][a] + (s + 0.5) * p[3][a];
    f.len[k] = length3(tau);
    cross3_d(Nd, tau, f.nu[k]);
    unit(f.nu[k]);
  }
  return f;
}
double bar3_shape(int k, double s) { return k == 1 ? s * (s - 1) / 2 : k == 2 ? 1 - s * s : s * (s + 1) / 2; }

// The three-point rule of the flux integrals, as ten-digit points and weights.
constexpr double kGauss3S[3] = {0.7745966692, 0.0, -0.7745966692};
constexpr double kGauss3W[3] = {0.5555555556, 0.8888888889, 0.5555555556};

// ---- the vector field at the nodes -------------------------------------------------------

// A vector variable's values on a part, at its location: node rows, or element rows read
// as the element's own value at every node.
struct VectorField {
  int location = -1;
  const Array1<VEC3>* nodes = nullptr;
  const PVAR_ELEMS* elems = nullptr;
};

VectorField bind_vector(const PART& p, int v) {
  VectorField f;
  int location = -1;
  if (!var_on_part(&p, v, &location)) return f;
  const PVAR* pv = p.va[static_cast<size_t>(v)].get();
  if (location == PER_NODE && pv->rn && pv->rn->vec.size() >= static_cast<size_t>(p.nnode) + 1) {
    f.location = PER_NODE;
    f.nodes = &pv->rn->vec;
  } else if (location == PER_ELEM && pv->re) {
    f.location = PER_ELEM;
    f.elems = pv->re.get();
  }
  return f;
}

// The element's vectors at its nodes into V[1..n]; false when, with undef_test, one of
// them is undefined (the element is then left out). Another location reads zero vectors.
bool gather_vectors(const VectorField& f, const Element& e, bool undef_test, double V[kMaxNodes + 1][3]) {
  for (int k = 1; k <= e.n; ++k) V[k][0] = V[k][1] = V[k][2] = 0.0;
  if (f.location == PER_NODE) {
    for (int k = 1; k <= e.n; ++k) {
      const VEC3& w = (*f.nodes)[static_cast<size_t>(e.nodes[k])];
      if (undef_test && w[0] == undef_value) return false;
      for (int a = 0; a < 3; ++a) V[k][a] = w[static_cast<size_t>(a)];
    }
  } else if (f.location == PER_ELEM) {
    const PVAR_ELEM_BLOCK& b = f.elems->type[static_cast<size_t>(e.type)];
    if (b.vec.cols < 1 || e.index >= b.vec.rows) return true;
    const VEC3& w = b.vec[e.index][0];
    if (undef_test && w[0] == undef_value) return false;
    for (int k = 1; k <= e.n; ++k)
      for (int a = 0; a < 3; ++a) V[k][a] = w[static_cast<size_t>(a)];
  }
  return true;
}

// ---- the flux of one element -------------------------------------------------------------

// Phi the flux through the element, R the rate (flux over length or area); contributes
// false for a bar or triangle without a normal; rate_defined false for a bar3 of no length.
struct Flux {
  bool contributes = false;
  bool rate_defined = true;
  double phi = 0.0;
  double rate = 0.0;
};

Flux element_flux(const Element& e, const double V[kMaxNodes + 1][3], const float N[3]) {
  Flux f;
  const double Nd[3] = {N[0], N[1], N[2]};
  double p1[3], p2[3], p3[3];
  e.at(1, p1);
  e.at(2, p2);
  switch (e.type) {
    case BAR2: {
      double d[3], m[3];
      sub3(p2, p1, d);
      cross3_d(Nd, d, m);
      if (length3(m) <= machine_epsilon_double) return f;
      unit(m);
      double vm[3];
      for (int a = 0; a < 3; ++a) vm[a] = 0.5 * (V[1][a] + V[2][a]);
      f.rate = dot(vm, m);
      f.phi = f.rate * length3(d);
      break;
    }
    case BAR3: {
      const Bar3Frame b = bar3_frame(e, N);
      double G = 0.0, L = 0.0;
      for (int g = 0; g < 3; ++g) {
        double gs = 0.0, ls = 0.0;
        for (int k = 1; k <= 3; ++k) {
          const double Nk = bar3_shape(k, kGauss3S[g]);
          gs += Nk * dot(V[k], b.nu[k]) * b.len[k];
          ls += Nk * b.len[k];
        }
        G += kGauss3W[g] * gs;
        L += kGauss3W[g] * ls;
      }
      f.phi = G;
      // Three coincident nodes have no length to spread the flux over.
      if (L == 0.0) f.rate_defined = false;
      else f.rate = G / L;
      break;
    }
    case TRIA3: {
      e.at(3, p3);
      double a[3], b[3], m[3];
      sub3(p2, p1, a);
      sub3(p3, p1, b);
      cross3_d(a, b, m);
      if (length3(m) <= machine_epsilon_double) return f;
      unit(m);
      double vm[3];
      for (int c = 0; c < 3; ++c) vm[c] = (V[1][c] + V[2][c] + V[3][c]) / 3.0;
      f.rate = dot(vm, m);
      break;
    }
    case TRIA6: {
      double nu[kMaxNodes + 1][3];
      corner_normals(e, nu);
      for (int k = 4; k <= 6; ++k) f.rate += dot(V[k], nu[k]) / 3.0;
      break;
    }
    case QUAD4: {
      double nu[kMaxNodes + 1][3], mean[3] = {0, 0, 0}, vm[3] = {0, 0, 0};
      corner_normals(e, nu);
      for (int k = 1; k <= 4; ++k)
        for (int a = 0; a < 3; ++a) {
          mean[a] += nu[k][a] / 4.0;
          vm[a] += V[k][a] / 4.0;
        }
      f.rate = dot(mean, vm);
      break;
    }
    case QUAD8: {
      double nu[kMaxNodes + 1][3];
      corner_normals(e, nu);
      for (int g = 0; g < 4; ++g) {
        double Ns[kMaxNodes + 1], vg[3] = {0, 0, 0}, ng[3] = {0, 0, 0};
        quad8_point(g, Ns);
        for (int k = 1; k <= 8; ++k)
          for (int a = 0; a < 3; ++a) {
            vg[a] += Ns[k] * V[k][a];
            ng[a] += Ns[k] * nu[k][a];
          }
        f.rate += dot(vg, ng) / 4.0;
      }
      break;
    }
    default: return f;
  }
  // A surface element's rate is its mean normal component: times its area, its flux.
  if (e.type >= TRIA3) f.phi = f.rate * face_area_by_fan(e.type, e.x, e.y, e.z);
  f.contributes = true;
  return f;
}

bool undef_aware(int v) {
  const FVAR* f = var_entry(v);
  return f != nullptr && f->any_undef != 0;
}

// Runs fn(element, flux) over the contributing elements of the part's flux types; an
// element left out for an undefined value gives fn(element, nullptr).
template <class Fn>
void each_flux(PART* part, int vector, bool undef_test, const float N[3], Fn&& fn) {
  const int slot = slot_of(part);
  if (slot < 0) return;
  const VectorField field = bind_vector(*part, vector);
  const bool line = is_line_part(*part);
  const int* types = line ? kBarTypes : kSurfaceTypes;
  const int ntypes = line ? 2 : 4;
  for (int i = 0; i < ntypes; ++i)
    each_element(*part, slot, types[i], [&](const Element& e) {
      double V[kMaxNodes + 1][3];
      if (!gather_vectors(field, e, undef_test, V)) return fn(e, static_cast<const Flux*>(nullptr));
      const Flux f = element_flux(e, V, N);
      if (f.contributes) fn(e, &f);
    });
}

}  // namespace

// ---- flow and flow rate --------------------------------------------------------------------

double pf_flow(int vector, PART* part, int v, const float normal[3]) {
  double sum = 0.0;
  each_flux(part, vector, undef_aware(v), normal, [&](const Element&, const Flux* f) {
    if (f != nullptr) sum += f->phi;
  });
  return sum;
}

int pf_flow_rate(int vector, PART* part, const float normal[3], int v) {
  Target res(v, part, SCALAR);
  int location = -1;
  if (!res.ok() || !var_on_part(part, vector, &location) || location != res.location()) return 1;
  const bool U = res.undef_aware();
  if (location == PER_NODE) {
    const int n = part->nnode;
    for (int i = 0; i <= n; ++i) *res.node_cell(i) = 0.0f;
    if (temp_array_alloc(T_SCAL, n + 1, 0, 1) < 0) {
      // Without the counts no node has a mean: each is undefined rather than a bare sum.
      for (int i = 1; i <= n; ++i) *res.node_cell(i) = undef_value;
      if (n > 0) res.mark_undefined();
      return 1;
    }
    float* count = temp_arrays.scal.data();
    each_flux(part, vector, U, normal, [&](const Element& e, const Flux* f) {
      if (f == nullptr || !f->rate_defined) return;
      for (int k = 1; k <= e.n; ++k) {
        float* c = res.node_cell(e.nodes[k]);
        *c = static_cast<float>(*c + f->rate);
        count[e.nodes[k]] += 1.0f;
      }
    });
    for (int i = 1; i <= n; ++i) {
      float* c = res.node_cell(i);
      if (count[i] >= 1.0f) {
        *c = *c / count[i];
        res.mark_defined();
      } else {
        *c = undef_value;
        res.mark_undefined();
      }
    }
    return 1;
  }
  if (location != PER_ELEM) return 1;
  for (int t = BAR2; t <= QUAD8; ++t)
    for (int j = 0; j < res.count(t); ++j) *res.cell(ElemAt{t, j}) = 0.0f;
  each_flux(part, vector, U, normal, [&](const Element& e, const Flux* f) {
    if (e.index >= res.count(e.type)) return;
    float* c = res.cell(ElemAt{e.type, e.index});
    if (f == nullptr || !f->rate_defined) {
      *c = undef_value;
      res.mark_undefined();
      return;
    }
    *c = static_cast<float>(*c + f->rate);
    res.mark_defined();
  });
  return 1;
}

// ---- mass-flux average -------------------------------------------------------------------

namespace {

constexpr const char* kMassFlux = "pf_mass_flux_avg";

// The entries the average scales: V's node cells 1..nnode, or its element cells of the
// types bar2..quad8 in type and index order.
// False when V has no cell for some entry (nothing is then scaled).
bool velocity_cells(PART& p, PVAR& pv, int location, std::vector<VEC3*>* cells) {
  if (location == PER_NODE) {
    if (!pv.rn || pv.rn->vec.size() < static_cast<size_t>(p.nnode) + 1) return false;
    for (int i = 1; i <= p.nnode; ++i) cells->push_back(&pv.rn->vec[static_cast<size_t>(i)]);
    return true;
  }
  if (location != PER_ELEM || !pv.re) return false;
  for (int t = BAR2; t <= QUAD8; ++t) {
    PVAR_ELEM_BLOCK& b = pv.re->type[static_cast<size_t>(t)];
    const int n = kernel_elem_count(p, t);
    if (n > 0 && (b.vec.cols < 1 || b.vec.rows < n)) {
      cells->clear();
      return false;
    }
    for (int j = 0; j < n; ++j) cells->push_back(&b.vec[j][0]);
  }
  return true;
}

// The scalar that scales entry i: at the node, or read for the element.
struct ScaleBy {
  int variable = -1;  // below 0: the constant
  float constant = 0.0f;
};

}  // namespace

int pf_mass_flux_avg(int slot, int velocity, int scalar, int density, float density_constant, int v, float* value,
                     const float normal[3]) {
  PART* p = part_at(slot);
  FVAR* fv = var_entry(velocity);
  if (p == nullptr || fv == nullptr) return 0;
  const auto loc_of = [&](int x) {
    int l = -1;
    return var_on_part(p, x, &l) ? l : static_cast<int>(var_entry(x) != nullptr ? var_entry(x)->vref : PER_CASE);
  };
  const int vloc = loc_of(velocity);
  int W = vloc < loc_of(scalar) ? vloc : loc_of(scalar);
  if (density >= 0 && loc_of(density) < W) W = loc_of(density);
  if (density < 0 && !(density_constant > 0.0f)) {
    kernels::unphysical(kMassFlux, kernels::kDensityValueMessage);
    return ERR_INVALID_OPTION;
  }
  const uint32_t vref_on_entry = fv->vref;
  PVAR* pv = velocity >= 0 && static_cast<size_t>(velocity) < p->va.size() ? p->va[static_cast<size_t>(velocity)].get()
                                                                           : nullptr;
  if (pv == nullptr) return 0;
  const int flags_on_entry[2] = {pv->has_defined, pv->has_undefined};
  if (vloc == PER_NODE && W == PER_ELEM) {
    if (pvar_ave_elems_from_shared_nodes(slot, velocity) < 0) {
      const int err = error_state;
      char message[96];
      std::snprintf(message, sizeof message, "Averaging Parts[%d]->va[%d] nodes to elems", slot, velocity);
      VARNIX_ERROR_NAMED(kMassFlux, err, message);
      pv->has_defined = flags_on_entry[0];
      pv->has_undefined = flags_on_entry[1];
      return err;
    }
    fv->vref = PER_ELEM;
  }
  const auto give_back = [&] {
    pv->has_defined = flags_on_entry[0];
    pv->has_undefined = flags_on_entry[1];
    fv->vref = vref_on_entry;
  };
  std::vector<VEC3*> cells;
  bool covered = false, listed = true;
  try {
    covered = velocity_cells(*p, *pv, W, &cells);
  } catch (const std::bad_alloc&) {
    listed = false;
    error_state = ERR_MEMORY;
  }
  if (!listed || temp_array_alloc(T_VCTR, static_cast<int>(cells.size()) + 1, 0, 1) < 0) {
    const int err = error_state;
    VARNIX_ERROR_NAMED(kMassFlux, err, "Allocating T_VCTR");
    give_back();
    return err;
  }
  vctr_rec* saved = temp_arrays.vctr.data();
  for (size_t i = 0; i < cells.size(); ++i)
    for (size_t a = 0; a < 3; ++a) saved[i].v[a] = (*cells[i])[a];

  const bool U = undef_aware(v);
  // The scale of entry i by a scalar (or the constant): at the node, or for the element.
  const auto scale = [&](const ScaleBy& by) {
    size_t i = 0;
    const auto one = [&](VEC3& c, float d) {
      if (U && (d == undef_value || c[0] == undef_value)) {
        c = {undef_value, undef_value, undef_value};
        pv->has_undefined = 1;
        return;
      }
      for (size_t a = 0; a < 3; ++a) c[a] = static_cast<float>(static_cast<double>(c[a]) * d);
      pv->has_defined = 1;
    };
    if (W == PER_NODE) {
      const PVAR* sp = by.variable >= 0 && static_cast<size_t>(by.variable) < p->va.size()
                           ? p->va[static_cast<size_t>(by.variable)].get()
                           : nullptr;
      const bool have = sp != nullptr && sp->rn && sp->rn->sca.size() >= static_cast<size_t>(p->nnode) + 1;
      for (int n = 1; n <= p->nnode; ++n, ++i) {
        const float d = by.variable < 0 ? by.constant : have ? sp->rn->sca[static_cast<size_t>(n)] : 0.0f;
        one(*cells[i], d);
      }
      return;
    }
    for (int t = BAR2; t <= QUAD8; ++t)
      for (int j = 0; j < kernel_elem_count(*p, t); ++j, ++i) {
        const float d =
            by.variable < 0 ? by.constant : parse_get_elem_var_value(slot, by.variable, j, t, 0, ELEM_VALUE_SCALAR);
        one(*cells[i], d);
      }
  };
  double F1 = 0.0, F2 = 0.0;
  if (covered) {
    scale(ScaleBy{density, density_constant});
    F1 = pf_flow(velocity, p, v, normal);
    scale(ScaleBy{scalar, 0.0f});
    F2 = pf_flow(velocity, p, v, normal);
  }
  const float f1 = static_cast<float>(F1), f2 = static_cast<float>(F2);
  *value = std::fabs(f1) <= machine_epsilon ? 0.0f : f2 / f1;
  for (size_t i = 0; i < cells.size(); ++i)
    for (size_t a = 0; a < 3; ++a) (*cells[i])[a] = saved[i].v[a];
  give_back();
  return 0;
}

// ---- force, moment, coefficient ------------------------------------------------------------

int pf_force(int pressure, PART* part, int v) {
  Target res(v, part, VECTOR);
  if (!res.ok()) return 1;
  const int L = res.location();
  const bool U = res.undef_aware();
  if (L == PER_NODE) {
    for (int i = 0; i <= part->nnode; ++i) {
      float* c = res.node_cell(i);
      c[0] = c[1] = c[2] = 0.0f;
    }
  } else if (L == PER_ELEM) {
    for (int t = TRIA3; t <= QUAD8; ++t)
      for (int j = 0; j < res.count(t); ++j) {
        float* c = res.cell(ElemAt{t, j});
        c[0] = c[1] = c[2] = 0.0f;
      }
  } else {
    return 1;
  }
  const int slot = res.slot();
  const int structured = part->structured_kind != 0 ? 1 : 0;
  const auto add = [](float* c, const double* f) {
    for (int a = 0; a < 3; ++a) c[a] = static_cast<float>(c[a] + f[a]);
  };
  for (int t : kSurfaceTypes)
    each_element(*part, slot, t, [&](const Element& e) {
      const double C = scalar_surf_integral_one_elem(part->gui_part_num, pressure, t, e.index, structured);
      const bool per_elem = L == PER_ELEM && e.index < res.count(t);
      if (U && C == static_cast<double>(undef_value)) {
        if (per_elem) res.undef(ElemAt{t, e.index});
        return;
      }
      double nu[kMaxNodes + 1][3];
      double whole[3];
      if (t == TRIA3) {
        double p1[3], p2[3], p3[3], a[3], b[3];
        e.at(1, p1);
        e.at(2, p2);
        e.at(3, p3);
        sub3(p2, p1, a);
        sub3(p3, p1, b);
        cross3_d(a, b, nu[1]);
        if (!unit(nu[1])) return;
        for (int k = 2; k <= 3; ++k)
          for (int c = 0; c < 3; ++c) nu[k][c] = nu[1][c];
      } else {
        corner_normals(e, nu);
        if (t == QUAD4) {
          double mean[3] = {0, 0, 0};
          for (int k = 1; k <= 4; ++k)
            for (int c = 0; c < 3; ++c) mean[c] += nu[k][c] / 4.0;
          unit(mean);
          for (int k = 1; k <= 4; ++k)
            for (int c = 0; c < 3; ++c) nu[k][c] = mean[c];
        }
      }
      for (int c = 0; c < 3; ++c) whole[c] = C * nu[1][c];
      if (L == PER_ELEM) {
        if (!per_elem) return;
        add(res.cell(ElemAt{t, e.index}), whole);
        res.mark_defined();
        return;
      }
      for (int k = 1; k <= e.n; ++k) {
        const double share[3] = {C * nu[k][0] / e.n, C * nu[k][1] / e.n, C * nu[k][2] / e.n};
        add(res.node_cell(e.nodes[k]), share);
      }
    });
  if (L == PER_NODE) res.mark_defined();
  return 1;
}

void pf_moment(int vector, PART* part, int v, float* x, float* y, float* z, const float point[3]) {
  *x = *y = *z = 0.0f;
  const int slot = slot_of(part);
  int location = -1;
  if (slot < 0 || !var_on_part(part, vector, &location) || !part->coords || part->coords->size() < 3) return;
  const bool U = undef_aware(v);
  const Array2<float>& xyz = *part->coords;
  const auto add = [&](const float* at, float fx, float fy, float fz) {
    const float d[3] = {point[0] - at[0], point[1] - at[1], point[2] - at[2]};
    *x += fy * d[2] - fz * d[1];
    *y += fz * d[0] - fx * d[2];
    *z += fx * d[1] - fy * d[0];
  };
  const PVAR* pv = part->va[static_cast<size_t>(vector)].get();
  if (location == PER_NODE) {
    if (!pv->rn || pv->rn->vec.size() < static_cast<size_t>(part->nnode) + 1) return;
    for (int i = 1; i <= part->nnode; ++i) {
      const VEC3& F = pv->rn->vec[static_cast<size_t>(i)];
      if (U && F[0] == undef_value) continue;
      const float at[3] = {xyz[0][static_cast<size_t>(i)], xyz[1][static_cast<size_t>(i)],
                           xyz[2][static_cast<size_t>(i)]};
      add(at, F[0], F[1], F[2]);
    }
    return;
  }
  if (location != PER_ELEM) return;
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t)
    for (int j = 0; j < kernel_elem_count(*part, t); ++j) {
      int32_t buffer[8];
      const int32_t* nodes = nullptr;
      int n = 0;
      if (element_nodes(slot, t, j, buffer, &n, &nodes) != 1 || n < 1) continue;
      const float fx = parse_get_elem_var_value(slot, vector, j, t, 0, ELEM_VALUE_VECTOR);
      if (U && fx == undef_value) continue;
      const float fy = parse_get_elem_var_value(slot, vector, j, t, 1, ELEM_VALUE_VECTOR);
      const float fz = parse_get_elem_var_value(slot, vector, j, t, 2, ELEM_VALUE_VECTOR);
      float centre[3];
      for (int a = 0; a < 3; ++a)
        centre[a] = mean_over_nodes(nodes, n, false, 0.0f,
                                    [&](int node) { return xyz[static_cast<size_t>(a)][static_cast<size_t>(node)]; });
      add(centre, fx, fy, fz);
    }
}

namespace {

// The unit vector of a mean normal as the coefficient takes it: the length formed in
// double and divided by as a float, components not above the float epsilon set to 0; a
// zero vector warns and stays zero (false).
bool mean_normal_unit(double* n) {
  const double l = length3(n);
  if (!(l > machine_epsilon)) {
    std::fprintf(stderr, "\nW:FUNIT3(%s):  Normalizing by 0 vector, 0 assigned.\n", "unorm");
    n[0] = n[1] = n[2] = 0.0;
    return false;
  }
  const float lf = static_cast<float>(l);
  for (int a = 0; a < 3; ++a) {
    n[a] /= lf;
    if (std::fabs(n[a]) <= machine_epsilon) n[a] = 0.0;
  }
  return true;
}

// The element's scalar at each node position into s[1..n]: the node values, or the
// element's own value at every node; false when, with undef_test, one is undefined.
bool gather_scalars(const PART& p, int slot, int scalar, int location, const Element& e, bool undef_test,
                    double s[kMaxNodes + 1]) {
  const PVAR* pv = p.va[static_cast<size_t>(scalar)].get();
  for (int k = 1; k <= e.n; ++k) {
    float x = 0.0f;
    if (location == PER_NODE) {
      if (!pv->rn || pv->rn->sca.size() < static_cast<size_t>(p.nnode) + 1) return false;
      x = pv->rn->sca[static_cast<size_t>(e.nodes[k])];
    } else {
      x = parse_get_elem_var_value(slot, scalar, e.index, e.type, 0, ELEM_VALUE_SCALAR);
    }
    if (undef_test && x == undef_value) return false;
    s[k] = x;
  }
  return true;
}

// The integral of s times the unit normal over one element (the normal N x tangent for
// bars), added into I.
void coef_integral(const Element& e, const double s[kMaxNodes + 1], const float N[3], double I[3]) {
  const double Nd[3] = {N[0], N[1], N[2]};
  double p1[3], p2[3];
  e.at(1, p1);
  e.at(2, p2);
  const auto add = [&](double f, const double* n) {
    for (int a = 0; a < 3; ++a) I[a] += f * n[a];
  };
  switch (e.type) {
    case BAR2: {
      double d[3], m[3];
      sub3(p2, p1, d);
      cross3_d(Nd, d, m);
      if (unit(m)) add(0.5 * (s[1] + s[2]) * length3(d), m);
      return;
    }
    case BAR3: {
      const Bar3Frame b = bar3_frame(e, N);
      const double g = 1.0 / std::sqrt(3.0);
      for (double at : {g, -g})
        for (int k = 1; k <= 3; ++k) add(bar3_shape(k, at) * s[k] * b.len[k], b.nu[k]);
      return;
    }
    case TRIA3: {
      double p3[3], a[3], b[3], m[3];
      e.at(3, p3);
      sub3(p2, p1, a);
      sub3(p3, p1, b);
      cross3_d(a, b, m);
      if (unit(m)) add((s[1] + s[2] + s[3]) / 3.0 * face_area_by_fan(e.type, e.x, e.y, e.z), m);
      return;
    }
    default: break;
  }
  double nu[kMaxNodes + 1][3];
  corner_normals(e, nu);
  const double A = face_area_by_fan(e.type, e.x, e.y, e.z);
  if (e.type == TRIA6) {
    for (int k = 4; k <= 6; ++k) add(s[k] * A / 3.0, nu[k]);
  } else if (e.type == QUAD4) {
    double mean[3] = {0, 0, 0}, sm = 0.0;
    for (int k = 1; k <= 4; ++k) {
      sm += s[k] / 4.0;
      for (int a = 0; a < 3; ++a) mean[a] += nu[k][a] / 4.0;
    }
    if (mean_normal_unit(mean)) add(A * sm, mean);
  } else if (e.type == QUAD8) {
    for (int g = 0; g < 4; ++g) {
      double Ns[kMaxNodes + 1], ng[3] = {0, 0, 0}, sg = 0.0;
      quad8_point(g, Ns);
      for (int k = 1; k <= 8; ++k) {
        sg += Ns[k] * s[k];
        for (int a = 0; a < 3; ++a) ng[a] += Ns[k] * nu[k][a];
      }
      if (mean_normal_unit(ng)) add(A * 0.25 * sg, ng);
    }
  }
}

}  // namespace

void pf_coef(int scalar, PART* part, int v, float* x, float* y, float* z, const float normal[3]) {
  *x = *y = *z = 0.0f;
  const int slot = slot_of(part);
  int location = -1;
  if (slot < 0 || !var_on_part(part, scalar, &location) || (location != PER_NODE && location != PER_ELEM)) return;
  const bool U = undef_aware(v);
  for (int t : {BAR2, BAR3, TRIA3, TRIA6, QUAD4, QUAD8})
    each_element(*part, slot, t, [&](const Element& e) {
      double s[kMaxNodes + 1];
      if (!gather_scalars(*part, slot, scalar, location, e, U, s)) return;
      double I[3] = {0, 0, 0};
      coef_integral(e, s, normal, I);
      *x = static_cast<float>(*x + I[0]);
      *y = static_cast<float>(*y + I[1]);
      *z = static_cast<float>(*z + I[2]);
    });
}

}  // namespace varnix
