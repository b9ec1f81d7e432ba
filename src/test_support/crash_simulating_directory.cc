/*
 * Models a folder as two maps from path to a shared inode, one for what the process sees and one
 * for what the last folder sync kept. Each inode carries two content snapshots in the same spirit,
 * so a content change goes through the inode and an entry change through the visible map. Writers
 * publish into their inode, sync_directory() copies the visible map over the durable one, and both
 * report through Step() while holding the state's mutex. Clones, writers and held locks share one
 * State by shared pointer, so it can outlive the directory object that made it.
 */
#include "test_support/crash_simulating_directory.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "directory/watch_event_router.h"

namespace quarnel {

namespace {

using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

Bytes EmptyBytes() { return std::make_shared<const std::vector<uint8_t>>(); }

// A file's storage, which a directory entry names. `data` is what readers
// see; `synced` what the last fsync made durable.
struct Inode {
  Bytes data = EmptyBytes();
  Bytes synced = EmptyBytes();
};
using InodePtr = std::shared_ptr<Inode>;
using Entries = std::map<std::string, InodePtr, std::less<>>;

}  // namespace

struct CrashSimulatingDirectory::State {
  mutable std::mutex mu;
  Entries visible;  // guarded by mu: the folder as the process sees it
  // Holds the same inode objects as visible where the entries agree, so an fsync through a writer
  // reaches a durable entry without another folder sync.
  Entries durable;  // guarded by mu: the folder as it stood at the last sync_directory()
  StepObserver observer;  // guarded by mu
  uint64_t steps = 0;     // guarded by mu

  std::condition_variable lock_released;
  std::set<std::string> held_locks;  // guarded by mu

  WatchCallbackList callbacks;

  CrashImage DurableImage() const {
    CrashImage image;
    for (const auto& [path, inode] : durable) image.emplace(path, inode->synced);
    return image;
  }

  // Counts a step and shows the observer its outcome. Requires mu.
  void Step(std::string_view what, std::string_view path) {
    ++steps;
    if (observer) observer(std::string(what) + " " + std::string(path), DurableImage());
  }
};

namespace {

// Keeps the file's whole content in buf_ and holds the inode itself, not its path, so a deletion
// or a rename over the path does not redirect an open writer.
class CrashSimulatingWriter final : public FileWriter {
 public:
  CrashSimulatingWriter(std::shared_ptr<CrashSimulatingDirectory::State> state, InodePtr inode,
                        std::string path)
      : state_(std::move(state)), inode_(std::move(inode)), path_(std::move(path)) {}

  Status write(const uint8_t* data, size_t len) override {
    if (terminated_) return Error::Io("write on a terminated file writer: " + path_);
    buf_.insert(buf_.end(), data, data + len);
    return OkStatus();
  }
  using ByteWriter::write;

  // Hands the buffered bytes to the file (readers see them), not to stable
  // storage.
  Status flush() override {
    // After terminate() buf_ is empty; publishing it here would wipe the file's content for
    // readers.
    if (terminated_) return OkStatus();
    std::lock_guard<std::mutex> l(state_->mu);
    // Publishes a copy of everything written so far, since buf_ goes on growing: "abc", flush,
    // "de", flush leaves readers "abcde".
    inode_->data = std::make_shared<const std::vector<uint8_t>>(buf_);
    state_->Step("flush", path_);
    return OkStatus();
  }
  uint64_t written() const override { return buf_.size(); }

  // Flush and fsync: the content becomes durable (its directory entry only
  // with the next sync_directory()).
  Status terminate() override {
    if (terminated_) return Error::Io("file writer terminated twice: " + path_);
    terminated_ = true;
    std::lock_guard<std::mutex> l(state_->mu);
    inode_->data = std::make_shared<const std::vector<uint8_t>>(std::move(buf_));
    // Set before Step(), so that the image the observer gets already has this fsync.
    inode_->synced = inode_->data;
    buf_.clear();
    state_->Step("terminate", path_);
    return OkStatus();
  }

 private:
  std::shared_ptr<CrashSimulatingDirectory::State> state_;
  InodePtr inode_;
  std::string path_;
  std::vector<uint8_t> buf_;
  bool terminated_ = false;
};

class HeldLock final : public DirectoryLock::Holder {
 public:
  HeldLock(std::shared_ptr<CrashSimulatingDirectory::State> state, std::string name)
      : state_(std::move(state)), name_(std::move(name)) {}
  ~HeldLock() override {
    {
      std::lock_guard<std::mutex> l(state_->mu);
      state_->held_locks.erase(name_);
    }
    // Waiters may want different lock names; waking just one could pick a waiter whose lock is
    // still held.
    state_->lock_released.notify_all();
  }

 private:
  std::shared_ptr<CrashSimulatingDirectory::State> state_;
  std::string name_;
};

}  // namespace

CrashSimulatingDirectory::CrashSimulatingDirectory() : state_(std::make_shared<State>()) {}

std::unique_ptr<CrashSimulatingDirectory> CrashSimulatingDirectory::FromImage(const CrashImage& image) {
  auto state = std::make_shared<State>();
  for (const auto& [path, content] : image) {
    auto inode = std::make_shared<Inode>(Inode{content, content});
    state->visible.emplace(path, inode);
    state->durable.emplace(path, std::move(inode));
  }
  return std::unique_ptr<CrashSimulatingDirectory>(new CrashSimulatingDirectory(std::move(state)));
}

CrashImage CrashSimulatingDirectory::durable_image() const {
  std::lock_guard<std::mutex> l(state_->mu);
  return state_->DurableImage();
}

void CrashSimulatingDirectory::simulate_power_loss() const {
  std::lock_guard<std::mutex> l(state_->mu);
  state_->visible = state_->durable;
  // visible now points to these same inodes, so this resets what readers see: a file flushed as
  // "abc" but never fsynced reads as empty.
  for (auto& [path, inode] : state_->durable) inode->data = inode->synced;
}

void CrashSimulatingDirectory::set_step_observer(StepObserver observer) const {
  std::lock_guard<std::mutex> l(state_->mu);
  state_->observer = std::move(observer);
}

uint64_t CrashSimulatingDirectory::steps() const {
  std::lock_guard<std::mutex> l(state_->mu);
  return state_->steps;
}

Result<std::shared_ptr<const FileHandle>> CrashSimulatingDirectory::get_file_handle(
    std::string_view path) const {
  Bytes content;
  {
    std::lock_guard<std::mutex> l(state_->mu);
    auto it = state_->visible.find(path);
    if (it == state_->visible.end()) return FileDoesNotExistError(path);
    content = it->second->data;
  }
  std::span<const uint8_t> view(content->data(), content->size());
  // The aliasing pointer makes the handle a co-owner of the snapshot, so view stays valid after
  // the file is rewritten or deleted.
  return std::shared_ptr<const FileHandle>(std::make_shared<OwnedBytesFileHandle>(
      OwnedBytes(std::shared_ptr<const void>(content, content.get()), view)));
}

Status CrashSimulatingDirectory::delete_file(std::string_view path) const {
  std::lock_guard<std::mutex> l(state_->mu);
  auto it = state_->visible.find(path);
  if (it == state_->visible.end()) return FileDoesNotExistError(path);
  state_->visible.erase(it);
  state_->Step("delete", path);
  return OkStatus();
}

Result<bool> CrashSimulatingDirectory::exists(std::string_view path) const {
  std::lock_guard<std::mutex> l(state_->mu);
  return state_->visible.find(path) != state_->visible.end();
}

Result<WritePtr> CrashSimulatingDirectory::open_write(std::string_view path) const {
  auto inode = std::make_shared<Inode>();
  {
    std::lock_guard<std::mutex> l(state_->mu);
    // An existing name fails here before Step(), so a refused open is not counted. On success the
    // file is visible and empty at once.
    if (!state_->visible.try_emplace(std::string(path), inode).second) return FileAlreadyExistsError(path);
    state_->Step("create", path);
  }
  return WritePtr(std::make_unique<CrashSimulatingWriter>(state_, std::move(inode), std::string(path)));
}

Result<std::vector<uint8_t>> CrashSimulatingDirectory::atomic_read(std::string_view path) const {
  std::lock_guard<std::mutex> l(state_->mu);
  auto it = state_->visible.find(path);
  if (it == state_->visible.end()) return FileDoesNotExistError(path);
  return *it->second->data;
}

Status CrashSimulatingDirectory::atomic_write(std::string_view path, std::span<const uint8_t> data) const {
  // A temporary file written and fsynced, then renamed onto `path`: the new
  // content is durable, the new entry is not yet.
  auto content = std::make_shared<const std::vector<uint8_t>>(data.begin(), data.end());
  {
    std::lock_guard<std::mutex> l(state_->mu);
    // Puts in a new inode instead of changing the old one, which durable may still name: after
    // "old" is synced and "new" written, a power loss gives "old" back.
    state_->visible[std::string(path)] = std::make_shared<Inode>(Inode{content, content});
    state_->Step("rename onto", path);
  }
  // mu is released by now, so a subscriber can read the directory from its callback.
  if (path == kMetaFileName) {
    // The write itself has succeeded; a failing subscriber is not the
    // writer's error.
    auto waiter = state_->callbacks.broadcast();
    if (waiter.ok()) (void)waiter->wait();
  }
  return OkStatus();
}

Status CrashSimulatingDirectory::sync_directory() const {
  std::lock_guard<std::mutex> l(state_->mu);
  // Copies inode pointers: a file whose writer is still open becomes a durable entry now, and its
  // later terminate() needs no further sync.
  state_->durable = state_->visible;
  state_->Step("sync", ".");
  return OkStatus();
}

Result<DirectoryLock> CrashSimulatingDirectory::acquire_lock(const Lock& lock) const {
  // As long as the generic lock-file protocol waits for a blocking lock.
  constexpr auto kMaxWait = std::chrono::seconds(10);
  std::unique_lock<std::mutex> l(state_->mu);
  auto free = [&] { return state_->held_locks.count(lock.filepath) == 0; };
  if (!free()) {
    // wait_for() gives up mu while waiting and returns the predicate's last result, so false means
    // the lock was still held at the timeout.
    if (!lock.is_blocking || !state_->lock_released.wait_for(l, kMaxWait, free)) return LockBusyError();
  }
  // mu has been held since the check succeeded, so no other caller can take the name in between.
  state_->held_locks.insert(lock.filepath);
  return DirectoryLock(std::make_unique<HeldLock>(state_, lock.filepath));
}

Result<WatchHandle> CrashSimulatingDirectory::watch(WatchCallback cb, const Executor& executor) const {
  return state_->callbacks.subscribe(std::move(cb), executor);
}

std::unique_ptr<Directory> CrashSimulatingDirectory::clone() const {
  return std::unique_ptr<Directory>(new CrashSimulatingDirectory(state_));
}

}  // namespace quarnel
