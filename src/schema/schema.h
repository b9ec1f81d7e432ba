// Schema: the immutable, ordered list of field entries of an index plus the
// name -> field map. Shared by reference (std::shared_ptr<const Schema>).
// SchemaBuilder assembles one; the JSON form (an array of field entries) is
// what meta.json stores.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "schema/field_type.h"

namespace quarnel {

// A valid field name is non-empty and does not begin with '-'.
bool IsValidFieldName(std::string_view name);

class Schema {
 public:
  size_t num_fields() const { return entries_.size(); }
  const std::vector<FieldEntry>& fields() const { return entries_; }
  // Precondition: field < num_fields().
  const FieldEntry& entry(Field field) const { return entries_[field]; }
  const std::string& name(Field field) const { return entries_[field].name; }

  // The field of exactly this name; FieldNotFound otherwise.
  Result<Field> get_field(std::string_view name) const;
  std::optional<Field> find_field(std::string_view name) const;

  // Splits a dotted path into a field and the JSON path that follows it. The
  // longest prefix that names a field wins; "a\.b" addresses a field named
  // "a.b". Returns nothing when no prefix is a field.
  std::optional<std::pair<Field, std::string>> resolve_field_path(std::string_view path) const;

  // The JSON array of field entries.
  Json ToJson() const;
  // Rebuilds a schema from its JSON form (through SchemaBuilder, so field
  // numbers are array positions). Errors are Deserialize errors whose detail
  // is the reader's text, e.g. "missing field `indexed`".
  static Result<std::shared_ptr<const Schema>> FromJson(const Json& json);
  // Parses text first; trailing non-whitespace is an error.
  static Result<std::shared_ptr<const Schema>> FromJsonText(std::string_view text);

  // Diagnostic rendering: Schema(InnerSchema { fields: [...], fields_map: {...} }).
  std::string DebugString() const;

  bool operator==(const Schema& o) const { return entries_ == o.entries_; }

 private:
  friend class SchemaBuilder;
  std::vector<FieldEntry> entries_;
  std::unordered_map<std::string, Field> by_name_;
};

class SchemaBuilder {
 public:
  // Each add returns the new field's number, or an error (invalid name:
  // InvalidArgument; repeated name: Schema error "Field already exists in
  // schema NAME"). A refused add leaves the builder unchanged.
  Result<Field> add_field(FieldEntry entry);
  Result<Field> add_text_field(std::string name, TextOptions o) {
    return add_field({std::move(name), FieldType::Text(std::move(o))});
  }
  Result<Field> add_u64_field(std::string name, NumericOptions o) {
    return add_field({std::move(name), FieldType::U64(o)});
  }
  Result<Field> add_i64_field(std::string name, NumericOptions o) {
    return add_field({std::move(name), FieldType::I64(o)});
  }
  Result<Field> add_f64_field(std::string name, NumericOptions o) {
    return add_field({std::move(name), FieldType::F64(o)});
  }
  Result<Field> add_bool_field(std::string name, NumericOptions o) {
    return add_field({std::move(name), FieldType::Bool(o)});
  }
  Result<Field> add_date_field(std::string name, DateOptions o) {
    return add_field({std::move(name), FieldType::Date(o)});
  }
  Result<Field> add_facet_field(std::string name, FacetOptions o) {
    return add_field({std::move(name), FieldType::Facet(o)});
  }
  Result<Field> add_bytes_field(std::string name, BytesOptions o) {
    return add_field({std::move(name), FieldType::Bytes(o)});
  }
  Result<Field> add_json_field(std::string name, JsonObjectOptions o) {
    return add_field({std::move(name), FieldType::JsonObject(std::move(o))});
  }
  Result<Field> add_ip_addr_field(std::string name, IpAddrOptions o) {
    return add_field({std::move(name), FieldType::IpAddr(o)});
  }

  size_t num_fields() const { return schema_.entries_.size(); }
  // Moves the entries into an immutable schema; the builder is left empty.
  std::shared_ptr<const Schema> build();

 private:
  Schema schema_;
};

// JSON form of the pieces, also used by meta.json writers/readers.
Json FieldEntryToJson(const FieldEntry& entry);
Result<FieldEntry> FieldEntryFromJson(const Json& json);

}  // namespace quarnel
