/*
 * Turns one change notification into calls of the subscribed callbacks. A broadcast first takes
 * strong references under the list lock, then runs the callbacks with that lock released, so a
 * callback may itself subscribe or broadcast. Completion and failure travel through a state object
 * shared by the waiter and the callback thread, which keeps it valid when the waiter is moved or
 * detached.
 */
#include "directory/watch_event_router.h"

#include <exception>

#include "common/mutex.h"

namespace quarnel {

BroadcastWaiter::BroadcastWaiter() : state_(std::make_shared<State>()) {
  MutexLock l(state_->mu);
  state_->done = true;
}

BroadcastWaiter::~BroadcastWaiter() {
  // Dropping a waiter that was neither waited on nor detached blocks here until its callbacks
  // finish.
  if (thread_.joinable()) thread_.join();
}

Status BroadcastWaiter::wait() {
  bool failed;
  {
    MutexLock l(state_->mu);
    state_->cv.wait(state_->mu, [&]() QUARNEL_REQUIRES(state_->mu) { return state_->done; });
    failed = state_->failed;
  }
  if (thread_.joinable()) thread_.join();
  if (failed) return Error::System(kCallbackPanicked);
  return OkStatus();
}

bool BroadcastWaiter::wait_for(std::chrono::milliseconds timeout) {
  MutexLock l(state_->mu);
  return state_->cv.wait_for(state_->mu, timeout, [&]() QUARNEL_REQUIRES(state_->mu) { return state_->done; });
}

void BroadcastWaiter::detach() { thread_.detach(); }

WatchHandle WatchCallbackList::subscribe(WatchCallback cb, const Executor& executor) {
  auto shared = std::make_shared<const WatchCallback>(std::move(cb));
  MutexLock g(mu_);
  callbacks_.push_back(Entry{shared, executor.is_inline()});
  return WatchHandle(std::move(shared));
}

std::vector<WatchCallbackList::Live> WatchCallbackList::live_callbacks() {
  std::vector<Live> live;
  MutexLock g(mu_);
  std::vector<Entry> kept;
  for (auto& entry : callbacks_) {
    // Locking both tests for life and pins the callback, so dropping its handle during a broadcast
    // cannot destroy it mid-run.
    if (auto cb = entry.callback.lock()) {
      live.push_back(Live{std::move(cb), entry.inline_callback});
      kept.push_back(entry);
    }
  }
  callbacks_ = std::move(kept);
  return live;
}

size_t WatchCallbackList::num_live() { return live_callbacks().size(); }

bool WatchCallbackList::any_threaded() {
  for (const Live& l : live_callbacks()) {
    if (!l.inline_callback) return true;
  }
  return false;
}

namespace {

// Runs `callbacks` in order; false when one of them threw.
bool RunCallbacks(const std::vector<std::shared_ptr<const WatchCallback>>& callbacks) {
  bool failed = false;
  for (const auto& cb : callbacks) {
#if defined(__cpp_exceptions)
    try {
      (*cb)();
    } catch (...) {
      // A throw does not stop the rest: if the second of three callbacks throws, the third still
      // runs and the result is false.
      failed = true;
    }
#else
    (*cb)();
#endif
  }
  return !failed;
}

}  // namespace

Result<BroadcastWaiter> WatchCallbackList::broadcast(bool include_inline) {
  std::vector<std::shared_ptr<const WatchCallback>> on_thread, on_caller;
  for (Live& l : live_callbacks()) {
    if (!l.inline_callback) {
      on_thread.push_back(std::move(l.callback));
    } else if (include_inline) {
      on_caller.push_back(std::move(l.callback));
    }
  }
  BroadcastWaiter waiter;
  auto state = waiter.state_;
  if (!on_caller.empty()) {
    const bool ok = RunCallbacks(on_caller);
    // Dropping these references can run destructors of captured objects, so it happens before
    // state->mu is taken.
    on_caller.clear();
    MutexLock l(state->mu);
    state->failed = !ok;
  }
  if (on_thread.empty()) return waiter;
  {
    MutexLock l(state->mu);
    // Must precede the spawn: a fast thread could otherwise set done first, and this reset would
    // leave wait() blocked forever.
    state->done = false;
  }
  auto thread = Executor().Spawn("watch-callbacks", [state, callbacks = std::move(on_thread)]() mutable {
    const bool ok = RunCallbacks(callbacks);
    // Release the callbacks before reporting completion: they may hold the
    // last reference to a directory, whose destruction stops the watcher
    // thread, which must then still be in its interruptible wait rather than
    // joining this thread.
    callbacks.clear();
    MutexLock g(state->mu);
    state->done = true;
    // Keeps a failure already recorded by the inline callbacks, even when all threaded ones
    // succeed.
    state->failed = state->failed || !ok;
    state->cv.notify_all();
  });
  // By this point the inline callbacks have already run, even though the caller gets an error.
  if (!thread.ok()) return std::move(thread).error();
  waiter.thread_ = std::move(thread).value();
  return waiter;
}

}  // namespace quarnel
