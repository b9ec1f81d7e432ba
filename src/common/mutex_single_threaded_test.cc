// The locks as a single-threaded build sees them (this file is compiled with
// QUARNEL_SINGLE_THREADED, into a test binary of its own, as the two builds'
// lock types differ).
#include "common/mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <type_traits>

#ifndef QUARNEL_SINGLE_THREADED
#error "compile this test with QUARNEL_SINGLE_THREADED"
#endif

namespace quarnel {
namespace {

// Nothing to a lock but its annotations.
static_assert(std::is_empty_v<Mutex>);
static_assert(std::is_empty_v<SharedMutex>);
static_assert(std::is_empty_v<CondVar>);

struct Guarded {
  Mutex mu;
  SharedMutex shared_mu;
  int value QUARNEL_GUARDED_BY(mu) = 0;
  int shared_value QUARNEL_GUARDED_BY(shared_mu) = 0;
};

// Takes a held lock a second time, which would deadlock a real build: here
// it shows that locking does nothing.
bool TakesHeldLockAgain(Mutex& mu) QUARNEL_NO_THREAD_SAFETY_ANALYSIS {  // relocks on purpose
  mu.lock();
  const bool again = mu.try_lock();
  mu.unlock();
  mu.unlock();
  return again;
}

bool TakesHeldLockAgain(SharedMutex& mu) QUARNEL_NO_THREAD_SAFETY_ANALYSIS {  // relocks on purpose
  mu.lock();
  const bool again = mu.try_lock() && mu.try_lock_shared();
  mu.unlock_shared();
  mu.unlock();
  mu.unlock();
  return again;
}

TEST(SingleThreadedMutex, LocksDoNothing) {
  Guarded g;
  EXPECT_TRUE(TakesHeldLockAgain(g.mu));
  EXPECT_TRUE(TakesHeldLockAgain(g.shared_mu));
  {
    MutexLock lock(g.mu);
    g.value = 1;
  }
  {
    UniqueLock lock(g.mu);
    lock.unlock();
    lock.lock();
    ++g.value;
  }
  {
    WriterLock lock(g.shared_mu);
    g.shared_value = 2;
  }
  SharedLock lock(g.shared_mu);
  EXPECT_EQ(g.shared_value, 2);
  MutexLock value_lock(g.mu);
  EXPECT_EQ(g.value, 2);
}

TEST(SingleThreadedCondVar, WaitsReturnAtOnceWhenTheyCan) {
  Mutex mu;
  CondVar cv;
  MutexLock lock(mu);
  cv.notify_one();
  cv.notify_all();
  cv.wait(mu, [] { return true; });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(cv.wait_for(mu, std::chrono::hours(1)));
  EXPECT_FALSE(cv.wait_until(mu, std::chrono::steady_clock::now() + std::chrono::hours(1)));
  EXPECT_FALSE(cv.wait_for(mu, std::chrono::hours(1), [] { return false; }));
  EXPECT_TRUE(cv.wait_for(mu, std::chrono::hours(1), [] { return true; }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
}

// A predicate that names the lock it reads under, as the threaded code
// writes them, compiles here too (clang checks it under -Werror).
struct Flag {
  Mutex mu;
  CondVar cv;
  bool set QUARNEL_GUARDED_BY(mu) = true;

  bool WaitedFor() QUARNEL_EXCLUDES(mu) {
    MutexLock lock(mu);
    cv.wait(mu, [&]() QUARNEL_REQUIRES(mu) { return set; });
    return cv.wait_for(mu, std::chrono::hours(1), [&]() QUARNEL_REQUIRES(mu) { return set; });
  }
};

TEST(SingleThreadedCondVar, AnnotatedPredicatesAreCalled) {
  Flag flag;
  EXPECT_TRUE(flag.WaitedFor());
}

// A wait nothing could end is a logic error: it stops the process with a
// message instead of hanging.
TEST(SingleThreadedCondVarDeathTest, WaitsThatCouldNeverEndAbort) {
  Mutex mu;
  CondVar cv;
  EXPECT_DEATH(
      {
        MutexLock lock(mu);
        cv.wait(mu);
      },
      "single-threaded build");
  EXPECT_DEATH(
      {
        MutexLock lock(mu);
        cv.wait(mu, [] { return false; });
      },
      "single-threaded build");
}

}  // namespace
}  // namespace quarnel
