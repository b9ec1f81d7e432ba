// FuzzyTermQuery: the documents holding a term of the query term's field
// within a Levenshtein distance (0, 1 or 2) of the term's text, or, with
// `prefix`, having a prefix within that distance. Every match scores the
// boost. A JSON term matches terms of the same path whose string leaf is
// within the distance.
//
// RegexQuery: the documents holding a term of a field that a regular
// expression matches as a whole (automaton/regex.h). Construction fails with
// "RegexQueryError: " + the parser's or compiler's message.
//
// For snippets, both highlight the text terms of the searcher's
// dictionaries they match, at most kMaxHighlightTerms of them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "automaton/regex.h"
#include "query/query.h"
#include "schema/term.h"

namespace quarnel {

class AutomatonWeight;

// A pattern may match much of a dictionary; snippets need only the terms a
// fragment can show.
inline constexpr uint64_t kMaxHighlightTerms = 1000;

class FuzzyTermQuery final : public Query {
 public:
  FuzzyTermQuery(Term term, uint8_t distance, bool transposition_cost_one, bool prefix = false)
      : term_(std::move(term)), distance_(distance), transposition_cost_one_(transposition_cost_one),
        prefix_(prefix) {}

  std::unique_ptr<Query> box_clone() const override { return std::make_unique<FuzzyTermQuery>(*this); }
  // Errors: "Levenshtein distance of D is not allowed. Choose a value less
  // than 3"; "The fuzzy term query requires a string term."; for JSON terms
  // "The fuzzy term query requires a string path type for a json term.
  // Found C" and "Failed to convert json term value bytes to utf8 string.".
  Result<std::unique_ptr<Weight>> weight(const EnableScoring& scoring) const override;
  Status highlight_terms(const SearcherView& searcher, TermVisitor visitor) const override;
  std::string DebugString() const override;

  const Term& term() const { return term_; }
  uint8_t distance() const { return distance_; }
  bool transposition_cost_one() const { return transposition_cost_one_; }
  bool prefix() const { return prefix_; }

 private:
  Result<std::unique_ptr<AutomatonWeight>> automaton_weight() const;

  Term term_;
  uint8_t distance_;
  bool transposition_cost_one_;
  bool prefix_;
};

class RegexQuery final : public Query {
 public:
  static Result<std::unique_ptr<RegexQuery>> FromPattern(std::string_view pattern, Field field);
  RegexQuery(std::shared_ptr<const automaton::Regex> regex, Field field)
      : regex_(std::move(regex)), field_(field) {}

  std::unique_ptr<Query> box_clone() const override { return std::make_unique<RegexQuery>(*this); }
  Result<std::unique_ptr<Weight>> weight(const EnableScoring& scoring) const override;
  Status highlight_terms(const SearcherView& searcher, TermVisitor visitor) const override;
  std::string DebugString() const override;

  Field field() const { return field_; }
  const automaton::Regex& regex() const { return *regex_; }

 private:
  std::shared_ptr<const automaton::Regex> regex_;
  Field field_;
};

}  // namespace quarnel
