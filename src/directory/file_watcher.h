// FileWatcher: polls one file (the "meta.json" of a folder) and notifies
// subscribers when its content changes.
//
// The first subscription with a threaded executor starts a thread named
// "thread-quarnel-meta-file-watcher". Every interval (500 ms by default) it
// reads the file and computes a CRC-32 over its lines (each line's bytes
// without its "\n" or "\r\n" terminator). When no checksum was recorded yet,
// or the checksum differs from the recorded one, it records it and
// broadcasts to the callbacks, waiting for them. So the first successful read
// always notifies, and rewriting identical content does not. A round in
// which the file cannot be read is skipped. Destroying the watcher stops and
// joins the thread.
//
// Polling is how other processes' changes arrive. A change made by this
// process is announced instead (announce(), from the directory's atomic
// write): the subscribers run before the write returns, so a reader of this
// process sees a commit of this process when the commit returns. For that
// the directories of one process over one folder share its watcher
// (Shared()). A subscription with an inline executor starts no thread and
// hears only of these announcements.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/executor.h"
#include "common/mutex.h"
#include "directory/watch_event_router.h"

namespace quarnel {

inline constexpr std::chrono::milliseconds kMetaWatchInterval{500};

class FileWatcher {
 public:
  explicit FileWatcher(std::string path, std::chrono::milliseconds interval = kMetaWatchInterval);
  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // The watcher of `path` shared by every caller of this process that names
  // the same file (through any path to its folder) while one of them holds
  // it; a new one otherwise.
  static std::shared_ptr<FileWatcher> Shared(const std::string& path);

  // Fails with "Failed to spawn meta file watcher thread" when the thread
  // cannot be started. The next round after a subscription notifies even if
  // the file has not changed, so a subscriber that read the file just
  // before subscribing misses no change made in between.
  Result<WatchHandle> watch(WatchCallback cb, const Executor& executor = Executor()) QUARNEL_EXCLUDES(mu_);

  // The file has just been replaced by this process with `content`: runs
  // the subscribers and waits for them (a failing one is its own business).
  // The poll then takes `content` as already notified.
  void announce(std::string_view content) QUARNEL_EXCLUDES(mu_);

 private:
  void Run() QUARNEL_EXCLUDES(mu_);

  const std::string path_;
  const std::chrono::milliseconds interval_;
  WatchCallbackList callbacks_;
  Mutex mu_;
  CondVar cv_;
  bool stop_ QUARNEL_GUARDED_BY(mu_) = false;
  bool started_ QUARNEL_GUARDED_BY(mu_) = false;
  // The checksum last notified.
  std::optional<uint32_t> recorded_ QUARNEL_GUARDED_BY(mu_);
  Task thread_;
};

// The line checksum of a file's content; nullopt when it cannot be read.
std::optional<uint32_t> LineChecksumOfFile(const std::string& path);
uint32_t LineChecksum(std::string_view content);

}  // namespace quarnel
