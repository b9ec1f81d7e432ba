// RegexTokenizer: each token is the leftmost(-first) match of a regular
// expression in the rest of the text (the text after the previous match,
// searched as a text of its own, so ^ matches where the rest begins). The
// stream ends at the first search without a match or with an empty match.
// Positions count tokens from 0; offsets are byte offsets in the whole text.
//
// The compiled expression is immutable and shared by all copies.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "tokenizer/token.h"

namespace re2 {
class RE2;
}

namespace quarnel {

class RegexTokenizer {
 public:
  // Groups may nest at most this deep: "((a))" nests 2 deep.
  static constexpr int kMaxNesting = 250;
  // Patterns may be at most this long. Longer ones would overrun the regular
  // expression library's fixed budget of parse-tree visits, which makes it
  // write to standard error instead of returning an error.
  static constexpr size_t kMaxPatternBytes = 100000;

  // Fails with an invalid-argument error that gives the pattern and the
  // reason when the pattern does not compile (or compiles too large), when
  // its groups nest deeper than kMaxNesting or when it is longer than
  // kMaxPatternBytes (both checked before compiling).
  static Result<RegexTokenizer> Create(std::string_view pattern);

  class Stream final : public TokenStream {
   public:
    bool advance() override;

   private:
    friend class RegexTokenizer;
    const re2::RE2* re_ = nullptr;
    std::string_view text_;
    size_t consumed_ = 0;
    bool done_ = true;
    Token token_;
  };

  Stream& token_stream(std::string_view text);

  const std::string& pattern() const;

 private:
  RegexTokenizer() = default;
  std::shared_ptr<const re2::RE2> re_;
  Stream stream_;
};

}  // namespace quarnel
