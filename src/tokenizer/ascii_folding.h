// AsciiFoldingFilter: replaces characters that have an ASCII equivalent
// (Latin letters with diacritics, ligatures, letter-like and enclosed forms,
// super- and subscripts, typographic punctuation, full-width forms) by that
// ASCII text of one to four characters; other characters are kept. ASCII
// text is left alone without copying. Offsets and positions are unchanged.
#pragma once

#include <string>
#include <string_view>

#include "tokenizer/filtered_tokenizer.h"

namespace quarnel {

// The ASCII replacement of cp, or an empty view when it has none.
std::string_view AsciiFoldingOf(char32_t cp);

// Folds `text`; `scratch` is a reusable buffer (only used for non-ASCII).
void AsciiFoldInPlace(TokenText& text, TokenText& scratch);

class AsciiFoldingFilter {
 public:
  struct Op {
    TokenText scratch;
    template <typename S>
    bool next(S& tail) {
      if (!tail.advance()) return false;
      AsciiFoldInPlace(tail.token_mut().text, scratch);
      return true;
    }
  };

  template <Tokenizer T>
  FilteredTokenizer<T, Op> transform(T inner) const {
    return {std::move(inner), Op{}};
  }
};

}  // namespace quarnel
