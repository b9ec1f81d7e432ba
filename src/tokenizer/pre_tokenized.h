// PreTokenizedStream: replays the tokens a caller computed for a text (a
// PreTokenizedString value, defined with the field values), bypassing the
// field's analyzer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "schema/pre_tokenized.h"
#include "tokenizer/token.h"

namespace quarnel {

// The tokens of a pre-tokenized value as analyzer tokens.
std::vector<Token> ToTokens(const PreTokenizedString& s);

// Replays a list of tokens. Reading the token before the first advance() is
// a programming error and aborts; after the end it stays on the last token.
class PreTokenizedStream final : public TokenStream {
 public:
  explicit PreTokenizedStream(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}
  explicit PreTokenizedStream(const PreTokenizedString& s) : tokens_(ToTokens(s)) {}
  PreTokenizedStream(const PreTokenizedStream& o) : TokenStream(o), tokens_(o.tokens_), index_(o.index_) { repoint(); }
  PreTokenizedStream(PreTokenizedStream&& o) noexcept
      : TokenStream(o), tokens_(std::move(o.tokens_)), index_(o.index_) {
    repoint();
  }
  PreTokenizedStream& operator=(PreTokenizedStream o) noexcept {
    tokens_ = std::move(o.tokens_);
    index_ = o.index_;
    repoint();
    return *this;
  }

  bool advance() override;

 private:
  // Points the base at this object's current token.
  void repoint() {
    const auto n = static_cast<long long>(tokens_.size());
    set_current(index_ < 0 || n == 0 ? nullptr : &tokens_[static_cast<size_t>(index_ < n ? index_ : n - 1)]);
  }

  std::vector<Token> tokens_;
  long long index_ = -1;
};

}  // namespace quarnel
