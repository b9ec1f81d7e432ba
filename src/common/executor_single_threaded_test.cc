// The executor, the worker pool and the channel as a single-threaded build
// sees them (compiled with QUARNEL_SINGLE_THREADED into a binary of its own,
// which links nothing of the threaded engine: their sources are compiled in
// here). They must build without <thread> and run everything inline.
#include "common/executor.cc"
#include "common/worker_pool.cc"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/channel.h"

#ifndef QUARNEL_SINGLE_THREADED
#error "compile this test with QUARNEL_SINGLE_THREADED"
#endif

namespace quarnel {
namespace {

TEST(SingleThreadedExecutor, RunsEveryBodyInlineBeforeSpawnReturns) {
  const Executor executor;
  EXPECT_TRUE(executor.is_inline());
  EXPECT_EQ(executor, Executor::Inline());
  std::vector<std::string> ran;
  auto task = executor.Spawn("segment_updater", [&] { ran.push_back("body"); });
  ASSERT_TRUE(task.ok());
  ran.push_back("after");
  EXPECT_EQ(ran, (std::vector<std::string>{"body", "after"}));
  EXPECT_FALSE(task->joinable());
  task->join();  // nothing to join
  EXPECT_EQ(AvailableProcessors(), 1u);
}

TEST(SingleThreadedExecutor, WorkerPoolRunsTheBatchInOrderOnTheCaller) {
  WorkerPool pool(4);
  EXPECT_EQ(pool.num_threads(), 0u);
  std::vector<int> order;
  std::vector<std::function<void()>> tasks;
  for (int i = 0; i < 5; ++i) tasks.emplace_back([&order, i] { order.push_back(i); });
  pool.RunAll(tasks);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(WorkerPool::Shared().num_threads(), 0u);
}

TEST(SingleThreadedExecutor, ChannelWorksWhileNoCallHasToWait) {
  BoundedChannel<int> ch(2);
  EXPECT_TRUE(ch.send(1));
  EXPECT_TRUE(ch.send(2));
  EXPECT_EQ(ch.recv(), 1);
  ch.close();
  EXPECT_FALSE(ch.send(3));
  EXPECT_EQ(ch.recv(), 2);
  EXPECT_EQ(ch.recv(), std::nullopt);  // closed and drained: no wait
}

}  // namespace
}  // namespace quarnel
