// RawTokenizer: the whole text as exactly one token (offsets 0 and the text
// length, position 0), also for the empty text.
#pragma once

#include <string_view>

#include "tokenizer/token.h"

namespace quarnel {

class RawTokenizer {
 public:
  class Stream final : public TokenStream {
   public:
    bool advance() override {
      const bool had = pending_;
      pending_ = false;
      return had;
    }

   private:
    friend class RawTokenizer;
    Token token_;
    bool pending_ = false;
  };

  Stream& token_stream(std::string_view text) {
    Token& t = stream_.token_;
    t.reset();
    t.text.assign(text);
    t.offset_to = text.size();
    t.position = 0;
    stream_.pending_ = true;
    stream_.set_current(&t);
    return stream_;
  }

 private:
  Stream stream_;
};

}  // namespace quarnel
