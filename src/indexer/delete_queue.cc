/*
 * Links pushed operations behind a shared tail node, which is also where new cursors start.
 */
#include "indexer/delete_queue.h"

#include "common/mutex.h"

namespace quarnel {

DeleteQueue::DeleteQueue() : tail_(std::make_shared<Node>()) {}

void DeleteQueue::push(DeleteOperation op) {
  auto node = std::make_shared<Node>();
  node->op = std::move(op);
  WriterLock lock(shared_->mu);
  // Must come before the move below, which empties node.
  tail_->next = node;
  tail_ = std::move(node);
}

DeleteCursor DeleteQueue::cursor() const {
  SharedLock lock(shared_->mu);
  return DeleteCursor(shared_, tail_);
}

}  // namespace quarnel
