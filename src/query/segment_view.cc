/*
 * Shared bodies for the view interfaces: totals over a searcher's segments, a checked segment
 * lookup, and defaults for optional features. Position postings are found in three steps, from
 * field to dictionary to TermInfo, all on the same FieldTerms object. A segment's error ends a sum
 * at once, so no partial total is returned.
 */
#include "query/segment_view.h"

#include <string>

namespace quarnel {

Result<std::unique_ptr<PositionPostings>> SegmentView::read_position_postings(
    const Term& term, RecordOption option) const {
  ASSIGN_OR_RETURN(std::shared_ptr<const FieldTerms> terms, field_terms(term.field()));
  ASSIGN_OR_RETURN(std::optional<TermInfo> info, terms->term_info(term));
  // An absent term is a success holding a null pointer, so callers test the result first and then
  // the pointer.
  if (!info) return std::unique_ptr<PositionPostings>();
  return terms->position_postings(*info, option);
}

Result<std::unique_ptr<RangeColumn>> SegmentView::range_column(std::string_view,
                                                               std::span<const uint8_t>) const {
  return std::unique_ptr<RangeColumn>();
}

Result<uint64_t> SearcherView::total_num_tokens(Field field) const {
  uint64_t total = 0;
  for (uint32_t i = 0; i < num_segments(); ++i) {
    ASSIGN_OR_RETURN(uint64_t n, segment(i).total_num_tokens(field));
    total += n;
  }
  return total;
}

Result<uint64_t> SearcherView::total_num_docs() const {
  uint64_t total = 0;
  for (uint32_t i = 0; i < num_segments(); ++i) total += segment(i).max_doc();
  return total;
}

Result<uint64_t> SearcherView::doc_freq(const Term& term) const {
  uint64_t total = 0;
  for (uint32_t i = 0; i < num_segments(); ++i) {
    ASSIGN_OR_RETURN(uint32_t n, segment(i).doc_freq(term));
    total += n;
  }
  return total;
}

// Goes with the false default of is_term_ordinal(): a column that returns true there must override
// this as well.
Result<std::string> SortColumn::term(uint64_t) const {
  return Error::Internal("a numeric sort column has no terms");
}

Result<const SegmentView*> SearcherView::checked_segment(uint32_t ord) const {
  // Must come before segment(), whose precondition is an ordinal below num_segments().
  if (ord >= num_segments()) {
    return Error::InvalidArgument("Segment ordinal " + std::to_string(ord) +
                                  " is out of range: the searcher has " +
                                  std::to_string(num_segments()) + " segments");
  }
  return &segment(ord);
}

Result<StoredDocument> SearcherView::stored_document(DocAddress address) const {
  auto segment = checked_segment(address.segment_ord);
  // A bad segment ordinal is reported ahead of the missing document.
  if (!segment.ok()) return std::move(segment).error();
  return Error::InvalidArgument("Failed to lookup Doc #" + std::to_string(address.doc_id) + ".");
}

std::optional<TextAnalyzer> SearcherView::text_analyzer(std::string_view) const { return std::nullopt; }

}  // namespace quarnel
