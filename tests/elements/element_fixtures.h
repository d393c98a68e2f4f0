// Small element fixtures for the element-math tests: reference elements placed at their
// natural node coordinates, optionally moved by an affine map into a sheared, scaled,
// translated (or, for 2-D types, tilted) position, as 1-based float coordinate rows.
#pragma once

#include <array>
#include <vector>

#include "server/elements/element_kernels.h"

namespace varnix::test {

struct Affine {
  double m[3][3];
  double t[3];
  std::array<double, 3> apply(const double* p) const {
    std::array<double, 3> r{};
    for (int i = 0; i < 3; ++i) r[i] = m[i][0] * p[0] + m[i][1] * p[1] + m[i][2] * p[2] + t[i];
    return r;
  }
};

inline const Affine kIdentity{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}};
// Sheared and scaled, with a positive determinant.
inline const Affine kSheared{{{1.3, 0.4, -0.2}, {0.1, 0.9, 0.3}, {-0.25, 0.2, 1.1}}, {2.0, -1.0, 0.5}};
// For 2-D types: the natural (xi, eta) plane tilted into 3-D.
inline const Affine kTilted{{{1.2, 0.3, 0}, {0.2, 0.8, 0}, {0.5, -0.4, 0}}, {1.0, 2.0, 3.0}};

struct ElementFixture {
  int type = 0;
  int n = 0;
  std::vector<float> x, y, z;  // 1-based, entry 0 unused
  std::vector<int> nodes;      // local order, node numbers 1..n
  const float* rows[3] = {nullptr, nullptr, nullptr};
  double dx[MAX_ELEMENT_NODES + 1] = {}, dy[MAX_ELEMENT_NODES + 1] = {}, dz[MAX_ELEMENT_NODES + 1] = {};

  ElementFixture(int t, const Affine& a) : type(t), n(nodes_per_element[t]) {
    x.assign(n + 1, 0.f);
    y.assign(n + 1, 0.f);
    z.assign(n + 1, 0.f);
    for (int i = 1; i <= n; ++i) {
      auto p = a.apply(natural_node_coords[t][i]);
      x[i] = static_cast<float>(p[0]);
      y[i] = static_cast<float>(p[1]);
      z[i] = static_cast<float>(p[2]);
      dx[i] = x[i];
      dy[i] = y[i];
      dz[i] = z[i];
      nodes.push_back(i);
    }
    rows[0] = x.data();
    rows[1] = y.data();
    rows[2] = z.data();
  }
  // The isoparametric image of a natural point (also beyond the element).
  std::array<double, 3> map(double xi, double eta, double zeta) const {
    double w[MAX_ELEMENT_NODES + 1];
    element_shape_values(type, xi, eta, zeta, w);
    std::array<double, 3> p{0, 0, 0};
    for (int i = 1; i <= n; ++i) {
      p[0] += w[i] * dx[i];
      p[1] += w[i] * dy[i];
      p[2] += w[i] * dz[i];
    }
    return p;
  }
};

// Where the shape functions put node i (the pyramid13 apex-edge nodes sit at (+-1, +-1, 0)
// in its collapsed coordinates).
inline std::array<double, 3> kernel_node_point(int type, int i) {
  std::array<double, 3> s{natural_node_coords[type][i][0], natural_node_coords[type][i][1],
                          natural_node_coords[type][i][2]};
  if (type == PYRAMID13 && i >= 10) {
    s[0] *= 2;
    s[1] *= 2;
  }
  return s;
}

inline constexpr int kSolidTypes[] = {TETRA4, TETRA10, PYRAMID5, PYRAMID13, PENTA6, PENTA15, HEXA8, HEXA20};
inline constexpr int kShellTypes[] = {TRIA3, TRIA6, QUAD4, QUAD8};

}  // namespace varnix::test
