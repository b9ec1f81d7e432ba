// The character classes of the query language, shared by the grammar and
// the printer. Code points are read from UTF-8; a byte that does not start
// a valid sequence stands for itself (one byte, never whitespace).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quarnel::grammar {

// The code point at `pos` and its length in bytes (pos < s.size()).
struct CodePoint {
  uint32_t value;
  size_t length;
};
CodePoint DecodeAt(std::string_view s, size_t pos);

// Separator spaces: space, tab, line feed, carriage return.
inline bool IsSeparator(uint32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Word end: any Unicode whitespace (the White_Space property).
bool IsWordEnd(uint32_t c);
// The 16 special characters: + ^ ` : { } " ' [ ] ( ) ! \ * and space.
bool IsSpecial(uint32_t c);
// The 12 characters that must be escaped inside a word: ^ ` : { } " ' [ ] ( ) \.
bool IsMustEscape(uint32_t c);
// The 8 characters that stop a relaxed word: ` { } " [ ] ( ).
bool IsRelaxedStop(uint32_t c);

// "OR", "AND", "NOT" and "IN": never words on their own.
inline bool IsReservedWord(std::string_view w) {
  return w == "OR" || w == "AND" || w == "NOT" || w == "IN";
}

}  // namespace quarnel::grammar
