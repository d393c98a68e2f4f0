// Parts and fields for the isosurface tests, built straight in the store: unstructured
// grids of hexahedra or tetrahedra over the unit cube, a random mixed mesh of every volume
// type, block parts, variables with values computed from the coordinates.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "server/store/part_arrays.h"
#include "server/store/part_table.h"
#include "server/store/variables.h"
#include "tests/store/block_fixtures.h"
#include "tests/support/link_pair.h"
#include "tests/support/reset.h"
#include "tests/support/test_parts.h"

namespace varnix::test {

using XYZ = std::array<float, 3>;

// A handler test: the state reset around it, and a link pair whose server end is the
// client connection (it enters the link table, which the reset empties: it comes after).
class IsoLinkCase : public ::testing::Test {
 protected:
  void SetUp() override {
    pair.reset();
    reset_all_state();
    pair = std::make_unique<LinkPair>();
  }
  void TearDown() override {
    pair.reset();
    reset_all_state();
  }
  static PART* part(int number) { return part_at(part_slot(number)); }

  std::unique_ptr<LinkPair> pair;
};

// A defined variable (active unless told otherwise), counted in the variable summary as
// the variable commands would. Define variables before the parts that carry them.
inline int iso_variable(int type, int location, bool active = true) {
  const int v = vars_new_slot(0, 0);
  FVAR& f = *Vars[static_cast<size_t>(v)];
  f.type = type;
  f.vref = static_cast<uint32_t>(location);
  f.defined = 1;
  f.active = active ? 1 : 0;
  f.origin = ORIGIN_MODEL;
  std::snprintf(f.name, sizeof f.name, "var%d", v);
  if (active) {
    if (type == SCALAR) ++Vsum.numactsca;
    if (type == VECTOR) ++Vsum.numactvec;
    if (type == TENSOR) ++Vsum.numactten;
  }
  return v;
}

inline XYZ node_xyz(int slot, int n) {
  const PART& p = *Parts[static_cast<size_t>(slot)];
  return {(*p.coords)[0][static_cast<size_t>(n)], (*p.coords)[1][static_cast<size_t>(n)],
          (*p.coords)[2][static_cast<size_t>(n)]};
}

// What a built part holds, to compare a replayed part with the one its command made: its
// header, coordinates, ids and each element type's rows and ids.
struct BuiltImage {
  std::string description;
  int part_type = 0, nnode = 0;
  std::vector<float> coords;
  std::vector<int> node_ids;
  std::array<std::vector<int>, NUM_ELEMENT_TYPES> rows, elem_ids;
  bool operator==(const BuiltImage&) const = default;
};
inline BuiltImage built_image(int number) {
  const PART& p = *Parts[static_cast<size_t>(part_slot(number))];
  BuiltImage im{p.description, p.part_type, p.nnode, {}, {}, {}, {}};
  for (int n = 1; n <= p.nnode; ++n)
    for (size_t a = 0; a < 3; ++a) im.coords.push_back((*p.coords)[a][static_cast<size_t>(n)]);
  for (int n = 1; n <= p.nnode && static_cast<size_t>(n) < p.nodeid.size(); ++n)
    im.node_ids.push_back(p.nodeid[static_cast<size_t>(n)]);
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t)
    for (int e = 0; e < p.num_elems[t]; ++e) {
      const int32_t* r = (*p.ele_con[t])[e];
      im.rows[static_cast<size_t>(t)].insert(im.rows[static_cast<size_t>(t)].end(), r, r + p.ele_con[t]->cols);
      if (static_cast<size_t>(e) < p.eleid[t].size())
        im.elem_ids[static_cast<size_t>(t)].push_back(p.eleid[t][static_cast<size_t>(e)]);
    }
  return im;
}

// Node values of scalar v from the coordinates.
inline void node_scalar(int slot, int v, const std::function<float(const XYZ&)>& f) {
  ASSERT_EQ(inpvar_alloc(slot, 0, v, PER_NODE, 1), 1);
  PART& p = *Parts[static_cast<size_t>(slot)];
  for (int n = 1; n <= p.nnode; ++n)
    p.va[static_cast<size_t>(v)]->rn->sca[static_cast<size_t>(n)] = f(node_xyz(slot, n));
  p.va[static_cast<size_t>(v)]->has_defined = 1;
}
inline void node_vector(int slot, int v, const std::function<VEC3(const XYZ&)>& f) {
  ASSERT_EQ(inpvar_alloc(slot, 0, v, PER_NODE, 1), 1);
  PART& p = *Parts[static_cast<size_t>(slot)];
  for (int n = 1; n <= p.nnode; ++n)
    p.va[static_cast<size_t>(v)]->rn->vec[static_cast<size_t>(n)] = f(node_xyz(slot, n));
}
// Element values of v: f(type, element) gives the first three components (a scalar takes
// the first).
inline void elem_values(int slot, int v, const std::function<VEC3(int, int)>& f) {
  ASSERT_EQ(inpvar_alloc(slot, 0, v, PER_ELEM, 1), 1);
  PART& p = *Parts[static_cast<size_t>(slot)];
  const FVAR& fv = *Vars[static_cast<size_t>(v)];
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t)
    for (int e = 0; e < p.num_elems[t]; ++e) {
      const VEC3 x = f(t, e);
      auto& b = p.va[static_cast<size_t>(v)]->re->type[static_cast<size_t>(t)];
      if (fv.type == SCALAR) b.sca[e][0] = x[0];
      if (fv.type == VECTOR) b.vec[e][0] = x;
    }
}

// Nodes (i, j, k) / n of an (n + 1)^3 lattice, numbered i fastest from 1.
inline std::vector<XYZ> lattice(int n) {
  std::vector<XYZ> xyz;
  for (int k = 0; k <= n; ++k)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) xyz.push_back({float(i) / n, float(j) / n, float(k) / n});
  return xyz;
}
inline int lattice_node(int n, int i, int j, int k) { return 1 + i + (n + 1) * (j + (n + 1) * k); }
// The eight corners of cube (i, j, k), corner c at (c & 1, (c >> 1) & 1, (c >> 2) & 1).
inline std::array<int, 8> cube_corners(int n, int i, int j, int k) {
  std::array<int, 8> c{};
  for (int b = 0; b < 8; ++b)
    c[static_cast<size_t>(b)] = lattice_node(n, i + (b & 1), j + ((b >> 1) & 1), k + ((b >> 2) & 1));
  return c;
}

// n^3 hexa8 cells over the unit cube.
inline int hexa_grid_part(int number, int n) {
  const int slot = make_test_part(number, lattice(n), 0);
  std::vector<std::vector<int>> rows;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const auto c = cube_corners(n, i, j, k);
        rows.push_back({c[0], c[1], c[3], c[2], c[4], c[5], c[7], c[6]});
      }
  add_test_elems(slot, HEXA8, rows);
  return slot;
}

// 5 n^3 tetra4 cells: each cube split into five, the split mirrored cube by cube so that
// neighbours share their face diagonals.
inline int tetra_grid_part(int number, int n) {
  const int slot = make_test_part(number, lattice(n), 0);
  static const int even[5][4] = {{1, 2, 4, 7}, {0, 1, 2, 4}, {3, 1, 2, 7}, {5, 1, 4, 7}, {6, 2, 4, 7}};
  static const int odd[5][4] = {{0, 3, 5, 6}, {1, 0, 3, 5}, {2, 0, 3, 6}, {4, 0, 5, 6}, {7, 3, 5, 6}};
  std::vector<std::vector<int>> rows;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const auto c = cube_corners(n, i, j, k);
        const auto& split = (i + j + k) % 2 == 0 ? even : odd;
        for (const auto& t : split) {
          rows.push_back({c[static_cast<size_t>(t[0])], c[static_cast<size_t>(t[1])], c[static_cast<size_t>(t[2])],
                          c[static_cast<size_t>(t[3])]});
        }
      }
  add_test_elems(slot, TETRA4, rows);
  // Corners 0, 1, 2 counterclockwise seen from 3.
  PART& p = *Parts[static_cast<size_t>(slot)];
  for (int e = 0; e < p.num_elems[TETRA4]; ++e) {
    int32_t* r = (*p.ele_con[TETRA4])[e];
    const XYZ a = node_xyz(slot, r[0]), b = node_xyz(slot, r[1]), c = node_xyz(slot, r[2]), d = node_xyz(slot, r[3]);
    const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]},
                z[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
    const float vol =
        (u[1] * w[2] - u[2] * w[1]) * z[0] + (u[2] * w[0] - u[0] * w[2]) * z[1] + (u[0] * w[1] - u[1] * w[0]) * z[2];
    if (vol < 0) std::swap(r[1], r[2]);
  }
  return slot;
}

}  // namespace varnix::test
