/*
 * Holds the out-of-line UTF-8 helpers: a strict decoder for multi-byte sequences and an ASCII test
 * that works on eight-byte words.
 */
#include "tokenizer/unicode.h"

#include <cstring>

namespace quarnel::unicode {

char32_t DecodeSlow(const uint8_t* s, size_t i, size_t n, size_t* len) {
  const uint8_t b0 = s[i];
  *len = 1;
  size_t need;
  char32_t cp;
  char32_t min;
  // C0 and C1 could only start overlong forms, so they fall through to the replacement character
  // with the stray continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return kReplacementChar;
  }
  // n - i includes the lead byte: "\xE2\x82" has 2 bytes left and needs 2 more, so it is refused
  // before the loop can read past the end.
  if (n - i <= need) return kReplacementChar;
  for (size_t k = 1; k <= need; ++k) {
    const uint8_t b = s[i + k];
    if ((b & 0xC0) != 0x80) return kReplacementChar;
    cp = (cp << 6) | (b & 0x3F);
  }
  // E0 80 AF assembles to 0x2F, below the three-byte minimum of 0x800, and is refused as overlong.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacementChar;
  *len = need + 1;
  return cp;
}

bool IsAscii(std::string_view s) {
  const char* p = s.data();
  size_t n = s.size();
  // Eight bytes at a time: any byte with its top bit set shows in the mask.
  while (n >= 8) {
    uint64_t w;
    // memcpy allows the load at any alignment.
    std::memcpy(&w, p, 8);
    if (w & 0x8080808080808080ULL) return false;
    p += 8;
    n -= 8;
  }
  uint8_t acc = 0;
  for (size_t k = 0; k < n; ++k) acc |= static_cast<uint8_t>(p[k]);
  return acc < 0x80;
}

}  // namespace quarnel::unicode
