#include "server/core/platform_pool.h"

#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace varnix {

namespace {

// Set on a thread while it runs a task: a run asked for from inside a task (a large
// block mapped by a task, whose prefault is shared out) runs on that thread alone.
thread_local bool in_task = false;

// One run at a time: the caller posts it, the workers and the caller take task numbers
// from `next` until none is left, and the caller waits until every worker has left it.
class Pool {
 public:
  ~Pool() { stop(); }

  int size() {
    std::lock_guard<std::mutex> lock(m_);
    if (wanted_ == 0) wanted_ = static_cast<int>(std::min<unsigned>(plat_processor_count(), PLAT_POOL_MAX));
    return wanted_;
  }

  void set_size(int n) {
    stop();
    std::lock_guard<std::mutex> lock(m_);
    wanted_ = std::clamp(n, 1, PLAT_POOL_MAX);
  }

  void run(int count, void (*task)(void*, int), void* ctx) {
    if (count <= 0) return;
    if (in_task || size() <= 1 || count == 1) {
      for (int i = 0; i < count; ++i) task(ctx, i);
      return;
    }
    start();
    const int woken = std::min({static_cast<int>(threads_.size()), count - 1, processors_ - 1});
    {
      std::lock_guard<std::mutex> lock(m_);
      task_ = task;
      ctx_ = ctx;
      count_ = count;
      next_.store(0);
      places_ = woken;
      ++generation_;
    }
    for (int i = 0; i < woken; ++i) cv_.notify_one();
    take(task, ctx, count);
    std::unique_lock<std::mutex> lock(m_);
    places_ = 0;
    done_cv_.wait(lock, [&] { return busy_ == 0; });
    task_ = nullptr;
  }

 private:
  void take(void (*task)(void*, int), void* ctx, int count) {
    in_task = true;
    for (int i = next_.fetch_add(1); i < count; i = next_.fetch_add(1)) task(ctx, i);
    in_task = false;
  }

  void start() {
    if (!threads_.empty()) return;
    const int n = wanted_ - 1;
    processors_ = static_cast<int>(plat_processor_count());
    // A worker starts from the run count as it stands now: after the pool was stopped and
    // started again the count is not 0, and a worker that took it for a new run would
    // leave the run early (with no task yet) and then count itself out of the real run
    // twice, so the caller could return while a task still runs on its stack.
    unsigned current;
    {
      std::lock_guard<std::mutex> lock(m_);
      current = generation_;
    }
    for (int i = 0; i < n; ++i) {
      try {
        threads_.emplace_back([this, current] { work(current); });
      } catch (...) {
        break;  // fewer workers; the caller takes what they would have
      }
    }
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(m_);
      quit_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
    std::lock_guard<std::mutex> lock(m_);
    quit_ = false;
  }

  void work(unsigned seen) {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) {
      void (*task)(void*, int);
      void* ctx;
      int count;
      {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [&] { return quit_ || (generation_ != seen && places_ > 0); });
        if (quit_) return;
        seen = generation_;
        --places_;
        ++busy_;
        task = task_;
        ctx = ctx_;
        count = count_;
      }
      take(task, ctx, count);
      std::lock_guard<std::mutex> lock(m_);
      if (--busy_ == 0) done_cv_.notify_one();
    }
  }

  std::mutex m_;
  std::condition_variable cv_, done_cv_;
  std::vector<std::thread> threads_;
  int wanted_ = 0;  // 0: not chosen yet (the processors, at most PLAT_POOL_MAX)
  bool quit_ = false;
  unsigned generation_ = 0;
  void (*task_)(void*, int) = nullptr;
  void* ctx_ = nullptr;
  int count_ = 0;
  std::atomic<int> next_{0};
  int places_ = 0;      // workers the run still takes
  int busy_ = 0;        // workers in the run
  int processors_ = 1;  // the process's, when the workers started
};

Pool& pool() {
  static Pool p;
  return p;
}

}  // namespace

unsigned plat_processor_count() {
  unsigned n = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
  if (n == 0) n = std::thread::hardware_concurrency();
  return std::max(n, 1u);
}

int plat_pool_size() { return pool().size(); }
void plat_pool_set_size(int threads) { pool().set_size(threads); }
void plat_pool_run(int count, void (*task)(void* ctx, int i), void* ctx) { pool().run(count, task, ctx); }

}  // namespace varnix
