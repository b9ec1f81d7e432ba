// Block classification of text for the tokenizers: 64 bytes become two bit
// masks (ASCII letters and digits; bytes >= 0x80), built 16 bytes at a time
// with SSE2 (part of every x86-64 processor, so no run-time dispatch is
// needed) or byte by byte elsewhere; both give the same masks. Token
// boundaries then come from bit scans instead of a branch per byte.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tokenizer/unicode.h"

namespace quarnel::ascii_scan {

#if defined(__SSE2__)
// Bit k set when byte k of the block is an ASCII letter or digit.
inline unsigned AlnumMask(__m128i b) {
  // Shift each range to the bottom of the signed byte range so that one
  // signed comparison tests it; bytes >= 0x80 never fall into either range.
  const __m128i digit = _mm_add_epi8(b, _mm_set1_epi8(static_cast<char>(128 - '0')));
  const __m128i is_digit = _mm_cmplt_epi8(digit, _mm_set1_epi8(static_cast<char>(-128 + 10)));
  const __m128i letter = _mm_add_epi8(_mm_or_si128(b, _mm_set1_epi8(0x20)), _mm_set1_epi8(static_cast<char>(128 - 'a')));
  const __m128i is_letter = _mm_cmplt_epi8(letter, _mm_set1_epi8(static_cast<char>(-128 + 26)));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(is_digit, is_letter)));
}
#endif

// Masks of a block of up to 64 bytes: bit k of `alnum` is set when byte k is
// an ASCII letter or digit, bit k of `high` when byte k is >= 0x80. Bytes
// past the end of the text count as separators (both bits clear).
struct BlockMasks {
  uint64_t alnum;
  uint64_t high;
};

inline BlockMasks Masks64(const uint8_t* p) {
#if defined(__SSE2__)
  uint64_t alnum = 0;
  uint64_t high = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    alnum |= static_cast<uint64_t>(AlnumMask(b)) << (16 * k);
    high |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(b))) << (16 * k);
  }
  return {alnum, high};
#else
  uint64_t alnum = 0;
  uint64_t high = 0;
  for (int k = 0; k < 64; ++k) {
    const uint8_t c = unicode::kByteClass.cls[p[k]];
    alnum |= static_cast<uint64_t>(c == unicode::kAsciiAlnumByte) << k;
    high |= static_cast<uint64_t>(c == unicode::kNonAsciiByte) << k;
  }
  return {alnum, high};
#endif
}

// The masks of t[i, min(i + 64, n)).
inline BlockMasks MasksAt(const uint8_t* t, size_t i, size_t n) {
  if (n - i >= 64) return Masks64(t + i);
  alignas(16) uint8_t tail[64] = {};
  for (size_t k = 0; k < n - i; ++k) tail[k] = t[i + k];
  return Masks64(tail);
}

}  // namespace quarnel::ascii_scan
