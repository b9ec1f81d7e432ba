// Searcher: an immutable snapshot of an index: one SegmentReader and one
// store reader per committed segment (a segment's position is its ordinal).
// Copying a searcher copies a pointer; a searcher keeps its segment files
// readable for as long as it lives.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "collector/collector.h"
#include "index/index.h"
#include "query/query.h"
#include "query/segment_view.h"
#include "reader/segment_reader.h"
#include "schema/term.h"
#include "store/doc_codec.h"
#include "store/store_reader.h"

namespace quarnel {

// The segments a searcher was built from: segment id (hyphenated) to its
// delete opstamp, and a generation id unique within one reader.
struct SearcherGeneration {
  uint64_t generation_id = 0;
  std::map<std::string, std::optional<uint64_t>> segments;
};

class Searcher final : public SearcherView {
 public:
  // Checks that `generation` lists exactly the segment readers.
  static Result<std::shared_ptr<const Searcher>> Create(
      Index index, std::vector<std::shared_ptr<const SegmentReader>> segments,
      std::shared_ptr<const SearcherGeneration> generation, size_t store_cache_blocks);

  const std::shared_ptr<const Schema>& schema_ptr() const { return index_.schema(); }
  const Index& index() const { return index_; }
  const SearcherGeneration& generation() const { return *generation_; }

  uint64_t num_docs() const;
  uint32_t num_segments() const override { return static_cast<uint32_t>(segments_.size()); }
  const Schema& schema_ref() const { return *index_.schema(); }
  const Schema& schema() const override { return *index_.schema(); }
  const SegmentView& segment(uint32_t ord) const override { return *segments_[ord]; }
  const std::vector<std::shared_ptr<const SegmentReader>>& segment_readers() const { return segments_; }
  // An invalid-argument error when ord is past the last segment.
  Result<const SegmentReader*> segment_reader(uint32_t ord) const;

  // Documents containing the term, deleted ones included, over all segments.
  Result<uint64_t> doc_freq(const Term& term) const override;
  // Runs `query` with `collector` on the calling thread (scoring when the
  // collector needs scores) and returns the merged result.
  Result<Fruit> search(const Query& query, const Collector& collector) const;
  // The stored document at (segment ord, doc id).
  Result<StoredDocument> doc(uint32_t segment_ord, uint32_t doc_id) const;
  // The stored documents at `addresses`, in their order (repeats allowed);
  // the first invalid address fails the call. Fetched grouped by segment
  // and from the highest document down, so that documents sharing a block
  // decode it once: the decoded front of a block for one document serves
  // every earlier one.
  Result<std::vector<StoredDocument>> docs(std::span<const DocAddress> addresses) const;
  Result<StoredDocument> stored_document(DocAddress address) const override {
    return doc(address.segment_ord, address.doc_id);
  }
  std::optional<TextAnalyzer> text_analyzer(std::string_view name) const override {
    return index_.tokenizers().get(name);
  }

 private:
  explicit Searcher(Index index) : index_(std::move(index)) {}
  // An invalid-argument error unless the segment and document exist.
  Status check_address(uint32_t segment_ord, uint32_t doc_id) const;

  Index index_;
  std::vector<std::shared_ptr<const SegmentReader>> segments_;
  std::vector<std::unique_ptr<StoreReader>> stores_;
  std::shared_ptr<const SearcherGeneration> generation_;
};

}  // namespace quarnel
