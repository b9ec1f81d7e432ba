// TermQuery: the documents that contain one term, scored with BM25.
//
// TermWeight: the term, the record option its postings are read with (basic
// when scoring is disabled), its Bm25Weight and whether scoring is enabled.
// Without deletes, count() reads the document frequency only, no postings.
#pragma once

#include <memory>
#include <string>

#include "query/bm25.h"
#include "query/query.h"
#include "query/term_scorer.h"
#include "query/weight.h"
#include "schema/term.h"

namespace quarnel {

class TermWeight final : public Weight {
 public:
  TermWeight(Term term, RecordOption option, Bm25Weight bm25, bool scoring_enabled)
      : term_(std::move(term)), option_(option), bm25_(std::move(bm25)), scoring_enabled_(scoring_enabled) {}

  Result<std::unique_ptr<Scorer>> scorer(const SegmentView& segment, float boost) const override;
  Result<Explanation> explain(const SegmentView& segment, DocId doc) const override;
  Result<uint32_t> count(const SegmentView& segment) const override;
  Status for_each(const SegmentView& segment, ScoredDocCallback callback) const override;
  Status for_each_no_score(const SegmentView& segment, DocBlockCallback callback) const override;
  // Skips whole blocks whose bound (BlockMaxBound: exact whatever the
  // searcher's average field length) is at most the threshold, and scores
  // the others a block at a time.
  Status for_each_pruning(float threshold, const SegmentView& segment,
                          PruningCallback callback) const override;

  // The concrete scorer (boolean execution builds dedicated unions and
  // intersections of term scorers).
  Result<std::unique_ptr<TermScorer>> term_scorer(const SegmentView& segment, float boost) const;

  const Term& term() const { return term_; }
  RecordOption record_option() const { return option_; }
  const Bm25Weight& bm25() const { return bm25_; }

 private:
  Term term_;
  RecordOption option_;
  Bm25Weight bm25_;
  bool scoring_enabled_;
};

class TermQuery final : public Query {
 public:
  TermQuery(Term term, RecordOption option) : term_(std::move(term)), option_(option) {}

  std::unique_ptr<Query> box_clone() const override { return std::make_unique<TermQuery>(*this); }
  // Schema error "Field \"NAME\" is not indexed." for a field without an index.
  Result<std::unique_ptr<Weight>> weight(const EnableScoring& scoring) const override;
  Result<std::unique_ptr<TermWeight>> term_weight(const EnableScoring& scoring) const;
  void query_terms(TermVisitor visitor) const override { visitor(term_, false); }
  std::string DebugString() const override { return "TermQuery(" + term_.DebugString() + ")"; }

  const Term& term() const { return term_; }
  RecordOption record_option() const { return option_; }

 private:
  Term term_;
  RecordOption option_;
};

}  // namespace quarnel
