/*
 * The mesh-derivative frame, shared by the gradient, the divergence, the curl and the
 * maximum fluid shear. The result's location chooses one of two branches, each over a
 * range of element types fixed at the start (the surface and volume types tria3..hexa20,
 * a block's cell type, or the n-sided polygons of a part that keeps them):
 *
 *   node branch: each element of the range gives, at each of its own nodes, the
 *     isoparametric derivatives of the input from its type's gradient routine,
 *         dV_j/dx_a = sum_k D[3k + j] * J[3a + k],
 *     k over the element's natural coordinates (two for a shell: its routine extrudes it
 *     along its normal, so the derivative lies in its plane). A node takes the plain mean
 *     of one contribution from each element that holds it; an element adds nothing at a
 *     node where its Jacobian is singular (a pyramid's apex, a collapsed cell), and a node
 *     no element reaches is undefined.
 *
 *   element branch: an element differences its value against those of its side
 *     neighbours (the part's neighbour maps, or the block's cell lattice), with the
 *     centroids as the points: per axis the quotient dV/dx, 0 where the two centroids
 *     share that coordinate; the element takes the mean over its neighbours and is
 *     undefined without any. The curl instead takes each pair once, as a two-node bar
 *     between the centroids, and feeds both ends.
 *
 * Each kernel states what it reads into the value records and what it makes of the
 * derivatives (one row, the trace, the curl, the shear rate). Cells a block's iblanking
 * removes are absent: they add nothing and, as results, are undefined.
 */
#include "server/kernels/mesh_derivatives.h"

#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>

#include "server/core/alloc.h"
#include "server/core/error.h"
#include "server/core/platform_pool.h"
#include "server/core/utils.h"
#include "server/elements/nodal_gradients.h"
#include "server/kernels/kernel_frame.h"
#include "server/store/block_model.h"
#include "server/store/neighbour_maps.h"
#include "server/store/scratch_pool.h"

namespace varnix {

using kernels::ElemAt;
using kernels::Input;
using kernels::NodeAt;
using kernels::Target;

namespace {

constexpr int MAX_NODES = 20;

// ---- the element range --------------------------------------------------------------------

struct Range {
  int first = 0;
  int last = -1;
  int count[NUM_ELEMENT_TYPES] = {};
  long offset[NUM_ELEMENT_TYPES] = {};  // range position of a type's first element
  long total = 0;
  bool bar_block = false;  // a structured block of bar cells: nothing to difference
  bool has(int t) const { return t >= first && t <= last; }
  long pos(int t, int j) const { return offset[t] + j; }
};

Range element_range(const PART& p, const Target& r) {
  Range R;
  const bool block = p.structured_kind != 0;
  if (block) {
    R.first = R.last = p.cell_type;
  } else if (r.location() == PER_ELEM && p.has_nsided) {
    R.first = R.last = NSIDED;
  } else {
    R.first = TRIA3;
    R.last = HEXA20;
  }
  if (R.first < 0 || R.last >= NUM_ELEMENT_TYPES) {
    R.first = 0;
    R.last = -1;
    return R;
  }
  for (int t = R.first; t <= R.last; ++t) {
    R.offset[t] = R.total;
    R.count[t] = r.location() == PER_NODE ? kernels::kernel_elem_count(p, t) : r.count(t);
    R.total += R.count[t];
  }
  R.bar_block = block && p.cell_type == BAR2;
  return R;
}

// An element of the range with its node list (a block cell's nodes live in its buffer,
// so the record is filled in place and never copied).
struct Elem {
  const int32_t* nodes = nullptr;
  int n = 0;
  int32_t buffer[8];
};

bool fetch(int slot, int t, int j, Elem* e) { return element_nodes(slot, t, j, e->buffer, &e->n, &e->nodes) == 1; }

bool coord_rows(const PART& p, const float* rows[3]) {
  if (!p.coords || p.coords->size() < 3) return false;
  for (size_t a = 0; a < 3; ++a) {
    if ((*p.coords)[a].size() < static_cast<size_t>(p.nnode) + 1) return false;
    rows[a] = (*p.coords)[a].data();
  }
  return true;
}

// ---- node branch --------------------------------------------------------------------------

int elem_grad(int t, const int* nodes, const float* const* coords, const double* field, double* D, double* J,
              PART* part) {
  switch (t) {
    case TRIA3: return elem_grad_tria3(nodes, coords, field, D, J, part);
    case TRIA6: return elem_grad_tria6(nodes, coords, field, D, J, part);
    case QUAD4: return elem_grad_quad4(nodes, coords, field, D, J, part);
    case QUAD8: return elem_grad_quad8(nodes, coords, field, D, J, part);
    case TETRA4: return elem_grad_tetra4(nodes, coords, field, D, J);
    case TETRA10: return elem_grad_tetra10(nodes, coords, field, D, J);
    case PYRAMID5: return elem_grad_pyramid5(nodes, coords, field, D, J);
    case PYRAMID13: return elem_grad_pyramid13(nodes, coords, field, D, J);
    case PENTA6: return elem_grad_penta6(nodes, coords, field, D, J);
    case PENTA15: return elem_grad_penta15(nodes, coords, field, D, J);
    case HEXA8: return elem_grad_hexa8(nodes, coords, field, D, J);
    case HEXA20: return elem_grad_hexa20(nodes, coords, field, D, J);
    default: return -1;
  }
}

// The routines clear the inverse-Jacobian record of a node whose Jacobian is singular; a
// real inverse is never all zero. A shell's routine writes the six terms of its two
// natural coordinates only.
bool singular_at(const double* g, int kdim) {
  for (int a = 0; a < 3; ++a)
    for (int k = 0; k < kdim; ++k)
      if (g[3 * a + k] != 0.0) return false;
  return true;
}

// The derivatives at each local node of one element, m[3c + a] = dV_c/dx_a for the first C
// components, into m (C * 3 doubles a node) with ok[i] false where node i has none (its
// Jacobian is singular). D and J are the routines' scratch, cleared once by the caller:
// the terms a shell's routine does not write stay 0.
template <int C>
void element_node_derivatives(int t, const int32_t* nodes, int n, const float* const* rows, const double* field,
                              double* D, double* J, PART* part, double* m, bool* ok) {
  const int kdim = t <= QUAD8 ? 2 : 3;
  const int singular = elem_grad(t, nodes, rows, field, D, J, part);
  for (int i = 0; i < n; ++i) {
    const double* d = D + 9 * i;
    const double* g = J + 9 * i;
    ok[i] = !(singular > 0 && singular_at(g, kdim));
    if (!ok[i]) continue;
    for (int c = 0; c < C; ++c)
      for (int a = 0; a < 3; ++a) {
        double s = 0.0;
        for (int k = 0; k < kdim; ++k) s += d[3 * k + c] * g[3 * a + k];
        m[3 * (C * i + c) + a] = s;
      }
  }
}

// The 3-D elements of an element part on the worker pool, in blocks: each block's
// element derivatives are taken on the pool into scratch (pass 1), then added node by node
// on the pool (pass 2), each worker taking the nodes of its own stretch of numbers and
// walking the block in element order. Every node thus adds what reaches it in the order
// of the serial loop, and the sums are the serial ones bit for bit. The 3-D routines read
// only their arguments. False, with nothing added, when the scratch cannot be had or a
// type's rows are not there; the caller then takes the serial loop.
template <int C, class Load, class Add>
bool pooled_solids(PART& p, const Range& R, const float* const* rows, Load& load, Add& add) {
  constexpr int kBlock = 1 << 15;  // elements a block
  constexpr int kChunk = 512;      // elements a pass-1 task
  int widest = 0;
  for (int t = std::max(R.first, static_cast<int>(TETRA4)); t <= std::min(R.last, static_cast<int>(HEXA20)); ++t) {
    if (R.count[t] <= 0) continue;
    const FastArray2<int32_t>* con = p.ele_con[t].get();
    if (con == nullptr || con->rows < R.count[t] || con->cols < nodes_per_element[t]) return false;
    widest = std::max(widest, nodes_per_element[t]);
  }
  if (widest == 0) return true;
  Array1<double> m;
  Array1<int32_t> node_of;  // per incidence: its node, or 0 when it adds nothing
  const size_t incidences = static_cast<size_t>(kBlock) * static_cast<size_t>(widest);
  if (D1CALLOC(m, incidences * 3 * C, "node_derivatives") < 0 || D1CALLOC(node_of, incidences, "node_derivatives") < 0)
    return false;
  const int workers = plat_pool_size();
  for (int t = std::max(R.first, static_cast<int>(TETRA4)); t <= std::min(R.last, static_cast<int>(HEXA20)); ++t) {
    if (R.count[t] <= 0) continue;
    const int n = nodes_per_element[t];
    const FastArray2<int32_t>& con = *p.ele_con[t];
    for (int first = 0; first < R.count[t]; first += kBlock) {
      const int count = std::min(kBlock, R.count[t] - first);
      plat_parallel_for((count + kChunk - 1) / kChunk, [&](int chunk) {
        double field[3 * (MAX_NODES + 1)] = {};
        double D[9 * MAX_NODES] = {};
        double J[9 * MAX_NODES] = {};
        bool ok[MAX_NODES];
        const int end = std::min(count, (chunk + 1) * kChunk);
        for (int b = chunk * kChunk; b < end; ++b) {
          int32_t* out = node_of.data() + static_cast<size_t>(b) * n;
          const int32_t* nodes = con[first + b];
          bool had = true;
          for (int i = 0; i < n; ++i) had = had && nodes[i] >= 1 && nodes[i] <= p.nnode;
          if (!had || !load(nodes, n, field)) {
            std::fill(out, out + n, 0);
            continue;
          }
          element_node_derivatives<C>(t, nodes, n, rows, field, D, J, &p, m.data() + static_cast<size_t>(b) * n * 3 * C,
                                      ok);
          for (int i = 0; i < n; ++i) out[i] = ok[i] ? nodes[i] : 0;
        }
      });
      const long used = static_cast<long>(count) * n;
      plat_parallel_for(workers, [&](int w) {
        const int32_t lo = static_cast<int32_t>(1 + static_cast<long>(p.nnode) * w / workers);
        const int32_t hi = static_cast<int32_t>(static_cast<long>(p.nnode) * (w + 1) / workers);
        for (long i = 0; i < used; ++i) {
          const int32_t node = node_of[static_cast<size_t>(i)];
          if (node >= lo && node <= hi) add(node, m.data() + static_cast<size_t>(i) * 3 * C);
        }
      });
    }
  }
  return true;
}

// Every element of the range whose nodes are had and which load(nodes, n, field)
// accepts (it fills the value records, record k of local node k at field[3k..3k+2]):
// add(node, m) at each of its nodes, m[3c + a] = dV_c/dx_a for the first C components,
// in the order of the elements (types ascending). load must only read and add only
// write what belongs to its node: on an element part with a pool of more than one
// thread the 3-D elements are taken on the pool.
template <int C, class Load, class Add>
void node_derivatives(PART& p, int slot, const Range& R, Load&& load, Add&& add) {
  const float* rows[3];
  if (!coord_rows(p, rows)) return;
  double field[3 * (MAX_NODES + 1)] = {};
  double D[9 * MAX_NODES] = {};
  double J[9 * MAX_NODES] = {};
  double m[3 * C * MAX_NODES];
  bool ok[MAX_NODES];
  // The 2-D types come first in element order, so the pool may take the 3-D ones after.
  bool pooled = p.structured_kind == 0 && plat_pool_size() > 1;
  Elem e;
  for (int t = R.first; t <= R.last; ++t) {
    // A bar block's cells and n-sided polygons have no gradient routine: they add nothing.
    if (t < TRIA3 || t > HEXA20) continue;
    if (pooled && t > QUAD8) {
      if (pooled_solids<C>(p, R, rows, load, add)) break;
      // Without its scratch the pool's path has added nothing: the serial loop goes on.
      pooled = false;
    }
    for (int j = 0; j < R.count[t]; ++j) {
      if (!fetch(slot, t, j, &e) || !load(e.nodes, e.n, field)) continue;
      element_node_derivatives<C>(t, e.nodes, e.n, rows, field, D, J, &p, m, ok);
      for (int i = 0; i < e.n; ++i)
        if (ok[i]) add(e.nodes[i], m + 3 * C * i);
    }
  }
}

// ---- element branch -----------------------------------------------------------------------

// The element across side s of element j of type t, as (type, index); type -1 for none.
struct Side {
  int t = -1;
  int j = -1;
};

Side neighbour(const PART& p, int slot, const Range& R, bool maps_ok, int t, int j, int s) {
  Side n;
  int nt = t, nj = -1;
  if (p.structured_kind != 0) {
    nj = block_elem_neighbor(slot, t, j, s, 0);
  } else {
    if (!maps_ok) return n;
    const FastArray2<int32_t>* c = p.ele_map_c[t].get();
    const FastArray2<int16_t>* m = p.ele_map_t[t].get();
    if (c == nullptr || m == nullptr || s >= c->rows || j >= c->cols || s >= m->rows || j >= m->cols) return n;
    nj = (*c)[s][j];
    nt = (*m)[s][j];
  }
  if (nj < 0 || !R.has(nt) || nj >= R.count[nt]) return n;
  n.t = nt;
  n.j = nj;
  return n;
}

// Element branch (a result at any other location is not written), the start the four
// kernels share: the point and bar elements of the part (a bar block's cells among them)
// undefined, with the variable's flag when mark_var; the neighbour maps built. False when the range holds nothing to
// difference (a bar block, or no element at all): both flags are then set and the kernel ends, without asking the
// scratch pool for an empty array.
bool start_elements(Target& r, PART& p, const Range& R, bool mark_var, bool* maps_ok) {
  const float* rows[3];
  if (r.location() != PER_ELEM || !coord_rows(p, rows)) return false;
  for (int t = POINT; t <= BAR3; ++t)
    for (int j = 0; j < r.count(t); ++j) {
      r.undef(ElemAt{t, j});
      if (mark_var) r.mark_var_undefined();
    }
  if (R.bar_block || R.total == 0) {
    r.mark_var_undefined();
    return false;
  }
  *maps_ok = true;
  if (p.structured_kind == 0) *maps_ok = build_map(&p, 0, p.has_nsided ? 1 : 0) >= 0;
  return true;
}

// An absent element of the range (its nodes cannot be had): undefined, both flags.
void absent(Target& r, int t, int j) {
  r.undef(ElemAt{t, j});
  r.mark_var_undefined();
}

// The difference quotient of one axis: 0 where the centroids share the coordinate.
double quotient(double dv, double dx) { return std::fabs(dx) > static_cast<double>(machine_epsilon) ? dv / dx : 0.0; }

float add_f(float sum, double x) { return static_cast<float>(static_cast<double>(sum) + x); }

float evar(int slot, int v, int t, int j, int component, int kind) {
  return parse_get_elem_var_value(slot, v, j, t, component, kind);
}

// A scratch array from the pool, or the kernel's own report.
bool scratch(int kind, long count, const char* kernel, const char* message) {
  if (count > std::numeric_limits<int>::max() || temp_array_alloc(kind, static_cast<int>(count), 0, 0) < 0) {
    VARNIX_ERROR_NAMED(kernel, ERR_MEMORY, message);
    return false;
  }
  return true;
}

double magnitude(float x, float y, float z) {
  return std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y + static_cast<double>(z) * z);
}

// The shear rate of the nine velocity derivatives m[3c + a] = dV_c/dx_a.
double shear_rate(const double* m) {
  const double ux = m[0], uy = m[1], uz = m[2], vx = m[3], vy = m[4], vz = m[5], wx = m[6], wy = m[7], wz = m[8];
  return std::sqrt(2.0 * (ux * ux + vy * vy + wz * wz) + (uy + vx) * (uy + vx) + (uz + wx) * (uz + wx) +
                   (vz + wy) * (vz + wy));
}

// The node branch's closing pass of the gradient and curl: each node's mean, or the
// undefined vector where no element reached it.
void finish_node_vectors(Target& r, int nnode, auto&& count_of) {
  for (int i = 1; i <= nnode; ++i) {
    float* o = r.node_cell(i);
    const float c = static_cast<float>(count_of(i));
    if (c != 0.0f) {
      r.put3(NodeAt{i, o}, o[0] / c, o[1] / c, o[2] / c);
    } else {
      r.undef(NodeAt{i, o});
      r.mark_var_undefined();
    }
  }
}

// What a kernel of the frame works on once its inputs are bound: the part, its slot,
// the element range and the result's any-undefined flag U.
struct Frame {
  PART& p;
  int slot;
  Range R;
  bool U;
};

// The frame of a bound result; none when nothing is to be written (a missing input, a
// part without nodes).
std::optional<Frame> frame_of(const Target& r, PART* part) {
  if (!r.ok() || part->nnode <= 0) return std::nullopt;
  return Frame{*part, r.slot(), element_range(*part, r), r.undef_aware()};
}

// Node branch: the result's node cells 0..nnode (width floats each) and a count per node
// from the pool (T_SCAL floats or T_NID ints), all cleared; null after the report.
template <class Count>
Count* node_start(Target& r, int nnode, int width, const char* kernel, const char* message) {
  constexpr int kind = std::is_same_v<Count, float> ? T_SCAL : T_NID;
  if (!scratch(kind, nnode + 1L, kernel, message)) return nullptr;
  Count* count;
  if constexpr (kind == T_SCAL) count = temp_arrays.scal.data();
  else count = temp_arrays.nid.data();
  for (int i = 0; i <= nnode; ++i) {
    float* o = r.node_cell(i);
    for (int c = 0; c < width; ++c) o[c] = 0.0f;
    count[i] = 0;
  }
  return count;
}

// The value records of a vector input at an element's nodes, three components a record;
// false, passing the element over, when U is set and an x component is undefined.
struct VectorRecords {
  const Input& in;
  bool U;
  bool operator()(const int32_t* nodes, int k, double* field) const {
    for (int i = 0; i < k; ++i) {
      const VEC3& w = in.vec[nodes[i]];
      if (U && w[0] == undef_value) return false;
      for (int c = 0; c < 3; ++c) field[3 * (i + 1) + c] = w[static_cast<size_t>(c)];
    }
    return true;
  }
};

// A vector input of element j of type t; false, with nothing more read, when U is set
// and its x component is undefined.
bool elem_vector(int slot, int v, int t, int j, bool U, double out[3]) {
  const float x = evar(slot, v, t, j, 0, ELEM_VALUE_VECTOR);
  if (U && x == undef_value) return false;
  out[0] = x;
  out[1] = evar(slot, v, t, j, 1, ELEM_VALUE_VECTOR);
  out[2] = evar(slot, v, t, j, 2, ELEM_VALUE_VECTOR);
  return true;
}

// Range positions a pool task of the element branch takes.
constexpr long kPoolStretch = 4096;

// Whether the element branch's loops go to the worker pool: a pool of more than one
// thread and a range of at least two stretches.
bool range_on_pool(const Range& R) {
  return plat_pool_size() > 1 && R.total >= 2 * kPoolStretch && R.total <= std::numeric_limits<int>::max();
}

// fn(t, j) for every element of the range: on the caller, types ascending and elements in
// index order; or, when pooled, on the worker pool, each task its own stretch of range
// positions (fn must then write only what belongs to its element).
template <class Fn>
void each_in_range(const Range& R, Fn&& fn, bool pooled = false) {
  if (!pooled) {
    for (int t = R.first; t <= R.last; ++t)
      for (int j = 0; j < R.count[t]; ++j) fn(t, j);
    return;
  }
  const int chunks = static_cast<int>((R.total + kPoolStretch - 1) / kPoolStretch);
  plat_parallel_for(chunks, [&](int c) {
    const long lo = c * kPoolStretch, hi = std::min(R.total, lo + kPoolStretch);
    for (int t = R.first; t <= R.last; ++t) {
      const long from = std::max(lo, R.offset[t]), to = std::min(hi, R.offset[t] + R.count[t]);
      for (long q = from; q < to; ++q) fn(t, static_cast<int>(q - R.offset[t]));
    }
  });
}

// fn(n, cn) for each side neighbour n of element j of type t whose nodes are had, with
// its centroid.
template <class Fn>
void each_neighbour(const PART& p, int slot, const Range& R, bool maps_ok, int t, int j, Fn&& fn) {
  Elem en;
  for (int s = 0; s < sides_per_element[t]; ++s) {
    const Side n = neighbour(p, slot, R, maps_ok, t, j, s);
    if (n.t < 0 || !fetch(slot, n.t, n.j, &en)) continue;
    float cn[3];
    elem_centroid(&p, n.t, n.j, en.n, en.nodes, cn);
    fn(n, cn);
  }
}

double delta(const float* cn, const float* ce, int a) {
  return static_cast<double>(cn[a]) - static_cast<double>(ce[a]);
}

// What an element of the element branch gathers from its neighbours: the gradient's
// three sums, or the divergence's one (in sum[0]), and the neighbours counted (0 when
// none; below 0 a kernel's own reason to leave the element undefined).
struct ElemSums {
  float sum[3] = {0.0f, 0.0f, 0.0f};
  int counted = 0;
};

// The element branch's loop: gather(t, j, &sums) then store(t, j, sums) for every element
// of the range. On the worker pool, the gathering runs on the pool into scratch, then the
// storing in range order on the caller, which alone writes the result and its flags;
// gather must only read. Each element's sums are those the serial loop forms, so the
// result is the same bit for bit. Without the scratch the loop runs on the caller.
template <class Gather, class Store>
void element_differences(const Range& R, Gather&& gather, Store&& store) {
  Array1<ElemSums> sums;
  if (range_on_pool(R) && D1CALLOC(sums, static_cast<size_t>(R.total), "element_differences") >= 0) {
    each_in_range(
        R, [&](int t, int j) { gather(t, j, &sums[static_cast<size_t>(R.pos(t, j))]); }, true);
    each_in_range(R, [&](int t, int j) { store(t, j, sums[static_cast<size_t>(R.pos(t, j))]); });
    return;
  }
  each_in_range(R, [&](int t, int j) {
    ElemSums d;
    gather(t, j, &d);
    store(t, j, d);
  });
}

}  // namespace

void elem_centroid(const PART* part, int type, int element, int count, const int* nodes, float out[3]) {
  (void)type;
  (void)element;
  for (size_t a = 0; a < 3; ++a) {
    const float* x = (*part->coords)[a].data();
    float s = 0.0f;
    for (int k = 0; k < count; ++k) s += x[nodes[k]];
    out[a] = s / static_cast<float>(count);
  }
}

// ---- gradient -----------------------------------------------------------------------------

void pf_grad(int scalar, int v, PART* part, int vector, int option) {
  constexpr const char* kName = "pf_grad";
  if (option != 0 && option != 1) {
    VARNIX_ERROR_NAMED(kName, ERR_INVALID_ARGUMENT, "Unsupported variable type");
    return;
  }
  Target r(v, part, VECTOR);
  const int input = option == 0 ? scalar : vector;
  const Input in = r.need(input, option == 0 ? ELEM_VALUE_SCALAR : ELEM_VALUE_VECTOR);
  std::optional<Frame> frame = frame_of(r, part);
  if (!frame) return;
  auto& [p, slot, R, U] = *frame;
  const double uv = undef_value;

  if (r.location() == PER_NODE) {
    const int n = p.nnode;
    float* count = node_start<float>(r, n, 3, kName, "Allocating T_SCAL for (float*) count");
    if (count == nullptr || !scratch(T_DCOMP1, n + 1L, kName, "Allocating T_DCOMP1 for (double*) magv")) return;
    double* value = temp_arrays.dcomp[0].data();
    for (int i = 0; i <= n; ++i) {
      if (option == 0) {
        const float x = in.sca[i];
        value[i] = U && x == undef_value ? uv : x;
      } else {
        const VEC3& w = in.vec[i];
        value[i] = U && w[0] == undef_value ? uv : magnitude(w[0], w[1], w[2]);
      }
    }
    node_derivatives<1>(
        p, slot, R,
        [&](const int32_t* nodes, int k, double* field) {
          for (int i = 0; i < k; ++i) {
            const double x = value[nodes[i]];
            if (U && x == uv) return false;
            field[3 * (i + 1)] = x;
          }
          return true;
        },
        [&](int node, const double* m) {
          float* o = r.node_cell(node);
          for (int a = 0; a < 3; ++a) o[a] = add_f(o[a], m[a]);
          count[node] += 1.0f;
        });
    finish_node_vectors(r, n, [&](int i) { return count[i]; });
    return;
  }
  bool maps_ok = false;
  if (!start_elements(r, p, R, true, &maps_ok)) return;
  if (!scratch(T_DCOMP1, R.total, kName, "Allocating T_DCOMP1 for (double*) magv")) return;
  double* value = temp_arrays.dcomp[0].data();
  // Each element's own value: read only, and the values of an element whose nodes are had
  // report nothing, so the pool may take it.
  auto own = [&](int t, int j) {
    Elem el;
    double& x = value[R.pos(t, j)];
    double w[3];
    if (!fetch(slot, t, j, &el)) x = uv;
    else if (option == 0) x = evar(slot, input, t, j, 0, ELEM_VALUE_SCALAR);
    else x = elem_vector(slot, input, t, j, U, w) ? magnitude(w[0], w[1], w[2]) : uv;
    if (U && x == static_cast<double>(undef_value)) x = uv;
  };
  each_in_range(R, own, range_on_pool(R));
  // The neighbour sums of one element; counted 0 when it has none (or is absent).
  auto differences = [&](int t, int j, ElemSums* out) {
    Elem el;
    const double ve = value[R.pos(t, j)];
    *out = ElemSums{};
    if (!fetch(slot, t, j, &el) || (U && ve == uv)) return;
    float ce[3];
    elem_centroid(&p, t, j, el.n, el.nodes, ce);
    each_neighbour(p, slot, R, maps_ok, t, j, [&](const Side& n, const float* cn) {
      const double vn = value[R.pos(n.t, n.j)];
      if (U && vn == uv) return;
      for (int a = 0; a < 3; ++a) out->sum[a] = add_f(out->sum[a], quotient(vn - ve, delta(cn, ce, a)));
      ++out->counted;
    });
  };
  auto store = [&](int t, int j, const ElemSums& d) {
    if (d.counted == 0) return absent(r, t, j);
    const float c = static_cast<float>(d.counted);
    r.put3(ElemAt{t, j}, d.sum[0] / c, d.sum[1] / c, d.sum[2] / c);
  };
  element_differences(R, differences, store);
}

// ---- divergence ---------------------------------------------------------------------------

void pf_div(int vector, int v, PART* part) {
  constexpr const char* kName = "pf_div";
  Target r(v, part, SCALAR);
  const Input in = r.need(vector, ELEM_VALUE_VECTOR);
  std::optional<Frame> frame = frame_of(r, part);
  if (!frame) return;
  auto& [p, slot, R, U] = *frame;

  if (r.location() == PER_NODE) {
    const int n = p.nnode;
    float* count = node_start<float>(r, n, 1, kName, "Allocating T_SCAL for count");
    if (count == nullptr) return;
    node_derivatives<3>(p, slot, R, VectorRecords{in, U}, [&](int node, const double* m) {
      float* o = r.node_cell(node);
      *o = add_f(*o, m[0] + m[4] + m[8]);
      count[node] += 1.0f;
    });
    // A node no element reaches is undefined on the part; the variable's flag stays.
    for (int i = 1; i <= n; ++i) {
      float* o = r.node_cell(i);
      if (count[i] != 0.0f) r.put(NodeAt{i, o}, *o / count[i]);
      else r.undef(NodeAt{i, o});
    }
    return;
  }
  bool maps_ok = false;
  if (!start_elements(r, p, R, true, &maps_ok)) return;
  // The element's own vector and its neighbours' (read only: the nodes of every element
  // read are had, so nothing is reported).
  constexpr int kAbsent = -2, kOwnUndefined = -1;
  auto differences = [&](int t, int j, ElemSums* out) {
    Elem el;
    *out = ElemSums{};
    double ve[3];
    if (!fetch(slot, t, j, &el)) return void(out->counted = kAbsent);
    if (!elem_vector(slot, vector, t, j, U, ve)) return void(out->counted = kOwnUndefined);
    float ce[3];
    elem_centroid(&p, t, j, el.n, el.nodes, ce);
    each_neighbour(p, slot, R, maps_ok, t, j, [&](const Side& n, const float* cn) {
      double vn[3];
      if (!elem_vector(slot, vector, n.t, n.j, U, vn)) return;
      double d = 0.0;
      for (int a = 0; a < 3; ++a) d += quotient(vn[a] - ve[a], delta(cn, ce, a));
      out->sum[0] = add_f(out->sum[0], d);
      ++out->counted;
    });
  };
  element_differences(R, differences, [&](int t, int j, const ElemSums& d) {
    const ElemAt at{t, j};
    if (d.counted == kAbsent) absent(r, t, j);
    else if (d.counted <= 0) r.undef(at);
    else r.put(at, d.sum[0] / static_cast<float>(d.counted));
  });
}

// ---- curl ---------------------------------------------------------------------------------

void pf_curl(int vector, int v, PART* part) {
  constexpr const char* kName = "pf_curl";
  Target r(v, part, VECTOR);
  const Input in = r.need(vector, ELEM_VALUE_VECTOR);
  std::optional<Frame> frame = frame_of(r, part);
  if (!frame) return;
  auto& [p, slot, R, U] = *frame;
  // The curl of the derivatives m[3c + a] = dV_c/dx_a.
  auto curl_of = [](const double* m, double out[3]) {
    out[0] = m[7] - m[5];
    out[1] = m[2] - m[6];
    out[2] = m[3] - m[1];
  };

  if (r.location() == PER_NODE) {
    const int n = p.nnode;
    int32_t* count = node_start<int32_t>(r, n, 3, kName, "Allocating T_NID for count");
    if (count == nullptr) return;
    node_derivatives<3>(p, slot, R, VectorRecords{in, U}, [&](int node, const double* m) {
      double c[3];
      curl_of(m, c);
      float* o = r.node_cell(node);
      for (int a = 0; a < 3; ++a) o[a] = add_f(o[a], c[a]);
      ++count[node];
    });
    finish_node_vectors(r, n, [&](int i) { return count[i]; });
    return;
  }
  bool maps_ok = false;
  if (!start_elements(r, p, R, true, &maps_ok)) return;
  if (!scratch(T_NID, R.total, kName, "Allocating T_NID for count")) return;
  int32_t* count = temp_arrays.nid.data();
  for (long k = 0; k < R.total; ++k) count[k] = 0;
  if (temp_array_alloc(T_COORD, 3, 5, 1) < 0) {
    VARNIX_ERROR_NAMED(kName, ERR_MEMORY, "Allocating T_COORD for e_coords");
    return;
  }
  each_in_range(R, [&](int t, int j) {
    float* o = r.cell(ElemAt{t, j});
    o[0] = o[1] = o[2] = 0.0f;
  });
  // The bar between two centroids: its end points in columns 1 and 2 of T_COORD, the two
  // elements' vectors in value records 1 and 2.
  FastArray2<float>& bar = temp_arrays.coord;
  const float* rows[3] = {bar[0], bar[1], bar[2]};
  static constexpr int kBarNodes[4] = {1, 2, 3, 4};
  double field[3 * 3] = {};
  double D[18] = {}, J[18] = {};
  Elem e;
  each_in_range(R, [&](int t, int j) {
    double ve[3];
    if (!fetch(slot, t, j, &e) || !elem_vector(slot, vector, t, j, U, ve)) return;
    float ce[3];
    elem_centroid(&p, t, j, e.n, e.nodes, ce);
    const long pe = R.pos(t, j);
    each_neighbour(p, slot, R, maps_ok, t, j, [&](const Side& n, const float* cn) {
      // Each pair is taken once, from its member earlier in the range, and feeds both.
      double vn[3];
      if (R.pos(n.t, n.j) <= pe || !elem_vector(slot, vector, n.t, n.j, U, vn)) return;
      for (int a = 0; a < 3; ++a) {
        bar[a][1] = ce[a];
        bar[a][2] = cn[a];
        field[3 + a] = ve[a];
        field[6 + a] = vn[a];
      }
      // Two centroids in one place make no bar: the pair adds nothing.
      if (elem_grad_bar2(kBarNodes, rows, field, D, J) != 0) return;
      double m[9];
      for (int c = 0; c < 3; ++c)
        for (int a = 0; a < 3; ++a) m[3 * c + a] = D[c] * J[3 * a];
      double curl[3];
      curl_of(m, curl);
      float* oe = r.cell(ElemAt{t, j});
      float* on = r.cell(ElemAt{n.t, n.j});
      for (int a = 0; a < 3; ++a) {
        oe[a] = add_f(oe[a], curl[a]);
        on[a] = add_f(on[a], curl[a]);
      }
      ++count[pe];
      ++count[R.pos(n.t, n.j)];
    });
  });
  each_in_range(R, [&](int t, int j) {
    const int c = count[R.pos(t, j)];
    if (c == 0) return absent(r, t, j);
    float* o = r.cell(ElemAt{t, j});
    const float f = static_cast<float>(c);
    r.put3(ElemAt{t, j}, o[0] / f, o[1] / f, o[2] / f);
  });
}

// ---- maximum fluid shear ------------------------------------------------------------------

void pf_max_fluid_shear(int v, int density, int velocity, int turbulent_energy, int dissipation, float viscosity,
                        PART* part, float density_constant) {
  constexpr const char* kName = "pf_max_fluid_shear";
  Target r(v, part, SCALAR);
  const Input vel = r.need(velocity, ELEM_VALUE_VECTOR);
  const Input K = r.need(turbulent_energy, ELEM_VALUE_SCALAR);
  const Input E = r.need(dissipation, ELEM_VALUE_SCALAR);
  const Input rho = r.bind(density, ELEM_VALUE_SCALAR);
  std::optional<Frame> frame = frame_of(r, part);
  if (!frame) return;
  auto& [p, slot, R, U] = *frame;
  const float uv = undef_value;
  const float feps = machine_epsilon;
  // A result made undefined by its density, k or epsilon: marked in its viscosity entry.
  const double kUndefined = std::numeric_limits<double>::quiet_NaN();
  auto combined = [&](float d, float k, float eps) {
    if (U && (d == uv || k == uv || eps == uv)) return kUndefined;
    const double mut = static_cast<double>(eps) > machine_epsilon_double
                           ? static_cast<double>(d) * 0.09 * k * k / static_cast<double>(eps)
                           : 0.0;
    return static_cast<double>(viscosity) + mut;
  };
  // A stop for bad density leaves nothing computed: every entry is undefined.
  auto stop = [&] {
    kernels::unphysical(kName, kernels::kDensityValueMessage);
    r.undefine_all();
  };

  if (r.location() == PER_NODE) {
    const int n = p.nnode;
    int32_t* count = node_start<int32_t>(r, n, 1, kName, "Allocating T_NID for count");
    if (count == nullptr || !scratch(T_DCOMP1, n + 1L, kName, "Allocating T_DCOMP1 for combined_viscosity")) return;
    double* visc = temp_arrays.dcomp[0].data();
    if (!rho.given() && !(density_constant > feps)) return stop();
    for (int i = 1; i <= n; ++i) {
      const float d = rho.given() ? rho.sca[i] : density_constant;
      if (!(d > feps)) return stop();
      visc[i] = combined(d, K.sca[i], E.sca[i]);
    }
    node_derivatives<3>(p, slot, R, VectorRecords{vel, U}, [&](int node, const double* m) {
      float* o = r.node_cell(node);
      *o = add_f(*o, shear_rate(m));
      ++count[node];
    });
    for (int i = 1; i <= n; ++i) {
      const NodeAt at{i, r.node_cell(i)};
      if (std::isnan(visc[i]) || count[i] == 0) r.undef(at);
      else r.put(at, static_cast<double>(*at.out / static_cast<float>(count[i])) * visc[i]);
    }
    return;
  }
  bool maps_ok = false;
  if (!start_elements(r, p, R, false, &maps_ok)) return;
  if (!scratch(T_DCOMP1, R.total, kName, "Allocating T_DCOMP1 for combined_viscosity")) return;
  double* visc = temp_arrays.dcomp[0].data();
  if (!rho.given() && !(density_constant > feps)) return stop();
  Elem e;
  for (int t = R.first; t <= R.last; ++t)
    for (int j = 0; j < R.count[t]; ++j) {
      double& x = visc[R.pos(t, j)];
      // An absent cell has no values to test: it is undefined, not a density of 0.
      if (!fetch(slot, t, j, &e)) {
        x = kUndefined;
        continue;
      }
      const float d = rho.given() ? evar(slot, density, t, j, 0, ELEM_VALUE_SCALAR) : density_constant;
      if (!(d > feps)) return stop();
      x = combined(d, evar(slot, turbulent_energy, t, j, 0, ELEM_VALUE_SCALAR),
                   evar(slot, dissipation, t, j, 0, ELEM_VALUE_SCALAR));
    }
  each_in_range(R, [&](int t, int j) {
    const ElemAt at{t, j};
    const double mu = visc[R.pos(t, j)];
    double ve[3];
    if (!fetch(slot, t, j, &e)) return absent(r, t, j);
    if (std::isnan(mu) || !elem_vector(slot, velocity, t, j, U, ve)) return r.undef(at);
    float ce[3];
    elem_centroid(&p, t, j, e.n, e.nodes, ce);
    float sum = 0.0f;
    int counted = 0;
    each_neighbour(p, slot, R, maps_ok, t, j, [&](const Side& n, const float* cn) {
      double vn[3];
      if (!elem_vector(slot, velocity, n.t, n.j, U, vn)) return;
      double m[9];
      for (int a = 0; a < 3; ++a)
        for (int c = 0; c < 3; ++c) m[3 * c + a] = quotient(vn[c] - ve[c], delta(cn, ce, a));
      sum = add_f(sum, shear_rate(m));
      ++counted;
    });
    if (counted == 0) r.undef(at);
    else r.put(at, static_cast<double>(sum / static_cast<float>(counted)) * mu);
  });
}

}  // namespace varnix
