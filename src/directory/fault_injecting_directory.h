// FaultInjectingDirectory: wraps a directory and makes chosen I/O calls fail,
// to prove that every failure leaves the index as its last successful
// commit. Each call of the kinds below counts as one step; a plan fails the
// Nth step (or the Nth and every later one) with an I/O error "Injected
// fault: <kind> <path>", before the call reaches the wrapped directory, so
// a failed step has no effect of its own.
//
// Locks and watches pass through untouched: they are not what is tested,
// and a lock file that could not be deleted would block every later writer.
// Clones share the plan, so the managed directory and the index writer see
// the same countdown.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "directory/directory.h"

namespace quarnel {

enum class FaultKind : uint32_t {
  kOpenRead = 1 << 0,   // get_file_handle / open_read
  kOpenWrite = 1 << 1,  // open_write
  kWrite = 1 << 2,      // FileWriter::write
  kFlush = 1 << 3,      // FileWriter::flush
  kSync = 1 << 4,       // FileWriter::terminate (flush + fsync) and sync_directory
  kRename = 1 << 5,     // atomic_write (temp file + rename)
  kDelete = 1 << 6,     // delete_file
};
inline constexpr uint32_t kAllFaultKinds = 0x7f;

class FaultPlan {
 public:
  // Fails the `nth` step (1-based) among the kinds in `mask`; with `sticky`,
  // every later step of those kinds fails too. nth = 0 fails nothing.
  void arm(uint64_t nth, uint32_t mask = kAllFaultKinds, bool sticky = false);
  void disarm() { arm(0); }
  // Steps seen since the last arm() (of the armed kinds).
  uint64_t steps() const { return steps_.load(); }
  // Whether any step has failed since the last arm().
  bool fired() const { return fired_.load(); }

  // Counts a step; an error when it must fail.
  Status step(FaultKind kind, std::string_view path);

 private:
  std::atomic<uint64_t> nth_{0};
  std::atomic<uint32_t> mask_{0};
  std::atomic<bool> sticky_{false};
  std::atomic<uint64_t> steps_{0};
  std::atomic<bool> fired_{false};
};

class FaultInjectingDirectory final : public Directory {
 public:
  FaultInjectingDirectory(std::shared_ptr<const Directory> inner, std::shared_ptr<FaultPlan> plan)
      : inner_(std::move(inner)), plan_(std::move(plan)) {}

  Result<std::shared_ptr<const FileHandle>> get_file_handle(std::string_view path) const override;
  Status delete_file(std::string_view path) const override;
  Result<bool> exists(std::string_view path) const override { return inner_->exists(path); }
  Result<WritePtr> open_write(std::string_view path) const override;
  Result<std::vector<uint8_t>> atomic_read(std::string_view path) const override;
  Status atomic_write(std::string_view path, std::span<const uint8_t> data) const override;
  using Directory::atomic_write;
  Status sync_directory() const override;
  Result<DirectoryLock> acquire_lock(const Lock& lock) const override { return inner_->acquire_lock(lock); }
  Result<WatchHandle> watch(WatchCallback cb, const Executor& executor = Executor()) const override {
    return inner_->watch(std::move(cb), executor);
  }
  std::unique_ptr<Directory> clone() const override {
    return std::make_unique<FaultInjectingDirectory>(inner_, plan_);
  }
  std::string debug_string() const override { return "FaultInjecting(" + inner_->debug_string() + ")"; }

 private:
  std::shared_ptr<const Directory> inner_;
  std::shared_ptr<FaultPlan> plan_;
};

}  // namespace quarnel
