#include "index/index_bytes.h"

#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "common/crc32.h"
#include "directory/ram_directory.h"
#include "index/index_meta.h"
#include "index/integrity.h"

namespace quarnel {

namespace {

constexpr char kMagic[8] = {'Q', 'R', 'N', 'L', 'I', 'D', 'X', '\0'};
constexpr uint32_t kVersion = 1;

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutU64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Error Malformed(std::string what) { return Error::DataCorruption("Malformed index bytes: " + what); }

// Reads the container front to back; every read checks the bytes left.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  size_t left() const { return bytes_.size() - pos_; }
  bool u32(uint32_t& v) { return fixed(v, 4); }
  bool u64(uint64_t& v) { return fixed(v, 8); }
  bool take(uint64_t n, std::span<const uint8_t>& out) {
    if (n > left()) return false;
    out = bytes_.subspan(pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return true;
  }

 private:
  template <typename T>
  bool fixed(T& v, int n) {
    if (left() < static_cast<size_t>(n)) return false;
    v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<T>(bytes_[pos_ + i]) << (8 * i);
    pos_ += n;
    return true;
  }
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

// A file name of the index: no folders, nothing hidden (the engine's own
// bookkeeping files begin with "."), nothing a folder would read otherwise.
bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name[0] == '.') return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

struct SnapshotFile {
  std::string name;
  std::vector<uint8_t> content;
};

// The files of the current commit, "meta.json" first. The meta lock keeps
// garbage collection from deleting any of them meanwhile.
Result<std::vector<SnapshotFile>> ReadCommitFiles(const Index& index) {
  ASSIGN_OR_RETURN(DirectoryLock lock, index.directory().acquire_lock(MetaLock()));
  const Directory& storage = index.directory().inner();
  std::vector<SnapshotFile> files;
  ASSIGN_OR_RETURN(std::vector<uint8_t> meta_bytes, storage.atomic_read(kMetaFileName));
  auto inventory = SegmentMetaInventory::Create();
  ASSIGN_OR_RETURN(IndexMeta meta,
                   IndexMeta::Parse(std::string_view(reinterpret_cast<const char*>(meta_bytes.data()),
                                                     meta_bytes.size()),
                                    *inventory));
  files.push_back({std::string(kMetaFileName), std::move(meta_bytes)});
  for (const SegmentMeta& segment : meta.segments) {
    for (const std::string& name : SegmentFilesOnDisk(segment)) {
      ASSIGN_OR_RETURN(std::vector<uint8_t> content, storage.atomic_read(name));
      files.push_back({name, std::move(content)});
    }
  }
  return files;
}

}  // namespace

Result<std::vector<uint8_t>> WriteIndexBytes(const Index& index) {
  ASSIGN_OR_RETURN(std::vector<SnapshotFile> files, ReadCommitFiles(index));

  std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
  PutU32(out, kVersion);
  PutU32(out, static_cast<uint32_t>(files.size()));
  for (const SnapshotFile& file : files) {
    PutU32(out, static_cast<uint32_t>(file.name.size()));
    out.insert(out.end(), file.name.begin(), file.name.end());
    PutU64(out, file.content.size());
    out.insert(out.end(), file.content.begin(), file.content.end());
  }
  PutU32(out, Crc32(std::span<const uint8_t>(out)));
  return out;
}

Result<Index> OpenIndexFromBytes(std::span<const uint8_t> bytes) {
  if (bytes.size() < sizeof kMagic + 12 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    return Malformed("not an index written by toBytes");
  }
  std::span<const uint8_t> body = bytes.first(bytes.size() - 4);
  Reader trailer(bytes.last(4));
  uint32_t stored_crc = 0;
  (void)trailer.u32(stored_crc);  // four bytes are there: checked above
  if (Crc32(body) != stored_crc) return Malformed("checksum mismatch");

  Reader in(body.subspan(sizeof kMagic));
  uint32_t version = 0, count = 0;
  (void)in.u32(version);  // twelve bytes follow the magic: checked above
  (void)in.u32(count);
  if (version != kVersion) return Malformed("version " + std::to_string(version) + " is not 1");
  std::vector<std::pair<std::string, std::span<const uint8_t>>> files;
  std::set<std::string, std::less<>> names;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t name_len = 0;
    uint64_t size = 0;
    std::span<const uint8_t> name_bytes, content;
    if (!in.u32(name_len) || !in.take(name_len, name_bytes) || !in.u64(size) || !in.take(size, content)) {
      return Malformed("file " + std::to_string(i) + " of " + std::to_string(count) + " is cut short");
    }
    std::string name(reinterpret_cast<const char*>(name_bytes.data()), name_bytes.size());
    if (!IsPlainFileName(name)) return Malformed("file " + std::to_string(i) + " has no plain file name");
    if (!names.insert(name).second) return Malformed("\"" + name + "\" appears twice");
    files.emplace_back(std::move(name), content);
  }
  if (in.left() != 0) return Malformed("bytes after the last file");
  if (!names.contains(kMetaFileName)) return Malformed("no meta.json");

  RamDirectory storage;
  std::vector<std::string> managed;
  for (const auto& [name, content] : files) {
    RETURN_IF_ERROR(storage.atomic_write(name, content));
    managed.push_back(name);
  }
  ASSIGN_OR_RETURN(Index index, Index::Open(storage.clone()));
  ASSIGN_OR_RETURN(std::vector<SegmentMeta> segments, index.searchable_segment_metas());
  for (const SegmentMeta& segment : segments) {
    for (const std::string& name : SegmentFilesOnDisk(segment)) {
      if (!names.contains(name)) return Malformed("meta.json names \"" + name + "\", which is missing");
    }
  }
  // Registered as the engine's own, so that a writer's garbage collection
  // deletes them once a merge or a new commit leaves them unused.
  RETURN_IF_ERROR(index.directory().register_files_as_managed(managed));
  return index;
}

}  // namespace quarnel
