// Json: an ordered JSON value (object keys keep their order), a strict parser
// with line/column error texts, and compact / pretty writers. Integers keep
// their kind (unsigned, signed) apart from floating-point numbers, because the
// formats built on it (meta.json, schemas, aggregation results, documents)
// distinguish them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.h"

namespace quarnel {

class Json;
using JsonArray = std::vector<Json>;
using JsonObject = std::vector<std::pair<std::string, Json>>;

class Json {
 public:
  enum class Type { kNull, kBool, kU64, kI64, kF64, kString, kArray, kObject };

  Json() : v_(std::monostate{}) {}
  Json(std::nullptr_t) : v_(std::monostate{}) {}
  Json(bool b) : v_(b) {}
  // One constructor per integer type of the language (int64_t is long on
  // LP64 platforms, long long on wasm32, whose long has 32 bits).
  Json(int v) : Json(static_cast<long long>(v)) {}
  Json(unsigned v) : Json(static_cast<unsigned long long>(v)) {}
  Json(long v) : Json(static_cast<long long>(v)) {}
  Json(unsigned long v) : Json(static_cast<unsigned long long>(v)) {}
  // Non-negative signed values are held as unsigned so that equal numbers compare equal.
  Json(long long v) {
    if (v >= 0) v_ = static_cast<uint64_t>(v); else v_ = static_cast<int64_t>(v);
  }
  Json(unsigned long long v) : v_(static_cast<uint64_t>(v)) {}
  Json(double v) : v_(v) {}
  Json(const char* s) : v_(std::string(s)) {}
  Json(std::string s) : v_(std::move(s)) {}
  Json(std::string_view s) : v_(std::string(s)) {}
  Json(JsonArray a) : v_(std::move(a)) {}
  Json(JsonObject o) : v_(std::move(o)) {}

  static Json Array() { return Json(JsonArray{}); }
  static Json Object() { return Json(JsonObject{}); }

  Type type() const { return static_cast<Type>(v_.index()); }
  bool is_null() const { return type() == Type::kNull; }
  bool is_bool() const { return type() == Type::kBool; }
  bool is_u64() const { return type() == Type::kU64; }
  bool is_i64() const { return type() == Type::kI64; }
  bool is_f64() const { return type() == Type::kF64; }
  bool is_integer() const { return is_u64() || is_i64(); }
  bool is_number() const { return is_integer() || is_f64(); }
  bool is_string() const { return type() == Type::kString; }
  bool is_array() const { return type() == Type::kArray; }
  bool is_object() const { return type() == Type::kObject; }

  // Accessors; the caller checks the type first.
  bool as_bool() const { return std::get<bool>(v_); }
  uint64_t as_u64() const { return std::get<uint64_t>(v_); }
  int64_t as_i64() const { return std::get<int64_t>(v_); }
  double as_f64() const { return std::get<double>(v_); }
  // Any number as a double.
  double as_number() const;
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const JsonArray& as_array() const { return std::get<JsonArray>(v_); }
  JsonArray& as_array() { return std::get<JsonArray>(v_); }
  const JsonObject& as_object() const { return std::get<JsonObject>(v_); }
  JsonObject& as_object() { return std::get<JsonObject>(v_); }

  // Object helpers: find returns nullptr when the key is absent (the last
  // occurrence wins when a key repeats); set replaces or appends.
  const Json* find(std::string_view key) const;
  Json* find(std::string_view key);
  void set(std::string key, Json value);
  void push_back(Json value) { as_array().push_back(std::move(value)); }

  bool operator==(const Json& o) const;

  // Compact text (no whitespace), as JSON.stringify does.
  std::string dump() const;
  // Pretty text with `indent` spaces per level, as JSON.stringify(v, null, indent).
  std::string dump_pretty(int indent = 2) const;

  // Name of the type for messages: "null", "boolean", "integer", "float", "string",
  // "sequence", "map".
  const char* type_name() const;

 private:
  std::variant<std::monostate, bool, uint64_t, int64_t, double, std::string, JsonArray, JsonObject> v_;
};

// The most arrays and objects a value may lie inside for ParseJson.
inline constexpr int kJsonMaxDepth = 512;

// Parses one JSON text; only whitespace may follow the value. Errors are
// Deserialize errors whose detail reads like "expected value at line 1 column 1".
// A value inside more than kJsonMaxDepth arrays and objects is refused
// ("recursion limit exceeded at line L column C") rather than overflowing the
// stack.
Result<Json> ParseJson(std::string_view text);

// Whether a ParseJson error is the refusal of nesting beyond kJsonMaxDepth.
bool IsJsonTooDeep(const Error& e);

// The raw text of the parser error (without the "Deserialize error: " prefix).
std::string JsonErrorText(const Error& e);

// Appends `s` as a JSON string literal (with quotes and escapes).
void AppendJsonString(std::string& out, std::string_view s);

// Formats a double the way JavaScript's Number.prototype.toString does for the
// values JSON can hold (shortest round-trip form; integral values without ".0").
std::string FormatJsonNumber(double v);

}  // namespace quarnel
