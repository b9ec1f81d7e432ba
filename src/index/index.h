// Index: an index in a directory, as far as its files go: the managed
// directory it works through, its schema and settings (from "meta.json"),
// and the inventory of its segment metas. Create writes the first
// "meta.json"; Open reads it back. The index writer, the readers and the
// tokenizer registries are built on top of this object by their own units.
//
// Index is a cheap handle: copies share the directory, the managed set and
// the inventory. A handle also carries the executor that the writers and
// readers built on it run their work with (see common/executor.h): threads
// by default, inline when the handle comes from with_executor(Inline()). It
// is a property of this process's handle, not of the index: meta.json does
// not keep it.
#pragma once

#include "tokenizer/tokenizer_manager.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/executor.h"
#include "directory/managed_directory.h"
#include "index/index_meta.h"
#include "schema/schema.h"

namespace quarnel {

inline constexpr const char* kSchemaMismatch = "An index exists but the schema does not match.";

class Index {
 public:
  // True when the directory holds a "meta.json".
  static Result<bool> Exists(const Directory& directory);
  // The same for a folder: false when nothing is at `path`; a folder that
  // cannot be opened (or a path that is not a folder) is an error.
  static Result<bool> ExistsInDir(const std::string& path);

  // Writes a first "meta.json" (no segments, opstamp 0, no payload) with
  // `schema` and `settings`; "Index already exists" when there is one.
  static Result<Index> Create(std::unique_ptr<Directory> directory,
                              std::shared_ptr<const Schema> schema, IndexSettings settings = {});
  static Result<Index> CreateInRam(std::shared_ptr<const Schema> schema, IndexSettings settings = {});
  // In a folder, created with its missing parents when there is none.
  static Result<Index> CreateInDir(const std::string& path, std::shared_ptr<const Schema> schema,
                                   IndexSettings settings = {});

  // Opens the index whose "meta.json" is in the directory.
  static Result<Index> Open(std::unique_ptr<Directory> directory);
  static Result<Index> OpenInDir(const std::string& path);

  // Opens the index when there is one, checking that its schema equals
  // `schema` (Schema error "An index exists but the schema does not match."
  // otherwise); creates it when there is none.
  static Result<Index> OpenOrCreate(std::unique_ptr<Directory> directory,
                                    std::shared_ptr<const Schema> schema,
                                    IndexSettings settings = {});
  // The folder is created (with its missing parents) when there is none.
  static Result<Index> OpenOrCreateInDir(const std::string& path,
                                         std::shared_ptr<const Schema> schema,
                                         IndexSettings settings = {});

  const ManagedDirectory& directory() const { return directory_; }
  const std::shared_ptr<const Schema>& schema() const { return schema_; }
  const IndexSettings& settings() const { return settings_; }
  SegmentMetaInventory& inventory() const { return *inventory_; }
  // The analyzers of the index (the built-in ones and the 17 stemming ones,
  // plus whatever callers register), shared by every copy of the index: one
  // manager for indexed text, one for fast-field text.
  TokenizerManager& tokenizers() const { return *tokenizers_; }
  TokenizerManager& fast_field_tokenizers() const { return *fast_field_tokenizers_; }
  const Executor& executor() const { return executor_; }
  // This index (sharing everything with this handle) run by `executor`.
  Index with_executor(Executor executor) const {
    Index copy = *this;
    copy.executor_ = executor;
    return copy;
  }

  // Reads "meta.json" now.
  Result<IndexMeta> load_metas() const;
  // Publishes `meta` as the new "meta.json".
  Status save_metas(const IndexMeta& meta) const;
  // The segments of the last commit.
  Result<std::vector<SegmentMeta>> searchable_segment_metas() const;
  Result<std::vector<SegmentId>> searchable_segment_ids() const;
  // A new segment meta registered in this index's inventory.
  SegmentMeta new_segment_meta(const SegmentId& id, uint32_t max_doc) const {
    return inventory_->new_segment_meta(id, max_doc);
  }

 private:
  Index(ManagedDirectory directory, std::shared_ptr<const Schema> schema, IndexSettings settings,
        std::shared_ptr<SegmentMetaInventory> inventory)
      : directory_(std::move(directory)),
        schema_(std::move(schema)),
        settings_(settings),
        inventory_(std::move(inventory)),
        tokenizers_(NewTokenizerManager()),
        fast_field_tokenizers_(NewTokenizerManager()) {}
  static std::shared_ptr<TokenizerManager> NewTokenizerManager();

  ManagedDirectory directory_;
  std::shared_ptr<const Schema> schema_;
  IndexSettings settings_;
  std::shared_ptr<SegmentMetaInventory> inventory_;
  std::shared_ptr<TokenizerManager> tokenizers_;
  std::shared_ptr<TokenizerManager> fast_field_tokenizers_;
  Executor executor_;
};

}  // namespace quarnel
