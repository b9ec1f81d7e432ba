// FileWatcher: polls one file (the "meta.json" of a folder) and notifies
// subscribers when its content changes.
//
// The first subscription starts a thread named
// "thread-quarnel-meta-file-watcher". Every interval (500 ms by default) it
// reads the file and computes a CRC-32 over its lines (each line's bytes
// without its "\n" or "\r\n" terminator). When no checksum was recorded yet,
// or the checksum differs from the recorded one, it records it and
// broadcasts to the callbacks, waiting for them. So the first successful read
// always notifies, and rewriting identical content does not. A round in
// which the file cannot be read is skipped. Destroying the watcher stops and
// joins the thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/named_thread.h"
#include "directory/watch_event_router.h"

namespace quarnel {

inline constexpr std::chrono::milliseconds kMetaWatchInterval{500};

class FileWatcher {
 public:
  explicit FileWatcher(std::string path, std::chrono::milliseconds interval = kMetaWatchInterval);
  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // Fails with "Failed to spawn meta file watcher thread" when the thread
  // cannot be started.
  Result<WatchHandle> watch(WatchCallback cb);

 private:
  void Run();

  const std::string path_;
  const std::chrono::milliseconds interval_;
  WatchCallbackList callbacks_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool started_ = false;
  NamedThread thread_;
};

// The line checksum of a file's content; nullopt when it cannot be read.
std::optional<uint32_t> LineChecksumOfFile(const std::string& path);
uint32_t LineChecksum(std::string_view content);

}  // namespace quarnel
