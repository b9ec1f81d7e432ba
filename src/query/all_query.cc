/*
 * Builds the weights and scorers of the four small queries. The queries for all and for no
 * documents make their scorers from the segment alone, while the boost and constant-score queries
 * build the inner query's weight first and wrap it. Errors of the inner query are passed on
 * unchanged.
 */
#include "query/all_query.h"

namespace quarnel {

Result<std::unique_ptr<Weight>> AllQuery::weight(const EnableScoring&) const {
  return std::unique_ptr<Weight>(std::make_unique<AllWeight>());
}

Result<std::unique_ptr<Scorer>> AllWeight::scorer(const SegmentView& segment, float boost) const {
  return std::unique_ptr<Scorer>(std::make_unique<AllScorer>(segment.max_doc(), boost));
}

Result<Explanation> AllWeight::explain(const SegmentView& segment, DocId doc) const {
  if (doc >= segment.max_doc()) return DoesNotMatch(doc);
  return Explanation("AllQuery", 1.0f);
}

// Without deletes the answer is max_doc and no scorer runs. Otherwise the scorer's documents are
// counted against the alive set; the boost of 1 has no effect on that.
Result<uint32_t> AllWeight::count(const SegmentView& segment) const {
  const AliveBitSet* alive = segment.alive_bitset();
  if (alive == nullptr) return segment.max_doc();
  AllScorer s(segment.max_doc(), 1.0f);
  return s.count(*alive);
}

Result<std::unique_ptr<Weight>> EmptyQuery::weight(const EnableScoring&) const {
  return std::unique_ptr<Weight>(std::make_unique<EmptyWeight>());
}

Result<std::unique_ptr<Scorer>> EmptyWeight::scorer(const SegmentView&, float) const {
  return std::unique_ptr<Scorer>(std::make_unique<EmptyScorer>());
}

Result<Explanation> EmptyWeight::explain(const SegmentView&, DocId doc) const {
  return DoesNotMatch(doc);
}

Result<std::unique_ptr<Weight>> BoostQuery::weight(const EnableScoring& scoring) const {
  ASSIGN_OR_RETURN(std::unique_ptr<Weight> inner, query_->weight(scoring));
  if (!scoring.is_scoring_enabled()) return inner;
  return std::unique_ptr<Weight>(std::make_unique<BoostWeight>(std::move(inner), boost_));
}

std::string BoostQuery::DebugString() const {
  return "Boost(query=" + query_->DebugString() + ", boost=" + FormatF32(boost_) + ")";
}

Result<Explanation> BoostWeight::explain(const SegmentView& segment, DocId doc) const {
  ASSIGN_OR_RETURN(Explanation inner, inner_->explain(segment, doc));
  // The value is read before the inner explanation is moved into the details below.
  Explanation e("Boost x" + FormatF32(boost_) + " of ...", inner.value() * boost_);
  e.add_detail(std::move(inner));
  return e;
}

Result<std::unique_ptr<Weight>> ConstScoreQuery::weight(const EnableScoring& scoring) const {
  ASSIGN_OR_RETURN(std::unique_ptr<Weight> inner, query_->weight(scoring));
  return std::unique_ptr<Weight>(std::make_unique<ConstWeight>(std::move(inner), score_));
}

std::string ConstScoreQuery::DebugString() const {
  return "Const(score=" + FormatF32(score_) + ", query=" + query_->DebugString() + ")";
}

Result<std::unique_ptr<Scorer>> ConstWeight::scorer(const SegmentView& segment, float boost) const {
  // The inner scores are discarded, so the inner scorer gets a neutral boost and the caller's
  // boost goes to the constant: boost 2 with score 1.5 gives 3.
  ASSIGN_OR_RETURN(std::unique_ptr<Scorer> inner, inner_->scorer(segment, 1.0f));
  return std::unique_ptr<Scorer>(std::make_unique<ConstScorer>(std::move(inner), boost * score_));
}

Result<Explanation> ConstWeight::explain(const SegmentView& segment, DocId doc) const {
  ASSIGN_OR_RETURN(std::unique_ptr<Scorer> s, inner_->scorer(segment, 1.0f));
  // The scorer already stands on its first document and seek moves forward, so a smaller doc is
  // ruled out before seeking. A scorer that failed can look like one without a match, hence the
  // status check before answering that the document does not match.
  if (doc < s->doc() || s->seek(doc) != doc) {
    RETURN_IF_ERROR(s->status());
    return DoesNotMatch(doc);
  }
  ASSIGN_OR_RETURN(Explanation inner, inner_->explain(segment, doc));
  Explanation e("Const", score_);
  e.add_detail(std::move(inner));
  return e;
}

}  // namespace quarnel
