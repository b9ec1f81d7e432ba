// EmptyTokenizer: yields no token for any text. The tokenizer of a
// default-constructed TextAnalyzer.
#pragma once

#include <string_view>

#include "tokenizer/token.h"

namespace quarnel {

class EmptyTokenizer {
 public:
  class Stream final : public TokenStream {
   public:
    bool advance() override { return false; }

   private:
    friend class EmptyTokenizer;
    Token token_;
  };

  Stream& token_stream(std::string_view) {
    stream_.set_current(&stream_.token_);
    return stream_;
  }

 private:
  Stream stream_;
};

}  // namespace quarnel
