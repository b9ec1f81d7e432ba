/*
 * Compares, prints and converts `OwnedValue` trees. Each operation switches on the kind and uses
 * the accessor for that kind, which asserts that it matches. Arrays and objects are handled by
 * recursion, so the call depth follows the nesting of the value. `ValueFromJsonTree` and
 * `ValueToJson` convert in opposite directions, but kinds that JSON lacks do not survive the round
 * trip.
 */
#include "schema/value.h"

#include <cmath>
#include <cstring>

#include "common/base64.h"

namespace quarnel {

std::string F64DebugText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // Negative zero equals zero, so only its sign bit tells it apart. Together with the checks
  // above, this leaves ordinary finite numbers and +0 for the JSON formatter.
  if (v == 0 && std::signbit(v)) return "-0";
  return FormatJsonNumber(v);
}

const char* ValueKindName(ValueKind kind) {
  // Indexed by the numeric value of the kind, so the names must stay in the order of the enum; a
  // new kind needs its name at the same position.
  static constexpr const char* kNames[] = {"Null",  "Str",    "U64",  "I64",       "F64",
                                           "Date",  "Facet",  "Bytes", "IpAddr",   "Bool",
                                           "PreTokStr", "Array", "Object"};
  return kNames[static_cast<int>(kind)];
}

bool OwnedValue::operator==(const OwnedValue& o) const {
  // Values of different kinds are unequal even when the numbers match, as with U64(1) and I64(1).
  // The check also lets the cases below call the same accessor on both sides.
  if (kind() != o.kind()) return false;
  switch (kind()) {
    case ValueKind::kNull: return true;
    case ValueKind::kStr: return as_str() == o.as_str();
    case ValueKind::kU64: return as_u64() == o.as_u64();
    case ValueKind::kI64: return as_i64() == o.as_i64();
    case ValueKind::kF64: {
      double a = as_f64(), b = o.as_f64();
      // The accessors return by value, so the doubles are first copied into locals whose bytes can
      // be compared.
      return std::memcmp(&a, &b, sizeof a) == 0;
    }
    case ValueKind::kDate: return as_date() == o.as_date();
    case ValueKind::kFacet: return as_facet() == o.as_facet();
    case ValueKind::kBytes: return as_bytes() == o.as_bytes();
    case ValueKind::kIpAddr: return as_ip_addr() == o.as_ip_addr();
    case ValueKind::kBool: return as_bool() == o.as_bool();
    case ValueKind::kPreTokStr: return as_pre_tok_str() == o.as_pre_tok_str();
    case ValueKind::kArray: return as_array() == o.as_array();
    // Objects are lists of pairs, so order counts: the same entries in another order are not
    // equal. The elements come back to this operator.
    case ValueKind::kObject: return as_object() == o.as_object();
  }
  return false;
}

std::string OwnedValue::DebugString() const {
  switch (kind()) {
    case ValueKind::kNull: return "Null";
    case ValueKind::kStr: {
      std::string out = "Str(";
      AppendJsonString(out, as_str());
      return out + ")";
    }
    case ValueKind::kU64: return "U64(" + std::to_string(as_u64()) + ")";
    case ValueKind::kI64: return "I64(" + std::to_string(as_i64()) + ")";
    case ValueKind::kF64: return "F64(" + F64DebugText(as_f64()) + ")";
    case ValueKind::kDate: return "Date(" + as_date().ToRfc3339() + ")";
    // The facet supplies its complete text itself, so no kind name is wrapped around it here.
    case ValueKind::kFacet: return as_facet().DebugString();
    case ValueKind::kBytes: return "Bytes(" + Base64Encode(as_bytes()) + ")";
    case ValueKind::kIpAddr: return "IpAddr(" + as_ip_addr().ToString() + ")";
    case ValueKind::kBool: return as_bool() ? "Bool(true)" : "Bool(false)";
    case ValueKind::kPreTokStr: return "PreTokStr(" + as_pre_tok_str().ToJson().dump() + ")";
    case ValueKind::kArray: {
      std::string out = "Array([";
      bool first = true;
      for (const OwnedValue& v : as_array()) {
        if (!first) out += ", ";
        first = false;
        out += v.DebugString();
      }
      return out + "])";
    }
    case ValueKind::kObject: {
      std::string out = "Object({";
      bool first = true;
      for (const auto& [k, v] : as_object()) {
        // The separator goes in front of each entry but the first, so an empty object prints as
        // Object({}).
        if (!first) out += ", ";
        first = false;
        AppendJsonString(out, k);
        out += ": ";
        out += v.DebugString();
      }
      return out + "})";
    }
  }
  return "?";
}

OwnedValue ValueFromJsonTree(const Json& json) {
  switch (json.type()) {
    case Json::Type::kNull: return OwnedValue::Null();
    case Json::Type::kBool: return OwnedValue::Bool(json.as_bool());
    case Json::Type::kU64: return OwnedValue::U64(json.as_u64());
    case Json::Type::kI64: return OwnedValue::I64(json.as_i64());
    case Json::Type::kF64: return OwnedValue::F64(json.as_f64());
    case Json::Type::kString: return OwnedValue::Str(json.as_string());
    case Json::Type::kArray: {
      ValueArray arr;
      arr.reserve(json.as_array().size());
      // Each element is converted into a new value, so the result owns its content and does not
      // refer back to the JSON.
      for (const Json& e : json.as_array()) arr.push_back(ValueFromJsonTree(e));
      return OwnedValue::Array(std::move(arr));
    }
    case Json::Type::kObject: {
      ValueObject obj;
      obj.reserve(json.as_object().size());
      // Entries are appended in the order the JSON lists them, with no lookup or merging by key.
      for (const auto& [k, v] : json.as_object()) obj.emplace_back(k, ValueFromJsonTree(v));
      return OwnedValue::Object(std::move(obj));
    }
  }
  return OwnedValue::Null();
}

// Dates, facets, bytes and IP addresses turn into plain strings. The single byte 61 becomes
// "YQ==", and `ValueFromJsonTree` would read that back as Str, not Bytes.
Json ValueToJson(const OwnedValue& value) {
  switch (value.kind()) {
    case ValueKind::kNull: return Json();
    case ValueKind::kStr: return Json(value.as_str());
    case ValueKind::kU64: return Json(value.as_u64());
    case ValueKind::kI64: return Json(value.as_i64());
    case ValueKind::kF64: return Json(value.as_f64());
    case ValueKind::kDate: return Json(value.as_date().ToRfc3339());
    case ValueKind::kFacet: return Json(value.as_facet().ToString());
    case ValueKind::kBytes: return Json(Base64Encode(value.as_bytes()));
    case ValueKind::kIpAddr: return Json(value.as_ip_addr().ToString());
    case ValueKind::kBool: return Json(value.as_bool());
    // A pre-tokenized string already yields a JSON value, so it is returned as it is, without
    // becoming a string.
    case ValueKind::kPreTokStr: return value.as_pre_tok_str().ToJson();
    case ValueKind::kArray: {
      JsonArray arr;
      arr.reserve(value.as_array().size());
      for (const OwnedValue& v : value.as_array()) arr.push_back(ValueToJson(v));
      return Json(std::move(arr));
    }
    case ValueKind::kObject: {
      JsonObject obj;
      obj.reserve(value.as_object().size());
      for (const auto& [k, v] : value.as_object()) obj.emplace_back(k, ValueToJson(v));
      return Json(std::move(obj));
    }
  }
  // The switch has a case for each declared kind, so this null only serves a value outside the
  // enum.
  return Json();
}

}  // namespace quarnel
