// The isosurface engine on three meshes holding a closed sphere of a distance field
// (the surface at 0.37 from the centre of the unit cube):
//   mesh 0: 100^3 hexa8 cells (10^6), unstructured;
//   mesh 1: the same nodes as 5 x 10^6 tetra4, five per cube, mirrored cube by cube;
//   mesh 2: one structured block of 200^3 nodes.
// Runs, with the worker pool's size as the second argument:
//   BM_IsoSurf     "isosurf"'s build from a cold working set (the cell lists rebuilt; the
//                  block needs none: its row passes find the cells from the nodes);
//   BM_IsoSurfCellList  the block's cold build through the cell lists, for comparison;
//   BM_IsoRecut    a new value on the kept working set (the block: its row passes again);
//   BM_IsoRecutCellList  the block's recut on its working set, for comparison;
//   BM_IsoSweep    one iteration is 100 realtime values in steps of 0.1% of the field's
//                  range, as a dragged value sends them ("isofast_c");
//   BM_IsoCellsRebuild / BM_IsoCellsRestore  the working set built anew, or read back
//                  from its temporary iso file.
// Counters: triangles, open_edges (surface edges without their opposite), window_cells
// (cells of the window per realtime value), ws_bytes_per_cell (the working set's storage
// over the part's cells).
// Built as iso_vtk_bench (when CMake finds VTK) it also runs BM_VtkContour: vtkContourGrid
// on meshes 0 and 1 and vtkFlyingEdges3D on mesh 2, on one thread, and on mesh 2 also on
// PLAT_POOL_MAX threads.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "bench/bench_size.h"
#include "server/core/platform_pool.h"
#include "server/core/utils.h"
#include "server/derived/iso_block.h"
#include "server/derived/iso_cells.h"
#include "server/derived/iso_files.h"
#include "server/derived/iso_parts.h"
#include "server/store/option_values.h"
#include "server/store/part_arrays.h"
#include "server/store/part_table.h"
#include "server/store/variables.h"
#include "tests/store/block_fixtures.h"

#ifdef VARNIX_WITH_VTK
#include "bench/vtk/vtk_contour.h"
#endif

namespace {

using namespace varnix;

constexpr float ISO = 0.37f;
// Meshes 0 and 1: cubes per axis; mesh 2: nodes per axis. VARNIX_BENCH_CELLS sets the
// cells of meshes 0 and 2 (mesh 1 has five times as many), 10^6 and 8 x 10^6 by default.
const int CELLS = bench::cube_side(1000000);
const int BLOCK = bench::cube_side(199L * 199 * 199) + 1;
constexpr int ISO_PART = 9;  // the isosurface's part number

float distance(float x, float y, float z) {
  return std::sqrt((x - 0.5f) * (x - 0.5f) + (y - 0.5f) * (y - 0.5f) + (z - 0.5f) * (z - 0.5f));
}

// The field variable, defined once for all meshes.
int field_variable() {
  static const int v = [] {
    compute_machine_epsilons();
    set_undef_value(-1.2345e-10f);
    const int n = vars_new_slot(0, 0);
    FVAR& f = *Vars[static_cast<size_t>(n)];
    f.type = SCALAR;
    f.vref = PER_NODE;
    f.defined = 1;
    f.active = 1;
    f.origin = ORIGIN_MODEL;
    ++Vsum.numactsca;
    return n;
  }();
  return v;
}

void fill_field(int slot, int v) {
  inpvar_alloc(slot, 0, v, PER_NODE, 1);
  PART& p = *Parts[static_cast<size_t>(slot)];
  auto& val = p.va[static_cast<size_t>(v)]->rn->sca;
  const auto& xyz = *p.coords;
  for (int n = 1; n <= p.nnode; ++n) val[static_cast<size_t>(n)] = distance(xyz[0][n], xyz[1][n], xyz[2][n]);
}

int new_part(int number, int nodes) {
  const int slot = part_count;
  parts_alloc(slot);
  ++part_count;
  part_slot_map[number] = slot;
  PART& p = *Parts[static_cast<size_t>(slot)];
  p.gui_part_num = number;
  p.nnode = nodes;
  inpart_alloc(slot, PCOORD, 0, 3, nodes + 1, 1);
  return slot;
}

// Meshes 0 and 1 as parts 1 and 2, built on first use.
int unstructured_mesh(int mesh) {
  static int slots[2] = {-1, -1};
  if (slots[mesh] >= 0) return mesh + 1;
  const int v = field_variable();
  const int np = CELLS + 1;
  const int slot = new_part(mesh + 1, np * np * np);
  PART& p = *Parts[static_cast<size_t>(slot)];
  auto& xyz = p.coords.writable();
  for (int k = 0, n = 1; k < np; ++k)
    for (int j = 0; j < np; ++j)
      for (int i = 0; i < np; ++i, ++n) {
        xyz[0][n] = float(i) / CELLS;
        xyz[1][n] = float(j) / CELLS;
        xyz[2][n] = float(k) / CELLS;
      }
  const int type = mesh == 0 ? HEXA8 : TETRA4;
  const int count = mesh == 0 ? CELLS * CELLS * CELLS : 5 * CELLS * CELLS * CELLS;
  inpart_alloc(slot, ELECON, type, count, element_type_table[type].nodes, 0);
  static const int even[5][4] = {{1, 2, 4, 7}, {0, 1, 2, 4}, {3, 1, 2, 7}, {5, 1, 4, 7}, {6, 2, 4, 7}};
  static const int odd[5][4] = {{0, 3, 5, 6}, {1, 0, 3, 5}, {2, 0, 3, 6}, {4, 0, 5, 6}, {7, 3, 5, 6}};
  int e = 0;
  for (int k = 0; k < CELLS; ++k)
    for (int j = 0; j < CELLS; ++j)
      for (int i = 0; i < CELLS; ++i) {
        int c[8];
        for (int b = 0; b < 8; ++b) c[b] = 1 + (i + (b & 1)) + np * ((j + ((b >> 1) & 1)) + np * (k + ((b >> 2) & 1)));
        if (mesh == 0) {
          const int row[8] = {c[0], c[1], c[3], c[2], c[4], c[5], c[7], c[6]};
          std::copy(row, row + 8, (*p.ele_con[type])[e++]);
          continue;
        }
        // Corners 0, 1, 2 counterclockwise seen from 3: the mirrored split turns each tet.
        const bool ev = (i + j + k) % 2 == 0;
        for (const auto& t : ev ? even : odd) {
          int32_t* r = (*p.ele_con[type])[e++];
          r[0] = c[t[0]], r[1] = c[t[1]], r[2] = c[t[2]], r[3] = c[t[3]];
          float q[4][3];
          for (int m = 0; m < 4; ++m)
            for (int ax = 0; ax < 3; ++ax) q[m][ax] = xyz[static_cast<size_t>(ax)][static_cast<size_t>(r[m])];
          const float u[3] = {q[1][0] - q[0][0], q[1][1] - q[0][1], q[1][2] - q[0][2]};
          const float w[3] = {q[2][0] - q[0][0], q[2][1] - q[0][1], q[2][2] - q[0][2]};
          const float z[3] = {q[3][0] - q[0][0], q[3][1] - q[0][1], q[3][2] - q[0][2]};
          const float vol = (u[1] * w[2] - u[2] * w[1]) * z[0] + (u[2] * w[0] - u[0] * w[2]) * z[1] +
                            (u[0] * w[1] - u[1] * w[0]) * z[2];
          if (vol < 0) std::swap(r[1], r[2]);
        }
      }
  p.num_elems[type] = count;
  fill_field(slot, v);
  part_settings.iso_field_kind[slot] = 0;
  slots[mesh] = slot;
  return mesh + 1;
}

// Mesh 2 as block part 3, its lattice scaled into the unit cube.
int block_mesh() {
  static int slot = -1;
  if (slot >= 0) return 3;
  const int v = field_variable();
  slot = test::make_block_part(3, BLOCK, BLOCK, BLOCK);
  PART& p = *Parts[static_cast<size_t>(slot)];
  auto& xyz = p.coords.writable();
  for (auto& row : xyz)
    for (float& x : row) x /= (BLOCK - 1);
  fill_field(slot, v);
  part_settings.iso_field_kind[slot] = 0;
  return 3;
}

int mesh_part(int mesh) { return mesh == 2 ? block_mesh() : unstructured_mesh(mesh); }
int mesh_cells(int mesh) {
  return mesh == 0   ? CELLS * CELLS * CELLS
         : mesh == 1 ? 5 * CELLS * CELLS * CELLS
                     : (BLOCK - 1) * (BLOCK - 1) * (BLOCK - 1);
}

int build(int realtime, int part, float v) {
  static const float frame[16] = {};
  const int parts[1] = {part};
  return build_iso_surf_part(realtime, 1, parts, ISO_PART, 0, field_variable(), 0, 0, 0, v, 0, frame);
}

// Polygon edges of the isosurface without their opposite run (the sphere is closed).
long open_edges() {
  const PART* p = part_at(part_slot(ISO_PART));
  if (p == nullptr) return -1;
  std::unordered_set<uint64_t> edges;
  auto key = [](int a, int b) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) | static_cast<uint32_t>(b);
  };
  const int t = p->num_elems[NSIDED] > 0 ? NSIDED : TRIA3;
  for (int e = 0; e < p->num_elems[t]; ++e) {
    const int32_t* r = (*p->ele_con[t])[e];
    const int n = t == NSIDED ? r[0] : 3;
    const int32_t* c = t == NSIDED ? r + 1 : r;
    for (int j = 0; j < n; ++j) edges.insert(key(c[j], c[(j + 1) % n]));
  }
  long open = 0;
  for (uint64_t k : edges)
    if (!edges.count((k << 32) | (k >> 32))) ++open;
  return open;
}

// Time per cell of the mesh (per iteration) and the process's peak resident bytes per cell.
void per_cell_counters(benchmark::State& state, int mesh) {
  state.counters["time_per_cell"] =
      benchmark::Counter(static_cast<double>(mesh_cells(mesh)),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["peak_bytes_per_cell"] = bench::peak_resident_bytes() / mesh_cells(mesh);
}

void surface_counters(benchmark::State& state, int mesh) {
  const PART* p = part_at(part_slot(ISO_PART));
  state.counters["triangles"] = p ? p->num_elems[TRIA3] : 0;
  state.counters["open_edges"] = static_cast<double>(open_edges());
  state.counters["ws_bytes_per_cell"] = static_cast<double>(iso_working_set_bytes()) / mesh_cells(mesh);
  state.counters["pool"] = plat_pool_size();
  per_cell_counters(state, mesh);
}

void cold_builds(benchmark::State& state) {
  const int mesh = static_cast<int>(state.range(0));
  plat_pool_set_size(static_cast<int>(state.range(1)));
  const int part = mesh_part(mesh);
  for (auto _ : state) {
    iso_forget_cells(0);  // cold: the cell lists are built again (their storage stays)
    benchmark::DoNotOptimize(build(0, part, ISO));
  }
  surface_counters(state, mesh);
}

void BM_IsoSurf(benchmark::State& state) { cold_builds(state); }

// The block's cold build through the cell lists, as it went before the row passes.
void BM_IsoSurfCellList(benchmark::State& state) {
  iso_block_rows = 0;
  cold_builds(state);
  iso_block_rows = 1;
}

void recuts(benchmark::State& state) {
  const int mesh = static_cast<int>(state.range(0));
  plat_pool_set_size(static_cast<int>(state.range(1)));
  const int part = mesh_part(mesh);
  iso_forget_cells(0);
  build(0, part, ISO);
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(build(0, part, (i++ % 2) ? ISO + 0.001f : ISO));
  build(0, part, ISO);
  surface_counters(state, mesh);
}

void BM_IsoRecut(benchmark::State& state) { recuts(state); }

// The block's recut on its kept working set, as it went before the row passes.
void BM_IsoRecutCellList(benchmark::State& state) {
  iso_block_rows = 0;
  recuts(state);
  iso_block_rows = 1;
}

void BM_IsoSweep(benchmark::State& state) {
  const int mesh = static_cast<int>(state.range(0));
  plat_pool_set_size(static_cast<int>(state.range(1)));
  const int part = mesh_part(mesh);
  build(1, part, ISO);  // realtime values build the working set they narrow
  const float step = 0.001f * (field_max - isocells[0].min);
  double window = 0.0;
  long values = 0;
  for (auto _ : state) {
    for (int k = 0; k < 100; ++k) {
      build(1, part, ISO + step * static_cast<float>(k % 50 < 25 ? k % 50 : 50 - k % 50));
      window += isocell_hi - isocell_lo + 1;
      ++values;
    }
  }
  state.counters["window_cells"] = window / std::max(values, 1L);
  per_cell_counters(state, mesh);
  const PART* p = part_at(part_slot(ISO_PART));
  state.counters["triangles"] = p ? p->num_elems[TRIA3] : 0;
  state.counters["pool"] = plat_pool_size();
}

void BM_IsoCellsRebuild(benchmark::State& state) {
  const int mesh = static_cast<int>(state.range(0));
  plat_pool_set_size(static_cast<int>(state.range(1)));
  const int slot = part_slot(mesh_part(mesh));
  for (auto _ : state) {
    isocell_map_count = 0;
    benchmark::DoNotOptimize(create_isolists(slot, field_variable(), ISO));
  }
  state.counters["cells"] = N_isocells;
}

void BM_IsoCellsRestore(benchmark::State& state) {
  const int mesh = static_cast<int>(state.range(0));
  plat_pool_set_size(static_cast<int>(state.range(1)));
  const int slot = part_slot(mesh_part(mesh));
  const int v = field_variable();
  isocell_map_count = 0;
  create_isolists(slot, v, ISO);
  isocell_lo = isocell_hi = 0;  // as the engine leaves a fresh working set
  io_tmp_isofile(0, slot, v, 0);
  for (auto _ : state) benchmark::DoNotOptimize(io_tmp_isofile(1, slot, v, 0));
  state.counters["cells"] = N_isocells;
  delete_isofiles_var(slot, v);
}

#ifdef VARNIX_WITH_VTK
// The same meshes and field as VTK data sets, made once.
bench::VtkMesh* vtk_mesh(int mesh) {
  static bench::VtkMesh* meshes[3] = {};
  if (meshes[mesh] != nullptr) return meshes[mesh];
  const PART& p = *Parts[static_cast<size_t>(part_slot(mesh_part(mesh)))];
  const auto& val = p.va[static_cast<size_t>(field_variable())]->rn->sca;
  if (mesh == 2) return meshes[mesh] = bench::vtk_image(BLOCK, val.data() + 1);
  const auto& xyz = *p.coords;
  std::vector<float> points(3 * static_cast<size_t>(p.nnode));
  for (int n = 1; n <= p.nnode; ++n)
    for (int a = 0; a < 3; ++a)
      points[3 * static_cast<size_t>(n - 1) + static_cast<size_t>(a)] =
          xyz[static_cast<size_t>(a)][static_cast<size_t>(n)];
  const int type = mesh == 0 ? HEXA8 : TETRA4;
  const int npe = element_type_table[type].nodes;
  std::vector<int> conn;
  conn.reserve(static_cast<size_t>(p.num_elems[type]) * static_cast<size_t>(npe));
  for (int e = 0; e < p.num_elems[type]; ++e)
    for (int c = 0; c < npe; ++c) conn.push_back((*p.ele_con[type])[e][c] - 1);
  return meshes[mesh] =
             bench::vtk_unstructured(p.nnode, points.data(), val.data() + 1, p.num_elems[type], npe, conn.data());
}

void BM_VtkContour(benchmark::State& state) {
  const int mesh = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  bench::VtkMesh* m = vtk_mesh(mesh);
  long triangles = 0;
  for (auto _ : state) triangles = bench::vtk_contour(m, ISO, threads);
  state.counters["triangles"] = static_cast<double>(triangles);
  state.counters["threads"] = threads;
}
// One thread on every mesh; the block (vtkFlyingEdges3D) also on as many threads as our
// pool has.
BENCHMARK(BM_VtkContour)
    ->ArgNames({"mesh", "threads"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({2, PLAT_POOL_MAX})
    ->Unit(benchmark::kMillisecond);
#endif

void mesh_and_pool(benchmark::internal::Benchmark* b) {
  b->ArgNames({"mesh", "pool"});
  for (int mesh = 0; mesh <= 2; ++mesh)
    for (int pool : {1, PLAT_POOL_MAX}) b->Args({mesh, pool});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_IsoSurf)->Apply(mesh_and_pool);
BENCHMARK(BM_IsoSurfCellList)
    ->ArgNames({"mesh", "pool"})
    ->Args({2, 1})
    ->Args({2, PLAT_POOL_MAX})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IsoRecut)->Apply(mesh_and_pool);
BENCHMARK(BM_IsoRecutCellList)
    ->ArgNames({"mesh", "pool"})
    ->Args({2, 1})
    ->Args({2, PLAT_POOL_MAX})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IsoSweep)->Apply(mesh_and_pool);
BENCHMARK(BM_IsoCellsRebuild)->Apply(mesh_and_pool);
BENCHMARK(BM_IsoCellsRestore)->Apply(mesh_and_pool);

}  // namespace

BENCHMARK_MAIN();
