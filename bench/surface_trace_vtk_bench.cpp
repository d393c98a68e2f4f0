// Surface traces on a cylinder shell r = 1 of 10^6 triangles in the helical field
// (-y, x, 0.2): 10^3 traces over the same arc of about 2000 steps each, streamed to a
// drained link. BM_SurfaceTraces/offset:0 traces on the skin made before the timed loop;
// offset:1 samples the field off the wall in a 10^6-cell hexa8 box around the shell.
// BM_BuildSkin times the skin of the shell and of the box's border. Counters: points sent
// per run and drift, the largest |r - 1| of the points. Built with VTK found (and not
// sanitized), BM_VtkSurfaceStreamlines runs vtkStreamTracer's surface streamlines (RK4)
// with the same step length, seeds and arc.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "bench/bench_store.h"
#include "bench/loopback.h"
#include "server/core/wire.h"
#include "server/store/neighbour_maps.h"
#include "server/store/part_delete.h"
#include "server/traces/skin_part.h"
#include "server/traces/surface_traces.h"
#include "tests/support/mesh_parts.h"

#ifdef VARNIX_WITH_VTK
#include "bench/vtk/vtk_surface_trace.h"
#endif

namespace varnix::bench {
namespace {

constexpr int kRound = 1000, kRows = 500, kSeeds = 1000, kBox = 100;
constexpr double kPi = 3.141592653589793;
constexpr float kTimeLimit = static_cast<float>(kPi);  // half a turn: about 2000 steps
const double kRowHeight = 2 * kPi / kRound;

std::array<float, 9> helix(float x, float y, float) { return {-y, x, 0.2f}; }

struct Shell {
  int shell = -1, box = -1, velocity = -1;
  std::vector<std::array<float, 3>> seeds;
  std::vector<float> xyz, vectors;  // VTK's copy
  std::vector<int> conn;
};

// The shell (part 1) and the box (part 2), made once.
Shell& shell_case() {
  static Shell c = [] {
    Shell s;
    start_state();
    max_skin_segs = 1000000;
    s.velocity = 1;
    test::define_test_variable(s.velocity, VECTOR, PER_NODE, "velocity");
    std::vector<std::array<float, 3>> nodes;
    nodes.reserve(static_cast<size_t>(kRound) * (kRows + 1));
    for (int k = 0; k <= kRows; ++k)
      for (int i = 0; i < kRound; ++i) {
        const double a = 2 * kPi * i / kRound;
        nodes.push_back(
            {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), static_cast<float>(kRowHeight * k)});
      }
    s.shell = test::make_test_part(1, nodes, 2);
    std::vector<std::vector<int>> tris;
    tris.reserve(2 * static_cast<size_t>(kRound) * kRows);
    for (int k = 0; k < kRows; ++k)
      for (int i = 0; i < kRound; ++i) {
        const int a = 1 + k * kRound + i, b = 1 + k * kRound + (i + 1) % kRound;
        tris.push_back({a, b, b + kRound});
        tris.push_back({a, b + kRound, a + kRound});
      }
    test::add_test_elems(s.shell, TRIA3, tris);
    test::fill_node_values(s.shell, s.velocity, helix);
    const float h = 3.15f / kBox;
    s.box = test::make_hexa_mesh(2, test::Lattice{kBox, kBox, kBox, h, -1.575f, -1.575f, 0.0f});
    test::fill_node_values(s.box, s.velocity, helix);
    // Seeds on the first facet, between its first two nodes, at heights up the shell.
    const double d = 2 * kPi / kRound;
    for (int i = 0; i < kSeeds; ++i)
      s.seeds.push_back({static_cast<float>(0.5 * (1 + std::cos(d))), static_cast<float>(0.5 * std::sin(d)),
                         0.2f + 2.0f * static_cast<float>(i) / kSeeds});
    for (const auto& n : nodes) {
      s.xyz.insert(s.xyz.end(), n.begin(), n.end());
      const auto v = helix(n[0], n[1], n[2]);
      s.vectors.insert(s.vectors.end(), v.begin(), v.begin() + 3);
    }
    for (const auto& t : tris)
      for (int j : t) s.conn.push_back(j - 1);
    return s;
  }();
  return c;
}

// The server's link with a thread that drains the other end while the traces are sent.
struct DrainedLink {
  CommandLink link{"surface traces"};
  std::atomic<bool> done{false};
  std::atomic<long long> bytes{0};
  std::thread reader;
  DrainedLink() {
    const int fd = conn_table[static_cast<size_t>(link.peer)].stream_fd;
    reader = std::thread([this, fd] {
      char buf[1 << 16];
      for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5) > 0) {
          const ssize_t n = recv(fd, buf, sizeof buf, 0);
          if (n > 0) bytes += n;
          continue;
        }
        if (done) return;
      }
    });
  }
  ~DrainedLink() {
    done = true;
    reader.join();
  }
};

void run_traces(const Shell& s, int count, float offset) {
  int slot = s.shell;
  std::vector<float> times(static_cast<size_t>(count), 0.0f);
  const int vectors[1] = {s.velocity};
  // Two steps a wedge: about 2000 over the arc.
  do_traces_skin(1, &slot, count, reinterpret_cast<const float(*)[3]>(s.seeds.data()), times.data(), 0, s.velocity, 1,
                 1, 1, 2, 0, 20, 0, kTimeLimit, 0, 0, nullptr, 1, vectors, 1, offset);
}

// Points and drift of a few traces, read back through a link large enough to hold them.
void measure(const Shell& s, float offset, double* points, double* drift) {
  CommandLink link("surface trace check");
  for (int fd : {conn_table[static_cast<size_t>(link.peer)].stream_fd,
                 conn_table[static_cast<size_t>(client_connection)].stream_fd}) {
    const int size = 64 << 20;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
  }
  constexpr int kChecked = 10;
  run_traces(s, kChecked, offset);
  long n = 0;
  double d = 0;
  const int c = link.peer;
  for (;;) {
    int first = 0, count = 0;
    if (ccrint(c, 1, &first) != 0 || first == -1) break;
    ccrint(c, 1, &count);
    if (count < 1) continue;
    std::vector<float> xyz(3 * static_cast<size_t>(count)), tim(static_cast<size_t>(count));
    int got = 0;
    ccrfl2_packed(c, 1, reinterpret_cast<float(*)[3]>(xyz.data()), count, 3);
    ccrfar(c, 1, tim.data(), count, &got);
    std::vector<float> rot(3 * static_cast<size_t>(count)), vel(3 * static_cast<size_t>(count));
    ccrfl2_packed(c, 1, reinterpret_cast<float(*)[3]>(rot.data()), count, 3);
    ccrnvec(c, 1, reinterpret_cast<float(*)[3]>(vel.data()), count);
    for (int i = 0; i < count; ++i)
      d = std::max(d,
                   std::fabs(std::hypot(xyz[3 * static_cast<size_t>(i)], xyz[3 * static_cast<size_t>(i) + 1]) - 1.0));
    n += count;
  }
  *points = static_cast<double>(n) * kSeeds / kChecked;
  *drift = d;
}

void BM_SurfaceTraces(benchmark::State& state) {
  const Shell& s = shell_case();
  const float offset = state.range(0) != 0 ? 0.01f : 0.0f;
  if (build_part_skin(s.shell, 0) == 0) build_map(Parts[static_cast<size_t>(s.shell)]->skin.get(), 1, 0);
  double points = 0, drift = 0;
  measure(s, offset, &points, &drift);
  for (auto _ : state) {
    DrainedLink drained;
    run_traces(s, kSeeds, offset);
  }
  state.counters["points"] = points;
  state.counters["drift"] = drift;
}
BENCHMARK(BM_SurfaceTraces)->ArgName("offset")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// The bytes a built skin holds: coordinates, wedge rows, face-neighbour tables, parent and
// quad rows, and the node normals.
double skin_bytes(const PART& skin) {
  double b = skin.coords ? 3.0 * static_cast<double>((*skin.coords)[0].size()) * sizeof(float) : 0.0;
  for (int t = 0; t < NUM_ELEMENT_TYPES; ++t) {
    const size_t i = static_cast<size_t>(t);
    if (skin.ele_con[i]) b += static_cast<double>(skin.ele_con[i]->rows) * skin.ele_con[i]->cols * sizeof(int32_t);
    if (skin.ele_map_c[i])
      b += static_cast<double>(skin.ele_map_c[i]->rows) * skin.ele_map_c[i]->cols * sizeof(int32_t);
    if (skin.ele_map_t[i])
      b += static_cast<double>(skin.ele_map_t[i]->rows) * skin.ele_map_t[i]->cols * sizeof(int16_t);
  }
  const PVAR* normals = values_of(&skin, FIELD_VAR);
  if (normals != nullptr && normals->rn) b += static_cast<double>(normals->rn->vec.size()) * sizeof(VEC3);
  return b;
}

void BM_BuildSkin(benchmark::State& state) {
  const Shell& s = shell_case();
  const int slot = state.range(0) == 0 ? s.shell : s.box;
  double per_wedge = 0, peak_per_wedge = 0;
  for (auto _ : state) {
    PART& p = *Parts[static_cast<size_t>(slot)];
    free_part_skin(slot, p.skin.get());
    p.skin.reset();
    build_part_skin(slot, 0);
    build_map(p.skin.get(), 1, 0);
    const double wedges = std::max(p.skin->num_elems[PENTA6], 1);
    per_wedge = skin_bytes(*p.skin) / wedges;
    // While it is built the skin also holds its triangles (3 ints a wedge), the normals
    // (3 doubles a node) and the node-normal accumulators (3 floats and a count a node).
    const double nodes = p.skin->nnode / 2 + 1;
    peak_per_wedge = per_wedge + (12.0 * wedges + (24.0 + 14.0) * nodes) / wedges;
  }
  state.counters["wedges"] = Parts[static_cast<size_t>(slot)]->skin->num_elems[PENTA6];
  state.counters["bytes_per_wedge"] = per_wedge;
  state.counters["peak_bytes_per_wedge"] = peak_per_wedge;
}
BENCHMARK(BM_BuildSkin)->ArgName("box")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

#ifdef VARNIX_WITH_VTK
void BM_VtkSurfaceStreamlines(benchmark::State& state) {
  const Shell& s = shell_case();
  VtkShell* shell = vtk_shell(static_cast<int>(s.xyz.size() / 3), s.xyz.data(), s.vectors.data(),
                              static_cast<int>(s.conn.size() / 3), s.conn.data());
  // The arc our traces run over in the time limit, in length units, in about 2000 steps.
  const double length = kTimeLimit * std::sqrt(1.0 + 0.04);
  const double step = length / 2000.0;
  long points = 0;
  double drift = 0;
  for (auto _ : state)
    points =
        vtk_surface_streamlines(shell, kSeeds, reinterpret_cast<const float*>(s.seeds.data()), step, length, &drift);
  state.counters["points"] = static_cast<double>(points);
  state.counters["drift"] = drift;
  vtk_shell_free(shell);
}
BENCHMARK(BM_VtkSurfaceStreamlines)->Unit(benchmark::kMillisecond)->Iterations(1);
#endif

}  // namespace
}  // namespace varnix::bench

BENCHMARK_MAIN();
