// PhraseQuery: the documents in which a list of terms of one field occurs at
// given relative offsets, within a slop (0: exactly), scored with BM25 over
// the summed idf of the terms with the phrase count as term frequency.
//
//   ASSIGN_OR_RETURN(PhraseQuery q, PhraseQuery::Create({{0, a}, {1, b}}, 2));
//   ASSIGN_OR_RETURN(PhraseQuery q, PhraseQuery::FromTerms({a, b}));  // offsets 0, 1
//
// The field must be indexed with positions (checked when the weight is
// built). PhraseWeight builds one PhraseScorer per segment.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "query/bm25.h"
#include "query/phrase_query/phrase_scorer.h"
#include "query/query.h"
#include "query/weight.h"
#include "schema/term.h"

namespace quarnel {

// The most terms of a phrase with a slop. Its candidates do not shrink as
// exact ones do: with a large slop every step keeps about all positions seen
// so far, so a document costs the square of the number of terms; past this
// bound the weight is refused, as the query parser refuses too many clauses.
inline constexpr size_t kMaxSloppyPhraseTerms = 1'000;

// (offset, term) pairs, sorted by offset.
using PhraseTerms = std::vector<std::pair<uint32_t, Term>>;

class PhraseWeight final : public Weight {
 public:
  // `bm25` present exactly when scoring is enabled.
  PhraseWeight(PhraseTerms terms, std::optional<Bm25Weight> bm25, uint32_t slop)
      : terms_(std::move(terms)), bm25_(std::move(bm25)), slop_(slop) {}

  Result<std::unique_ptr<Scorer>> scorer(const SegmentView& segment, float boost) const override;
  // "Phrase Scorer" with the score and, when scoring, the BM25 detail with
  // the phrase count as frequency.
  Result<Explanation> explain(const SegmentView& segment, DocId doc) const override;
  // Top-k: documents and blocks whose bound cannot exceed the threshold are
  // passed over before their positions are read (see phrase_bound.h).
  Status for_each_pruning(float threshold, const SegmentView& segment,
                          PruningCallback callback) const override;

  // The concrete scorer; null when a term is absent from the segment.
  Result<std::unique_ptr<PhraseScorer>> phrase_scorer(const SegmentView& segment, float boost) const;

 private:
  PhraseTerms terms_;
  std::optional<Bm25Weight> bm25_;
  uint32_t slop_;
};

class PhraseQuery final : public Query {
 public:
  // Invalid-argument errors: fewer than two terms ("A phrase query is
  // required to have strictly more than one term."), terms of several fields
  // ("All terms from a phrase query must belong to the same field").
  static Result<PhraseQuery> Create(PhraseTerms terms, uint32_t slop = 0);
  // Term i at offset i.
  static Result<PhraseQuery> FromTerms(std::vector<Term> terms, uint32_t slop = 0);

  std::unique_ptr<Query> box_clone() const override { return std::make_unique<PhraseQuery>(*this); }
  // Schema error "Applied phrase query on field NAME, which does not have
  // positions indexed" for a field without positions; invalid-argument error
  // "A phrase query with a slop has more than 1000 terms" past
  // kMaxSloppyPhraseTerms.
  Result<std::unique_ptr<Weight>> weight(const EnableScoring& scoring) const override;
  void query_terms(TermVisitor visitor) const override;
  // "PhraseQuery { field: Field(0), phrase_terms: [(0, Term(...)), ...], slop: 0 }".
  std::string DebugString() const override;

  Field field() const { return field_; }
  const PhraseTerms& phrase_terms() const { return terms_; }
  uint32_t slop() const { return slop_; }
  void set_slop(uint32_t slop) { slop_ = slop; }

 private:
  PhraseQuery(Field field, PhraseTerms terms, uint32_t slop)
      : field_(field), terms_(std::move(terms)), slop_(slop) {}

  Field field_;
  PhraseTerms terms_;
  uint32_t slop_;
};

// Shared by the phrase kinds.
namespace phrase_internal {
// Sorts by offset (stable) and checks that every term is of one field.
Status SortAndCheckField(PhraseTerms& terms);
// The positions check of the weight.
Status CheckPositions(const Schema& schema, Field field);
// "[(0, Term(...)), (1, Term(...))]".
std::string DebugTerms(const PhraseTerms& terms);
// Per term, a small id shared exactly by equal terms.
std::vector<uint32_t> TermIds(const PhraseTerms& terms);
// The field's fieldnorms when scoring, else (or without any) all 1.
Result<FieldNormReader> Fieldnorms(const SegmentView& segment, Field field, bool scoring);
}  // namespace phrase_internal

}  // namespace quarnel
