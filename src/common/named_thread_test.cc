/*
 * Follows named threads from Spawn to their end, checking the full name in the registry, the
 * shortened one in the operating system and the join on destruction.
 */
#include "common/named_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace quarnel {
namespace {

TEST(NamedThread, FullNameInOurRecordsAndFifteenBytesInTheOs) {
  const std::string name = "thread-quarnel-meta-file-watcher";
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::string seen_full;
  char os_name[64] = {};
  // The body captures locals by reference; t is declared after them, so it is destroyed, and its
  // thread joined, first.
  auto t = NamedThread::Spawn(name, [&] {
    seen_full = CurrentThreadName();
    pthread_getname_np(pthread_self(), os_name, sizeof os_name);
    // Keeps the thread running until release is set, so its registry entry can be observed.
    std::unique_lock<std::mutex> l(mu);
    cv.wait(l, [&] { return release; });
  });
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->name(), name);
  // While it runs, the registry lists its full name.
  bool listed = false;
  // Spawn registers the name before starting the thread, so the first pass should find it; the
  // bound stops a failing test from looping forever.
  for (int i = 0; i < 1000 && !listed; ++i) {
    auto names = LiveThreadNames();
    listed = std::find(names.begin(), names.end(), name) != names.end();
    if (!listed) std::this_thread::yield();
  }
  EXPECT_TRUE(listed);
  {
    std::lock_guard<std::mutex> l(mu);
    release = true;
  }
  cv.notify_all();
  // After the join, seen_full and os_name can be read without a lock, and the thread has already
  // erased its registry entry.
  t->join();
  EXPECT_EQ(seen_full, name);
  EXPECT_EQ(std::string(os_name), "thread-quarnel-");
  auto names = LiveThreadNames();
  EXPECT_EQ(std::find(names.begin(), names.end(), name), names.end());
  EXPECT_EQ(CurrentThreadName(), "");
}

TEST(NamedThread, OsNameCutsAtCharacterBoundary) {
  EXPECT_EQ(OsThreadName("short"), "short");
  EXPECT_EQ(OsThreadName("exactly15bytes!"), "exactly15bytes!");
  // 14 ASCII bytes then a 2-byte character: byte 15 would split it.
  EXPECT_EQ(OsThreadName("abcdefghijklmn\xC3\xA9xyz"), "abcdefghijklmn");
}

TEST(NamedThread, DestructorJoins) {
  std::atomic<bool> ran{false};
  {
    auto t = NamedThread::Spawn("worker", [&] { ran = true; });
    ASSERT_TRUE(t.ok());
  }
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace quarnel
