/*
 * Turns one term into a weight and runs that weight over segments. The weight is built from the
 * schema and, when scoring, the searcher's statistics. The per-segment methods then open a new
 * scorer through term_scorer(), which starts on the first match and only moves forward. Only
 * count() can answer without one.
 */
#include "query/term_query.h"

#include "query/block_max_bound.h"
#include "query/boolean_query/pruned.h"

namespace quarnel {

Result<std::unique_ptr<TermWeight>> TermQuery::term_weight(const EnableScoring& scoring) const {
  const Schema& schema = scoring.schema();
  const Field field = term_.field();
  // Field ids index the schema from zero: with 4 fields, 3 passes and 4 is refused before entry()
  // is asked for it.
  if (field >= schema.num_fields()) {
    return Error::FieldNotFound("field #" + std::to_string(field));
  }
  const FieldEntry& entry = schema.entry(field);
  if (!entry.type.is_indexed()) {
    return Error::Schema("Field \"" + entry.name + "\" is not indexed.");
  }
  if (scoring.is_scoring_enabled()) {
    ASSIGN_OR_RETURN(Bm25Weight bm25,
                     Bm25Weight::ForTerms(*scoring.statistics(), std::span<const Term>(&term_, 1)));
    return std::make_unique<TermWeight>(term_, option_, std::move(bm25), true);
  }
  // The requested option is replaced by kBasic, since frequencies serve only scores; the false
  // flag also keeps term_scorer() from loading fieldnorms.
  return std::make_unique<TermWeight>(term_, RecordOption::kBasic, Bm25Weight::NoScore(), false);
}

Result<std::unique_ptr<Weight>> TermQuery::weight(const EnableScoring& scoring) const {
  ASSIGN_OR_RETURN(std::unique_ptr<TermWeight> w, term_weight(scoring));
  return std::unique_ptr<Weight>(std::move(w));
}

Result<std::unique_ptr<TermScorer>> TermWeight::term_scorer(const SegmentView& segment,
                                                            float boost) const {
  // Stays in use when the field has no stored fieldnorms, so each document then counts as length
  // 1.
  FieldNormReader fieldnorms = FieldNormReader::Constant(segment.max_doc(), 1);
  if (scoring_enabled_) {
    ASSIGN_OR_RETURN(std::optional<FieldNormReader> reader, segment.fieldnorm_reader(term_.field()));
    if (reader) fieldnorms = std::move(*reader);
  }
  ASSIGN_OR_RETURN(std::unique_ptr<BlockPostings> postings, segment.read_postings(term_, option_));
  return std::make_unique<TermScorer>(std::move(postings), std::move(fieldnorms), bm25_.boost_by(boost));
}

Result<std::unique_ptr<Scorer>> TermWeight::scorer(const SegmentView& segment, float boost) const {
  ASSIGN_OR_RETURN(std::unique_ptr<TermScorer> s, term_scorer(segment, boost));
  return std::unique_ptr<Scorer>(std::move(s));
}

Result<Explanation> TermWeight::explain(const SegmentView& segment, DocId doc) const {
  ASSIGN_OR_RETURN(std::unique_ptr<TermScorer> s, term_scorer(segment, 1.0f));
  // A document before the first match cannot match. Otherwise seek() lands on doc or the next
  // match: with matches 2 and 7, doc 5 lands on 7 and is refused.
  if (doc < s->doc() || s->seek(doc) != doc) {
    // A failed read can also end the postings, so it is reported before concluding that the
    // document does not match.
    RETURN_IF_ERROR(s->status());
    return DoesNotMatch(doc);
  }
  Explanation e = s->bm25().explain(s->fieldnorm_id(), s->term_freq());
  e.add_context("Term=" + term_.DebugString());
  return e;
}

Result<uint32_t> TermWeight::count(const SegmentView& segment) const {
  // Document frequency still includes deleted documents, so it equals the count only without
  // deletes.
  if (segment.alive_bitset() == nullptr) return segment.doc_freq(term_);
  ASSIGN_OR_RETURN(std::unique_ptr<TermScorer> s, term_scorer(segment, 1.0f));
  return CountDocSet(*s, segment);
}

Status TermWeight::for_each(const SegmentView& segment, ScoredDocCallback callback) const {
  ASSIGN_OR_RETURN(std::unique_ptr<TermScorer> s, term_scorer(segment, 1.0f));
  s->for_each_scored(callback);
  return s->status();
}

Status TermWeight::for_each_no_score(const SegmentView& segment, DocBlockCallback callback) const {
  ASSIGN_OR_RETURN(std::unique_ptr<TermScorer> s, term_scorer(segment, 1.0f));
  return ForEachNoScore(*s, callback);
}

Status TermWeight::for_each_pruning(float threshold, const SegmentView& segment,
                                    PruningCallback callback) const {
  ASSIGN_OR_RETURN(std::unique_ptr<TermScorer> s, term_scorer(segment, 1.0f));
  PruningCursor cursor(*s, SegmentAverageFieldnorm(segment, term_.field()));
  // Negative (or NaN) weights: block maxima bound nothing.
  if (!scoring_enabled_ || !cursor.bound().usable()) return ForEachPruning(*s, threshold, callback);
  return PrunedTerm(cursor, threshold, callback);
}

}  // namespace quarnel
