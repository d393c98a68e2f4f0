// Point-in-element per call for the common solid types, on points inside and just
// outside, for elements near the origin and translated far from it (where the Newton
// iteration may run to its step cap). The "steps" counter is the mean Newton counter.
#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <vector>

#include "server/elements/point_in_element.h"

namespace {

using namespace varnix;

struct Element {
  int type;
  std::vector<float> x, y, z;
  std::vector<int> nodes;
};

Element make(int type, double offset) {
  // A sheared element: natural coordinates through a fixed affine map.
  static const double m[3][3] = {{1.3, 0.4, -0.2}, {0.1, 0.9, 0.3}, {-0.25, 0.2, 1.1}};
  Element e{type, {}, {}, {}, {}};
  int n = nodes_per_element[type];
  e.x.assign(n + 1, 0.f);
  e.y.assign(n + 1, 0.f);
  e.z.assign(n + 1, 0.f);
  for (int i = 1; i <= n; ++i) {
    const double* p = natural_node_coords[type][i];
    e.x[i] = static_cast<float>(m[0][0] * p[0] + m[0][1] * p[1] + m[0][2] * p[2] + offset);
    e.y[i] = static_cast<float>(m[1][0] * p[0] + m[1][1] * p[1] + m[1][2] * p[2] + offset);
    e.z[i] = static_cast<float>(m[2][0] * p[0] + m[2][1] * p[1] + m[2][2] * p[2] + offset);
    e.nodes.push_back(i);
  }
  return e;
}

// args: type, inside (1) or just outside (0), offset of the element from the origin.
void BM_PointInElement(benchmark::State& state) {
  int type = static_cast<int>(state.range(0));
  bool inside = state.range(1) != 0;
  double offset = static_cast<double>(state.range(2));
  Element e = make(type, offset);
  std::mt19937 rng(7);
  std::vector<std::array<double, 3>> pts(4096);
  for (auto& p : pts) {
    double w[MAX_ELEMENT_NODES + 1];
    double a = std::uniform_real_distribution<double>(0.05, 0.3)(rng);
    double b = std::uniform_real_distribution<double>(0.05, 0.3)(rng);
    double c = std::uniform_real_distribution<double>(inside ? -0.8 : 1.02, inside ? 0.2 : 1.1)(rng);
    double xi = a, eta = b, zeta = c;
    if (type == TETRA4 || type == TETRA10) zeta = inside ? 0.2 : -0.05;
    element_shape_values(type, xi, eta, zeta, w);
    p = {0, 0, 0};
    for (int i = 1; i <= nodes_per_element[type]; ++i) {
      p[0] += w[i] * e.x[i];
      p[1] += w[i] * e.y[i];
      p[2] += w[i] * e.z[i];
    }
  }
  size_t k = 0;
  long steps = 0, calls = 0;
  for (auto _ : state) {
    const auto& p = pts[k++ & 4095];
    double w[MAX_ELEMENT_NODES + 1];
    double xi = newton_start_coords[0][type], eta = newton_start_coords[1][type], zeta = newton_start_coords[2][type];
    int counter = 0;
    int r = point_in_element_nodes(type, p[0], p[1], p[2], e.nodes.data(), e.x.data(), e.y.data(), e.z.data(),
                                   nullptr, nullptr, 0, w, &xi, &eta, &zeta, nullptr, &counter);
    benchmark::DoNotOptimize(r);
    steps += counter;
    ++calls;
  }
  state.counters["steps"] = calls ? static_cast<double>(steps) / calls : 0.0;
}

void Args(benchmark::internal::Benchmark* b) {
  for (int type : {TETRA4, HEXA8, PENTA6, TETRA10, PYRAMID13, PENTA15, HEXA20})
    for (int inside : {1, 0})
      for (int offset : {0, 100000}) b->Args({type, inside, offset});
}

BENCHMARK(BM_PointInElement)->Apply(Args);

}  // namespace

BENCHMARK_MAIN();
