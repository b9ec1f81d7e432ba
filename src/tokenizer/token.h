// Token and TokenStream: the unit every tokenizer produces and every filter
// rewrites, and the pull interface over a sequence of them.
//
// Contract of a token stream: call advance() first; while it returns true,
// token() / token_mut() give the current token. A stream borrows the text it
// analyses and the tokenizer that made it; both must outlive it. Offsets
// always refer to the analysed text, also after a filter rewrote the token's
// text. The token buffer is reused from one token to the next (and from one
// text to the next), so a token read through token() is valid only until the
// next advance().
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "tokenizer/token_text.h"

namespace quarnel {

struct Token {
  // The position of a token before its stream produced anything: the first
  // increment (wrapping) yields 0.
  static constexpr size_t kUnsetPosition = std::numeric_limits<size_t>::max();

  size_t offset_from = 0;  // byte offset where the token starts
  size_t offset_to = 0;    // byte offset just past its end
  size_t position = kUnsetPosition;
  TokenText text;
  size_t position_length = 1;

  // Back to the default token, keeping the text's capacity.
  void reset() {
    offset_from = 0;
    offset_to = 0;
    position = kUnsetPosition;
    text.clear();
    position_length = 1;
  }

  bool operator==(const Token&) const = default;
};

class TokenStream {
 public:
  virtual ~TokenStream() = default;

  // Moves to the next token; false when the stream is exhausted.
  virtual bool advance() = 0;

  // The current token. Not virtual: each stream points the base at the token
  // it exposes, so reading it costs no call. Reading before a stream has any
  // token to show (only the pre-tokenized stream starts so) is a
  // programming error and aborts.
  const Token& token() const {
    if (current_ == nullptr) NotInitialized();
    return *current_;
  }
  Token& token_mut() {
    if (current_ == nullptr) NotInitialized();
    return *current_;
  }

  // Calls sink(const Token&) with every remaining token, in order; returns
  // whether any token was produced.
  template <typename Sink>
  bool process(Sink&& sink) {
    bool any = false;
    while (advance()) {
      any = true;
      sink(token());
    }
    return any;
  }

 protected:
  TokenStream() = default;
  TokenStream(const TokenStream&) = default;
  TokenStream& operator=(const TokenStream&) = default;

  // Called by each stream when it starts (and whenever the token it exposes
  // moves).
  void set_current(Token* token) { current_ = token; }

 private:
  [[noreturn]] static void NotInitialized();

  Token* current_ = nullptr;
};

}  // namespace quarnel
