#include "directory/mmap_directory.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <thread>

#include "common/named_thread.h"
#include "directory/file_watcher.h"
#include "directory/test_util.h"
#include "test_support/assertions.h"

namespace quarnel {
namespace {

using testing::RunInChild;
using testing::ToString;

MmapDirectory TempDir(MmapDirectory::Reading reading = MmapDirectory::kDefaultReading) {
  auto dir = MmapDirectory::CreateFromTempdir(reading);
  EXPECT_TRUE(dir.ok());
  return std::move(dir).value();
}

TEST(MmapDirectory, OpenRefusesMissingPathsAndFiles) {
  auto missing = MmapDirectory::Open("/nonexistent/quarnel/dir");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "Failed to open the directory: 'Directory does not exist: '/nonexistent/quarnel/dir'.'");
  MmapDirectory tmp = TempDir();
  ASSERT_TRUE(tmp.atomic_write("plain", std::string_view("x")).ok());
  std::string file = tmp.root() + "/plain";
  auto not_dir = MmapDirectory::Open(file);
  ASSERT_FALSE(not_dir.ok());
  EXPECT_EQ(not_dir.error().detail(), "Path exists but is not a directory: '" + file + "'.");
  auto ok = MmapDirectory::Open(tmp.root() + "/", MmapDirectory::Advice::kRandom);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->debug_string(), "MmapDirectory(" + tmp.root() + ")");
}

TEST(MmapDirectory, TempDirIsRemovedWithTheLastCopy) {
  std::string root;
  {
    MmapDirectory dir = TempDir();
    root = dir.root();
    auto copy = dir.clone();
    ASSERT_TRUE(dir.atomic_write("f", std::string_view("x")).ok());
    { MmapDirectory drop_me = std::move(dir); }
    // Moving dir into a block that ends at once drops one handle, but the clone still holds the
    // shared state, so the folder stays.
    EXPECT_TRUE(std::filesystem::exists(root));
  }
  EXPECT_FALSE(std::filesystem::exists(root));
}

constexpr MmapDirectory::Reading kReadings[] = {MmapDirectory::Reading::kMap,
                                                MmapDirectory::Reading::kRead};

TEST(MmapDirectory, MapsAreSharedThroughTheCacheAndFreedWithTheirReaders) {
  for (auto reading : kReadings) {
  SCOPED_TRACE(reading == MmapDirectory::Reading::kMap ? "map" : "read");
  MmapDirectory dir = TempDir(reading);
  ASSERT_TRUE(dir.atomic_write("seg.idx", std::string_view("0123456789")).ok());
  auto a = dir.open_read("seg.idx");
  auto b = dir.open_read("seg.idx");
  ASSERT_TRUE(a.ok() && b.ok());
  auto ba = a->read_bytes();
  auto bb = b->read_bytes();
  EXPECT_EQ(ba->data(), bb->data());  // one map for both readers
  EXPECT_EQ(dir.num_cached_maps(), 1u);
  OwnedBytes keep = ba->slice(2, 4);
  a = FileSlice();
  b = FileSlice();
  ba = OwnedBytes();
  bb = OwnedBytes();
  EXPECT_EQ(dir.num_cached_maps(), 1u);  // `keep` still points into the map
  // Deleting the file does not invalidate the bytes already mapped.
  ASSERT_TRUE(dir.delete_file("seg.idx").ok());
  EXPECT_EQ(keep.as_string_view(), "23");
  keep = OwnedBytes();
  EXPECT_EQ(dir.num_cached_maps(), 0u);
  }
}

// Files changed behind the directory's back: a map already handed out keeps
// its bytes, and a new read gets what is on disk now.
TEST(MmapDirectory, ACachedMapIsReusedOnlyWhileItMapsTheFileOnDisk) {
  struct Case {
    const char* name;
    std::function<void(const std::string& full)> change;
    std::optional<std::string> read_after;  // nothing: the file is missing
  };
  const std::vector<Case> cases = {
      {"renamed over",
       [](const std::string& full) {
         { std::ofstream(full + ".new") << "new content"; }
         std::filesystem::rename(full + ".new", full);
       },
       "new content"},
      {"deleted and written again",
       [](const std::string& full) {
         std::filesystem::remove(full);
         std::ofstream(full) << "abcdefghij";  // same size, another inode
       },
       "abcdefghij"},
      {"truncated in place",
       [](const std::string& full) { std::filesystem::resize_file(full, 4); },
       "0123"},
      {"deleted", [](const std::string& full) { std::filesystem::remove(full); }, std::nullopt},
  };
  for (auto reading : kReadings)
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (reading == MmapDirectory::Reading::kMap ? " (map)" : " (read)"));
    MmapDirectory dir = TempDir(reading);
    ASSERT_TRUE(dir.atomic_write("seg.store", std::string_view("0123456789")).ok());
    auto before = dir.open_read("seg.store");
    ASSERT_TRUE(before.ok());
    auto old_bytes = before->read_bytes();
    ASSERT_TRUE(old_bytes.ok());
    EXPECT_EQ(old_bytes->as_string_view().substr(0, 4), "0123");
    c.change(dir.root() + "/seg.store");
    auto after = dir.open_read("seg.store");
    if (!c.read_after) {
      ASSERT_FALSE(after.ok());
      EXPECT_TRUE(IsFileDoesNotExist(after.error()));
      continue;
    }
    ASSERT_TRUE(after.ok()) << after.error().message();
    EXPECT_EQ(after->read_bytes()->as_string_view(), *c.read_after);
    // An unchanged file is still served from the cache.
    auto again = dir.open_read("seg.store");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->read_bytes()->data(), after->read_bytes()->data());
  }
}

TEST(MmapDirectory, NewFilesGetPermissionsFromTheProcessMask) {
  MmapDirectory dir = TempDir();
  // The mask applies when the file is created, so it is set only around open_write: 0666 without
  // the bits of 022 is 0644. It belongs to the whole process and is put back at once.
  mode_t old = umask(022);
  auto w = dir.open_write("perm");
  umask(old);
  ASSERT_TRUE(w.ok());
  ASSERT_TRUE((*w)->terminate().ok());
  struct stat st;
  ASSERT_EQ(stat((dir.root() + "/perm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(MmapDirectory, WriterLockIsExclusiveAcrossProcesses) {
  MmapDirectory dir = TempDir();
  // Held by a child: the parent's non-blocking attempt is busy.
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    // The child opens the lock file after the fork, so the parent holds no copy of that descriptor
    // and the lock goes when the child exits.
    auto lock = dir.acquire_lock(IndexWriterLock());
    char c = lock.ok() ? 'L' : 'E';
    (void)!write(pipe_fds[1], &c, 1);
    char wait_byte;
    (void)!read(STDIN_FILENO, &wait_byte, 0);
    // Keeps the lock long enough for the parent to try it after reading 'L'.
    usleep(400 * 1000);
    _exit(0);
  }
  // With the parent's write end closed, the read below reports end of file instead of waiting for
  // ever if the child dies early.
  close(pipe_fds[1]);
  char c = 0;
  ASSERT_EQ(read(pipe_fds[0], &c, 1), 1);
  ASSERT_EQ(c, 'L');
  auto busy = dir.acquire_lock(IndexWriterLock());
  ASSERT_FALSE(busy.ok());
  EXPECT_TRUE(IsLockBusy(busy.error()));
  int status = 0;
  waitpid(pid, &status, 0);
  close(pipe_fds[0]);
  // Released by the child's exit.
  auto mine = dir.acquire_lock(IndexWriterLock());
  ASSERT_TRUE(mine.ok());
  // Held by the parent: the child's attempt is busy.
  int code = RunInChild([&] {
    auto lock = dir.acquire_lock(IndexWriterLock());
    // Exit code 1 means the lock was granted although the parent holds it, 2 that it failed for a
    // reason other than being busy.
    if (lock.ok()) return 1;
    return IsLockBusy(lock.error()) ? 0 : 2;
  });
  EXPECT_EQ(code, 0);
  // The lock file stays in place.
  EXPECT_TRUE(*dir.exists(".quarnel-writer.lock"));
}

TEST(MmapDirectory, BlockingMetaLockWaitsForAnotherProcess) {
  MmapDirectory dir = TempDir();
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    auto lock = dir.acquire_lock(MetaLock());
    char c = lock.ok() ? 'L' : 'E';
    (void)!write(pipe_fds[1], &c, 1);
    usleep(300 * 1000);
    c = 'R';  // sent just before the lock is released
    (void)!write(pipe_fds[1], &c, 1);
    // _exit() runs no destructors, so the lock is released explicitly.
    lock->reset();
    _exit(0);
  }
  close(pipe_fds[1]);
  char c = 0;
  ASSERT_EQ(read(pipe_fds[0], &c, 1), 1);
  ASSERT_EQ(c, 'L');
  // Unlike the writer lock, this one waits instead of reporting busy; the child keeps it for about
  // 300 ms after sending 'L'.
  auto lock = dir.acquire_lock(MetaLock());
  EXPECT_TRUE(lock.ok());
  // The acquisition only returned once the child had released it.
  ASSERT_EQ(read(pipe_fds[0], &c, 1), 1);
  EXPECT_EQ(c, 'R');
  close(pipe_fds[0]);
  waitpid(pid, nullptr, 0);
}

TEST(MmapDirectory, AtomicWriteSurvivesSigkillAtAnyMoment) {
  MmapDirectory dir = TempDir();
  // Two contents of different sizes, larger than one write call, so a torn
  // write would be visible as a mix or a truncation.
  const std::string a(300000, 'a');
  const std::string b = std::string(170000, 'b') + "end";
  // The file starts as a, and a child's first write (i = 0) is b, so finding b proves that a child
  // replaced it.
  ASSERT_TRUE(dir.atomic_write("meta.json", a).ok());
  std::mt19937 rng(1234);
  int replaced = 0;
  for (int round = 0; round < 40; ++round) {
    pid_t pid = fork();
    if (pid == 0) {
      // Loops until killed, so the child never reaches the parent's code below.
      for (uint64_t i = 0;; ++i) (void)dir.atomic_write("meta.json", (i % 2) ? a : b);
    }
    ASSERT_GT(pid, 0);
    // rng() % 20000 adds 0 to 19999, so the parent sleeps for 500 to 20499 microseconds and the
    // kills land at varied points of the write loop. The fixed seed repeats the same delays in
    // each run.
    std::this_thread::sleep_for(std::chrono::microseconds(500 + rng() % 20000));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    auto content = dir.atomic_read("meta.json");
    ASSERT_TRUE(content.ok());
    std::string s = ToString(*content);
    ASSERT_TRUE(s == a || s == b) << "round " << round << ": torn content of " << s.size() << " bytes";
    replaced += s == b;
  }
  EXPECT_GT(replaced, 0);  // the child did get to replace the file
  // Killed writers may leave temporary files behind, never a damaged target.
  for (const auto& entry : std::filesystem::directory_iterator(dir.root())) {
    std::string name = entry.path().filename();
    EXPECT_TRUE(name == "meta.json" || name.starts_with(".tmp")) << name;
  }
}

TEST(FileWatcher, NotifiesOnFirstReadThenOnlyOnChange) {
  MmapDirectory dir = TempDir();
  // Polling every 20 ms keeps the waits short: a quiet period of 200 ms spans about ten rounds.
  FileWatcher watcher(dir.root() + "/meta.json", std::chrono::milliseconds(20));
  std::atomic<int> calls{0};
  auto handle = watcher.watch([&] { ++calls; });
  ASSERT_TRUE(handle.ok());
  auto wait_for_calls = [&](int n) {
    // Gives up after 300 sleeps of 10 ms, about 3 seconds, and returns the count, so a missed call
    // shows up as a failed comparison.
    for (int i = 0; i < 300 && calls < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return calls.load();
  };
  auto quiet_period = [&] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); };

  quiet_period();
  EXPECT_EQ(calls, 0);  // nothing to read yet
  ASSERT_TRUE(dir.atomic_write("meta.json", std::string_view("{\n  \"a\": 1\n}\n")).ok());
  EXPECT_EQ(wait_for_calls(1), 1);
  // Identical content, and the same lines with other terminators: no change.
  ASSERT_TRUE(dir.atomic_write("meta.json", std::string_view("{\n  \"a\": 1\n}\n")).ok());
  ASSERT_TRUE(dir.atomic_write("meta.json", std::string_view("{\r\n  \"a\": 1\r\n}")).ok());
  quiet_period();
  EXPECT_EQ(calls, 1);
  // An unreadable round is skipped, and does not reset the record.
  ASSERT_TRUE(dir.delete_file("meta.json").ok());
  quiet_period();
  // The same content comes back after the gap. Had the missing file cleared the remembered state,
  // this would count as a first read and raise calls to 2.
  ASSERT_TRUE(dir.atomic_write("meta.json", std::string_view("{\n  \"a\": 1\n}\n")).ok());
  quiet_period();
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(dir.atomic_write("meta.json", std::string_view("{\n  \"a\": 2\n}\n")).ok());
  EXPECT_EQ(wait_for_calls(2), 2);
  quiet_period();
  EXPECT_EQ(calls, 2);
}

TEST(FileWatcher, LineChecksumIgnoresTerminators) {
  EXPECT_EQ(LineChecksum("a\nb\n"), LineChecksum("a\r\nb"));
  EXPECT_EQ(LineChecksum("a\nb"), LineChecksum("ab"));  // only line bytes count
  EXPECT_NE(LineChecksum("a\nb"), LineChecksum("a\nc"));
}

TEST(MmapDirectory, WatchRunsOnTheNamedWatcherThreadAndStopsWithTheDirectory) {
  // Declared outside the block because the callback refers to them for as long as the directory
  // may run it.
  std::atomic<int> calls{0};
  std::string callback_thread;
  {
    MmapDirectory dir = TempDir();
    ASSERT_TRUE(dir.atomic_write("meta.json", std::string_view("[]\n")).ok());
    auto handle = dir.watch([&] {
      callback_thread = CurrentThreadName();
      ++calls;
    });
    ASSERT_TRUE(handle.ok());
    auto names = LiveThreadNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "thread-quarnel-meta-file-watcher"), names.end());
    for (int i = 0; i < 300 && calls < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(calls, 1);
    // Polling and callbacks run on threads with different names.
    EXPECT_EQ(callback_thread, "watch-callbacks");
    // The change is picked up by the next 500 ms round.
    ASSERT_TRUE(dir.atomic_write("meta.json", std::string_view("[1]\n")).ok());
    for (int i = 0; i < 300 && calls < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(calls, 2);
  }
  // Looked up without waiting: leaving the block must already have ended the polling thread.
  auto names = LiveThreadNames();
  EXPECT_EQ(std::find(names.begin(), names.end(), "thread-quarnel-meta-file-watcher"), names.end());
}

// A write of meta.json through any directory of this process over a folder
// runs the callbacks of every directory over it before the write returns;
// the poll does not report that change again.
TEST(MmapDirectory, AMetaWriteReachesThisProcesssWatchersBeforeItReturns) {
  MmapDirectory first = TempDir();
  ASSERT_OK_AND_ASSIGN(MmapDirectory second, MmapDirectory::Open(first.root() + "/./"));
  ASSERT_TRUE(first.atomic_write("meta.json", std::string_view("[]\n")).ok());
  std::atomic<int> first_calls{0}, second_calls{0};
  auto first_handle = first.watch([&] { ++first_calls; });
  auto second_handle = second.watch([&] { ++second_calls; });
  ASSERT_TRUE(first_handle.ok() && second_handle.ok());
  // A round after a subscription notifies every subscriber (the first one
  // may be notified twice: once alone, once again after the second one
  // subscribed). Then the poll is quiet: the file does not change.
  for (int i = 0; i < 300 && (first_calls < 1 || second_calls < 1); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(first_calls, 1);
  ASSERT_EQ(second_calls, 1);
  std::this_thread::sleep_for(kMetaWatchInterval + std::chrono::milliseconds(200));
  const int first_base = first_calls;
  ASSERT_LE(first_base, 2);
  ASSERT_EQ(second_calls, 1);
  for (int round = 1; round <= 3; ++round) {
    MmapDirectory& through = round % 2 ? second : first;
    ASSERT_TRUE(through.atomic_write("meta.json", "[" + std::to_string(round) + "]\n").ok());
    EXPECT_EQ(first_calls, first_base + round);
    EXPECT_EQ(second_calls, 1 + round);
    // Other files are not announced.
    ASSERT_TRUE(through.atomic_write(".managed.json", std::string_view("[]")).ok());
    EXPECT_EQ(first_calls, first_base + round);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // one poll round
  EXPECT_EQ(first_calls, first_base + 3);
  EXPECT_EQ(second_calls, 4);
}

TEST(MmapDirectory, CallbackMayDropTheLastHandleOnTheDirectory) {
  // The callback owns the only directory handle; destroying the directory
  // from the callback thread must neither deadlock nor crash.
  auto dir = std::make_shared<std::unique_ptr<Directory>>(TempDir().clone());
  ASSERT_TRUE((*dir)->atomic_write("meta.json", std::string_view("[]\n")).ok());
  std::atomic<bool> dropped{false};
  // Two shared pointers refer to the one directory handle: dir, and the one inside holder, which
  // the callback clears. Whichever is cleared last destroys the directory.
  auto holder = std::make_shared<std::shared_ptr<std::unique_ptr<Directory>>>(dir);
  auto handle = (*dir)->watch([holder, &dropped] {
    holder->reset();
    dropped = true;
  });
  ASSERT_TRUE(handle.ok());
  dir.reset();
  for (int i = 0; i < 300 && !dropped; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(dropped);
  *handle = WatchHandle();
}

TEST(MmapDirectory, CallbackThreadMayReleaseTheLastHandleAfterTheCallbacks) {
  auto dir = std::make_shared<MmapDirectory>(TempDir());
  ASSERT_TRUE(dir->atomic_write("meta.json", std::string_view("[]\n")).ok());
  std::atomic<bool> entered{false};
  std::atomic<bool> go{false};
  // The callback captures dir by value and stays blocked until go is set, so its copy outlives the
  // test's own pointer.
  auto handle = dir->watch([keep = dir, &entered, &go] {
    entered = true;
    while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(handle.ok());
  for (int i = 0; i < 300 && !entered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(entered);
  // From now on only the running broadcast holds the directory.
  *handle = WatchHandle();
  dir.reset();
  // Once the callback returns, destroying its captures drops the last reference, so the directory
  // is torn down from the callback thread.
  go = true;
  // Counts both the polling and the callback thread, as each has to end even when the teardown
  // started on one of them.
  auto watcher_alive = [] {
    auto names = LiveThreadNames();
    return std::count(names.begin(), names.end(), "thread-quarnel-meta-file-watcher") +
           std::count(names.begin(), names.end(), "watch-callbacks");
  };
  for (int i = 0; i < 300 && watcher_alive() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(watcher_alive(), 0);
}

}  // namespace
}  // namespace quarnel
