/*
 * Keeps a directory's files in memory as a map from path to an immutable, reference-counted byte
 * vector. A write never alters stored bytes: it builds a new vector and swaps the map's pointer
 * under the lock, so readers keep the version they opened. Streamed writers collect bytes in a
 * private buffer and publish it on flush or terminate, while atomic writes publish at once and
 * notify watchers of the meta file.
 */
#include "directory/ram_directory.h"

#include <map>

#include "common/mutex.h"
#include "directory/watch_event_router.h"

namespace quarnel {

using Content = std::shared_ptr<const std::vector<uint8_t>>;

struct RamDirectory::Inner {
  mutable SharedMutex mu;
  // The transparent comparator lets find() take a string_view without building a std::string.
  std::map<std::string, Content, std::less<>> files;
  WatchCallbackList callbacks;

  void Put(std::string_view path, std::vector<uint8_t> data) {
    // Built before the lock is taken, so mu is held only for the map update.
    auto content = std::make_shared<const std::vector<uint8_t>>(std::move(data));
    WriterLock l(mu);
    files[std::string(path)] = std::move(content);
  }
};

namespace {

class RamFileWriter final : public FileWriter {
 public:
  RamFileWriter(std::shared_ptr<RamDirectory::Inner> inner, std::string path)
      : inner_(std::move(inner)), path_(std::move(path)) {}
  ~RamFileWriter() override {
    // A writer dropped without terminate() leaves an incomplete file by
    // contract; flushing what it has cannot fail in memory.
    if (!terminated_ && dirty_) (void)flush();
  }

  Status write(const uint8_t* data, size_t len) override {
    if (terminated_) return Error::Io("write on a terminated file writer: " + path_);
    buf_.insert(buf_.end(), data, data + len);
    dirty_ = true;
    return OkStatus();
  }
  using ByteWriter::write;
  Status flush() override {
    if (terminated_) return OkStatus();
    // Copies the whole buffer, since later writes append to it: after writing 3 bytes, flushing,
    // writing 2 and flushing again, the file holds 3 and then 5 bytes.
    inner_->Put(path_, buf_);
    dirty_ = false;
    return OkStatus();
  }
  uint64_t written() const override { return buf_.size(); }
  Status terminate() override {
    if (terminated_) return Error::Io("file writer terminated twice: " + path_);
    // Moves the buffer out, so terminated_ must stop any later flush from replacing the file with
    // empty content.
    inner_->Put(path_, std::move(buf_));
    buf_.clear();
    terminated_ = true;
    return OkStatus();
  }

 private:
  std::shared_ptr<RamDirectory::Inner> inner_;
  std::string path_;
  std::vector<uint8_t> buf_;
  bool dirty_ = false;
  bool terminated_ = false;
};

}  // namespace

RamDirectory::RamDirectory() : inner_(std::make_shared<Inner>()) {}

Result<std::shared_ptr<const FileHandle>> RamDirectory::get_file_handle(
    std::string_view path) const {
  Content content;
  {
    SharedLock l(inner_->mu);
    auto it = inner_->files.find(path);
    if (it == inner_->files.end()) return FileDoesNotExistError(path);
    content = it->second;
  }
  // Needs no lock: the vector is const, and the handle shares its ownership, so the bytes outlive
  // a delete or overwrite.
  std::span<const uint8_t> view(content->data(), content->size());
  return std::shared_ptr<const FileHandle>(std::make_shared<OwnedBytesFileHandle>(
      OwnedBytes(std::shared_ptr<const void>(content, content.get()), view)));
}

Status RamDirectory::delete_file(std::string_view path) const {
  WriterLock l(inner_->mu);
  auto it = inner_->files.find(path);
  if (it == inner_->files.end()) return FileDoesNotExistError(path);
  inner_->files.erase(it);
  return OkStatus();
}

Result<bool> RamDirectory::exists(std::string_view path) const {
  SharedLock l(inner_->mu);
  return inner_->files.find(path) != inner_->files.end();
}

Result<WritePtr> RamDirectory::open_write(std::string_view path) const {
  {
    WriterLock l(inner_->mu);
    // Check and insert are one step under the writer lock, so of two racing openers only one
    // succeeds. The empty file is visible at once.
    auto [it, inserted] = inner_->files.try_emplace(
        std::string(path), std::make_shared<const std::vector<uint8_t>>());
    if (!inserted) return FileAlreadyExistsError(path);
  }
  return WritePtr(std::make_unique<RamFileWriter>(inner_, std::string(path)));
}

Result<std::vector<uint8_t>> RamDirectory::atomic_read(std::string_view path) const {
  SharedLock l(inner_->mu);
  auto it = inner_->files.find(path);
  if (it == inner_->files.end()) return FileDoesNotExistError(path);
  return *it->second;
}

Status RamDirectory::atomic_write(std::string_view path, std::span<const uint8_t> data) const {
  inner_->Put(path, std::vector<uint8_t>(data.begin(), data.end()));
  // Put has released mu by now, so subscribers can read the new content.
  if (path == kMetaFileName) {
    // The write itself has succeeded; a failing subscriber is not the
    // writer's error.
    auto waiter = inner_->callbacks.broadcast();
    if (waiter.ok()) (void)waiter->wait();
  }
  return OkStatus();
}

Result<WatchHandle> RamDirectory::watch(WatchCallback cb, const Executor& executor) const {
  return inner_->callbacks.subscribe(std::move(cb), executor);
}

std::unique_ptr<Directory> RamDirectory::clone() const {
  return std::unique_ptr<Directory>(new RamDirectory(inner_));
}

size_t RamDirectory::total_mem_usage() const {
  SharedLock l(inner_->mu);
  size_t n = 0;
  // Counts published content only, not writers' unflushed buffers or replaced versions that
  // readers still hold.
  for (const auto& kv : inner_->files) n += kv.second->size();
  return n;
}

}  // namespace quarnel
