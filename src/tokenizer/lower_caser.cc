/*
 * Rebuilds a token's text in lower case in a second buffer, because a mapping can change the byte
 * length.
 */
#include "tokenizer/lower_caser.h"

#include "tokenizer/unicode.h"

namespace quarnel {

void LowerCaseFull(TokenText& text, TokenText& scratch) {
  scratch.clear();
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    size_t len;
    const char32_t cp = unicode::Decode(s, i, n, &len);
    // Length 1 marks an undecodable byte; a real U+FFFD takes three bytes in UTF-8.
    if (cp == unicode::kReplacementChar && len == 1) {
      scratch.push_back(static_cast<char>(s[i]));  // not UTF-8: keep the byte
    } else {
      unicode::AppendLowercase(scratch, cp);
    }
    i += len;
  }
  text.swap(scratch);
}

}  // namespace quarnel
