// Steady streamlines in a tetra4 mesh of [-1, 1]^3 (a 55^3 lattice cut six to a cube,
// 998,250 cells) turning as a solid body, v = (-y, x, 0) at the nodes; 10^4 seeds on the
// cylinder r = 0.5, |z| <= 0.9, each traced forward over the same arc of about 1000 steps.
//
// BM_Streamlines/pool:P: do_traces as "traces" runs it on a worker pool of P threads
// (full output, the velocity listed, the search records built afresh in every run), 2
// steps an element (a step of h/2 in length, h = 2/55), angles 0, 90, 0 so that the
// element cap sets every step, time limit 1000 h; the stream is drained from a socket
// pair by a reader thread.
// BM_Ftrace: one "ftrace" of 100 of those emitters through the link pair (reduced
// records, the search records kept).
//
// Built as trace_vtk_compare_bench when CMake finds VTK, the same program also runs
// BM_VtkStreamTracer: vtkStreamTracer with RK4, a fixed step of h/2 in length units, the
// cell-locator interpolator (its locator built in every run, as our search records are),
// the same seeds, maximum propagation 500 h, made anew in every run on a grid made once,
// as our part is. Every benchmark reports `points` (points sent or made) and `drift` (the
// largest |r - 0.5| / 0.5 over them).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/loopback.h"
#include "server/core/platform_pool.h"
#include "server/core/utils.h"
#include "server/core/wire.h"
#include "server/elements/search_grid.h"
#include "server/store/data_set.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/traces/trace_commands.h"
#include "server/traces/trace_driver.h"
#include "tests/support/mesh_parts.h"
#include "tools/trace_stream.h"

#ifdef VARNIX_WITH_VTK
#include "bench/vtk/vtk_streamlines.h"
#endif

namespace {

using namespace varnix;

constexpr int kCells = 55;
constexpr float kH = 2.0f / kCells;
constexpr int kSeeds = 10000;
constexpr int kVelocity = 1;

struct Mesh {
  int slot = -1;
  std::vector<float> xyz;  // node coordinates, x y z a node
  std::vector<int> tets;   // four 0-based node indices a cell
};

const Mesh& mesh() {
  static Mesh m;
  if (m.slot >= 0) return m;
  compute_machine_epsilons();
  set_undef_value(-1.2345e-10f);
  set_model_is_2d(0);
  set_geometry_change(NO_CHANGE);
  if (vars_alloc_slot(kVelocity, 1) < 0 || test::define_test_variable(kVelocity, VECTOR, PER_NODE, "v") < 0) {
    std::fprintf(stderr, "trace_vtk_bench: no variable\n");
    std::exit(1);
  }
  const test::Lattice L{kCells, kCells, kCells, kH, -1.0f, -1.0f, -1.0f};
  m.slot = test::make_tetra_mesh(1, L);
  if (m.slot < 0 || test::fill_node_values(m.slot, kVelocity, [](float x, float y, float) {
                      return std::array<float, 9>{-y, x, 0};
                    }) < 0) {
    std::fprintf(stderr, "trace_vtk_bench: no mesh\n");
    std::exit(1);
  }
  const PART& p = *Parts[static_cast<size_t>(m.slot)];
  for (int n = 1; n <= p.nnode; ++n)
    for (int a = 0; a < 3; ++a) m.xyz.push_back((*p.coords)[static_cast<size_t>(a)][static_cast<size_t>(n)]);
  const FastArray2<int32_t>& con = *p.ele_con[TETRA4];
  for (int e = 0; e < p.num_elems[TETRA4]; ++e)
    for (int k = 0; k < 4; ++k) m.tets.push_back(con[e][k] - 1);
  return m;
}

// Seeds on r = 0.5 spread over the angle (golden-angle turns) and over |z| <= 0.9.
const std::vector<std::array<float, 3>>& seeds() {
  static std::vector<std::array<float, 3>> s;
  if (!s.empty()) return s;
  for (int i = 0; i < kSeeds; ++i) {
    const double a = 2.399963229728653 * i;
    const double z = -0.9 + 1.8 * (i + 0.5) / kSeeds;
    s.push_back({static_cast<float>(0.5 * std::cos(a)), static_cast<float>(0.5 * std::sin(a)), static_cast<float>(z)});
  }
  return s;
}

struct Tally {
  long long points = 0;
  double drift = 0;
  void add(const client::Point3& p) {
    ++points;
    drift = std::max(drift, std::fabs(std::hypot(static_cast<double>(p[0]), static_cast<double>(p[1])) - 0.5) / 0.5);
  }
};

// Traces the first n seeds as "traces" (full 1) or "ftrace" (full 0) does, the stream read
// by the reader thread.
bool trace(bench::CommandLink& link, bench::Reader& reader, int n, int full, Tally* tally) {
  int slot = mesh().slot;
  const int listed = kVelocity;
  *tally = Tally{};
  client::TraceReply trailers;  // the records go to the tally, only the trailers are kept
  reader.start([&] {
    return client::read_trace_records(link.peer, {1, full != 0}, 0, 1, &trailers, [&](const client::TraceRecord& r) {
             for (const auto& p : r.points) tally->add(p);
           }) == 0;
  });
  // Angles 0, 90, 0: the element cap sets every step; two steps an element.
  do_traces(1, &slot, n, reinterpret_cast<const float(*)[3]>(seeds().data()), std::vector<float>(n, 0.0f).data(), 0,
            kVelocity, 1, 1, 1, 2, 0, 90, 0, 1000 * kH, 0, 0, nullptr, 1, &listed, full);
  return reader.wait();
}

// Argument: the worker pool's size (1: the serial run).
void BM_Streamlines(benchmark::State& state) {
  mesh();
  plat_pool_set_size(static_cast<int>(state.range(0)));
  bench::CommandLink link("trace_vtk_bench");
  bench::Reader reader;
  Tally t;
  for (auto _ : state) {
    search_time = -1.0f;  // the driver builds the search records again within each run
    if (!trace(link, reader, kSeeds, 1, &t)) state.SkipWithError("stream not read");
  }
  state.counters["points"] = static_cast<double>(t.points);
  state.counters["drift"] = t.drift;
  plat_pool_set_size(PLAT_POOL_MAX);
}
BENCHMARK(BM_Streamlines)->ArgName("pool")->Arg(1)->Arg(PLAT_POOL_MAX)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Ftrace(benchmark::State& state) {
  mesh();
  bench::CommandLink link("trace_vtk_bench");
  bench::Reader reader;
  Tally t;
  if (!trace(link, reader, 100, 0, &t)) state.SkipWithError("stream not read");  // search records built once
  for (auto _ : state) {
    if (!trace(link, reader, 100, 0, &t)) state.SkipWithError("stream not read");
  }
  state.counters["points"] = static_cast<double>(t.points);
  state.counters["drift"] = t.drift;
}
BENCHMARK(BM_Ftrace)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef VARNIX_WITH_VTK
void BM_VtkStreamTracer(benchmark::State& state) {
  const Mesh& m = mesh();
  std::vector<float> vel;
  for (size_t n = 0; n < m.xyz.size() / 3; ++n) vel.insert(vel.end(), {-m.xyz[3 * n + 1], m.xyz[3 * n], 0.0f});
  std::vector<float> seed_xyz;
  for (const auto& s : seeds()) seed_xyz.insert(seed_xyz.end(), s.begin(), s.end());
  const auto grid = bench::vtk_trace_grid(m.xyz, m.tets, vel);
  bench::VtkStreamlineResult r;
  for (auto _ : state) {
    r = bench::vtk_streamlines(*grid, seed_xyz, kH / 2, 500 * kH);
  }
  state.counters["points"] = static_cast<double>(r.points);
  state.counters["drift"] = r.drift;
}
BENCHMARK(BM_VtkStreamTracer)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
