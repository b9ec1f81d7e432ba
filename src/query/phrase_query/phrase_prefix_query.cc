/*
 * Finds documents where full terms stand at fixed offsets and one more place holds a term
 * beginning with a given prefix. The query checks and splits its terms, then builds a weight,
 * which for each segment opens the full terms' postings and expands the prefix to at most
 * max_expansions_ dictionary terms. The scorer walks documents on the full terms alone and keeps
 * those where an expansion shares a shifted position with them. A read failure during the walk
 * ends it as TERMINATED, so callers must consult status() to tell it from a normal end.
 */
#include "query/phrase_query/phrase_prefix_query.h"

#include <algorithm>

#include "query/phrase_query/prefix_range_weight.h"

namespace quarnel {

// ---------------------------------------------------------------- scorer

PhrasePrefixScorer::PhrasePrefixScorer(std::unique_ptr<PhraseScorer> phrase,
                                       std::unique_ptr<PositionPostings> single,
                                       uint32_t single_shift,
                                       std::vector<std::unique_ptr<PositionPostings>> expansions,
                                       uint32_t prefix_shift, float single_score)
    : phrase_(std::move(phrase)), single_(std::move(single)), single_shift_(single_shift),
      expansions_(std::move(expansions)), prefix_shift_(prefix_shift), single_score_(single_score) {
  phrase_positions_.reserve(100);
  expansion_positions_.reserve(100);
  // The scorer starts on its first match, so this must follow the moves above: next_match already
  // reads the postings.
  doc_ = next_match();
}

uint32_t PhrasePrefixScorer::size_hint() const {
  return phrase_ ? phrase_->size_hint() : single_->doc_freq();
}

// A failed position read is kept in status_. A failed seek on an expansion only looks like an
// absent term in prefix_match, so the postings are asked for their own status too.
Status PhrasePrefixScorer::status() const {
  if (!status_.ok()) return status_;
  RETURN_IF_ERROR(phrase_ ? phrase_->status() : single_->status());
  for (const auto& e : expansions_) RETURN_IF_ERROR(e->status());
  return OkStatus();
}

DocId PhrasePrefixScorer::advance() {
  if (doc_ == TERMINATED) return doc_;
  inner_advance();
  return doc_ = next_match();
}

// Unlike advance, this does not step the inner list first: the document the seek lands on has not
// been tested yet, and next_match starts with it.
DocId PhrasePrefixScorer::seek(DocId target) {
  if (doc_ == TERMINATED || target <= doc_) return doc_;
  if (phrase_) {
    phrase_->seek(target);
  } else {
    single_->seek(target);
  }
  return doc_ = next_match();
}

DocId PhrasePrefixScorer::next_match() {
  for (DocId d = inner_doc(); d != TERMINATED; inner_advance(), d = inner_doc()) {
    if (prefix_match(d)) return d;
    // False from prefix_match means either no match or a failed read; going on after a failure
    // would silently skip a document.
    if (!status_.ok()) return TERMINATED;
  }
  return TERMINATED;
}

// Leaves in phrase_count_ the number of shifted positions shared with the expansions, summed over
// the expansions. With full-term positions {4, 9}, one expansion at {9} and another at {4, 9}, the
// count is 1 + 2 = 3.
bool PhrasePrefixScorer::prefix_match(DocId d) {
  phrase_count_ = 0;
  if (phrase_) {
    phrase_->matching_positions(phrase_positions_);
  } else {
    Status s = single_->positions(single_shift_, phrase_positions_);
    if (!s.ok()) {
      status_ = std::move(s);
      return false;
    }
  }
  if (phrase_positions_.empty()) return false;
  for (const auto& e : expansions_) {
    // Documents are tested in ascending order, so each expansion's postings only need to move
    // forward.
    if (e->seek(d) != d) continue;
    Status s = e->positions(prefix_shift_, expansion_positions_);
    if (!s.ok()) {
      status_ = std::move(s);
      return false;
    }
    phrase_count_ += CountExact(phrase_positions_, expansion_positions_);
  }
  return phrase_count_ > 0;
}

// ---------------------------------------------------------------- weight

Result<std::unique_ptr<PhrasePrefixScorer>> PhrasePrefixWeight::prefix_scorer(
    const SegmentView& segment, float boost) const {
  const Field field = prefix_.second.field();
  uint32_t max_offset = prefix_.first;
  for (const auto& t : terms_) max_offset = std::max(max_offset, t.first);

  std::vector<PhrasePostings> postings;
  const std::vector<uint32_t> ids = phrase_internal::TermIds(terms_);
  for (size_t i = 0; i < terms_.size(); ++i) {
    const auto& [offset, term] = terms_[i];
    ASSIGN_OR_RETURN(std::unique_ptr<PositionPostings> p,
                     segment.read_position_postings(term, RecordOption::kWithFreqsAndPositions));
    // A full term without postings in this segment rules out every match here; null tells the
    // callers so.
    if (!p) return std::unique_ptr<PhrasePrefixScorer>();
    postings.push_back(PhrasePostings{offset, std::move(p), ids[i]});
  }

  ASSIGN_OR_RETURN(std::shared_ptr<const FieldTerms> terms, segment.field_terms(field));
  const std::span<const uint8_t> prefix = prefix_.second.value_bytes();
  auto range = terms->dictionary().range();
  range.ge(prefix);
  const std::optional<std::vector<uint8_t>> end = PrefixRangeEnd(prefix);
  // Without an end bound the range runs on to the end of the dictionary.
  if (end) range.lt(std::span<const uint8_t>(*end));
  auto stream = range.into_stream();
  std::vector<std::unique_ptr<PositionPostings>> expansions;
  // The cap is tested before next(), so the stream is not moved past the last term kept. Terms
  // beyond the cap are ignored, even if they would match.
  while (expansions.size() < max_expansions_ && stream.next()) {
    ASSIGN_OR_RETURN(std::unique_ptr<PositionPostings> p,
                     terms->position_postings(stream.value(), RecordOption::kWithFreqsAndPositions));
    expansions.push_back(std::move(p));
  }
  // next() also returns false on a failure, which must not pass for a short list of expansions.
  RETURN_IF_ERROR(stream.status());
  if (expansions.empty()) return std::unique_ptr<PhrasePrefixScorer>();

  // Shifting each place by max_offset minus its offset makes one occurrence report one position.
  // With offsets 0 and 1 for the terms and 2 for the prefix, the shifts are 2, 1 and 0, and tokens
  // at 7, 8 and 9 all report 9.
  const uint32_t prefix_shift = max_offset - prefix_.first;
  if (postings.size() >= 2) {
    ASSIGN_OR_RETURN(FieldNormReader norms,
                     phrase_internal::Fieldnorms(segment, field, bm25_.has_value()));
    std::optional<Bm25Weight> bm25;
    if (bm25_) bm25 = bm25_->boost_by(boost);
    auto phrase = std::make_unique<PhraseScorer>(std::move(postings), max_offset, 0,
                                                 std::move(norms), std::move(bm25), true);
    return std::make_unique<PhrasePrefixScorer>(std::move(phrase), nullptr, 0, std::move(expansions),
                                                prefix_shift, boost);
  }
  // postings[0] exists because weight() builds this class only when there is at least one full
  // term.
  const uint32_t single_shift = max_offset - postings[0].offset;
  return std::make_unique<PhrasePrefixScorer>(nullptr, std::move(postings[0].postings), single_shift,
                                              std::move(expansions), prefix_shift, boost);
}

Result<std::unique_ptr<Scorer>> PhrasePrefixWeight::scorer(const SegmentView& segment,
                                                           float boost) const {
  ASSIGN_OR_RETURN(std::unique_ptr<PhrasePrefixScorer> s, prefix_scorer(segment, boost));
  if (!s) return std::unique_ptr<Scorer>(std::make_unique<EmptyScorer>());
  return std::unique_ptr<Scorer>(std::move(s));
}

Result<Explanation> PhrasePrefixWeight::explain(const SegmentView& segment, DocId doc) const {
  ASSIGN_OR_RETURN(std::unique_ptr<PhrasePrefixScorer> s, prefix_scorer(segment, 1.0f));
  if (!s || doc < s->doc() || s->seek(doc) != doc) {
    // A failed walk also ends up here, and its error takes precedence over reporting no match.
    if (s) RETURN_IF_ERROR(s->status());
    return DoesNotMatch(doc);
  }
  Explanation e("Phrase Prefix Scorer", s->score());
  PhraseScorer* inner = s->inner_phrase();
  if (inner && inner->bm25()) {
    e.add_detail(inner->bm25()->explain(inner->fieldnorm_id(), inner->phrase_count()));
  }
  return e;
}

// ---------------------------------------------------------------- query

Result<PhrasePrefixQuery> PhrasePrefixQuery::Create(PhraseTerms terms) {
  if (terms.empty()) {
    return Error::InvalidArgument("A phrase prefix query is required to have at least one term.");
  }
  RETURN_IF_ERROR(phrase_internal::SortAndCheckField(terms));
  // Read before the move below: with a single term, front and back are the same element.
  const Field field = terms.front().second.field();
  std::pair<uint32_t, Term> prefix = std::move(terms.back());
  terms.pop_back();
  return PhrasePrefixQuery(field, std::move(terms), std::move(prefix));
}

Result<PhrasePrefixQuery> PhrasePrefixQuery::FromTerms(std::vector<Term> terms) {
  PhraseTerms with_offsets;
  for (size_t i = 0; i < terms.size(); ++i) {
    with_offsets.emplace_back(static_cast<uint32_t>(i), std::move(terms[i]));
  }
  return Create(std::move(with_offsets));
}

Result<std::unique_ptr<Weight>> PhrasePrefixQuery::weight(const EnableScoring& scoring) const {
  RETURN_IF_ERROR(phrase_internal::CheckPositions(scoring.schema(), field_));
  // With no full term there is nothing to line up with the prefix, so a plain range over the
  // dictionary does the work.
  if (terms_.empty()) {
    return std::unique_ptr<Weight>(std::make_unique<PrefixRangeWeight>(prefix_.second, max_expansions_));
  }
  std::optional<Bm25Weight> bm25;
  // Statistics cover the full terms only; the prefix's expansions do not enter the BM25 weight.
  if (scoring.is_scoring_enabled()) {
    std::vector<Term> terms;
    for (const auto& t : terms_) terms.push_back(t.second);
    ASSIGN_OR_RETURN(bm25, Bm25Weight::ForTerms(*scoring.statistics(), terms));
  }
  return std::unique_ptr<Weight>(
      std::make_unique<PhrasePrefixWeight>(terms_, prefix_, std::move(bm25), max_expansions_));
}

void PhrasePrefixQuery::query_terms(TermVisitor visitor) const {
  for (const auto& t : terms_) visitor(t.second, true);
  visitor(prefix_.second, true);
}

// Expands the prefix segment by segment with the same bounds and cap as the scorer. The cap
// applies per segment, so 3 segments with a cap of 50 can give up to 150 visits, and a term
// present in several segments may be visited repeatedly.
Status PhrasePrefixQuery::highlight_terms(const SearcherView& searcher, TermVisitor visitor) const {
  for (const auto& t : terms_) visitor(t.second, true);
  const std::span<const uint8_t> prefix = prefix_.second.value_bytes();
  const std::optional<std::vector<uint8_t>> end = PrefixRangeEnd(prefix);
  Term expansion = prefix_.second;
  for (uint32_t ord = 0; ord < searcher.num_segments(); ++ord) {
    ASSIGN_OR_RETURN(std::shared_ptr<const FieldTerms> terms, searcher.segment(ord).field_terms(field_));
    auto range = terms->dictionary().range();
    range.ge(prefix);
    if (end) range.lt(std::span<const uint8_t>(*end));
    auto stream = range.into_stream();
    for (uint32_t n = 0; n < max_expansions_ && stream.next(); ++n) {
      // The copied term keeps its field while its value is replaced by each key in turn. The
      // visitor sees the same object each time, so it must copy what it wants to keep.
      expansion.truncate_value_bytes(0);
      expansion.append_bytes(stream.key());
      visitor(expansion, true);
    }
    RETURN_IF_ERROR(stream.status());
  }
  return OkStatus();
}

std::string PhrasePrefixQuery::DebugString() const {
  return "PhrasePrefixQuery { field: Field(" + std::to_string(field_) +
         "), phrase_terms: " + phrase_internal::DebugTerms(terms_) + ", prefix: (" +
         std::to_string(prefix_.first) + ", " + prefix_.second.DebugString() +
         "), max_expansions: " + std::to_string(max_expansions_) + " }";
}

}  // namespace quarnel
