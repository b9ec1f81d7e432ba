// Behaviour common to every directory, run against each of them: in memory,
// crash-simulating, and on disk both mapping files and reading them into
// memory.
#include "directory/directory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/named_thread.h"
#include "directory/mmap_directory.h"
#include "directory/ram_directory.h"
#include "directory/test_util.h"
#include "test_support/crash_simulating_directory.h"

namespace quarnel {
namespace {

using testing::ToString;

std::unique_ptr<Directory> MakeDirectory(const std::string& kind) {
  if (kind == "ram") return std::make_unique<RamDirectory>();
  if (kind == "crash") return std::make_unique<CrashSimulatingDirectory>();
  // "mmap" has no branch of its own: a kind other than "ram", "crash" and "read" ends up mapping
  // files.
  const auto reading = kind == "read" ? MmapDirectory::Reading::kRead : MmapDirectory::Reading::kMap;
  auto dir = MmapDirectory::CreateFromTempdir(reading);
  EXPECT_TRUE(dir.ok());
  EXPECT_EQ(dir->reading(), reading);
  // The local handle dies here, so the tests depend on the clone alone keeping the temporary
  // storage usable.
  return dir->clone();
}

// gtest builds a new fixture for each test and kind, so tests can reuse names such as "meta.json"
// without seeing each other's files.
class DirectoryTest : public ::testing::TestWithParam<std::string> {
 protected:
  std::unique_ptr<Directory> dir_ = MakeDirectory(GetParam());
};

// Goes through open_read, not atomic_read, so it exercises the slice path. A failed open is
// recorded and yields "", which lets the test go on without touching a slice that is not there.
std::string ReadAll(const Directory& dir, const std::string& path) {
  auto slice = dir.open_read(path);
  EXPECT_TRUE(slice.ok()) << slice.error().message();
  if (!slice.ok()) return {};
  auto bytes = slice->read_bytes();
  EXPECT_TRUE(bytes.ok());
  return std::string(bytes->as_string_view());
}

TEST_P(DirectoryTest, StreamedWriteThenReadAndExclusiveCreation) {
  auto w = dir_->open_write("a.bin");
  ASSERT_TRUE(w.ok());
  std::string big(200000, 'x');  // larger than any write buffer
  ASSERT_TRUE((*w)->write(std::string_view("head")).ok());
  ASSERT_TRUE((*w)->write(big).ok());
  // 4 + 200000 = 200004, checked before terminate(): the count covers accepted bytes, whether or
  // not they have been flushed.
  EXPECT_EQ((*w)->written(), 4 + big.size());
  ASSERT_TRUE((*w)->terminate().ok());
  // Both late calls must fail and leave the file as it was, which the read after them checks.
  EXPECT_FALSE((*w)->write(std::string_view("late")).ok());
  EXPECT_FALSE((*w)->terminate().ok());
  EXPECT_EQ(ReadAll(*dir_, "a.bin"), "head" + big);

  // A finished file still blocks open_write. AcquireLockByCreatingFile depends on exactly this
  // error to tell a held lock from an I/O failure.
  auto again = dir_->open_write("a.bin");
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(IsFileAlreadyExists(again.error()));
  EXPECT_EQ(again.error().message(), "Failed to open file for write: 'File already exists: 'a.bin''");
}

TEST_P(DirectoryTest, EmptyFileReadsAsEmptySlice) {
  // mmap rejects a length of zero, so the mapping directory cannot handle this file like the
  // others.
  auto w = dir_->open_write("empty");
  ASSERT_TRUE(w.ok());
  ASSERT_TRUE((*w)->terminate().ok());
  auto slice = dir_->open_read("empty");
  ASSERT_TRUE(slice.ok());
  EXPECT_EQ(slice->len(), 0u);
  EXPECT_EQ(ReadAll(*dir_, "empty"), "");
}

TEST_P(DirectoryTest, MissingFilesExistsAndDelete) {
  auto r = dir_->open_read("nope");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(IsFileDoesNotExist(r.error()));
  EXPECT_EQ(r.error().message(), "Failed to open file for read: 'Files does not exist: nope'");
  // Reading and deleting must report a missing file with the same error as opening it, so callers
  // need one predicate for all three.
  auto ar = dir_->atomic_read("nope");
  ASSERT_FALSE(ar.ok());
  EXPECT_TRUE(IsFileDoesNotExist(ar.error()));
  auto d = dir_->delete_file("nope");
  ASSERT_FALSE(d.ok());
  EXPECT_TRUE(IsFileDoesNotExist(d.error()));

  EXPECT_FALSE(*dir_->exists("f"));
  ASSERT_TRUE(dir_->atomic_write("f", std::string_view("1")).ok());
  EXPECT_TRUE(*dir_->exists("f"));
  ASSERT_TRUE(dir_->delete_file("f").ok());
  EXPECT_FALSE(*dir_->exists("f"));
}

TEST_P(DirectoryTest, AtomicWriteReplacesAndOpenSlicesKeepTheirBytes) {
  ASSERT_TRUE(dir_->atomic_write("meta.json", std::string_view("old content")).ok());
  // Opened before the replacement but read only after it: a directory that overwrote the bytes in
  // place would fail here.
  auto before = dir_->open_read("meta.json");
  ASSERT_TRUE(before.ok());
  ASSERT_TRUE(dir_->atomic_write("meta.json", std::string_view("new")).ok());
  EXPECT_EQ(ToString(*dir_->atomic_read("meta.json")), "new");
  EXPECT_EQ(ReadAll(*dir_, "meta.json"), "new");
  // A slice taken before the replacement still reads the old bytes.
  EXPECT_EQ(before->read_bytes()->as_string_view(), "old content");
  EXPECT_TRUE(dir_->sync_directory().ok());
}

TEST_P(DirectoryTest, CopiesShareStorage) {
  auto copy = dir_->clone();
  ASSERT_TRUE(copy->atomic_write("shared", std::string_view("yes")).ok());
  EXPECT_EQ(ToString(*dir_->atomic_read("shared")), "yes");
}

TEST_P(DirectoryTest, NonBlockingLockIsExclusiveAndReleasedOnDrop) {
  auto first = dir_->acquire_lock(IndexWriterLock());
  ASSERT_TRUE(first.ok()) << first.error().message();
  // The second attempt comes from another handle, so it is busy only if the lock belongs to the
  // shared storage and not to the handle that took it.
  auto second = dir_->clone()->acquire_lock(IndexWriterLock());
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(IsLockBusy(second.error()));
  EXPECT_EQ(second.error().kind(), ErrorKind::kLockFailure);
  first->reset();
  auto third = dir_->acquire_lock(IndexWriterLock());
  EXPECT_TRUE(third.ok());
}

TEST_P(DirectoryTest, BlockingLockWaitsForTheHolder) {
  auto held = dir_->acquire_lock(MetaLock());
  ASSERT_TRUE(held.ok());
  std::atomic<bool> released{false};
  std::thread holder([&] {
    // With the generic protocol's 100 ms retries, the attempts near 0, 100 and 200 ms find the
    // lock held, and the one near 300 ms gets it.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    // Set before the reset. In the other order the main thread could take the lock and still read
    // false.
    released = true;
    held->reset();
  });
  auto waited = dir_->acquire_lock(MetaLock());
  EXPECT_TRUE(waited.ok());
  EXPECT_TRUE(released.load());
  holder.join();
}

INSTANTIATE_TEST_SUITE_P(Each, DirectoryTest, ::testing::Values("mmap", "read", "ram", "crash"));

TEST(RamDirectory, MetaWriteRunsLiveCallbacksBeforeReturning) {
  RamDirectory dir;
  std::atomic<int> calls{0};
  std::string thread_name;
  // thread_name is a plain string written on the callback's thread, so reading it below depends on
  // atomic_write waiting for the callbacks to finish.
  auto handle = dir.watch([&] {
    ++calls;
    thread_name = CurrentThreadName();
  });
  ASSERT_TRUE(handle.ok());
  ASSERT_TRUE(dir.atomic_write("other.json", std::string_view("x")).ok());
  EXPECT_EQ(calls, 0);
  ASSERT_TRUE(dir.atomic_write("meta.json", std::string_view("x")).ok());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(thread_name, "watch-callbacks");
  *handle = WatchHandle();  // unregisters
  ASSERT_TRUE(dir.atomic_write("meta.json", std::string_view("y")).ok());
  EXPECT_EQ(calls, 1);
}

TEST(RamDirectory, GenericLockFileIsVisibleWhileHeld) {
  RamDirectory dir;
  {
    // The inner scope ends the guard's life, and its destructor deletes the file, so the two
    // exists checks tie the file's presence to the lock being held.
    auto lock = dir.acquire_lock(IndexWriterLock());
    ASSERT_TRUE(lock.ok());
    EXPECT_TRUE(*dir.exists(".quarnel-writer.lock"));
  }
  EXPECT_FALSE(*dir.exists(".quarnel-writer.lock"));
  EXPECT_EQ(dir.debug_string(), "RamDirectory");
}

}  // namespace
}  // namespace quarnel
