// SegmentReader: the read side of one committed segment: its term
// dictionaries, postings, positions, field norms, fast fields, stored
// documents and alive bitset. Opening parses only footers, composite tables
// and the alive bitset (whose file's checksum it verifies: a corrupt one is
// a data-corruption error); per-field inverted index readers are built on
// first use and cached. Shared by every searcher of a generation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "columnar/columnar_reader.h"
#include "common/mutex.h"
#include "directory/composite_file.h"
#include "fieldnorm/fieldnorm_reader.h"
#include "index/alive_bitset.h"
#include "index/segment.h"
#include "reader/inverted_index_reader.h"
#include "schema/schema.h"
#include "query/segment_view.h"
#include "store/store_reader.h"

namespace quarnel {

class SegmentReader final : public SegmentView {
 public:
  static Result<std::shared_ptr<const SegmentReader>> Open(const Segment& segment);
  explicit SegmentReader(SegmentId id) : segment_id_(std::move(id)) {}

  const SegmentId& segment_id() const { return segment_id_; }
  std::optional<uint64_t> delete_opstamp() const { return delete_opstamp_; }
  uint32_t max_doc() const override { return max_doc_; }
  uint32_t num_docs() const { return num_docs_; }
  uint32_t num_deleted_docs() const { return max_doc_ - num_docs_; }
  // Present only when the segment has deletes.
  const AliveBitSet* alive_bitset() const override { return alive_ ? &*alive_ : nullptr; }
  bool is_deleted(uint32_t doc) const { return alive_ && alive_->is_deleted(doc); }
  const std::shared_ptr<const Schema>& schema() const { return schema_; }
  // The files the segment was opened from (see SegmentFilesOnDisk).
  const std::vector<std::string>& files() const { return files_; }

  // The field's inverted index reader (an empty one when the field is not
  // indexed or has no data in this segment).
  Result<std::shared_ptr<const InvertedIndexReader>> inverted_index(Field field) const;
  // "Field norm not found for field "NAME". Was the field set to record norm during indexing?"
  Result<FieldNormReader> get_fieldnorms_reader(Field field) const;
  // Every column of the segment. Readers of one fast field go through
  // FastFieldColumns (reader/fast_field_columns.h), which tells a segment
  // without values (no column, not an error) from a name that is no fast
  // field.
  const columnar::ColumnarReader& fast_fields() const { return *fast_fields_; }
  const std::shared_ptr<const columnar::ColumnarReader>& fast_fields_ptr() const { return fast_fields_; }
  // The files this reader holds open (mapped, for a folder index) and their
  // total size: what keeping the reader alive costs.
  uint32_t num_files() const { return num_files_; }
  uint64_t num_bytes() const { return num_bytes_; }
  // A new store reader with its own cache of `cache_blocks` blocks.
  Result<std::unique_ptr<StoreReader>> get_store_reader(size_t cache_blocks) const;

  // What weights and collectors read (see query/segment_view.h).
  Result<uint64_t> total_num_tokens(Field field) const override;
  Result<uint32_t> doc_freq(const Term& term) const override;
  Result<std::unique_ptr<BlockPostings>> read_postings(const Term& term,
                                                       RecordOption option) const override;
  Result<std::shared_ptr<const FieldTerms>> field_terms(Field field) const override;
  Result<std::optional<FieldNormReader>> fieldnorm_reader(Field field) const override;
  Result<std::unique_ptr<SortColumn>> sort_column(std::string_view field_name) const override;
  Result<std::unique_ptr<RangeColumn>> range_column(std::string_view column_name,
                                                    std::span<const uint8_t> types) const override;

 private:
  SegmentId segment_id_;
  std::optional<uint64_t> delete_opstamp_;
  uint32_t max_doc_ = 0;
  uint32_t num_docs_ = 0;
  uint32_t num_files_ = 0;
  uint64_t num_bytes_ = 0;
  std::shared_ptr<const Schema> schema_;
  std::vector<std::string> files_;
  CompositeFile termdict_;
  CompositeFile postings_;
  CompositeFile positions_;
  CompositeFile fieldnorms_;
  FileSlice store_;
  std::shared_ptr<const columnar::ColumnarReader> fast_fields_;
  std::optional<AliveBitSet> alive_;

  // The inverted index readers opened so far, one per field.
  mutable SharedMutex cache_mu_;
  mutable std::unordered_map<Field, std::shared_ptr<const InvertedIndexReader>> cache_
      QUARNEL_GUARDED_BY(cache_mu_);
};

}  // namespace quarnel
