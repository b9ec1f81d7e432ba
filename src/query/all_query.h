// The small queries: all documents, no documents, boost and constant score.
#pragma once

#include <memory>
#include <string>

#include "query/query.h"

namespace quarnel {

// Every document 0 .. max_doc - 1 (deleted ones too; collectors filter them),
// scored with the boost.
class AllQuery final : public Query {
 public:
  std::unique_ptr<Query> box_clone() const override { return std::make_unique<AllQuery>(); }
  Result<std::unique_ptr<Weight>> weight(const EnableScoring& scoring) const override;
  std::string DebugString() const override { return "AllQuery"; }
};

// Holds no state: the document range comes from the segment and the score from the boost given to
// scorer. Unlike scorer, count leaves deleted documents out, so a segment with max_doc 10 and 3
// deletes counts 7.
class AllWeight final : public Weight {
 public:
  Result<std::unique_ptr<Scorer>> scorer(const SegmentView& segment, float boost) const override;
  Result<Explanation> explain(const SegmentView& segment, DocId doc) const override;
  Result<uint32_t> count(const SegmentView& segment) const override;
};

// Matches nothing.
class EmptyQuery final : public Query {
 public:
  std::unique_ptr<Query> box_clone() const override { return std::make_unique<EmptyQuery>(); }
  Result<std::unique_ptr<Weight>> weight(const EnableScoring& scoring) const override;
  std::string DebugString() const override { return "EmptyQuery"; }
};

// Its answers do not depend on the segment: the count is 0 without a scorer being made, and
// explain reports no match for any document.
class EmptyWeight final : public Weight {
 public:
  Result<std::unique_ptr<Scorer>> scorer(const SegmentView& segment, float boost) const override;
  Result<Explanation> explain(const SegmentView& segment, DocId doc) const override;
  Result<uint32_t> count(const SegmentView&) const override { return 0u; }
};

// The inner query with its scores multiplied by `boost`. With scoring
// disabled the inner weight is used unchanged.
class BoostQuery final : public Query {
 public:
  // Takes ownership of the inner query, which must not be null because the methods below use it
  // unchecked.
  BoostQuery(std::unique_ptr<Query> query, float boost) : query_(std::move(query)), boost_(boost) {}
  // Copies the inner query as well, so the clone shares no inner query with the original.
  std::unique_ptr<Query> box_clone() const override {
    return std::make_unique<BoostQuery>(query_->box_clone(), boost_);
  }
  Result<std::unique_ptr<Weight>> weight(const EnableScoring& scoring) const override;
  // A boost changes scores and not terms, so the inner query's terms are reported as they are.
  void query_terms(TermVisitor visitor) const override { query_->query_terms(visitor); }
  Status highlight_terms(const SearcherView& searcher, TermVisitor visitor) const override {
    return query_->highlight_terms(searcher, visitor);
  }
  // "Boost(query=<inner>, boost=<factor>)".
  std::string DebugString() const override;

  const Query& query() const { return *query_; }
  float boost() const { return boost_; }

 private:
  std::unique_ptr<Query> query_;
  float boost_;
};

// Applies the factor by handing it down and adds no scorer of its own. BoostQuery creates it only
// when scoring is enabled.
class BoostWeight final : public Weight {
 public:
  BoostWeight(std::unique_ptr<Weight> inner, float boost) : inner_(std::move(inner)), boost_(boost) {}
  // Nested boosts multiply on the way down: a boost of 2 around a boost of 3, called with 1,
  // reaches the innermost weight as 6.
  Result<std::unique_ptr<Scorer>> scorer(const SegmentView& segment, float boost) const override {
    return inner_->scorer(segment, boost * boost_);
  }
  // "Boost x<factor> of ..." over the inner explanation.
  Result<Explanation> explain(const SegmentView& segment, DocId doc) const override;
  // The factor cannot change which documents match, so counting and the walk without scores go
  // straight to the inner weight.
  Result<uint32_t> count(const SegmentView& segment) const override { return inner_->count(segment); }
  Status for_each_no_score(const SegmentView& segment, DocBlockCallback callback) const override {
    return inner_->for_each_no_score(segment, callback);
  }

 private:
  std::unique_ptr<Weight> inner_;
  float boost_;
};

// The inner query's documents, each scored `score` (times the boost).
class ConstScoreQuery final : public Query {
 public:
  // Takes ownership of a non-null inner query. A boost inside it has no effect on the score,
  // whereas a boost around this query multiplies the constant.
  ConstScoreQuery(std::unique_ptr<Query> query, float score) : query_(std::move(query)), score_(score) {}
  std::unique_ptr<Query> box_clone() const override {
    return std::make_unique<ConstScoreQuery>(query_->box_clone(), score_);
  }
  Result<std::unique_ptr<Weight>> weight(const EnableScoring& scoring) const override;
  // Terms are still reported, although their scores are not used.
  void query_terms(TermVisitor visitor) const override { query_->query_terms(visitor); }
  Status highlight_terms(const SearcherView& searcher, TermVisitor visitor) const override {
    return query_->highlight_terms(searcher, visitor);
  }
  // "Const(score=<score>, query=<inner>)".
  std::string DebugString() const override;

  const Query& query() const { return *query_; }
  float score() const { return score_; }

 private:
  std::unique_ptr<Query> query_;
  float score_;
};

// Wraps the inner scorer to replace its scores. Here the wrapper is needed, unlike in BoostWeight,
// because a constant cannot be passed down as a factor.
class ConstWeight final : public Weight {
 public:
  ConstWeight(std::unique_ptr<Weight> inner, float score) : inner_(std::move(inner)), score_(score) {}
  Result<std::unique_ptr<Scorer>> scorer(const SegmentView& segment, float boost) const override;
  // "Const" with value `score` and the inner explanation as its detail.
  Result<Explanation> explain(const SegmentView& segment, DocId doc) const override;
  // Matching is left to the inner weight, so both calls below avoid the constant scorer.
  Result<uint32_t> count(const SegmentView& segment) const override { return inner_->count(segment); }
  Status for_each_no_score(const SegmentView& segment, DocBlockCallback callback) const override {
    return inner_->for_each_no_score(segment, callback);
  }

 private:
  std::unique_ptr<Weight> inner_;
  // The score before the caller's boost; explain reports this value, scorer multiplies it by the
  // boost.
  float score_;
};

}  // namespace quarnel
