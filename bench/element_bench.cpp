// Point-in-element per call for the common solid types, on points inside and just
// outside, for elements near the origin and translated far from it (where the Newton
// iteration may run to its step cap), in three shapes: one sheared element (an affine
// image of the natural element, which linear types solve in one step), a distorted mesh
// (64 elements whose nodes are moved at random by up to a sixth of an edge, with
// axis-aligned edges as most meshes have them), and the same mesh with each element's
// first edge (node 1 to node 2) parallel to a coordinate axis, as a mesh generator's
// lattice leaves it: the edge from which the iteration takes its tolerance. The "steps"
// counter is the mean Newton counter per point, "at_cap" the share of points that ran to
// the cap.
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

enum Shape { SHEARED = 0, DISTORTED = 1, DISTORTED_ALIGNED_EDGE = 2 };

Element make(int type, double offset, Shape shape, std::mt19937& rng) {
  // A sheared element: natural coordinates through a fixed affine map.
  static const double sheared[3][3] = {{1.3, 0.4, -0.2}, {0.1, 0.9, 0.3}, {-0.25, 0.2, 1.1}};
  static const double aligned[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
  const auto& m = shape == SHEARED ? sheared : aligned;
  std::uniform_real_distribution<double> move(-1.0 / 6, 1.0 / 6);
  Element e{type, {}, {}, {}, {}};
  int n = nodes_per_element[type];
  e.x.assign(n + 1, 0.f);
  e.y.assign(n + 1, 0.f);
  e.z.assign(n + 1, 0.f);
  for (int i = 1; i <= n; ++i) {
    double p[3] = {natural_node_coords[type][i][0], natural_node_coords[type][i][1], natural_node_coords[type][i][2]};
    if (shape != SHEARED)
      for (double& c : p) c += move(rng);
    e.x[i] = static_cast<float>(m[0][0] * p[0] + m[0][1] * p[1] + m[0][2] * p[2] + offset);
    e.y[i] = static_cast<float>(m[1][0] * p[0] + m[1][1] * p[1] + m[1][2] * p[2] + offset);
    e.z[i] = static_cast<float>(m[2][0] * p[0] + m[2][1] * p[1] + m[2][2] * p[2] + offset);
    e.nodes.push_back(i);
  }
  // Node 2 keeps node 1's coordinate along each axis the natural edge does not run on:
  // the edge lies along its own axis (in a coordinate plane for the simplices).
  if (shape == DISTORTED_ALIGNED_EDGE) {
    std::vector<float>* c[3] = {&e.x, &e.y, &e.z};
    for (int a = 0; a < 3; ++a)
      if (natural_node_coords[type][1][a] == natural_node_coords[type][2][a]) (*c[a])[2] = (*c[a])[1];
  }
  return e;
}

// args: type, inside (1) or just outside (0), offset of the element from the origin,
// shape.
void BM_PointInElement(benchmark::State& state) {
  const int type = static_cast<int>(state.range(0));
  const bool inside = state.range(1) != 0;
  const double offset = static_cast<double>(state.range(2));
  const Shape shape = static_cast<Shape>(state.range(3));
  std::mt19937 rng(7);
  std::vector<Element> mesh;
  for (int k = 0; k < (shape == SHEARED ? 1 : 64); ++k) mesh.push_back(make(type, offset, shape, rng));
  // Per point its element and the point.
  std::vector<std::pair<int, std::array<double, 3>>> pts(4096);
  for (size_t q = 0; q < pts.size(); ++q) {
    const Element& e = mesh[q % mesh.size()];
    double w[MAX_ELEMENT_NODES + 1];
    double a = std::uniform_real_distribution<double>(0.05, 0.3)(rng);
    double b = std::uniform_real_distribution<double>(0.05, 0.3)(rng);
    double c = std::uniform_real_distribution<double>(inside ? -0.8 : 1.02, inside ? 0.2 : 1.1)(rng);
    double xi = a, eta = b, zeta = c;
    if (type == TETRA4 || type == TETRA10) zeta = inside ? 0.2 : -0.05;
    element_shape_values(type, xi, eta, zeta, w);
    std::array<double, 3> p = {0, 0, 0};
    for (int i = 1; i <= nodes_per_element[type]; ++i) {
      p[0] += w[i] * e.x[i];
      p[1] += w[i] * e.y[i];
      p[2] += w[i] * e.z[i];
    }
    // The server's points are floats.
    for (double& c3 : p) c3 = static_cast<float>(c3);
    pts[q] = {static_cast<int>(q % mesh.size()), p};
  }
  size_t k = 0;
  long steps = 0, calls = 0, capped = 0;
  for (auto _ : state) {
    const auto& [which, p] = pts[k++ & 4095];
    const Element& e = mesh[static_cast<size_t>(which)];
    double w[MAX_ELEMENT_NODES + 1];
    double xi = newton_start_coords[0][type], eta = newton_start_coords[1][type], zeta = newton_start_coords[2][type];
    int counter = 0;
    int r = point_in_element_nodes(type, p[0], p[1], p[2], e.nodes.data(), e.x.data(), e.y.data(), e.z.data(), nullptr,
                                   nullptr, 0, w, &xi, &eta, &zeta, nullptr, &counter);
    benchmark::DoNotOptimize(r);
    steps += counter;
    capped += counter >= NEWTON_STEP_CAP + 1;
    ++calls;
  }
  state.counters["steps"] = calls ? static_cast<double>(steps) / calls : 0.0;
  state.counters["at_cap"] = calls ? static_cast<double>(capped) / calls : 0.0;
}

void Args(benchmark::internal::Benchmark* b) {
  for (int shape : {SHEARED, DISTORTED, DISTORTED_ALIGNED_EDGE})
    for (int type : {TETRA4, HEXA8, PENTA6, PYRAMID5, TETRA10, PYRAMID13, PENTA15, HEXA20})
      for (int inside : {1, 0})
        for (int offset : {0, 100000}) b->Args({type, inside, offset, shape});
}

BENCHMARK(BM_PointInElement)->Apply(Args)->ArgNames({"type", "inside", "offset", "shape"});

}  // namespace

BENCHMARK_MAIN();
