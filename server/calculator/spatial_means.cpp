/*
 * The element walk of the spatial mean and the integrals: for each element of a part
 * (a block's present cells, or the rows of element types bar2..hexa20), its measure J
 * (length, outline area, or volume by tetrahedra) and, unless J is not above the double
 * epsilon, the variable sampled at its centroid: the shape weights there (from the point
 * location, started at the type's parametric centre) weight the node values, an element
 * value is taken as it is. An element the location gives up on keeps its measure but has
 * no value. The mean divides the sum of J v by the sum of J; an integral keeps the sum.
 */
#include "server/calculator/spatial_means.h"

#include <cmath>
#include <vector>

#include "server/calculator/constant_commands.h"
#include "server/core/alloc.h"
#include "server/core/connections.h"
#include "server/core/error.h"
#include "server/core/wire.h"
#include "server/kernels/element_measures.h"
#include "server/kernels/element_values.h"
#include "server/store/block_model.h"
#include "server/store/option_values.h"
#include "server/store/pvar.h"

namespace varnix {

namespace {

constexpr int MEASURED_PART_TYPE = 12;

// The element classes a walk visits: every type, or one dimension with the block cell
// type it takes.
struct Classes {
  int first;
  int last;
  int block_cell;  // -1: any cell type
};
constexpr Classes kAll{BAR2, HEXA20, -1};
constexpr Classes kSurface{TRIA3, QUAD8, QUAD4};
constexpr Classes kLine{BAR2, BAR3, BAR2};
constexpr Classes kVolume{TETRA4, HEXA20, HEXA8};

// The sampled value of an element, by the variable's location and the kind.
struct Sampler {
  int slot;
  int variable;
  int kind;
  int component;
  int location;
  const PVAR* pv;

  double at(const ElementSample& s, int t, int j, const int* nodes) const {
    if (location == PER_ELEM) {
      if (kind == 0) return parse_get_elem_var_value(slot, variable, j, t, 0, ELEM_VALUE_SCALAR);
      if (component < 0 || component > 3) return 0.0;
      if (component < 3) return parse_get_elem_var_value(slot, variable, j, t, component, ELEM_VALUE_VECTOR);
      double m = 0.0;
      for (int c = 0; c < 3; ++c) {
        const double x = parse_get_elem_var_value(slot, variable, j, t, c, ELEM_VALUE_VECTOR);
        m += x * x;
      }
      return std::sqrt(m);
    }
    double v = 0.0;
    if (kind == 0) {
      for (int k = 0; k < s.count; ++k) v += s.w[k + 1] * pv->rn->sca[static_cast<size_t>(nodes[k])];
      return v;
    }
    if (component < 0 || component > 3) return 0.0;
    for (int k = 0; k < s.count; ++k) {
      const VEC3& x = pv->rn->vec[static_cast<size_t>(nodes[k])];
      if (component < 3) {
        v += s.w[k + 1] * x[static_cast<size_t>(component)];
      } else {
        // The magnitude of each weighted node vector, as the sum the spatial mean takes.
        v += std::fabs(s.w[k + 1]) * std::sqrt(static_cast<double>(x[0]) * x[0] + static_cast<double>(x[1]) * x[1] +
                                               static_cast<double>(x[2]) * x[2]);
      }
    }
    return v;
  }
};

// Runs fn(J, sampled, value) on every non-degenerate element of the part the walk visits.
template <class Fn>
void walk_part(const char* name, int number, int kind, int variable, int component, const Classes& classes, Fn&& fn) {
  const int slot = part_slot(number);
  PART* p = part_at(slot);
  int location = -1;
  if (p == nullptr || !var_on_part(p, variable, &location)) return;
  if (location != PER_NODE && location != PER_ELEM) {
    report_problem(name, __FILE__, __LINE__, ERR_INVALID_TYPE, "Only PER_NODE and PER_ELEM implemented");
    return;
  }
  // The values of the variable's own type only: nothing is read past the block it holds.
  const FVAR& f = *Vars[static_cast<size_t>(variable)];
  if (f.type != (kind == 0 ? SCALAR : VECTOR)) return;
  const PVAR* pv = p->va[static_cast<size_t>(variable)].get();
  const size_t need = static_cast<size_t>(p->nnode) + 1;
  if (location == PER_NODE && (kind == 0 ? pv->rn->sca.size() < need : pv->rn->vec.size() < need)) return;
  const Sampler sampler{slot, variable, kind, component, location, pv};
  ElementSample s;
  auto visit = [&](int t, int j, const int* nodes) {
    if (!sample_element(p, t, j, nodes, nodes_per_element[t], &s) || s.degenerate) return;
    fn(s.measure, s.located, s.located ? sampler.at(s, t, j, nodes) : 0.0);
  };
  if (p->structured_kind != 0) {
    const int t = p->cell_type;
    if (p->num_cell_elems < 1 || t < classes.first || t > classes.last ||
        (classes.block_cell >= 0 && t != classes.block_cell))
      return;
    int nodes[8];
    for (int cell = 0; cell < p->num_cells; ++cell)
      if (block_elem_nodes(slot, t, cell, nodes, 0) == 1) visit(t, cell, nodes);
    return;
  }
  for (int t = classes.first; t <= classes.last; ++t) {
    const FastArray2<int32_t>* con = p->ele_con[t].get();
    if (con == nullptr || con->cols < nodes_per_element[t]) continue;
    for (int j = 0; j < p->num_elems[t] && j < con->rows; ++j) visit(t, j, (*con)[j]);
  }
}

// The sum of J v over the listed parts' elements of the classes (and of J alone).
struct Sums {
  double measure = 0.0;
  double weighted = 0.0;
};

Sums walk(const char* name, int count, const int* parts, int kind, int variable, int component,
          const Classes& classes) {
  Sums sums;
  if (kind != 0 && kind != 1) return sums;
  for (int i = 0; i < count; ++i)
    walk_part(name, parts[i], kind, variable, component, classes, [&](double J, bool sampled, double v) {
      sums.measure += J;
      if (sampled) sums.weighted += J * v;
    });
  return sums;
}

// ---- the usable-part exchange -------------------------------------------------------------

bool usable_part(int number) {
  if (number < 1 || number > MAX_PART_NUMBER) return false;
  const int slot = part_slot(number);
  if (slot < 0 || slot >= part_count) return false;
  const PART* p = part_at(slot);
  return p != nullptr && p->part_type != MEASURED_PART_TYPE;
}

using Kernel = double (*)(int, const int*, int, int, int, int);

void usable_exchange(const char* handler, int compute_type, Kernel kernel) {
  const int link = client_connection;
  calc::Request rq;
  rq.handler = handler;
  int n = 0;
  if (!calc::receive_int(&n)) return;
  // A list that cannot be had still takes the numbers the client sends, then answers
  // that no part is usable.
  std::vector<int> list;
  const bool listed = n >= 0 && n <= MAXPART && D1CALLOC(list, static_cast<size_t>(n), handler) >= 0;
  int got = 0;
  int sink = 0;
  if (ccriar(link, 1, listed ? list.data() : &sink, listed ? n : 0, &got) != 0 || !listed || got < 0 || got > n)
    got = 0;
  int usable = 0;
  for (int i = 0; i < got; ++i)
    if (usable_part(list[static_cast<size_t>(i)])) ++usable;
  if (usable == 0) {
    ccsint(link, 0);
    return;
  }
  ccsint(link, 1);
  std::vector<int> parts;
  bool ok = D1CALLOC(parts, static_cast<size_t>(usable), handler) >= 0;
  if (ok) {
    int k = 0;
    for (int i = 0; i < got; ++i)
      if (usable_part(list[static_cast<size_t>(i)])) parts[static_cast<size_t>(k++)] = list[static_cast<size_t>(i)];
  }
  std::vector<int>().swap(list);
  int kind = -1, variable = -1, component = -1;
  if (!calc::receive_int(&kind) || !calc::receive_int(&variable)) return;
  if (kind == 1 && !calc::receive_int(&component)) return;
  if (!calc::receive_int(&rq.target) || !calc::receive_name(rq)) return;
  rq.parts = std::move(parts);
  // The kind must be the variable's: a scalar is never read as a vector.
  if (!ok || !calc::variable_of_kind(variable, kind) || !calc::constant_checks(rq))
    return calc::send_value(undef_value, -1);
  calc::constant_steps(
      rq, compute_type, calc::ConstantFrom{calc::ConstantFrom::Copy, {variable}},
      [&](int v) {
        calc::ConstantRun r;
        r.value = static_cast<float>(
            kernel(static_cast<int>(rq.parts.size()), rq.parts.data(), v, kind, variable, component));
        return r;
      },
      [&](compute_recipe& r) {
        r.inputs[0] = kind == 0 ? variable : -1;
        r.inputs[3] = kind == 0 ? -1 : variable;
        r.component = kind == 0 ? -1 : component;
      });
}

}  // namespace

double spat_mean(int count, const int* parts, int v, int kind, int variable, int component) {
  (void)v;
  if (kind != 0 && kind != 1) return 0.0;
  const Sums s = walk("spat_mean", count, parts, kind, variable, component, kAll);
  // No element with a measure has no mean.
  return s.measure > 0.0 ? s.weighted / s.measure : static_cast<double>(undef_value);
}

double surface_integral(int count, const int* parts, int v, int kind, int variable, int component) {
  (void)v;
  return walk("surface_integral", count, parts, kind, variable, component, kSurface).weighted;
}

double line_integral(int count, const int* parts, int v, int kind, int variable, int component) {
  (void)v;
  return walk("line_integral", count, parts, kind, variable, component, kLine).weighted;
}

double volume_integral(int count, const int* parts, int v, int kind, int variable, int component) {
  (void)v;
  return walk("volume_integral", count, parts, kind, variable, component, kVolume).weighted;
}

void compute_spatial_mean() { usable_exchange("compute_spatial_mean", 12, spat_mean); }
void compute_surface_integral() { usable_exchange("compute_surface_integral", 25, surface_integral); }
void compute_line_integral() { usable_exchange("compute_line_integral", 24, line_integral); }
void compute_volume_integral() { usable_exchange("compute_volume_integral", 26, volume_integral); }

}  // namespace varnix
