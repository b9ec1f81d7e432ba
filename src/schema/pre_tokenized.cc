/*
 * Converts pre-tokenized text to JSON and back. Writing copies the fields into objects in a set
 * order, while reading looks keys up by name, so their order does not matter and unknown keys are
 * ignored. Reading stops at the first problem and returns its error in place of a partly filled
 * value.
 */
#include "schema/pre_tokenized.h"

namespace quarnel {

Json PreTokenizedString::ToJson() const {
  JsonArray toks;
  toks.reserve(tokens.size());
  for (const PreTokenizedToken& t : tokens) {
    JsonObject o;
    // The dumped text follows the order of these calls, and the round-trip test compares that text
    // exactly, so moving a line changes the output.
    o.emplace_back("offset_from", Json(t.offset_from));
    o.emplace_back("offset_to", Json(t.offset_to));
    o.emplace_back("position", Json(t.position));
    o.emplace_back("text", Json(t.text));
    o.emplace_back("position_length", Json(t.position_length));
    toks.emplace_back(std::move(o));
  }
  JsonObject root;
  root.emplace_back("text", Json(text));
  root.emplace_back("tokens", Json(std::move(toks)));
  return Json(std::move(root));
}

namespace {

// Reads one unsigned number of a token. Passing nullopt as the fallback makes the key required. A
// fallback covers a missing key and nothing else: a key that is present with the wrong type is
// still an error.
Result<uint64_t> ReadU64(const Json& obj, const char* key, std::optional<uint64_t> fallback) {
  const Json* v = obj.find(key);
  if (v == nullptr) {
    if (fallback) return *fallback;
    return Error::Deserialize(std::string("missing field `") + key + "`");
  }
  if (!v->is_u64()) {
    return Error::Deserialize(std::string("invalid type: ") + v->type_name() +
                              ", expected an unsigned integer for `" + key + "`");
  }
  return v->as_u64();
}

}  // namespace

Result<PreTokenizedString> PreTokenizedString::FromJson(const Json& json) {
  if (!json.is_object()) {
    return Error::Deserialize(std::string("invalid type: ") + json.type_name() +
                              ", expected struct PreTokenizedString");
  }
  PreTokenizedString out;
  const Json* text = json.find("text");
  if (text == nullptr) return Error::Deserialize("missing field `text`");
  if (!text->is_string()) return Error::Deserialize("invalid type for `text`, expected a string");
  out.text = text->as_string();
  const Json* tokens = json.find("tokens");
  if (tokens == nullptr) return Error::Deserialize("missing field `tokens`");
  if (!tokens->is_array()) return Error::Deserialize("invalid type for `tokens`, expected a sequence");
  for (const Json& t : tokens->as_array()) {
    if (!t.is_object()) return Error::Deserialize("invalid type for a token, expected struct Token");
    PreTokenizedToken tok;
    ASSIGN_OR_RETURN(tok.offset_from, ReadU64(t, "offset_from", std::nullopt));
    ASSIGN_OR_RETURN(tok.offset_to, ReadU64(t, "offset_to", std::nullopt));
    ASSIGN_OR_RETURN(tok.position, ReadU64(t, "position", std::nullopt));
    // This is the one optional key: a token without it gets 1, the same as the struct's default.
    ASSIGN_OR_RETURN(tok.position_length, ReadU64(t, "position_length", 1));
    const Json* tt = t.find("text");
    if (tt == nullptr) return Error::Deserialize("missing field `text`");
    if (!tt->is_string()) return Error::Deserialize("invalid type for `text`, expected a string");
    tok.text = tt->as_string();
    out.tokens.push_back(std::move(tok));
  }
  return out;
}

}  // namespace quarnel
