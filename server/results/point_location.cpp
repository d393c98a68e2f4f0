#include "server/results/point_location.h"

#include <cmath>
#include <cstdio>

#include "server/core/alloc.h"
#include "server/elements/element_walk.h"
#include "server/elements/point_in_element.h"
#include "server/elements/search_grid.h"
#include "server/native/geometry_file.h"
#include "server/store/data_set.h"
#include "server/store/neighbour_maps.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/pvar_cells.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

// The location every caller of query_values_at_points shares.
query_location shared_location;

float magnitude(const float* v, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += static_cast<double>(v[i]) * v[i];
  return static_cast<float>(std::sqrt(s));
}

}  // namespace

void put_3D_parts_first(int count, int* slots) {
  if (count <= 1) return;
  Array1<int> flag, tplist;
  if (D1CALLOC(flag, static_cast<size_t>(count), "put_3D_parts_first - flag") < 0) return;
  if (D1CALLOC(tplist, static_cast<size_t>(count), "put_3D_parts_first - tplist") < 0) return;
  int m = 0;
  for (int i = 0; i < count; ++i) {
    const PART* p = part_at(slots[i]);
    flag[static_cast<size_t>(i)] = p != nullptr && p->dimension_state == 0;
    if (flag[static_cast<size_t>(i)]) tplist[static_cast<size_t>(m++)] = slots[i];
  }
  for (int i = 0; i < count; ++i)
    if (!flag[static_cast<size_t>(i)]) tplist[static_cast<size_t>(m++)] = slots[i];
  for (int i = 0; i < count; ++i) slots[i] = tplist[static_cast<size_t>(i)];
}

void prepare_search_records(int count, const int* slots) {
  refresh_search_records(count, slots, get_tspan_cur_time(0, 0),
                         "Error initializing the search global structures...\n");
}

int query_values_at_points(const float point[3], const PointQuery& q, float* scalar_values, float* vector_values,
                           float* tensor_values, ScalarRecord* scalar_records, VectorRecord* vector_records,
                           TensorRecord* tensor_records, int force, int walk, int nparts, const int* part_numbers,
                           int* part_number_out) {
  float x = point[0], y = point[1], z = point[2];
  if (model_is_2d) z = first_z;
  // The listed parts that exist, by slot (at most a table's worth); volume parts first.
  static std::array<int, MAXPART> slots;
  int n = 0;
  for (int i = 0; i < nparts && n < MAXPART; ++i) {
    const int s = part_slot(part_numbers[i]);
    if (s < 0) continue;
    slots[static_cast<size_t>(n++)] = s;
    PART* p = part_at(s);
    if (p->structured_kind == 0 && (force || Geom_change == CONN_CHANGE)) build_map(p, 0, 0);
  }
  put_3D_parts_first(n, slots.data());
  query_location& loc = shared_location;
  if (Geom_change == CONN_CHANGE && !force) {
    const PART* p = part_at(loc.slot);
    if (loc.slot < 0 || loc.type < 0 || loc.element < 0 || p == nullptr || loc.type >= NUM_ELEMENT_TYPES ||
        loc.element >= (p->structured_kind != 0 ? p->num_cells : p->num_elems[loc.type]))
      loc.found = 0;
  }
  if (force || !loc.found) {
    prepare_search_records(n, slots.data());
    loc.found =
        search_global(x, y, z, n, slots.data(), &loc.slot, 0, &loc.element, &loc.type, loc.w, -1, nullptr, nullptr, 0);
  } else if (walk || Geom_change != NO_CHANGE) {
    loc.found =
        walk_to_element(x, y, z, n, slots.data(), &loc.slot, 0, &loc.element, &loc.type, loc.w, -1, nullptr, 1, 0);
  }
  if (!loc.found) {
    for (int i = 0; i < q.nscalars; ++i) scalar_values[i] = undef_value;
    for (int i = 0; i < q.nvectors; ++i) vector_values[i] = undef_value;
    for (int i = 0; i < q.ntensors; ++i) tensor_values[i] = undef_value;
    return 0;
  }
  const PART* p = part_at(loc.slot);
  *part_number_out = p->gui_part_num;
  interp_vars_in_element(loc.slot, loc.element, loc.type, loc.w, LOC_ELEM | LOC_NODE, q.nscalars, q.scalars,
                         scalar_records, q.nvectors, q.vectors, vector_records, q.ntensors, q.tensors, tensor_records);
  for (int i = 0; i < q.nscalars; ++i) scalar_values[i] = scalar_records[i][0];
  const bool directed = q.direction[0] != 0.0f || q.direction[1] != 0.0f || q.direction[2] != 0.0f;
  for (int i = 0; i < q.nvectors; ++i) {
    const float* v = vector_records[i].data();
    if (v[0] == undef_value) vector_values[i] = undef_value;
    else if (directed) vector_values[i] = q.direction[0] * v[0] + q.direction[1] * v[1] + q.direction[2] * v[2];
    else vector_values[i] = magnitude(v, 3);
  }
  bool weighted = false;
  for (float tw : q.tensor_weights) weighted = weighted || tw != 0.0f;
  for (int i = 0; i < q.ntensors; ++i) {
    const float* t = tensor_records[i].data();
    if (t[0] == undef_value) {
      tensor_values[i] = undef_value;
    } else if (weighted) {
      float s = 0.0f;
      for (int k = 0; k < 6; ++k) s += q.tensor_weights[k] * t[k];
      tensor_values[i] = s;
    } else {
      tensor_values[i] = magnitude(t, 6);
    }
  }
  return 1;
}

// ---- The value report ----

namespace {

void set_rows(ValueReport* r, int column, int first, int count, const float* v) {
  for (int i = 0; i < count; ++i) r->rows[first + i][column] = v[i];
}

// One column of the report: the variable's rows from the sampler, as the kind gives them.
void report_column(PART* p, int v, int flags, const Sampler& base, Sampler::Mode point_mode, ValueReport* r,
                   int column) {
  r->counts[column] = 0;
  for (int row = 0; row < VALUE_REPORT_ROWS; ++row) r->rows[row][column] = 0.0f;
  int location = -1;
  const FVAR* f = var_entry(v);
  if (v == -1 || f == nullptr || !var_on_part(p, v, &location)) return;
  if (f->type != SCALAR && f->type != VECTOR && f->type != TENSOR) return;
  Sampler s = base;
  if (!sampler_for(location, flags, point_mode, &s)) return;
  const int type = f->type;
  const int width = sampled_width(type);
  const bool companion = f->cplx_part == 1 || f->cplx_part == 2;
  const bool step_undefined = get_tspan_cur_step(v, 0) == undef_value;
  const int count = type == SCALAR ? (companion ? 3 : 1) : type == VECTOR ? (companion ? 10 : 4) : 6;
  float own[6];
  const int got = s.take(pvar_of(p->va, v), false, type, width, own);
  float all[VALUE_REPORT_ROWS];
  if (step_undefined || got == Sampler::kUndefined) {
    for (float& a : all) a = undef_value;
    set_rows(r, column, 0, count, all);
    r->counts[column] = count;
    return;
  }
  if (got == Sampler::kMissing) return;
  if (type == TENSOR || !companion) {
    set_rows(r, column, 0, width, own);
    if (type == VECTOR) r->rows[3][column] = magnitude(own, 3);
    r->counts[column] = count;
    return;
  }
  // A modulus or argument companion: the source's real and imaginary values first; a
  // source without values on the part gives undefined rows there.
  const FVAR* src = var_entry(f->cplx_src);
  const PVAR* spv = src != nullptr && src->type == type ? pvar_of(p->va, f->cplx_src) : nullptr;
  float re[3], im[3];
  if (s.take(spv, false, type, width, re) != Sampler::kHeld)
    for (float& a : re) a = undef_value;
  if (s.take(spv, true, type, width, im) != Sampler::kHeld)
    for (float& a : im) a = undef_value;
  set_rows(r, column, 0, width, re);
  set_rows(r, column, width, width, im);
  set_rows(r, column, 2 * width, width, own);
  if (type == VECTOR) r->rows[9][column] = magnitude(own, 3);
  r->counts[column] = count;
}

void report(PART* p, const Sampler& s, Sampler::Mode point_mode, int flags, int nvars, const int* vars,
            ValueReport* r) {
  const int n = nvars < VALUE_REPORT_COLUMNS ? nvars : VALUE_REPORT_COLUMNS;
  for (int c = 0; c < n; ++c) report_column(p, vars[c], flags, s, point_mode, r, c);
}

}  // namespace

void point_var_values(int slot, int element, int type, const double* w, int flags, int nvars, const int* vars,
                      ValueReport* r) {
  PART* p = part_at(slot);
  if (p == nullptr) return;
  const PointSampler ps(p, element, type, w, flags);
  report(p, ps.s, Sampler::WEIGHTED, flags, nvars, vars, r);
}

void node_var_values(int slot, int node, int nvars, const int* vars, ValueReport* r) {
  PART* p = part_at(slot);
  if (p == nullptr) return;
  Sampler s;
  s.node = node;
  report(p, s, Sampler::NODE, LOC_NODE, nvars, vars, r);
}

void elem_var_values(int slot, int element, int type, int nvars, const int* vars, ValueReport* r) {
  PART* p = part_at(slot);
  if (p == nullptr) return;
  Sampler s;
  s.etype = type;
  s.element = element;
  report(p, s, Sampler::ELEMENT, LOC_ELEM, nvars, vars, r);
}

void point_location_reset() {
  shared_location = query_location{};
  search_time = -1.0f;
}

}  // namespace varnix
