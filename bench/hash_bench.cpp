// Insert then look up 10^6 random keys: the shared value-family table against
// std::unordered_map<int, int>, in one run.
#include <benchmark/benchmark.h>

#include <random>
#include <unordered_map>
#include <vector>

#include "server/store/hash_tables.h"

namespace {

// Both benchmarks draw their keys here, outside the timed loop; the fixed seed gives them the same
// sequence, so they time the same work. Each iteration starts a table afresh, stores index i under
// key i, then sums the values read back.
std::vector<int> random_keys(int n) {
  std::mt19937 gen(12345);
  std::uniform_int_distribution<int> dist(0, 1 << 30);
  std::vector<int> keys(static_cast<size_t>(n));
  for (int& k : keys) k = dist(gen);
  return keys;
}

void BM_HashLookupInt(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<int> keys = random_keys(n);
  for (auto _ : state) {
    varnix::init_hash_table(0, n, 3);
    for (int i = 0; i < n; ++i) {
      int v = i;
      // The second argument selects the operation: 1 stores v under the key, 0 in the loop below
      // reads into v.
      varnix::hash_lookup_int(keys[static_cast<size_t>(i)], 1, &v);
    }
    long sum = 0;
    for (int k : keys) {
      int v = 0;
      varnix::hash_lookup_int(k, 0, &v);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  // Each key counts twice, for its insert and its lookup: 10^6 keys make 2 x 10^6 items per
  // iteration.
  state.SetItemsProcessed(state.iterations() * n * 2);
}

void BM_UnorderedMap(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<int> keys = random_keys(n);
  for (auto _ : state) {
    // Constructed inside the loop, so its allocation and destruction are timed too.
    std::unordered_map<int, int> map;
    map.reserve(static_cast<size_t>(n));
    // emplace keeps the first index of a repeated key; about 10^12 / 2^31, some 466, repeats are
    // expected.
    for (int i = 0; i < n; ++i) map.emplace(keys[static_cast<size_t>(i)], i);
    long sum = 0;
    for (int k : keys) {
      auto it = map.find(k);
      if (it != map.end()) sum += it->second;
    }
    // Without this use of the sum the compiler could drop the lookups.
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n * 2);
}

BENCHMARK(BM_HashLookupInt)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMap)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
