// Parts for the sever tests: the unit cube meshed by each element type (linear and
// quadratic, the midside nodes shared between neighbours), the unit square by each
// surface type, the unit segment by bars, and the signed measure of a part's elements
// taken over their corners, independently of the engine's own sub-element tables.
#pragma once

#include <array>
#include <cmath>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "server/store/block_model.h"
#include "server/store/element_types.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "tests/derived/iso_fixtures.h"

namespace varnix::test {

// The midside node of each edge a quadratic type adds, in its node order.
inline const std::vector<std::array<int, 2>>& midside_edges(int type) {
  static const std::vector<std::array<int, 2>> none,
      bar3 = {{0, 1}}, tria6 = {{0, 1}, {1, 2}, {2, 0}}, quad8 = {{0, 1}, {1, 2}, {2, 3}, {3, 0}},
      tetra10 = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}},
      pyramid13 = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 4}, {1, 4}, {2, 4}, {3, 4}},
      penta15 = {{0, 1}, {1, 2}, {2, 0}, {3, 4}, {4, 5}, {5, 3}, {0, 3}, {1, 4}, {2, 5}},
      hexa20 = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  switch (type) {
    case BAR3: return bar3;
    case TRIA6: return tria6;
    case QUAD8: return quad8;
    case TETRA10: return tetra10;
    case PYRAMID13: return pyramid13;
    case PENTA15: return penta15;
    case HEXA20: return hexa20;
    default: return none;
  }
}

inline int linear_of(int type) {
  switch (type) {
    case BAR3: return BAR2;
    case TRIA6: return TRIA3;
    case QUAD8: return QUAD4;
    case TETRA10: return TETRA4;
    case PYRAMID13: return PYRAMID5;
    case PENTA15: return PENTA6;
    case HEXA20: return HEXA8;
    default: return type;
  }
}

// Nodes by their coordinates, so that neighbours share their corners and midside nodes.
struct NodeBook {
  std::vector<XYZ> xyz;
  std::map<std::tuple<long, long, long>, int> index;
  int at(const XYZ& p) {
    const auto key = std::make_tuple(std::lround(p[0] * 1e6), std::lround(p[1] * 1e6), std::lround(p[2] * 1e6));
    auto it = index.find(key);
    if (it != index.end()) return it->second;
    xyz.push_back(p);
    return index[key] = static_cast<int>(xyz.size());
  }
};

// Linear elements as corner points, turned into rows of `type` (its midside nodes added).
inline int mesh_part(int number, int type, const std::vector<std::vector<XYZ>>& cells) {
  NodeBook book;
  std::vector<std::vector<int>> rows;
  for (const auto& cell : cells) {
    std::vector<int> row;
    for (const XYZ& p : cell) row.push_back(book.at(p));
    for (const auto& e : midside_edges(type)) {
      const XYZ& a = cell[static_cast<size_t>(e[0])];
      const XYZ& b = cell[static_cast<size_t>(e[1])];
      row.push_back(book.at({(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2}));
    }
    // A bar3 lists end, middle, end.
    if (type == BAR3) std::swap(row[1], row[2]);
    rows.push_back(row);
  }
  const int slot = make_test_part(number, book.xyz, 0);
  add_test_elems(slot, type, rows);
  return slot;
}

// The unit cube in n^3 cubes, each as the corners of elements of the linear type
// (hexa8, the six tetrahedra about the diagonal 0-6, two prisms, six pyramids about the
// centre); the unit square in n^2 quads or twice as many triangles at z = 0; the unit
// segment on the x axis in n bars.
inline std::vector<std::vector<XYZ>> unit_cells(int linear, int n) {
  std::vector<std::vector<XYZ>> out;
  const float h = 1.0f / n;
  auto corner = [&](int i, int j, int k, int c) {
    static const int off[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                  {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    return XYZ{(i + off[c][0]) * h, (j + off[c][1]) * h, (k + off[c][2]) * h};
  };
  auto pick = [&](int i, int j, int k, std::initializer_list<int> cs) {
    std::vector<XYZ> v;
    for (int c : cs) v.push_back(corner(i, j, k, c));
    return v;
  };
  if (linear == BAR2) {
    for (int i = 0; i < n; ++i) out.push_back({{i * h, 0, 0}, {(i + 1) * h, 0, 0}});
    return out;
  }
  if (linear == TRIA3 || linear == QUAD4) {
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        if (linear == QUAD4) out.push_back(pick(i, j, 0, {0, 1, 2, 3}));
        else {
          out.push_back(pick(i, j, 0, {0, 1, 2}));
          out.push_back(pick(i, j, 0, {0, 2, 3}));
        }
      }
    return out;
  }
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        switch (linear) {
          case HEXA8: out.push_back(pick(i, j, k, {0, 1, 2, 3, 4, 5, 6, 7})); break;
          case TETRA4:
            for (auto t : {std::array{0, 1, 2, 6}, std::array{0, 2, 3, 6}, std::array{0, 3, 7, 6},
                           std::array{0, 7, 4, 6}, std::array{0, 4, 5, 6}, std::array{0, 5, 1, 6}})
              out.push_back(pick(i, j, k, {t[0], t[1], t[2], t[3]}));
            break;
          case PENTA6:
            out.push_back(pick(i, j, k, {0, 1, 2, 4, 5, 6}));
            out.push_back(pick(i, j, k, {0, 2, 3, 4, 6, 7}));
            break;
          case PYRAMID5: {
            const XYZ c = {(i + 0.5f) * h, (j + 0.5f) * h, (k + 0.5f) * h};
            // Each face with its normal toward the centre.
            for (auto f : {std::array{0, 1, 2, 3}, std::array{4, 7, 6, 5}, std::array{0, 4, 5, 1},
                           std::array{1, 5, 6, 2}, std::array{2, 6, 7, 3}, std::array{3, 7, 4, 0}}) {
              auto v = pick(i, j, k, {f[0], f[1], f[2], f[3]});
              v.push_back(c);
              out.push_back(v);
            }
            break;
          }
        }
      }
  return out;
}

inline int unit_mesh_part(int number, int type, int n) {
  return mesh_part(number, type, unit_cells(linear_of(type), n));
}

inline double tet6(const XYZ& a, const XYZ& b, const XYZ& c, const XYZ& d) {
  const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
  const double v[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
  const double w[3] = {double(d[0]) - a[0], double(d[1]) - a[1], double(d[2]) - a[2]};
  return w[0] * (u[1] * v[2] - u[2] * v[1]) + w[1] * (u[2] * v[0] - u[0] * v[2]) + w[2] * (u[0] * v[1] - u[1] * v[0]);
}
// Signed area of a planar polygon about +z (+x for polygons in a plane x = const when asked).
inline double polygon_area(const std::vector<XYZ>& p, int axis = 2) {
  const int a = (axis + 1) % 3, b = (axis + 2) % 3;
  double s = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const XYZ& q = p[i];
    const XYZ& r = p[(i + 1) % p.size()];
    s += double(q[static_cast<size_t>(a)]) * r[static_cast<size_t>(b)] -
         double(r[static_cast<size_t>(a)]) * q[static_cast<size_t>(b)];
  }
  return s / 2;
}

// The signed measure of one element from its corners: length along +x for bars, area
// about `axis` for surfaces, volume for solids (corner splits of this file's own).
inline double element_measure(const std::vector<XYZ>& c, int type, int axis = 2) {
  switch (linear_of(type)) {
    case BAR2: return double(c[type == BAR3 ? 2 : 1][0]) - c[0][0];  // end to end (a bar3's mid node is second)
    case TRIA3: return polygon_area({c[0], c[1], c[2]}, axis);
    case QUAD4: return polygon_area({c[0], c[1], c[2], c[3]}, axis);
    case TETRA4: return tet6(c[0], c[1], c[2], c[3]) / 6;
    case PYRAMID5: return (tet6(c[0], c[1], c[2], c[4]) + tet6(c[0], c[2], c[3], c[4])) / 6;
    case PENTA6:
      return (tet6(c[0], c[1], c[2], c[3]) + tet6(c[1], c[2], c[3], c[4]) + tet6(c[2], c[3], c[4], c[5])) / 6;
    case HEXA8:
      return (tet6(c[0], c[1], c[2], c[6]) + tet6(c[0], c[2], c[3], c[6]) + tet6(c[0], c[3], c[7], c[6]) +
              tet6(c[0], c[7], c[4], c[6]) + tet6(c[0], c[4], c[5], c[6]) + tet6(c[0], c[5], c[1], c[6])) /
             6;
    default: return 0;
  }
}

struct MeasureReport {
  double total = 0;
  double smallest = 1e30;  // the smallest element measure (orientation and degeneracy)
  int elements = 0;
};
inline MeasureReport part_measure(int number, int axis = 2) {
  MeasureReport m;
  const int slot = part_slot(number);
  const PART* p = part_at(slot);
  if (p == nullptr) return m;
  for (int t = 1; t < NSIDED; ++t) {
    const int count = p->structured_kind != 0 ? (t == p->cell_type ? p->num_cells : 0) : p->num_elems[t];
    for (int e = 0; e < count; ++e) {
      int32_t buffer[8];
      int n = 0;
      const int32_t* r = nullptr;
      if (element_nodes(slot, t, e, buffer, &n, &r) != 1) continue;
      std::vector<XYZ> c;
      for (int i = 0; i < nodes_per_element[t]; ++i) c.push_back(node_xyz(slot, r[i]));
      const double v = element_measure(c, t, axis);
      m.total += v;
      m.smallest = std::min(m.smallest, v);
      ++m.elements;
    }
  }
  return m;
}

// The n-sided polygons' area about the axis.
inline double nsided_area(int number, int axis) {
  const int slot = part_slot(number);
  const PART* p = part_at(slot);
  double s = 0;
  for (int e = 0; p != nullptr && e < p->num_elems[NSIDED]; ++e) {
    const int32_t* r = (*p->ele_con[NSIDED])[e];
    std::vector<XYZ> c;
    for (int i = 1; i <= r[0]; ++i) c.push_back(node_xyz(slot, r[i]));
    s += polygon_area(c, axis);
  }
  return s;
}

// The field variable's node values on the part, f(node position) (undef where f says so).
inline void field_values(int slot, const std::function<float(int, const XYZ&)>& f) {
  ASSERT_GE(inpvar_alloc_field(slot, 0, SCALAR, PER_NODE, nullptr, 1), 0);
  PART& p = *Parts[static_cast<size_t>(slot)];
  for (int n = 1; n <= p.nnode; ++n) p.va[FIELD_VAR]->rn->sca[static_cast<size_t>(n)] = f(n, node_xyz(slot, n));
  p.va[FIELD_VAR]->has_defined = 1;
}

// Two nodes of the part at one place (a cut edge given two nodes).
inline int coincident_nodes(int number) {
  const int slot = part_slot(number);
  const PART* p = part_at(slot);
  std::map<std::tuple<long, long, long>, int> seen;
  int twice = 0;
  for (int n = 1; p != nullptr && n <= p->nnode; ++n) {
    const XYZ q = node_xyz(slot, n);
    twice += seen[{std::lround(q[0] * 1e6), std::lround(q[1] * 1e6), std::lround(q[2] * 1e6)}]++ > 0 ? 1 : 0;
  }
  return twice;
}

}  // namespace varnix::test
