/*
 * Exercises the managed directory over in-memory, memory-mapped and crash-simulating storage. Most
 * tests keep a handle to the storage beside the wrapped clone, so they can inspect or change files
 * behind the managed directory's back. Wrapping the same storage a second time shows what reached
 * the stored list, as opposed to the set in memory. The locking test uses a forwarding directory
 * that signals when a lock is requested.
 */
#include "directory/managed_directory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "directory/mmap_directory.h"
#include "directory/ram_directory.h"
#include "directory/test_util.h"
#include "test_support/crash_simulating_directory.h"

namespace quarnel {
namespace {

using testing::ToString;

// Goes through open_write and terminate, so on a managed directory the path is registered and the
// four body bytes are followed by a footer.
Status WriteSegmentFile(const Directory& dir, const std::string& path) {
  ASSIGN_OR_RETURN(WritePtr w, dir.open_write(path));
  RETURN_IF_ERROR(w->write(std::string_view("data")));
  return w->terminate();
}

// Forwards to `inner`, and tells when someone starts to acquire a lock.
class LockWatchingDirectory final : public Directory {
 public:
  // The flag is borrowed, not owned, and must outlive this directory and its clones.
  LockWatchingDirectory(std::unique_ptr<Directory> inner, std::atomic<bool>* lock_asked)
      : inner_(std::move(inner)), lock_asked_(lock_asked) {}

  Result<std::shared_ptr<const FileHandle>> get_file_handle(std::string_view path) const override {
    return inner_->get_file_handle(path);
  }
  Status delete_file(std::string_view path) const override { return inner_->delete_file(path); }
  Result<bool> exists(std::string_view path) const override { return inner_->exists(path); }
  Result<WritePtr> open_write(std::string_view path) const override { return inner_->open_write(path); }
  Result<std::vector<uint8_t>> atomic_read(std::string_view path) const override {
    return inner_->atomic_read(path);
  }
  Status atomic_write(std::string_view path, std::span<const uint8_t> data) const override {
    return inner_->atomic_write(path, data);
  }
  using Directory::atomic_write;
  Status sync_directory() const override { return inner_->sync_directory(); }
  Result<DirectoryLock> acquire_lock(const Lock& lock) const override {
    // Raised before the call that may block, so a test can see that a thread has reached the lock
    // while it is still waiting for it.
    lock_asked_->store(true);
    return inner_->acquire_lock(lock);
  }
  Result<WatchHandle> watch(WatchCallback cb, const Executor& executor = Executor()) const override {
    return inner_->watch(std::move(cb), executor);
  }
  std::unique_ptr<Directory> clone() const override {
    // The clone reports to the same flag.
    return std::make_unique<LockWatchingDirectory>(inner_->clone(), lock_asked_);
  }
  std::string debug_string() const override { return inner_->debug_string(); }

 private:
  std::unique_ptr<Directory> inner_;
  std::atomic<bool>* lock_asked_;
};

// While a collection waits for the meta lock (a reader holds it), files can
// still be registered: the collection does not hold the managed list then.
TEST(ManagedDirectory, RegistrationDoesNotWaitForACollectionWaitingOnTheMetaLock) {
  RamDirectory ram;
  std::atomic<bool> lock_asked{false};
  // Wraps a clone of ram, so ram itself reaches the same files and locks without raising the flag.
  auto managed = ManagedDirectory::Wrap(std::make_unique<LockWatchingDirectory>(ram.clone(), &lock_asked));
  ASSERT_TRUE(managed.ok());
  ASSERT_TRUE(WriteSegmentFile(*managed, "old.idx").ok());
  // Taken on ram directly, which leaves lock_asked false until the collector asks for the lock.
  auto reader_lock = ram.acquire_lock(MetaLock());
  ASSERT_TRUE(reader_lock.ok());

  std::optional<Result<GarbageCollectionResult>> collected;
  std::thread collector([&] {
    // "new.idx" is named as living before it exists, so the result is the same whether its
    // registration lands before or after the list is read.
    collected = managed->garbage_collect([] { return std::set<std::string>{"new.idx"}; });
  });
  while (!lock_asked.load()) std::this_thread::yield();
  // Run on another thread so that a registration stuck behind the collection shows up as a timeout
  // below and does not hang the test.
  auto registered = std::async(std::launch::async, [&] { return WriteSegmentFile(*managed, "new.idx"); });
  EXPECT_EQ(registered.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  // Lets the collector go on; join would otherwise wait forever, since the collector needs this
  // lock.
  reader_lock->reset();
  collector.join();
  EXPECT_TRUE(registered.get().ok());

  ASSERT_TRUE(collected.has_value() && collected->ok());
  EXPECT_EQ((*collected)->deleted_files, (std::vector<std::string>{"old.idx"}));
  EXPECT_EQ(managed->list_managed_files(), (std::set<std::string>{"new.idx"}));
  EXPECT_TRUE(*ram.exists("new.idx"));
}

TEST(ManagedDirectory, RegistersCreatedFilesButNeverDotFiles) {
  RamDirectory ram;
  auto managed = ManagedDirectory::Wrap(ram.clone());
  ASSERT_TRUE(managed.ok());
  // Wrapping only reads: the list file appears with the first registration.
  EXPECT_FALSE(*ram.exists(".managed.json"));
  ASSERT_TRUE(WriteSegmentFile(*managed, "a.idx").ok());
  ASSERT_TRUE(managed->atomic_write("meta.json", std::string_view("{}")).ok());
  // The write itself succeeds; only the registration is skipped, as the list below shows.
  ASSERT_TRUE(managed->atomic_write(".hidden", std::string_view("x")).ok());
  {
    // Lock requests pass straight to the wrapped directory, so the lock file does not enter the
    // list either.
    auto lock = managed->acquire_lock(IndexWriterLock());
    ASSERT_TRUE(lock.ok());
  }
  EXPECT_EQ(ToString(*ram.atomic_read(".managed.json")), "[\"a.idx\",\"meta.json\"]\n");
  EXPECT_EQ(managed->list_managed_files(), (std::set<std::string>{"a.idx", "meta.json"}));
  // A second wrap reads the set back.
  auto again = ManagedDirectory::Wrap(ram.clone());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->list_managed_files(), (std::set<std::string>{"a.idx", "meta.json"}));
}

TEST(ManagedDirectory, RegistersManyFilesInOneWrite) {
  CrashSimulatingDirectory storage;
  std::vector<std::string> steps;
  // Records the name of each storage step, which makes the number of list rewrites and folder
  // syncs countable.
  storage.set_step_observer([&](std::string_view step, const CrashImage&) { steps.emplace_back(step); });
  auto managed = ManagedDirectory::Wrap(storage.clone());
  ASSERT_TRUE(managed.ok());
  struct Case {
    std::vector<std::string> paths;
    std::vector<std::string> steps;  // of the registration
    std::string managed_json;        // afterwards
  };
  // The cases run in order on one directory and build on each other. The first adds three of four
  // names, as ".s.lock" is dropped. The second and third add nothing, so they touch no storage.
  // The fourth adds two new names with one rewrite and no sync, because the set was no longer
  // empty.
  const std::vector<Case> cases = {
      // The first registration also makes the new file's entry durable.
      {{"s.idx", "s.pos", ".s.lock", "s.term"},
       {"rename onto .managed.json", "sync ."},
       "[\"s.idx\",\"s.pos\",\"s.term\"]\n"},
      {{"s.pos", "s.idx"}, {}, "[\"s.idx\",\"s.pos\",\"s.term\"]\n"},
      {{".hidden"}, {}, "[\"s.idx\",\"s.pos\",\"s.term\"]\n"},
      {{"s.idx", "t.idx", "meta.json"},
       {"rename onto .managed.json"},
       "[\"meta.json\",\"s.idx\",\"s.pos\",\"s.term\",\"t.idx\"]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.managed_json);
    // Drops the steps of the previous case, so each comparison covers one registration.
    steps.clear();
    ASSERT_TRUE(managed->register_files_as_managed(c.paths).ok());
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(ToString(*storage.atomic_read(".managed.json")), c.managed_json);
  }
  // The observer refers to the local steps, which is destroyed before storage, so it is detached
  // first.
  storage.set_step_observer(nullptr);
}

TEST(ManagedDirectory, CorruptManagedFileIsDataCorruption) {
  RamDirectory ram;
  // The text breaks off after its fifth character, the comma, which is where the message below
  // places the error.
  ASSERT_TRUE(ram.atomic_write(".managed.json", std::string_view("[\"a\",")).ok());
  auto managed = ManagedDirectory::Wrap(ram.clone());
  ASSERT_FALSE(managed.ok());
  EXPECT_EQ(managed.error().message(),
            "Data corrupted: 'Data corruption (in file `.managed.json`): Managed file cannot be "
            "deserialized: EOF while parsing a value at line 1 column 5. .'");
  // Valid JSON this time, but the element is a number, so the check of each element's type rejects
  // it.
  ASSERT_TRUE(ram.atomic_write(".managed.json", std::string_view("[1]")).ok());
  EXPECT_FALSE(ManagedDirectory::Wrap(ram.clone()).ok());
}

TEST(ManagedDirectory, GarbageCollectionDeletesExactlyTheDeadManagedFiles) {
  // A real folder is needed here: the test depends on how unlink fails and on file locks.
  auto mmap = MmapDirectory::CreateFromTempdir();
  ASSERT_TRUE(mmap.ok());
  auto managed = ManagedDirectory::Wrap(mmap->clone());
  ASSERT_TRUE(managed.ok());
  for (const char* f : {"live.idx", "dead.idx", "gone.idx", "stuck.idx"}) {
    ASSERT_TRUE(WriteSegmentFile(*managed, f).ok());
  }
  ASSERT_TRUE(managed->atomic_write("meta.json", std::string_view("{}")).ok());
  // Not created through the managed directory: never touched.
  ASSERT_TRUE(mmap->atomic_write("user-notes.txt", std::string_view("mine")).ok());
  // Removed by hand: still counts as deleted and leaves the managed set.
  ASSERT_TRUE(mmap->delete_file("gone.idx").ok());
  // Cannot be deleted (now a non-empty folder): reported and kept managed.
  ASSERT_TRUE(mmap->delete_file("stuck.idx").ok());
  // Unlinking a folder fails with an error other than "does not exist", which is what sends the
  // name to the failed list.
  std::filesystem::create_directory(mmap->root() + "/stuck.idx");
  std::filesystem::create_directory(mmap->root() + "/stuck.idx/inner");

  int calls = 0;
  auto result = managed->garbage_collect([&] {
    ++calls;
    // The meta lock is held while the living set is taken.
    auto busy = mmap->acquire_lock(Lock{".quarnel-meta.lock", false});
    // The request inside the callback is non-blocking, so it fails at once; a blocking one would
    // wait for a lock that its own thread holds.
    EXPECT_FALSE(busy.ok());
    return std::set<std::string>{"live.idx", "meta.json"};
  });
  ASSERT_TRUE(result.ok()) << result.error().message();
  // The living set is computed once per collection, not once per file.
  EXPECT_EQ(calls, 1);
  // Sorted so that the comparison does not depend on the order of deletion.
  std::sort(result->deleted_files.begin(), result->deleted_files.end());
  EXPECT_EQ(result->deleted_files, (std::vector<std::string>{"dead.idx", "gone.idx"}));
  EXPECT_EQ(result->failed_to_delete_files, (std::vector<std::string>{"stuck.idx"}));
  EXPECT_FALSE(*mmap->exists("dead.idx"));
  EXPECT_TRUE(*mmap->exists("live.idx"));
  EXPECT_TRUE(*mmap->exists("user-notes.txt"));
  // ".managed.json" tells the truth, in memory and on disk.
  std::set<std::string> expected{"live.idx", "meta.json", "stuck.idx"};
  EXPECT_EQ(managed->list_managed_files(), expected);
  // A fresh wrap has its own set, read from disk, so this checks the stored list apart from the
  // one in memory.
  auto reread = ManagedDirectory::Wrap(mmap->clone());
  ASSERT_TRUE(reread.ok());
  EXPECT_EQ(reread->list_managed_files(), expected);
  // A later collection retries the failed file.
  std::filesystem::remove_all(mmap->root() + "/stuck.idx");
  // The folder is gone by now, so the retry finds nothing to delete; that counts as deleted, and
  // the name finally leaves the list.
  auto second = managed->garbage_collect([] { return std::set<std::string>{"live.idx", "meta.json"}; });
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->deleted_files, (std::vector<std::string>{"stuck.idx"}));
  EXPECT_EQ(ToString(*mmap->atomic_read(".managed.json")), "[\"live.idx\",\"meta.json\"]\n");
}

// Six threads register 15 files each through their own clones while also reading. A rewrite of the
// list from an outdated set would lose names, which the final comparison with a fresh wrap would
// reveal.
TEST(ManagedDirectory, ConcurrentRegistrationsAllReachTheManagedFile) {
  auto mmap = MmapDirectory::CreateFromTempdir();
  ASSERT_TRUE(mmap.ok());
  auto managed = ManagedDirectory::Wrap(mmap->clone());
  ASSERT_TRUE(managed.ok());
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      // Each clone shares the managed set and its lock with the original, so the threads contend
      // for one list.
      auto copy = managed->clone();
      for (int i = 0; i < 15; ++i) {
        // Names combine thread and round, from "t0_0" to "t5_14", so no two writes collide.
        // Failures go to an atomic counter that is checked after the join.
        if (!WriteSegmentFile(*copy, "t" + std::to_string(t) + "_" + std::to_string(i)).ok()) ++failures;
        // Readers of the same files at the same time.
        if (!copy->open_read("t" + std::to_string(t) + "_0").ok()) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  // 6 threads times 15 files give 90 distinct names.
  EXPECT_EQ(managed->list_managed_files().size(), 90u);
  auto reread = ManagedDirectory::Wrap(mmap->clone());
  ASSERT_TRUE(reread.ok());
  EXPECT_EQ(reread->list_managed_files(), managed->list_managed_files());
}

}  // namespace
}  // namespace quarnel
