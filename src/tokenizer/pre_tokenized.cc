/*
 * Converts caller-supplied tokens to analyzer tokens and steps through them by index.
 */
#include "tokenizer/pre_tokenized.h"


namespace quarnel {

std::vector<Token> ToTokens(const PreTokenizedString& s) {
  std::vector<Token> tokens;
  tokens.reserve(s.tokens.size());
  for (const PreTokenizedToken& t : s.tokens) {
    Token token;
    token.offset_from = static_cast<size_t>(t.offset_from);
    token.offset_to = static_cast<size_t>(t.offset_to);
    token.position = static_cast<size_t>(t.position);
    token.text = t.text;
    token.position_length = static_cast<size_t>(t.position_length);
    tokens.push_back(std::move(token));
  }
  return tokens;
}

bool PreTokenizedStream::advance() {
  // The index starts at -1, hence the signed comparison. It stops at the token count, so further
  // calls keep returning false and the current token remains the last one.
  if (index_ < static_cast<long long>(tokens_.size())) ++index_;
  if (index_ >= static_cast<long long>(tokens_.size())) return false;
  set_current(&tokens_[static_cast<size_t>(index_)]);
  return true;
}

}  // namespace quarnel
