/*
 * Checks which callbacks a broadcast runs, in what order, and how an empty list or a throwing
 * callback shows up in the waiter.
 */
#include "directory/watch_event_router.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace quarnel {
namespace {

TEST(WatchCallbackList, RunsLiveCallbacksInOrderAndDropsDeadOnes) {
  WatchCallbackList list;
  std::vector<int> order;
  auto h1 = list.subscribe([&] { order.push_back(1); });
  auto h2 = list.subscribe([&] { order.push_back(2); });
  {
    // The handle dies at the closing brace, which leaves an expired entry in the list.
    auto dropped = list.subscribe([&] { order.push_back(3); });
  }
  EXPECT_EQ(list.num_live(), 2u);
  auto waiter = list.broadcast();
  ASSERT_TRUE(waiter.ok());
  ASSERT_TRUE(waiter->wait().ok());
  // Reading order needs no lock, because wait() has joined the callback thread.
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(WatchCallbackList, WithoutCallbacksTheBroadcastIsDoneAtOnce) {
  WatchCallbackList list;
  auto waiter = list.broadcast();
  ASSERT_TRUE(waiter.ok());
  // A zero timeout passes only if the broadcast was complete before the call.
  EXPECT_TRUE(waiter->wait_for(std::chrono::milliseconds(0)));
  EXPECT_TRUE(waiter->wait().ok());
}

TEST(WatchCallbackList, AFailingCallbackIsReportedAndTheOthersStillRun) {
  WatchCallbackList list;
  std::atomic<int> ran{0};
  auto h1 = list.subscribe([] { throw std::runtime_error("boom"); });
  auto h2 = list.subscribe([&] { ++ran; });
  auto waiter = list.broadcast();
  ASSERT_TRUE(waiter.ok());
  Status s = waiter->wait();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().detail(), "One of the callback panicked.");
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace quarnel
