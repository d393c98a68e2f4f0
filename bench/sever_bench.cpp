// The sever engine on one hexa8 part of 10^6 cells (a 100^3 lattice over the unit cube)
// carrying node scalars, cut option 3:
//   BM_Sever/cut:0  the plane x = 0.5 through the middle (it runs along a node layer);
//   BM_Sever/cut:1  a sphere of radius 0.3 about the centre;
//   BM_Sever/cut:2  the plane x = 0.5037, between node layers, so that cells are chopped.
// vars: the node scalars carried (0, 1 or 5).
// Counters: cells (the elements made), volume_error (the relative error of the kept
// volume against the analytic one: the half-space's, or the ball's, which a linear field
// on the lattice only approaches), cut_nodes (new nodes made) and cut_edges (the
// distinct cut edges of the crossed sub-elements, counted here on their own), and
// peak_bytes_per_cell (the growth of the peak resident set over the run, per parent cell).
//
// Built as sever_vtk_bench (when CMake finds VTK) it also runs BM_VtkClip/cut:C:
// vtkTableBasedClipDataSet with a vtkPlane or a vtkSphere on one thread, on the same
// mesh and scalar; its counter cells is the cells it made.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench/bench_store.h"
#include "server/core/platform_pool.h"
#include "server/core/utils.h"
#include "server/derived/created_parts.h"
#include "server/derived/sever.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_delete.h"
#include "server/store/part_table.h"
#include "tests/support/mesh_parts.h"

#ifdef VARNIX_WITH_VTK
#include "bench/vtk/vtk_clip.h"
#endif

namespace {

using namespace varnix;
namespace tk = clip_tool_kind;

constexpr int kCells = 100;
constexpr int kVariables = 5;
constexpr int kNew = 10;  // the severed part's number
constexpr double kPi = 3.14159265358979323846;

int mesh() {
  static int slot = -1;
  if (slot >= 0) return slot;
  bench::start_state();
  slot = test::make_hexa_mesh(1, test::Lattice{kCells, kCells, kCells, 1.0f / kCells, 0, 0, 0});
  for (int v = 1; v <= kVariables; ++v) {
    if (vars_alloc_slot(v, 1) < 0 || test::define_test_variable(v, SCALAR, PER_NODE, "f") < 0 ||
        test::fill_node_values(slot, v, [v](float x, float y, float z) {
          return std::array<float, 9>{test::linear_field(x, y, z) * static_cast<float>(v)};
        }) < 0) {
      std::fprintf(stderr, "sever_bench: no mesh\n");
      std::exit(1);
    }
  }
  Vsum.numactsca = kVariables;
  return slot;
}

// The first `n` variables active, the others not.
void carry(int n) {
  for (int v = 1; v <= kVariables; ++v) Vars[static_cast<size_t>(v)]->active = v <= n ? 1 : 0;
  Vsum.numactsca = n;
}

// Starts the peak resident set afresh (Linux: "5" into clear_refs), so that the peak of
// the runs is not the mesh build's.
void reset_peak() {
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

long rss_kib(const char* key) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, key, std::strlen(key)) == 0) kib = std::strtol(line + std::strlen(key), nullptr, 10);
  std::fclose(f);
  return kib;
}

void sever(int cut) {
  const int parents[1] = {1};
  const float none[10] = {};
  if (part_slot(kNew) >= 0) {
    int slot = -1;
    delete_part(kNew, &slot);
  }
  if (cut == 1) {
    const float c[3] = {0.5f, 0.5f, 0.5f};
    clipper(c, c, c, CUT_FRONT, 1, parents, kNew, tk::SPHERE, 0.3f, 0, 0, none, none, none, 0);
    return;
  }
  // Normal toward -x: option 3 keeps x below the plane.
  const float x = cut == 0 ? 0.5f : 0.5037f;
  const float p1[3] = {x, 0, 0}, p2[3] = {x, 0, 1}, p3[3] = {x, 1, 0};
  clipper(p1, p2, p3, CUT_FRONT, 1, parents, kNew, tk::PLANE, 0, 0, 0, none, none, none, 0);
}

double tet6(const PART& p, int a, int b, int c, int d) {
  const auto& x = *p.coords;
  double u[3], v[3], w[3];
  for (size_t k = 0; k < 3; ++k) {
    u[k] = double(x[k][static_cast<size_t>(b)]) - x[k][static_cast<size_t>(a)];
    v[k] = double(x[k][static_cast<size_t>(c)]) - x[k][static_cast<size_t>(a)];
    w[k] = double(x[k][static_cast<size_t>(d)]) - x[k][static_cast<size_t>(a)];
  }
  return w[0] * (u[1] * v[2] - u[2] * v[1]) + w[1] * (u[2] * v[0] - u[0] * v[2]) + w[2] * (u[0] * v[1] - u[1] * v[0]);
}

// The volume of the severed part: whole hexahedra by their corners, pieces as they are.
double kept_volume(const PART& p) {
  double s = 0;
  for (int e = 0; e < p.num_elems[HEXA8]; ++e) {
    const int32_t* r = (*p.ele_con[HEXA8])[e];
    s += tet6(p, r[0], r[1], r[2], r[6]) + tet6(p, r[0], r[2], r[3], r[6]) + tet6(p, r[0], r[3], r[7], r[6]) +
         tet6(p, r[0], r[7], r[4], r[6]) + tet6(p, r[0], r[4], r[5], r[6]) + tet6(p, r[0], r[5], r[1], r[6]);
  }
  for (int e = 0; e < p.num_elems[TETRA4]; ++e) {
    const int32_t* r = (*p.ele_con[TETRA4])[e];
    s += tet6(p, r[0], r[1], r[2], r[3]);
  }
  for (int e = 0; e < p.num_elems[PYRAMID5]; ++e) {
    const int32_t* r = (*p.ele_con[PYRAMID5])[e];
    s += tet6(p, r[0], r[1], r[2], r[4]) + tet6(p, r[0], r[2], r[3], r[4]);
  }
  for (int e = 0; e < p.num_elems[PENTA6]; ++e) {
    const int32_t* r = (*p.ele_con[PENTA6])[e];
    s += tet6(p, r[0], r[1], r[2], r[3]) + tet6(p, r[1], r[2], r[3], r[4]) + tet6(p, r[2], r[3], r[4], r[5]);
  }
  return std::fabs(s) / 6;
}

// The distinct edges of crossed sub-tetrahedra whose ends lie strictly on both sides.
long distinct_cut_edges(const PART& parent) {
  const PVAR& f = *parent.va[FIELD_VAR];
  float tol = 0;
  cut_field_range(part_slot(1), &tol, FIELD_VAR);
  auto side = [&](int n) {
    const float v = f.rn->sca[static_cast<size_t>(n)];
    return v > tol ? 1 : (v < -tol ? -1 : 0);
  };
  const SubElementTable& tab = sub_element_table(HEXA8);
  std::unordered_set<long long> edges;
  for (int e = 0; e < parent.num_elems[HEXA8]; ++e) {
    const int32_t* r = (*parent.ele_con[HEXA8])[e];
    bool front = false, back = false;
    for (int i = 0; i < 8; ++i) front |= side(r[i]) > 0, back |= side(r[i]) < 0;
    if (!front || !back) continue;
    for (int s = 0; s < tab.count; ++s)
      for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j) {
          const int a = r[tab.rows[s][i]], b = r[tab.rows[s][j]];
          if (side(a) * side(b) < 0) edges.insert(static_cast<long long>(std::min(a, b)) << 32 | std::max(a, b));
        }
  }
  return static_cast<long>(edges.size());
}

void BM_Sever(benchmark::State& state) {
  const int cut = static_cast<int>(state.range(0));
  mesh();
  carry(static_cast<int>(state.range(1)));
  if (part_slot(kNew) >= 0) {
    int slot = -1;
    delete_part(kNew, &slot);
  }
  reset_peak();
  const long before = rss_kib("VmRSS:");
  sever_state.new_nodes = 0;
  for (auto _ : state) sever(cut);
  const long after = rss_kib("VmHWM:");
  const PART& p = *part_at(part_slot(kNew));
  long cells = 0;
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) cells += p.num_elems[t];
  state.counters["cells"] = static_cast<double>(cells);
  const double exact = cut == 1 ? 4.0 / 3.0 * kPi * 0.027 : (cut == 0 ? 0.5 : 0.5037);
  state.counters["volume_error"] = std::fabs(kept_volume(p) - exact) / exact;
  state.counters["cut_nodes"] = static_cast<double>(sever_state.new_nodes);
  state.counters["cut_edges"] = static_cast<double>(distinct_cut_edges(*part_at(part_slot(1))));
  state.counters["peak_bytes_per_cell"] = static_cast<double>(after - before) * 1024.0 / (kCells * kCells * kCells);
}
BENCHMARK(BM_Sever)->ArgNames({"cut", "vars"})->ArgsProduct({{0, 1, 2}, {0, 1, 5}})->Unit(benchmark::kMillisecond);

#ifdef VARNIX_WITH_VTK
bench::VtkClipMesh* vtk_mesh() {
  static bench::VtkClipMesh* m = nullptr;
  if (m != nullptr) return m;
  std::vector<float> xyz, f;
  std::vector<int> conn;
  bench::vtk_hexa_arrays(*part_at(mesh()), 1, &xyz, &f, &conn);
  const PART& p = *part_at(mesh());
  m = bench::vtk_clip_mesh(p.nnode, xyz.data(), f.data(), p.num_elems[HEXA8], conn.data());
  return m;
}

void BM_VtkClip(benchmark::State& state) {
  const int cut = static_cast<int>(state.range(0));
  bench::VtkClipMesh* m = vtk_mesh();
  long cells = 0;
  for (auto _ : state) {
    if (cut == 1) cells = bench::vtk_clip_sphere(m, 0.5, 0.5, 0.5, 0.3);
    else cells = bench::vtk_clip_plane(m, cut == 0 ? 0.5 : 0.5037);
  }
  state.counters["cells"] = static_cast<double>(cells);
}
BENCHMARK(BM_VtkClip)->ArgName("cut")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
