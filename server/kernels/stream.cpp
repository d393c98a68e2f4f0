/*
 * The stream function of the flow on a surface part: the difference of psi between two
 * points is the (mass) flux of the velocity through any line joining them. Two phases:
 *   1. march: depth first from a start element over the elements that share edges, each
 *      element taken from the stack giving its nodes not yet valued (or, per element,
 *      itself) the value of a valued neighbour plus the flux across the line between
 *      them: the element's edge for nodes, the line joining the two centres for elements;
 *      when the stack empties the march restarts at the next element that can go on;
 *   2. 50 damped Jacobi sweeps (factor 0.9) on "each value is the mean over its edge
 *      neighbours of their value plus the flux between them", the fluxes summed once.
 * The stack is one growing array and the restarts move a cursor forward, so a part of
 * many separate groups costs what one sheet of the same size does. A planar part uses one
 * normal, its start element's; a curved one each element's own.
 */
#include "server/kernels/stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "server/core/error.h"
#include "server/core/utils.h"
#include "server/kernels/element_values.h"
#include "server/kernels/kernel_frame.h"
#include "server/store/block_model.h"
#include "server/store/neighbour_maps.h"
#include "server/store/option_values.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

using kernels::kernel_elem_count;
using kernels::Target;

constexpr const char* kName = "pf_stream";
constexpr int kSweeps = 50;
constexpr double kDamping = 0.9;

// The surface elements of the part by position: tria3, tria6, quad4, quad8 in that order
// (a block's quad4 cells), their node lists and the neighbour across each corner edge.
struct Mesh {
  int count = 0;
  std::vector<int8_t> type;
  std::vector<int32_t> index;
  std::vector<int8_t> corners;  // 3 or 4; 0 for an absent block cell
  std::vector<int32_t> nodes;   // 8 per position
  std::vector<int32_t> nb;      // 4 per position, -1 none
  const int* node_row(int p) const { return nodes.data() + 8L * p; }
};

int corner_count(int t) { return t == TRIA3 || t == TRIA6 ? 3 : 4; }
// The mid-side node (local, 0-based) of corner edge k of a quadratic type, else -1.
int mid_node(int t, int k) { return t == TRIA6 ? 3 + k : t == QUAD8 ? 4 + k : -1; }

bool build_mesh(PART& p, int slot, Mesh* m) {
  const bool block = p.structured_kind != 0;
  if (block && p.cell_type != QUAD4) return false;
  int offset[NUM_ELEMENT_TYPES] = {};
  for (int t : {TRIA3, TRIA6, QUAD4, QUAD8}) {
    offset[t] = m->count;
    m->count += kernel_elem_count(p, t);
  }
  const size_t n = static_cast<size_t>(m->count);
  m->type.assign(n, 0);
  m->index.assign(n, 0);
  m->corners.assign(n, 0);
  m->nodes.assign(8 * n, 0);
  m->nb.assign(4 * n, -1);
  for (int t : {TRIA3, TRIA6, QUAD4, QUAD8})
    for (int j = 0; j < kernel_elem_count(p, t); ++j) {
      const size_t at = static_cast<size_t>(offset[t] + j);
      m->type[at] = static_cast<int8_t>(t);
      m->index[at] = j;
      int32_t buffer[8];
      const int32_t* nodes = nullptr;
      int count = 0;
      if (element_nodes(slot, t, j, buffer, &count, &nodes) != 1) continue;
      std::copy(nodes, nodes + count, m->nodes.begin() + static_cast<long>(8 * at));
      m->corners[at] = static_cast<int8_t>(corner_count(t));
    }
  if (!block) {
    if (p.elem_maps_built != 1) build_map(&p, 0, 0);
    if (p.elem_maps_built != 1) return true;  // no neighbours: every element its own group
    for (int t : {TRIA3, TRIA6, QUAD4, QUAD8}) {
      const FastArray2<int32_t>* c = p.ele_map_c[t].get();
      const FastArray2<int16_t>* mt = p.ele_map_t[t].get();
      if (c == nullptr || mt == nullptr) continue;
      for (int j = 0; j < kernel_elem_count(p, t); ++j)
        for (int s = 0; s < corner_count(t); ++s) {
          if (s >= c->rows || j >= c->cols || s >= mt->rows || j >= mt->cols) continue;
          const int nj = (*c)[s][j], nt = (*mt)[s][j];
          if (nj < 0 || (nt != TRIA3 && nt != TRIA6 && nt != QUAD4 && nt != QUAD8) || nj >= kernel_elem_count(p, nt))
            continue;
          m->nb[4 * static_cast<size_t>(offset[t] + j) + static_cast<size_t>(s)] = offset[nt] + nj;
        }
    }
    return true;
  }
  // A block cell's neighbours by side are matched to its corner edges through the nodes
  // they share, whatever order the block numbers its sides in.
  for (int e = 0; e < m->count; ++e) {
    if (m->corners[static_cast<size_t>(e)] == 0) continue;
    const int* a = m->node_row(e);
    for (int side = 0; side < 4; ++side) {
      const int n = block_elem_neighbor(slot, QUAD4, e, side, 0);
      if (n < 0 || n >= m->count || m->corners[static_cast<size_t>(n)] == 0) continue;
      const int* b = m->node_row(n);
      for (int k = 0; k < 4; ++k) {
        const int u = a[k], w = a[(k + 1) % 4];
        bool hu = false, hw = false;
        for (int q = 0; q < 4; ++q) {
          hu = hu || b[q] == u;
          hw = hw || b[q] == w;
        }
        if (hu && hw) m->nb[4 * static_cast<size_t>(e) + static_cast<size_t>(k)] = n;
      }
    }
  }
  return true;
}

void sub(const double* a, const double* b, double* o) {
  for (int c = 0; c < 3; ++c) o[c] = a[c] - b[c];
}
void cross(const double* a, const double* b, double* o) {
  o[0] = a[1] * b[2] - a[2] * b[1];
  o[1] = a[2] * b[0] - a[0] * b[2];
  o[2] = a[0] * b[1] - a[1] * b[0];
}
double len(const double* a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }
// Divides by the length only when it exceeds the double epsilon.
void unit(double* a) {
  const double l = len(a);
  if (l > machine_epsilon_double)
    for (int c = 0; c < 3; ++c) a[c] /= l;
}

// What the fluxes read: node positions, the velocity and density at nodes or per
// element position, the normal.
struct Fields {
  const PART* part = nullptr;
  const Mesh* mesh = nullptr;
  bool U = false;
  float density_constant = 1.0f;
  const VEC3* vnode = nullptr;  // node branch
  const float* rnode = nullptr;
  std::vector<std::array<float, 3>> velem;  // element branch, by position
  std::vector<float> relem;
  std::vector<std::array<double, 3>> centre;
  void at(int node, double out[3]) const {
    for (int c = 0; c < 3; ++c) out[c] = (*part->coords)[static_cast<size_t>(c)][static_cast<size_t>(node)];
  }
  double rho_node(int node) const { return rnode ? rnode[node] : density_constant; }
  bool undefined_node(int node) const {
    return U && (vnode[node][0] == undef_value || (rnode && rnode[node] == undef_value));
  }
  bool undefined_elem(int e) const {
    return U && (velem[static_cast<size_t>(e)][0] == undef_value ||
                 (!relem.empty() && relem[static_cast<size_t>(e)] == undef_value));
  }
};

// The unit normal of an element: (p1 - p0) x (p2 - p0), normalised when it can be.
void elem_unit_normal(const Fields& F, const int* nodes, double n[3]) {
  double p0[3], p1[3], p2[3], a[3], b[3];
  F.at(nodes[0], p0);
  F.at(nodes[1], p1);
  F.at(nodes[2], p2);
  sub(p1, p0, a);
  sub(p2, p0, b);
  cross(a, b, n);
  unit(n);
}

// The flux across edge a -> b of an element (node numbers): rho L (mean V . t), t the unit
// in-plane normal (a - b) x n. Undefined (with the flags of the nodes that are) when an
// input at a or b is.
double sf_edge_flux(const Fields& F, int a, int b, const double* n, bool* ua, bool* ub) {
  *ua = F.undefined_node(a);
  *ub = F.undefined_node(b);
  if (*ua || *ub) return undef_value;
  double pa[3], pb[3], d[3], t[3];
  F.at(a, pa);
  F.at(b, pb);
  sub(pa, pb, d);
  cross(d, n, t);
  unit(t);
  double vt = 0.0;
  for (size_t c = 0; c < 3; ++c) vt += 0.5 * (static_cast<double>(F.vnode[a][c]) + F.vnode[b][c]) * t[c];
  const double rho = F.rnode ? 0.5 * (static_cast<double>(F.rnode[a]) + F.rnode[b]) : F.density_constant;
  return rho * len(d) * vt;
}

// The fluxes of a quadratic edge a -> m -> b: the integrals over its two halves of the
// quadratic through the normal flux densities at a, m, b, times the arc's length rate.
bool sf_quad_edge_flux(const Fields& F, int a, int b, int m, const double* n, double* F1, double* F2, bool* un) {
  un[0] = F.undefined_node(a);
  un[1] = F.undefined_node(m);
  un[2] = F.undefined_node(b);
  if (un[0] || un[1] || un[2]) {
    *F1 = *F2 = undef_value;
    return false;
  }
  double pa[3], pb[3], pm[3], d[3], t[3];
  F.at(a, pa);
  F.at(b, pb);
  F.at(m, pm);
  sub(pa, pb, d);
  cross(d, n, t);
  unit(t);
  const auto q = [&](int node) {
    double vt = 0.0;
    for (size_t c = 0; c < 3; ++c) vt += static_cast<double>(F.vnode[node][c]) * t[c];
    return F.rho_node(node) * vt;
  };
  const double qa = q(a), qm = q(m), qb = q(b);
  double e1[3], e2[3];
  sub(pa, pm, e1);
  sub(pm, pb, e2);
  const double La = len(e1), Lb = len(e2);
  const double W = (La + Lb) / 2, Q = Lb - La, Y = (qa - 2 * qm + qb) / 2, Z = (qb - qa) / 2;
  const double A = (Q * Z + Y * W) * 0.3333333;
  const double Zp = (Q * qm + Z * W) / 2;
  *F1 = -Q * Y / 4 + A - Zp + qm * W;
  *F2 = qm * W + Zp + A + Q * Y / 4;
  return true;
}

// The flux from element e to its neighbour n across the line joining their centres:
// |c| rho (mean V . t), t the unit in-plane normal of (centre e - centre n) x normal, the
// normal the part's or the mean of the two elements'.
double sf_elem_flux(const Fields& F, int e, int n, const double* ne, const double* nn, bool planar, bool* ue,
                    bool* un) {
  *ue = F.undefined_elem(e);
  *un = F.undefined_elem(n);
  if (*ue || *un) return undef_value;
  double normal[3];
  if (planar) {
    for (int c = 0; c < 3; ++c) normal[c] = ne[c];
  } else {
    for (int c = 0; c < 3; ++c) normal[c] = 0.5 * (ne[c] + nn[c]);
    unit(normal);
  }
  double d[3], t[3];
  sub(F.centre[static_cast<size_t>(e)].data(), F.centre[static_cast<size_t>(n)].data(), d);
  cross(d, normal, t);
  unit(t);
  double vt = 0.0;
  const auto& ve = F.velem[static_cast<size_t>(e)];
  const auto& vn = F.velem[static_cast<size_t>(n)];
  for (size_t c = 0; c < 3; ++c) vt += 0.5 * (static_cast<double>(ve[c]) + vn[c]) * t[c];
  const double rho =
      F.relem.empty() ? F.density_constant
                      : 0.5 * (static_cast<double>(F.relem[static_cast<size_t>(e)]) + F.relem[static_cast<size_t>(n)]);
  return len(d) * rho * vt;
}

const PVAR* pvar_of(const PART& p, int v) {
  return v >= 0 && static_cast<size_t>(v) < p.va.size() ? p.va[static_cast<size_t>(v)].get() : nullptr;
}

}  // namespace

namespace {

// The stream function of a 2-D part runs in three passes: gather the fields, march the
// values out across the edge fluxes, relax them by damped sweeps of the flux balance.

// Pass 1, gather: the velocity (and the density, when one is given) the march reads, the
// node values themselves, or per element each element's own values and its centre.
bool gather_stream_fields(int vector, int density, PART* part, int slot, const Mesh& mesh, bool nodes_branch,
                          Fields* F) {
  const int nnode = part->nnode;
  if (nodes_branch) {
    const PVAR* pv = pvar_of(*part, vector);
    if (pv == nullptr || !pv->rn || pv->rn->vec.size() < static_cast<size_t>(nnode) + 1) return false;
    F->vnode = pv->rn->vec.data();
    if (density >= 0) {
      const PVAR* pd = pvar_of(*part, density);
      if (pd == nullptr || !pd->rn || pd->rn->sca.size() < static_cast<size_t>(nnode) + 1) return false;
      F->rnode = pd->rn->sca.data();
    }
  } else {
    // Per element: each element's own values, or the means of node values over it.
    F->velem.resize(static_cast<size_t>(mesh.count));
    F->centre.resize(static_cast<size_t>(mesh.count));
    if (density >= 0) F->relem.resize(static_cast<size_t>(mesh.count));
    for (int e = 0; e < mesh.count; ++e) {
      const size_t i = static_cast<size_t>(e);
      if (mesh.corners[i] == 0) continue;
      const int t = mesh.type[i], j = mesh.index[i];
      for (int c = 0; c < 3; ++c)
        F->velem[i][static_cast<size_t>(c)] = parse_get_elem_var_value(slot, vector, j, t, c, ELEM_VALUE_VECTOR);
      if (density >= 0) F->relem[i] = parse_get_elem_var_value(slot, density, j, t, 0, ELEM_VALUE_SCALAR);
      const int n = nodes_per_element[t];
      const int* row = mesh.node_row(e);
      for (int c = 0; c < 3; ++c) {
        double s = 0.0;
        for (int k = 0; k < n; ++k) s += (*part->coords)[static_cast<size_t>(c)][static_cast<size_t>(row[k])];
        F->centre[i][static_cast<size_t>(c)] = s / n;
      }
    }
  }
  return true;
}

// One run of the stream function over a part: the result, the mesh and the fields the
// passes share, and the plane normal of a planar part.
struct StreamRun {
  Target& res;
  const Mesh& mesh;
  const Fields& F;
  bool nodes_branch;
  bool planar;
  int nnode;
  double plane[3];
};

// The value of an entry (a node, or an element of the mesh): the values the march gives
// live in the result itself, rounded to float at each store.
inline float& entry_value(Target& res, const Mesh& mesh, bool nodes_branch, int entry) {
  if (nodes_branch) return *res.node_cell(entry);
  const size_t i = static_cast<size_t>(entry);
  return *res.cell(kernels::ElemAt{mesh.type[i], mesh.index[i]});
}

// Pass 2, march: from the start element (its first node, or the element itself, at 0)
// across the edges' fluxes to every element reached, restarting at the next unreached
// element until none is left. -1 when an element waiting in the node branch has no
// valued corner.
int march_stream(StreamRun& run, int start) {
  // The run's words as locals: the marks are char-sized stores, which may alias anything
  // reached through a reference, so the hot loops read copies.
  Target& res = run.res;
  const Mesh& mesh = run.mesh;
  const Fields& F = run.F;
  const bool nodes_branch = run.nodes_branch, planar = run.planar;
  const int nnode = run.nnode;
  double plane[3] = {run.plane[0], run.plane[1], run.plane[2]};
  const auto value = [&](int entry) -> float& { return entry_value(res, mesh, nodes_branch, entry); };
  std::vector<int8_t> mark(static_cast<size_t>(mesh.count), 0);  // 0 new, 1 done, 2 waiting
  for (int e = 0; e < mesh.count; ++e)
    if (mesh.corners[static_cast<size_t>(e)] == 0) mark[static_cast<size_t>(e)] = 1;
  std::vector<int8_t> computed(nodes_branch ? static_cast<size_t>(nnode) + 1 : 0, 0);
  std::vector<int32_t> stack;
  if (nodes_branch) {
    const int first = mesh.node_row(start)[0];
    value(first) = 0.0f;
    computed[static_cast<size_t>(first)] = 1;
  } else {
    value(start) = 0.0f;
    mark[static_cast<size_t>(start)] = 1;
  }
  stack.push_back(start);
  mark[static_cast<size_t>(start)] = nodes_branch ? 2 : 1;
  const auto set_node = [&](int node, float x) {
    value(node) = x;
    computed[static_cast<size_t>(node)] = 1;
  };
  const auto first_marked_corner = [&](int e) {
    const int* row = mesh.node_row(e);
    for (int k = 0; k < mesh.corners[static_cast<size_t>(e)]; ++k)
      if (computed[static_cast<size_t>(row[k])]) return k;
    return -1;
  };
  // Restarts: the cursor moves forward; in the node branch another pass is made only when
  // values were given since the pass began (an element behind the cursor may have gained
  // a valued corner through a node it shares).
  int cursor = 0;
  bool gained = false;
  for (;;) {
    while (!stack.empty()) {
      const int e = stack.back();
      stack.pop_back();
      const size_t ei = static_cast<size_t>(e);
      const int t = mesh.type[ei];
      const int nc = mesh.corners[ei];
      const int* row = mesh.node_row(e);
      double n[3];
      if (planar) std::memcpy(n, plane, sizeof n);
      else elem_unit_normal(F, row, n);
      if (nodes_branch) {
        const int G = first_marked_corner(e);
        if (G < 0) return -1;
        mark[ei] = 1;
        for (int step = 0; step < nc; ++step) {
          const int k = (G + step) % nc, k1 = (k + 1) % nc;
          const int a = row[k], b = row[k1];
          const int mid = mid_node(t, k);
          if (!computed[static_cast<size_t>(a)]) continue;
          if (mid < 0) {
            if (computed[static_cast<size_t>(b)]) continue;
            bool ua = false, ub = false;
            const double flux = sf_edge_flux(F, a, b, n, &ua, &ub);
            if (!F.U || flux != static_cast<double>(undef_value)) {
              set_node(b, static_cast<float>(value(a) + flux));
              gained = true;
            } else {
              if (ua) set_node(a, undef_value);
              if (ub) set_node(b, undef_value);
            }
          } else {
            const int m = row[mid];
            if (computed[static_cast<size_t>(b)] && computed[static_cast<size_t>(m)]) continue;
            double f1 = 0, f2 = 0;
            bool un[3] = {};
            if (sf_quad_edge_flux(F, a, b, m, n, &f1, &f2, un) || !F.U) {
              if (!computed[static_cast<size_t>(m)]) set_node(m, static_cast<float>(value(a) + f1));
              if (!computed[static_cast<size_t>(b)]) set_node(b, static_cast<float>(value(m) + f2));
              gained = true;
            } else {
              const int who[3] = {a, m, b};
              for (int q = 0; q < 3; ++q)
                if (un[q]) set_node(who[q], undef_value);
            }
          }
        }
      } else if (mark[ei] != 1) {
        mark[ei] = 1;
        float x = 0.0f;
        for (int s = 0; s < nc; ++s) {
          const int nb = mesh.nb[4 * ei + static_cast<size_t>(s)];
          if (nb < 0 || mark[static_cast<size_t>(nb)] != 1) continue;
          double nn[3];
          if (planar) std::memcpy(nn, plane, sizeof nn);
          else elem_unit_normal(F, mesh.node_row(nb), nn);
          bool ue = false, un = false;
          const double flux = sf_elem_flux(F, e, nb, n, nn, planar, &ue, &un);
          if (F.U && flux == static_cast<double>(undef_value)) {
            if (ue) {
              x = undef_value;
              break;
            }
            continue;
          }
          x = static_cast<float>(value(nb) - flux);
          break;
        }
        value(e) = x;
      }
      for (int s = 0; s < nc; ++s) {
        const int nb = mesh.nb[4 * ei + static_cast<size_t>(s)];
        if (nb < 0 || mark[static_cast<size_t>(nb)] != 0) continue;
        stack.push_back(nb);
        mark[static_cast<size_t>(nb)] = 2;
      }
    }
    int next = -1;
    for (;;) {
      for (; cursor < mesh.count; ++cursor) {
        if (mark[static_cast<size_t>(cursor)] == 1) continue;
        if (nodes_branch && first_marked_corner(cursor) < 0) continue;
        next = cursor;
        break;
      }
      if (next >= 0 || !nodes_branch || !gained) break;
      cursor = 0;
      gained = false;
    }
    if (next < 0) break;
    stack.push_back(next);
    mark[static_cast<size_t>(next)] = 2;
  }

  return 1;
}

// Pass 3, relax: the flux balance of every entry (its fluxes summed once per side), then
// kSweeps damped sweeps that move each value towards its neighbours' and its balance.
void relax_stream(StreamRun& run) {
  // The run's words as locals: the marks are char-sized stores, which may alias anything
  // reached through a reference, so the hot loops read copies.
  Target& res = run.res;
  const Mesh& mesh = run.mesh;
  const Fields& F = run.F;
  const bool nodes_branch = run.nodes_branch, planar = run.planar;
  const int nnode = run.nnode;
  double plane[3] = {run.plane[0], run.plane[1], run.plane[2]};
  const auto value = [&](int entry) -> float& { return entry_value(res, mesh, nodes_branch, entry); };
  const int N = nodes_branch ? nnode + 1 : mesh.count;
  std::vector<double> f(static_cast<size_t>(N), 0.0), psi0(static_cast<size_t>(N), 0.0),
      rf(static_cast<size_t>(N), 0.0);
  const auto add_flux = [&](int a, int b, double flux) {
    f[static_cast<size_t>(a)] -= flux;
    f[static_cast<size_t>(b)] += flux;
    rf[static_cast<size_t>(a)] += 1;
    rf[static_cast<size_t>(b)] += 1;
  };
  // The elements in sweep order: tria3 and quad4 (the linear ones), then tria6 and quad8.
  std::vector<int> order;
  order.reserve(static_cast<size_t>(mesh.count));
  for (int pass : {0, 1})
    for (int e = 0; e < mesh.count; ++e) {
      const size_t i = static_cast<size_t>(e);
      if (mesh.corners[i] == 0) continue;
      const bool quadratic = mesh.type[i] == TRIA6 || mesh.type[i] == QUAD8;
      if ((pass == 1) == quadratic) order.push_back(e);
    }
  if (nodes_branch) {
    for (int e : order) {
      const size_t ei = static_cast<size_t>(e);
      const int t = mesh.type[ei], nc = mesh.corners[ei];
      const int* row = mesh.node_row(e);
      double n[3];
      if (planar) std::memcpy(n, plane, sizeof n);
      else elem_unit_normal(F, row, n);
      for (int k = 0; k < nc; ++k) {
        const int a = row[k], b = row[(k + 1) % nc], mid = mid_node(t, k);
        if (mid < 0) {
          bool ua = false, ub = false;
          const double flux = sf_edge_flux(F, a, b, n, &ua, &ub);
          if (!(F.U && flux == static_cast<double>(undef_value))) add_flux(a, b, flux);
        } else {
          double f1 = 0, f2 = 0;
          bool un[3] = {};
          sf_quad_edge_flux(F, a, b, row[mid], n, &f1, &f2, un);
          if (!(F.U && f1 == static_cast<double>(undef_value))) {
            add_flux(a, row[mid], f1);
            add_flux(row[mid], b, f2);
          }
        }
      }
    }
  } else {
    // Each element sums the fluxes to its own neighbours; the neighbour sums its own, so
    // every pair enters each side's balance once, as its neighbours' values do.
    for (int e = 0; e < mesh.count; ++e) {
      const size_t ei = static_cast<size_t>(e);
      if (mesh.corners[ei] == 0) continue;
      double ne[3];
      if (planar) std::memcpy(ne, plane, sizeof ne);
      else elem_unit_normal(F, mesh.node_row(e), ne);
      for (int s = 0; s < mesh.corners[ei]; ++s) {
        const int nb = mesh.nb[4 * ei + static_cast<size_t>(s)];
        if (nb < 0) continue;
        double nn[3];
        if (planar) std::memcpy(nn, plane, sizeof nn);
        else elem_unit_normal(F, mesh.node_row(nb), nn);
        bool ue = false, un = false;
        const double flux = sf_elem_flux(F, e, nb, ne, nn, planar, &ue, &un);
        if (F.U && flux == static_cast<double>(undef_value)) continue;
        f[ei] -= flux;
        rf[ei] += 1;
      }
    }
  }
  for (double& r : rf)
    if (r != 0.0) r = 1.0 / r;
  const float undef = undef_value;
  const auto neighbour_value = [&](int entry) {
    const float x = value(entry);
    return F.U && x == undef ? 0.0 : static_cast<double>(x);
  };
  for (int sweep = 0; sweep < kSweeps; ++sweep) {
    if (nodes_branch) {
      for (int e : order) {
        const size_t ei = static_cast<size_t>(e);
        const int t = mesh.type[ei], nc = mesh.corners[ei];
        const int* row = mesh.node_row(e);
        for (int k = 0; k < nc; ++k) {
          const int a = row[k], b = row[(k + 1) % nc], mid = mid_node(t, k);
          if (mid < 0) {
            psi0[static_cast<size_t>(a)] += neighbour_value(b);
            psi0[static_cast<size_t>(b)] += neighbour_value(a);
          } else {
            const int m = row[mid];
            psi0[static_cast<size_t>(a)] += neighbour_value(m);
            psi0[static_cast<size_t>(b)] += neighbour_value(m);
            psi0[static_cast<size_t>(m)] += neighbour_value(a) + neighbour_value(b);
          }
        }
      }
    } else {
      for (int e = 0; e < mesh.count; ++e) {
        const size_t ei = static_cast<size_t>(e);
        for (int s = 0; s < mesh.corners[ei]; ++s) {
          const int nb = mesh.nb[4 * ei + static_cast<size_t>(s)];
          if (nb >= 0) psi0[ei] += neighbour_value(nb);
        }
      }
    }
    for (int i = nodes_branch ? 1 : 0; i < N; ++i) {
      const size_t ii = static_cast<size_t>(i);
      if (!nodes_branch && mesh.corners[ii] == 0) continue;
      float& x = value(i);
      if (rf[ii] == 0.0 || (F.U && x == undef)) {
        x = undef;
        res.mark_undefined();
      } else {
        const double r = x - (psi0[ii] + f[ii]) * rf[ii];
        x = static_cast<float>(x - kDamping * r);
        res.mark_defined();
      }
      psi0[ii] = 0.0;
    }
  }
}

int stream_run(int vector, int density, int v, PART* part, float density_constant) {
  Target res(v, part, SCALAR);
  if (!res.ok()) return -1;
  const int L = res.location();
  if (L != PER_NODE && L != PER_ELEM) return -1;
  const bool nodes_branch = L == PER_NODE;
  const int slot = res.slot();
  if (!nodes_branch)
    for (int t : {TRIA3, TRIA6, QUAD4, QUAD8})
      if (res.count(t) < kernel_elem_count(*part, t)) return -1;
  Mesh mesh;
  if (!build_mesh(*part, slot, &mesh)) return -1;
  int start = -1;
  for (int e = 0; e < mesh.count && start < 0; ++e)
    if (mesh.corners[static_cast<size_t>(e)] != 0) start = e;
  if (start < 0) return -1;

  Fields F;
  F.part = part;
  F.mesh = &mesh;
  F.U = res.undef_aware();
  F.density_constant = density_constant;
  if (!gather_stream_fields(vector, density, part, slot, mesh, nodes_branch, &F)) return -1;
  StreamRun r{res, mesh, F, nodes_branch, part->dimension_state == 1, part->nnode, {0, 0, 1}};
  elem_unit_normal(F, mesh.node_row(start), r.plane);
  if (march_stream(r, start) < 0) return -1;
  relax_stream(r);
  return 1;
}

}  // namespace

int pf_stream(int vector, int density, int v, PART* part, float density_constant) {
  if (part == nullptr || part->dimension_state == 0) return -1;
  // The marks, the mesh and the sweep sums are sized by the part; memory that cannot be
  // had ends the kernel as a failed allocation, with the values marched so far in place.
  try {
    return stream_run(vector, density, v, part, density_constant);
  } catch (const std::bad_alloc&) {
    VARNIX_ERROR_NAMED(kName, ERR_MEMORY, "D1CALLOC memory allocation failed.");
    return -1;
  }
}

}  // namespace varnix
