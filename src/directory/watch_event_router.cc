/*
 * Runs the subscribed callbacks on one thread per broadcast and reports the outcome through a
 * State shared by that thread and the BroadcastWaiter. The thread sets the result under the
 * state's mutex and signals it; wait() blocks on that signal and then joins. The list's own mutex
 * is released before callbacks run, so a callback can subscribe without deadlock.
 */
#include "directory/watch_event_router.h"

#include <exception>

namespace quarnel {

BroadcastWaiter::BroadcastWaiter() : state_(std::make_shared<State>()) { state_->done = true; }

BroadcastWaiter::~BroadcastWaiter() {
  // Dropping a waiter that was neither waited on nor detached blocks here until the callbacks
  // finish.
  if (thread_.joinable()) thread_.join();
}

Status BroadcastWaiter::wait() {
  bool failed;
  {
    std::unique_lock<std::mutex> l(state_->mu);
    state_->cv.wait(l, [&] { return state_->done; });
    failed = state_->failed;
  }
  if (thread_.joinable()) thread_.join();
  if (failed) return Error::System(kCallbackPanicked);
  return OkStatus();
}

bool BroadcastWaiter::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> l(state_->mu);
  return state_->cv.wait_for(l, timeout, [&] { return state_->done; });
}

void BroadcastWaiter::detach() { thread_.detach(); }

WatchHandle WatchCallbackList::subscribe(WatchCallback cb) {
  auto shared = std::make_shared<const WatchCallback>(std::move(cb));
  std::lock_guard<std::mutex> g(mu_);
  callbacks_.push_back(shared);
  return WatchHandle(std::move(shared));
}

// Returns strong references, so a callback stays alive through the broadcast even if its handle is
// dropped meanwhile.
std::vector<std::shared_ptr<const WatchCallback>> WatchCallbackList::live_callbacks() {
  std::vector<std::shared_ptr<const WatchCallback>> live;
  std::lock_guard<std::mutex> g(mu_);
  std::vector<std::weak_ptr<const WatchCallback>> kept;
  for (auto& weak : callbacks_) {
    if (auto cb = weak.lock()) {
      live.push_back(std::move(cb));
      kept.push_back(weak);
    }
  }
  callbacks_ = std::move(kept);
  return live;
}

size_t WatchCallbackList::num_live() { return live_callbacks().size(); }

Result<BroadcastWaiter> WatchCallbackList::broadcast() {
  auto callbacks = live_callbacks();
  BroadcastWaiter waiter;
  if (callbacks.empty()) return waiter;
  // Needs no lock, since the thread that shares this state has not started yet.
  waiter.state_->done = false;
  // The thread captures the state, not the waiter, because the waiter is moved to the caller and
  // may be gone first.
  auto state = waiter.state_;
  auto thread = NamedThread::Spawn("watch-callbacks", [state, callbacks = std::move(callbacks)]() mutable {
    bool failed = false;
    for (const auto& cb : callbacks) {
      try {
        (*cb)();
      } catch (...) {
        failed = true;
      }
    }
    // Release the callbacks before reporting completion: they may hold the
    // last reference to a directory, whose destruction stops the watcher
    // thread, which must then still be in its interruptible wait rather than
    // joining this thread.
    callbacks.clear();
    std::lock_guard<std::mutex> g(state->mu);
    state->done = true;
    state->failed = failed;
    state->cv.notify_all();
  });
  if (!thread.ok()) return std::move(thread).error();
  waiter.thread_ = std::move(thread).value();
  return waiter;
}

}  // namespace quarnel
