#include "server/results/line_queries.h"

#include <array>
#include <cmath>

#include "server/core/alloc.h"
#include "server/core/connections.h"
#include "server/core/wire.h"
#include "server/native/geometry_file.h"
#include "server/results/point_location.h"
#include "server/results/query_wire.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/variables.h"

namespace varnix {

namespace {

// Replies of "query several points" besides the table.
constexpr int kNoUsablePart = 99;
constexpr int kNoWorkArrays = 0;

// A part that can hold a point inside it or on its surface: elements from tria3 to hexa20,
// or block cells that are not bars.
bool usable(const PART* p) {
  if (p == nullptr) return false;
  if (p->structured_kind != 0) return p->cell_type != BAR2;
  for (int t = TRIA3; t <= HEXA20; ++t)
    if (p->num_elems[t] > 0) return true;
  return false;
}

// The one-variable request of a variable: a scalar as itself, a vector by its magnitude,
// anything else not evaluated (false).
bool one_variable(int v, const int* var, PointQuery* q) {
  const FVAR* f = var_entry(v);
  if (f == nullptr) return false;
  if (f->type == SCALAR) {
    q->nscalars = 1;
    q->scalars = var;
    return true;
  }
  if (f->type == VECTOR) {
    q->nvectors = 1;
    q->vectors = var;
    return true;
  }
  return false;
}

// The one variable at each of count points (rows of three floats), located among nparts
// part numbers from parts + i * stride for point i, each walked to from the one before;
// undef_value where a point lies in no element.
void values_along(int count, const float* points, const PointQuery& q, int nparts, const int* parts, int stride,
                  float* values) {
  PointRun run;
  run.count = count;
  run.points = points;
  run.nparts = nparts;
  run.part_numbers = parts;
  run.part_stride = stride;
  float unused = 0;
  query_values_at_many_points(run, q, q.nscalars ? values : &unused, q.nscalars ? &unused : values, &unused, nullptr);
}

}  // namespace

void query_several_points() {
  const int link = client_connection;
  static std::array<int, MAXPART> numbers;
  int nparts = 0, s = 0, variable = -1;
  float p0[3] = {0, 0, 0}, p1[3] = {0, 0, 0};
  bool ok = receive_counted_list(link, numbers.data(), MAXPART, &nparts);
  ok = receive_exact_floats(link, p0, 3) && ok;
  ok = receive_exact_floats(link, p1, 3) && ok;
  ccrint(link, 1, &s);
  ccrint(link, 1, &variable);
  int n = 0;
  for (int i = 0; ok && i < nparts; ++i)
    if (usable(part_at(part_slot(numbers[static_cast<size_t>(i)]))))
      numbers[static_cast<size_t>(n++)] = numbers[static_cast<size_t>(i)];
  if (!ok || n == 0) {
    ccsint(link, kNoUsablePart);
    return;
  }
  // No sample, no table to fill.
  if (s <= 0) {
    ccsint(link, kNoWorkArrays);
    return;
  }
  if (model_is_2d) p0[2] = p1[2] = first_z;
  PointQuery q;
  const bool evaluated = one_variable(variable, &variable, &q);
  const int rows = evaluated ? 2 : 1;
  FastArray2<float> table, samples;
  Array1<float> summary;
  if (D2FASTCALLOC(table, rows, s, "query_several_points") < 0 ||
      D2FASTCALLOC(samples, s, 3, "query_several_points") < 0 ||
      D1CALLOC(summary, static_cast<size_t>(8 * (rows - 1)), "query_several_points") < 0) {
    ccsint(link, kNoWorkArrays);
    return;
  }
  // One sample sits at the start point: there is no step to divide.
  float step[3];
  for (int a = 0; a < 3; ++a) step[a] = s > 1 ? (p1[a] - p0[a]) / static_cast<float>(s - 1) : 0.0f;
  const float spacing = std::sqrt(step[0] * step[0] + step[1] * step[1] + step[2] * step[2]);
  for (int i = 0; i < s; ++i) {
    table[0][i] = static_cast<float>(i) * spacing;
    float* at = samples[i];
    for (int a = 0; a < 3; ++a) at[a] = static_cast<float>(i) * step[a] + p0[a];
  }
  if (evaluated) values_along(s, samples[0], q, n, numbers.data(), 0, table[1]);
  for (int r = 1; r < rows; ++r) {
    int lo = -1, hi = -1;
    for (int i = 0; i < s; ++i) {
      const float v = table[r][i];
      if (v == undef_value) continue;
      if (lo < 0 || v < table[r][lo]) lo = i;
      if (hi < 0 || v > table[r][hi]) hi = i;
    }
    float* out = &summary[static_cast<size_t>(8 * (r - 1))];
    if (lo < 0) {
      for (int k = 0; k < 8; ++k) out[k] = undef_value;
      continue;
    }
    out[0] = table[r][lo];
    out[4] = table[r][hi];
    for (int a = 0; a < 3; ++a) out[1 + a] = samples[lo][a], out[5 + a] = samples[hi][a];
  }
  ccsint(link, 1);
  for (int r = 0; r < rows; ++r) ccsfar(link, table[r], s);
  ccsfar(link, summary.data(), 8 * (rows - 1));
}

void query_points_surface_line() {
  const int link = client_connection;
  int n = 0, variable = -1;
  ccrint(link, 1, &n);
  const int count = n > 0 ? n : 0;
  Array1<float> values, points;
  Array1<int> parts;
  const bool have_values = D1CALLOC(values, static_cast<size_t>(count), "query_points_surface_line") >= 0;
  bool ok = have_values && n >= 0 && count <= INT_MAX / 3 &&
            D1CALLOC(points, static_cast<size_t>(count) * 3, "query_points_surface_line") >= 0 &&
            D1CALLOC(parts, static_cast<size_t>(count), "query_points_surface_line") >= 0;
  // Without the arrays the client's lists are read and dropped.
  ok = receive_exact_floats(link, ok ? points.data() : nullptr, ok ? 3 * count : 0) && ok;
  ok = receive_exact_ints(link, ok ? parts.data() : nullptr, ok ? count : 0) && ok;
  ccrint(link, 1, &variable);
  if (!have_values) {
    ccsfar_repeat(link, undef_value, count);
    return;
  }
  if (!ok) {
    for (float& v : values) v = undef_value;
    ccsfar(link, values.data(), count);
    return;
  }
  PointQuery q;
  const bool evaluated = one_variable(variable, &variable, &q);
  if (evaluated) values_along(count, points.data(), q, 1, parts.data(), 1, values.data());
  ccsfar(link, values.data(), count);
}

}  // namespace varnix
