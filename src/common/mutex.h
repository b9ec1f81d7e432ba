// The engine's locks: a mutex, a reader/writer mutex, scoped holders for
// both and a condition variable, annotated so that clang's -Wthread-safety
// checks their use (see common/thread_annotations.h). Use these instead of
// std::mutex and friends wherever state is shared between threads.
//
//   Mutex mu_;
//   int count_ QUARNEL_GUARDED_BY(mu_) = 0;
//   void Bump() QUARNEL_EXCLUDES(mu_) { MutexLock lock(mu_); ++count_; }
//
// Holders:
//   MutexLock    holds a Mutex for its scope.
//   UniqueLock   holds a Mutex, and may let it go (unlock) and take it again
//                (lock) inside its scope; releases it at the end if held.
//   WriterLock   holds a SharedMutex exclusively for its scope.
//   SharedLock   holds a SharedMutex shared (as a reader) for its scope.
//
// CondVar waits on a Mutex the caller holds (through any holder): the wait
// releases it, blocks, and holds it again before returning. Wake-ups may be
// spurious: wait in a loop over the condition, or pass the condition as a
// predicate. The analysis checks a predicate lambda on its own, as if it
// were called without the lock; annotate it QUARNEL_REQUIRES(mu) (as
// `[&]() QUARNEL_REQUIRES(mu_) { return done_; }`) when it reads guarded
// members, or write the loop out: `while (!done_) cv_.wait(mu_);`.
//
// Single-threaded builds (QUARNEL_SINGLE_THREADED, whose C++ library may have
// no threads at all) run every task inline on the calling thread. There the
// locks compile to nothing: lock and unlock do nothing, and the annotations
// still hold, so the analysis checks both builds alike. A CondVar wait has no
// other thread to wake it:
//   - wait(mu, pred) returns at once when pred() holds, which is the only
//     way it can end; a wait whose condition is false could never end, a
//     logic error, so it prints a message and aborts;
//   - wait(mu) (no condition) is such a logic error too, and aborts;
//   - wait_for / wait_until return at once as timed out (with a predicate:
//     pred()'s value), since nothing can change while they would wait.
// Inline execution never reaches the aborting paths: each wait in the engine
// is for work that another thread runs, and in this build that work has
// already run to its end on the caller's thread before anyone waits for it.
// notify_one / notify_all do nothing.
#pragma once

#include <chrono>

#include "common/thread_annotations.h"

#ifndef QUARNEL_SINGLE_THREADED
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#else
#include <cstdio>
#include <cstdlib>
#endif

namespace quarnel {

class CondVar;

// An exclusive lock, not recursive.
class QUARNEL_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

#ifndef QUARNEL_SINGLE_THREADED
  void lock() QUARNEL_ACQUIRE() { mu_.lock(); }
  void unlock() QUARNEL_RELEASE() { mu_.unlock(); }
  bool try_lock() QUARNEL_TRY_ACQUIRE(true) { return mu_.try_lock(); }
#else
  void lock() QUARNEL_ACQUIRE() {}
  void unlock() QUARNEL_RELEASE() {}
  bool try_lock() QUARNEL_TRY_ACQUIRE(true) { return true; }
#endif
  // Tells the analysis that the caller holds this lock, where it cannot
  // see it (a callback run under the lock). No check at run time.
  void assert_held() const QUARNEL_ASSERT_CAPABILITY(this) {}

 private:
  friend class CondVar;
#ifndef QUARNEL_SINGLE_THREADED
  std::mutex mu_;
#endif
};

// A reader/writer lock: one writer, or any number of readers.
class QUARNEL_CAPABILITY("mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

#ifndef QUARNEL_SINGLE_THREADED
  void lock() QUARNEL_ACQUIRE() { mu_.lock(); }
  void unlock() QUARNEL_RELEASE() { mu_.unlock(); }
  bool try_lock() QUARNEL_TRY_ACQUIRE(true) { return mu_.try_lock(); }
  void lock_shared() QUARNEL_ACQUIRE_SHARED() { mu_.lock_shared(); }
  void unlock_shared() QUARNEL_RELEASE_SHARED() { mu_.unlock_shared(); }
  bool try_lock_shared() QUARNEL_TRY_ACQUIRE_SHARED(true) { return mu_.try_lock_shared(); }
#else
  void lock() QUARNEL_ACQUIRE() {}
  void unlock() QUARNEL_RELEASE() {}
  bool try_lock() QUARNEL_TRY_ACQUIRE(true) { return true; }
  void lock_shared() QUARNEL_ACQUIRE_SHARED() {}
  void unlock_shared() QUARNEL_RELEASE_SHARED() {}
  bool try_lock_shared() QUARNEL_TRY_ACQUIRE_SHARED(true) { return true; }
#endif
  void assert_held() const QUARNEL_ASSERT_CAPABILITY(this) {}
  void assert_held_shared() const QUARNEL_ASSERT_SHARED_CAPABILITY(this) {}

 private:
#ifndef QUARNEL_SINGLE_THREADED
  std::shared_mutex mu_;
#endif
};

// Holds `mu` from construction to the end of the scope.
class QUARNEL_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) QUARNEL_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() QUARNEL_RELEASE() { mu_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

// Holds `mu` from construction, with unlock() / lock() to let it go and take
// it again inside the scope; releases it at the end of the scope if held.
class QUARNEL_SCOPED_CAPABILITY UniqueLock {
 public:
  explicit UniqueLock(Mutex& mu) QUARNEL_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~UniqueLock() QUARNEL_RELEASE() {
    if (held_) mu_.unlock();
  }
  UniqueLock(const UniqueLock&) = delete;
  UniqueLock& operator=(const UniqueLock&) = delete;

  void lock() QUARNEL_ACQUIRE() {
    mu_.lock();
    held_ = true;
  }
  void unlock() QUARNEL_RELEASE() {
    held_ = false;
    mu_.unlock();
  }

 private:
  Mutex& mu_;
  bool held_ = true;
};

// Holds `mu` exclusively (as the writer) for the scope.
class QUARNEL_SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mu) QUARNEL_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~WriterLock() QUARNEL_RELEASE() { mu_.unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex& mu_;
};

// Holds `mu` shared (as a reader) for the scope.
class QUARNEL_SCOPED_CAPABILITY SharedLock {
 public:
  explicit SharedLock(SharedMutex& mu) QUARNEL_ACQUIRE_SHARED(mu) : mu_(mu) { mu_.lock_shared(); }
  ~SharedLock() QUARNEL_RELEASE() { mu_.unlock_shared(); }
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;

 private:
  SharedMutex& mu_;
};

// A condition variable over a Mutex (see the top of this file).
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Releases `mu`, blocks until notified (or spuriously woken), holds `mu`
  // again.
  void wait(Mutex& mu) QUARNEL_REQUIRES(mu);
  // Waits until `stop_waiting()` holds (checked with `mu` held).
  template <typename Predicate>
  void wait(Mutex& mu, Predicate stop_waiting) QUARNEL_REQUIRES(mu);

  // As wait(mu), for at most `timeout` / until `deadline`. False when the
  // time ran out (true also on a spurious wake-up: recheck the condition).
  template <typename Rep, typename Period>
  bool wait_for(Mutex& mu, std::chrono::duration<Rep, Period> timeout) QUARNEL_REQUIRES(mu);
  template <typename Clock, typename Duration>
  bool wait_until(Mutex& mu, std::chrono::time_point<Clock, Duration> deadline)
      QUARNEL_REQUIRES(mu);
  // With a condition: its value when the wait ends (false: timed out first).
  template <typename Rep, typename Period, typename Predicate>
  bool wait_for(Mutex& mu, std::chrono::duration<Rep, Period> timeout, Predicate stop_waiting)
      QUARNEL_REQUIRES(mu);

  void notify_one();
  void notify_all();

 private:
#ifndef QUARNEL_SINGLE_THREADED
  std::condition_variable cv_;
#else
  // Prints what waited forever and aborts (see the top of this file).
  [[noreturn]] static void WaitWithoutThreads();
#endif
};

#ifndef QUARNEL_SINGLE_THREADED

// The waits hand the std::mutex inside `mu` to std::condition_variable for
// the wait's duration and take it back held, as they found it.
inline void CondVar::wait(Mutex& mu) {
  std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
  cv_.wait(lock);
  lock.release();
}

template <typename Predicate>
void CondVar::wait(Mutex& mu, Predicate stop_waiting) {
  std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
  cv_.wait(lock, std::move(stop_waiting));
  lock.release();
}

template <typename Rep, typename Period>
bool CondVar::wait_for(Mutex& mu, std::chrono::duration<Rep, Period> timeout) {
  std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
  const bool woken = cv_.wait_for(lock, timeout) == std::cv_status::no_timeout;
  lock.release();
  return woken;
}

template <typename Clock, typename Duration>
bool CondVar::wait_until(Mutex& mu, std::chrono::time_point<Clock, Duration> deadline) {
  std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
  const bool woken = cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
  lock.release();
  return woken;
}

template <typename Rep, typename Period, typename Predicate>
bool CondVar::wait_for(Mutex& mu, std::chrono::duration<Rep, Period> timeout,
                       Predicate stop_waiting) {
  std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
  const bool done = cv_.wait_for(lock, timeout, std::move(stop_waiting));
  lock.release();
  return done;
}

inline void CondVar::notify_one() { cv_.notify_one(); }
inline void CondVar::notify_all() { cv_.notify_all(); }

#else  // QUARNEL_SINGLE_THREADED

inline void CondVar::WaitWithoutThreads() {
  std::fputs(
      "quarnel: a condition variable waited in a single-threaded build, where no other thread "
      "could ever wake it\n",
      stderr);
  std::abort();
}

inline void CondVar::wait(Mutex&) { WaitWithoutThreads(); }

// The predicate may be annotated as requiring the caller's lock by its own
// name, which the analysis cannot match to the parameter `mu` here.
template <typename Predicate>
void CondVar::wait(Mutex&, Predicate stop_waiting) QUARNEL_NO_THREAD_SAFETY_ANALYSIS {
  if (!stop_waiting()) WaitWithoutThreads();
}

template <typename Rep, typename Period>
bool CondVar::wait_for(Mutex&, std::chrono::duration<Rep, Period>) {
  return false;
}

template <typename Clock, typename Duration>
bool CondVar::wait_until(Mutex&, std::chrono::time_point<Clock, Duration>) {
  return false;
}

// Not analysed: as wait(mu, pred) above.
template <typename Rep, typename Period, typename Predicate>
bool CondVar::wait_for(Mutex&, std::chrono::duration<Rep, Period>, Predicate stop_waiting)
    QUARNEL_NO_THREAD_SAFETY_ANALYSIS {
  return stop_waiting();
}

inline void CondVar::notify_one() {}
inline void CondVar::notify_all() {}

#endif  // QUARNEL_SINGLE_THREADED

}  // namespace quarnel
