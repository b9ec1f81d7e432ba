/*
 * Checks the executor in a threaded build: which mode it starts in, that a threaded body runs
 * elsewhere under its given name, and that an inline body has finished by the time Spawn returns.
 * The bodies record what they saw in locals of the test, which are read after the join or, inline,
 * after Spawn.
 */
#include "common/executor.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <string>
#include <vector>

#include "common/named_thread.h"

namespace quarnel {
namespace {

TEST(Executor, ThreadsByDefaultInlineOnRequest) {
  EXPECT_EQ(Executor().mode(), Executor::Mode::kThreads);
  EXPECT_EQ(Executor(), Executor::Threads());
  EXPECT_TRUE(Executor::Inline().is_inline());
  EXPECT_NE(Executor(), Executor::Inline());
  EXPECT_GE(AvailableProcessors(), 1u);
}

TEST(Executor, ThreadsRunTheBodyOnANamedThreadJoinedByTheTask) {
  const pthread_t caller = pthread_self();
  std::string name_inside;
  bool other_thread = false;
  auto task = Executor::Threads().Spawn("quarnel-executor-test", [&] {
    name_inside = CurrentThreadName();
    other_thread = !pthread_equal(pthread_self(), caller);
  });
  ASSERT_TRUE(task.ok()) << task.error().message();
  EXPECT_TRUE(task->joinable());
  // The join must come before the reads below: name_inside and other_thread are plain variables
  // written by the other thread.
  task->join();
  EXPECT_FALSE(task->joinable());
  EXPECT_EQ(name_inside, "quarnel-executor-test");
  EXPECT_TRUE(other_thread);

  // A task destroyed (or overwritten) while running joins its thread.
  std::atomic<int> done{0};
  {
    // A count of 2 is certain only because the move assignment joins the first thread and the end
    // of the scope joins the second.
    auto first = Executor::Threads().Spawn("quarnel-executor-a", [&] { ++done; });
    auto second = Executor::Threads().Spawn("quarnel-executor-b", [&] { ++done; });
    ASSERT_TRUE(first.ok() && second.ok());
    *first = std::move(*second);
  }
  EXPECT_EQ(done.load(), 2);
}

TEST(Executor, InlineRunsTheBodyOnTheCallerBeforeSpawnReturns) {
  const pthread_t caller = pthread_self();
  // Other named threads may already be alive, so the body compares with this count and not with
  // zero.
  const size_t live_before = LiveThreadNames().size();
  std::vector<std::string> order;
  bool same_thread = false;
  auto task = Executor::Inline().Spawn("segment_updater", [&] {
    order.push_back("body");
    same_thread = pthread_equal(pthread_self(), caller);
    EXPECT_EQ(LiveThreadNames().size(), live_before);  // no thread named for it
  });
  order.push_back("returned");
  ASSERT_TRUE(task.ok());
  EXPECT_FALSE(task->joinable());
  task->join();
  task->detach();
  EXPECT_TRUE(same_thread);
  EXPECT_EQ(order, (std::vector<std::string>{"body", "returned"}));
}

}  // namespace
}  // namespace quarnel
