/*
 * Turns JSON text into typed document values under a schema, and documents back into JSON.
 * ParseJsonDocument parses the text, JsonObjectToDocument matches keys to fields, ValueFromJson
 * converts each value by the field's kind, and Document::add appends it. Values of all fields
 * share one vector in insertion order, so lookups scan it. The first failure ends the conversion
 * and is returned in place of a partly filled document.
 */
#include "schema/document.h"

#include <cstdint>
#include <limits>

#include "common/base64.h"
#include "schema/text_parse.h"
#include "schema/value_type.h"

namespace quarnel {

Status Document::add(Field field, OwnedValue value) {
  // Checked before the append, so a refusal leaves the vector as it was. 65535 is still accepted.
  if (field > kMaxDocumentField) {
    return Error::InvalidArgument("only field numbers up to 65535 are supported, got field " +
                                  std::to_string(field));
  }
  values_.push_back(FieldValue{field, std::move(value)});
  return OkStatus();
}

// The pointer refers into the vector, so a later add may reallocate and leave it dangling.
const OwnedValue* Document::get_first(Field field) const {
  for (const FieldValue& fv : values_) {
    if (fv.field == field) return &fv.value;
  }
  return nullptr;
}

// Returns an empty vector when the field is absent. The pointers are valid for as long as those of
// get_first.
std::vector<const OwnedValue*> Document::get_all(Field field) const {
  std::vector<const OwnedValue*> out;
  for (const FieldValue& fv : values_) {
    if (fv.field == field) out.push_back(&fv.value);
  }
  return out;
}

namespace {

Error TypeError(const char* expected, const Json& json) {
  return Error::DocParsing(std::string("Type error. Expected ") + expected + ", got " + json.dump());
}
Error OverflowError(const char* expected, const Json& json) {
  return Error::DocParsing(std::string("Overflow error. Expected ") + expected + ", got " +
                           json.dump());
}
Error ParseError(const Json& json, std::string_view why) {
  return Error::DocParsing("Parse error on " + json.dump() + ": " + std::string(why));
}
// A JSON kind the table has no column for: the expected text is the type name.
Error KindError(FieldKind kind, const Json& json) {
  // If the kind's code maps to no value type, the message falls back to "a value".
  auto type = ValueTypeFromCode(static_cast<uint8_t>(FieldKindValueTypeCode(kind)));
  return TypeError(type ? ValueTypeName(*type) : "a value", json);
}

// The text of a JSON scalar as a text field with coercion keeps it.
std::string ScalarText(const Json& json) {
  // Called for numbers, booleans and null; strings are stored before this point and keep their
  // text without JSON quotes.
  switch (json.type()) {
    case Json::Type::kNull: return "null";
    case Json::Type::kBool: return json.as_bool() ? "true" : "false";
    default: return json.dump();
  }
}

}  // namespace

// Each case first takes the JSON kinds it can convert, then words the errors for near misses, and
// leaves the rest to KindError. No case takes an array, so an array nested in an array fails. Null
// is not skipped: a text field with coercion stores "null", and the other kinds report an error.
Result<OwnedValue> ValueFromJson(const FieldType& type, const Json& json) {
  const FieldKind kind = type.kind();
  switch (kind) {
    case FieldKind::kStr: {
      if (json.is_string()) return OwnedValue::Str(json.as_string());
      if (json.is_number() || json.is_bool() || json.is_null()) {
        if (type.text().coerce) return OwnedValue::Str(ScalarText(json));
        return TypeError("a string", json);
      }
      if (json.is_object()) {
        // Both keys must be there before the object is tried as a pre-tokenized string. If that
        // attempt fails, its own error is dropped in favor of the type error below.
        if (json.find("text") != nullptr && json.find("tokens") != nullptr) {
          auto pre = PreTokenizedString::FromJson(json);
          if (pre.ok()) return OwnedValue::PreTokStr(std::move(pre).value());
        }
        return TypeError("a string or an pretokenized string", json);
      }
      return KindError(kind, json);
    }
    case FieldKind::kU64: {
      if (json.is_string()) {
        // The coerce option decides whether a string may stand for a number: "12" is stored as 12
        // with it and is a type error without it.
        if (!type.numeric().coerce) return TypeError("a u64", json);
        auto v = ParseU64Text(json.as_string());
        if (!v) return TypeError("a u64 or a u64 as string", json);
        return OwnedValue::U64(*v);
      }
      if (json.is_number()) {
        // Any number that is_u64 refuses is reported as an overflow, -1 included.
        if (json.is_u64()) return OwnedValue::U64(json.as_u64());
        return OverflowError("u64", json);
      }
      return KindError(kind, json);
    }
    case FieldKind::kI64:
    case FieldKind::kDate: {
      if (json.is_string()) {
        // Handled before the coerce check: text is the normal form of a date and needs no option.
        if (kind == FieldKind::kDate) {
          auto d = ParseRfc3339(json.as_string());
          if (!d) return TypeError("rfc3339 format", json);
          return OwnedValue::Date(*d);
        }
        if (!type.numeric().coerce) return TypeError("a i64", json);
        auto v = ParseI64Text(json.as_string());
        if (!v) return TypeError("a i64 or a i64 as string", json);
        return OwnedValue::I64(*v);
      }
      if (json.is_number()) {
        if (json.is_i64()) return OwnedValue::I64(json.as_i64());
        // Accepts a number held as unsigned when it fits. Without the bound, the cast would turn
        // 9223372036854775808 into a negative value.
        if (json.is_u64() && json.as_u64() <= static_cast<uint64_t>(INT64_MAX)) {
          return OwnedValue::I64(static_cast<int64_t>(json.as_u64()));
        }
        return OverflowError("an i64 int", json);
      }
      return KindError(kind, json);
    }
    case FieldKind::kF64: {
      if (json.is_string()) {
        if (!type.numeric().coerce) return TypeError("a f64", json);
        auto v = ParseF64Text(json.as_string());
        if (!v) return TypeError("a f64 or a f64 as string", json);
        return OwnedValue::F64(*v);
      }
      // Takes whole numbers too, so 3 is stored as 3.0.
      if (json.is_number()) return OwnedValue::F64(json.as_number());
      return KindError(kind, json);
    }
    case FieldKind::kBool: {
      if (json.is_bool()) return OwnedValue::Bool(json.as_bool());
      if (json.is_string()) {
        if (!type.numeric().coerce) return TypeError("a boolean", json);
        auto v = ParseBoolText(json.as_string());
        if (!v) return TypeError("a boolean", json);
        return OwnedValue::Bool(*v);
      }
      if (json.is_number()) return TypeError("a boolean", json);
      return KindError(kind, json);
    }
    case FieldKind::kFacet: {
      if (json.is_string()) {
        FacetParseError err;
        auto f = Facet::Parse(json.as_string(), &err);
        // The facet parser's own message is passed on, as it says more than a type error would.
        if (!f) return Error::DocParsing(err.message());
        return OwnedValue::FacetValue(std::move(*f));
      }
      if (json.is_number()) return TypeError("a string", json);
      return KindError(kind, json);
    }
    case FieldKind::kBytes: {
      if (json.is_string()) {
        std::vector<uint8_t> bytes;
        Base64Error err;
        // Decodes into a local buffer that is moved into the value on success and discarded on
        // failure.
        if (!Base64Decode(json.as_string(), bytes, &err)) {
          return Error::DocParsing("Invalid base64: " + json.as_string() + " (" + err.message() +
                                   ")");
        }
        return OwnedValue::Bytes(std::move(bytes));
      }
      if (json.is_number()) return TypeError("a string", json);
      return KindError(kind, json);
    }
    case FieldKind::kJsonObject: {
      // The object is converted as a whole. A string holding JSON text is not parsed and gives a
      // type error.
      if (json.is_object()) return ValueFromJsonTree(json);
      if (json.is_string() || json.is_number()) return TypeError("a json object", json);
      return KindError(kind, json);
    }
    case FieldKind::kIpAddr: {
      if (json.is_string()) {
        auto ip = ParseIpAddr(json.as_string());
        if (!ip) return ParseError(json, kInvalidIpSyntax);
        return OwnedValue::IpAddr(*ip);
      }
      if (json.is_number()) return TypeError("a string with an ip addr", json);
      return KindError(kind, json);
    }
  }
  // Reached only when `kind` matches no case, since each case returns.
  return KindError(kind, json);
}

Result<Document> JsonObjectToDocument(const Schema& schema, const Json& object) {
  if (!object.is_object()) return Error::DocParsing("The provided string is not valid JSON");
  Document doc;
  for (const auto& entry : object.as_object()) {
    const std::string& key = entry.first;
    const Json& value = entry.second;
    auto field = schema.find_field(key);
    // Skipped before any conversion, so a bad value under an unknown key can't fail the document.
    if (!field) continue;
    const FieldType& type = schema.entry(*field).type;
    // Puts the field name in front of a conversion error. An error from add is returned as it is,
    // without that prefix. The lambda captures by reference and is used within the same iteration.
    auto add_one = [&](const Json& v) -> Status {
      auto converted = ValueFromJson(type, v);
      if (!converted.ok()) {
        return Error::DocParsing("The field '" + key + "' could not be parsed: " +
                                 converted.error().detail());
      }
      return doc.add(*field, std::move(converted).value());
    };
    if (value.is_array()) {
      // Opens one level of array: [1, 2] adds two values, and an empty array adds none, leaving
      // the field absent.
      for (const Json& element : value.as_array()) RETURN_IF_ERROR(add_one(element));
    } else {
      RETURN_IF_ERROR(add_one(value));
    }
  }
  return doc;
}

Result<Document> ParseJsonDocument(const Schema& schema, std::string_view json_text) {
  auto json = ParseJson(json_text);
  // Must come before the general check below, which would report the same failure as invalid JSON
  // and hide the depth limit.
  if (!json.ok() && IsJsonTooDeep(json.error())) {
    return Error::DocParsing("The provided JSON is nested too deeply (more than " +
                             std::to_string(kJsonMaxDepth) + " levels of arrays and objects)");
  }
  // The order matters: `json` is dereferenced only when parsing succeeded.
  if (!json.ok() || !json->is_object()) {
    return Error::DocParsing("The provided string is not valid JSON");
  }
  return JsonObjectToDocument(schema, *json);
}

// Groups repeated fields under one key: a=1, b=2, a=3 becomes {"a": [1, 3], "b": [2]}. A single
// value is still wrapped in an array, and an empty document gives an empty object.
Json DocumentToNamedJson(const Document& doc, const Schema& schema) {
  Json out = Json::Object();
  for (const FieldValue& fv : doc.field_values()) {
    // Field numbers the schema doesn't have are left out, because they have no name to look up.
    if (fv.field >= schema.num_fields()) continue;
    const std::string& name = schema.name(fv.field);
    Json* slot = out.find(name);
    if (slot == nullptr) {
      out.set(name, Json::Array());
      // Looked up again because the array to append to is the one now stored in `out`.
      slot = out.find(name);
    }
    slot->push_back(ValueToJson(fv.value));
  }
  return out;
}

}  // namespace quarnel
