// LogicalAst: the typed tree between the user's query text and the engine
// queries. Field names are resolved to fields, literal texts are converted
// into terms of the field's type (text through the field's analyzer); what
// remains is which query each leaf becomes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "automaton/regex.h"
#include "query_grammar/occur.h"
#include "schema/term.h"

namespace quarnel {

struct LogicalBound {
  Term term;
  bool inclusive = true;
};

struct LogicalLiteral {
  enum class Kind { kTerm, kPhrase, kRange, kSet, kAll, kFuzzy, kRegex };
  Kind kind = Kind::kAll;
  Term term;                                    // kTerm, kFuzzy
  uint8_t distance = 0;                         // kFuzzy: Levenshtein distance
  bool term_prefix = false;                     // kFuzzy: matches the terms starting so
  std::shared_ptr<const automaton::Regex> regex;  // kRegex (over `field`)
  std::vector<std::pair<size_t, Term>> phrase;  // kPhrase: (position, term)
  uint32_t slop = 0;                            // kPhrase
  bool prefix = false;                          // kPhrase: the last term is a prefix
  Field field = 0;                              // kRange, kRegex
  FieldKind field_kind = FieldKind::kStr;       // kRange
  std::optional<LogicalBound> lower, upper;     // kRange; absent: unbounded
  std::vector<Term> set;                        // kSet
};

class LogicalAst {
 public:
  enum class Kind { kClause, kBoost, kLeaf };

  LogicalAst() = default;  // the empty clause
  static LogicalAst Leaf(LogicalLiteral literal) {
    LogicalAst a;
    a.kind_ = Kind::kLeaf;
    a.leaf_ = std::move(literal);
    return a;
  }
  static LogicalAst Boost(LogicalAst inner, float factor) {
    LogicalAst a;
    a.kind_ = Kind::kBoost;
    a.children_.push_back(std::move(inner));
    a.boost_ = factor;
    return a;
  }
  void add_member(Occur occur, LogicalAst child) {
    occurs_.push_back(occur);
    children_.push_back(std::move(child));
  }

  Kind kind() const { return kind_; }
  const std::vector<Occur>& occurs() const { return occurs_; }
  const std::vector<LogicalAst>& children() const { return children_; }
  std::vector<LogicalAst>& children() { return children_; }
  float boost() const { return boost_; }
  const LogicalLiteral& leaf() const { return leaf_; }

 private:
  Kind kind_ = Kind::kClause;
  std::vector<Occur> occurs_;
  std::vector<LogicalAst> children_;  // clause members; the boosted tree
  float boost_ = 1.0f;
  LogicalLiteral leaf_;
};

}  // namespace quarnel
