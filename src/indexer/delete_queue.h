// DeleteQueue: the append-only sequence of delete operations of an index
// writer, read by many independent cursors (one per segment being built or
// registered), each at its own pace. Operations stay alive only while some
// cursor can still reach them: the queue is a forward-linked chain whose
// nodes are owned by the nodes (and cursors) before them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace quarnel {

class Weight;

struct DeleteOperation {
  uint64_t opstamp = 0;
  // Matches the documents to delete in any segment (built with scoring off).
  std::shared_ptr<const Weight> target;
};

class DeleteCursor;

class DeleteQueue {
 public:
  DeleteQueue();

  // Appends under the queue's write lock.
  void push(DeleteOperation op);
  // A cursor that sees every operation pushed from now on.
  DeleteCursor cursor() const;

 private:
  friend class DeleteCursor;
  struct Node {
    DeleteOperation op;
    std::atomic<std::shared_ptr<Node>> next;
    // Unlinks the chain iteratively: freeing a long chain recursively would
    // overflow the stack.
    ~Node() {
      std::shared_ptr<Node> n = next.exchange(nullptr);
      while (n && n.use_count() == 1) n = n->next.exchange(nullptr);
    }
  };
  std::mutex write_mu_;
  std::shared_ptr<Node> tail_;  // last node pushed (a sentinel at first)
  mutable std::mutex tail_mu_;  // guards reading tail_ for new cursors
};

class DeleteCursor {
 public:
  DeleteCursor() = default;
  // The next unread operation, or null when the cursor has read all.
  const DeleteOperation* get() const {
    if (!at_) return nullptr;
    next_ = at_->next.load(std::memory_order_acquire);
    return next_ ? &next_->op : nullptr;
  }
  // Moves past the current operation (no effect when there is none).
  void advance() {
    if (!at_) return;
    if (auto n = at_->next.load(std::memory_order_acquire)) at_ = std::move(n);
    next_.reset();
  }
  // Moves past every operation with an opstamp below `opstamp`.
  void skip_to(uint64_t opstamp) {
    while (const DeleteOperation* op = get()) {
      if (op->opstamp >= opstamp) break;
      advance();
    }
  }

 private:
  friend class DeleteQueue;
  explicit DeleteCursor(std::shared_ptr<DeleteQueue::Node> at) : at_(std::move(at)) {}
  std::shared_ptr<DeleteQueue::Node> at_;  // the last operation read (or the start sentinel)
  mutable std::shared_ptr<DeleteQueue::Node> next_;  // keeps get()'s result alive
};

}  // namespace quarnel
