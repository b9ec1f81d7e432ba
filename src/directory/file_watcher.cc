#include "directory/file_watcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "common/crc32.h"
#include "common/mutex.h"
#include "directory/file_system.h"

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
    MutexLock g(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

std::shared_ptr<FileWatcher> FileWatcher::Shared(const std::string& path) {
  // Left to the process's end on purpose: a directory may outlive static
  // destruction.
  static auto* mu = new Mutex;
  static auto* watchers = new std::map<std::string, std::weak_ptr<FileWatcher>>;
  std::string key = CanonicalPath(path);
  MutexLock g(*mu);
  for (auto it = watchers->begin(); it != watchers->end();) {
    it = it->second.expired() ? watchers->erase(it) : std::next(it);
  }
  std::weak_ptr<FileWatcher>& slot = (*watchers)[key];
  std::shared_ptr<FileWatcher> watcher = slot.lock();
  if (!watcher) {
    watcher = std::make_shared<FileWatcher>(path);
    slot = watcher;
  }
  return watcher;
}

void FileWatcher::announce(std::string_view content) {
  {
    MutexLock g(mu_);
    recorded_ = LineChecksum(content);
  }
  auto waiter = callbacks_.broadcast();
  if (waiter.ok()) (void)waiter->wait();
}

Result<WatchHandle> FileWatcher::watch(WatchCallback cb, const Executor& executor) {
  // Subscribing and forgetting the recorded checksum happen together under
  // mu_, as a poll's comparison, broadcast and recording do: a subscriber is
  // either among a round's callbacks or makes the next round notify.
  MutexLock g(mu_);
  WatchHandle handle = callbacks_.subscribe(std::move(cb), executor);
  if (executor.is_inline()) return handle;  // announcements only: no poll
  recorded_.reset();
  if (!started_) {
    auto t = executor.Spawn("thread-quarnel-meta-file-watcher", [this] { Run(); });
    if (!t.ok()) return Error::System("Failed to spawn meta file watcher thread");
    thread_ = std::move(t).value();
    started_ = true;
  }
  return handle;
}

void FileWatcher::Run() {
  while (true) {
    {
      MutexLock g(mu_);
      if (stop_) return;
    }
    std::optional<uint32_t> current = LineChecksumOfFile(path_);
    std::optional<BroadcastWaiter> waiter;
    {
      MutexLock g(mu_);
      if (current && current != recorded_) {
        auto started = callbacks_.broadcast(/*include_inline=*/false);
        if (started.ok()) {
          waiter.emplace(std::move(started).value());
          recorded_ = current;
        }
      }
    }
    if (waiter) {
      // Wait for the callbacks, but give up waiting when the watcher is
      // being destroyed: a callback may itself drop the last handle on the
      // directory, whose destruction waits for this thread.
      while (!waiter->wait_for(std::chrono::milliseconds(20))) {
        MutexLock g(mu_);
        if (stop_) {
          waiter->detach();
          return;
        }
      }
      (void)waiter->wait();  // a failing callback is the callback's own business
    }
    MutexLock l(mu_);
    if (cv_.wait_for(mu_, interval_, [&]() QUARNEL_REQUIRES(mu_) { return stop_; })) return;
  }
}

}  // namespace quarnel
