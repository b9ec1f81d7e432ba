// Index metadata: SegmentMeta (one committed segment), IndexSettings and
// IndexMeta (the content of "meta.json"), with the exact JSON form of
// "meta.json" and its loading and saving.
//
// meta.json is pretty-printed with two-space indentation, keys in the order
// "index_settings", "segments", "schema", "opstamp", then "payload" only when
// there is one, followed by one line feed. Reading accepts keys in any order,
// ignores unknown keys and applies the defaults of IndexSettings.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/mutex.h"
#include "common/result.h"
#include "directory/directory.h"
#include "index/segment_component.h"
#include "index/segment_id.h"
#include "schema/schema.h"

namespace quarnel {

using Opstamp = uint64_t;

struct DeleteMeta {
  uint32_t num_deleted_docs = 0;
  Opstamp opstamp = 0;
  bool operator==(const DeleteMeta&) const = default;
};

class SegmentMetaInventory;

// One segment of the index. Records are immutable and shared through the
// inventory, so that every holder of the same segment sees the same record.
class SegmentMeta {
 public:
  struct Record {
    SegmentId segment_id;
    uint32_t max_doc = 0;
    std::optional<DeleteMeta> deletes;
    bool operator==(const Record&) const = default;
  };

  const SegmentId& id() const { return record_->segment_id; }
  // Documents written to the segment, deleted ones included.
  uint32_t max_doc() const { return record_->max_doc; }
  uint32_t num_deleted_docs() const {
    return record_->deletes ? record_->deletes->num_deleted_docs : 0;
  }
  uint32_t num_docs() const { return max_doc() - num_deleted_docs(); }
  bool has_deletes() const { return num_deleted_docs() > 0; }
  const std::optional<DeleteMeta>& deletes() const { return record_->deletes; }
  std::optional<Opstamp> delete_opstamp() const {
    if (!record_->deletes) return std::nullopt;
    return record_->deletes->opstamp;
  }

  // "<32 hex digits><extension>"; for kDelete "<id>.<opstamp>.del", using
  // the delete opstamp of this record (0 when it has none).
  std::string relative_path(SegmentComponent component) const;
  // The files of this segment: every component, plus the deletes file only
  // when the segment has deletes.
  std::set<std::string> list_files() const;

  // The same segment with new deletes (registered in the same inventory).
  // More deleted documents than max_doc is a programming error.
  SegmentMeta with_delete_meta(uint32_t num_deleted_docs, Opstamp opstamp) const;
  // The same segment with another document count (used when a segment that
  // was started empty is finished).
  SegmentMeta with_max_doc(uint32_t max_doc) const;

  Json ToJson() const;
  bool operator==(const SegmentMeta& o) const { return *record_ == *o.record_; }
  // Same shared record (not just equal).
  bool shares_record_with(const SegmentMeta& o) const { return record_ == o.record_; }

 private:
  friend class SegmentMetaInventory;
  SegmentMeta(std::shared_ptr<const Record> record, std::shared_ptr<SegmentMetaInventory> inventory)
      : record_(std::move(record)), inventory_(std::move(inventory)) {}

  std::shared_ptr<const Record> record_;
  std::shared_ptr<SegmentMetaInventory> inventory_;
};

// Keeps weak references to every live segment meta record. Registering a
// record equal to a live one returns the live one.
class SegmentMetaInventory : public std::enable_shared_from_this<SegmentMetaInventory> {
 public:
  static std::shared_ptr<SegmentMetaInventory> Create() {
    return std::shared_ptr<SegmentMetaInventory>(new SegmentMetaInventory());
  }
  SegmentMeta new_segment_meta(const SegmentId& id, uint32_t max_doc);
  SegmentMeta track(SegmentMeta::Record record);
  // The live records.
  std::vector<SegmentMeta> all();

 private:
  SegmentMetaInventory() = default;
  Mutex mu_;
  std::vector<std::weak_ptr<const SegmentMeta::Record>> records_;
};

enum class DocstoreCompression { kNone, kLz4 };
std::string_view DocstoreCompressionName(DocstoreCompression c);  // "none" / "lz4"

struct IndexSettings {
  DocstoreCompression docstore_compression = DocstoreCompression::kLz4;
  // Compress store blocks on a thread of the store writer's own.
  bool docstore_compress_dedicated_thread = true;
  uint64_t docstore_blocksize = 16384;
  // LZ4 level of the store blocks ("docstore_compression_level"): 0 the fast
  // mode, 1 to 12 the high-compression mode, which writes the same block
  // format. Absent (and then absent from meta.json): kDefaultDocstoreLevel.
  std::optional<uint32_t> docstore_compression_level;
  bool operator==(const IndexSettings&) const = default;

  // Measured on the Debian package corpus (bench/store_write_bench): level 3
  // writes a store about 10% smaller than the fast mode, and compresses at
  // about half its speed on the store's own compressor thread, still well
  // above what an indexing thread produces.
  static constexpr uint32_t kDefaultDocstoreLevel = 3;
  uint32_t docstore_level() const { return docstore_compression_level.value_or(kDefaultDocstoreLevel); }

  Json ToJson() const;
};

struct IndexMeta {
  IndexSettings index_settings;
  std::vector<SegmentMeta> segments;
  std::shared_ptr<const Schema> schema;
  Opstamp opstamp = 0;
  std::optional<std::string> payload;

  // The JSON object in key order.
  Json ToJson() const;
  // The content of meta.json: pretty JSON and a line feed.
  std::string ToJsonText() const;
  // Parses the content of meta.json, registering the segments in
  // `inventory`. Errors are data-corruption errors on "meta.json".
  static Result<IndexMeta> Parse(std::string_view content, SegmentMetaInventory& inventory);
};

// Reads and parses "meta.json"; a missing file is the FileDoesNotExist read
// error.
Result<IndexMeta> LoadMetas(const Directory& directory, SegmentMetaInventory& inventory);

// Publishes `meta` durably: syncs the directory (so that the segment files
// the new metadata names are durable), replaces "meta.json" atomically
// through `directory` (the managed directory, which registers it), then
// syncs the directory again, so that the replacement survives a power loss.
// A failure before the replacement leaves the previous "meta.json" in
// place. A failure of the last sync comes back as MetaNotDurableError: the
// new "meta.json" is then in place and readable, but a power loss may still
// bring back the previous one (both name only whole files).
Status SaveMetas(const IndexMeta& meta, const Directory& directory);

// The error of SaveMetas when the new "meta.json" is in place but the
// directory sync that makes it durable failed with `sync_error`: an I/O
// error "meta.json was replaced but could not be made durable: " followed
// by the detail of `sync_error`.
Error MetaNotDurableError(const Error& sync_error);
bool IsMetaNotDurable(const Error& error);

}  // namespace quarnel
