// DeleteQueue: the append-only sequence of delete operations of an index
// writer, read by many independent cursors (one per segment being built or
// registered), each at its own pace. Operations stay alive only while some
// cursor can still reach them: the queue is a forward-linked chain whose
// nodes are owned by the nodes (and cursors) before them.
#pragma once

#include <cstdint>
#include <memory>

#include "common/mutex.h"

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
    std::shared_ptr<Node> next;  // guarded by Shared::mu
    // Unlinks the chain iteratively: freeing a long chain recursively would
    // overflow the stack. A node being destroyed is reachable by no one.
    ~Node() {
      std::shared_ptr<Node> n = std::move(next);
      while (n && n.use_count() == 1) n = std::move(n->next);
    }
  };
  // The lock of the chain's links, shared by the queue and its cursors
  // (readers take it shared, so cursors never block each other).
  struct Shared {
    SharedMutex mu;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::shared_ptr<Node> tail_;  // last node pushed (a sentinel at first); guarded by shared_->mu
};

class DeleteCursor {
 public:
  DeleteCursor() = default;
  // The next unread operation, or null when the cursor has read all.
  const DeleteOperation* get() const {
    if (!at_) return nullptr;
    SharedLock lock(shared_->mu);
    next_ = at_->next;
    return next_ ? &next_->op : nullptr;
  }
  // Moves past the current operation (no effect when there is none).
  void advance() {
    if (!at_) return;
    std::shared_ptr<DeleteQueue::Node> n;
    {
      SharedLock lock(shared_->mu);
      n = at_->next;
    }
    if (n) at_ = std::move(n);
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
  DeleteCursor(std::shared_ptr<DeleteQueue::Shared> shared, std::shared_ptr<DeleteQueue::Node> at)
      : shared_(std::move(shared)), at_(std::move(at)) {}
  std::shared_ptr<DeleteQueue::Shared> shared_;
  std::shared_ptr<DeleteQueue::Node> at_;  // the last operation read (or the start sentinel)
  mutable std::shared_ptr<DeleteQueue::Node> next_;  // keeps get()'s result alive
};

}  // namespace quarnel
