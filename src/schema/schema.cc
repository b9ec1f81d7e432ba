/*
 * Builds schemas, finds fields in them and turns them into JSON and diagnostic text.
 * SchemaBuilder::add_field writes the entry list and the name map together, so a field's number is
 * both its position in the list and the value stored under its name. FromJson goes through the
 * same builder, so names read from JSON meet the same checks. resolve_field_path relies on
 * find_field and tries prefixes of a dotted path against the map.
 */
#include "schema/schema.h"

#include <algorithm>

namespace quarnel {

bool IsValidFieldName(std::string_view name) { return !name.empty() && name[0] != '-'; }

Result<Field> Schema::get_field(std::string_view name) const {
  if (auto f = find_field(name)) return *f;
  return Error::FieldNotFound(std::string(name));
}

std::optional<Field> Schema::find_field(std::string_view name) const {
  auto it = by_name_.find(std::string(name));
  if (it == by_name_.end()) return std::nullopt;
  return it->second;
}

namespace {

// "a\.b.c" -> "a.b.c": drops the escaping backslashes.
std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // The character after a backslash is copied as it is, so two backslashes give one. A lone
    // backslash at the very end is dropped.
    if (s[i] == '\\' && i + 1 < s.size()) {
      out.push_back(s[++i]);
    } else if (s[i] != '\\') {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

std::optional<std::pair<Field, std::string>> Schema::resolve_field_path(
    std::string_view path) const {
  // The whole path is tried first, so a field named "attributes.color" wins over a JSON field
  // "attributes" with the path "color".
  if (auto f = find_field(path)) return std::make_pair(*f, std::string());
  // Only prefixes that could be a field name are looked up: an escape takes
  // two bytes for one, so no prefix longer than twice the longest name can
  // be one, and a path of many dots costs time in proportion to its length.
  size_t longest = 0;
  for (const FieldEntry& e : entries_) longest = std::max(longest, e.name.size());
  std::vector<size_t> dots;
  // A dot's index is the length of the prefix before it. With a longest name of 3 bytes, dots up
  // to index 6 are kept: "\a\.\b" has 6 bytes and unescapes to "a.b".
  for (size_t i = 0; i < path.size() && i <= 2 * longest; ++i) {
    if (path[i] == '\\') {
      ++i;  // the next character is literal
    } else if (path[i] == '.') {
      dots.push_back(i);
    }
  }
  // Dots were collected from left to right, so going backwards tries the longest prefix first.
  for (auto it = dots.rbegin(); it != dots.rend(); ++it) {
    std::string_view prefix = path.substr(0, *it);
    std::optional<Field> f;
    // The raw spelling goes before the unescaped one, so a name that itself holds a backslash can
    // match. The length test avoids a lookup that cannot succeed.
    if (prefix.size() <= longest) f = find_field(prefix);
    if (!f) f = find_field(Unescape(prefix));
    // The rest keeps its backslashes, which still tell literal dots from separators when it is
    // split into segments.
    if (f) return std::make_pair(*f, std::string(path.substr(*it + 1)));
  }
  return std::nullopt;
}

Result<Field> SchemaBuilder::add_field(FieldEntry entry) {
  // Both refusals return before either container is touched, which keeps the list and the map in
  // step.
  if (!IsValidFieldName(entry.name)) {
    return Error::InvalidArgument("Invalid field name: \"" + entry.name +
                                  "\" (a field name must not be empty or begin with '-')");
  }
  if (schema_.by_name_.count(entry.name)) {
    return Error::Schema("Field already exists in schema " + entry.name);
  }
  // The size before the append is the new entry's index: 0 for the first field, 1 for the second.
  Field field = static_cast<Field>(schema_.entries_.size());
  // The map copies the name first, because the next line moves the entry away.
  schema_.by_name_.emplace(entry.name, field);
  schema_.entries_.push_back(std::move(entry));
  return field;
}

std::shared_ptr<const Schema> SchemaBuilder::build() {
  auto schema = std::make_shared<Schema>(std::move(schema_));
  // A moved-from schema has unspecified contents, so a fresh one is assigned and numbering
  // restarts at 0.
  schema_ = Schema();
  return schema;
}

Json Schema::ToJson() const {
  Json arr = Json::Array();
  for (const auto& e : entries_) arr.push_back(FieldEntryToJson(e));
  return arr;
}

Result<std::shared_ptr<const Schema>> Schema::FromJson(const Json& json) {
  if (!json.is_array()) {
    return Error::Deserialize("invalid type: " + std::string(json.type_name()) +
                              ", expected a sequence");
  }
  SchemaBuilder builder;
  for (const Json& item : json.as_array()) {
    ASSIGN_OR_RETURN(FieldEntry entry, FieldEntryFromJson(item));
    auto added = builder.add_field(std::move(entry));
    // The builder's InvalidArgument or Schema error becomes a Deserialize error that carries its
    // full message as the detail.
    if (!added.ok()) return Error::Deserialize(added.error().message());
  }
  return builder.build();
}

Result<std::shared_ptr<const Schema>> Schema::FromJsonText(std::string_view text) {
  ASSIGN_OR_RETURN(Json json, ParseJson(text));
  return FromJson(json);
}

namespace {

std::string Quoted(const std::string& s) {
  std::string out;
  AppendJsonString(out, s);
  return out;
}

const char* Bool(bool b) { return b ? "true" : "false"; }

std::string IndexingDebug(const std::optional<TextFieldIndexing>& ix) {
  if (!ix) return "None";
  return std::string("Some(TextFieldIndexing { record: ") + RecordOptionName(ix->record) +
         ", fieldnorms: " + Bool(ix->fieldnorms) + ", tokenizer: " + Quoted(ix->tokenizer) +
         " })";
}

std::string FastDebug(const FastFieldTextOptions& f) {
  if (f.with_tokenizer) return "EnabledWithTokenizer { with_tokenizer: " + Quoted(*f.with_tokenizer) + " }";
  return std::string("IsEnabled(") + Bool(f.enabled) + ")";
}

std::string TypeDebug(const FieldType& t) {
  switch (t.kind()) {
    case FieldKind::kStr: {
      const auto& o = t.text();
      return "Str(TextOptions { indexing: " + IndexingDebug(o.indexing) + ", stored: " +
             Bool(o.stored) + ", fast: " + FastDebug(o.fast) + ", coerce: " + Bool(o.coerce) + " })";
    }
    case FieldKind::kU64:
    case FieldKind::kI64:
    case FieldKind::kF64:
    case FieldKind::kBool: {
      // Indexed by the enumerator's number, so U64, I64, F64 and Bool must keep the values 1 to 4
      // in FieldKind; reordering them would print wrong names.
      static const char* kNames[] = {"", "U64", "I64", "F64", "Bool"};
      const auto& o = t.numeric();
      return std::string(kNames[static_cast<int>(t.kind())]) + "(NumericOptions { indexed: " +
             Bool(o.indexed) + ", fieldnorms: " + Bool(o.fieldnorms) + ", fast: " + Bool(o.fast) +
             ", stored: " + Bool(o.stored) + ", coerce: " + Bool(o.coerce) + " })";
    }
    case FieldKind::kDate: {
      const auto& o = t.date();
      return std::string("Date(DateOptions { indexed: ") + Bool(o.indexed) + ", fieldnorms: " +
             Bool(o.fieldnorms) + ", fast: " + Bool(o.fast) + ", stored: " + Bool(o.stored) +
             ", precision: " + DatePrecisionName(o.precision) + " })";
    }
    case FieldKind::kFacet:
      return std::string("Facet(FacetOptions { stored: ") + Bool(t.facet().stored) + " })";
    case FieldKind::kBytes: {
      const auto& o = t.bytes();
      return std::string("Bytes(BytesOptions { indexed: ") + Bool(o.indexed) + ", fieldnorms: " +
             Bool(o.fieldnorms) + ", fast: " + Bool(o.fast) + ", stored: " + Bool(o.stored) + " })";
    }
    case FieldKind::kJsonObject: {
      const auto& o = t.json();
      return std::string("JsonObject(JsonObjectOptions { stored: ") + Bool(o.stored) +
             ", indexing: " + IndexingDebug(o.indexing) + ", fast: " + FastDebug(o.fast) +
             ", expand_dots_enabled: " + Bool(o.expand_dots_enabled) + " })";
    }
    case FieldKind::kIpAddr: {
      const auto& o = t.ip();
      return std::string("IpAddr(IpAddrOptions { fast: ") + Bool(o.fast) + ", stored: " +
             Bool(o.stored) + ", indexed: " + Bool(o.indexed) + ", fieldnorms: " +
             Bool(o.fieldnorms) + " })";
    }
  }
  return "?";
}

}  // namespace

std::string Schema::DebugString() const {
  std::string out = "Schema(InnerSchema { fields: [";
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (i) out += ", ";
    out += "FieldEntry { name: " + Quoted(entries_[i].name) + ", field_type: " +
           TypeDebug(entries_[i].type) + " }";
  }
  out += "], fields_map: {";
  // Goes over the entries rather than by_name_, whose iteration order is unspecified, so fields
  // print in number order.
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (i) out += ", ";
    out += Quoted(entries_[i].name) + ": Field(" + std::to_string(i) + ")";
  }
  out += "} })";
  return out;
}

}  // namespace quarnel
