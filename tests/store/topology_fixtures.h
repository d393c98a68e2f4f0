// Small unstructured parts for the topology tests: a part in a slot with its number,
// coordinates and connectivity rows given inline.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <vector>

#include "server/store/part_arrays.h"
#include "server/store/part_table.h"

namespace varnix::test {

using Point = std::array<float, 3>;

// Makes slot `slot` carry part `number` with the given nodes (node n is points[n-1]).
inline PART* make_part(int slot, int number, const std::vector<Point>& points, int dimension_state = 0) {
  EXPECT_EQ(parts_alloc(slot), 1);
  PART* p = Parts[static_cast<size_t>(slot)].get();
  p->gui_part_num = number;
  part_slot_map[number] = slot;
  if (part_count < slot + 1) part_count = slot + 1;
  p->nnode = static_cast<int>(points.size());
  p->dimension_state = dimension_state;
  if (!points.empty()) {
    EXPECT_EQ(inpart_alloc(slot, PCOORD, 0, 3, p->nnode + 1, 1), 1);
    for (int n = 1; n <= p->nnode; ++n)
      for (int a = 0; a < 3; ++a)
        (*p->coords)[static_cast<size_t>(a)][static_cast<size_t>(n)] =
            points[static_cast<size_t>(n - 1)][static_cast<size_t>(a)];
  }
  return p;
}

// Sets the elements of one type (rows of node numbers, 1-based).
inline void set_elems(int slot, int type, const std::vector<std::vector<int>>& rows, int cols = 0) {
  PART* p = Parts[static_cast<size_t>(slot)].get();
  if (cols == 0) cols = nodes_per_element[type];
  ASSERT_EQ(inpart_alloc(slot, ELECON, type, static_cast<int>(rows.size()), cols, 1), 1);
  for (size_t e = 0; e < rows.size(); ++e)
    for (size_t j = 0; j < rows[e].size(); ++j) (*p->ele_con[type])[static_cast<int>(e)][j] = rows[e][j];
  p->num_elems[type] = static_cast<int>(rows.size());
}

// Reference node positions of one element of each type (the node order of the types).
inline std::vector<Point> unit_element(int type) {
  auto mid = [](const Point& a, const Point& b) {
    return Point{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
  };
  auto with_mids = [&](std::vector<Point> c, std::initializer_list<std::array<int, 2>> edges) {
    std::vector<Point> v = c;
    for (auto e : edges) v.push_back(mid(c[static_cast<size_t>(e[0])], c[static_cast<size_t>(e[1])]));
    return v;
  };
  const std::vector<Point> tri{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const std::vector<Point> quad{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const std::vector<Point> tet{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const std::vector<Point> pyr{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 0.5f, 1}};
  const std::vector<Point> pen{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
  const std::vector<Point> hex{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  switch (type) {
    case TRIA3: return tri;
    case TRIA6: return with_mids(tri, {{0, 1}, {1, 2}, {2, 0}});
    case QUAD4: return quad;
    case QUAD8: return with_mids(quad, {{0, 1}, {1, 2}, {2, 3}, {3, 0}});
    case TETRA4: return tet;
    case TETRA10: return with_mids(tet, {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}});
    case PYRAMID5: return pyr;
    case PYRAMID13: return with_mids(pyr, {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 4}, {1, 4}, {2, 4}, {3, 4}});
    case PENTA6: return pen;
    case PENTA15: return with_mids(pen, {{0, 1}, {1, 2}, {2, 0}, {3, 4}, {4, 5}, {5, 3}, {0, 3}, {1, 4}, {2, 5}});
    case HEXA8: return hex;
    case HEXA20:
      return with_mids(
          hex, {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}});
    default: return {};
  }
}

// One element of the type on nodes 1..n.
inline std::vector<int> identity_row(int type) {
  std::vector<int> r;
  for (int k = 1; k <= nodes_per_element[type]; ++k) r.push_back(k);
  return r;
}

}  // namespace varnix::test
