// Meshes for the mesh-derivative and measure tests: one element of any type placed by an
// affine map of its natural coordinates (so linear fields are reproduced exactly), the
// unit cube as one hexa8 or as six tetra4, and linear fields at the nodes.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "server/elements/element_kernels.h"
#include "tests/support/test_parts.h"

namespace varnix::test {

using Affine = std::array<std::array<double, 4>, 3>;  // x_r = a[r][0] + sum_c a[r][c+1] s_c

// A tilted solid map and a map into the plane z = 0.
inline constexpr Affine kSolidMap = {{{1.0, 0.5, 0.1, 0.05}, {2.0, 0.1, 0.6, -0.1}, {-1.0, 0.05, 0.1, 0.7}}};
inline constexpr Affine kPlaneMap = {{{1.0, 0.8, 0.3, 0.0}, {2.0, 0.2, 0.9, 0.0}, {0.0, 0.0, 0.0, 0.0}}};

// Part `number` holding one element of the type, its nodes the map of its natural nodes.
inline int affine_element_part(int number, int type, const Affine& map) {
  const int n = nodes_per_element[type];
  std::vector<std::array<float, 3>> xyz;
  std::vector<int> row;
  for (int i = 1; i <= n; ++i) {
    std::array<float, 3> x{};
    for (size_t r = 0; r < 3; ++r) {
      double v = map[r][0];
      for (size_t c = 0; c < 3; ++c) v += map[r][c + 1] * natural_node_coords[type][i][c];
      x[r] = static_cast<float>(v);
    }
    xyz.push_back(x);
    row.push_back(i);
  }
  const int slot = make_test_part(number, xyz, type >= TETRA4 ? 0 : 1);
  add_test_elems(slot, type, {row});
  return slot;
}

// The unit cube's corner (i, j, k) of a cube of m cells a side, node numbers from 1.
inline int cube_node(int m, int i, int j, int k) { return 1 + i + (m + 1) * (j + (m + 1) * k); }

// Part `number`: a cube of side `size` with m cells a side, each split into six tetra4
// around its diagonal from (0,0,0) to (1,1,1), the same way in every cell so that the
// tetrahedra meet face to face.
inline int tetra_cube_part(int number, int m, float size = 1.0f) {
  std::vector<std::array<float, 3>> xyz;
  for (int k = 0; k <= m; ++k)
    for (int j = 0; j <= m; ++j)
      for (int i = 0; i <= m; ++i) xyz.push_back({size * i / m, size * j / m, size * k / m});
  const int slot = make_test_part(number, xyz, 0);
  std::vector<std::vector<int>> rows;
  // The six paths from corner 000 to 111 along the axes.
  static constexpr int kPaths[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (int k = 0; k < m; ++k)
    for (int j = 0; j < m; ++j)
      for (int i = 0; i < m; ++i)
        for (const auto& path : kPaths) {
          int at[3] = {i, j, k};
          std::vector<int> row{cube_node(m, at[0], at[1], at[2])};
          for (int axis : path) {
            ++at[axis];
            row.push_back(cube_node(m, at[0], at[1], at[2]));
          }
          rows.push_back(row);
        }
  add_test_elems(slot, TETRA4, rows);
  return slot;
}

// The unit cube as one hexa8 (mirrored: its node order reflected, a negative Jacobian).
inline int hexa_cube_part(int number, bool mirrored = false) {
  Affine map = {{{0.5, 0.5, 0, 0}, {0.5, 0, 0.5, 0}, {0.5, 0, 0, 0.5}}};
  if (mirrored) map[0][1] = -0.5;
  return affine_element_part(number, HEXA8, map);
}

// The values of f at the part's nodes, in node order.
inline std::vector<float> at_nodes(int slot, const std::function<double(double, double, double)>& f) {
  const PART& p = *Parts[static_cast<size_t>(slot)];
  std::vector<float> out;
  for (int n = 1; n <= p.nnode; ++n)
    out.push_back(static_cast<float>(f((*p.coords)[0][static_cast<size_t>(n)], (*p.coords)[1][static_cast<size_t>(n)],
                                       (*p.coords)[2][static_cast<size_t>(n)])));
  return out;
}

}  // namespace varnix::test
