/*
 * Turns the flat list of parsed elements into a tree in two passes. Combine() first sorts elements
 * into clauses by the operators on both sides, where AND extends the current clause and anything
 * else opens a new one, then builds the tree from those clauses. Rewrite() afterwards lifts
 * one-member clauses out of the top level.
 */
#include "query_grammar/query_combine.h"

#include <utility>

namespace quarnel::grammar {

// Clauses are first gathered as (occur, element or negated element)
// references, so that a long flat query moves each tree once.
UserInputAst Combine(std::vector<Element> elements) {
  struct Member {
    std::optional<Occur> occur;
    size_t element;
    bool negate;  // the member is (Should, [(MustNot, tree)])
  };
  std::vector<std::vector<Member>> clauses;
  auto start = [&](Member m) { clauses.push_back({m}); };
  auto append = [&](Member m) {
    if (clauses.empty()) start(m);
    else clauses.back().push_back(m);
  };
  const size_t n = elements.size();
  for (size_t i = 0; i < n; ++i) {
    const Element& e = elements[i];
    const std::optional<BoolOp> before = i == 0 ? std::nullopt : e.op;
    const bool last = i + 1 == n;
    const std::optional<BoolOp> after = last ? std::nullopt : elements[i + 1].op;
    const bool must_not = e.occur == Occur::kMustNot;
    // AND joins the clause already open, and an explicit sign wins over the default Must. In "a OR
    // b AND c", a is a Should clause of its own, while b and c share a clause as Must members.
    if (before == BoolOp::kAnd) {
      append({e.occur.value_or(Occur::kMust), i, false});
    } else if (before == BoolOp::kOr) {
      // In "a OR -b" a bare MustNot would exclude b from the whole query, so it is wrapped as an
      // alternative meaning "not b". Before an AND the sign stays plain, as it then acts only
      // inside its own clause.
      if (must_not && after != BoolOp::kAnd) {
        start({Occur::kShould, i, true});
      } else {
        start({e.occur.value_or(after == BoolOp::kAnd ? Occur::kMust : Occur::kShould), i, false});
      }
    } else if (last) {
      // No operator on either side: the occur may stay unset, as for both members of "a b".
      start({e.occur, i, false});
    } else {
      std::optional<Occur> def;
      if (after == BoolOp::kAnd) def = Occur::kMust;
      if (after == BoolOp::kOr) def = Occur::kShould;
      if (must_not && after == BoolOp::kOr) {
        start({Occur::kShould, i, true});
      } else {
        start({e.occur ? e.occur : def, i, false});
      }
    }
  }
  auto tree = [&](const Member& m) {
    // Moves the tree out, which is sound because each element index is placed in exactly one
    // member and each member is built once.
    UserInputAst t = std::move(elements[m.element].tree);
    return m.negate ? UserInputAst::Negation(std::move(t)) : t;
  };
  auto clause_tree = [&](const std::vector<Member>& members) {
    UserInputAst c;
    c.occurs().reserve(members.size());
    c.children().reserve(members.size());
    for (const Member& m : members) c.add_member(m.occur, tree(m));
    return c;
  };
  if (clauses.size() == 1) {
    const std::vector<Member>& only = clauses[0];
    // A lone "+a" becomes just a, but a lone "-a" keeps its clause, since the bare tree would lose
    // the negation.
    if (only.size() == 1 && only[0].occur != Occur::kMustNot) return tree(only[0]);
    return clause_tree(only);
  }
  UserInputAst result;
  result.occurs().reserve(clauses.size());
  result.children().reserve(clauses.size());
  for (const std::vector<Member>& c : clauses) {
    if (c.size() == 1) {
      result.add_member(c[0].occur, tree(c[0]));
    } else {
      result.add_member(Occur::kShould, clause_tree(c));
    }
  }
  return result;
}

UserInputAst Rewrite(UserInputAst ast) {
  if (ast.kind() != UserInputAst::Kind::kClause) return ast;
  for (size_t i = 0; i < ast.children().size(); ++i) {
    UserInputAst& child = ast.children()[i];
    // Only members with no occur are lifted: "(-a) b" becomes a MustNot a beside b, whereas the
    // Should around a negated OR alternative must stay.
    if (!ast.occurs()[i] && child.kind() == UserInputAst::Kind::kClause && child.children().size() == 1) {
      std::optional<Occur> inner_occur = child.occurs()[0];
      // Taken into a local first, because the assignment below replaces the child that owns it.
      UserInputAst inner = std::move(child.children()[0]);
      ast.occurs()[i] = inner_occur;
      ast.children()[i] = std::move(inner);
    }
  }
  return ast;
}

}  // namespace quarnel::grammar
