/*
 * Builds and runs exact and sloppy phrase queries. Create sorts the terms by offset and checks
 * that they share a field; weight() then checks the index options and the slop bound and, when
 * scoring, computes one Bm25Weight for all terms. For each segment, PhraseWeight opens one
 * postings list per term and joins them in a PhraseScorer, which plain scoring, top-k pruning and
 * explanations all start from. The helpers in phrase_internal keep the rules that the phrase kinds
 * share.
 */
#include "query/phrase_query/phrase_query.h"

#include <algorithm>
#include <unordered_map>

#include "query/block_max_bound.h"

namespace quarnel {

namespace phrase_internal {

// An empty list passes, since the loop that reads front() never runs, so callers check the number
// of terms themselves. The stable sort keeps terms at one offset in the order given: offsets 2
// (c), 0 (a), 2 (d) become a, c, d.
Status SortAndCheckField(PhraseTerms& terms) {
  std::stable_sort(terms.begin(), terms.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& t : terms) {
    if (t.second.field() != terms.front().second.field()) {
      return Error::InvalidArgument("All terms from a phrase query must belong to the same field");
    }
  }
  return OkStatus();
}

Status CheckPositions(const Schema& schema, Field field) {
  // The range check comes first because the field number is then used to look up its schema entry.
  if (field >= schema.num_fields()) return Error::FieldNotFound("field #" + std::to_string(field));
  const FieldEntry& entry = schema.entry(field);
  std::optional<RecordOption> option = entry.type.index_record_option();
  // A field with no record option at all gets the same error as one indexed without positions.
  if (!option || !HasPositions(*option)) {
    return Error::Schema("Applied phrase query on field " + entry.name +
                         ", which does not have positions indexed");
  }
  return OkStatus();
}

std::string DebugTerms(const PhraseTerms& terms) {
  std::string out = "[";
  for (size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) out += ", ";
    out += "(" + std::to_string(terms[i].first) + ", " + terms[i].second.DebugString() + ")";
  }
  return out + "]";
}

std::vector<uint32_t> TermIds(const PhraseTerms& terms) {
  std::unordered_map<Term, uint32_t> first;
  std::vector<uint32_t> ids;
  ids.reserve(terms.size());
  for (const auto& t : terms) {
    // emplace leaves an existing entry alone, so a repeated term gets back its first id, and a new
    // one gets the number of distinct terms before it: "a b a" gives 0, 1, 0.
    ids.push_back(first.emplace(t.second, static_cast<uint32_t>(first.size())).first->second);
  }
  return ids;
}

Result<FieldNormReader> Fieldnorms(const SegmentView& segment, Field field, bool scoring) {
  if (scoring) {
    ASSIGN_OR_RETURN(std::optional<FieldNormReader> reader, segment.fieldnorm_reader(field));
    if (reader) return std::move(*reader);
  }
  // The constant reader covers every document of the segment, so the scorer can be built the same
  // way with or without scoring.
  return FieldNormReader::Constant(segment.max_doc(), 1);
}

}  // namespace phrase_internal

Result<PhraseQuery> PhraseQuery::Create(PhraseTerms terms, uint32_t slop) {
  // This check also guarantees that front() below has a term to read.
  if (terms.size() < 2) {
    return Error::InvalidArgument("A phrase query is required to have strictly more than one term.");
  }
  RETURN_IF_ERROR(phrase_internal::SortAndCheckField(terms));
  const Field field = terms.front().second.field();
  return PhraseQuery(field, std::move(terms), slop);
}

Result<PhraseQuery> PhraseQuery::FromTerms(std::vector<Term> terms, uint32_t slop) {
  PhraseTerms with_offsets;
  for (size_t i = 0; i < terms.size(); ++i) {
    with_offsets.emplace_back(static_cast<uint32_t>(i), std::move(terms[i]));
  }
  return Create(std::move(with_offsets), slop);
}

Result<std::unique_ptr<Weight>> PhraseQuery::weight(const EnableScoring& scoring) const {
  RETURN_IF_ERROR(phrase_internal::CheckPositions(scoring.schema(), field_));
  // The bound is checked here and not in Create because set_slop can still change the slop
  // afterwards. With 1001 terms, slop 1 is refused and slop 0 accepted.
  if (slop_ > 0 && terms_.size() > kMaxSloppyPhraseTerms) {
    return Error::InvalidArgument("A phrase query with a slop has more than " +
                                  std::to_string(kMaxSloppyPhraseTerms) + " terms");
  }
  std::optional<Bm25Weight> bm25;
  if (scoring.is_scoring_enabled()) {
    std::vector<Term> terms;
    // Repeated words are passed once per place, not merged.
    for (const auto& t : terms_) terms.push_back(t.second);
    ASSIGN_OR_RETURN(bm25, Bm25Weight::ForTerms(*scoring.statistics(), terms));
  }
  return std::unique_ptr<Weight>(std::make_unique<PhraseWeight>(terms_, std::move(bm25), slop_));
}

void PhraseQuery::query_terms(TermVisitor visitor) const {
  for (const auto& t : terms_) visitor(t.second, true);
}

std::string PhraseQuery::DebugString() const {
  return "PhraseQuery { field: Field(" + std::to_string(field_) +
         "), phrase_terms: " + phrase_internal::DebugTerms(terms_) +
         ", slop: " + std::to_string(slop_) + " }";
}

Result<std::unique_ptr<PhraseScorer>> PhraseWeight::phrase_scorer(const SegmentView& segment,
                                                                  float boost) const {
  const Field field = terms_.front().second.field();
  ASSIGN_OR_RETURN(FieldNormReader norms, phrase_internal::Fieldnorms(segment, field, bm25_.has_value()));
  std::vector<PhrasePostings> postings;
  uint32_t max_offset = 0;
  const std::vector<uint32_t> ids = phrase_internal::TermIds(terms_);
  for (size_t i = 0; i < terms_.size(); ++i) {
    const auto& [offset, term] = terms_[i];
    ASSIGN_OR_RETURN(std::unique_ptr<PositionPostings> p,
                     segment.read_position_postings(term, RecordOption::kWithFreqsAndPositions));
    // One absent term rules out the whole phrase, so the remaining postings are not opened. The
    // null scorer is a success value, which callers must test for.
    if (!p) return std::unique_ptr<PhraseScorer>();
    // The id tells the scorer which places hold the same term.
    postings.push_back(PhrasePostings{offset, std::move(p), ids[i]});
    max_offset = std::max(max_offset, offset);
  }
  std::optional<Bm25Weight> bm25;
  // The boosted weight is a separate value, so the shared bm25_ keeps serving other segments and
  // boosts. Without scoring the boost has no effect.
  if (bm25_) bm25 = bm25_->boost_by(boost);
  return std::make_unique<PhraseScorer>(std::move(postings), max_offset, slop_, std::move(norms),
                                        std::move(bm25));
}

Result<std::unique_ptr<Scorer>> PhraseWeight::scorer(const SegmentView& segment, float boost) const {
  ASSIGN_OR_RETURN(std::unique_ptr<PhraseScorer> s, phrase_scorer(segment, boost));
  // Callers of the general interface get a scorer without matches in place of the null.
  if (!s) return std::unique_ptr<Scorer>(std::make_unique<EmptyScorer>());
  return std::unique_ptr<Scorer>(std::move(s));
}

Status PhraseWeight::for_each_pruning(float threshold, const SegmentView& segment,
                                      PruningCallback callback) const {
  ASSIGN_OR_RETURN(std::unique_ptr<PhraseScorer> s, phrase_scorer(segment, 1.0f));
  if (!s) return OkStatus();
  // An error met while the scorer was being set up is returned before any document reaches the
  // callback.
  RETURN_IF_ERROR(s->status());
  const Field field = terms_.front().second.field();
  return s->for_each_pruning(threshold, SegmentAverageFieldnorm(segment, field), callback);
}

Result<Explanation> PhraseWeight::explain(const SegmentView& segment, DocId doc) const {
  ASSIGN_OR_RETURN(std::unique_ptr<PhraseScorer> s, phrase_scorer(segment, 1.0f));
  // A new scorer already stands on its first match, and seek only moves forward, so a smaller doc
  // is answered without seeking: with a first match at 3, doc 1 does not match.
  if (!s || doc < s->doc() || s->seek(doc) != doc) {
    // A failed read can also end the seek away from doc; it must surface as an error, not as a
    // document that does not match.
    if (s) RETURN_IF_ERROR(s->status());
    return DoesNotMatch(doc);
  }
  Explanation e("Phrase Scorer", s->score());
  if (s->bm25()) e.add_detail(s->bm25()->explain(s->fieldnorm_id(), s->phrase_count()));
  return e;
}

}  // namespace quarnel
