/*
 * Joins the segments of several searchers into one list with global ordinals and runs a query over
 * it. Create checks the searchers and fills a table of first ordinals; to_global and to_multi
 * translate addresses through that table. A search builds one weight, collects each non-empty
 * index as a separate task into its own part, then merges the fruits in segment order once all
 * tasks are done. Document fetches go the other way, from a user address to the searcher that owns
 * it.
 */
#include "reader/multi_searcher.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "common/worker_pool.h"

namespace quarnel {

Result<std::shared_ptr<const MultiSearcher>> MultiSearcher::Create(
    std::vector<std::shared_ptr<const Searcher>> searchers) {
  // schema() and text_analyzer() read the first searcher without a test, so an empty list must
  // never get past this point.
  if (searchers.empty()) return Error::InvalidArgument("A MultiSearcher needs at least one searcher");
  for (size_t i = 0; i < searchers.size(); ++i) {
    if (!searchers[i]) return Error::InvalidArgument("Searcher " + std::to_string(i) + " is missing");
    if (i > 0 && !(searchers[i]->schema() == searchers[0]->schema())) {
      return Error::InvalidArgument("Searcher " + std::to_string(i) +
                                    " has a different schema than searcher 0: a MultiSearcher needs "
                                    "indexes that share one schema");
    }
  }
  auto multi = std::shared_ptr<MultiSearcher>(new MultiSearcher());
  for (const auto& s : searchers) {
    // Searchers with 2, 0 and 1 segments give first ordinals 0, 2, 2, and the entry added after
    // the loop makes it 0, 2, 2, 3.
    multi->first_segment_.push_back(static_cast<uint32_t>(multi->segments_.size()));
    for (uint32_t ord = 0; ord < s->num_segments(); ++ord) multi->segments_.push_back(&s->segment(ord));
  }
  multi->first_segment_.push_back(static_cast<uint32_t>(multi->segments_.size()));
  // segments_ holds plain pointers into these searchers, so they must be kept for as long as this
  // object lives.
  multi->searchers_ = std::move(searchers);
  return std::shared_ptr<const MultiSearcher>(std::move(multi));
}

uint64_t MultiSearcher::num_docs() const {
  uint64_t n = 0;
  for (const auto& s : searchers_) n += s->num_docs();
  return n;
}

Result<DocAddress> MultiSearcher::to_global(const MultiDocAddress& address) const {
  if (address.index >= searchers_.size()) {
    return Error::InvalidArgument("Index " + std::to_string(address.index) + " is out of range: the MultiSearcher has " +
                                  std::to_string(searchers_.size()) + " indexes");
  }
  // The extra last entry makes this subtraction work for the last index too. An empty index yields
  // 0, so every segment ordinal is refused for it.
  const uint32_t segments = first_segment_[address.index + 1] - first_segment_[address.index];
  if (address.segment_ord >= segments) {
    return Error::InvalidArgument("Segment ordinal " + std::to_string(address.segment_ord) +
                                  " is out of range: index " + std::to_string(address.index) + " has " +
                                  std::to_string(segments) + " segments");
  }
  return DocAddress{first_segment_[address.index] + address.segment_ord, address.doc_id};
}

MultiDocAddress MultiSearcher::to_multi(DocAddress address) const {
  // The last index whose first segment is at or before the ordinal (empty
  // indexes share their first ordinal with the next one).
  const auto it = std::upper_bound(first_segment_.begin(), first_segment_.end() - 1, address.segment_ord);
  // With the table 0, 2, 2, 3, ordinal 2 is searched in 0, 2, 2 only. The upper bound is position
  // 3, so the index is 2 and the local ordinal 0, passing over the empty index 1.
  const uint32_t index = static_cast<uint32_t>(it - first_segment_.begin()) - 1;
  return MultiDocAddress{index, address.segment_ord - first_segment_[index], address.doc_id};
}

Result<Fruit> MultiSearcher::search(const Query& query, const Collector& collector) const {
  // Both modes are given this object rather than a single searcher, so scoring draws its
  // statistics from all indexes.
  const EnableScoring scoring = collector.requires_scoring() ? EnableScoring::Enabled(*this)
                                                             : EnableScoring::Disabled(schema(), this);
  return search_with_scoring(query, collector, scoring);
}

namespace {

// One index's share of a search: the fruits of its segments, in order.
struct IndexPart {
  // A half-open range of global segment ordinals. Each part is written by one task only, so the
  // tasks need no lock.
  uint32_t first = 0;
  uint32_t end = 0;
  std::vector<Fruit> fruits;
  Status status;
  std::exception_ptr exception;
};

void CollectSegments(const Weight& weight, const Collector& collector, const SearcherView& view,
                     IndexPart& part) {
  part.fruits.reserve(part.end - part.first);
  for (uint32_t ord = part.first; ord < part.end; ++ord) {
    auto fruit = collector.collect_segment(weight, ord, view.segment(ord));
    // The first failing segment ends this part; the other parts still run to their end.
    if (!fruit.ok()) {
      part.status = std::move(fruit).error();
      return;
    }
    part.fruits.push_back(std::move(fruit).value());
  }
}

void CollectPart(const Weight& weight, const Collector& collector, const SearcherView& view, IndexPart& part) {
#if defined(__cpp_exceptions)
  try {
    CollectSegments(weight, collector, view, part);
  } catch (...) {
    // An allocation failure on a worker thread is rethrown on the caller's
    // thread, where it is reported as on a one-index search.
    part.exception = std::current_exception();
  }
#else
  CollectSegments(weight, collector, view, part);
#endif
}

}  // namespace

Result<Fruit> MultiSearcher::search_with_scoring(const Query& query, const Collector& collector,
                                                 const EnableScoring& scoring) const {
  // One weight serves every task, so all segments are scored with the same statistics.
  ASSIGN_OR_RETURN(std::unique_ptr<Weight> weight, query.weight(scoring));
  std::vector<IndexPart> parts;
  for (size_t i = 0; i + 1 < first_segment_.size(); ++i) {
    // An index without segments gets no task. When all are empty, merge_fruits receives an empty
    // list.
    if (first_segment_[i] == first_segment_[i + 1]) continue;
    parts.push_back(IndexPart{first_segment_[i], first_segment_[i + 1], {}, OkStatus(), nullptr});
  }
  // The indexes' parts on the shared worker pool (the calling thread
  // takes parts too).
  std::vector<std::function<void()>> tasks;
  tasks.reserve(parts.size());
  // The tasks keep references to elements of parts, so parts must not grow from here on.
  for (IndexPart& part : parts) {
    tasks.emplace_back([&weight, &collector, this, &part] { CollectPart(*weight, collector, *this, part); });
  }
  // An index run inline keeps the search on this thread: the shared pool
  // would start threads.
  const bool on_this_thread = std::any_of(searchers_.begin(), searchers_.end(), [](const auto& s) {
    return s->index().executor().is_inline();
  });
  if (tasks.size() == 1 || on_this_thread) {
    for (auto& task : tasks) task();
  } else {
    WorkerPool::Shared().RunAll(tasks);
  }

  std::vector<Fruit> fruits;
  fruits.reserve(segments_.size());
  // Parts are read in index order, not in the order they finished, so when several fail the lowest
  // index decides the error reported.
  for (IndexPart& part : parts) {
#if defined(__cpp_exceptions)
    if (part.exception) std::rethrow_exception(part.exception);
#endif
    RETURN_IF_ERROR(part.status);
    for (Fruit& f : part.fruits) fruits.push_back(std::move(f));
  }
  return collector.merge_fruits(std::move(fruits));
}

Result<StoredDocument> MultiSearcher::doc(const MultiDocAddress& address) const {
  // Called only for its range check, which must come before searchers_ is indexed.
  RETURN_IF_ERROR(to_global(address));
  return searchers_[address.index]->doc(address.segment_ord, address.doc_id);
}

Result<std::vector<StoredDocument>> MultiSearcher::docs(std::span<const MultiDocAddress> addresses) const {
  // Checked in the caller's order first, so that the error names the first
  // bad address whatever the fetch order.
  for (const MultiDocAddress& a : addresses) RETURN_IF_ERROR(to_global(a));
  std::vector<StoredDocument> out(addresses.size());
  for (uint32_t index = 0; index < searchers_.size(); ++index) {
    std::vector<DocAddress> local;
    std::vector<size_t> positions;
    for (size_t i = 0; i < addresses.size(); ++i) {
      if (addresses[i].index != index) continue;
      local.push_back(DocAddress{addresses[i].segment_ord, addresses[i].doc_id});
      positions.push_back(i);
    }
    if (local.empty()) continue;
    ASSIGN_OR_RETURN(std::vector<StoredDocument> fetched, searchers_[index]->docs(local));
    // Puts each document back in the caller's slot. For addresses of indexes 2, 0, 2, index 2
    // fetches two documents, which go to slots 0 and 2. A repeated address is fetched for each of
    // its slots.
    for (size_t k = 0; k < positions.size(); ++k) out[positions[k]] = std::move(fetched[k]);
  }
  return out;
}

Result<StoredDocument> MultiSearcher::stored_document(DocAddress address) const {
  // to_multi requires a valid segment ordinal, so the ordinal is checked first.
  ASSIGN_OR_RETURN(const SegmentView* segment, checked_segment(address.segment_ord));
  (void)segment;
  return doc(to_multi(address));
}

std::optional<TextAnalyzer> MultiSearcher::text_analyzer(std::string_view name) const {
  return searchers_.front()->text_analyzer(name);
}

}  // namespace quarnel
