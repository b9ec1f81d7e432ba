// WhitespaceTokenizer: a token is a maximal run of characters other than the
// five ASCII whitespace characters space, tab, line feed, form feed and
// carriage return. No other character (not 0x0B, not Unicode spaces)
// separates tokens. Positions count tokens from 0.
#pragma once

#include <cstdint>
#include <string_view>

#include "tokenizer/token.h"

namespace quarnel {

namespace whitespace_detail {
struct SeparatorTable {
  bool sep[256];
  constexpr SeparatorTable() : sep() {
    for (int b : {' ', '\t', '\n', '\f', '\r'}) sep[b] = true;
  }
};
inline constexpr SeparatorTable kSeparators{};
}  // namespace whitespace_detail

class WhitespaceTokenizer {
 public:
  // Bytes of a multi-byte UTF-8 character are never below 0x80, so the
  // separators can be found byte by byte without decoding.
  static constexpr bool IsSeparator(uint8_t b) {
    return b == ' ' || b == '\t' || b == '\n' || b == '\f' || b == '\r';
  }

  class Stream final : public TokenStream {
   public:
    bool advance() override {
      token_.text.clear();
      ++token_.position;
      size_t i = pos_;
      while (i < len_ && whitespace_detail::kSeparators.sep[text_[i]]) ++i;
      if (i >= len_) {
        pos_ = i;
        return false;
      }
      const size_t start = i;
      while (i < len_ && !whitespace_detail::kSeparators.sep[text_[i]]) ++i;
      token_.offset_from = start;
      token_.offset_to = i;
      SetTokenText(token_.text, reinterpret_cast<const char*>(text_), len_, start, i);
      pos_ = i;
      return true;
    }

   private:
    friend class WhitespaceTokenizer;
    const uint8_t* text_ = nullptr;
    size_t len_ = 0;
    size_t pos_ = 0;
    Token token_;
  };

  Stream& token_stream(std::string_view text) {
    stream_.text_ = reinterpret_cast<const uint8_t*>(text.data());
    stream_.len_ = text.size();
    stream_.pos_ = 0;
    stream_.token_.reset();
    stream_.set_current(&stream_.token_);
    return stream_;
  }

 private:
  Stream stream_;
};

}  // namespace quarnel
