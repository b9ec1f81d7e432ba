#include "common/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <utility>

namespace quarnel {

WorkerPool::WorkerPool(size_t num_threads) {
#ifndef QUARNEL_SINGLE_THREADED
  for (size_t i = 0; i < num_threads; ++i) {
    auto t = Executor::Threads().Spawn("quarnel-worker-" + std::to_string(i), [this] { WorkerLoop(); });
    if (!t.ok()) break;
    threads_.push_back(std::move(t).value());
  }
#else
  (void)num_threads;  // no threads: RunAll's caller runs every task
#endif
}

WorkerPool::~WorkerPool() {
  {
    MutexLock l(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (Task& t : threads_) t.join();
}

WorkerPool& WorkerPool::Shared() {
  // Never destroyed: a search still running on another thread while the
  // process exits (a thread-pool job, say) may yet hand tasks to the pool
  // during static teardown. Idle workers wait on the condition variable and
  // end with the process.
  static WorkerPool* pool =
      new WorkerPool(std::min<size_t>(std::max(1u, AvailableProcessors()) - 1, 7));
  return *pool;
}

void WorkerPool::WorkerLoop() {
  for (;;) {
    std::function<void()> job;
    {
      MutexLock l(mu_);
      wake_.wait(mu_, [this]() QUARNEL_REQUIRES(mu_) { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, nothing left
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
  }
}

namespace {

// One batch: tasks are claimed through `next`; the caller waits until
// `remaining` reaches zero. Helpers that start after every task was claimed
// only read `next`, so the batch state (shared) may outlive the call while
// the tasks themselves do not.
struct Batch {
  std::span<const std::function<void()>> tasks;
  std::atomic<size_t> next{0};
  std::atomic<size_t> remaining{0};
  Mutex mu;
  CondVar done;
};

void Drain(Batch& b) {
  for (;;) {
    const size_t i = b.next.fetch_add(1);
    if (i >= b.tasks.size()) return;
    b.tasks[i]();
    if (b.remaining.fetch_sub(1) == 1) {
      MutexLock l(b.mu);
      b.done.notify_all();
    }
  }
}

}  // namespace

void WorkerPool::RunAll(std::span<const std::function<void()>> tasks) {
  if (tasks.empty()) return;
  auto batch = std::make_shared<Batch>();
  batch->tasks = tasks;
  batch->remaining = tasks.size();
  const size_t helpers = std::min(tasks.size() - 1, threads_.size());
  if (helpers > 0) {
    {
      MutexLock l(mu_);
      for (size_t i = 0; i < helpers; ++i) queue_.push_back([batch] { Drain(*batch); });
    }
    if (helpers == 1) {
      wake_.notify_one();
    } else {
      wake_.notify_all();
    }
  }
  Drain(*batch);
  MutexLock l(batch->mu);
  batch->done.wait(batch->mu, [&] { return batch->remaining.load() == 0; });
}

}  // namespace quarnel
