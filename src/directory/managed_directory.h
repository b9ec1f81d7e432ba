// ManagedDirectory: the Directory an index works through. It wraps a storage
// directory and keeps the set of files the engine created (".managed.json"),
// so that garbage collection deletes exactly the engine's files that are no
// longer used and never anything else in the folder.
//
// - open_write registers the path, then returns a writer that appends the
//   checksummed footer on terminate();
// - atomic_write registers the path, then writes through;
// - open_read checks the footer and returns the body without it;
// - everything else passes through to the wrapped directory.
// Paths whose name begins with "." (lock files, ".managed.json", temporary
// files) are never managed. Copies share the managed set.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "directory/directory.h"

namespace quarnel {

struct GarbageCollectionResult {
  std::vector<std::string> deleted_files;
  std::vector<std::string> failed_to_delete_files;
};

class ManagedDirectory final : public Directory {
 public:
  // Reads ".managed.json" (a missing file means an empty set; an unreadable
  // one is a data-corruption error on that file).
  static Result<ManagedDirectory> Wrap(std::unique_ptr<Directory> directory);

  // Deletes the managed files that are not in the set returned by
  // `living_files`, which is evaluated while the meta lock is held (so a
  // reader loading "meta.json" and opening its segments cannot see files
  // vanish in between). A file already gone counts as deleted; a file that
  // cannot be deleted is reported in failed_to_delete_files and stays
  // managed. Fails, deleting nothing, when the meta lock cannot be taken.
  // The managed set's lock is taken only once the meta lock is held, so
  // registrations go on while the collection waits for the meta lock.
  // `living_files` runs under the managed set's read lock and must not call
  // back into this directory's registration or listing.
  Result<GarbageCollectionResult> garbage_collect(
      const std::function<std::set<std::string>()>& living_files) const;

  // Adds `path` to the managed set (no-op for names beginning with ".").
  Status register_file_as_managed(std::string_view path) const;
  // Adds every path at once: one rewrite of ".managed.json" for all of them
  // (a segment's component files, say), none when all are managed already.
  Status register_files_as_managed(const std::vector<std::string>& paths) const;
  std::set<std::string> list_managed_files() const;
  // Recomputes the CRC of a footer-terminated file and compares it.
  Result<bool> validate_checksum(std::string_view path) const;
  const Directory& inner() const { return *directory_; }

  Result<std::shared_ptr<const FileHandle>> get_file_handle(std::string_view path) const override {
    return directory_->get_file_handle(path);
  }
  Result<FileSlice> open_read(std::string_view path) const override;
  Status delete_file(std::string_view path) const override { return directory_->delete_file(path); }
  Result<bool> exists(std::string_view path) const override { return directory_->exists(path); }
  Result<WritePtr> open_write(std::string_view path) const override;
  Result<std::vector<uint8_t>> atomic_read(std::string_view path) const override {
    return directory_->atomic_read(path);
  }
  Status atomic_write(std::string_view path, std::span<const uint8_t> data) const override;
  using Directory::atomic_write;
  Status sync_directory() const override { return directory_->sync_directory(); }
  Result<DirectoryLock> acquire_lock(const Lock& lock) const override {
    return directory_->acquire_lock(lock);
  }
  Result<WatchHandle> watch(WatchCallback cb, const Executor& executor = Executor()) const override {
    return directory_->watch(std::move(cb), executor);
  }
  std::unique_ptr<Directory> clone() const override;
  std::string debug_string() const override {
    return "ManagedDirectory(" + directory_->debug_string() + ")";
  }

 private:
  struct State;
  ManagedDirectory(std::shared_ptr<const Directory> directory, std::shared_ptr<State> state)
      : directory_(std::move(directory)), state_(std::move(state)) {}
  Status SaveManagedFiles(const std::set<std::string>& files) const;

  std::shared_ptr<const Directory> directory_;
  std::shared_ptr<State> state_;
};

}  // namespace quarnel
