// FilteredTokenizer<Inner, Op>: the tokenizer a token-rewriting or dropping
// filter turns Inner into. Op is a copyable per-tokenizer state with
//   template <class S> bool next(S& inner_stream);
// which advances the inner stream as often as it needs (to skip tokens),
// rewrites inner_stream.token_mut() in place if it wants, and returns whether
// a token is available. The filtered stream exposes the inner stream's token,
// so the whole chain shares one token buffer.
#pragma once

#include <string_view>
#include <utility>

#include "tokenizer/tokenizer.h"

namespace quarnel {

template <Tokenizer Inner, typename Op>
class FilteredTokenizer {
 public:
  FilteredTokenizer(Inner inner, Op op) : inner_(std::move(inner)), op_(std::move(op)) {}
  // Copies copy the inner tokenizer and the op; a copy's stream is bound to
  // the copy on its first token_stream().

  class Stream final : public TokenStream {
   public:
    bool advance() override { return op_->next(*tail_); }

   private:
    friend class FilteredTokenizer;
    typename Inner::Stream* tail_ = nullptr;
    Op* op_ = nullptr;
  };

  Stream& token_stream(std::string_view text) {
    stream_.tail_ = &inner_.token_stream(text);
    stream_.op_ = &op_;
    stream_.set_current(&stream_.tail_->token_mut());
    return stream_;
  }

 private:
  Inner inner_;
  Op op_;
  Stream stream_;
};

}  // namespace quarnel
