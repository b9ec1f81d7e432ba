#include "tokenizer/pre_tokenized.h"


namespace quarnel {

namespace {

Result<size_t> UnsignedField(const Json& token, std::string_view key) {
  const Json* v = token.find(key);
  if (v == nullptr) return Error::Deserialize("missing field `" + std::string(key) + "` in a pre-tokenized token");
  if (!v->is_u64()) {
    return Error::Deserialize("invalid type: " + std::string(v->type_name()) + ", expected an unsigned integer for `" +
                              std::string(key) + "`");
  }
  return static_cast<size_t>(v->as_u64());
}

}  // namespace

Json PreTokenizedString::to_json() const {
  Json list = Json::Array();
  for (const Token& t : tokens) {
    Json o = Json::Object();
    o.set("offset_from", Json(static_cast<uint64_t>(t.offset_from)));
    o.set("offset_to", Json(static_cast<uint64_t>(t.offset_to)));
    o.set("position", Json(static_cast<uint64_t>(t.position)));
    o.set("text", Json(t.text.view()));
    o.set("position_length", Json(static_cast<uint64_t>(t.position_length)));
    list.push_back(std::move(o));
  }
  Json root = Json::Object();
  root.set("text", Json(text));
  root.set("tokens", std::move(list));
  return root;
}

Result<PreTokenizedString> PreTokenizedString::FromJson(const Json& json) {
  if (!json.is_object()) return Error::Deserialize("expected a pre-tokenized string object");
  const Json* text = json.find("text");
  if (text == nullptr || !text->is_string()) return Error::Deserialize("missing or invalid field `text`");
  const Json* tokens = json.find("tokens");
  if (tokens == nullptr || !tokens->is_array()) return Error::Deserialize("missing or invalid field `tokens`");
  PreTokenizedString out;
  out.text = text->as_string();
  out.tokens.reserve(tokens->as_array().size());
  for (const Json& t : tokens->as_array()) {
    if (!t.is_object()) return Error::Deserialize("expected a token object");
    Token token;
    ASSIGN_OR_RETURN(token.offset_from, UnsignedField(t, "offset_from"));
    ASSIGN_OR_RETURN(token.offset_to, UnsignedField(t, "offset_to"));
    ASSIGN_OR_RETURN(token.position, UnsignedField(t, "position"));
    const Json* tt = t.find("text");
    if (tt == nullptr || !tt->is_string()) return Error::Deserialize("missing or invalid field `text` in a token");
    token.text.assign(tt->as_string());
    ASSIGN_OR_RETURN(token.position_length, UnsignedField(t, "position_length"));
    out.tokens.push_back(std::move(token));
  }
  return out;
}

Result<PreTokenizedString> PreTokenizedString::Parse(std::string_view json_text) {
  ASSIGN_OR_RETURN(Json json, ParseJson(json_text));
  return FromJson(json);
}

bool PreTokenizedStream::advance() {
  if (index_ < static_cast<long long>(tokens_.size())) ++index_;
  if (index_ >= static_cast<long long>(tokens_.size())) return false;
  set_current(&tokens_[static_cast<size_t>(index_)]);
  return true;
}

}  // namespace quarnel
