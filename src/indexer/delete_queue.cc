#include "indexer/delete_queue.h"

namespace quarnel {

DeleteQueue::DeleteQueue() : tail_(std::make_shared<Node>()) {}

void DeleteQueue::push(DeleteOperation op) {
  std::lock_guard<std::mutex> lock(write_mu_);
  auto node = std::make_shared<Node>();
  node->op = std::move(op);
  std::shared_ptr<Node> old_tail;
  {
    std::lock_guard<std::mutex> tl(tail_mu_);
    old_tail = tail_;
    tail_ = node;
  }
  old_tail->next.store(std::move(node), std::memory_order_release);
}

DeleteCursor DeleteQueue::cursor() const {
  std::lock_guard<std::mutex> lock(tail_mu_);
  return DeleteCursor(tail_);
}

}  // namespace quarnel
