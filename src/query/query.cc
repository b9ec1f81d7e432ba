/*
 * Runs a query by compiling it into a Weight first: scoring is on to explain one document and off
 * to sum the matches of all segments, and the first error ends either call.
 */
#include "query/query.h"

namespace quarnel {

Result<Explanation> Query::explain(const SearcherView& searcher, DocAddress address) const {
  // Resolved first, so a bad segment ordinal fails before a weight is built.
  ASSIGN_OR_RETURN(const SegmentView* segment, searcher.checked_segment(address.segment_ord));
  ASSIGN_OR_RETURN(std::unique_ptr<Weight> w, weight(EnableScoring::Enabled(searcher)));
  return w->explain(*segment, address.doc_id);
}

Result<uint64_t> Query::count(const SearcherView& searcher) const {
  ASSIGN_OR_RETURN(std::unique_ptr<Weight> w,
                   weight(EnableScoring::Disabled(searcher.schema(), &searcher)));
  uint64_t total = 0;
  for (uint32_t i = 0; i < searcher.num_segments(); ++i) {
    ASSIGN_OR_RETURN(uint32_t n, w->count(searcher.segment(i)));
    total += n;
  }
  return total;
}

}  // namespace quarnel
