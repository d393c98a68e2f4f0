// The calculator kernels per node and per element against plain loops of the same
// formulas over the same arrays. The goal: pf_pressure and plot3d_mach per node on 10^7
// nodes within 1.5x of their plain loops (BM_PressureNodes against BM_PlainPressure,
// BM_MachNodes against BM_PlainMach); pf_pressure per element with per-node inputs on
// 10^6 hexa8 (BM_PressureElems) is reported.
//
// Part 1 holds 10^7 nodes with a per-node density, energy and velocity; part 2 is a
// 101 x 101 x 101 lattice of 10^6 hexa8 with the same per-node inputs. The gamma of both
// functions is the constant 1.4.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/bench_store.h"
#include "server/core/utils.h"
#include "server/kernels/flow_state.h"
#include "server/kernels/plot3d_functions.h"
#include "server/store/option_values.h"
#include "server/store/part_arrays.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/variables.h"

namespace {

using namespace varnix;
using bench::make_part;
using bench::variable;

// Times the library's pressure and Mach kernels and hand-written loops over one shared data set,
// so that paired figures can be compared directly. The first benchmark to run builds that set
// through the_case; later ones reuse it and skip themselves if the build failed. Kernels get
// variable indices and a part, while the plain loops get raw pointers from arrays() into the
// storage of part slot 0. A kernel and its plain loop overwrite the same result array, and no
// benchmark changes the inputs.
constexpr int kNodes = 10000000;
constexpr int kSide = 101;  // lattice nodes per axis of the hexa part
constexpr float kGamma = 1.4f;

// Holds variable indices, not data; one index serves both parts, which have their own arrays under
// it. The indices mean something only when ok is true.
struct Case {
  int rho = 0, energy = 0, velocity = 0, p_node = 0, mach = 0, p_elem = 0;
  bool ok = false;
};

bool make_hexa_part() {
  const int n = kSide * kSide * kSide;
  if (!make_part(1, n)) return false;
  const int cells = (kSide - 1) * (kSide - 1) * (kSide - 1);
  if (inpart_alloc(1, ELECON, HEXA8, cells, 8, 0) < 0) return false;
  PART& p = *Parts[1];
  // Node numbers are 1-based with i running fastest: node(1,0,0) is 2, node(0,1,0) is 102,
  // node(0,0,1) is 10202, and the far corner gives 1030301, equal to n.
  auto node = [](int i, int j, int k) { return 1 + i + kSide * j + kSide * kSide * k; };
  int e = 0;
  for (int k = 0; k + 1 < kSide; ++k)
    for (int j = 0; j + 1 < kSide; ++j)
      for (int i = 0; i + 1 < kSide; ++i, ++e) {
        int32_t* r = (*p.ele_con[HEXA8])[e];
        // Goes round the lower face, then round the upper face in the same order. The first cell
        // gets 1, 2, 103, 102, 10202, 10203, 10304, 10303.
        const int c[8] = {node(i, j, k),     node(i + 1, j, k),     node(i + 1, j + 1, k),     node(i, j + 1, k),
                          node(i, j, k + 1), node(i + 1, j, k + 1), node(i + 1, j + 1, k + 1), node(i, j + 1, k + 1)};
        for (int m = 0; m < 8; ++m) r[m] = c[m];
      }
  p.num_elems[HEXA8] = cells;
  return true;
}

// The flow state of node i: density near 1, energy near 3, a small velocity.
void fill_inputs(int slot, const Case& c) {
  PART& p = *Parts[static_cast<size_t>(slot)];
  auto& rho = p.va[static_cast<size_t>(c.rho)]->rn->sca;
  auto& e = p.va[static_cast<size_t>(c.energy)]->rn->sca;
  auto& w = p.va[static_cast<size_t>(c.velocity)]->rn->vec;
  // Values sit at the 1-based node number, so entry 0 is left alone and the plain loops start at 1
  // too.
  for (int i = 1; i <= p.nnode; ++i) {
    // t stays in [0, 1), which keeps density in [1, 1.5) and e/rho - v2/2 above 1.7. The density
    // tests in the plain loops therefore never end a pass early, and the Mach loop takes its
    // square root at every node.
    const float t = static_cast<float>(i % 977) / 977.0f;
    rho[static_cast<size_t>(i)] = 1.0f + 0.5f * t;
    e[static_cast<size_t>(i)] = 3.0f + t;
    w[static_cast<size_t>(i)] = {0.3f + t, 0.2f, 0.1f * t};
  }
}

Case& the_case() {
  // The static initializer runs once, outside the timed loops. Any early return leaves ok false,
  // and that result is kept for the rest of the run.
  static Case c = [] {
    Case k;
    compute_machine_epsilons();
    if (!make_part(0, kNodes) || !make_hexa_part()) return k;
    k.rho = variable(SCALAR, PER_NODE);
    k.energy = variable(SCALAR, PER_NODE);
    k.velocity = variable(VECTOR, PER_NODE);
    k.p_node = variable(SCALAR, PER_NODE);
    k.mach = variable(SCALAR, PER_NODE);
    k.p_elem = variable(SCALAR, PER_ELEM);
    for (int slot : {0, 1}) {
      for (int v : {k.rho, k.energy, k.velocity})
        if (inpvar_alloc(slot, 0, v, PER_NODE, 1) < 0) return k;
      fill_inputs(slot, k);
    }
    // Result arrays exist only where they are used: the two per-node results on part 0, the
    // per-element one on part 1.
    if (inpvar_alloc(0, 0, k.p_node, PER_NODE, 1) < 0 || inpvar_alloc(0, 0, k.mach, PER_NODE, 1) < 0 ||
        inpvar_alloc(1, 0, k.p_elem, PER_ELEM, 1) < 0)
      return k;
    k.ok = true;
    return k;
  }();
  return c;
}

// Borrowed pointers into part 0's arrays; they hold only while those arrays are not reallocated.
struct NodeArrays {
  const float* rho;
  const float* e;
  const VEC3* w;
  float* out;
};

NodeArrays arrays(const Case& c, int result) {
  PART& p = *Parts[0];
  return {p.va[static_cast<size_t>(c.rho)]->rn->sca.data(), p.va[static_cast<size_t>(c.energy)]->rn->sca.data(),
          p.va[static_cast<size_t>(c.velocity)]->rn->vec.data(), p.va[static_cast<size_t>(result)]->rn->sca.data()};
}

void BM_PressureNodes(benchmark::State& state) {
  Case& c = the_case();
  if (!c.ok) return state.SkipWithError("set-up failed");
  for (auto _ : state) pf_pressure(c.rho, c.energy, -1, c.velocity, c.p_node, Parts[0].get(), kGamma, 0.0f);
  state.SetItemsProcessed(state.iterations() * kNodes);
}

// The pressure formula with the kernel's checks and roundings, as one loop.
void BM_PlainPressure(benchmark::State& state) {
  Case& c = the_case();
  if (!c.ok) return state.SkipWithError("set-up failed");
  const NodeArrays a = arrays(c, c.p_node);
  const float eps = machine_epsilon;
  for (auto _ : state) {
    for (int i = 1; i <= kNodes; ++i) {
      const float rho = a.rho[i];
      // Written as a negation so that a NaN density stops the pass as well.
      if (!(rho > eps)) break;
      const VEC3& u = a.w[i];
      const float g1 = static_cast<float>(static_cast<double>(kGamma) - 1.0);
      const float rr = static_cast<float>(1.0 / rho);
      const float r2 = static_cast<float>(static_cast<double>(rr) * rr);
      const float e = static_cast<float>(static_cast<double>(a.e[i]) * rr);
      const float mx = static_cast<float>(static_cast<double>(rho) * u[0]);
      const float my = static_cast<float>(static_cast<double>(rho) * u[1]);
      const float mz = static_cast<float>(static_cast<double>(rho) * u[2]);
      // Squared momentum times 1/rho^2 gives the squared speed, rounded to float on the way like
      // the other intermediates.
      const float q = static_cast<float>(
          (static_cast<double>(mx) * mx + static_cast<double>(my) * my + static_cast<double>(mz) * mz) * r2);
      // Node 977 has t = 0, so rho = 1, e = 3 and q = 0.13, giving 0.4 * (3 - 0.065) = 1.174.
      a.out[i] = static_cast<float>(static_cast<double>(g1) * rho * (static_cast<double>(e) - 0.5 * q));
    }
    // Nothing else here reads the results, so these two calls keep the compiler from dropping the
    // stores.
    benchmark::DoNotOptimize(a.out[kNodes / 2]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}

void BM_MachNodes(benchmark::State& state) {
  Case& c = the_case();
  if (!c.ok) return state.SkipWithError("set-up failed");
  for (auto _ : state) {
    if (plot3d_mach(c.rho, -1, c.energy, c.velocity, c.mach, Parts[0].get(), kGamma, 0.0f) != 0)
      return state.SkipWithError("plot3d_mach failed");
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}

// The Mach formula in double, as one loop.
void BM_PlainMach(benchmark::State& state) {
  Case& c = the_case();
  if (!c.ok) return state.SkipWithError("set-up failed");
  const NodeArrays a = arrays(c, c.mach);
  // Widened from the float constant, so the loop works with the rounded 1.4f that the kernel is
  // given.
  const double g = kGamma;
  for (auto _ : state) {
    for (int i = 1; i <= kNodes; ++i) {
      const double rho = a.rho[i];
      if (!(rho > 0.0)) break;
      const VEC3& u = a.w[i];
      const double v2 =
          (static_cast<double>(u[0]) * u[0] + static_cast<double>(u[1]) * u[1]) + static_cast<double>(u[2]) * u[2];
      // Node 977 gives 0.13 / (0.56 * 2.935) = 0.0791, a Mach number of about 0.281.
      const double m2 = v2 / (((g - 1.0) * g) * (a.e[i] * (1.0 / rho) - 0.5 * v2));
      // A zero, negative or NaN square yields 0 instead of reaching sqrt.
      a.out[i] = static_cast<float>(m2 > 0.0 ? std::sqrt(m2) : 0.0);
    }
    benchmark::DoNotOptimize(a.out[kNodes / 2]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}

void BM_PressureElems(benchmark::State& state) {
  Case& c = the_case();
  if (!c.ok) return state.SkipWithError("set-up failed");
  const int cells = (kSide - 1) * (kSide - 1) * (kSide - 1);
  for (auto _ : state) pf_pressure(c.rho, c.energy, -1, c.velocity, c.p_elem, Parts[1].get(), kGamma, 0.0f);
  // Counts the 10^6 cells, not the 1030301 nodes, so the rate is per element.
  state.SetItemsProcessed(state.iterations() * cells);
}

BENCHMARK(BM_PressureNodes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainPressure)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MachNodes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainMach)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PressureElems)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
