// The clip surfaces on one hexa8 part of 10^6 cells (a 100^3 lattice over the unit cube;
// about VARNIX_BENCH_CELLS cells when set, built as a loaded part stands, without staging)
// carrying the node scalar f = 1 + 2x + 3y + 4z:
//   BM_PlaneClip       a plane through the middle (normal (0.1, 0.2, 1) through the
//                      centre), its field built afresh in every run; the worker pool of
//                      1 or of PLAT_POOL_MAX threads;
//   BM_PlaneClipMoved  the same plane moved along its normal: the field is kept and only
//                      the iso value changes; in normal mode and in realtime mode, as a
//                      drag ("clipfast") rebuilds the part;
//   BM_GridClip        a 1000 x 1000 lattice across the part at z = 0.5037, every run
//                      building the search records afresh;
//   BM_LineClip        10^5 samples along the diagonal (the search records kept);
//   BM_BoxClip         the half x <= 0.5 of the part, the other sides open.
// Counters: triangles, nodes or elements made.
//
// Built as clip_vtk_bench (when CMake finds VTK) it also runs, on the same mesh:
// BM_VtkCutter (vtkCutter with a vtkPlane) and BM_VtkPlaneCutter (vtkPlaneCutter, without
// its sphere tree), each on 1 and on PLAT_POOL_MAX of VTK's threads, and BM_VtkProbeGrid
// (vtkProbeFilter with a vtkStaticCellLocator built in every run, at the grid's points,
// on one thread; its values are checked against ours).
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_size.h"
#include "bench/bench_store.h"
#include "server/core/platform_pool.h"
#include "server/core/utils.h"
#include "server/derived/clip_parts.h"
#include "server/derived/created_parts.h"
#include "server/elements/search_grid.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "tests/support/mesh_parts.h"

#ifdef VARNIX_WITH_VTK
#include "bench/vtk/vtk_contour.h"
#endif

namespace {

using namespace varnix;
namespace tk = clip_tool_kind;

// Hexa cells per axis: 10^6 cells, or about VARNIX_BENCH_CELLS.
const int kCells = bench::cube_side(1000000);
constexpr int kVariable = 1;
constexpr int kClip = 10;  // the clip part's number
constexpr int kGrid = 1000;
constexpr int kLine = 100000;
constexpr float kGridZ = 0.5037f;

// The part, built on first use.
int mesh() {
  static int slot = -1;
  if (slot >= 0) return slot;
  bench::start_state();
  if (vars_alloc_slot(kVariable, 1) < 0 || test::define_test_variable(kVariable, SCALAR, PER_NODE, "f") < 0) {
    std::fprintf(stderr, "clip_bench: no variable\n");
    std::exit(1);
  }
  ++Vsum.numactsca;
  // As a loaded part stands: its nodes, rows and values, no neighbour maps (the clips that
  // walk cells build them on first use).
  slot = test::make_hexa_mesh(1, test::Lattice{kCells, kCells, kCells, 1.0f / kCells, 0, 0, 0}, false);
  if (slot < 0 || test::fill_node_values(slot, kVariable, [](float x, float y, float z) {
                    return std::array<float, 9>{test::linear_field(x, y, z)};
                  }) < 0) {
    std::fprintf(stderr, "clip_bench: no mesh\n");
    std::exit(1);
  }
  return slot;
}

// The plane z = z0 - 0.1 x - 0.2 y, normal (0.1, 0.2, 1); z0 = 0.65 passes the centre.
int plane_clip(float z0, int realtime = 0) {
  const int parents[1] = {1};
  const float p1[3] = {0, 0, z0}, p2[3] = {1, 0, z0 - 0.1f}, p3[3] = {0, 1, z0 - 0.2f};
  return clip_part(1, parents, kClip, tk::PLANE, 0, 0, 0, p1, p2, p3, 0, 0, nullptr, nullptr, 0, nullptr, 0, realtime,
                   0);
}

const PART& clip() { return *part_at(part_slot(kClip)); }

// Time per cell of the mesh (per iteration) and the process's peak resident bytes per cell.
void per_cell_counters(benchmark::State& state) {
  const double cells = static_cast<double>(kCells) * kCells * kCells;
  state.counters["time_per_cell"] =
      benchmark::Counter(cells, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["peak_bytes_per_cell"] = bench::peak_resident_bytes() / cells;
}

void BM_PlaneClip(benchmark::State& state) {
  const int slot = mesh();
  plat_pool_set_size(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // No cached field: every run writes the plane's field anew.
    part_settings.iso_field_kind[slot] = -1;
    if (plane_clip(0.65f) != 0) state.SkipWithError("plane clip failed");
  }
  state.counters["triangles"] = clip().num_elems[TRIA3];
  per_cell_counters(state);
}
BENCHMARK(BM_PlaneClip)->ArgName("pool")->Arg(1)->Arg(PLAT_POOL_MAX)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PlaneClipMoved(benchmark::State& state) {
  mesh();
  plat_pool_set_size(static_cast<int>(state.range(0)));
  const int realtime = static_cast<int>(state.range(1));
  plane_clip(0.65f, realtime);
  int k = 0;
  for (auto _ : state) {
    // Between the node layers, back and forth.
    if (plane_clip(0.65f + 0.0023f * static_cast<float>(k++ % 4), realtime) != 0)
      state.SkipWithError("plane clip failed");
  }
  state.counters["triangles"] = clip().num_elems[TRIA3];
  state.counters["field_kept"] = part_settings.iso_field_rebuilt[mesh()] == 0 ? 1 : 0;
  per_cell_counters(state);
}
// Normal mode (a plane clip's recut), and realtime mode as a drag ("clipfast") builds it.
BENCHMARK(BM_PlaneClipMoved)
    ->ArgNames({"pool", "realtime"})
    ->ArgsProduct({{1, PLAT_POOL_MAX}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

const float kG1[3] = {0.0005f, 0.0005f, kGridZ}, kG2[3] = {0.9995f, 0.0005f, kGridZ},
            kG3[3] = {0.9995f, 0.9995f, kGridZ};

void BM_GridClip(benchmark::State& state) {
  mesh();
  const int parents[1] = {1};
  for (auto _ : state) {
    search_time = -1.0f;  // the search records built anew
    if (clip_part(1, parents, kClip, tk::GRID, 0, kGrid, kGrid, kG1, kG2, kG3, 0, 0, nullptr, nullptr, 0, nullptr, 0, 0,
                  0) != 0)
      state.SkipWithError("grid clip failed");
  }
  state.counters["nodes"] = clip().nnode;
  state.counters["quads"] = clip().num_elems[QUAD4];
}
BENCHMARK(BM_GridClip)->Unit(benchmark::kMillisecond);

void BM_LineClip(benchmark::State& state) {
  mesh();
  const int parents[1] = {1};
  const float p1[3] = {0.0003f, 0.0007f, 0.0011f}, p2[3] = {0.9993f, 0.9989f, 0.9991f};
  for (auto _ : state)
    if (clip_part(1, parents, kClip, tk::LINE, 0, kLine, 0, p1, p2, p2, 0, 0, nullptr, nullptr, 0, nullptr, 0, 0, 0) !=
        0)
      state.SkipWithError("line clip failed");
  state.counters["nodes"] = clip().nnode;
  state.counters["bars"] = clip().num_elems[BAR2];
}
BENCHMARK(BM_LineClip)->Unit(benchmark::kMillisecond);

void BM_BoxClip(benchmark::State& state) {
  mesh();
  const int parents[1] = {1};
  const float u = undef_value;
  const float c1[3] = {u, u, u}, c2[3] = {0.5f, u, u};
  for (auto _ : state)
    if (clip_part(1, parents, kClip, tk::BOX, 0, 1, 0, c1, c2, c2, 0, 0, nullptr, nullptr, 0, nullptr, 0, 0, 0) != 0)
      state.SkipWithError("box clip failed");
  state.counters["hexas"] = clip().num_elems[HEXA8];
  state.counters["nodes"] = clip().nnode;
}
BENCHMARK(BM_BoxClip)->Unit(benchmark::kMillisecond);

#ifdef VARNIX_WITH_VTK
// ---- VTK: the same mesh and field ----

bench::VtkMesh* vtk_mesh() {
  static bench::VtkMesh* m = nullptr;
  if (m != nullptr) return m;
  std::vector<float> xyz, f;
  std::vector<int> conn;
  bench::vtk_hexa_arrays(*part_at(mesh()), kVariable, &xyz, &f, &conn);
  const PART& p = *part_at(mesh());
  m = bench::vtk_unstructured(p.nnode, xyz.data(), f.data(), p.num_elems[HEXA8], 8, conn.data());
  return m;
}

// Argument: VTK's thread count, as the pool's sizes of BM_PlaneClip.
void vtk_cut(benchmark::State& state, int cutter) {
  bench::VtkMesh* m = vtk_mesh();
  const double origin[3] = {0.5, 0.5, 0.5}, normal[3] = {0.1, 0.2, 1.0};
  long cells = 0;
  for (auto _ : state) cells = bench::vtk_cut_plane(m, origin, normal, cutter, static_cast<int>(state.range(0)));
  state.counters["cells"] = static_cast<double>(cells);
}
void BM_VtkCutter(benchmark::State& state) { vtk_cut(state, 0); }
void BM_VtkPlaneCutter(benchmark::State& state) { vtk_cut(state, 1); }
BENCHMARK(BM_VtkCutter)->ArgName("threads")->Arg(1)->Arg(PLAT_POOL_MAX)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VtkPlaneCutter)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(PLAT_POOL_MAX)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_VtkProbeGrid(benchmark::State& state) {
  bench::VtkMesh* m = vtk_mesh();
  // The grid clip's lattice points, as it places them.
  std::vector<float> pts;
  float sa[3], sb[3];
  for (int a = 0; a < 3; ++a) {
    sa[a] = (kG2[a] - kG1[a]) / static_cast<float>(kGrid - 1);
    sb[a] = (kG3[a] - kG2[a]) / static_cast<float>(kGrid - 1);
  }
  for (int j = 0; j < kGrid; ++j)
    for (int i = 0; i < kGrid; ++i)
      for (int a = 0; a < 3; ++a)
        pts.push_back((static_cast<float>(i) * sa[a] + static_cast<float>(j) * sb[a]) + kG1[a]);
  const int n = kGrid * kGrid;
  std::vector<float> values(static_cast<size_t>(n));
  for (auto _ : state) bench::vtk_probe_points(m, n, pts.data(), values.data());
  // Every lattice point lies in the part: ours holds them all, in lattice order.
  const int parents[1] = {1};
  clip_part(1, parents, kClip, tk::GRID, 0, kGrid, kGrid, kG1, kG2, kG3, 0, 0, nullptr, nullptr, 0, nullptr, 0, 0, 0);
  const PART& g = clip();
  long bad = 0;
  double worst = 0;
  for (int i = 0; i < n; ++i) {
    const float ours = i < g.nnode ? g.va[kVariable]->rn->sca[static_cast<size_t>(i) + 1] : NAN;
    const double d = std::fabs(static_cast<double>(ours) - values[static_cast<size_t>(i)]);
    if (!(d <= 1e-5 * std::fabs(values[static_cast<size_t>(i)]) + 1e-5)) ++bad;
    if (d > worst) worst = d;
  }
  state.counters["points"] = n;
  state.counters["mismatches"] = static_cast<double>(bad);
  state.counters["worst_diff"] = worst;
}
BENCHMARK(BM_VtkProbeGrid)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
