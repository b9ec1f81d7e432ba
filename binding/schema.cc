// Schema and SchemaBuilder classes.
#include "schema.h"

#include "lib.h"

namespace quarnel::js {

// Exposes the engine's schema and its builder as two JavaScript classes. Each add method converts
// its name and options, checks that the builder is still there, and passes a finished entry to
// AddEntry, which hands back the same JavaScript object so calls can be chained. Build turns the
// collected entries into an immutable schema, wraps it through NewSchema (as FromJson does for
// parsed text) and empties the builder, after which adding or building fails. The Schema methods
// only read the shared schema.
const ClassInfo kSchemaClass = MakeClassInfo("Schema");
const ClassInfo kSchemaBuilderClass = MakeClassInfo("SchemaBuilder");

namespace {

struct SchemaBuilderPayload {
  std::optional<quarnel::SchemaBuilder> builder;  // absent once consumed by build()
};

}  // namespace
}  // namespace quarnel::js

namespace quarnel::js {
// Ties the payload type to its class tag, as schema.h does for SchemaPayload; both names must be
// declared before this point.
QUARNEL_PAYLOAD(SchemaBuilderPayload, kSchemaBuilderClass);

// The payload holds a share of the schema, so the schema lives at least as long as the payload
// does.
JsResult<napi_value> NewSchema(napi_env env, std::shared_ptr<const Schema> schema) {
  return NewInstance(env, std::make_unique<SchemaPayload>(SchemaPayload{std::move(schema)}));
}

namespace {

const char* kConsumed = "Schema builder is no longer valid";

// ------------------------------------------------------------ Schema

JsResult<napi_value> FieldNames(napi_env env, SchemaPayload& self, CallArgs&) {
  // Names come out in the order of the schema's own field list; a schema without fields gives an
  // empty array.
  std::vector<napi_value> names;
  for (const auto& e : self.schema->fields()) names.push_back(MakeString(env, e.name));
  return MakeArray(env, names);
}

JsResult<napi_value> NumFields(napi_env env, SchemaPayload& self, CallArgs&) {
  return MakeUint32(env, static_cast<uint32_t>(self.schema->num_fields()));
}

// An unknown name is an ordinary false here, whereas GetFieldType reports it as an error.
JsResult<napi_value> HasField(napi_env env, SchemaPayload& self, CallArgs& args) {
  JS_ASSIGN(std::string name, ToString(env, args[0]));
  return MakeBool(env, self.schema->find_field(name).has_value());
}

JsResult<napi_value> GetFieldType(napi_env env, SchemaPayload& self, CallArgs& args) {
  JS_ASSIGN(std::string name, ToString(env, args[0]));
  auto field = self.schema->find_field(name);
  if (!field) return JsError::InvalidArg("Field '" + name + "' not found");
  // The enumerator's number itself reaches JavaScript, so renumbering FieldKind changes what
  // callers see.
  return MakeInt32(env, static_cast<int32_t>(self.schema->entry(*field).type.kind()));
}

// Hands over JSON text, not an object. JSON.stringify calls toJSON by itself, so stringifying a
// Schema encodes this text once more as a string.
JsResult<napi_value> ToJSON(napi_env env, SchemaPayload& self, CallArgs&) {
  return MakeString(env, self.schema->ToJson().dump());
}

JsResult<napi_value> SchemaToString(napi_env env, SchemaPayload& self, CallArgs&) {
  return MakeString(env, self.schema->DebugString());
}

JsResult<napi_value> FromJson(napi_env env, CallArgs& args) {
  JS_ASSIGN(std::string text, ToString(env, args[0]));
  auto schema = Schema::FromJsonText(text);
  if (!schema.ok()) {
    const Error& e = schema.error();
    // A deserialize error contributes just its detail, since the prefix below already says the
    // JSON is invalid; other kinds give their full message.
    std::string reason = e.kind() == ErrorKind::kDeserialize ? e.detail() : e.message();
    return JsError::InvalidArg("Invalid JSON: " + reason);
  }
  return NewSchema(env, std::move(schema).value());
}

// ------------------------------------------------------------ SchemaBuilder

JsResult<std::unique_ptr<SchemaBuilderPayload>> ConstructBuilder(napi_env, CallArgs&) {
  auto p = std::make_unique<SchemaBuilderPayload>();
  // The optional starts out empty, which means consumed; without this step a new builder would
  // refuse every field.
  p->builder.emplace();
  return p;
}

// Reads an optional options object: absent for undefined/null.
JsResult<std::optional<napi_value>> OptionsArg(napi_env, CallArgs& args, size_t i) {
  if (args.absent(i)) return std::optional<napi_value>();
  return std::optional<napi_value>(args[i]);
}

// The member initializers are the defaults for a missing options object and for each key left out:
// not stored, not fast, "default" tokenizer, positions recorded.
struct TextArgs {
  bool stored = false, fast = false;
  std::string tokenizer = "default";
  std::string index_option = "position";
};

// Keys are read in a fixed order and the first failing one ends the call. The index option is
// taken as any string here; TextSettingsFrom decides whether it is a known one.
JsResult<TextArgs> ReadTextOptions(napi_env env, std::optional<napi_value> obj) {
  TextArgs t;
  if (!obj) return t;
  OptionsReader r(env, *obj, "TextFieldOptions");
  JS_ASSIGN(auto stored, r.Bool("stored"));
  JS_ASSIGN(auto fast, r.Bool("fast"));
  JS_ASSIGN(auto tok, r.String("tokenizerName"));
  JS_ASSIGN(auto opt, r.String("indexOption"));
  t.stored = stored.value_or(false);
  t.fast = fast.value_or(false);
  if (tok) t.tokenizer = *tok;
  if (opt) t.index_option = *opt;
  return t;
}

struct FlagArgs {
  bool stored = false, indexed = false, fast = false;
};

// With no options object all three flags stay false, so a field is neither stored, indexed nor
// fast unless asked. `record` is the options type name given to the reader.
JsResult<FlagArgs> ReadFlagOptions(napi_env env, std::optional<napi_value> obj, const char* record) {
  FlagArgs f;
  if (!obj) return f;
  OptionsReader r(env, *obj, record);
  JS_ASSIGN(auto stored, r.Bool("stored"));
  JS_ASSIGN(auto indexed, r.Bool("indexed"));
  JS_ASSIGN(auto fast, r.Bool("fast"));
  f.stored = stored.value_or(false);
  f.indexed = indexed.value_or(false);
  f.fast = fast.value_or(false);
  return f;
}

// The indexing, stored and fast settings shared by text and JSON fields.
struct TextSettings {
  TextFieldIndexing indexing;
  FastFieldTextOptions fast;
};

// Turns the option strings into engine settings. The index option must match exactly, so "Basic"
// is refused; the tokenizer name is passed on without being looked up.
JsResult<TextSettings> TextSettingsFrom(const TextArgs& t) {
  TextSettings s;
  if (t.index_option == "basic") s.indexing.record = RecordOption::kBasic;
  else if (t.index_option == "freq") s.indexing.record = RecordOption::kWithFreqs;
  else if (t.index_option == "position") s.indexing.record = RecordOption::kWithFreqsAndPositions;
  else return JsError::InvalidArg("Invalid index option, valid choices are: 'basic', 'freq', and 'position'");
  s.indexing.tokenizer = t.tokenizer;
  s.indexing.fieldnorms = true;
  if (t.fast) {
    // "raw" just switches the fast field on; another name is recorded as the fast field's
    // tokenizer instead. With { fast: true } alone, the tokenizer is "default", so with_tokenizer
    // becomes "default" and `enabled` is not touched.
    if (t.tokenizer == "raw") s.fast.enabled = true;
    else s.fast.with_tokenizer = t.tokenizer;
  }
  return s;
}

// Appends the entry; a refused field leaves the builder as it was.
JsResult<napi_value> AddEntry(CallArgs& args, SchemaBuilderPayload& self, FieldEntry entry) {
  // Callers must have checked that the builder is present: dereferencing an empty optional is
  // undefined behaviour.
  auto added = self.builder->add_field(std::move(entry));
  if (!added.ok()) {
    const Error& e = added.error();
    return JsError::InvalidArg(e.kind() == ErrorKind::kSchema ? e.detail() : e.message()).WithKindOf(e);
  }
  // Returning the receiver is what makes chained add calls work.
  return args.self();
}

JsResult<napi_value> AddTextField(napi_env env, SchemaBuilderPayload& self, CallArgs& args) {
  JS_ASSIGN(std::string name, ToString(env, args[0]));
  JS_ASSIGN(auto obj, OptionsArg(env, args, 1));
  JS_ASSIGN(TextArgs t, ReadTextOptions(env, obj));
  // Checked after the options are read, because reading a property can run a JavaScript getter,
  // and that getter could call build() on this same builder. Nothing between here and AddEntry
  // runs JavaScript.
  if (!self.builder) return JsError::InvalidArg(kConsumed);
  JS_ASSIGN(TextSettings s, TextSettingsFrom(t));
  TextOptions o;
  o.indexing = s.indexing;
  o.stored = t.stored;
  o.fast = s.fast;
  return AddEntry(args, self, {std::move(name), FieldType::Text(std::move(o))});
}

JsResult<napi_value> AddJsonField(napi_env env, SchemaBuilderPayload& self, CallArgs& args) {
  JS_ASSIGN(std::string name, ToString(env, args[0]));
  JS_ASSIGN(auto obj, OptionsArg(env, args, 1));
  JS_ASSIGN(TextArgs t, ReadTextOptions(env, obj));
  if (!self.builder) return JsError::InvalidArg(kConsumed);
  JS_ASSIGN(TextSettings s, TextSettingsFrom(t));
  JsonObjectOptions o;
  o.indexing = s.indexing;
  o.stored = t.stored;
  o.fast = s.fast;
  // Fixed for JSON fields; no option key changes it.
  o.expand_dots_enabled = false;
  return AddEntry(args, self, {std::move(name), FieldType::JsonObject(std::move(o))});
}

// Fields whose options are the stored/indexed/fast flags: reads the record's
// options and appends the field type that `make` builds from them.
template <typename MakeType>
JsResult<napi_value> AddFlagField(napi_env env, SchemaBuilderPayload& self, CallArgs& args,
                                  const char* record, MakeType make) {
  JS_ASSIGN(std::string name, ToString(env, args[0]));
  JS_ASSIGN(auto obj, OptionsArg(env, args, 1));
  JS_ASSIGN(FlagArgs f, ReadFlagOptions(env, obj, record));
  // Same order as in AddTextField: arguments first, then the builder check, and `make` runs only
  // once both have passed.
  if (!self.builder) return JsError::InvalidArg(kConsumed);
  return AddEntry(args, self, {std::move(name), make(f)});
}

template <FieldKind kKind>
JsResult<napi_value> AddNumericField(napi_env env, SchemaBuilderPayload& self, CallArgs& args) {
  return AddFlagField(env, self, args, "NumericFieldOptions", [](const FlagArgs& f) {
    NumericOptions o;
    o.indexed = f.indexed;
    o.stored = f.stored;
    o.fast = f.fast;
    // The last branch takes every kind not named before it, so instantiating this with a further
    // kind would silently yield a Bool field unless it gets its own branch.
    return kKind == FieldKind::kU64   ? FieldType::U64(o)
           : kKind == FieldKind::kI64 ? FieldType::I64(o)
           : kKind == FieldKind::kF64 ? FieldType::F64(o)
                                      : FieldType::Bool(o);
  });
}

JsResult<napi_value> AddDateField(napi_env env, SchemaBuilderPayload& self, CallArgs& args) {
  return AddFlagField(env, self, args, "NumericFieldOptions", [](const FlagArgs& f) {
    DateOptions o;
    o.indexed = f.indexed;
    o.stored = f.stored;
    o.fast = f.fast;
    // Dates get second precision whatever the options say, as the flag record carries no
    // precision.
    o.precision = DatePrecision::kSeconds;
    return FieldType::Date(o);
  });
}

JsResult<napi_value> AddBytesField(napi_env env, SchemaBuilderPayload& self, CallArgs& args) {
  return AddFlagField(env, self, args, "BytesFieldOptions", [](const FlagArgs& f) {
    // Filled by position with plain bools: indexed, a fixed false, fast, stored. IpAddrOptions
    // below uses another order (fast, stored, indexed, a fixed false), and a swapped pair would
    // still compile.
    return FieldType::Bytes(BytesOptions{f.indexed, false, f.fast, f.stored});
  });
}

JsResult<napi_value> AddIpAddrField(napi_env env, SchemaBuilderPayload& self, CallArgs& args) {
  return AddFlagField(env, self, args, "IpAddrFieldOptions", [](const FlagArgs& f) {
    return FieldType::IpAddr(IpAddrOptions{f.fast, f.stored, f.indexed, false});
  });
}

// Takes a name only; an options argument would not be read, and the one facet flag is fixed to
// false.
JsResult<napi_value> AddFacetField(napi_env env, SchemaBuilderPayload& self, CallArgs& args) {
  JS_ASSIGN(std::string name, ToString(env, args[0]));
  if (!self.builder) return JsError::InvalidArg(kConsumed);
  return AddEntry(args, self, {std::move(name), FieldType::Facet(FacetOptions{false})});
}

JsResult<napi_value> Build(napi_env env, SchemaBuilderPayload& self, CallArgs&) {
  if (!self.builder) return JsError::InvalidArg(kConsumed);
  auto schema = self.builder->build();
  // Marks the builder as consumed. The new schema is already held by the local pointer, and a
  // second build() stops at the check above.
  self.builder.reset();
  return NewSchema(env, std::move(schema));
}

JsResult<napi_value> IsValidFieldNameFn(napi_env env, CallArgs& args) {
  JS_ASSIGN(std::string name, ToString(env, args[0]));
  return MakeBool(env, IsValidFieldName(name));
}

ClassDef MakeSchemaClass() {
  using P = SchemaPayload;
  // The null constructor slot leaves Schema without a constructor callback; instances come from
  // NewSchema. The number in each callback is its argument count and must cover the highest args
  // index the function reads.
  return {&kSchemaClass,
          nullptr,
          {
              {"fieldNames", MemberDef::kMethod, InstanceCallback<P, FieldNames, 0>},
              {"getFieldType", MemberDef::kMethod, InstanceCallback<P, GetFieldType, 1>},
              {"hasField", MemberDef::kMethod, InstanceCallback<P, HasField, 1>},
              {"numFields", MemberDef::kMethod, InstanceCallback<P, NumFields, 0>},
              {"toJSON", MemberDef::kMethod, InstanceCallback<P, ToJSON, 0>},
              {"toString", MemberDef::kMethod, InstanceCallback<P, SchemaToString, 0>},
              {"fromJson", MemberDef::kStatic, StaticCallback<FromJson, 1>},
          }};
}

// The add methods for numbers and booleans are instances of one template: integer is I64, unsigned
// is U64, float is F64. They take two arguments, name and options, while addFacetField takes one.
ClassDef MakeSchemaBuilderClass() {
  using P = SchemaBuilderPayload;
  return {&kSchemaBuilderClass,
          ConstructorCallback<P, ConstructBuilder, 0>,
          {
              {"addBooleanField", MemberDef::kMethod, InstanceCallback<P, AddNumericField<FieldKind::kBool>, 2>},
              {"addBytesField", MemberDef::kMethod, InstanceCallback<P, AddBytesField, 2>},
              {"addDateField", MemberDef::kMethod, InstanceCallback<P, AddDateField, 2>},
              {"addFacetField", MemberDef::kMethod, InstanceCallback<P, AddFacetField, 1>},
              {"addFloatField", MemberDef::kMethod, InstanceCallback<P, AddNumericField<FieldKind::kF64>, 2>},
              {"addIntegerField", MemberDef::kMethod, InstanceCallback<P, AddNumericField<FieldKind::kI64>, 2>},
              {"addIpAddrField", MemberDef::kMethod, InstanceCallback<P, AddIpAddrField, 2>},
              {"addJsonField", MemberDef::kMethod, InstanceCallback<P, AddJsonField, 2>},
              {"addTextField", MemberDef::kMethod, InstanceCallback<P, AddTextField, 2>},
              {"addUnsignedField", MemberDef::kMethod, InstanceCallback<P, AddNumericField<FieldKind::kU64>, 2>},
              {"build", MemberDef::kMethod, InstanceCallback<P, Build, 0>},
              {"isValidFieldName", MemberDef::kStatic, StaticCallback<IsValidFieldNameFn, 1>},
          }};
}

QUARNEL_REGISTER_CLASS(MakeSchemaClass);
QUARNEL_REGISTER_CLASS(MakeSchemaBuilderClass);

}  // namespace
}  // namespace quarnel::js
