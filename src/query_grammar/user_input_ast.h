// UserInputAst: the schema-free tree of a user query, as the query grammar
// reads it. Field names are plain strings and literal texts are not yet
// analysed; the query parser (query/query_parser) resolves both against a
// schema.
//
// ToString() prints a tree back in query syntax. For every tree the grammar
// produces, strict parsing of the printed text gives the same tree again,
// except for the few texts that have no exact spelling in the syntax (see
// PrintQuery); those are reported through its `exact` flag.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "query_grammar/occur.h"

namespace quarnel {

// kSlashes: a regular expression, "/pattern/" (read only when the grammar's
// regex literals are on); its text is the pattern as written, with "\/"
// standing for "/".
enum class Delimiter { kNone, kSingleQuotes, kDoubleQuotes, kSlashes };

struct UserInputLiteral {
  std::optional<std::string> field_name;
  std::string text;
  Delimiter delimiter = Delimiter::kNone;
  uint32_t slop = 0;
  bool prefix = false;
  bool operator==(const UserInputLiteral&) const = default;
};

struct UserInputBound {
  enum class Kind { kInclusive, kExclusive, kUnbounded };
  Kind kind = Kind::kUnbounded;
  std::string text;  // empty when unbounded
  static UserInputBound Inclusive(std::string t) { return {Kind::kInclusive, std::move(t)}; }
  static UserInputBound Exclusive(std::string t) { return {Kind::kExclusive, std::move(t)}; }
  static UserInputBound Unbounded() { return {}; }
  bool operator==(const UserInputBound&) const = default;
};

struct UserInputLeaf {
  enum class Kind { kLiteral, kAll, kRange, kSet, kExists };
  Kind kind = Kind::kAll;
  UserInputLiteral literal;                 // kLiteral
  std::optional<std::string> field_name;    // kRange, kSet; kExists (always set)
  UserInputBound lower, upper;              // kRange
  std::vector<std::string> elements;        // kSet

  static UserInputLeaf Literal(UserInputLiteral l);
  static UserInputLeaf All();
  static UserInputLeaf Range(std::optional<std::string> field, UserInputBound lower,
                             UserInputBound upper);
  static UserInputLeaf Set(std::optional<std::string> field, std::vector<std::string> elements);
  static UserInputLeaf Exists(std::string field);

  // Gives the leaf a field when it has none: literals, ranges and sets take
  // it, an all leaf becomes exists(field), leaves with a field keep theirs.
  void set_default_field(const std::string& field);

  bool operator==(const UserInputLeaf&) const = default;
};

class UserInputAst {
 public:
  enum class Kind { kClause, kBoost, kLeaf };
  using Member = std::pair<std::optional<Occur>, UserInputAst>;

  UserInputAst() = default;  // the empty clause
  static UserInputAst Clause(std::vector<std::optional<Occur>> occurs,
                             std::vector<UserInputAst> children);
  static UserInputAst Boost(UserInputAst inner, double factor);
  static UserInputAst Leaf(UserInputLeaf leaf);
  // The clause [(MustNot, inner)].
  static UserInputAst Negation(UserInputAst inner);

  Kind kind() const { return kind_; }
  bool is_empty_clause() const { return kind_ == Kind::kClause && children_.empty(); }

  // Clause members: occurs()[i] belongs to children()[i].
  const std::vector<std::optional<Occur>>& occurs() const { return occurs_; }
  std::vector<std::optional<Occur>>& occurs() { return occurs_; }
  const std::vector<UserInputAst>& children() const { return children_; }
  std::vector<UserInputAst>& children() { return children_; }
  void add_member(std::optional<Occur> occur, UserInputAst child);

  // Boost: children()[0] is the boosted tree.
  double boost() const { return boost_; }
  const UserInputAst& boosted() const { return children_[0]; }

  const UserInputLeaf& leaf() const { return leaf_; }
  UserInputLeaf& leaf() { return leaf_; }

  // Applies set_default_field to every leaf of the tree.
  void set_default_field(const std::string& field);

  // Query syntax; see the file comment.
  std::string ToString() const;

  bool operator==(const UserInputAst&) const = default;

 private:
  Kind kind_ = Kind::kClause;
  std::vector<std::optional<Occur>> occurs_;
  std::vector<UserInputAst> children_;
  double boost_ = 1.0;
  UserInputLeaf leaf_;
};

// Prints `ast` in query syntax. `exact` (when given) is set to false when
// some part had to be spelled approximately: a word text that the syntax can
// only write with quotes (a reserved word, a trailing "*" or "~digits", a
// leading "-", an empty text), a field name starting with "-", a range
// bound that is not a relaxed word, a regular expression (read back only
// with regex literals on), or a clause mixing Should members with members
// that no operator placement can reproduce.
std::string PrintQuery(const UserInputAst& ast, bool* exact = nullptr);

}  // namespace quarnel
