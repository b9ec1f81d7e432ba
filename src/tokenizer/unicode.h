// Unicode helpers for the tokenizers and filters: UTF-8 decoding and encoding,
// the alphanumeric test and the context-free lower-case mapping of one
// character. Everything is table driven (tables generated from the Unicode
// Character Database) with an ASCII fast path; nothing depends on the locale.
//
// Invalid UTF-8 never makes these read out of bounds: a byte that does not
// start a well-formed sequence decodes as U+FFFD with a length of 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tokenizer/unicode_tables.h"

namespace quarnel::unicode {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// ASCII letters and digits.
inline constexpr bool IsAsciiAlnum(uint8_t b) {
  return (b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z');
}

// Byte classes for scanning text: kAsciiAlnumByte for ASCII letters and
// digits, kAsciiOtherByte for other ASCII bytes, kNonAsciiByte for the bytes
// of multi-byte (or invalid) sequences, which need decoding.
enum : uint8_t { kAsciiOtherByte = 0, kAsciiAlnumByte = 1, kNonAsciiByte = 2 };
struct ByteClassTable {
  uint8_t cls[256];
  constexpr ByteClassTable() : cls() {
    for (int b = 0; b < 256; ++b) {
      cls[b] = b >= 0x80 ? kNonAsciiByte : IsAsciiAlnum(static_cast<uint8_t>(b)) ? kAsciiAlnumByte : kAsciiOtherByte;
    }
  }
};
inline constexpr ByteClassTable kByteClass{};

// Alphabetic property, or general category Nd, Nl or No.
inline bool IsAlphanumeric(char32_t cp) {
  if (cp < 0x80) return IsAsciiAlnum(static_cast<uint8_t>(cp));
  if (cp >= 0x110000) return false;
  const uint64_t* block = unicode_tables::kAlnumStage2[unicode_tables::kAlnumStage1[cp >> 8]];
  return (block[(cp >> 6) & 3] >> (cp & 63)) & 1;
}

// Decodes the character starting at s[i] (i < n). Returns it and stores its
// byte length in *len (1..4). Overlong forms, surrogates, values past
// U+10FFFF and truncated sequences decode as U+FFFD of length 1.
char32_t DecodeSlow(const uint8_t* s, size_t i, size_t n, size_t* len);

inline char32_t Decode(const uint8_t* s, size_t i, size_t n, size_t* len) {
  if (s[i] < 0x80) {
    *len = 1;
    return s[i];
  }
  return DecodeSlow(s, i, n, len);
}

// Appends the UTF-8 form of cp (a scalar value) to out (a std::string or a
// TokenText).
template <typename Out>
inline void AppendUtf8(Out& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    char b[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 2);
  } else if (cp < 0x10000) {
    char b[3] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                 static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 3);
  } else {
    char b[4] = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                 static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 4);
  }
}

// Appends the full lower-case mapping of cp (one to three characters, no
// context rules) to out (a std::string or a TokenText).
template <typename Out>
void AppendLowercase(Out& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp));
    return;
  }
  if (cp >= 0x110000) {
    AppendUtf8(out, kReplacementChar);
    return;
  }
  const int32_t d = unicode_tables::kLowerStage2[unicode_tables::kLowerStage1[cp >> 7]][cp & 127];
  if (d >= unicode_tables::kLowerMultiBase) {
    for (char32_t c : unicode_tables::kLowerMulti[d - unicode_tables::kLowerMultiBase]) {
      if (c == 0) break;
      AppendUtf8(out, c);
    }
    return;
  }
  AppendUtf8(out, static_cast<char32_t>(static_cast<int32_t>(cp) + d));
}

// True when every byte of s is below 0x80.
bool IsAscii(std::string_view s);

// Byte length of the character starting at s[i], as Decode would report it.
inline size_t CharLen(const uint8_t* s, size_t i, size_t n) {
  if (s[i] < 0x80) return 1;
  size_t len;
  DecodeSlow(s, i, n, &len);
  return len;
}

}  // namespace quarnel::unicode
