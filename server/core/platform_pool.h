// The platform layer, worker pool: a few threads that a hot pass over cells or values may
// spread its work over. Workers run only the tasks handed to them, block every signal (so
// signals reach the main thread) and touch only the memory a task names; a pass gives the
// same result, byte for byte, whatever the pool's size.
#pragma once

namespace varnix {

// The processors this process may run on (its affinity), at least 1.
unsigned plat_processor_count();
// Threads a run uses, the caller included (at least 1): the processors, at most
// PLAT_POOL_MAX, unless set otherwise.
int plat_pool_size();
inline constexpr int PLAT_POOL_MAX = 8;
// Sets the size for later runs: 1 runs every task on the caller; values are clamped to
// 1..PLAT_POOL_MAX. Tests use it to compare a parallel pass with the serial one.
void plat_pool_set_size(int threads);
// Runs task(ctx, i) for every i in 0..count-1 on the pool and the caller, and returns when
// all have run. Tasks must not call plat_pool_run themselves.
void plat_pool_run(int count, void (*task)(void* ctx, int i), void* ctx);

// The same over a callable: f(i) for i in 0..count-1.
template <class F>
void plat_parallel_for(int count, F&& f) {
  plat_pool_run(
      count, [](void* c, int i) { (*static_cast<F*>(c))(i); }, &f);
}

}  // namespace varnix
