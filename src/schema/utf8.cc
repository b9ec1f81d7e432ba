/*
 * Scans text sequence by sequence, choosing width and second-byte range from the lead byte, and
 * stops at the first sequence that is malformed or cut short.
 */
#include "schema/utf8.h"

#include <cstdint>

namespace quarnel {

std::string Utf8Error::message() const {
  if (error_len) {
    return "invalid utf-8 sequence of " + std::to_string(*error_len) + " bytes from index " +
           std::to_string(valid_up_to);
  }
  return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
}

std::optional<Utf8Error> ValidateUtf8(std::string_view s) {
  const size_t n = s.size();
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  while (i < n) {
    const uint8_t c = byte(i);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t width;
    uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0 and C1 could only start overlong forms, so they fall to the final branch with the stray
    // continuation bytes.
    if (c >= 0xC2 && c <= 0xDF) {
      width = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      width = 3;
      if (c == 0xE0) lo = 0xA0;       // no overlong forms
      if (c == 0xED) hi = 0x9F;       // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      width = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;       // at most U+10FFFF
    } else {
      return Utf8Error{i, 1};
    }
    // Count how many bytes of the sequence are well formed.
    for (size_t k = 1; k < width; ++k) {
      // Earlier bytes are checked first: E2 82 at the end is incomplete, but E0 80 is already
      // invalid.
      if (i + k >= n) return Utf8Error{i, std::nullopt};
      const uint8_t b = byte(i + k);
      const uint8_t min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
      // `k` counts the bytes accepted so far, so E2 82 28 reports length 2.
      if (b < min || b > max) return Utf8Error{i, k};
    }
    i += width;
  }
  return std::nullopt;
}

}  // namespace quarnel
