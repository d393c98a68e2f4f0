// Growing a large array of the server's allocator, as a reader sizes its node and
// connectivity arrays: into a fresh block, whose cells the system gives zero and the
// array does not write again, against the vector's own growth that zeroes them a second
// time, and a regrow within the block, whose reused cells must be zeroed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "server/core/alloc.h"

namespace {

using varnix::Array1;

// 16 M ints: 64 MB, a mapped block.
constexpr size_t kCells = size_t{16} << 20;

// A fresh array grown to kCells by `grow`, the block freed outside the timing.
template <class Grow>
void grow_fresh(benchmark::State& state, Grow grow) {
  for (auto _ : state) {
    Array1<int32_t> a;
    grow(a);
    benchmark::DoNotOptimize(a.data());
    state.PauseTiming();
    Array1<int32_t>().swap(a);
    state.ResumeTiming();
  }
}

void BM_GrowFreshBlock(benchmark::State& state) {
  grow_fresh(state, [](Array1<int32_t>& a) { a.resize(kCells); });
}
BENCHMARK(BM_GrowFreshBlock)->Unit(benchmark::kMillisecond);

// The same growth through the vector's resize, which value-initialises every new cell.
void BM_GrowFreshBlockZeroedAgain(benchmark::State& state) {
  grow_fresh(state, [](Array1<int32_t>& a) {
    static_cast<std::vector<int32_t, varnix::ArrayAllocator<int32_t>>&>(a).resize(kCells);
  });
}
BENCHMARK(BM_GrowFreshBlockZeroedAgain)->Unit(benchmark::kMillisecond);

void BM_RegrowWithinTheBlock(benchmark::State& state) {
  Array1<int32_t> a(kCells);
  for (auto _ : state) {
    a.resize(1);
    a.resize(kCells);
    benchmark::DoNotOptimize(a.data());
  }
}
BENCHMARK(BM_RegrowWithinTheBlock)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
