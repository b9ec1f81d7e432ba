/*
 * Decodes single UTF-8 code points and sorts them into the classes that decide where names and
 * words end.
 */
#include "query_grammar/grammar_chars.h"

namespace quarnel::grammar {

CodePoint DecodeAt(std::string_view s, size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return {b0, 1};
  size_t len;
  uint32_t cp;
  if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; }
  else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; }
  else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; }
  else return {0xFFFD, 1};
  // A cut-off sequence yields the replacement value with length 1, as does a bad lead or
  // continuation byte, so a caller adding the length still moves on.
  if (pos + len > s.size()) return {0xFFFD, 1};
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, len};
}

bool IsWordEnd(uint32_t c) {
  if (c >= 0x09 && c <= 0x0D) return true;
  switch (c) {
    case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool IsMustEscape(uint32_t c) {
  switch (c) {
    case '^': case '`': case ':': case '{': case '}': case '"': case '\'':
    case '[': case ']': case '(': case ')': case '\\':
      return true;
    default:
      return false;
  }
}

bool IsSpecial(uint32_t c) {
  // The hyphen is in neither class; callers that refuse it at the start of a word test for it
  // separately.
  return IsMustEscape(c) || c == '+' || c == '!' || c == '*' || c == ' ';
}

bool IsRelaxedStop(uint32_t c) {
  switch (c) {
    case '`': case '{': case '}': case '"': case '[': case ']': case '(': case ')':
      return true;
    default:
      return false;
  }
}

}  // namespace quarnel::grammar
