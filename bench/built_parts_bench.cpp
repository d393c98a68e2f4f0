// Parts made from parts, on one unstructured part of 100^3 hexa8 cells (10^6 elements,
// 1030301 nodes) with a node scalar and an element vector:
//   BM_CopyPart       copy_part_internal into a slot that already holds a copy (the
//                     rebuild path of the cutting engine and the periodic instances);
//   BM_ExtractBorder  extract_parts of the part's border (60000 quads; the border is kept
//                     built on the parent, as the extract leaves it);
//   BM_ExtractWhole   extract_parts of the whole part;
//   BM_Centres        element_center_values over every element (what "cntloc" and the
//                     element arrows do per element).
#include <benchmark/benchmark.h>

#include <vector>

#include "server/core/utils.h"
#include "server/derived/element_centres.h"
#include "server/derived/extract_parts.h"
#include "server/derived/part_copy.h"
#include "server/store/option_values.h"
#include "server/store/part_table.h"
#include "server/store/scratch_pool.h"
#include "server/store/variables.h"
#include "tests/support/test_parts.h"

namespace {

using namespace varnix;

constexpr int CELLS = 100;

int lattice_node(int i, int j, int k) { return 1 + i + (CELLS + 1) * (j + (CELLS + 1) * k); }

struct Mesh {
  int slot = -1;
  int scalar = 0;
  int vector = 0;
};

int variable(int type, int location) {
  const int v = vars_new_slot(0, 0);
  FVAR& f = *Vars[static_cast<size_t>(v)];
  f.type = type;
  f.vref = static_cast<uint32_t>(location);
  f.defined = 1;
  f.active = 1;
  ++(type == SCALAR ? Vsum.numactsca : Vsum.numactvec);  // as marking it active counts it
  return v;
}

const Mesh& mesh() {
  static const Mesh m = [] {
    Mesh r;
    compute_machine_epsilons();
    set_undef_value(-1.2345e-10f);
    r.scalar = variable(SCALAR, PER_NODE);
    r.vector = variable(VECTOR, PER_ELEM);
    std::vector<std::array<float, 3>> xyz;
    for (int k = 0; k <= CELLS; ++k)
      for (int j = 0; j <= CELLS; ++j)
        for (int i = 0; i <= CELLS; ++i) xyz.push_back({float(i), float(j), float(k)});
    r.slot = test::make_test_part(1, xyz, 0);
    std::vector<std::vector<int>> rows;
    for (int k = 0; k < CELLS; ++k)
      for (int j = 0; j < CELLS; ++j)
        for (int i = 0; i < CELLS; ++i)
          rows.push_back({lattice_node(i, j, k), lattice_node(i + 1, j, k), lattice_node(i + 1, j + 1, k),
                          lattice_node(i, j + 1, k), lattice_node(i, j, k + 1), lattice_node(i + 1, j, k + 1),
                          lattice_node(i + 1, j + 1, k + 1), lattice_node(i, j + 1, k + 1)});
    test::add_test_elems(r.slot, HEXA8, rows);
    PART& p = *Parts[static_cast<size_t>(r.slot)];
    inpvar_alloc(r.slot, 0, r.scalar, PER_NODE, 1);
    for (int n = 1; n <= p.nnode; ++n) p.va[static_cast<size_t>(r.scalar)]->rn->sca[static_cast<size_t>(n)] = float(n);
    inpvar_alloc(r.slot, 0, r.vector, PER_ELEM, 1);
    for (int e = 0; e < p.num_elems[HEXA8]; ++e)
      p.va[static_cast<size_t>(r.vector)]->re->type[HEXA8].vec[e][0] = {1, 2, 3};
    return r;
  }();
  return m;
}

void BM_CopyPart(benchmark::State& state) {
  mesh();
  copy_one_part_to_another(1, 2, 0, "copy");
  for (auto _ : state) benchmark::DoNotOptimize(copy_part_internal(part_slot(1), part_slot(2), 2, 0, "copy"));
  state.SetItemsProcessed(state.iterations() * CELLS * CELLS * CELLS);
}
BENCHMARK(BM_CopyPart)->Unit(benchmark::kMillisecond);

void BM_ExtractBorder(benchmark::State& state) {
  mesh();
  const int parents[1] = {1}, reps[1] = {0};
  for (auto _ : state) benchmark::DoNotOptimize(extract_parts(1, parents, reps, 3));
  state.counters["quads"] = Parts[static_cast<size_t>(part_slot(3))]->num_elems[QUAD4];
}
BENCHMARK(BM_ExtractBorder)->Unit(benchmark::kMillisecond);

void BM_ExtractWhole(benchmark::State& state) {
  mesh();
  const int parents[1] = {1}, reps[1] = {3};
  for (auto _ : state) benchmark::DoNotOptimize(extract_parts(1, parents, reps, 4));
  state.SetItemsProcessed(state.iterations() * CELLS * CELLS * CELLS);
}
BENCHMARK(BM_ExtractWhole)->Unit(benchmark::kMillisecond);

void BM_Centres(benchmark::State& state) {
  const Mesh& m = mesh();
  temp_array_alloc(T_SCAL, Vsum.numvars + 1, 0, 0);
  temp_array_alloc(T_SCAL2, 3 * (Vsum.numvars + 1), 0, 0);
  float sum = 0.0f;
  for (auto _ : state) {
    float c[3];
    for (int e = 0; e < CELLS * CELLS * CELLS; ++e) {
      element_center_values(m.slot, HEXA8, e, c, temp_arrays.scal2.data(), temp_arrays.scal.data(), 3);
      sum += c[0];
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * CELLS * CELLS * CELLS);
}
BENCHMARK(BM_Centres)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
