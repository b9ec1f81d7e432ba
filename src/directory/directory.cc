/*
 * Default reading and locking for directories: a lock is a file whose exclusive creation through
 * open_write decides who holds it, and whose deletion by the returned guard lets a later attempt
 * succeed.
 */
#include "directory/directory.h"

#include <chrono>

namespace quarnel {

const Lock& IndexWriterLock() {
  static const Lock* lock = new Lock{".quarnel-writer.lock", false};
  return *lock;
}

const Lock& MetaLock() {
  static const Lock* lock = new Lock{".quarnel-meta.lock", true};
  return *lock;
}

Result<FileSlice> Directory::open_read(std::string_view path) const {
  ASSIGN_OR_RETURN(std::shared_ptr<const FileHandle> handle, get_file_handle(path));
  return FileSlice(std::move(handle));
}

Result<DirectoryLock> Directory::acquire_lock(const Lock& lock) const {
  return AcquireLockByCreatingFile(*this, lock);
}

namespace {

// Owns its own directory handle, a clone, so the guard can still delete the lock file after the
// caller's handle is gone.
class DeleteOnDrop final : public DirectoryLock::Holder {
 public:
  DeleteOnDrop(std::unique_ptr<Directory> dir, std::string path)
      : dir_(std::move(dir)), path_(std::move(path)) {}
  // A lock file that cannot be deleted (already gone, say) leaves nothing
  // to report to: the guard is being dropped.
  ~DeleteOnDrop() override { (void)dir_->delete_file(path_); }

 private:
  std::unique_ptr<Directory> dir_;
  std::string path_;
};

}  // namespace

Result<DirectoryLock> AcquireLockByCreatingFile(const Directory& dir, const Lock& lock) {
  constexpr int kMaxRetries = 100;
  constexpr auto kRetryDelay = std::chrono::milliseconds(100);
  for (int attempt = 0;; ++attempt) {
    auto writer = dir.open_write(lock.filepath);
    if (writer.ok()) {
      RETURN_IF_ERROR((*writer)->terminate());
      return DirectoryLock(std::make_unique<DeleteOnDrop>(dir.clone(), lock.filepath));
    }
    if (!IsFileAlreadyExists(writer.error())) return LockIoError(writer.error().message());
    // attempt starts at 0, so a blocking lock tries 101 times with 100 sleeps between, about 10
    // seconds, before it reports busy; a non-blocking one gives up on the first try.
    if (!lock.is_blocking || attempt >= kMaxRetries) return LockBusyError();
    SleepFor(kRetryDelay);
  }
}

}  // namespace quarnel
