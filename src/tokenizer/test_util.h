// Helpers shared by the tokenizer tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tokenizer/token.h"

namespace quarnel::testing {

// Copies each token as it is read, because the stream reuses one buffer and the next advance() may
// overwrite it.
inline std::vector<Token> Collect(TokenStream& stream) {
  std::vector<Token> out;
  while (stream.advance()) out.push_back(stream.token());
  return out;
}

template <typename T>
std::vector<Token> TokensOf(T& tokenizer, std::string_view text) {
  // The tokens are deep copies, so the result outlives both the stream and `text`.
  return Collect(tokenizer.token_stream(text));
}

inline std::vector<std::string> Texts(const std::vector<Token>& tokens) {
  std::vector<std::string> out;
  for (const Token& t : tokens) out.push_back(t.text.str());
  return out;
}

// position_length defaults to 1, as in Token itself.
inline Token MakeToken(size_t from, size_t to, size_t position, std::string text, size_t position_length = 1) {
  Token t;
  t.offset_from = from;
  t.offset_to = to;
  t.position = position;
  t.text = std::move(text);
  t.position_length = position_length;
  return t;
}

}  // namespace quarnel::testing
