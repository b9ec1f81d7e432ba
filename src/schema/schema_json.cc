// JSON form of field entries: written with a fixed key order, read in any
// order with the defaults and error texts a strict JSON reader gives.
#include <string>

#include "common/json_read.h"
#include "schema/schema.h"

namespace quarnel {

namespace {

// The record name written here has to be one that IndexingFromJson accepts, or the schema cannot
// be read back.
Json IndexingToJson(const TextFieldIndexing& ix) {
  JsonObject o;
  o.emplace_back("record", RecordOptionName(ix.record));
  o.emplace_back("fieldnorms", ix.fieldnorms);
  o.emplace_back("tokenizer", ix.tokenizer);
  return Json(std::move(o));
}

// The setting has two JSON shapes: a plain boolean, or an object with the tokenizer's name. When a
// tokenizer is set the enabled flag is not written, so it does not survive a round trip through
// JSON.
Json FastToJson(const FastFieldTextOptions& f) {
  if (f.with_tokenizer) {
    JsonObject o;
    o.emplace_back("with_tokenizer", *f.with_tokenizer);
    return Json(std::move(o));
  }
  return Json(f.enabled);
}

// Writes the options for one field kind. The order of the emplace_back calls is the order of the
// keys in the output, so new keys change the stored text even though the reader accepts them in
// any order.
Json OptionsToJson(const FieldType& t) {
  JsonObject o;
  switch (t.kind()) {
    case FieldKind::kStr: {
      const auto& x = t.text();
      // An unindexed text field leaves the key out, while a JSON-object field below writes null.
      // OptIndexing reads both as no indexing.
      if (x.indexing) o.emplace_back("indexing", IndexingToJson(*x.indexing));
      o.emplace_back("stored", x.stored);
      o.emplace_back("fast", FastToJson(x.fast));
      // Written when true and left out otherwise. The reader takes a missing key as false, so both
      // values come back unchanged.
      if (x.coerce) o.emplace_back("coerce", true);
      break;
    }
    case FieldKind::kU64:
    case FieldKind::kI64:
    case FieldKind::kF64:
    case FieldKind::kBool: {
      const auto& x = t.numeric();
      o.emplace_back("indexed", x.indexed);
      o.emplace_back("fieldnorms", x.fieldnorms);
      o.emplace_back("fast", x.fast);
      o.emplace_back("stored", x.stored);
      if (x.coerce) o.emplace_back("coerce", true);
      break;
    }
    case FieldKind::kDate: {
      const auto& x = t.date();
      o.emplace_back("indexed", x.indexed);
      o.emplace_back("fieldnorms", x.fieldnorms);
      o.emplace_back("fast", x.fast);
      o.emplace_back("stored", x.stored);
      o.emplace_back("precision", DatePrecisionName(x.precision));
      break;
    }
    case FieldKind::kFacet:
      o.emplace_back("stored", t.facet().stored);
      break;
    case FieldKind::kBytes: {
      const auto& x = t.bytes();
      o.emplace_back("indexed", x.indexed);
      o.emplace_back("fieldnorms", x.fieldnorms);
      o.emplace_back("fast", x.fast);
      o.emplace_back("stored", x.stored);
      break;
    }
    case FieldKind::kJsonObject: {
      const auto& x = t.json();
      o.emplace_back("stored", x.stored);
      o.emplace_back("indexing", x.indexing ? IndexingToJson(*x.indexing) : Json());
      o.emplace_back("fast", FastToJson(x.fast));
      o.emplace_back("expand_dots_enabled", x.expand_dots_enabled);
      break;
    }
    case FieldKind::kIpAddr: {
      const auto& x = t.ip();
      o.emplace_back("fast", x.fast);
      o.emplace_back("stored", x.stored);
      o.emplace_back("indexed", x.indexed);
      o.emplace_back("fieldnorms", x.fieldnorms);
      break;
    }
  }
  return Json(std::move(o));
}

Error InvalidType(const Json& v, const std::string& expected) { return JsonInvalidType(v, expected); }
Error MissingField(const char* key) { return JsonMissingField(key); }
Error UnknownVariant(const std::string& got, std::initializer_list<const char*> variants) {
  return JsonUnknownVariant(got, variants);
}

// Reads a boolean key: absent gives nullopt.
Result<std::optional<bool>> OptBool(const Json& obj, const char* key) {
  // A key that is present but null is not a boolean, so it gives a type error and does not count
  // as absent.
  const Json* v = obj.find(key);
  if (!v) return std::optional<bool>();
  if (!v->is_bool()) return InvalidType(*v, "a boolean");
  return std::optional<bool>(v->as_bool());
}

Result<bool> ReqBool(const Json& obj, const char* key) {
  ASSIGN_OR_RETURN(std::optional<bool> b, OptBool(obj, key));
  if (!b) return MissingField(key);
  return *b;
}

// The default stands in for a missing key alone. A value of the wrong type is still an error,
// passed on from OptBool.
Result<bool> BoolOr(const Json& obj, const char* key, bool def) {
  ASSIGN_OR_RETURN(std::optional<bool> b, OptBool(obj, key));
  return b.value_or(def);
}

// No key is required here. A missing "record" or "tokenizer" keeps the default of
// TextFieldIndexing, and a missing "fieldnorms" means true, so an empty object is valid.
Result<TextFieldIndexing> IndexingFromJson(const Json& v) {
  if (!v.is_object()) return InvalidType(v, "struct TextFieldIndexing");
  TextFieldIndexing ix;
  if (const Json* r = v.find("record")) {
    if (!r->is_string()) return InvalidType(*r, "a string");
    const std::string& s = r->as_string();
    if (s == "basic") ix.record = RecordOption::kBasic;
    else if (s == "freq") ix.record = RecordOption::kWithFreqs;
    else if (s == "position") ix.record = RecordOption::kWithFreqsAndPositions;
    else return UnknownVariant(s, {"basic", "freq", "position"});
  }
  ASSIGN_OR_RETURN(ix.fieldnorms, BoolOr(v, "fieldnorms", true));
  if (const Json* t = v.find("tokenizer")) {
    if (!t->is_string()) return InvalidType(*t, "a string");
    ix.tokenizer = t->as_string();
  }
  return ix;
}

Result<std::optional<TextFieldIndexing>> OptIndexing(const Json& obj) {
  const Json* v = obj.find("indexing");
  // Missing and null both mean not indexed. An empty object is different: it turns indexing on
  // with the defaults.
  if (!v || v->is_null()) return std::optional<TextFieldIndexing>();
  ASSIGN_OR_RETURN(TextFieldIndexing ix, IndexingFromJson(*v));
  return std::optional<TextFieldIndexing>(std::move(ix));
}

// Picks the form by the shape of the value, as there is no tag to go by. An object whose
// "with_tokenizer" is missing or not a string falls through to the same error as a number or null.
Result<FastFieldTextOptions> FastFromJson(const Json& v) {
  FastFieldTextOptions f;
  if (v.is_bool()) {
    f.enabled = v.as_bool();
    return f;
  }
  if (v.is_object()) {
    const Json* t = v.find("with_tokenizer");
    if (t && t->is_string()) {
      f.with_tokenizer = t->as_string();
      return f;
    }
  }
  return Error::Deserialize("data did not match any variant of untagged enum FastFieldTextOptions");
}

Result<FastFieldTextOptions> OptFast(const Json& obj) {
  const Json* v = obj.find("fast");
  // Only a missing key gives the default. An explicit null goes on to FastFromJson and is refused
  // there.
  if (!v) return FastFieldTextOptions{};
  return FastFromJson(*v);
}

Result<NumericOptions> NumericFromJson(const Json& o) {
  NumericOptions x;
  // This has to be read before "fieldnorms", whose default is taken from it. For example,
  // {"indexed": true, "stored": false} gives fieldnorms true, with fast and coerce false.
  ASSIGN_OR_RETURN(x.indexed, ReqBool(o, "indexed"));
  // An absent "fieldnorms" follows "indexed": schemas written before the flag
  // existed recorded norms for every indexed field.
  ASSIGN_OR_RETURN(x.fieldnorms, BoolOr(o, "fieldnorms", x.indexed));
  ASSIGN_OR_RETURN(x.fast, BoolOr(o, "fast", false));
  ASSIGN_OR_RETURN(x.stored, ReqBool(o, "stored"));
  ASSIGN_OR_RETURN(x.coerce, BoolOr(o, "coerce", false));
  return x;
}

// Reads the options for a tag that the caller has already checked. Which keys may be missing
// differs from type to type, so the choice between ReqBool and BoolOr in each branch is part of
// the format: making a key required would refuse schemas that load now.
Result<FieldType> OptionsFromJson(const std::string& tag, const Json& o) {
  if (!o.is_object()) return InvalidType(o, "struct options of the field type");
  if (tag == "text") {
    TextOptions x;
    ASSIGN_OR_RETURN(x.indexing, OptIndexing(o));
    ASSIGN_OR_RETURN(x.stored, BoolOr(o, "stored", false));
    ASSIGN_OR_RETURN(x.fast, OptFast(o));
    ASSIGN_OR_RETURN(x.coerce, BoolOr(o, "coerce", false));
    return FieldType::Text(std::move(x));
  }
  if (tag == "u64" || tag == "i64" || tag == "f64" || tag == "bool") {
    ASSIGN_OR_RETURN(NumericOptions x, NumericFromJson(o));
    if (tag == "u64") return FieldType::U64(x);
    if (tag == "i64") return FieldType::I64(x);
    if (tag == "f64") return FieldType::F64(x);
    return FieldType::Bool(x);
  }
  if (tag == "date") {
    DateOptions x;
    ASSIGN_OR_RETURN(x.indexed, ReqBool(o, "indexed"));
    // Unlike the numeric and bytes types, a date has to state "fieldnorms"; it does not follow
    // "indexed" here.
    ASSIGN_OR_RETURN(x.fieldnorms, ReqBool(o, "fieldnorms"));
    ASSIGN_OR_RETURN(x.fast, BoolOr(o, "fast", false));
    ASSIGN_OR_RETURN(x.stored, ReqBool(o, "stored"));
    // Without this key the precision stays at the default of DateOptions. An unknown name is an
    // error and does not fall back to it.
    if (const Json* p = o.find("precision")) {
      if (!p->is_string()) return InvalidType(*p, "a string");
      const std::string& s = p->as_string();
      if (s == "seconds") x.precision = DatePrecision::kSeconds;
      else if (s == "milliseconds") x.precision = DatePrecision::kMilliseconds;
      else if (s == "microseconds") x.precision = DatePrecision::kMicroseconds;
      else if (s == "nanoseconds") x.precision = DatePrecision::kNanoseconds;
      else return UnknownVariant(s, {"seconds", "milliseconds", "microseconds", "nanoseconds"});
    }
    return FieldType::Date(x);
  }
  if (tag == "facet") {
    FacetOptions x;
    ASSIGN_OR_RETURN(x.stored, ReqBool(o, "stored"));
    return FieldType::Facet(x);
  }
  if (tag == "bytes") {
    BytesOptions x;
    ASSIGN_OR_RETURN(x.indexed, ReqBool(o, "indexed"));
    ASSIGN_OR_RETURN(x.fieldnorms, BoolOr(o, "fieldnorms", x.indexed));
    ASSIGN_OR_RETURN(x.fast, ReqBool(o, "fast"));
    ASSIGN_OR_RETURN(x.stored, ReqBool(o, "stored"));
    return FieldType::Bytes(x);
  }
  if (tag == "json_object") {
    JsonObjectOptions x;
    ASSIGN_OR_RETURN(x.stored, ReqBool(o, "stored"));
    ASSIGN_OR_RETURN(x.indexing, OptIndexing(o));
    // The key is looked up by hand because OptFast would accept its absence, as it does for text
    // fields, while a JSON-object field has to have it.
    const Json* f = o.find("fast");
    if (!f) return MissingField("fast");
    ASSIGN_OR_RETURN(x.fast, FastFromJson(*f));
    ASSIGN_OR_RETURN(x.expand_dots_enabled, BoolOr(o, "expand_dots_enabled", false));
    return FieldType::JsonObject(std::move(x));
  }
  // ip_addr
  IpAddrOptions x;
  // Any tag not matched above ends up here, so this relies on FieldEntryFromJson having refused
  // unknown tags first.
  ASSIGN_OR_RETURN(x.fast, ReqBool(o, "fast"));
  ASSIGN_OR_RETURN(x.stored, ReqBool(o, "stored"));
  ASSIGN_OR_RETURN(x.indexed, ReqBool(o, "indexed"));
  ASSIGN_OR_RETURN(x.fieldnorms, ReqBool(o, "fieldnorms"));
  return FieldType::IpAddr(x);
}

}  // namespace

Json FieldEntryToJson(const FieldEntry& entry) {
  JsonObject o;
  o.emplace_back("name", entry.name);
  // The tag decides which branch of OptionsFromJson reads the options back, so the two have to
  // agree on the kind.
  o.emplace_back("type", FieldKindTag(entry.type.kind()));
  o.emplace_back("options", OptionsToJson(entry.type));
  return Json(std::move(o));
}

// Reads name, type and options in that order and reports the first problem. The name is checked
// for being a string and nothing more; whether it is valid and unique is decided later by
// SchemaBuilder::add_field.
Result<FieldEntry> FieldEntryFromJson(const Json& json) {
  if (!json.is_object()) return InvalidType(json, "struct FieldEntry");
  const Json* name = json.find("name");
  if (!name) return MissingField("name");
  if (!name->is_string()) return InvalidType(*name, "a string");
  const Json* type = json.find("type");
  if (!type) return MissingField("type");
  if (!type->is_string()) return InvalidType(*type, "a string");
  static const char* kTags[] = {"text", "u64", "i64", "f64", "bool",
                                "date", "facet", "bytes", "json_object", "ip_addr"};
  // The tag is checked before "options" is looked up, so an unknown type is reported even if the
  // options are missing as well. A new type has to be added to this list, to the error's list and
  // to OptionsFromJson; without a branch there it would be read as ip_addr.
  bool known = false;
  for (const char* t : kTags) known = known || type->as_string() == t;
  if (!known) {
    return UnknownVariant(type->as_string(), {"text", "u64", "i64", "f64", "bool", "date", "facet",
                                              "bytes", "json_object", "ip_addr"});
  }
  const Json* options = json.find("options");
  if (!options) return MissingField("options");
  ASSIGN_OR_RETURN(FieldType ft, OptionsFromJson(type->as_string(), *options));
  return FieldEntry{name->as_string(), std::move(ft)};
}

}  // namespace quarnel
