/*
 * Tests what cursors see, how long operations live, and pushing from several threads while one
 * reads. Targets are mostly null because the queue only carries them and never calls them.
 */
#include "indexer/delete_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quarnel {
namespace {

std::vector<uint64_t> Drain(DeleteCursor& c) {
  std::vector<uint64_t> out;
  while (const DeleteOperation* op = c.get()) {
    out.push_back(op->opstamp);
    c.advance();
  }
  return out;
}

TEST(DeleteQueue, CursorsAreIndependentAndSeeOnlyLaterOperations) {
  DeleteQueue q;
  q.push({1, nullptr});
  DeleteCursor a = q.cursor();  // starts after opstamp 1
  q.push({2, nullptr});
  q.push({3, nullptr});
  DeleteCursor b = a;  // a copy reads from the same place
  EXPECT_EQ(Drain(a), (std::vector<uint64_t>{2, 3}));
  q.push({4, nullptr});
  EXPECT_EQ(Drain(a), (std::vector<uint64_t>{4}));
  // Still at the start, b passes opstamp 2 and stops with 3 unread, since skip_to leaves an equal
  // opstamp in place.
  b.skip_to(3);
  EXPECT_EQ(Drain(b), (std::vector<uint64_t>{3, 4}));
  DeleteCursor fresh = q.cursor();
  EXPECT_EQ(fresh.get(), nullptr);
}

TEST(DeleteQueue, OperationsAreReleasedWhenNoCursorCanReachThem) {
  DeleteQueue q;
  auto weak_probe = std::make_shared<int>(0);
  std::weak_ptr<int> probe = weak_probe;
  {
    DeleteCursor c = q.cursor();
    // Tie the probe's life to the operation's target through an aliasing pointer.
    q.push({1, std::shared_ptr<const Weight>(weak_probe, nullptr)});
    // The queued operation is now the probe's only owner.
    weak_probe.reset();
    q.push({2, nullptr});
    EXPECT_FALSE(probe.expired());  // c can still read opstamp 1
    c.advance();
    // The first advance leaves the cursor on the node of opstamp 1, which still owns the probe;
    // this one moves off it and frees it.
    c.advance();
    EXPECT_TRUE(probe.expired());
  }
}

TEST(DeleteQueue, ALongUnreadChainIsFreedWithoutDeepRecursion) {
  auto q = std::make_unique<DeleteQueue>();
  DeleteCursor c = q->cursor();
  for (uint64_t i = 0; i < 1'000'000; ++i) q->push({i, nullptr});
  // The cursor still holds the start sentinel, and through it all the million nodes.
  q.reset();
  c = DeleteCursor();  // frees the whole chain at once
  SUCCEED();
}

TEST(DeleteQueue, ConcurrentPushersAndReaders) {
  DeleteQueue q;
  DeleteCursor reader = q.cursor();
  constexpr int kPerThread = 2000;
  std::vector<std::thread> pushers;
  std::atomic<uint64_t> next{0};
  for (int t = 0; t < 4; ++t) {
    pushers.emplace_back([&] {
      // Taking a number and pushing it are separate steps, so opstamps can arrive out of order;
      // the reader therefore counts 8000 operations without checking their order.
      for (int i = 0; i < kPerThread; ++i) q.push({next.fetch_add(1), nullptr});
    });
  }
  size_t seen = 0;
  while (seen < 4 * kPerThread) {
    if (reader.get()) {
      reader.advance();
      ++seen;
    }
  }
  for (auto& p : pushers) p.join();
  EXPECT_EQ(reader.get(), nullptr);
}

}  // namespace
}  // namespace quarnel
