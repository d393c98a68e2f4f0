// Neighbour maps and border build on generated unstructured hexa and tetra parts; the
// cost per element should stay flat from 10^5 to 10^6 elements. Each part comes in
// lattice order and shuffled (its node numbers and its element order both a random
// permutation, as a mesh generator's numbering often is), where neighbours lie far
// apart in memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "server/store/borders.h"
#include "server/store/neighbour_maps.h"
#include "server/store/option_values.h"
#include "server/store/part_arrays.h"
#include "server/store/part_table.h"

namespace {

using namespace varnix;

// An n x n x m lattice of unit hexas (or each hexa split into six tetras) in slot 0.
PART* lattice(int elements, bool tetra, bool shuffled) {
  part_table_reset();
  const int cells = tetra ? elements / 6 : elements;
  // n is the largest cube side that fits and m the layers that fill up the rest, so the part has
  // at most the requested count. 100000 hexas give n = 46, m = 47 and 99452 cells; 100000 tetras
  // give 16666 cells, n = 25, m = 26 and 97500 tetras.
  int n = 1;
  while ((n + 1) * (n + 1) * (n + 1) <= cells) ++n;
  const int m = cells / (n * n) > 0 ? cells / (n * n) : 1;
  parts_alloc(0);
  PART* p = Parts[0].get();
  p->gui_part_num = 1;
  part_slot_map[1] = 0;
  part_count = 1;
  const int I = n + 1, J = n + 1, K = m + 1;
  p->nnode = I * J * K;
  // Node numbers start at 1 and run fastest along i, then j, then k; the far corner node(n, n, m)
  // is I * J * K, which equals nnode.
  auto node = [&](int i, int j, int k) { return 1 + i + j * I + k * I * J; };
  const int hexas = n * n * m;
  const int type = tetra ? TETRA4 : HEXA8;
  const int rows = tetra ? 6 * hexas : hexas;
  inpart_alloc(0, ELECON, type, rows, nodes_per_element[type], 0);
  FastArray2<int32_t>& con = *p->ele_con[type];
  int e = 0;
  for (int k = 0; k < m; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const int h[8] = {node(i, j, k),     node(i + 1, j, k),     node(i + 1, j + 1, k),     node(i, j + 1, k),
                          node(i, j, k + 1), node(i + 1, j, k + 1), node(i + 1, j + 1, k + 1), node(i, j + 1, k + 1)};
        if (!tetra) {
          for (int q = 0; q < 8; ++q) con[e][q] = h[q];
          ++e;
          continue;
        }
        // All six tetras share the diagonal 0-6. Opposite faces of the hexa are cut along matching
        // diagonals (0-7 and 1-6, for example), so tetras of adjacent cells meet in whole
        // triangles and count as neighbours.
        static const int split[6][4] = {{0, 1, 2, 6}, {0, 2, 3, 6}, {0, 3, 7, 6},
                                        {0, 7, 4, 6}, {0, 4, 5, 6}, {0, 5, 1, 6}};
        for (const auto& s : split) {
          for (int q = 0; q < 4; ++q) con[e][q] = h[s[q]];
          ++e;
        }
      }
  p->num_elems[type] = e;
  if (shuffled) {
    // The fixed seed makes repeated runs of one build measure the same permutation.
    std::mt19937 rng(5);
    std::vector<int32_t> renumber(static_cast<size_t>(p->nnode) + 1);
    std::iota(renumber.begin(), renumber.end(), 0);
    // Entry 0 stays out of the shuffle because no node has number 0; the others remain a
    // permutation of 1..nnode.
    std::shuffle(renumber.begin() + 1, renumber.end(), rng);
    std::vector<int> order(static_cast<size_t>(e));
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), rng);
    const int nodes = nodes_per_element[type];
    // The rows are rewritten in place, so they are read from a copy: row order[r] may already have
    // been overwritten when row r needs it. Corner order within an element is kept, which leaves
    // its shape and faces intact.
    std::vector<int32_t> rows_before(con.block.begin(), con.block.begin() + static_cast<long>(e) * nodes);
    for (int r = 0; r < e; ++r)
      for (int q = 0; q < nodes; ++q)
        con[r][q] =
            renumber[static_cast<size_t>(rows_before[static_cast<size_t>(order[static_cast<size_t>(r)]) * nodes + q])];
  }
  return p;
}

void BM_build_map(benchmark::State& state, bool tetra, bool shuffled) {
  PART* p = lattice(static_cast<int>(state.range(0)), tetra, shuffled);
  const int type = tetra ? TETRA4 : HEXA8;
  for (auto _ : state) {
    // Clearing inside the loop makes every iteration build the maps anew; its cost is part of the
    // measured time.
    build_map_clear(p);
    build_map(p, 0, 0);
  }
  // Uses the real element count, not the requested one. The inverted rate is in seconds per
  // element: 50 ms an iteration over 10^6 elements gives 5e-8, which the console shows as 50n.
  state.counters["ns_per_elem"] =
      benchmark::Counter(static_cast<double>(p->num_elems[type]),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_build_border_hash(benchmark::State& state, bool tetra, bool shuffled) {
  PART* p = lattice(static_cast<int>(state.range(0)), tetra, shuffled);
  shared_border_removal = 0;
  const int type = tetra ? TETRA4 : HEXA8;
  // The argument is the slot, 0, where lattice() puts its part.
  for (auto _ : state) build_border_hash(0);
  state.counters["ns_per_elem"] =
      benchmark::Counter(static_cast<double>(p->num_elems[type]),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(BM_build_map, hexa, false, false)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_build_map, tetra, true, false)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
// Same sizes as the ordered runs above, so a difference in ns_per_elem comes from the numbering
// alone.
BENCHMARK_CAPTURE(BM_build_map, hexa_shuffled, false, true)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_build_map, tetra_shuffled, true, true)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_build_border_hash, hexa, false, false)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_build_border_hash, tetra, true, false)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_build_border_hash, hexa_shuffled, false, true)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_build_border_hash, tetra_shuffled, true, true)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
