/*
 * Hashes a watched file on a background thread and broadcasts to the subscribers when the hash
 * changes. The first successful watch() starts Run(), which loops over a stop check, a read
 * through LineChecksumOfFile(), a possible broadcast and a timed sleep. mu_ guards stop_ and
 * started_; the destructor sets stop_, wakes the sleeper and joins.
 */
#include "directory/file_watcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/crc32.h"

namespace quarnel {

uint32_t LineChecksum(std::string_view content) {
  Crc32Hasher h;
  while (!content.empty()) {
    size_t nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    // A carriage return is dropped only before a newline: "a\r\nb\r" is hashed as "a" and then
    // "b\r".
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    h.update(line);
    if (nl == std::string_view::npos) break;
    content.remove_prefix(nl + 1);
  }
  return h.finalize();
}

std::optional<uint32_t> LineChecksumOfFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buf[16384];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return LineChecksum(content);
}

FileWatcher::FileWatcher(std::string path, std::chrono::milliseconds interval)
    : path_(std::move(path)), interval_(interval) {}

FileWatcher::~FileWatcher() {
  {
    // Setting the flag under mu_ keeps Run() from testing it just before and then missing the
    // notification, which would delay the join by up to an interval.
    std::lock_guard<std::mutex> g(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

Result<WatchHandle> FileWatcher::watch(WatchCallback cb) {
  // Subscribing comes first so that the new thread's first broadcast finds the callback. If
  // spawning fails, started_ stays false and a later call tries again.
  WatchHandle handle = callbacks_.subscribe(std::move(cb));
  std::lock_guard<std::mutex> g(mu_);
  if (!started_) {
    auto t = NamedThread::Spawn("thread-quarnel-meta-file-watcher", [this] { Run(); });
    if (!t.ok()) return Error::System("Failed to spawn meta file watcher thread");
    thread_ = std::move(t).value();
    started_ = true;
  }
  return handle;
}

void FileWatcher::Run() {
  std::optional<uint32_t> recorded;
  while (true) {
    {
      std::lock_guard<std::mutex> g(mu_);
      if (stop_) return;
    }
    std::optional<uint32_t> current = LineChecksumOfFile(path_);
    if (current && current != recorded) {
      auto waiter = callbacks_.broadcast();
      if (waiter.ok()) {
        // Recorded only after a successful broadcast, so a failed one is repeated next round.
        recorded = current;
        // Wait for the callbacks, but give up waiting when the watcher is
        // being destroyed: a callback may itself drop the last handle on the
        // directory, whose destruction waits for this thread.
        while (!waiter->wait_for(std::chrono::milliseconds(20))) {
          std::lock_guard<std::mutex> g(mu_);
          if (stop_) {
            waiter->detach();
            return;
          }
        }
        (void)waiter->wait();  // a failing callback is the callback's own business
      }
    }
    std::unique_lock<std::mutex> l(mu_);
    if (cv_.wait_for(l, interval_, [&] { return stop_; })) return;
  }
}

}  // namespace quarnel
