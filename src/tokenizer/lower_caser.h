// LowerCaser: lower-cases each token's text. ASCII text is lower-cased in
// place; other text is rebuilt with the full lower-case mapping of each
// character (possibly several characters, no context rules such as the final
// sigma). Bytes that are not valid UTF-8 are kept as they are. Offsets and
// positions are unchanged.
#pragma once

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tokenizer/filtered_tokenizer.h"

namespace quarnel {

// Rebuilds `text` with the full lower-case mapping of each character;
// `scratch` is a reusable buffer.
void LowerCaseFull(TokenText& text, TokenText& scratch);

// Lower-cases the ASCII letters of `text` in place and returns whether the
// text is pure ASCII (then it is fully lower-cased). Non-ASCII bytes are left
// untouched, so the full mapping can still run over the result. Works on
// whole 16-byte blocks, using the buffer's padding past the text.
inline bool LowerCaseAsciiInPlace(TokenText& text) {
  const size_t n = text.size();
  if (n == 0) return true;
  char* p = text.data();
#if defined(__SSE2__)
  unsigned high = 0;
  const __m128i shift = _mm_set1_epi8(static_cast<char>(128 - 'A'));
  const __m128i limit = _mm_set1_epi8(static_cast<char>(-128 + 26));
  const __m128i bit = _mm_set1_epi8(0x20);
  for (size_t i = 0; i < n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(v));
    // Bytes past the end are padding: leave them out of the ASCII test.
    const size_t left = n - i;
    high |= left >= 16 ? m : m & ((1u << left) - 1);
    const __m128i upper = _mm_cmplt_epi8(_mm_add_epi8(v, shift), limit);
    v = _mm_or_si128(v, _mm_and_si128(upper, bit));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), v);
  }
  return high == 0;
#else
  unsigned acc = 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    acc |= c;
    p[i] = static_cast<char>(c + ((static_cast<unsigned char>(c - 'A') < 26u) << 5));
  }
  return acc < 0x80;
#endif
}

// Lower-cases `text`, in place when it is ASCII.
inline void LowerCaseInPlace(TokenText& text, TokenText& scratch) {
  if (!LowerCaseAsciiInPlace(text)) LowerCaseFull(text, scratch);
}

class LowerCaser {
 public:
  struct Op {
    TokenText scratch;
    template <typename S>
    bool next(S& tail) {
      if (!tail.advance()) return false;
      TokenText& text = tail.token_mut().text;
      if (!LowerCaseAsciiInPlace(text)) LowerCaseFull(text, scratch);
      return true;
    }
  };

  template <Tokenizer T>
  FilteredTokenizer<T, Op> transform(T inner) const {
    return {std::move(inner), Op{}};
  }
};

}  // namespace quarnel
