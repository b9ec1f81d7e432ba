// BoundedChannel<T>: a multi-producer multi-consumer queue with a capacity.
// send() blocks while the queue is full; recv() blocks until an item arrives
// or the channel is closed and drained. Closing wakes every waiter.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>

#include "common/mutex.h"

namespace quarnel {

template <typename T>
class BoundedChannel {
 public:
  // The largest capacity: a queue whose producers must never wait.
  static constexpr size_t kUnbounded = static_cast<size_t>(-1);

  explicit BoundedChannel(size_t capacity) : capacity_(capacity) {}

  // False when the channel is closed (the item is dropped).
  bool send(T item) { return send_unless_closed(item); }

  // As send, but `item` is moved only when it is accepted: on a closed
  // channel the caller keeps it (to send it elsewhere).
  bool send_unless_closed(T& item) QUARNEL_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    not_full_.wait(mu_, [&]() QUARNEL_REQUIRES(mu_) { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    items_.push_back(std::move(item));
    not_empty_.notify_one();
    return true;
  }

  // The next item, or nothing once the channel is closed and empty. An
  // empty queue puts the receiver to sleep at once: producers that send
  // often send batches, so a wake-up per item is not worth burning a core
  // polling for.
  std::optional<T> recv() QUARNEL_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    not_empty_.wait(mu_, [&]() QUARNEL_REQUIRES(mu_) { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    not_full_.notify_one();
    return item;
  }

  void close() QUARNEL_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    closed_ = true;
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  // Removes every pending item (after close, for a rollback) and returns
  // how many there were.
  size_t drain() QUARNEL_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    const size_t n = items_.size();
    items_.clear();
    not_full_.notify_all();
    return n;
  }

 private:
  const size_t capacity_;
  Mutex mu_;
  CondVar not_full_, not_empty_;
  std::deque<T> items_ QUARNEL_GUARDED_BY(mu_);
  bool closed_ QUARNEL_GUARDED_BY(mu_) = false;
};

}  // namespace quarnel
