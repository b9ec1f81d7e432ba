// WatchCallbackList: the subscribers to changes of "meta.json" and the
// broadcast that runs them.
//
// The list holds weak references: a callback stays registered only while a
// copy of the WatchHandle returned by subscribe() lives. broadcast() takes the
// live callbacks (dropping dead entries) and runs them one after another on a
// new thread named "watch-callbacks"; the returned BroadcastWaiter lets the
// caller wait for them to finish. Callbacks subscribed with an inline
// executor run instead on the broadcasting thread, before broadcast()
// returns, and only for broadcasts that include them (this process's own
// writes, not the watcher's polls).
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "common/executor.h"
#include "common/mutex.h"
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
    Mutex mu;
    CondVar cv;
    bool done QUARNEL_GUARDED_BY(mu) = false;
    bool failed QUARNEL_GUARDED_BY(mu) = false;
  };
  std::shared_ptr<State> state_;
  Task thread_;
};

class WatchCallbackList {
 public:
  WatchHandle subscribe(WatchCallback cb, const Executor& executor = Executor());
  // Runs the live callbacks; with `include_inline` false, only those not
  // subscribed inline. Fails only when the callback thread cannot be started.
  Result<BroadcastWaiter> broadcast(bool include_inline = true);
  // Number of callbacks whose handles are alive.
  size_t num_live();
  // Whether a live callback was subscribed with a threaded executor.
  bool any_threaded();

 private:
  struct Entry {
    std::weak_ptr<const WatchCallback> callback;
    bool inline_callback;
  };
  struct Live {
    std::shared_ptr<const WatchCallback> callback;
    bool inline_callback;
  };
  std::vector<Live> live_callbacks() QUARNEL_EXCLUDES(mu_);

  Mutex mu_;
  std::vector<Entry> callbacks_ QUARNEL_GUARDED_BY(mu_);
};

}  // namespace quarnel
