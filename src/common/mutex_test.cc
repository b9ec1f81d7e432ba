#include "common/mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace quarnel {
namespace {

// Runs `probe` on a thread of its own and returns its answer: whether that
// thread could take a lock tells whether this one holds it.
template <typename Probe>
bool OnOtherThread(Probe probe) {
  bool answer = false;
  std::thread t([&] { answer = probe(); });
  t.join();
  return answer;
}

bool CanLock(Mutex& mu) {
  if (!mu.try_lock()) return false;
  mu.unlock();
  return true;
}

bool CanLock(SharedMutex& mu) {
  if (!mu.try_lock()) return false;
  mu.unlock();
  return true;
}

bool CanLockShared(SharedMutex& mu) {
  if (!mu.try_lock_shared()) return false;
  mu.unlock_shared();
  return true;
}

// A read-modify-write with a yield in the middle: lost updates show at once
// when the lock does not exclude.
struct Counter {
  Mutex mu;
  int value QUARNEL_GUARDED_BY(mu) = 0;

  void Add() QUARNEL_EXCLUDES(mu) {
    MutexLock lock(mu);
    int seen = value;
    std::this_thread::yield();
    value = seen + 1;
  }
};

TEST(Mutex, MutexLockExcludesOtherThreads) {
  Counter counter;
  constexpr int kThreads = 4;
  constexpr int kAdds = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kAdds; ++i) counter.Add();
    });
  }
  for (auto& t : threads) t.join();
  MutexLock lock(counter.mu);
  EXPECT_EQ(counter.value, kThreads * kAdds);
}

TEST(Mutex, HoldersHoldForTheirScopeOnly) {
  Mutex mu;
  {
    MutexLock lock(mu);
    EXPECT_FALSE(OnOtherThread([&] { return CanLock(mu); }));
  }
  EXPECT_TRUE(OnOtherThread([&] { return CanLock(mu); }));
  {
    UniqueLock lock(mu);
    EXPECT_FALSE(OnOtherThread([&] { return CanLock(mu); }));
    lock.unlock();
    EXPECT_TRUE(OnOtherThread([&] { return CanLock(mu); }));
    lock.lock();
    EXPECT_FALSE(OnOtherThread([&] { return CanLock(mu); }));
  }
  EXPECT_TRUE(OnOtherThread([&] { return CanLock(mu); }));
  {
    // Let go before the end of the scope: the end does not unlock again.
    UniqueLock lock(mu);
    lock.unlock();
  }
  EXPECT_TRUE(OnOtherThread([&] { return CanLock(mu); }));
}

TEST(SharedMutex, ReadersShareAndWritersExclude) {
  SharedMutex mu;
  {
    SharedLock reader(mu);
    EXPECT_TRUE(OnOtherThread([&] { return CanLockShared(mu); }));
    EXPECT_FALSE(OnOtherThread([&] { return CanLock(mu); }));
  }
  {
    WriterLock writer(mu);
    EXPECT_FALSE(OnOtherThread([&] { return CanLockShared(mu); }));
    EXPECT_FALSE(OnOtherThread([&] { return CanLock(mu); }));
  }
  EXPECT_TRUE(OnOtherThread([&] { return CanLock(mu); }));
}

// A queue of numbers handed from a producer to a consumer, which waits for
// each in the loop form and for the end through a predicate.
struct Handoff {
  Mutex mu;
  CondVar changed;
  std::vector<int> items QUARNEL_GUARDED_BY(mu);
  bool closed QUARNEL_GUARDED_BY(mu) = false;
};

TEST(CondVar, WaitReleasesTheMutexAndReturnsHoldingIt) {
  Handoff h;
  constexpr int kItems = 200;
  std::thread producer([&] {
    for (int i = 0; i < kItems; ++i) {
      MutexLock lock(h.mu);
      h.items.push_back(i);
      h.changed.notify_one();
    }
    MutexLock lock(h.mu);
    h.closed = true;
    h.changed.notify_all();
  });
  std::vector<int> received;
  {
    MutexLock lock(h.mu);
    while (received.size() < kItems / 2) {
      while (h.items.empty()) h.changed.wait(h.mu);
      // Held again: the producer cannot add while we take.
      EXPECT_FALSE(OnOtherThread([&] { return CanLock(h.mu); }));
      received.insert(received.end(), h.items.begin(), h.items.end());
      h.items.clear();
    }
    h.changed.wait(h.mu, [&]() QUARNEL_REQUIRES(h.mu) { return h.closed; });
    EXPECT_TRUE(h.closed);
    received.insert(received.end(), h.items.begin(), h.items.end());
  }
  producer.join();
  ASSERT_EQ(received.size(), static_cast<size_t>(kItems));
  for (int i = 0; i < kItems; ++i) EXPECT_EQ(received[i], i);
}

TEST(CondVar, TimedWaitsEndAtTheirTimeHoldingTheMutex) {
  Mutex mu;
  CondVar cv;
  MutexLock lock(mu);
  auto start = std::chrono::steady_clock::now();
  // No one notifies: the waits end by their time (or spuriously, as true).
  bool woken = cv.wait_for(mu, std::chrono::milliseconds(20));
  if (!woken) {
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(OnOtherThread([&] { return CanLock(mu); }));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
  if (!cv.wait_until(mu, deadline)) {
    EXPECT_GE(std::chrono::steady_clock::now(), deadline);
  }
  EXPECT_FALSE(cv.wait_for(mu, std::chrono::milliseconds(5), [] { return false; }));
  EXPECT_TRUE(cv.wait_for(mu, std::chrono::hours(1), [] { return true; }));
  EXPECT_FALSE(OnOtherThread([&] { return CanLock(mu); }));
}

}  // namespace
}  // namespace quarnel
