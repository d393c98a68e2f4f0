// The gradient kernel on about 10^6 tetra4: a cube of 55 x 55 x 55 cells, each split into
// six tetrahedra around its diagonal, with the per-node scalar f = 1 + 2x + 3y + 4z. The
// node branch (BM_GradTetra) is held against VTK's vtkGradientFilter on the same points,
// cells and scalar on one thread (BM_GradTetraVtk, in gradient_vtk_bench, built where
// CMake finds VTK); both results are checked against (2, 3, 4). Goal: ours at most 1.0x
// VTK. The element branch on the same mesh (BM_GradTetraElems/pool:P, neighbour maps
// built before the timing) is reported.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/bench_store.h"
#include "server/core/platform_pool.h"
#include "server/core/utils.h"
#include "server/kernels/mesh_derivatives.h"
#include "server/store/option_values.h"
#include "server/store/part_arrays.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/variables.h"
#ifdef VARNIX_WITH_VTK
#include "bench/vtk/vtk_gradient.h"
#endif

namespace {

using namespace varnix;
using bench::variable;

constexpr int kCells = 55;
constexpr int kSide = kCells + 1;
constexpr double kWant[3] = {2.0, 3.0, 4.0};

struct Case {
  int f = 0, g = 0, ge = 0;
  std::vector<float> xyz;     // 0-based points, for VTK
  std::vector<float> values;  // 0-based
  std::vector<int> conn;      // 0-based point ids, four per tetrahedron
  bool ok = false;
};

int node_of(int i, int j, int k) { return 1 + i + kSide * (j + kSide * k); }

bool make_cube(Case& c) {
  const int nnode = kSide * kSide * kSide;
  if (!bench::make_part(0, nnode)) return false;
  PART& p = *Parts[0];
  if (inpart_alloc(0, PCOORD, 0, 3, nnode + 1, 1) < 0) return false;
  c.xyz.reserve(3 * static_cast<size_t>(nnode));
  for (int k = 0; k < kSide; ++k)
    for (int j = 0; j < kSide; ++j)
      for (int i = 0; i < kSide; ++i) {
        const float x[3] = {static_cast<float>(i) / kCells, static_cast<float>(j) / kCells,
                            static_cast<float>(k) / kCells};
        const size_t n = static_cast<size_t>(node_of(i, j, k));
        for (size_t a = 0; a < 3; ++a) {
          (*p.coords)[a][n] = x[a];
          c.xyz.push_back(x[a]);
        }
        c.values.push_back(1.0f + 2.0f * x[0] + 3.0f * x[1] + 4.0f * x[2]);
      }
  const int tets = 6 * kCells * kCells * kCells;
  if (inpart_alloc(0, ELECON, TETRA4, tets, 4, 0) < 0) return false;
  static constexpr int kPaths[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  int e = 0;
  for (int k = 0; k < kCells; ++k)
    for (int j = 0; j < kCells; ++j)
      for (int i = 0; i < kCells; ++i)
        for (const auto& path : kPaths) {
          int at[3] = {i, j, k};
          int32_t* row = (*p.ele_con[TETRA4])[e++];
          row[0] = node_of(i, j, k);
          for (int s = 0; s < 3; ++s) {
            ++at[path[s]];
            row[s + 1] = node_of(at[0], at[1], at[2]);
          }
          for (int s = 0; s < 4; ++s) c.conn.push_back(row[s] - 1);
        }
  p.num_elems[TETRA4] = tets;
  return true;
}

Case& the_case() {
  static Case c = [] {
    Case k;
    compute_machine_epsilons();
    if (!make_cube(k)) return k;
    k.f = variable(SCALAR, PER_NODE);
    k.g = variable(VECTOR, PER_NODE);
    k.ge = variable(VECTOR, PER_ELEM);
    if (inpvar_alloc(0, 0, k.f, PER_NODE, 1) < 0 || inpvar_alloc(0, 0, k.g, PER_NODE, 1) < 0 ||
        inpvar_alloc(0, 0, k.ge, PER_ELEM, 1) < 0)
      return k;
    auto& f = Parts[0]->va[static_cast<size_t>(k.f)]->rn->sca;
    for (size_t n = 0; n < k.values.size(); ++n) f[n + 1] = k.values[n];
    k.ok = true;
    return k;
  }();
  return c;
}

// Argument: the worker pool's size (1: the serial run).
void BM_GradTetra(benchmark::State& state) {
  Case& c = the_case();
  if (!c.ok) return state.SkipWithError("the mesh could not be built");
  plat_pool_set_size(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    pf_grad(c.f, c.g, Parts[0].get(), -1, 0);
    benchmark::ClobberMemory();
  }
  const auto& g = Parts[0]->va[static_cast<size_t>(c.g)]->rn->vec;
  double worst = 0.0;
  for (int n = 1; n <= Parts[0]->nnode; ++n)
    for (size_t a = 0; a < 3; ++a) worst = std::fmax(worst, std::fabs(g[static_cast<size_t>(n)][a] - kWant[a]));
  if (worst > 1e-3) state.SkipWithError("the gradient is not (2, 3, 4)");
  state.counters["tetrahedra"] = Parts[0]->num_elems[TETRA4];
  state.counters["max_error"] = worst;
  plat_pool_set_size(PLAT_POOL_MAX);
}
BENCHMARK(BM_GradTetra)->ArgName("pool")->Arg(1)->Arg(PLAT_POOL_MAX)->UseRealTime()->Unit(benchmark::kMillisecond);

// Argument: the worker pool's size (1: the serial run).
void BM_GradTetraElems(benchmark::State& state) {
  Case& c = the_case();
  if (!c.ok) return state.SkipWithError("the mesh could not be built");
  plat_pool_set_size(static_cast<int>(state.range(0)));
  // The neighbour maps are built once per part and kept: the first call builds them.
  pf_grad(c.f, c.ge, Parts[0].get(), -1, 0);
  for (auto _ : state) {
    pf_grad(c.f, c.ge, Parts[0].get(), -1, 0);
    benchmark::ClobberMemory();
  }
  state.counters["tetrahedra"] = Parts[0]->num_elems[TETRA4];
  plat_pool_set_size(PLAT_POOL_MAX);
}
BENCHMARK(BM_GradTetraElems)->ArgName("pool")->Arg(1)->Arg(PLAT_POOL_MAX)->UseRealTime()->Unit(benchmark::kMillisecond);

#ifdef VARNIX_WITH_VTK
void BM_GradTetraVtk(benchmark::State& state) {
  Case& c = the_case();
  if (!c.ok) return state.SkipWithError("the mesh could not be built");
  static bench::VtkGradientMesh* mesh =
      bench::vtk_tetra_mesh(static_cast<int>(c.values.size()), c.xyz.data(), c.values.data(),
                            static_cast<int>(c.conn.size() / 4), c.conn.data());
  for (auto _ : state) bench::vtk_gradient(mesh, static_cast<int>(state.range(0)));
  const double worst = bench::vtk_gradient_error(mesh, kWant);
  if (worst > 1e-3) state.SkipWithError("VTK's gradient is not (2, 3, 4)");
  state.counters["tetrahedra"] = static_cast<double>(c.conn.size() / 4);
  state.counters["max_error"] = worst;
}
// Argument: VTK's thread count.
BENCHMARK(BM_GradTetraVtk)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(PLAT_POOL_MAX)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
