// Combining: how the elements the grammar read (operator, occur, tree) become
// one UserInputAst, and the one-level rewriting every parse result goes
// through. Both hold for strict and lenient parsing alike.
#pragma once

#include <optional>
#include <vector>

#include "query_grammar/user_input_ast.h"

namespace quarnel::grammar {

enum class BoolOp { kAnd, kOr };

// One element of an ast: the operator before it (none for the first), its
// occur sign and its tree.
struct Element {
  std::optional<BoolOp> op;
  std::optional<Occur> occur;
  UserInputAst tree;
};

// Assigns the elements to clauses by the operators around each, so that AND
// binds tighter than OR, then flattens the clauses into one tree. No
// elements give the empty clause.
UserInputAst Combine(std::vector<Element> elements);

// One level: members without occur whose tree is a one-member clause are
// replaced by that member.
UserInputAst Rewrite(UserInputAst ast);

}  // namespace quarnel::grammar
