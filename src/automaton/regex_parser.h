// Parser of regular expressions for term matching, in the common RE2-style
// syntax: literals and escapes, '.', classes ([a-z], [^...], [[:alpha:]],
// \d \s \w and their negations, \pL, \p{Greek}, \PL), groups ((...), (?:...),
// (?P<name>...), (?<name>...)), flags ((?i) (?s) (?u) and their negations,
// alone or scoped as (?i:...)), alternation, and the repetitions * + ? {n}
// {n,} {n,m} (counts up to 1000).
//
// A pattern always matches a whole term, so anchors and other empty-match
// operators (^ $ \A \z), word boundaries (\b \B), lazy repetitions and byte
// literals (a \x escape above 0x7F in non-Unicode mode) are refused with
// their own messages; so are groups nested deeper than the nesting limit.
// The result is a tree over code-point classes; the compiler turns it into a
// byte program.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "automaton/unicode_sets.h"
#include "common/result.h"

namespace quarnel::automaton {

struct RegexNode {
  enum class Kind { kEmpty, kClass, kConcat, kAlternate, kRepeat };
  Kind kind = Kind::kEmpty;
  CodeRanges ranges;                              // kClass (never empty)
  std::vector<std::unique_ptr<RegexNode>> subs;  // kConcat, kAlternate; kRepeat: one
  uint32_t min = 0;                               // kRepeat
  int64_t max = -1;                               // kRepeat; -1 unbounded
};

inline constexpr uint32_t kDefaultNestingLimit = 250;
inline constexpr uint32_t kMaxRepeatCount = 1000;

// Messages of refused constructs (the error text of the parser result).
inline constexpr std::string_view kLazyRepetitionMessage =
    "Lazy reptition operators such as '+?' are not allowed.";
inline constexpr std::string_view kWordBoundaryMessage = "Word boundary operators are not allowed.";
inline constexpr std::string_view kEmptyMatchMessage =
    "Empty match operators are not allowed (hopefully temporary).";
inline constexpr std::string_view kByteLiteralMessage = "Byte literals are not allowed.";

// Parses `pattern`. Errors are invalid-argument errors whose detail is the
// message alone (syntax errors: "regex parse error at offset N: WHAT").
Result<std::unique_ptr<RegexNode>> ParseRegex(std::string_view pattern,
                                              uint32_t nesting_limit = kDefaultNestingLimit);

}  // namespace quarnel::automaton
