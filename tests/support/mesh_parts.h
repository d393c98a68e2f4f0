// Meshes built straight in the part store for point-location tests and benchmarks: a
// lattice of hexa8 or tetra4 cells, a quad4 sheet, variables with values from a function
// of position. Header only and free of the test framework, so the benchmarks use it too.
#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <vector>

#include "server/store/neighbour_maps.h"
#include "server/store/part_arrays.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/time_sets.h"
#include "server/store/variables.h"
#include "tests/support/test_parts.h"

namespace varnix::test {

struct Lattice {
  int nx = 1, ny = 1, nz = 1;  // cells along each axis
  float h = 1.0f;              // cell size
  float x0 = 0.0f, y0 = 0.0f, z0 = 0.0f;
  int node(int i, int j, int k) const { return 1 + i + (nx + 1) * (j + (ny + 1) * k); }
  std::vector<std::array<float, 3>> nodes() const {
    std::vector<std::array<float, 3>> xyz;
    xyz.reserve(static_cast<size_t>(nx + 1) * (ny + 1) * (nz + 1));
    for (int k = 0; k <= nz; ++k)
      for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) xyz.push_back({x0 + h * i, y0 + h * j, z0 + h * k});
    return xyz;
  }
};

// The hexa8 cell (i, j, k) in the server's node order: nodes 1-4 the face at the larger
// z, going (x-, y-), (x-, y+), (x+, y+), (x+, y-); nodes 5-8 the same at the smaller z.
inline void lattice_hexa_row(const Lattice& L, int i, int j, int k, int32_t row[8]) {
  const int32_t r[8] = {L.node(i, j, k + 1),     L.node(i, j + 1, k + 1), L.node(i + 1, j + 1, k + 1),
                        L.node(i + 1, j, k + 1), L.node(i, j, k),         L.node(i, j + 1, k),
                        L.node(i + 1, j + 1, k), L.node(i + 1, j, k)};
  std::copy(r, r + 8, row);
}
inline std::vector<int> lattice_hexa(const Lattice& L, int i, int j, int k) {
  int32_t r[8];
  lattice_hexa_row(L, i, j, k, r);
  return {r, r + 8};
}

// A volume part of nx x ny x nz hexa8 cells, cell (i, j, k) at index i + nx (j + ny k),
// its nodes and rows written straight into the store's arrays (no staging copy, so a
// benchmark's model of 10^8 cells takes what a loaded part takes), with its neighbour
// maps built when `maps` asks. Its slot.
inline int make_hexa_mesh(int number, const Lattice& L, bool maps = true) {
  const long nodes = static_cast<long>(L.nx + 1) * (L.ny + 1) * (L.nz + 1);
  const long cells = static_cast<long>(L.nx) * L.ny * L.nz;
  if (nodes > INT32_MAX - 1 || cells > INT32_MAX) return -1;
  const int slot = new_test_part(number, static_cast<int>(nodes), 0);
  if (slot < 0) return -1;
  PART& p = *Parts[static_cast<size_t>(slot)];
  auto& xyz = p.coords.writable();
  for (int k = 0; k <= L.nz; ++k)
    for (int j = 0; j <= L.ny; ++j)
      for (int i = 0; i <= L.nx; ++i) {
        const size_t n = static_cast<size_t>(L.node(i, j, k));
        xyz[0][n] = L.x0 + L.h * i;
        xyz[1][n] = L.y0 + L.h * j;
        xyz[2][n] = L.z0 + L.h * k;
      }
  if (inpart_alloc(slot, ELECON, HEXA8, static_cast<int>(cells), 8, 0) < 0) return -1;
  FastArray2<int32_t>& con = *p.ele_con[HEXA8];
  int e = 0;
  for (int k = 0; k < L.nz; ++k)
    for (int j = 0; j < L.ny; ++j)
      for (int i = 0; i < L.nx; ++i) lattice_hexa_row(L, i, j, k, con[e++]);
  p.num_elems[HEXA8] = static_cast<int>(cells);
  if (maps) build_map(&p, 0, 0);
  return slot;
}

// The six tetra4 of every lattice cell (the cell cut around its diagonal from (i, j, k)
// to (i+1, j+1, k+1), so neighbouring cells share their faces), each with positive volume
// in the server's node order (nodes 1, 2, 3 at unit xi, eta, zeta, node 4 at the origin
// of the natural coordinates). Tetrahedron 6c + m of cell c.
inline std::vector<std::vector<int>> lattice_tetras(const Lattice& L) {
  const auto xyz = L.nodes();
  static const int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  std::vector<std::vector<int>> rows;
  rows.reserve(static_cast<size_t>(L.nx) * L.ny * L.nz * 6);
  for (int k = 0; k < L.nz; ++k)
    for (int j = 0; j < L.ny; ++j)
      for (int i = 0; i < L.nx; ++i)
        for (const auto& pm : perms) {
          int c[3] = {i, j, k};
          int path[4];
          path[0] = L.node(c[0], c[1], c[2]);
          for (int s = 0; s < 3; ++s) {
            ++c[pm[s]];
            path[s + 1] = L.node(c[0], c[1], c[2]);
          }
          // Node 4 at the path's start; swap two nodes when the volume comes out negative.
          std::vector<int> t{path[1], path[2], path[3], path[0]};
          auto at = [&](int n) { return xyz[static_cast<size_t>(n - 1)]; };
          const auto o = at(t[3]);
          double d[3][3];
          for (int r = 0; r < 3; ++r)
            for (int a = 0; a < 3; ++a) d[r][a] = at(t[static_cast<size_t>(r)])[a] - o[a];
          const double det = d[0][0] * (d[1][1] * d[2][2] - d[1][2] * d[2][1]) -
                             d[0][1] * (d[1][0] * d[2][2] - d[1][2] * d[2][0]) +
                             d[0][2] * (d[1][0] * d[2][1] - d[1][1] * d[2][0]);
          if (det < 0) std::swap(t[0], t[1]);
          rows.push_back(t);
        }
  return rows;
}

// A volume part of the lattice's tetra4 (lattice_tetras) with its neighbour maps built.
inline int make_tetra_mesh(int number, const Lattice& L) {
  const int slot = make_test_part(number, L.nodes(), 0);
  if (slot < 0) return -1;
  add_test_elems(slot, TETRA4, lattice_tetras(L));
  build_map(Parts[static_cast<size_t>(slot)].get(), 0, 0);
  return slot;
}

// A planar part of nx x ny quad4 cells in the plane z = z0 (nz ignored), cell (i, j) at
// index i + nx j, nodes going (x-, y-), (x-, y+), (x+, y+), (x+, y-).
inline int make_quad_sheet(int number, Lattice L) {
  L.nz = 0;
  const int slot = make_test_part(number, L.nodes(), 1);
  if (slot < 0) return -1;
  std::vector<std::vector<int>> rows;
  for (int j = 0; j < L.ny; ++j)
    for (int i = 0; i < L.nx; ++i)
      rows.push_back({L.node(i, j, 0), L.node(i, j + 1, 0), L.node(i + 1, j + 1, 0), L.node(i + 1, j, 0)});
  add_test_elems(slot, QUAD4, rows);
  build_map(Parts[static_cast<size_t>(slot)].get(), 0, 0);
  return slot;
}

// Time set `id` with the given simulation times, made when missing. 1, or -1.
inline int make_test_time_set(int id, const std::vector<float>& times) {
  if (alloc_init_tsets(id, TSET_DATA) != 0 || tset_of(id) == nullptr) return -1;
  const int n = static_cast<int>(times.size());
  if (alloc_sim_times(id, n) != 0) return -1;
  TSET& s = *tset_of(id);
  s.nsteps = n;
  for (int i = 0; i < n; ++i) s.sim_times[static_cast<size_t>(i)] = times[static_cast<size_t>(i)];
  return 1;
}

// Variable v of the given type and location, defined and active, on time set 1 (one step
// at time 0 unless the set is there already) at its first step; values are filled by the
// helpers below. 1, or -1.
inline int define_test_variable(int v, int type, int location, const char* name = "v") {
  if (vars_init_slot(v, 0, 0, 1) < 0) return -1;
  if (tset_of(1) == nullptr && make_test_time_set(1, {0.0f}) < 0) return -1;
  FVAR& f = *Vars[static_cast<size_t>(v)];
  f.modl.tset = 1;
  f.defined = 1;
  f.active = 1;
  f.type = type;
  f.vref = static_cast<uint32_t>(location);
  std::snprintf(f.name, sizeof f.name, "%s", name);
  if (v > Vsum.numvars) Vsum.numvars = v;
  set_tspan_cur_step(v, 0, 0.0f);
  set_tspan_cur_time(v, 0, tset_of(1)->sim_times.empty() ? 0.0f : tset_of(1)->sim_times[0]);
  return 1;
}

// The store's counts of active variables from their active flags, as the commands that
// activate variables keep them (vars_cinch_into_lists checks its lists against them).
inline void recount_active_variables() {
  Vsum.numactcon = Vsum.numactsca = Vsum.numactvec = Vsum.numactten = 0;
  for (int v = 1; v <= Vsum.numvars; ++v) {
    const FVAR* f = var_entry(v);
    if (f == nullptr || !f->active) continue;
    if (f->type == SCALAR) ++Vsum.numactsca;
    else if (f->type == VECTOR) ++Vsum.numactvec;
    else if (f->type == TENSOR) ++Vsum.numactten;
    else ++Vsum.numactcon;
  }
}

using PointFunction = std::function<std::array<float, 9>(float x, float y, float z)>;

// Node values of variable v on the part from f at each node (1, 3 or 9 of its floats).
inline int fill_node_values(int slot, int v, const PointFunction& f) {
  if (inpvar_alloc(slot, 0, v, PER_NODE, 1) < 0) return -1;
  PART& p = *Parts[static_cast<size_t>(slot)];
  PVAR& pv = *p.va[static_cast<size_t>(v)];
  const int type = Vars[static_cast<size_t>(v)]->type;
  const auto& c = *p.coords;
  for (int n = 1; n <= p.nnode; ++n) {
    const size_t i = static_cast<size_t>(n);
    const auto val = f(c[0][i], c[1][i], c[2][i]);
    if (type == VECTOR) pv.rn->vec[i] = {val[0], val[1], val[2]};
    else if (type == TENSOR) std::copy(val.begin(), val.end(), pv.rn->ten[i].begin());
    else pv.rn->sca[i] = val[0];
  }
  pv.has_defined = 1;
  return 1;
}

// Element values of variable v on the part: f(type, element) for each element of types
// 0..14.
inline int fill_elem_values(int slot, int v, const std::function<std::array<float, 9>(int, int)>& f) {
  if (inpvar_alloc(slot, 0, v, PER_ELEM, 1) < 0) return -1;
  PART& p = *Parts[static_cast<size_t>(slot)];
  PVAR& pv = *p.va[static_cast<size_t>(v)];
  const int type = Vars[static_cast<size_t>(v)]->type;
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
    const int n = p.structured_kind != 0 && t == p.cell_type ? p.num_cells : p.num_elems[t];
    PVAR_ELEM_BLOCK& b = pv.re->type[static_cast<size_t>(t)];
    for (int e = 0; e < n; ++e) {
      const auto val = f(t, e);
      if (type == VECTOR) b.vec[e][0] = {val[0], val[1], val[2]};
      else if (type == TENSOR) std::copy(val.begin(), val.end(), b.ten[e][0].begin());
      else b.sca[e][0] = val[0];
    }
  }
  pv.has_defined = 1;
  return 1;
}

// The fields the query tests read: variable 1 the scalar f = 1 + 2x + 3y + 4z and
// variable 2 the vector (x, 2y, 3z), at the nodes of the part (defined on first use).
inline float linear_field(float x, float y, float z) { return 1.0f + 2.0f * x + 3.0f * y + 4.0f * z; }
inline int fill_query_fields(int slot) {
  if (var_entry(1) == nullptr &&
      (define_test_variable(1, SCALAR, PER_NODE, "f") < 0 || define_test_variable(2, VECTOR, PER_NODE, "v") < 0))
    return -1;
  if (fill_node_values(slot, 1, [](float x, float y, float z) { return std::array<float, 9>{linear_field(x, y, z)}; }) <
      0)
    return -1;
  return fill_node_values(slot, 2, [](float x, float y, float z) { return std::array<float, 9>{x, 2 * y, 3 * z}; });
}

}  // namespace varnix::test
