#include "directory/mmap_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// WASI has neither file mapping nor file locks.
#ifndef __wasi__
#define QUARNEL_HAVE_FILE_MAPPING 1
#include <sys/file.h>
#include <sys/mman.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <set>
#include <unordered_map>

#include "common/mutex.h"
#include "directory/file_system.h"
#include "directory/file_watcher.h"

namespace quarnel {
namespace {

// What tells the file a map was made from apart from another one at the
// same path: a file replaced (renamed over, or deleted and written again)
// has another inode, one changed in place another size or modification
// time.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  time_t mtime_sec = 0;
  long mtime_nsec = 0;
  static FileIdentity Of(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  }
  bool operator==(const FileIdentity&) const = default;
};

// The bytes of a whole file in memory: a read-only map of it, or a buffer
// of the process that holds a copy.
struct MmapRegion {
  void* addr = nullptr;
  size_t len = 0;
  bool mapped = false;
  FileIdentity identity;
  ~MmapRegion() {
    if (addr == nullptr) return;
#ifdef QUARNEL_HAVE_FILE_MAPPING
    if (mapped) {
      ::munmap(addr, len);
      return;
    }
#endif
    std::free(addr);
  }
};

// Reads the `len` bytes of the open file `fd` into a new buffer (the caller
// frees it); nullptr with errno set on failure. A file that turns out
// shorter than `len` (truncated meanwhile) is an I/O error.
void* ReadWholeFile(int fd, size_t len) {
  auto* buf = static_cast<uint8_t*>(std::malloc(len));
  if (buf == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  size_t done = 0;
  while (done < len) {
    ssize_t n = ::pread(fd, buf + done, len - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      std::free(buf);
      errno = err;
      return nullptr;
    }
    done += static_cast<size_t>(n);
  }
  return buf;
}

#ifdef QUARNEL_HAVE_FILE_MAPPING
int AdviceFlag(MmapDirectory::Advice a) {
  switch (a) {
    case MmapDirectory::Advice::kNormal: return MADV_NORMAL;
    case MmapDirectory::Advice::kRandom: return MADV_RANDOM;
    case MmapDirectory::Advice::kSequential: return MADV_SEQUENTIAL;
    case MmapDirectory::Advice::kWillNeed: return MADV_WILLNEED;
    case MmapDirectory::Advice::kDontNeed: return MADV_DONTNEED;
  }
  return MADV_NORMAL;
}
#endif

// write() may take fewer bytes than asked, so this advances by what was taken until nothing is
// left: if a first call takes 60 of 100 bytes, a second one gets the other 40. A call interrupted
// by a signal is repeated; any other error stops with part of the data possibly written.
Status WriteAll(int fd, const uint8_t* data, size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::Io(ErrnoText(errno));
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return OkStatus();
}

// Buffered writer of a new file. terminate() flushes and fsyncs the file.
class MmapFileWriter final : public FileWriter {
 public:
  static constexpr size_t kBufferSize = 64 * 1024;

  MmapFileWriter(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
    buf_.reserve(kBufferSize);
  }
  ~MmapFileWriter() override {
    if (fd_ >= 0) {
      // Dropped without terminate(): the file is incomplete by contract, so
      // a failing flush changes nothing a caller could rely on.
      (void)FlushBuffer();
      ::close(fd_);
    }
  }

  Status write(const uint8_t* data, size_t len) override {
    if (fd_ < 0) return Error::Io("write on a terminated file writer: " + path_);
    // Keeps the bytes in order: what is buffered goes out before a chunk that does not fit. With
    // 60000 bytes buffered, 10000 more exceed 65536, so the 60000 are written and the 10000 start
    // a new buffer; a chunk of 70000 goes straight to the file after the flush.
    if (buf_.size() + len > kBufferSize) {
      RETURN_IF_ERROR(FlushBuffer());
      if (len >= kBufferSize) {
        RETURN_IF_ERROR(WriteAll(fd_, data, len));
        written_ += len;
        return OkStatus();
      }
    }
    buf_.insert(buf_.end(), data, data + len);
    written_ += len;
    return OkStatus();
  }
  using ByteWriter::write;

  Status flush() override {
    if (fd_ < 0) return OkStatus();
    return FlushBuffer();
  }
  uint64_t written() const override { return written_; }

  Status terminate() override {
    if (fd_ < 0) return Error::Io("file writer terminated twice: " + path_);
    // The file is closed even if the flush or the fsync failed, and the first error is returned.
    // Setting fd_ to -1 makes later writes fail and keeps the destructor from closing a descriptor
    // number that may since belong to another file.
    Status s = FlushBuffer();
    if (s.ok() && ::fsync(fd_) != 0) s = Error::Io(ErrnoText(errno));
    ::close(fd_);
    fd_ = -1;
    return s;
  }

 private:
  Status FlushBuffer() {
    if (buf_.empty()) return OkStatus();
    Status s = WriteAll(fd_, buf_.data(), buf_.size());
    buf_.clear();
    return s;
  }

  int fd_;
  std::string path_;
  std::vector<uint8_t> buf_;
  uint64_t written_ = 0;
};

#ifndef QUARNEL_HAVE_FILE_MAPPING
// The locks this process holds, by canonical path. A WASI build runs on one
// thread, so the set needs no lock of its own.
std::set<std::string>& HeldLocks() {
  static auto* held = new std::set<std::string>;  // outlives static destruction
  return *held;
}

class ProcessLockHolder final : public DirectoryLock::Holder {
 public:
  explicit ProcessLockHolder(std::string key) : key_(std::move(key)) {}
  ~ProcessLockHolder() override { HeldLocks().erase(key_); }

 private:
  std::string key_;
};
#endif

#ifdef QUARNEL_HAVE_FILE_MAPPING
class FlockHolder final : public DirectoryLock::Holder {
 public:
  explicit FlockHolder(int fd) : fd_(fd) {}
  ~FlockHolder() override { ::close(fd_); }  // closing the file releases the lock

 private:
  int fd_;
};
#endif

}  // namespace

struct MmapDirectory::Inner {
  // Declared first so it is destroyed last, after the watcher has stopped.
  struct TempDirRemover {
    std::string path;
    ~TempDirRemover() {
      if (!path.empty()) (void)RemoveTree(path);  // best effort, as for any temporary folder
    }
  } temp_dir;
  std::string root;
  std::optional<Advice> advice;
  Reading reading;
  mutable SharedMutex cache_mu;
  std::unordered_map<std::string, std::weak_ptr<const MmapRegion>> cache;
  // Shared with the other directories of this process over this folder, so
  // that a commit through any of them reaches the readers of all of them.
  std::shared_ptr<FileWatcher> watcher;

  Inner(std::string r, std::optional<Advice> a, Reading how)
      : root(std::move(r)), advice(a), reading(how) {
#ifndef QUARNEL_HAVE_FILE_MAPPING
    reading = Reading::kRead;
#endif
    watcher = FileWatcher::Shared(root + "/" + std::string(kMetaFileName));
  }
  ~Inner() { watcher.reset(); }

  void Evict(const std::string& path) {
    WriterLock l(cache_mu);
    cache.erase(path);
  }
};

Result<MmapDirectory> MmapDirectory::Open(const std::string& path, std::optional<Advice> advice,
                                          Reading reading) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return DirectoryDoesNotExistError(path);
    return CreateDirectoryIoError(path, ErrnoText(errno));
  }
  if (!S_ISDIR(st.st_mode)) return NotADirectoryError(path);
  std::string root = path;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return MmapDirectory(std::make_shared<Inner>(std::move(root), advice, reading));
}

Result<MmapDirectory> MmapDirectory::CreateFromTempdir(Reading reading) {
  std::string parent = TempFolder();
  auto folder = CreateUniqueFolder(parent, "quarnel-");
  if (!folder.ok()) return FailedToCreateTempDirError(parent + "/quarnel-XXXXXX");
  auto inner = std::make_shared<Inner>(std::move(folder).value(), std::nullopt, reading);
  inner->temp_dir.path = inner->root;
  return MmapDirectory(std::move(inner));
}

const std::string& MmapDirectory::root() const { return inner_->root; }

std::string MmapDirectory::full_path(std::string_view path) const {
  return inner_->root + "/" + std::string(path);
}

namespace {

std::shared_ptr<const FileHandle> HandleOver(std::shared_ptr<const MmapRegion> region) {
  std::span<const uint8_t> view(static_cast<const uint8_t*>(region->addr), region->len);
  return std::make_shared<OwnedBytesFileHandle>(
      OwnedBytes(std::shared_ptr<const void>(region, region.get()), view));
}

}  // namespace

Result<std::shared_ptr<const FileHandle>> MmapDirectory::get_file_handle(
    std::string_view path) const {
  std::string key(path);
  std::string full = full_path(path);
  // A cached map is reused only while it is a map of the file on disk now:
  // a file replaced or changed behind the directory's back is mapped anew
  // (so that an integrity check reads what is on disk), and a file deleted
  // behind its back is missing.
  struct stat st;
  if (::stat(full.c_str(), &st) != 0) {
    if (errno == ENOENT) return FileDoesNotExistError(path);
    return OpenReadIoError(path, ErrnoText(errno));
  }
  const FileIdentity on_disk = FileIdentity::Of(st);
  auto cached = [&]() -> std::shared_ptr<const MmapRegion> {
    auto it = inner_->cache.find(key);
    if (it == inner_->cache.end()) return nullptr;
    auto region = it->second.lock();
    return region && region->identity == on_disk ? region : nullptr;
  };
  {
    SharedLock l(inner_->cache_mu);
    if (auto region = cached()) return HandleOver(std::move(region));
  }
  WriterLock l(inner_->cache_mu);
  if (auto region = cached()) return HandleOver(std::move(region));
  int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return FileDoesNotExistError(path);
    return OpenReadIoError(path, ErrnoText(errno));
  }
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return OpenReadIoError(path, ErrnoText(err));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return OpenReadIoError(path, ErrnoText(EISDIR));
  }
  size_t len = static_cast<size_t>(st.st_size);
  if (len == 0) {
    ::close(fd);
    return std::shared_ptr<const FileHandle>(std::make_shared<OwnedBytesFileHandle>(OwnedBytes()));
  }
  auto region = std::make_shared<MmapRegion>();
  region->len = len;
  // The identity of what was loaded (the file may have changed since the
  // stat above).
  region->identity = FileIdentity::Of(st);
#ifdef QUARNEL_HAVE_FILE_MAPPING
  if (inner_->reading == Reading::kMap) {
    void* addr = ::mmap(nullptr, len, PROT_READ, MAP_SHARED, fd, 0);
    int err = errno;
    ::close(fd);
    if (addr == MAP_FAILED) return OpenReadIoError(path, ErrnoText(err));
    region->addr = addr;
    region->mapped = true;
    if (inner_->advice) ::madvise(addr, len, AdviceFlag(*inner_->advice));
  }
#endif
  if (!region->mapped) {
    region->addr = ReadWholeFile(fd, len);
    int err = errno;
    ::close(fd);
    if (region->addr == nullptr) return OpenReadIoError(path, ErrnoText(err));
  }
  // Drop the entries of maps nobody uses any more before adding this one.
  std::erase_if(inner_->cache, [](const auto& kv) { return kv.second.expired(); });
  inner_->cache[key] = region;
  return HandleOver(std::move(region));
}

Status MmapDirectory::delete_file(std::string_view path) const {
  std::string full = full_path(path);
  // Only the cache entry goes. Readers holding the map can go on, as the system keeps an unlinked
  // file's content while it is mapped.
  inner_->Evict(std::string(path));
  if (::unlink(full.c_str()) != 0) {
    if (errno == ENOENT) return FileDoesNotExistError(path);
    return Error::Io("The following IO error happened while deleting file '" + std::string(path) +
                     "': " + ErrnoText(errno));
  }
  return OkStatus();
}

Result<bool> MmapDirectory::exists(std::string_view path) const {
  struct stat st;
  if (::stat(full_path(path).c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return OpenReadIoError(path, ErrnoText(errno));
}

Result<WritePtr> MmapDirectory::open_write(std::string_view path) const {
  std::string full = full_path(path);
  // O_EXCL makes creation fail when the name is taken, so an existing file is never overwritten.
  // The process mask is applied to mode 0666.
  int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return FileAlreadyExistsError(path);
    return OpenWriteIoError(path, ErrnoText(errno));
  }
  inner_->Evict(std::string(path));
  return WritePtr(std::make_unique<MmapFileWriter>(fd, std::string(path)));
}

Result<std::vector<uint8_t>> MmapDirectory::atomic_read(std::string_view path) const {
  std::string full = full_path(path);
  int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return FileDoesNotExistError(path);
    return OpenReadIoError(path, ErrnoText(errno));
  }
  std::vector<uint8_t> out;
  uint8_t buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return OpenReadIoError(path, ErrnoText(err));
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

Status MmapDirectory::atomic_write(std::string_view path, std::span<const uint8_t> data) const {
  std::string full = full_path(path);
  size_t slash = full.rfind('/');
  if (slash == std::string::npos) {
    return Error::Io("invalid input: path '" + std::string(path) + "' has no parent folder");
  }
  std::string parent = full.substr(0, slash);
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = parent + "/.tmp" + RandomAlphanumeric(6);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return Error::Io(ErrnoText(errno));
  }
  if (fd < 0) return Error::Io("could not create a temporary file in " + parent);
  Status s = WriteAll(fd, data.data(), data.size());
  if (s.ok() && ::fsync(fd) != 0) s = Error::Io(ErrnoText(errno));
  ::close(fd);
  if (s.ok() && ::rename(tmp.c_str(), full.c_str()) != 0) s = Error::Io(ErrnoText(errno));
  if (!s.ok()) {
    ::unlink(tmp.c_str());
    return s;
  }
  inner_->Evict(std::string(path));
  // This process's readers follow its own commits at once, as with the
  // in-memory directory; other processes see them by polling.
  if (path == kMetaFileName) {
    inner_->watcher->announce(
        std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  }
  return OkStatus();
}

// Flushes the folder itself, which holds the names: fsync on a file covers its content, but not
// necessarily its new or renamed entry.
Status MmapDirectory::sync_directory() const {
  int fd = ::open(inner_->root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error::Io(ErrnoText(errno));
  Status s;
  if (::fsync(fd) != 0) s = Error::Io(ErrnoText(errno));
  ::close(fd);
  return s;
}

Result<DirectoryLock> MmapDirectory::acquire_lock(const Lock& lock) const {
#ifndef QUARNEL_HAVE_FILE_MAPPING
  // Without file locks the lock is held in this process only: lock files
  // left by native processes (flock never deletes them) must not read as
  // held, so the generic protocol of lock files does not fit.
  std::string key = CanonicalPath(full_path(lock.filepath));
  if (!HeldLocks().insert(key).second) return LockBusyError();
  return DirectoryLock(std::make_unique<ProcessLockHolder>(std::move(key)));
#else
  std::string full = full_path(lock.filepath);
  int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return LockIoError(ErrnoText(errno));
  int op = LOCK_EX | (lock.is_blocking ? 0 : LOCK_NB);
  while (::flock(fd, op) != 0) {
    int err = errno;
    if (err == EINTR) continue;
    ::close(fd);
    if (err == EWOULDBLOCK) return LockBusyError();
    return LockIoError(ErrnoText(err));
  }
  return DirectoryLock(std::make_unique<FlockHolder>(fd));
#endif
}

Result<WatchHandle> MmapDirectory::watch(WatchCallback cb, const Executor& executor) const {
  return inner_->watcher->watch(std::move(cb), executor);
}

std::unique_ptr<Directory> MmapDirectory::clone() const {
  return std::unique_ptr<Directory>(new MmapDirectory(inner_));
}

std::string MmapDirectory::debug_string() const { return "MmapDirectory(" + inner_->root + ")"; }

MmapDirectory::Reading MmapDirectory::reading() const { return inner_->reading; }

size_t MmapDirectory::num_cached_maps() const {
  SharedLock l(inner_->cache_mu);
  size_t n = 0;
  for (const auto& kv : inner_->cache) n += kv.second.expired() ? 0 : 1;
  return n;
}

}  // namespace quarnel
