/*
 * Packs the files of one commit into a single checksummed byte array and rebuilds an in-memory
 * index from such an array. Writing parses the meta file to learn the segment file names, then
 * appends the meta file followed by those files. Reading goes in stages: checksum, version, file
 * table, then a RamDirectory opened as an index whose metas are compared with the names found.
 * AppendFile and the reading loop share one framing and have to change together.
 */
#include "index/index_bytes.h"

#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "common/crc32.h"
#include "common/io.h"
#include "directory/ram_directory.h"
#include "index/index_meta.h"
#include "index/integrity.h"

namespace quarnel {

namespace {

// The closing zero byte belongs to the magic: sizeof kMagic is 8, and that size is used for
// writing, comparing and skipping it.
constexpr char kMagic[8] = {'Q', 'R', 'N', 'L', 'I', 'D', 'X', '\0'};
constexpr uint32_t kVersion = 1;

Error Malformed(std::string what) { return Error::DataCorruption("Malformed index bytes: " + what); }

// Reads the container front to back; every read checks the bytes left.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  // pos_ never passes bytes_.size(), so this subtraction cannot wrap. A read that fails leaves
  // both the position and its output untouched.
  size_t left() const { return bytes_.size() - pos_; }
  bool u32(uint32_t& v) {
    if (left() < 4) return false;
    v = LoadU32Le(bytes_.data() + pos_);
    pos_ += 4;
    return true;
  }
  bool u64(uint64_t& v) {
    if (left() < 8) return false;
    v = LoadU64Le(bytes_.data() + pos_);
    pos_ += 8;
    return true;
  }
  bool take(uint64_t n, std::span<const uint8_t>& out) {
    // Compared as 64 bits before the cast to size_t, so a huge stored length fails here rather
    // than being truncated or overflowing pos_.
    if (n > left()) return false;
    out = bytes_.subspan(pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

// A file name of the index: no folders, nothing hidden (the engine's own
// bookkeeping files begin with "."), nothing a folder would read otherwise.
bool IsPlainFileName(std::string_view name) {
  // Refusing a leading dot also rules out "." and "..". A name of 255 bytes passes, one of 256
  // does not.
  if (name.empty() || name.size() > 255 || name[0] == '.') return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

// Frames one file: a nine-letter name puts 4 + 9 + 8 = 21 bytes before the content.
Status AppendFile(VecWriter& out, std::string_view name, std::span<const uint8_t> content) {
  RETURN_IF_ERROR(out.write_u32_le(static_cast<uint32_t>(name.size())));
  RETURN_IF_ERROR(out.write(name));
  RETURN_IF_ERROR(out.write_u64_le(content.size()));
  return out.write(content);
}

}  // namespace

// The meta lock keeps garbage collection from deleting any file of the
// commit meanwhile; each file is read and appended in turn, so only one is
// held twice at a time.
Result<std::vector<uint8_t>> WriteIndexBytes(const Index& index) {
  ASSIGN_OR_RETURN(DirectoryLock lock, index.directory().acquire_lock(MetaLock()));
  // Reads go below the managed directory, which would strip the footers; the array has to hold the
  // files as they are stored.
  const Directory& storage = index.directory().inner();
  ASSIGN_OR_RETURN(std::vector<uint8_t> meta_bytes, storage.atomic_read(kMetaFileName));
  // A temporary inventory, as parsing needs one to register segments in; the index's own stays
  // unchanged.
  auto inventory = SegmentMetaInventory::Create();
  ASSIGN_OR_RETURN(IndexMeta meta,
                   IndexMeta::Parse(std::string_view(reinterpret_cast<const char*>(meta_bytes.data()),
                                                     meta_bytes.size()),
                                    *inventory));
  std::vector<std::string> segment_files;
  for (const SegmentMeta& segment : meta.segments) {
    for (std::string& name : SegmentFilesOnDisk(segment)) segment_files.push_back(std::move(name));
  }

  VecWriter out;
  RETURN_IF_ERROR(out.write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(kMagic), sizeof kMagic)));
  RETURN_IF_ERROR(out.write_u32_le(kVersion));
  // The added one is the meta file: five segment files give a count of 6.
  RETURN_IF_ERROR(out.write_u32_le(static_cast<uint32_t>(1 + segment_files.size())));
  RETURN_IF_ERROR(AppendFile(out, kMetaFileName, meta_bytes));
  for (const std::string& name : segment_files) {
    ASSIGN_OR_RETURN(std::vector<uint8_t> content, storage.atomic_read(name));
    RETURN_IF_ERROR(AppendFile(out, name, content));
  }
  // The checksum is computed before write_u32_le appends it, so it covers everything from the
  // magic to the last file but not itself.
  RETURN_IF_ERROR(out.write_u32_le(Crc32(std::span<const uint8_t>(out.data()))));
  return out.take();
}

Result<Index> OpenIndexFromBytes(std::span<const uint8_t> bytes) {
  // The smallest array is 20 bytes: 8 of magic, then version, file count and checksum at 4 each.
  // The first() and last() calls below depend on this check.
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
  // Nothing is reserved from count, so an inflated value costs no memory and ends at the first
  // file that is cut short.
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t name_len = 0;
    uint64_t size = 0;
    std::span<const uint8_t> name_bytes, content;
    // The order matters: each length must be read before the take that uses it, and the first
    // failure stops the chain.
    if (!in.u32(name_len) || !in.take(name_len, name_bytes) || !in.u64(size) || !in.take(size, content)) {
      return Malformed("file " + std::to_string(i) + " of " + std::to_string(count) + " is cut short");
    }
    std::string name(reinterpret_cast<const char*>(name_bytes.data()), name_bytes.size());
    if (!IsPlainFileName(name)) return Malformed("file " + std::to_string(i) + " has no plain file name");
    // insert copies the name, which leaves the original free to be moved into files.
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
  // Opening loads the metas only, so the segment files they name are looked up here. Files that no
  // segment names are accepted and registered with the rest.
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
