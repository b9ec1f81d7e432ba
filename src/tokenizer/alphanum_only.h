// AlphaNumOnlyFilter: drops every token whose text contains a byte other than
// an ASCII letter or digit (so any non-ASCII character drops it). An empty
// token is kept.
#pragma once

#include "tokenizer/filtered_tokenizer.h"
#include "tokenizer/unicode.h"

namespace quarnel {

class AlphaNumOnlyFilter {
 public:
  struct Op {
    template <typename S>
    bool next(S& tail) {
      while (tail.advance()) {
        if (IsAsciiAlnumText(tail.token().text)) return true;
      }
      return false;
    }
  };

  static bool IsAsciiAlnumText(std::string_view text) {
    for (char c : text) {
      if (!unicode::IsAsciiAlnum(static_cast<uint8_t>(c))) return false;
    }
    return true;
  }

  template <Tokenizer T>
  FilteredTokenizer<T, Op> transform(T inner) const {
    return {std::move(inner), Op{}};
  }
};

}  // namespace quarnel
