// PhrasePrefixQuery: a phrase whose last word is a prefix ("search as you
// type"): the documents in which the phrase terms occur at their offsets and,
// at the prefix's offset, one of the first `max_expansions` terms of the
// field's dictionary (in term order) that start with the prefix.
//
//   ASSIGN_OR_RETURN(PhrasePrefixQuery q,
//                    PhrasePrefixQuery::Create({{0, quick}, {1, bro}}));
//   q.set_max_expansions(10);
//
// Scores: with two or more phrase terms, those of the exact phrase over
// them (BM25 over their summed idf); with one phrase term, the boost. A
// prefix alone matches every document holding one of its expansions, each
// scoring the boost (PrefixRangeWeight).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "query/bm25.h"
#include "query/phrase_query/phrase_query.h"
#include "query/phrase_query/phrase_scorer.h"
#include "query/query.h"
#include "query/weight.h"

namespace quarnel {

inline constexpr uint32_t kDefaultMaxExpansions = 50;

// Matches where an inner phrase (or one term's cursor) matches and an
// expansion occurs at the prefix's offset; the phrase count is the number
// of such (phrase occurrence, expansion) coincidences.
class PhrasePrefixScorer final : public Scorer {
 public:
  // Exactly one of `phrase` (two or more phrase terms, slop 0, positions in
  // the frame of `max_offset`) and `single` (one phrase term, shifted by
  // `single_shift`) is given. `expansions` are shifted by `prefix_shift`.
  PhrasePrefixScorer(std::unique_ptr<PhraseScorer> phrase, std::unique_ptr<PositionPostings> single,
                     uint32_t single_shift, std::vector<std::unique_ptr<PositionPostings>> expansions,
                     uint32_t prefix_shift, float single_score);

  DocId advance() override;
  DocId seek(DocId target) override;
  DocId doc() const override { return doc_; }
  uint32_t size_hint() const override;
  Status status() const override;
  float score() override { return phrase_ ? phrase_->score() : single_score_; }

  uint32_t phrase_count() const { return phrase_count_; }
  PhraseScorer* inner_phrase() { return phrase_.get(); }

 private:
  DocId inner_doc() const { return phrase_ ? phrase_->doc() : single_->doc(); }
  void inner_advance() {
    if (phrase_) {
      phrase_->advance();
    } else {
      single_->advance();
    }
  }
  // From the inner's current document, the first one with an expansion at
  // the prefix's offset.
  DocId next_match();
  bool prefix_match(DocId d);

  std::unique_ptr<PhraseScorer> phrase_;
  std::unique_ptr<PositionPostings> single_;
  uint32_t single_shift_;
  std::vector<std::unique_ptr<PositionPostings>> expansions_;
  uint32_t prefix_shift_;
  float single_score_;

  std::vector<uint32_t> phrase_positions_;
  std::vector<uint32_t> expansion_positions_;
  uint32_t phrase_count_ = 0;
  DocId doc_ = TERMINATED;
  Status status_;
};

class PhrasePrefixWeight final : public Weight {
 public:
  PhrasePrefixWeight(PhraseTerms phrase_terms, std::pair<uint32_t, Term> prefix,
                     std::optional<Bm25Weight> bm25, uint32_t max_expansions)
      : terms_(std::move(phrase_terms)), prefix_(std::move(prefix)), bm25_(std::move(bm25)),
        max_expansions_(max_expansions) {}

  Result<std::unique_ptr<Scorer>> scorer(const SegmentView& segment, float boost) const override;
  // "Phrase Prefix Scorer" with the score and, with an inner phrase when
  // scoring, its BM25 detail.
  Result<Explanation> explain(const SegmentView& segment, DocId doc) const override;

  // Null when a phrase term is absent or the prefix has no expansion.
  Result<std::unique_ptr<PhrasePrefixScorer>> prefix_scorer(const SegmentView& segment,
                                                            float boost) const;

 private:
  PhraseTerms terms_;  // at least one
  std::pair<uint32_t, Term> prefix_;
  std::optional<Bm25Weight> bm25_;
  uint32_t max_expansions_;
};

class PhrasePrefixQuery final : public Query {
 public:
  // The term of the largest offset (the last after a stable sort by offset)
  // becomes the prefix. Invalid-argument errors: no term ("A phrase prefix
  // query is required to have at least one term."), terms of several fields
  // (the phrase query's message).
  static Result<PhrasePrefixQuery> Create(PhraseTerms terms);
  // Term i at offset i.
  static Result<PhrasePrefixQuery> FromTerms(std::vector<Term> terms);

  std::unique_ptr<Query> box_clone() const override {
    return std::make_unique<PhrasePrefixQuery>(*this);
  }
  // The positions check of the phrase query applies to both forms.
  Result<std::unique_ptr<Weight>> weight(const EnableScoring& scoring) const override;
  void query_terms(TermVisitor visitor) const override;
  // The phrase terms and, per segment, the prefix's expansions the scorer
  // takes (the first max_expansions of the field's dictionary), so that a
  // snippet marks the completed word.
  Status highlight_terms(const SearcherView& searcher, TermVisitor visitor) const override;
  // "PhrasePrefixQuery { field: Field(0), phrase_terms: [...], prefix: (1,
  // Term(...)), max_expansions: 50 }".
  std::string DebugString() const override;

  Field field() const { return field_; }
  const PhraseTerms& phrase_terms() const { return terms_; }
  const std::pair<uint32_t, Term>& prefix() const { return prefix_; }
  uint32_t max_expansions() const { return max_expansions_; }
  void set_max_expansions(uint32_t n) { max_expansions_ = n; }

 private:
  PhrasePrefixQuery(Field field, PhraseTerms terms, std::pair<uint32_t, Term> prefix)
      : field_(field), terms_(std::move(terms)), prefix_(std::move(prefix)) {}

  Field field_;
  PhraseTerms terms_;
  std::pair<uint32_t, Term> prefix_;
  uint32_t max_expansions_ = kDefaultMaxExpansions;
};

}  // namespace quarnel
