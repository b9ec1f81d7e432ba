// The query grammar: query text to UserInputAst, with no schema in sight.
//
// ParseQueryStrict fails on the first syntax error (no detail; the query
// parser reports the whole text). ParseQueryLenient never fails: it returns
// what it could read and one error (byte offset from the start of the text,
// message) per problem it skipped. Both pass their tree through the
// one-level rewriting that lifts single-member sub-clauses without occur.
//
// Nesting ("(", "NOT", field groups) is limited to kMaxQueryNesting levels so
// that no recursive walk over a tree, here or later, can exhaust the stack.
// Deeper text is a syntax error in strict mode; the lenient parser reports
// "query is nested too deeply" and keeps what it read up to that point.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "query_grammar/user_input_ast.h"

namespace quarnel {

inline constexpr int kMaxQueryNesting = 100;

struct LenientError {
  size_t position;  // byte offset from the start of the query text
  std::string message;
  bool operator==(const LenientError&) const = default;
};

struct GrammarOptions {
  // A term that starts with "/" is a regular expression up to the next "/"
  // that no backslash escapes ("/ab.*/", "title:/[a-z]+\\/x/"), read as a
  // literal delimited by slashes. Off: "/" is a character like any other.
  bool regex_literals = false;
};

std::optional<UserInputAst> ParseQueryStrict(std::string_view text, GrammarOptions options = {});

std::pair<UserInputAst, std::vector<LenientError>> ParseQueryLenient(std::string_view text,
                                                                     GrammarOptions options = {});

}  // namespace quarnel
