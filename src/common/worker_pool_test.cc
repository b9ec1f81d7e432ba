#include "common/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace quarnel {
namespace {

// Every task of a batch runs exactly once before RunAll returns, whatever
// the number of workers (none included) and however many callers share them.
TEST(WorkerPool, RunsEveryTaskOnceForConcurrentCallers) {
  for (size_t workers : {0u, 1u, 3u}) {
    WorkerPool pool(workers);
    EXPECT_EQ(pool.num_threads(), workers);
    constexpr int kCallers = 4;
    constexpr int kTasks = 9;
    std::vector<std::vector<std::atomic<int>>> runs(kCallers);
    for (auto& r : runs) r = std::vector<std::atomic<int>>(kTasks);
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
      callers.emplace_back([&, c] {
        for (int round = 0; round < 50; ++round) {
          std::vector<std::function<void()>> tasks;
          for (int t = 0; t < kTasks; ++t) tasks.emplace_back([&, c, t] { runs[c][t].fetch_add(1); });
          pool.RunAll(tasks);
          for (int t = 0; t < kTasks; ++t) ASSERT_EQ(runs[c][t].load(), round + 1) << workers << " " << c << " " << t;
        }
      });
    }
    for (auto& t : callers) t.join();
  }
}

TEST(WorkerPool, TasksRunInParallelWhenWorkersAreFree) {
  WorkerPool pool(2);
  // Three tasks that each wait until all three have started: only possible
  // when two workers and the caller run them at once.
  std::atomic<int> started{0};
  std::vector<std::function<void()>> tasks(3, [&] {
    started.fetch_add(1);
    while (started.load() < 3) std::this_thread::yield();
  });
  pool.RunAll(tasks);
  EXPECT_EQ(started.load(), 3);
  pool.RunAll({});
}

}  // namespace
}  // namespace quarnel
