// Document: the (field, value) pairs of one document, in insertion order; a
// field may occur several times. Also the conversion of JSON input into typed
// field values, driven by the schema (documents given as JSON text).
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "schema/field_type.h"
#include "schema/schema.h"
#include "schema/value.h"

namespace quarnel {

// Field numbers a document can hold (they are kept in 16 bits by the formats
// built on documents).
inline constexpr Field kMaxDocumentField = 65535;

struct FieldValue {
  Field field;
  OwnedValue value;
  bool operator==(const FieldValue&) const = default;
};

class Document {
 public:
  // Appends a value. A field number above 65535 is refused with an
  // invalid-argument error (the document is unchanged).
  Status add(Field field, OwnedValue value);

  Status add_text(Field f, std::string text) { return add(f, OwnedValue::Str(std::move(text))); }
  Status add_u64(Field f, uint64_t v) { return add(f, OwnedValue::U64(v)); }
  Status add_i64(Field f, int64_t v) { return add(f, OwnedValue::I64(v)); }
  Status add_f64(Field f, double v) { return add(f, OwnedValue::F64(v)); }
  Status add_bool(Field f, bool v) { return add(f, OwnedValue::Bool(v)); }
  Status add_date(Field f, DateTime v) { return add(f, OwnedValue::Date(v)); }
  Status add_facet(Field f, Facet v) { return add(f, OwnedValue::FacetValue(std::move(v))); }
  Status add_bytes(Field f, std::vector<uint8_t> v) { return add(f, OwnedValue::Bytes(std::move(v))); }
  Status add_ip_addr(Field f, Ipv6Addr v) { return add(f, OwnedValue::IpAddr(v)); }

  const std::vector<FieldValue>& field_values() const { return values_; }
  std::vector<FieldValue>& mutable_field_values() { return values_; }
  size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }

  // The first value of a field, or nullptr.
  const OwnedValue* get_first(Field field) const;
  // Every value of a field, in order.
  std::vector<const OwnedValue*> get_all(Field field) const;

  bool operator==(const Document&) const = default;

 private:
  std::vector<FieldValue> values_;
};

// Converts one JSON value (never an array split by the caller: each element
// is converted on its own) into a value of a field of type `type`, with the
// coercions of the field's options. Failures are DocParsing errors whose text
// describes the problem: "Type error. Expected a u64, got \"x\"",
// "Overflow error. Expected u64, got -1", "Invalid base64: ...",
// "Failed to parse the facet string: '...'", "Parse error on \"x\": invalid IP
// address syntax".
Result<OwnedValue> ValueFromJson(const FieldType& type, const Json& json);

// Builds a document from a JSON object against `schema`: keys the schema does
// not know are ignored, an array gives one value per element. Errors
// (DocParsing): "The provided string is not valid JSON" for text that is not
// a JSON object; "The field 'NAME' could not be parsed: " + the conversion
// error.
Result<Document> ParseJsonDocument(const Schema& schema, std::string_view json_text);
Result<Document> JsonObjectToDocument(const Schema& schema, const Json& object);

// {"field name": [value, ...], ...} in field order of first appearance, with
// values as ValueToJson gives them.
Json DocumentToNamedJson(const Document& doc, const Schema& schema);

}  // namespace quarnel
