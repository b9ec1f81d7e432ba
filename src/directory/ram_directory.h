// RamDirectory: a Directory held in memory, for indexes without a folder and
// for tests. All copies share one map from path to content behind a
// reader-writer lock; the data lives until the last copy is dropped.
//
// A streamed writer registers an empty file at open_write and replaces the
// entry with everything written so far each time it is flushed (terminate
// flushes). atomic_write of "meta.json" runs the watch callbacks and waits
// for them. Locks use the generic lock-file protocol of Directory.
#pragma once

#include <memory>

#include "directory/directory.h"

namespace quarnel {

class RamDirectory final : public Directory {
 public:
  RamDirectory();

  Result<std::shared_ptr<const FileHandle>> get_file_handle(std::string_view path) const override;
  Status delete_file(std::string_view path) const override;
  Result<bool> exists(std::string_view path) const override;
  Result<WritePtr> open_write(std::string_view path) const override;
  Result<std::vector<uint8_t>> atomic_read(std::string_view path) const override;
  Status atomic_write(std::string_view path, std::span<const uint8_t> data) const override;
  using Directory::atomic_write;
  Status sync_directory() const override { return OkStatus(); }
  Result<WatchHandle> watch(WatchCallback cb, const Executor& executor = Executor()) const override;
  std::unique_ptr<Directory> clone() const override;
  std::string debug_string() const override { return "RamDirectory"; }

  // Sum of the sizes of all files.
  size_t total_mem_usage() const;

  struct Inner;

 private:
  explicit RamDirectory(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<Inner> inner_;
};

}  // namespace quarnel
