// WorkerPool: a few named threads, kept for the life of the process, that
// help a caller run a batch of independent tasks at once.
//
// RunAll runs every task exactly once and returns when all have finished;
// the calling thread takes tasks too, so a batch completes even when every
// worker is busy with other callers' batches (or no worker could be
// started): the pool only ever adds parallelism. Tasks must not throw.
//
// Shared() is the process's pool, started on first use with one thread per
// available processor beyond the first, at most 7; its threads are named
// "quarnel-worker-N"; it lives as long as the process (a pool of one's own,
// as the tests make, joins its workers when destroyed). A single-threaded
// build starts no worker: RunAll runs the tasks in order on the caller.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <span>
#include <vector>

#include "common/executor.h"
#include "common/mutex.h"

namespace quarnel {

class WorkerPool {
 public:
  // Up to `num_threads` workers (fewer when the system refuses threads).
  explicit WorkerPool(size_t num_threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  static WorkerPool& Shared();

  size_t num_threads() const { return threads_.size(); }
  void RunAll(std::span<const std::function<void()>> tasks);

 private:
  void WorkerLoop() QUARNEL_EXCLUDES(mu_);

  Mutex mu_;
  CondVar wake_;
  std::deque<std::function<void()>> queue_ QUARNEL_GUARDED_BY(mu_);
  bool stopping_ QUARNEL_GUARDED_BY(mu_) = false;
  std::vector<Task> threads_;
};

}  // namespace quarnel
