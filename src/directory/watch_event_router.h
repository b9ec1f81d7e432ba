// WatchCallbackList: the subscribers to changes of "meta.json" and the
// broadcast that runs them.
//
// The list holds weak references: a callback stays registered only while a
// copy of the WatchHandle returned by subscribe() lives. broadcast() takes the
// live callbacks (dropping dead entries) and runs them one after another on a
// new thread named "watch-callbacks"; the returned BroadcastWaiter lets the
// caller wait for them to finish.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "common/named_thread.h"
#include "common/result.h"
#include "directory/directory.h"

namespace quarnel {

inline constexpr const char* kCallbackPanicked = "One of the callback panicked.";

class BroadcastWaiter {
 public:
  // A broadcast that has already completed (no live callbacks).
  BroadcastWaiter();
  BroadcastWaiter(BroadcastWaiter&&) noexcept = default;
  BroadcastWaiter& operator=(BroadcastWaiter&&) noexcept = default;
  ~BroadcastWaiter();

  // Blocks until every callback has run. Reports an error with the text
  // "One of the callback panicked." when a callback failed (threw).
  Status wait();
  // Waits at most `timeout`; true when the callbacks have all run (then
  // wait() returns at once).
  bool wait_for(std::chrono::milliseconds timeout);
  // Stops tracking the callback thread, which finishes on its own.
  void detach();

 private:
  friend class WatchCallbackList;
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool failed = false;
  };
  std::shared_ptr<State> state_;
  NamedThread thread_;
};

class WatchCallbackList {
 public:
  WatchHandle subscribe(WatchCallback cb);
  // Fails only when the callback thread cannot be started.
  Result<BroadcastWaiter> broadcast();
  // Number of callbacks whose handles are alive.
  size_t num_live();

 private:
  std::vector<std::shared_ptr<const WatchCallback>> live_callbacks();

  std::mutex mu_;
  std::vector<std::weak_ptr<const WatchCallback>> callbacks_;
};

}  // namespace quarnel
