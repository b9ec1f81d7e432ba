/*
 * Turns embedded Unicode range tables into code-point sets and does the set algebra on them. A
 * name is found by binary search and its flat table is copied into a range vector. Unions are made
 * by appending ranges and canonicalizing afterwards, which restores the sorted, disjoint form that
 * membership tests and complements depend on.
 */
#include "automaton/unicode_sets.h"

#include <algorithm>
#include <cstring>

#include "automaton/unicode_tables.h"

namespace quarnel::automaton {
namespace {

const UnicodeTable* FindTable(std::string_view name) {
  const UnicodeTable* first = kUnicodeProperties;
  const UnicodeTable* last = kUnicodeProperties + kNumUnicodeProperties;
  // Needs kUnicodeProperties sorted by name in byte order. The search yields the first name not
  // less than the wanted one, hence the equality check after it.
  auto it = std::lower_bound(first, last, name,
                             [](const UnicodeTable& t, std::string_view n) { return std::string_view(t.name) < n; });
  if (it == last || std::string_view(it->name) != name) return nullptr;
  return it;
}

CodeRanges Ranges(const UnicodeTable& t) {
  CodeRanges out;
  out.reserve(t.count);
  for (size_t i = 0; i < t.count; ++i) out.emplace_back(t.ranges[2 * i], t.ranges[2 * i + 1]);
  return out;
}

// An unknown name gives an empty set here, where UnicodeProperty reports nullopt.
CodeRanges Named(std::string_view name) {
  const UnicodeTable* t = FindTable(name);
  return t ? Ranges(*t) : CodeRanges{};
}

bool Contains(const CodeRanges& sorted, uint32_t cp) {
  // Only the last range starting at or before cp can hold it, because the ranges are disjoint.
  auto it = std::upper_bound(sorted.begin(), sorted.end(), cp,
                             [](uint32_t v, const std::pair<uint32_t, uint32_t>& r) { return v < r.first; });
  return it != sorted.begin() && std::prev(it)->second >= cp;
}

}  // namespace

std::optional<CodeRanges> UnicodeProperty(std::string_view name) {
  if (name == "Any") return CodeRanges{{0, kMaxCodePoint}};
  const UnicodeTable* t = FindTable(name);
  if (t == nullptr) return std::nullopt;
  return Ranges(*t);
}

CodeRanges UnicodeDigit() { return Named("Nd"); }
CodeRanges UnicodeSpace() { return Named("White_Space"); }
CodeRanges UnicodeWord() {
  CodeRanges r = Named("Alphabetic");
  for (const char* n : {"M", "Nd", "Pc", "Join_Control"}) {
    CodeRanges more = Named(n);
    r.insert(r.end(), more.begin(), more.end());
  }
  Canonicalize(&r);
  return r;
}

void Canonicalize(CodeRanges* ranges) {
  std::sort(ranges->begin(), ranges->end());
  CodeRanges out;
  for (const auto& r : *ranges) {
    // The + 1 also joins neighbours: 0-4 and 5-9 become 0-9.
    if (!out.empty() && r.first <= out.back().second + 1) {
      out.back().second = std::max(out.back().second, r.second);
    } else {
      out.push_back(r);
    }
  }
  *ranges = std::move(out);
}

CodeRanges Complement(const CodeRanges& in) {
  CodeRanges ranges = in;
  // Counting surrogates as part of the input keeps them out of the result: the complement of
  // {0x61} is 0-0x60, 0x62-0xD7FF and 0xE000-0x10FFFF.
  ranges.emplace_back(0xD800, 0xDFFF);
  Canonicalize(&ranges);
  CodeRanges out;
  uint32_t next = 0;
  for (const auto& [lo, hi] : ranges) {
    if (lo > next) out.emplace_back(next, lo - 1);
    next = hi + 1;
  }
  if (next <= kMaxCodePoint) out.emplace_back(next, kMaxCodePoint);
  return out;
}

void CaseClose(CodeRanges* ranges) {
  Canonicalize(ranges);
  CodeRanges added;
  for (size_t i = 0; i < kNumCasePairs; ++i) {
    // Variants are collected apart because Contains needs the set to stay sorted during the loop.
    if (Contains(*ranges, kCasePairs[2 * i])) added.emplace_back(kCasePairs[2 * i + 1], kCasePairs[2 * i + 1]);
  }
  ranges->insert(ranges->end(), added.begin(), added.end());
  Canonicalize(ranges);
}

}  // namespace quarnel::automaton
