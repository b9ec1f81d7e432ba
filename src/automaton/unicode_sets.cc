#include "automaton/unicode_sets.h"

#include <unicode/uchar.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <memory>
#include <string>

namespace quarnel::automaton {
namespace {

struct USetCloser {
  void operator()(USet* s) const { uset_close(s); }
};
using USetPtr = std::unique_ptr<USet, USetCloser>;

CodeRanges FromUSet(const USet* set) {
  CodeRanges out;
  const int32_t n = uset_getRangeCount(set);
  out.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    UChar32 lo = 0;
    UChar32 hi = 0;
    UErrorCode err = U_ZERO_ERROR;
    uset_getItem(set, i, &lo, &hi, nullptr, 0, &err);
    if (U_FAILURE(err)) continue;
    out.emplace_back(static_cast<uint32_t>(lo), static_cast<uint32_t>(hi));
  }
  return out;
}

// Builds the set of an ICU set pattern; nothing when ICU refuses it.
std::optional<CodeRanges> FromPattern(const std::string& pattern) {
  std::u16string u16;
  for (unsigned char c : pattern) u16.push_back(static_cast<char16_t>(c));
  UErrorCode err = U_ZERO_ERROR;
  USetPtr set(uset_openPattern(reinterpret_cast<const UChar*>(u16.data()),
                               static_cast<int32_t>(u16.size()), &err));
  if (U_FAILURE(err) || !set) return std::nullopt;
  return FromUSet(set.get());
}

}  // namespace

std::optional<CodeRanges> UnicodeProperty(std::string_view name) {
  // Only plain property names reach ICU's pattern syntax: letters, digits,
  // '_', '-', ' ', '=' (so the name cannot change the meaning of the pattern).
  if (name.empty() || name.size() > 64) return std::nullopt;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == ' ' || c == '=';
    if (!ok) return std::nullopt;
  }
  if (name == "Any") return CodeRanges{{0, kMaxCodePoint}};
  return FromPattern("[\\p{" + std::string(name) + "}]");
}

CodeRanges UnicodeDigit() { return *FromPattern("[\\p{Nd}]"); }
CodeRanges UnicodeSpace() { return *FromPattern("[\\p{White_Space}]"); }
CodeRanges UnicodeWord() {
  return *FromPattern("[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}]");
}

void Canonicalize(CodeRanges* ranges) {
  std::sort(ranges->begin(), ranges->end());
  CodeRanges out;
  for (const auto& r : *ranges) {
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
  USetPtr set(uset_openEmpty());
  for (const auto& [lo, hi] : *ranges) {
    uset_addRange(set.get(), static_cast<UChar32>(lo), static_cast<UChar32>(hi));
  }
  uset_closeOver(set.get(), USET_CASE_INSENSITIVE);
  uset_removeAllStrings(set.get());
  *ranges = FromUSet(set.get());
  Canonicalize(ranges);
}

}  // namespace quarnel::automaton
