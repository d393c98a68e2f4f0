// The stream function per element on a flat quad4 part of 10^6 cells: one connected sheet
// of 1000 x 1000 cells (BM_StreamSheet), and 10^5 separate patches of ten cells each, a
// strip of 10 x 1 (BM_StreamPatches), both under the uniform velocity (1, 0, 0) at the
// nodes. Goal: the patches cost at most 1.5x the sheet (a restart does not rescan the
// part). The pressure force per element on the sheet (BM_ForceSheet) is reported. The
// neighbour maps are built by the first call, before the timing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/bench_store.h"
#include "server/core/utils.h"
#include "server/kernels/flows.h"
#include "server/kernels/stream.h"
#include "server/store/part_arrays.h"
#include "server/store/part_table.h"
#include "server/store/pvar.h"
#include "server/store/variables.h"

namespace {

using namespace varnix;
using bench::variable;

constexpr int kSheet = 1000;
constexpr int kPatches = 100000;
constexpr int kPatchCells = 10;

// A part of quads: `rows` strips of `cols` x 1 cells, each strip its own nodes, laid out
// one above the other with a gap (rows = 1: one sheet of cols x height cells).
bool make_quads(int slot, int cols, int height, int rows) {
  const int per = (cols + 1) * (height + 1);
  if (!bench::make_part(slot, per * rows)) return false;
  PART& p = *Parts[static_cast<size_t>(slot)];
  p.dimension_state = 1;
  if (inpart_alloc(slot, PCOORD, 0, 3, p.nnode + 1, 1) < 0) return false;
  const int cells = cols * height * rows;
  if (inpart_alloc(slot, ELECON, QUAD4, cells, 4, 0) < 0) return false;
  int e = 0;
  for (int r = 0; r < rows; ++r) {
    const int base = 1 + r * per;
    for (int j = 0; j <= height; ++j)
      for (int i = 0; i <= cols; ++i) {
        const size_t n = static_cast<size_t>(base + i + (cols + 1) * j);
        (*p.coords)[0][n] = static_cast<float>(i);
        (*p.coords)[1][n] = static_cast<float>(j + r * (height + 2));
        (*p.coords)[2][n] = 0.0f;
      }
    for (int j = 0; j < height; ++j)
      for (int i = 0; i < cols; ++i) {
        int32_t* row = (*p.ele_con[QUAD4])[e++];
        const int n0 = base + i + (cols + 1) * j;
        row[0] = n0;
        row[1] = n0 + 1;
        row[2] = n0 + 1 + (cols + 1);
        row[3] = n0 + (cols + 1);
      }
  }
  p.num_elems[QUAD4] = cells;
  return true;
}

struct Case {
  int velocity = -1, psi = -1, pressure = -1, force = -1;
  bool ok = false;
};

Case& the_case() {
  static Case c = [] {
    Case k;
    compute_machine_epsilons();
    if (!make_quads(0, kSheet, kSheet, 1) || !make_quads(1, kPatchCells, 1, kPatches)) return k;
    k.velocity = variable(VECTOR, PER_NODE);
    k.psi = variable(SCALAR, PER_ELEM);
    k.pressure = variable(SCALAR, PER_ELEM);
    k.force = variable(VECTOR, PER_ELEM);
    for (int s : {0, 1}) {
      if (inpvar_alloc(s, 0, k.velocity, PER_NODE, 1) < 0 || inpvar_alloc(s, 0, k.psi, PER_ELEM, 1) < 0) return k;
      auto& v = Parts[static_cast<size_t>(s)]->va[static_cast<size_t>(k.velocity)]->rn->vec;
      for (int n = 1; n <= Parts[static_cast<size_t>(s)]->nnode; ++n) v[static_cast<size_t>(n)] = {1.0f, 0.0f, 0.0f};
    }
    if (inpvar_alloc(0, 0, k.pressure, PER_ELEM, 1) < 0 || inpvar_alloc(0, 0, k.force, PER_ELEM, 1) < 0) return k;
    auto& pr = Parts[0]->va[static_cast<size_t>(k.pressure)]->re->type[QUAD4].sca;
    for (int j = 0; j < Parts[0]->num_elems[QUAD4]; ++j) pr[j][0] = 2.0f;
    k.ok = true;
    return k;
  }();
  return c;
}

void run_stream(benchmark::State& state, int slot, double want_last) {
  Case& c = the_case();
  if (!c.ok) return state.SkipWithError("the parts could not be built");
  PART* p = Parts[static_cast<size_t>(slot)].get();
  pf_stream(c.velocity, -1, c.psi, p, 1.0f);
  for (auto _ : state) {
    pf_stream(c.velocity, -1, c.psi, p, 1.0f);
    benchmark::ClobberMemory();
  }
  const auto& psi = p->va[static_cast<size_t>(c.psi)]->re->type[QUAD4].sca;
  const double last = psi[p->num_elems[QUAD4] - 1][0];
  if (std::fabs(last - want_last) > 1e-2 * (1 + std::fabs(want_last))) state.SkipWithError("psi is off");
  state.counters["cells"] = p->num_elems[QUAD4];
}

void BM_StreamSheet(benchmark::State& state) { run_stream(state, 0, -(kSheet - 1)); }
BENCHMARK(BM_StreamSheet)->Unit(benchmark::kMillisecond);

void BM_StreamPatches(benchmark::State& state) { run_stream(state, 1, 0.0); }
BENCHMARK(BM_StreamPatches)->Unit(benchmark::kMillisecond);

void BM_ForceSheet(benchmark::State& state) {
  Case& c = the_case();
  if (!c.ok) return state.SkipWithError("the parts could not be built");
  for (auto _ : state) {
    pf_force(c.pressure, Parts[0].get(), c.force);
    benchmark::ClobberMemory();
  }
  const auto& f = Parts[0]->va[static_cast<size_t>(c.force)]->re->type[QUAD4].vec;
  if (std::fabs(f[0][0][2] - 2.0f) > 1e-5f) state.SkipWithError("the force is not (0, 0, 2)");
  state.counters["cells"] = Parts[0]->num_elems[QUAD4];
}
BENCHMARK(BM_ForceSheet)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
