// MultiSearcher: several searchers of indexes sharing one schema, searched as
// one index holding all their documents.
//
// Its segments are the concatenation of the searchers' segments (the first
// searcher's segments first), so the corpus statistics BM25 reads (document
// frequencies, document and token totals) are summed over every index, and
// collectors and aggregations merge the fruits of all segments exactly as
// they merge those of one index. A global segment ordinal maps back to
// (index, segment ordinal within that index) for document addresses given to
// users.
//
// search() collects the indexes in parallel (on the shared worker pool, the
// calling thread taking its share; on the calling thread alone when one of
// the indexes runs inline) and merges the fruits in segment order, so its
// result equals the sequential search. Immutable; safe to
// share between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "collector/collector.h"
#include "query/query.h"
#include "query/segment_view.h"
#include "reader/searcher.h"

namespace quarnel {

// A document's address as users of a MultiSearcher see it.
struct MultiDocAddress {
  uint32_t index = 0;
  uint32_t segment_ord = 0;
  DocId doc_id = 0;
};

class MultiSearcher final : public SearcherView {
 public:
  // At least one searcher; every schema equal to the first one, else an
  // invalid-argument error naming the first searcher that differs.
  static Result<std::shared_ptr<const MultiSearcher>> Create(std::vector<std::shared_ptr<const Searcher>> searchers);

  const std::vector<std::shared_ptr<const Searcher>>& searchers() const { return searchers_; }
  uint32_t num_indexes() const { return static_cast<uint32_t>(searchers_.size()); }

  const Schema& schema() const override { return searchers_.front()->schema(); }
  uint32_t num_segments() const override { return static_cast<uint32_t>(segments_.size()); }
  const SegmentView& segment(uint32_t ord) const override { return *segments_[ord]; }
  // Live documents over every index.
  uint64_t num_docs() const;

  // The global segment ordinal of an address; an invalid-argument error
  // when the index or its segment does not exist.
  Result<DocAddress> to_global(const MultiDocAddress& address) const;
  // The user address of a global one (precondition: a valid segment ordinal).
  MultiDocAddress to_multi(DocAddress address) const;

  // Runs `query` with `collector` over every index (in parallel when there
  // are several) and returns the merged result; scoring uses the statistics
  // of all indexes.
  Result<Fruit> search(const Query& query, const Collector& collector) const;
  Result<Fruit> search_with_scoring(const Query& query, const Collector& collector,
                                    const EnableScoring& scoring) const;

  Result<StoredDocument> doc(const MultiDocAddress& address) const;
  // The stored documents at `addresses`, in their order; the first invalid
  // address fails the call. Each index fetches its own documents.
  Result<std::vector<StoredDocument>> docs(std::span<const MultiDocAddress> addresses) const;

  Result<StoredDocument> stored_document(DocAddress address) const override;
  // The analyzers of the first index.
  std::optional<TextAnalyzer> text_analyzer(std::string_view name) const override;

 private:
  MultiSearcher() = default;

  std::vector<std::shared_ptr<const Searcher>> searchers_;
  std::vector<const SegmentView*> segments_;
  // first_segment_[i]: global ordinal of index i's first segment; one entry
  // more at the end (the number of segments).
  std::vector<uint32_t> first_segment_;
};

}  // namespace quarnel
