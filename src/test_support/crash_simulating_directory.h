// CrashSimulatingDirectory: an in-memory directory that keeps, beside what
// the process sees, what a power loss would leave behind, so that a test can
// check that an index survives losing power at any moment.
//
// It models the least a file system promises:
// - a file's content is durable as it stood at its last fsync:
//   FileWriter::terminate() for a streamed file, the write of the temporary
//   file inside atomic_write(); data written or flushed since is lost;
// - a change of a directory entry (a file created by open_write, the rename
//   that ends atomic_write, a deletion) is durable only after the next
//   sync_directory(), which makes every entry of the (flat) folder durable.
// A power loss drops everything that is not durable: the folder returns to
// its durable entries, each file to its durable content.
//
// Every call that changes storage (open_write, flush, terminate,
// atomic_write, delete_file, sync_directory) is a step; an observer can be
// given the durable image after each one, that is, the index a power loss
// right after that step would leave.
//
// Locks live in memory, like advisory locks that die with their process;
// they are never files. Clones share the storage and the observer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "directory/directory.h"

namespace quarnel {

// The files a power loss would leave: path -> content.
using CrashImage = std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>, std::less<>>;

class CrashSimulatingDirectory final : public Directory {
 public:
  // An empty folder.
  CrashSimulatingDirectory();
  // A folder holding exactly `image`, all of it durable: the storage as a
  // machine finds it when it starts again after the power loss.
  static std::unique_ptr<CrashSimulatingDirectory> FromImage(const CrashImage& image);

  // What a power loss now would leave.
  CrashImage durable_image() const;
  // Drops every change not yet durable, as a power loss does. Writers still
  // open must not be used afterwards (their process is gone).
  void simulate_power_loss() const;

  // Called after every step with a description of the step ("terminate
  // meta.json", ...) and the durable image after it. It runs while the
  // directory is locked, so that no other step slips in between: it must
  // not call back into the directory. An empty function removes it.
  using StepObserver = std::function<void(std::string_view step, const CrashImage& image)>;
  void set_step_observer(StepObserver observer) const;
  // Steps taken so far.
  uint64_t steps() const;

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
  std::string debug_string() const override { return "CrashSimulatingDirectory"; }

  struct State;

 private:
  explicit CrashSimulatingDirectory(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace quarnel
