/*
 * Builds the Deserialize errors of strict readers, with JsonInvalidType taking its description of
 * the offending value from JsonUnexpected and the other two quoting their arguments as given.
 */
#include "common/json_read.h"

namespace quarnel {

std::string JsonUnexpected(const Json& v) {
  switch (v.type()) {
    case Json::Type::kNull: return "null";
    case Json::Type::kBool: return std::string("boolean `") + (v.as_bool() ? "true" : "false") + "`";
    case Json::Type::kU64: return "integer `" + std::to_string(v.as_u64()) + "`";
    case Json::Type::kI64: return "integer `" + std::to_string(v.as_i64()) + "`";
    // An integral double loses its fraction here: 1.0 reads as floating point `1`, so the prefix
    // alone tells it from an integer.
    case Json::Type::kF64: return "floating point `" + FormatJsonNumber(v.as_f64()) + "`";
    case Json::Type::kString: {
      std::string s;
      // Adds the quotes and escapes, so a newline inside the value stays visible as an escape.
      AppendJsonString(s, v.as_string());
      return "string " + s;
    }
    case Json::Type::kArray: return "sequence";
    case Json::Type::kObject: return "map";
  }
  return "value";
}

Error JsonInvalidType(const Json& v, const std::string& expected) {
  return Error::Deserialize("invalid type: " + JsonUnexpected(v) + ", expected " + expected);
}

Error JsonMissingField(const char* key) {
  return Error::Deserialize(std::string("missing field `") + key + "`");
}

Error JsonUnknownVariant(const std::string& got, std::initializer_list<const char*> variants) {
  std::string text = "unknown variant `" + got + "`, expected one of ";
  bool first = true;
  for (const char* v : variants) {
    // The separator precedes each name but the first, so no comma trails.
    if (!first) text += ", ";
    first = false;
    text += "`" + std::string(v) + "`";
  }
  return Error::Deserialize(text);
}

}  // namespace quarnel
