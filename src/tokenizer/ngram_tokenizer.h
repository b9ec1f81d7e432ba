// NgramTokenizer: every substring of min_gram to max_gram characters,
// ordered by start character and, for one start, by increasing length; with
// prefix_only only those starting at character 0. Substrings never extend
// past the end of the text, so a text shorter than min_gram characters yields
// nothing. Every n-gram has position 0 and position_length 1; offsets are the
// substring's byte offsets.
//
// The stream looks at most one character ahead of the current n-gram and
// keeps no per-gram table, so any max_gram (even 2^32 - 1) is cheap.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/result.h"
#include "tokenizer/token.h"

namespace quarnel {

class NgramTokenizer {
 public:
  // Fails with an invalid-argument error when min_gram is 0 or exceeds max_gram.
  static Result<NgramTokenizer> Create(size_t min_gram, size_t max_gram, bool prefix_only = false);

  class Stream final : public TokenStream {
   public:
    bool advance() override;

   private:
    friend class NgramTokenizer;
    const uint8_t* text_ = nullptr;
    size_t len_ = 0;
    size_t min_ = 1;
    size_t max_ = 1;
    bool prefix_only_ = false;
    bool done_ = true;
    size_t start_ = 0;  // byte offset of the current start character
    size_t end_ = 0;    // byte offset past the current n-gram
    size_t count_ = 0;  // characters in [start_, end_)
    Token token_;
  };

  Stream& token_stream(std::string_view text);

  size_t min_gram() const { return stream_.min_; }
  size_t max_gram() const { return stream_.max_; }
  bool prefix_only() const { return stream_.prefix_only_; }

 private:
  NgramTokenizer() = default;
  Stream stream_;
};

}  // namespace quarnel
