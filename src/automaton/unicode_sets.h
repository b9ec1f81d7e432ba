// Sets of Unicode code points for the regular-expression parser: property
// classes (\p{...}), the Perl classes in their Unicode form, and case
// closure, from the tables embedded in the engine (unicode_tables.h); every
// set is a sorted list of disjoint inclusive ranges.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::automaton {

using CodeRanges = std::vector<std::pair<uint32_t, uint32_t>>;

inline constexpr uint32_t kMaxCodePoint = 0x10FFFF;

// The code points of a property name as written in \p{NAME} or \pN: general
// categories (L, Lu, Letter, Uppercase_Letter, ...), scripts (Greek, Han,
// Grek, ...), some binary properties (Alphabetic, White_Space, Uppercase,
// Lowercase, Join_Control, Ideographic, Math, Emoji) and Any. Names are
// matched exactly. Nothing for an unknown name.
std::optional<CodeRanges> UnicodeProperty(std::string_view name);

// \d, \s, \w in their Unicode forms.
CodeRanges UnicodeDigit();
CodeRanges UnicodeSpace();
CodeRanges UnicodeWord();

// Sorts and merges overlapping or adjacent ranges.
void Canonicalize(CodeRanges* ranges);
// Complement within [0, kMaxCodePoint], surrogates excluded.
CodeRanges Complement(const CodeRanges& ranges);
// Adds the simple case variants of every code point of the set.
void CaseClose(CodeRanges* ranges);

}  // namespace quarnel::automaton
