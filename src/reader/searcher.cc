/*
 * Serves counts, searches and stored documents from a fixed list of segments. Create opens one
 * store reader per segment reader in the same order, so a segment ordinal selects matching entries
 * from both lists. Counts are summed over the segments, a search is handed to Search with this
 * object as its view, and document fetches check the address before indexing into the stores.
 */
#include "reader/searcher.h"

#include <algorithm>
#include <string>

#include "collector/search.h"

namespace quarnel {

Result<std::shared_ptr<const Searcher>> Searcher::Create(
    Index index, std::vector<std::shared_ptr<const SegmentReader>> segments,
    std::shared_ptr<const SearcherGeneration> generation, size_t store_cache_blocks) {
  std::map<std::string, std::optional<uint64_t>> listed;
  for (const auto& s : segments) listed[s->segment_id().hyphenated()] = s->delete_opstamp();
  // Compares ids and delete opstamps together, so the same segment at another delete opstamp is
  // refused as well.
  if (listed != generation->segments) {
    return Error::Internal("Set of segments referenced by this Searcher and its SearcherGeneration must match");
  }
  auto searcher = std::shared_ptr<Searcher>(new Searcher(std::move(index)));
  // Runs before segments is moved from below; a store that fails to open ends Create with no
  // searcher returned.
  for (const auto& s : segments) {
    ASSIGN_OR_RETURN(auto store, s->get_store_reader(store_cache_blocks));
    searcher->stores_.push_back(std::move(store));
  }
  searcher->segments_ = std::move(segments);
  searcher->generation_ = std::move(generation);
  return std::shared_ptr<const Searcher>(std::move(searcher));
}

uint64_t Searcher::num_docs() const {
  uint64_t n = 0;
  for (const auto& s : segments_) n += s->num_docs();
  return n;
}

Result<const SegmentReader*> Searcher::segment_reader(uint32_t ord) const {
  if (ord >= segments_.size()) {
    return Error::InvalidArgument("segment ordinal " + std::to_string(ord) + " is out of range (" +
                                  std::to_string(segments_.size()) + " segments)");
  }
  return segments_[ord].get();
}

Result<uint64_t> Searcher::doc_freq(const Term& term) const {
  uint64_t total = 0;
  for (const auto& s : segments_) {
    ASSIGN_OR_RETURN(auto inverted, s->inverted_index(term.field()));
    ASSIGN_OR_RETURN(uint32_t df, inverted->doc_freq(term));
    total += df;
  }
  return total;
}

Result<Fruit> Searcher::search(const Query& query, const Collector& collector) const {
  return Search(*this, query, collector);
}

// The bound is max_doc, not num_docs, so the address of a deleted document passes.
Status Searcher::check_address(uint32_t segment_ord, uint32_t doc_id) const {
  ASSIGN_OR_RETURN(const SegmentReader* segment, segment_reader(segment_ord));
  if (doc_id >= segment->max_doc()) {
    return Error::InvalidArgument("Failed to lookup Doc #" + std::to_string(doc_id) + ".");
  }
  return OkStatus();
}

Result<StoredDocument> Searcher::doc(uint32_t segment_ord, uint32_t doc_id) const {
  RETURN_IF_ERROR(check_address(segment_ord, doc_id));
  return stores_[segment_ord]->get(doc_id);
}

Result<std::vector<StoredDocument>> Searcher::docs(std::span<const DocAddress> addresses) const {
  // Sorts positions rather than addresses, so that each result can go back to its caller's slot.
  // For (1,5), (0,3), (1,9) the order is 1, 2, 0: segment 0 first, then document 9 before document
  // 5 of segment 1.
  std::vector<uint32_t> order(addresses.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const DocAddress& x = addresses[a];
    const DocAddress& y = addresses[b];
    if (x.segment_ord != y.segment_ord) return x.segment_ord < y.segment_ord;
    return x.doc_id > y.doc_id;
  });
  // Addresses are checked in the caller's order, so that the error names
  // the first bad one whatever the fetch order.
  for (const DocAddress& a : addresses) RETURN_IF_ERROR(check_address(a.segment_ord, a.doc_id));
  std::vector<StoredDocument> out(addresses.size());
  // The i-th result lands in out[i] whatever the fetch order; one failed fetch fails the whole
  // call.
  for (uint32_t i : order) {
    ASSIGN_OR_RETURN(out[i], stores_[addresses[i].segment_ord]->get(addresses[i].doc_id));
  }
  return out;
}

}  // namespace quarnel
