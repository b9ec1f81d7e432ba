// Directory: the storage of an index as a flat namespace of files, with
// whole-file atomic writes, append-only streamed writes (FileWriter),
// zero-copy reads (FileHandle / FileSlice), advisory locks and notification
// when "meta.json" changes.
//
// All operations are const: a Directory object is a handle to shared
// storage, and clone() returns another handle to the same storage. Handles
// may be used from several threads at once.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/executor.h"
#include "common/file_slice.h"
#include "common/io.h"
#include "common/result.h"
#include "directory/directory_error.h"

namespace quarnel {

// A lock file and whether acquiring it waits for the current holder.
struct Lock {
  std::string filepath;
  bool is_blocking = false;
};

// At most one index writer per index (fails at once when held).
const Lock& IndexWriterLock();  // ".quarnel-writer.lock", non-blocking
// Serializes metadata loads against commits and garbage collection.
const Lock& MetaLock();  // ".quarnel-meta.lock", blocking

inline constexpr std::string_view kMetaFileName = "meta.json";
inline constexpr std::string_view kManagedFileName = ".managed.json";

// A held lock. The lock is released when the guard is destroyed (or reset).
class DirectoryLock {
 public:
  class Holder {
   public:
    virtual ~Holder() = default;
  };
  DirectoryLock() = default;
  explicit DirectoryLock(std::unique_ptr<Holder> holder) : holder_(std::move(holder)) {}
  bool held() const { return holder_ != nullptr; }
  void reset() { holder_.reset(); }

 private:
  std::unique_ptr<Holder> holder_;
};

// Called after "meta.json" changed: on a thread of the directory's own, or,
// for an inline subscription, on the thread of this process that replaced it.
using WatchCallback = std::function<void()>;

// Keeps a watch callback registered; dropping the last copy unregisters it.
class WatchHandle {
 public:
  WatchHandle() = default;
  explicit WatchHandle(std::shared_ptr<const WatchCallback> cb) : cb_(std::move(cb)) {}
  bool empty() const { return cb_ == nullptr; }

 private:
  std::shared_ptr<const WatchCallback> cb_;
};

// The writer of a new file: a ByteWriter plus terminate(), which finishes
// the file (flushes, makes it durable, and for segment files appends the
// footer). terminate() must be called exactly once; writes after it fail. A
// writer destroyed without terminate() leaves an incomplete file behind.
class FileWriter : public ByteWriter {
 public:
  virtual Status terminate() = 0;
};
using WritePtr = std::unique_ptr<FileWriter>;

class Directory {
 public:
  virtual ~Directory() = default;

  // A shared handle for reading `path`.
  virtual Result<std::shared_ptr<const FileHandle>> get_file_handle(std::string_view path) const = 0;
  // A FileSlice over the whole file.
  virtual Result<FileSlice> open_read(std::string_view path) const;
  // Removes the file; a missing file is a FileDoesNotExist error.
  virtual Status delete_file(std::string_view path) const = 0;
  virtual Result<bool> exists(std::string_view path) const = 0;
  // A writer for a new file; fails with FileAlreadyExists when `path` exists.
  virtual Result<WritePtr> open_write(std::string_view path) const = 0;
  // The whole content of the file.
  virtual Result<std::vector<uint8_t>> atomic_read(std::string_view path) const = 0;
  // Replaces the content of the file at once: readers see the old or the
  // new content, never a mix. The new content is durable when this returns;
  // the replacement itself only after the next sync_directory().
  virtual Status atomic_write(std::string_view path, std::span<const uint8_t> data) const = 0;
  Status atomic_write(std::string_view path, std::string_view data) const {
    return atomic_write(path, std::span<const uint8_t>(
                                  reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  }
  // Makes creations, renames and deletions durable.
  virtual Status sync_directory() const = 0;
  // Takes `lock`; the default is the generic protocol (see
  // AcquireLockByCreatingFile).
  virtual Result<DirectoryLock> acquire_lock(const Lock& lock) const;
  // Subscribes `cb` to changes of "meta.json". With an inline `executor`
  // the subscription starts no thread: `cb` hears only of this process's
  // own replacements of meta.json, and runs on the thread that made them,
  // before the write returns.
  virtual Result<WatchHandle> watch(WatchCallback cb, const Executor& executor = Executor()) const = 0;
  // Another handle on the same storage.
  virtual std::unique_ptr<Directory> clone() const = 0;
  virtual std::string debug_string() const = 0;
};

// The generic lock protocol for directories without file locks: the lock is
// a file created with open_write and deleted when the guard is dropped. A
// blocking lock retries every 100 ms, at most 100 times; a busy non-blocking
// lock, or a blocking one still busy after the retries, fails as busy.
Result<DirectoryLock> AcquireLockByCreatingFile(const Directory& dir, const Lock& lock);

}  // namespace quarnel
