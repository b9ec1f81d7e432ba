// BooleanQuery: sub-queries with an occur each and a minimum number of
// Should clauses that must match. DisjunctionMaxQuery: Should clauses scored
// by the best clause plus tie_breaker times the others.
//
// BooleanWeight builds, per segment, the scorer tree: the Should group as a
// union (optional or required) or a minimum-match disjunction, the Must group
// (with Should clauses joining it when all of them are required) as an
// intersection, the Should part as required-optional scoring on top of it,
// and the MustNot group as an unscored exclusion union.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "query/query.h"
#include "query/weight.h"
#include "query_grammar/occur.h"

namespace quarnel {

enum class ScoreCombinerKind {
  kSum,             // boolean queries
  kDisjunctionMax,  // disjunction-max queries (with a tie breaker)
};

class BooleanWeight final : public Weight {
 public:
  BooleanWeight(std::vector<std::pair<Occur, std::unique_ptr<Weight>>> weights,
                uint32_t minimum_number_should_match, bool scoring_enabled,
                ScoreCombinerKind combiner, float tie_breaker = 0.0f)
      : weights_(std::move(weights)),
        minimum_number_should_match_(minimum_number_should_match),
        scoring_enabled_(scoring_enabled),
        combiner_(combiner),
        tie_breaker_(tie_breaker) {}

  Result<std::unique_ptr<Scorer>> scorer(const SegmentView& segment, float boost) const override;
  // "BooleanClause. sum of ..." with the explanations of the matching Should
  // and Must clauses; "BooleanQuery with no scoring" when unscored.
  Result<Explanation> explain(const SegmentView& segment, DocId doc) const override;
  // Counting and unscored iteration run the tree with the unscored combiner.
  Result<uint32_t> count(const SegmentView& segment) const override;
  Status for_each_no_score(const SegmentView& segment, DocBlockCallback callback) const override;
  // Scored sums of term clauses prune: Should-only (at most one required)
  // with block-max WAND, Must-only with block skipping; a single positive
  // clause prunes as it would alone. MustNot clauses filter what the
  // positive part reports, which keeps its pruning. Anything else takes the
  // exhaustive default.
  Status for_each_pruning(float threshold, const SegmentView& segment,
                          PruningCallback callback) const override;

 private:
  template <typename C>
  Result<std::unique_ptr<Scorer>> build(const SegmentView& segment, float boost, C prototype,
                                        bool scored) const;
  Result<std::unique_ptr<Scorer>> unscored_scorer(const SegmentView& segment) const;
  // Prunes the positive clauses alone when their shape allows it; false
  // when it does not (nothing was reported then).
  Result<bool> prune_positive(const std::vector<const Weight*>& must,
                              const std::vector<const Weight*>& should, float threshold,
                              const SegmentView& segment, PruningCallback callback) const;

  std::vector<std::pair<Occur, std::unique_ptr<Weight>>> weights_;
  uint32_t minimum_number_should_match_;
  bool scoring_enabled_;
  ScoreCombinerKind combiner_;
  float tie_breaker_;
};

class BooleanQuery final : public Query {
 public:
  using Clause = std::pair<Occur, std::unique_ptr<Query>>;

  explicit BooleanQuery(std::vector<Clause> subqueries, uint32_t minimum_number_should_match = 0)
      : subqueries_(std::move(subqueries)),
        minimum_number_should_match_(minimum_number_should_match) {
    for (const Clause& c : subqueries_) depth_ = std::max(depth_, c.second->depth() + 1);
  }

  std::unique_ptr<Query> box_clone() const override;
  Result<std::unique_ptr<Weight>> weight(const EnableScoring& scoring) const override;
  void query_terms(TermVisitor visitor) const override;
  Status highlight_terms(const SearcherView& searcher, TermVisitor visitor) const override;
  // BooleanQuery { subqueries: [(Must, TermQuery(...)), ...], minimum_number_should_match: 0 }
  std::string DebugString() const override;

  uint32_t depth() const override { return depth_; }

  const std::vector<Clause>& clauses() const { return subqueries_; }
  uint32_t minimum_number_should_match() const { return minimum_number_should_match_; }

 private:
  std::vector<Clause> subqueries_;
  uint32_t minimum_number_should_match_;
  uint32_t depth_ = 1;
};

class DisjunctionMaxQuery final : public Query {
 public:
  explicit DisjunctionMaxQuery(std::vector<std::unique_ptr<Query>> disjuncts, float tie_breaker = 0.0f)
      : disjuncts_(std::move(disjuncts)), tie_breaker_(tie_breaker) {
    for (const auto& d : disjuncts_) depth_ = std::max(depth_, d->depth() + 1);
  }

  std::unique_ptr<Query> box_clone() const override;
  Result<std::unique_ptr<Weight>> weight(const EnableScoring& scoring) const override;
  void query_terms(TermVisitor visitor) const override;
  Status highlight_terms(const SearcherView& searcher, TermVisitor visitor) const override;
  // DisjunctionMaxQuery { disjuncts: [...], tie_breaker: 0.5 }
  std::string DebugString() const override;

  uint32_t depth() const override { return depth_; }

  const std::vector<std::unique_ptr<Query>>& disjuncts() const { return disjuncts_; }
  float tie_breaker() const { return tie_breaker_; }

 private:
  std::vector<std::unique_ptr<Query>> disjuncts_;
  float tie_breaker_;
  uint32_t depth_ = 1;
};

}  // namespace quarnel
