// MmapDirectory: a Directory over a folder of the file system.
//
// Reads map each file read-only into memory once (Reading::kMap), or, where
// files cannot be mapped (WASI) and in the single-threaded build, read the
// whole file once into memory of the process (Reading::kRead); either way
// the bytes of a file are loaded once and shared by all
// readers through a cache of weakly held maps, so a map lives as long as some
// FileSlice or OwnedBytes still points into it. A cached map is handed out
// again only while the file at its path is still the one it maps (same
// inode, size and modification time); otherwise the file on disk is mapped
// anew, and a file deleted behind the directory's back is missing, whatever
// maps of it live on. Streamed writers create their
// file exclusively; atomic writes go to a temporary file that is flushed to
// stable storage and renamed over the target. Locks are advisory file locks
// (flock), exclusive between processes and between handles of one process.
// Watching starts one thread that polls "meta.json" (see FileWatcher); an
// atomic write of "meta.json" runs the watch callbacks of every directory of
// this process over the same folder before it returns. Copies share the
// cache; the watcher is shared by every directory over the folder and stops
// when the last of them is gone.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "directory/directory.h"

namespace quarnel {

class MmapDirectory final : public Directory {
 public:
  // Access-pattern hint applied to every new map.
  enum class Advice { kNormal, kRandom, kSequential, kWillNeed, kDontNeed };
  // How a file's bytes get into memory: mapped read-only (pages shared with
  // the system's file cache), or read with pread into a buffer of the
  // process. kMap stands for kRead where the platform cannot map files.
  enum class Reading { kMap, kRead };
#if defined(__wasi__) || defined(QUARNEL_SINGLE_THREADED)
  static constexpr Reading kDefaultReading = Reading::kRead;
#else
  static constexpr Reading kDefaultReading = Reading::kMap;
#endif

  // Opens an existing folder: "Directory does not exist" or "Path exists but
  // is not a directory" otherwise.
  static Result<MmapDirectory> Open(const std::string& path,
                                    std::optional<Advice> advice = std::nullopt,
                                    Reading reading = kDefaultReading);
  // A new empty folder under the system's temporary directory, removed with
  // its content when the last copy of the directory is dropped.
  static Result<MmapDirectory> CreateFromTempdir(Reading reading = kDefaultReading);

  const std::string& root() const;

  Result<std::shared_ptr<const FileHandle>> get_file_handle(std::string_view path) const override;
  Status delete_file(std::string_view path) const override;
  Result<bool> exists(std::string_view path) const override;
  Result<WritePtr> open_write(std::string_view path) const override;
  Result<std::vector<uint8_t>> atomic_read(std::string_view path) const override;
  Status atomic_write(std::string_view path, std::span<const uint8_t> data) const override;
  using Directory::atomic_write;
  Status sync_directory() const override;
  Result<DirectoryLock> acquire_lock(const Lock& lock) const override;
  Result<WatchHandle> watch(WatchCallback cb, const Executor& executor = Executor()) const override;
  std::unique_ptr<Directory> clone() const override;
  std::string debug_string() const override;

  // How this directory reads (kRead where kMap was asked for and the
  // platform cannot map files).
  Reading reading() const;
  // Number of live maps (or loaded files) in the cache (for tests and
  // diagnostics).
  size_t num_cached_maps() const;

 private:
  struct Inner;
  explicit MmapDirectory(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
  std::string full_path(std::string_view path) const;

  std::shared_ptr<Inner> inner_;
};

}  // namespace quarnel
