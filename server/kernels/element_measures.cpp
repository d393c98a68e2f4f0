/*
 * Measures elements (length, area or volume) from their node positions and integrates a scalar
 * over one face element. element_measure picks polyline, fan of triangles or tetrahedra by element
 * type. sample_element gathers an element's points, takes their centroid and measure, and asks
 * locate_in_element for the weights there. scalar_surf_integral_one_elem finds the element's
 * nodes, samples it, and multiplies the measure by the scalar's value at the centroid.
 */
#include "server/kernels/element_measures.h"

#include <cmath>

#include "server/core/utils.h"
#include "server/elements/element_kernels.h"
#include "server/elements/point_in_element.h"
#include "server/kernels/element_values.h"
#include "server/store/block_model.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"

namespace varnix {

namespace {

// The tetrahedra of each volume type, as node positions in connectivity order.
struct Split {
  // Number of rows of tet in use; the rest are zero-filled and must not be read, as they would
  // name node 0 four times. The table is indexed by element type, so the leading empty entries
  // keep volume types at their own index.
  int count;
  int tet[22][4];
};

// clang-format off
const Split kSplits[15] = {
    {}, {}, {}, {}, {}, {}, {},
    /* tetra4 */ {1, {{0, 1, 2, 3}}},
    /* tetra10 */ {8, {{7, 8, 9, 3}, {4, 7, 6, 0}, {5, 6, 9, 2}, {4, 5, 8, 1}, {4, 8, 6, 7}, {7, 8, 6, 9},
                       {9, 8, 6, 5}, {5, 8, 6, 4}}},
    /* pyramid5 */ {2, {{0, 1, 2, 4}, {0, 2, 3, 4}}},
    /* pyramid13 */ {13, {{9, 10, 11, 4}, {9, 11, 12, 4}, {0, 5, 8, 9}, {5, 1, 6, 10}, {6, 2, 7, 11}, {7, 3, 8, 12},
                          {5, 6, 7, 10}, {10, 6, 7, 11}, {5, 7, 8, 9}, {7, 12, 8, 9}, {9, 7, 12, 11},
                          {9, 10, 7, 11}, {9, 5, 7, 10}}},
    /* penta6 */ {3, {{3, 4, 2, 5}, {0, 4, 2, 3}, {0, 1, 2, 4}}},
    // The corner tetrahedra cut at the mid-side nodes leave the prism between the bottom
    // mid-side nodes (6, 7, 8) and the top ones (9, 10, 11); its last three rows fill it,
    // the diagonal 8-10 splitting the face (7, 8, 11, 10).
    /* penta15 */ {15, {{8, 7, 2, 14}, {10, 11, 5, 14}, {8, 10, 7, 14}, {8, 11, 10, 14}, {6, 8, 0, 12},
                        {9, 3, 11, 12}, {6, 9, 8, 12}, {9, 11, 8, 12}, {6, 1, 7, 13}, {9, 10, 4, 13},
                        {6, 7, 9, 13}, {7, 10, 9, 13}, {9, 11, 10, 8}, {7, 10, 8, 9}, {6, 7, 8, 9}}},
    /* hexa8 */ {6, {{0, 1, 3, 4}, {5, 7, 6, 2}, {4, 3, 7, 2}, {4, 2, 7, 5}, {1, 3, 4, 2}, {1, 2, 4, 5}}},
    /* hexa20 */ {22, {{16, 17, 11, 15}, {13, 19, 18, 9}, {15, 11, 19, 9}, {15, 9, 19, 13}, {17, 11, 15, 9},
                       {17, 9, 15, 13}, {0, 11, 16, 8}, {1, 17, 9, 8}, {16, 11, 17, 8}, {11, 9, 17, 8},
                       {3, 19, 11, 10}, {2, 9, 18, 10}, {11, 19, 9, 10}, {19, 18, 9, 10}, {7, 15, 19, 14},
                       {6, 18, 13, 14}, {19, 15, 13, 14}, {19, 13, 18, 14}, {4, 16, 15, 12}, {5, 13, 17, 12},
                       {15, 16, 17, 12}, {15, 17, 13, 12}}},
};
// clang-format on

void cross(const double* a, const double* b, double* o) {
  // The output must not share storage with a or b, because o[0] is written while the inputs are
  // still being read.
  o[0] = a[1] * b[2] - a[2] * b[1];
  o[1] = a[2] * b[0] - a[0] * b[2];
  o[2] = a[0] * b[1] - a[1] * b[0];
}

double norm(const double* a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

// Fills rows with the x, y and z arrays, or returns null if one is missing or short. Node numbers
// start at 1, so each array needs nnode + 1 entries for the last node to be readable.
const float* const* coord_rows_of(const PART& p, const float* rows[3]) {
  if (!p.coords || p.coords->size() < 3) return nullptr;
  for (size_t a = 0; a < 3; ++a) {
    if ((*p.coords)[a].size() < static_cast<size_t>(p.nnode) + 1) return nullptr;
    rows[a] = (*p.coords)[a].data();
  }
  return rows;
}

}  // namespace

// Sums the straight segments between successive points; zero or one point gives 0.
double polyline_length(int count, const Point3* points) {
  double length = 0.0;
  for (int i = 0; i + 1 < count; ++i) {
    const double d[3] = {points[i + 1][0] - points[i][0], points[i + 1][1] - points[i][1],
                         points[i + 1][2] - points[i][2]};
    length += norm(d);
  }
  return length;
}

// Fans triangles out from point 0 and halves the summed cross product lengths. For a unit square
// the two triangles give 1 + 1, halved to 1. Lengths carry no sign, so winding does not matter,
// but the outline should be one that a fan from its first point covers without overlap.
double polygon_area(int count, const Point3* points) {
  if (count < 3) return 0.0;
  double a[3], b[3], w[3];
  for (int c = 0; c < 3; ++c) a[c] = points[1][c] - points[0][c];
  double sum = 0.0;
  for (int i = 2; i < count; ++i) {
    for (int c = 0; c < 3; ++c) b[c] = points[i][c] - points[0][c];
    cross(a, b, w);
    sum += norm(w);
    // The far edge of this triangle is the near edge of the next, so each step computes one new
    // edge.
    for (int c = 0; c < 3; ++c) a[c] = b[c];
  }
  return 0.5 * sum;
}

// p holds four xyz triples in a row. The volume is a sixth of the absolute triple product of the
// edges from the first point, so node order does not affect the sign: three unit edges at right
// angles give 1/6.
double tet_volume(const double* p) {
  double u[3], v[3], w[3], uv[3];
  for (int c = 0; c < 3; ++c) {
    u[c] = p[3 + c] - p[c];
    v[c] = p[6 + c] - p[c];
    w[c] = p[9 + c] - p[c];
  }
  cross(u, v, uv);
  return std::fabs(uv[0] * w[0] + uv[1] * w[1] + uv[2] * w[2]) / 6.0;
}

double elem_volume_by_tets(int type, const Point3* points) {
  // This range check also keeps the table index valid; types outside it have no volume and yield
  // 0.
  if (type < TETRA4 || type > HEXA20) return 0.0;
  const Split& s = kSplits[type];
  double volume = 0.0;
  // Each hexa8 row of a unit cube contributes 1/6, and the six rows add up to 1. For quadratic
  // types the rows use the mid-side nodes too, so a displaced mid-side node changes the volume.
  for (int r = 0; r < s.count; ++r) {
    double p[12];
    for (int k = 0; k < 4; ++k)
      for (int c = 0; c < 3; ++c) p[3 * k + c] = points[s.tet[r][k]][c];
    volume += tet_volume(p);
  }
  return volume;
}

double element_measure(int type, const Point3* points) {
  if (type == BAR2) return polyline_length(2, points);
  // A bar3 row lists end, mid, end: the line runs from one end through the mid node.
  if (type == BAR3) return polyline_length(3, points);
  if (type >= TRIA3 && type <= QUAD8) {
    // A quadratic face's outline runs corner, mid-side node, corner.
    const int n = nodes_per_element[type];
    // Eight points are enough for the largest face, QUAD8. The order table counts nodes from 1,
    // hence the -1 when indexing points.
    Point3 outline[8];
    for (int k = 0; k < n; ++k)
      for (int c = 0; c < 3; ++c) outline[k][c] = points[polygon_corner_order[type][k] - 1][c];
    return polygon_area(n, outline);
  }
  return elem_volume_by_tets(type, points);
}

// Returns false when the input cannot be used: no part, a type out of range, a node count that
// does not fit the type, missing coordinates or a bad node number. True only means that points,
// centroid and measure are set; the caller must still check degenerate and located before using
// the weights.
bool sample_element(PART* part, int t, int element, const int* nodes, int count, ElementSample* s) {
  const float* rows[3];
  if (part == nullptr || t < BAR2 || t > HEXA20 || count != nodes_per_element[t] || !coord_rows_of(*part, rows))
    return false;
  s->count = count;
  s->centroid[0] = s->centroid[1] = s->centroid[2] = 0.0;
  for (int k = 0; k < count; ++k) {
    if (nodes[k] < 1 || nodes[k] > part->nnode) return false;
    for (int c = 0; c < 3; ++c) {
      s->points[k][c] = rows[c][nodes[k]];
      s->centroid[c] += s->points[k][c];
    }
  }
  for (double& c : s->centroid) c /= count;
  s->measure = element_measure(t, s->points);
  // Written as a negated comparison so that a NaN measure counts as degenerate as well, which a
  // plain "<=" would let through.
  s->degenerate = !(s->measure > machine_epsilon_double);
  s->located = false;
  // Leaves before the search, so the weights in s->w are not filled for a degenerate element.
  if (s->degenerate) return true;
  // The search starts from the type's own initial local coordinates, which it receives by address.
  double xi = newton_start_coords[0][t], eta = newton_start_coords[1][t], zeta = newton_start_coords[2][t];
  int counter = 0;
  const int r = locate_in_element(static_cast<float>(s->centroid[0]), static_cast<float>(s->centroid[1]),
                                  static_cast<float>(s->centroid[2]), part, 0, element, t, s->w, &xi, &eta, &zeta, -1,
                                  nullptr, &counter, 0);
  s->located = r != POINT_DEGENERATE;
  return true;
}

// Approximates the integral with a single sample: area times the value at the centroid. A missing
// part or variable gives undef_value, while an unsuitable type, element or node list gives 0.
// element counts from 0, unlike the node numbers in its connectivity.
double scalar_surf_integral_one_elem(int part_number, int scalar, int type, int element, int structured) {
  const int slot = part_slot(part_number);
  PART* p = part_at(slot);
  int location = -1;
  if (p == nullptr || !var_on_part(p, scalar, &location)) return undef_value;
  if (type < TRIA3 || type > QUAD8 || element < 0) return 0.0;
  int32_t buffer[8];
  const int32_t* nodes = nullptr;
  const int n = nodes_per_element[type];
  if (structured == 1) {
    // Structured blocks have their node list built into the local buffer; otherwise nodes points
    // straight into the part's stored connectivity.
    if (block_elem_nodes(slot, type, element, buffer, 0) != 1) return 0.0;
    nodes = buffer;
  } else {
    const FastArray2<int32_t>* con = p->ele_con[type].get();
    if (con == nullptr || element >= p->num_elems[type] || element >= con->rows || con->cols < n) return 0.0;
    nodes = (*con)[element];
  }
  ElementSample s;
  if (!sample_element(p, type, element, nodes, n, &s) || s.degenerate) return 0.0;
  // An unlocated centroid gives undef_value if the first weight holds that marker, and 0
  // otherwise.
  if (!s.located) return s.w[1] == static_cast<double>(undef_value) ? undef_value : 0.0;
  double value = 0.0;
  if (location == PER_NODE) {
    const PVAR* pv = p->va[static_cast<size_t>(scalar)].get();
    if (!pv->rn || pv->rn->sca.size() < static_cast<size_t>(p->nnode) + 1) return 0.0;
    // Weights start at index 1, so node k pairs with w[k + 1]. With three weights of 1/3 and nodal
    // values 1, 2 and 3 the value is 2, and an area of 4 then gives 8.
    for (int k = 0; k < n; ++k) value += s.w[k + 1] * pv->rn->sca[static_cast<size_t>(nodes[k])];
  } else {
    // An element-based scalar has one value for the whole element, so no weights are applied.
    value = parse_get_elem_var_value(slot, scalar, element, type, 0, ELEM_VALUE_SCALAR);
  }
  return s.measure * value;
}

}  // namespace varnix
