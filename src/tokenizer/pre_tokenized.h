// PreTokenizedString: a text with the tokens its caller computed for it,
// indexed as given (bypassing the field's analyzer), and the stream that
// replays those tokens. JSON form:
//   {"text": "...", "tokens": [{"offset_from": 0, "offset_to": 5,
//     "position": 0, "text": "hello", "position_length": 1}, ...]}
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "tokenizer/token.h"

namespace quarnel {

struct PreTokenizedString {
  std::string text;
  std::vector<Token> tokens;

  Json to_json() const;
  // Fails with a deserialize error naming the first key or value that does
  // not fit the form above (missing keys, wrong types, negative numbers).
  static Result<PreTokenizedString> FromJson(const Json& json);
  // Parses the JSON text, then FromJson.
  static Result<PreTokenizedString> Parse(std::string_view json_text);

  bool operator==(const PreTokenizedString&) const = default;
};

// Replays a list of tokens. Reading the token before the first advance() is
// a programming error and aborts; after the end it stays on the last token.
class PreTokenizedStream final : public TokenStream {
 public:
  explicit PreTokenizedStream(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}
  explicit PreTokenizedStream(const PreTokenizedString& s) : tokens_(s.tokens) {}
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
