// Document class: a schema-free container of field values, with the
// conversions between JavaScript values and field values.
#include "document.h"

#include <cmath>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "facet.h"
#include "lib.h"
#include "schema.h"
#include "schema/datetime.h"
#include "schema/ip_addr.h"

namespace quarnel::js {

// Turns JavaScript values into typed field values, keeps them in lists by field name, and turns
// them back. Values arrive singly through the add members or in bulk through Extend, which follows
// a schema's field types when it has one and otherwise picks a kind from the JavaScript type. Both
// paths meet in the payload's fields map, and a value is fully converted before it is put there.
// ToEngineDocument and FromEngineDocument carry those lists to and from engine documents by
// matching names against a schema. On the way out ValueToJs has a direct and a JSON form, so
// getFirst and getAll can return different JavaScript values for one stored value.
const ClassInfo kDocumentClass = MakeClassInfo("Document");

// The payload is moved into the new instance, so the caller's pointer is empty afterwards.
JsResult<napi_value> NewDocument(napi_env env, std::unique_ptr<DocumentPayload> payload) {
  return NewInstance(env, std::move(payload));
}

// Names the schema does not know are dropped silently, and the values go over with the kind they
// already have: no conversion to the field's type happens here. The first add that fails ends the
// loop and its error is returned in place of the partly filled document. The payload is const and
// stays usable for further conversions.
Result<Document> ToEngineDocument(const DocumentPayload& payload, const Schema& schema) {
  Document doc;
  for (const auto& [name, values] : payload.fields) {
    auto field = schema.find_field(name);
    if (!field) continue;
    for (const OwnedValue& v : values) RETURN_IF_ERROR(doc.add(*field, v));
  }
  return doc;
}

// The reverse of ToEngineDocument. The engine document is a flat list of field and value pairs;
// pairs with the same field gather under one name in the order they were listed.
std::unique_ptr<DocumentPayload> FromEngineDocument(const Document& doc, const Schema& schema) {
  auto payload = std::make_unique<DocumentPayload>();
  for (const FieldValue& fv : doc.field_values()) {
    // A document may carry a field number this schema does not have. With 5 fields the valid
    // numbers are 0 to 4, so a value for field 7 is skipped before name() is asked for it.
    if (fv.field >= schema.num_fields()) continue;
    payload->fields[schema.name(fv.field)].push_back(fv.value);
  }
  return payload;
}

namespace {

// Arrays and objects may nest this deep; deeper values (and cyclic objects,
// which would nest forever) are refused instead of exhausting the stack.
constexpr int kMaxDepth = 512;
// The number in the text is written out by hand and has to change together with kMaxDepth.
const char* kTooDeep = "Value nested too deeply (more than 512 levels)";

JsError Failed(napi_status s, const char* what) {
  return JsError::FromStatus(s, std::string("Failed to ") + what);
}

// Whole seconds of a millisecond count (truncated toward zero), as a date.
OwnedValue DateFromMillis(int64_t millis) {
  // Integer division drops the remainder on either side of zero: 1999 ms becomes second 1 and
  // -1500 ms becomes second -1.
  return OwnedValue::Date(DateTime::FromTimestampSecs(millis / 1000));
}

// A date given as milliseconds since the epoch: a number, or a JavaScript
// Date (its time value). Node-API's int64 conversion reads NaN and
// infinities as 0, which would store the epoch in their place: they are
// refused, as is an invalid Date.
JsResult<int64_t> ToMillis(napi_env env, napi_value v) {
  // The optional is empty for a value that is not a Date, which then has to pass as a plain number
  // below.
  JS_ASSIGN(std::optional<double> date_millis, DateMillis(env, v));
  if (date_millis) return static_cast<int64_t>(*date_millis);  // an integer within +-8.64e15
  JS_ASSIGN(int64_t millis, ToInt64(env, v));
  // The number is read a second time as a double only for the check, because the int64 no longer
  // shows whether it came from NaN. What is returned is still millis.
  double x = 0;
  napi_get_value_double(env, v, &x);
  if (!std::isfinite(x)) {
    return JsError::InvalidArg("Invalid date: " + RenderValue(env, v) +
                               " is not a finite number of milliseconds");
  }
  return millis;
}

// A JavaScript Date as a date value (whole seconds, like addDate).
JsResult<OwnedValue> DateObject(napi_env env, napi_value v) {
  JS_ASSIGN(int64_t millis, ToMillis(env, v));
  return DateFromMillis(millis);
}

// A number without a field type: an exact integer when it is a safe
// integer, else (a fraction, a non-finite number, or an integer beyond
// 2^53 - 1, which a double may already have rounded) the float it is.
OwnedValue UntypedNumber(double x) {
  constexpr double kMaxSafe = 9007199254740991.0;
  // The limits are tested before the casts below, since converting a double outside the target
  // type's range is undefined in C++. 9007199254740991 stays an integer, while 9007199254740992
  // and 2.5 are kept as floats.
  if (!std::isfinite(x) || std::trunc(x) != x || std::fabs(x) > kMaxSafe) return OwnedValue::F64(x);
  // Non-negative integers become unsigned and negative ones signed: 5 is stored as U64 5 and -5 as
  // I64 -5. Negative zero compares equal to zero, so it is stored as U64 0.
  if (x >= 0) return OwnedValue::U64(static_cast<uint64_t>(x));
  return OwnedValue::I64(static_cast<int64_t>(x));
}

// A BigInt without a field type: unsigned when non-negative, else signed;
// either must fit in 64 bits.
JsResult<OwnedValue> UntypedBigInt(napi_env env, napi_value v) {
  int sign = 0;
  uint64_t low_word = 0;
  // On input this is the room in low_word, so a BigInt of several words still writes just one.
  // Neither the word nor the count is used afterwards: ToExactI64 or ToExactU64 reads the value
  // again and does the range check.
  size_t words = 1;  // only the sign is needed
  napi_status s = napi_get_value_bigint_words(env, v, &sign, &words, &low_word);
  if (s != napi_ok) return JsError::FromStatus(s, "Failed to read a BigInt");
  if (sign != 0) {
    JS_ASSIGN(int64_t i, ToExactI64(env, v));
    return OwnedValue::I64(i);
  }
  JS_ASSIGN(uint64_t u, ToExactU64(env, v));
  return OwnedValue::U64(u);
}

// ------------------------------------------------------------ JavaScript -> value

JsResult<OwnedValue> JsonObjectRule(napi_env env, napi_value obj, int depth = 0);

// One value inside a JSON object (a property value or an array element).
JsResult<OwnedValue> JsonMember(napi_env env, napi_value v, int depth) {
  // A Date has the type napi_object, so it must be picked out before the switch, where it would be
  // read as an object through its enumerable properties.
  if (IsDate(env, v)) return DateObject(env, v);
  switch (TypeOf(env, v)) {
    case napi_null: return OwnedValue::Null();
    case napi_boolean: {
      JS_ASSIGN(bool b, ToBool(env, v));
      return OwnedValue::Bool(b);
    }
    case napi_number: {
      JS_ASSIGN(double d, ToDouble(env, v));
      // JSON has no text for NaN or infinities, so they are refused here, although a number
      // outside an object may be stored as such a float. Numbers in an object are also not split
      // into integer kinds: 5 becomes F64 5, where Untyped makes it U64 5.
      if (!std::isfinite(d)) return JsError::InvalidArg("Invalid number");
      return OwnedValue::F64(d);
    }
    case napi_string: {
      JS_ASSIGN(std::string s, ToString(env, v));
      return OwnedValue::Str(std::move(s));
    }
    case napi_object: {
      // Depth grows by one for each container entered. An object converted at depth 3 passes 3 to
      // its property values, and an object found among them is converted at depth 4. Scalars are
      // not checked, as they cannot recurse.
      if (depth >= kMaxDepth) return JsError::InvalidArg(kTooDeep);
      if (IsArray(env, v)) {
        // Nested arrays stay arrays (elements follow this same rule), so
        // [[1, 2]] reads back as [[1, 2]].
        JS_ASSIGN(ValueArray arr, ConvertArray<OwnedValue>(env, v, [&](napi_value item) {
                    return JsonMember(env, item, depth + 1);
                  }));
        return OwnedValue::Array(std::move(arr));
      }
      return JsonObjectRule(env, v, depth + 1);
    }
    // Undefined, symbols, functions and BigInts end here, and the error refuses the whole object
    // rather than leaving the property out.
    default: return JsError::InvalidArg("Unsupported value type");
  }
}

// An object and its enumerable properties, recursively.
JsResult<OwnedValue> JsonObjectRule(napi_env env, napi_value obj, int depth) {
  // Null and functions have types of their own in Node-API, so they are refused here as well as
  // scalars. This matters for addJson and JSON fields, which call this function without going
  // through JsonMember.
  if (TypeOf(env, obj) != napi_object) return JsError::InvalidArg("Unsupported value type");
  // This check is repeated from JsonMember because Untyped, Typed and addJson enter here directly.
  // It also ends a cyclic object, whose depth rises by one on each round until it reaches the
  // limit.
  if (depth >= kMaxDepth) return JsError::InvalidArg(kTooDeep);
  JS_ASSIGN(ObjectEntries props, OwnAndInheritedEntries(env, obj));
  ValueObject out;
  out.reserve(props.size());
  for (auto& [key, value] : props) {
    JS_ASSIGN(OwnedValue v, JsonMember(env, value, depth));
    out.emplace_back(std::move(key), std::move(v));
  }
  return OwnedValue::Object(std::move(out));
}

// A Buffer read element by element through its `length`.
JsResult<OwnedValue> BufferBytes(napi_env env, napi_value buf) {
  JS_ASSIGN(napi_value len_value, GetProperty(env, buf, "length"));
  if (TypeOf(env, len_value) != napi_number) {
    return JsError::InvalidArg(
        "Object property 'length' type mismatch. Expect value to be Number, but received " +
        JsTypeName(env, len_value));
  }
  JS_ASSIGN(uint32_t len, ToUint32(env, len_value));
  // `length` is an ordinary property that a script may have redefined: the
  // bytes grow as elements are read, never sized by `length` up front.
  std::vector<uint8_t> bytes;
  for (uint32_t i = 0; i < len; ++i) {
    napi_value e;
    const napi_status s = napi_get_element(env, buf, i, &e);
    if (s != napi_ok) return Failed(s, "get a Buffer element");
    JS_ASSIGN(uint32_t b, ToUint32(env, e));
    // Values above 255 are refused because the cast below would keep only the low eight bits: 256
    // would be stored as 0.
    if (b > 255) return JsError::InvalidArg("Byte value out of range");
    bytes.push_back(static_cast<uint8_t>(b));
  }
  return OwnedValue::Bytes(std::move(bytes));
}

// Chooses the kind from the JavaScript type alone, for documents filled without a schema. Null is
// refused here, while inside an object it is kept. Once an object is entered the JSON rules take
// over for everything below it, so 5 is U64 in [[5]] but F64 in {a: 5}.
JsResult<OwnedValue> Untyped(napi_env env, napi_value v, int depth = 0) {
  const napi_valuetype t = TypeOf(env, v);
  switch (t) {
    case napi_boolean: {
      JS_ASSIGN(bool b, ToBool(env, v));
      return OwnedValue::Bool(b);
    }
    case napi_number: {
      JS_ASSIGN(double x, ToDouble(env, v));
      return UntypedNumber(x);
    }
    case napi_bigint: return UntypedBigInt(env, v);
    case napi_string: {
      JS_ASSIGN(std::string s, ToString(env, v));
      return OwnedValue::Str(std::move(s));
    }
    case napi_object: {
      // Buffers and Dates are objects to Node-API too. They are tested before the array and plain
      // object cases, since a Buffer that fell through would be stored as an object with one
      // numbered property for each byte.
      if (IsBuffer(env, v)) return BufferBytes(env, v);
      if (IsDate(env, v)) return DateObject(env, v);
      if (depth >= kMaxDepth) return JsError::InvalidArg(kTooDeep);
      if (IsArray(env, v)) {
        JS_ASSIGN(ValueArray arr, ConvertArray<OwnedValue>(env, v, [&](napi_value item) {
                    return Untyped(env, item, depth + 1);
                  }));
        return OwnedValue::Array(std::move(arr));
      }
      return JsonObjectRule(env, v, depth + 1);
    }
    default: return JsError::InvalidArg("Unsupported value type: " + JsTypeName(env, v));
  }
}

std::string Unexpected(const char* type, const std::string& field) {
  return std::string("Expected ") + type + " type for field " + field + ", got unexpected value";
}

// The type names of the messages above.
const char* ExpectedTypeName(FieldKind kind) {
  switch (kind) {
    case FieldKind::kStr: return "Str";
    case FieldKind::kU64: return "U64";
    case FieldKind::kI64: return "I64";
    case FieldKind::kF64: return "F64";
    case FieldKind::kBool: return "Bool";
    case FieldKind::kDate: return "DateTime";
    case FieldKind::kFacet: return "Facet";
    case FieldKind::kBytes: return "Bytes";
    case FieldKind::kJsonObject: return "JsonObject";
    case FieldKind::kIpAddr: return "IpAddr";
  }
  return "Unknown";
}

// An exact integer for an unsigned or signed field, as addUnsigned and
// addInteger read it: a safe-integer number or a BigInt in the type's range.
// Other types are refused; so are numbers that are not exact integers
// (fractions, NaN, infinities, negative values for unsigned fields, and
// numbers beyond 2^53 - 1, which must come as BigInt), rather than rounded,
// clamped or wrapped.
template <typename T>
JsResult<T> ExactFieldInteger(napi_env env, napi_value v, FieldKind kind, const std::string& field) {
  const napi_valuetype t = TypeOf(env, v);
  // The type is checked first so that a string such as "5" gets the message naming the expected
  // type instead of being parsed. The kind is used for that text alone; T decides the range, so
  // callers must pass a matching pair.
  if (t != napi_number && t != napi_bigint) return JsError::InvalidArg(Unexpected(ExpectedTypeName(kind), field));
  // The lambda lets if constexpr choose the reader for T while both outcomes share the error
  // handling below. The branch for the other integer type is left out of the instantiation.
  JsResult<T> exact = [&]() -> JsResult<T> {
    if constexpr (std::is_same_v<T, uint64_t>) {
      return ToExactU64(env, v);
    } else {
      return ToExactI64(env, v);
    }
  }();
  if (!exact.ok()) {
    // Only the message is extended with the field name; the status code of the original error is
    // kept for the caller.
    JsError e = std::move(exact).error();
    e.message = "Invalid value for field " + field + ": " + e.message;
    return e;
  }
  return exact;
}

// Converts one value to the kind its schema field requires. Strictness depends on the kind: text,
// booleans and floats are coerced by JavaScript's rules, so 5 becomes "5" in a text field, while
// integers, dates and bytes accept only the types tested in their cases. Coercing an object may
// run its own toString or valueOf, so script can run in the middle of a conversion.
JsResult<OwnedValue> Typed(napi_env env, napi_value v, FieldKind kind, const std::string& field) {
  const napi_valuetype t = TypeOf(env, v);
  // Coercing a symbol throws a TypeError without a code: refused here.
  if (t == napi_symbol) return JsError::InvalidArg(Unexpected(ExpectedTypeName(kind), field));
  switch (kind) {
    case FieldKind::kStr: {
      JS_ASSIGN(std::string s, CoerceToString(env, v));
      return OwnedValue::Str(std::move(s));
    }
    case FieldKind::kU64: {
      JS_ASSIGN(uint64_t x, ExactFieldInteger<uint64_t>(env, v, kind, field));
      return OwnedValue::U64(x);
    }
    case FieldKind::kI64: {
      JS_ASSIGN(int64_t x, ExactFieldInteger<int64_t>(env, v, kind, field));
      return OwnedValue::I64(x);
    }
    case FieldKind::kF64: {
      // (Coercing a BigInt to a number throws a TypeError without a code.)
      if (t == napi_string || t == napi_bigint) return JsError::InvalidArg(Unexpected("F64", field));
      JS_ASSIGN(double x, CoerceToNumber(env, v));
      return OwnedValue::F64(x);
    }
    case FieldKind::kBool: {
      JS_ASSIGN(bool b, CoerceToBool(env, v));
      return OwnedValue::Bool(b);
    }
    case FieldKind::kDate: {
      // Numbers count as milliseconds here and text as RFC 3339. BigInts, booleans and other
      // objects match neither test and get the type error at the end of the case.
      if (t == napi_number || IsDate(env, v)) {
        JS_ASSIGN(int64_t millis, ToMillis(env, v));
        return DateFromMillis(millis);
      }
      if (t == napi_string) {
        JS_ASSIGN(std::string s, ToString(env, v));
        std::string why;
        auto d = ParseRfc3339(s, &why);
        if (!d) return JsError::InvalidArg("Invalid ISO date string: " + why);
        // The fraction of the text is dropped: the whole second it lies in.
        const int64_t nanos = d->timestamp_nanos();
        // Division rounds toward zero, so times before 1970 need the correction on the next line.
        // For -1,500,000,000 ns the quotient is -1 and the remainder -500,000,000, which gives
        // second -2; for 1,500,000,000 ns the quotient 1 stands.
        int64_t secs = nanos / 1'000'000'000;
        if (nanos % 1'000'000'000 < 0) --secs;
        return OwnedValue::Date(DateTime::FromTimestampSecs(secs));
      }
      return JsError::InvalidArg(Unexpected("DateTime", field));
    }
    case FieldKind::kFacet: {
      JS_ASSIGN(std::string s, CoerceToString(env, v));
      auto facet = Facet::Parse(s);
      if (!facet) return JsError::InvalidArg(Unexpected("Facet", field));
      return OwnedValue::FacetValue(std::move(*facet));
    }
    case FieldKind::kBytes: {
      if (t == napi_object && IsBuffer(env, v)) return BufferBytes(env, v);
      return JsError::InvalidArg("Expected Buffer for bytes field");
    }
    case FieldKind::kJsonObject: return JsonObjectRule(env, v);
    case FieldKind::kIpAddr: {
      JS_ASSIGN(std::string s, CoerceToString(env, v));
      auto ip = ParseIpAddr(s);
      if (!ip) return JsError::Generic(kInvalidIpSyntax);
      return OwnedValue::IpAddr(*ip);
    }
  }
  // Each case above returns, so this is reached only by a kind the switch does not list. A new
  // FieldKind needs a case here and a name in ExpectedTypeName.
  return JsError::InvalidArg("Unsupported field type");
}

// What an object given as a document is when it cannot be one (its
// properties are not field values: an array's are its elements), or nullptr.
const char* NotADocument(napi_env env, napi_value v) {
  // The flag is reused by each test and read only when its call succeeded, so a failed query
  // counts as no match. A Buffer is a Uint8Array and is caught by the typed array test.
  bool r = false;
  if (napi_is_array(env, v, &r) == napi_ok && r) return "an array";
  if (napi_is_typedarray(env, v, &r) == napi_ok && r) return "a typed array";
  if (napi_is_dataview(env, v, &r) == napi_ok && r) return "a DataView";
  if (napi_is_arraybuffer(env, v, &r) == napi_ok && r) return "an ArrayBuffer";
  if (napi_is_date(env, v, &r) == napi_ok && r) return "a Date";
  return nullptr;
}

// Adds the properties of an object to the document, after values already stored under the same
// name: extending twice with {a: [1, 2]} leaves four values. Each property is converted completely
// before it is stored, so a failing one adds nothing of its own, but properties handled before it
// stay in the document.
JsResult<napi_value> Extend(napi_env env, DocumentPayload& doc, napi_value values,
                            const Schema* schema) {
  if (TypeOf(env, values) != napi_object) {
    return JsError::FromStatus(napi_object_expected, "Failed to convert JavaScript value `" +
                                                         RenderValue(env, values) +
                                                         "` into an object");
  }
  // Such an object would give an empty document (or one of numbered
  // fields), silently: it is refused.
  if (const char* what = NotADocument(env, values)) {
    return JsError::FromStatus(napi_object_expected,
                               std::string("A document is an object of field values, not ") + what);
  }
  JS_ASSIGN(ObjectEntries props, OwnAndInheritedEntries(env, values));
  for (auto& [key, v] : props) {
    // Converted values wait here, outside the document, because conversion can fail halfway
    // through an array and can run script that uses this same document.
    std::vector<OwnedValue> collected;
    const bool is_array = IsArray(env, v);
    if (schema == nullptr) {
      if (is_array) {
        // Only the outer array is spread into separate values. [1, 2] adds two values, while [[1,
        // 2]] adds a single value that is itself an array.
        JS_ASSIGN(collected, ConvertArray<OwnedValue>(
                                 env, v, [&](napi_value item) { return Untyped(env, item); }));
      } else {
        JS_ASSIGN(OwnedValue value, Untyped(env, v));
        collected.push_back(std::move(value));
      }
    } else {
      auto field = schema->find_field(key);
      // A name the schema lacks is skipped before its value is looked at, so even a value that
      // could not be converted causes no error there.
      if (!field) continue;
      const FieldKind kind = schema->entry(*field).type.kind();
      if (is_array) {
        // Each array element would be a separate value of the field, so [1, 2, 3] cannot stand for
        // three bytes. This refuses an array of Buffers as well; several byte values can be added
        // with repeated addBytes calls.
        if (kind == FieldKind::kBytes) return JsError::InvalidArg("Expected Buffer for bytes field");
        // Typed conversion coerces undefined (to "undefined", false, 0): a
        // hole of a sparse array would become such a value, and a huge
        // sparse length billions of them, so holes are refused.
        JS_ASSIGN(uint32_t len, ArrayLength(env, v));
        // The length is read once, before the loop. If a coercion runs script that shortens the
        // array, the missing elements are refused as holes; elements that it appends are not read.
        for (uint32_t i = 0; i < len; ++i) {
          JS_ASSIGN(napi_value item, ArrayElementNoHole(env, v, i, "Array for field " + key));
          JS_ASSIGN(OwnedValue value, Typed(env, item, kind, key));
          collected.push_back(std::move(value));
        }
      } else {
        JS_ASSIGN(OwnedValue value, Typed(env, v, kind, key));
        collected.push_back(std::move(value));
      }
    }
    // Indexing the map below would create the name even without values, and numFields and isEmpty
    // would then count a field that holds nothing.
    if (collected.empty()) continue;  // an empty array adds nothing
    auto& slot = doc.fields[key];
    for (OwnedValue& value : collected) slot.push_back(std::move(value));
  }
  return Undefined(env);
}

// A null result means that no schema was given and selects untyped conversion in Extend. Otherwise
// the pointer is borrowed from the Schema object's payload, so it may be used during the call but
// must not be stored.
JsResult<const Schema*> OptionalSchema(napi_env env, CallArgs& args, size_t i) {
  if (args.absent(i)) return static_cast<const Schema*>(nullptr);
  JS_ASSIGN(SchemaPayload* p, ToPayload<SchemaPayload>(env, args[i]));
  return p->schema.get();
}

// ------------------------------------------------------------ value -> JavaScript

JsResult<napi_value> NewObject(napi_env env) {
  napi_value obj;
  napi_status s = napi_create_object(env, &obj);
  if (s != napi_ok) return Failed(s, "create an object");
  return obj;
}

// Returns the same object so that callers can assign the result back to their variable and have a
// failure returned by the same macro.
JsResult<napi_value> SetProperty(napi_env env, napi_value obj, const std::string& key,
                                 napi_value value) {
  napi_status s = napi_set_property(env, obj, MakeString(env, key), value);
  if (s != napi_ok) return Failed(s, "set a property");
  return obj;
}

// A non-negative integer as getAll returns it: a number up to 2^32 - 1, a
// BigInt above.
napi_value JsonUnsigned(napi_env env, uint64_t v) {
  // The limit is that of 32 bits, not that of safe integers: 4294967295 is returned as a number
  // and 4294967296 already as a BigInt.
  if (v <= 4294967295ull) return MakeUint32(env, static_cast<uint32_t>(v));
  return MakeBigUint64(env, v);
}

// Direct conversion (getFirst, toDict) when `json` is false, JSON conversion
// (getAll) when true. The direct conversion keeps 64-bit integers exact: a
// number while it is a safe integer, a BigInt beyond 2^53 - 1.
JsResult<napi_value> ValueToJs(napi_env env, const OwnedValue& v, bool json) {
  switch (v.kind()) {
    case ValueKind::kNull:
    // Pre-tokenized text has no JavaScript form here and reads as null, although toString() shows
    // its text.
    case ValueKind::kPreTokStr: return Null(env);
    case ValueKind::kStr: return MakeString(env, v.as_str());
    case ValueKind::kU64:
      if (json) return JsonUnsigned(env, v.as_u64());
      return MakeExactUint64(env, v.as_u64());
    case ValueKind::kI64:
      // A signed value that is not negative follows the unsigned rule, so the stored kind does not
      // show in the result. For 5000000000 getAll returns a BigInt, while the direct form returns
      // a number because it is a safe integer.
      if (json) {
        if (v.as_i64() < 0) return MakeInt64(env, v.as_i64());
        return JsonUnsigned(env, static_cast<uint64_t>(v.as_i64()));
      }
      return MakeExactInt64(env, v.as_i64());
    case ValueKind::kF64: return MakeDouble(env, v.as_f64());
    case ValueKind::kBool: return MakeBool(env, v.as_bool());
    case ValueKind::kDate: {
      const int64_t secs = v.as_date().timestamp_secs();
      // The two forms use different units. A date at second 60 is 60 in getAll but 60000 in
      // getFirst and toDict, which matches the milliseconds addDate takes. The product is computed
      // as a double, so a large count of seconds cannot overflow an int64.
      if (json) return MakeInt64(env, secs);
      return MakeDouble(env, static_cast<double>(secs) * 1000.0);
    }
    case ValueKind::kFacet: return MakeString(env, v.as_facet().ToString());
    case ValueKind::kBytes: {
      // Bytes are returned as a plain array of numbers, not as a Buffer.
      std::vector<napi_value> items;
      items.reserve(v.as_bytes().size());
      for (uint8_t b : v.as_bytes()) items.push_back(MakeUint32(env, b));
      return MakeArray(env, items);
    }
    case ValueKind::kIpAddr: return MakeString(env, v.as_ip_addr().ToDisplayString());
    case ValueKind::kArray: {
      std::vector<napi_value> items;
      items.reserve(v.as_array().size());
      for (const OwnedValue& e : v.as_array()) {
        JS_ASSIGN(napi_value item, ValueToJs(env, e, json));
        items.push_back(item);
      }
      return MakeArray(env, items);
    }
    case ValueKind::kObject: {
      JS_ASSIGN(napi_value obj, NewObject(env));
      for (const auto& [key, e] : v.as_object()) {
        JS_ASSIGN(napi_value item, ValueToJs(env, e, json));
        JS_ASSIGN(obj, SetProperty(env, obj, key, item));
      }
      return obj;
    }
  }
  return Null(env);
}

std::string NumberText(double d) {
  // Only finite numbers reach the JSON formatter, since JSON cannot express the others; they get
  // JavaScript's own names instead.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  return FormatJsonNumber(d);
}

// The text of a value in toString().
std::string Render(const OwnedValue& v) {
  switch (v.kind()) {
    case ValueKind::kNull: return "Null";
    case ValueKind::kStr: return v.as_str();
    case ValueKind::kU64: return std::to_string(v.as_u64());
    case ValueKind::kI64: return std::to_string(v.as_i64());
    case ValueKind::kF64: return NumberText(v.as_f64());
    case ValueKind::kBool: return v.as_bool() ? "true" : "false";
    case ValueKind::kDate: return v.as_date().ToRfc3339();
    case ValueKind::kFacet: return v.as_facet().ToString();
    case ValueKind::kIpAddr: return v.as_ip_addr().ToDisplayString();
    case ValueKind::kPreTokStr: return "PreTokStr(" + v.as_pre_tok_str().text + ")";
    case ValueKind::kBytes: {
      std::string out = "[";
      for (size_t i = 0; i < v.as_bytes().size(); ++i) {
        if (i > 0) out += ",";
        out += std::to_string(v.as_bytes()[i]);
      }
      return out + "]";
    }
    case ValueKind::kArray: {
      std::string out = "[";
      bool first = true;
      for (const OwnedValue& e : v.as_array()) {
        if (!first) out += ",";
        first = false;
        out += Render(e);
      }
      return out + "]";
    }
    // Objects are printed as JSON, with quoted strings, whereas text directly in a field or an
    // array is printed as it is.
    case ValueKind::kObject: return ValueToJson(v).dump();
  }
  return "";
}

// The first `n` Unicode scalar values of UTF-8 text.
std::string FirstChars(const std::string& s, size_t n) {
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The high bits of the first byte give the length of the sequence, so a character is never cut
    // in half. For "héllo" and n = 2, "h" takes one byte and "é", which starts with 0xC3, takes
    // two, so the first three bytes are kept.
    size_t width = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
    i += width;
    ++count;
  }
  return s.substr(0, std::min(i, s.size()));
}

// ------------------------------------------------------------ members

JsResult<std::unique_ptr<DocumentPayload>> Construct(napi_env, CallArgs&) {
  return std::make_unique<DocumentPayload>();
}

// The last step of the add members. They convert both name and value first, so a failed conversion
// leaves the document unchanged. A new name gets its list here, and a known one gains another
// value at the end.
void Append(DocumentPayload& doc, std::string name, OwnedValue value) {
  doc.fields[std::move(name)].push_back(std::move(value));
}

JsResult<napi_value> AddText(napi_env env, DocumentPayload& self, CallArgs& args) {
  JS_ASSIGN(std::string name, ToString(env, args[0]));
  JS_ASSIGN(std::string text, ToString(env, args[1]));
  Append(self, std::move(name), OwnedValue::Str(std::move(text)));
  return Undefined(env);
}

JsResult<napi_value> AddUnsigned(napi_env env, DocumentPayload& self, CallArgs& args) {
  JS_ASSIGN(std::string name, ToString(env, args[0]));
  // The same exact reading that a schema's unsigned field uses, but the error is passed on without
  // the field name.
  JS_ASSIGN(uint64_t v, ToExactU64(env, args[1]));
  Append(self, std::move(name), OwnedValue::U64(v));
  return Undefined(env);
}

JsResult<napi_value> AddInteger(napi_env env, DocumentPayload& self, CallArgs& args) {
  JS_ASSIGN(std::string name, ToString(env, args[0]));
  JS_ASSIGN(int64_t v, ToExactI64(env, args[1]));
  Append(self, std::move(name), OwnedValue::I64(v));
  return Undefined(env);
}

JsResult<napi_value> AddFloat(napi_env env, DocumentPayload& self, CallArgs& args) {
  JS_ASSIGN(std::string name, ToString(env, args[0]));
  JS_ASSIGN(double v, ToDouble(env, args[1]));
  Append(self, std::move(name), OwnedValue::F64(v));
  return Undefined(env);
}

JsResult<napi_value> AddBoolean(napi_env env, DocumentPayload& self, CallArgs& args) {
  JS_ASSIGN(std::string name, ToString(env, args[0]));
  JS_ASSIGN(bool v, ToBool(env, args[1]));
  Append(self, std::move(name), OwnedValue::Bool(v));
  return Undefined(env);
}

JsResult<napi_value> AddDate(napi_env env, DocumentPayload& self, CallArgs& args) {
  JS_ASSIGN(std::string name, ToString(env, args[0]));
  JS_ASSIGN(int64_t millis, ToMillis(env, args[1]));
  Append(self, std::move(name), DateFromMillis(millis));
  return Undefined(env);
}

JsResult<napi_value> AddFacet(napi_env env, DocumentPayload& self, CallArgs& args) {
  JS_ASSIGN(std::string name, ToString(env, args[0]));
  JS_ASSIGN(FacetPayload * facet, ToPayload<FacetPayload>(env, args[1]));
  // The facet is passed without std::move because the Facet object still belongs to the script,
  // which may add it to other documents.
  Append(self, std::move(name), OwnedValue::FacetValue(facet->facet));
  return Undefined(env);
}

JsResult<napi_value> AddBytes(napi_env env, DocumentPayload& self, CallArgs& args) {
  JS_ASSIGN(std::string name, ToString(env, args[0]));
  JS_ASSIGN(std::vector<uint8_t> bytes, ToBytes(env, args[1]));
  Append(self, std::move(name), OwnedValue::Bytes(std::move(bytes)));
  return Undefined(env);
}

JsResult<napi_value> AddIpAddr(napi_env env, DocumentPayload& self, CallArgs& args) {
  JS_ASSIGN(std::string name, ToString(env, args[0]));
  JS_ASSIGN(std::string text, ToString(env, args[1]));
  auto ip = ParseIpAddr(text);
  if (!ip) return JsError::InvalidArg(std::string("Invalid IP address: ") + kInvalidIpSyntax);
  Append(self, std::move(name), OwnedValue::IpAddr(*ip));
  return Undefined(env);
}

JsResult<napi_value> AddJson(napi_env env, DocumentPayload& self, CallArgs& args) {
  JS_ASSIGN(std::string name, ToString(env, args[0]));
  // The outermost value must itself be an object and is depth 0 of the nesting count.
  JS_ASSIGN(OwnedValue obj, JsonObjectRule(env, args[1]));
  Append(self, std::move(name), std::move(obj));
  return Undefined(env);
}

JsResult<napi_value> ExtendMethod(napi_env env, DocumentPayload& self, CallArgs& args) {
  JS_ASSIGN(const Schema* schema, OptionalSchema(env, args, 1));
  return Extend(env, self, args[0], schema);
}

JsResult<napi_value> FromDict(napi_env env, CallArgs& args) {
  JS_ASSIGN(const Schema* schema, OptionalSchema(env, args, 1));
  // The document stays local until all properties are converted. If Extend fails, it is freed on
  // return and the script never sees a partly filled one.
  auto doc = std::make_unique<DocumentPayload>();
  JS_ASSIGN(napi_value ignored, Extend(env, *doc, args[0], schema));
  (void)ignored;
  return NewDocument(env, std::move(doc));
}

}  // namespace

// Accepts either a Document instance or a plain object. An instance keeps the kinds its values
// were added with, while a plain object is converted to the schema's field types first: "5" added
// with addText stays text, but {n: "5"} is refused when n is an unsigned field.
JsResult<Document> ToEngineDocumentFromJs(napi_env env, napi_value value, const Schema& schema) {
  if (void* p = UnwrapTagged(env, value, kDocumentClass)) {
    ENGINE_ASSIGN(Document doc, ToEngineDocument(*static_cast<DocumentPayload*>(p), schema));
    return doc;
  }
  DocumentPayload payload;
  JS_ASSIGN(napi_value ignored, Extend(env, payload, value, &schema));
  (void)ignored;
  // Every name left is one the schema knows (Extend skipped the others).
  Document doc;
  for (auto& [name, values] : payload.fields) {
    // The optional is dereferenced without a test, which holds only because Extend was given this
    // same schema. The payload is local, so its values can be moved out instead of being left
    // intact as in ToEngineDocument.
    const Field field = *schema.find_field(name);
    for (OwnedValue& v : values) ENGINE_CHECK(doc.add(field, std::move(v)));
  }
  return doc;
}

namespace {

JsResult<napi_value> GetFirst(napi_env env, DocumentPayload& self, CallArgs& args) {
  JS_ASSIGN(std::string name, ToString(env, args[0]));
  auto it = self.fields.find(name);
  // An unknown name gives null instead of an error. The second test keeps front() from being
  // called on an empty list, which would be undefined behaviour.
  if (it == self.fields.end() || it->second.empty()) return Null(env);
  return ValueToJs(env, it->second.front(), false);
}

JsResult<napi_value> GetAll(napi_env env, DocumentPayload& self, CallArgs& args) {
  JS_ASSIGN(std::string name, ToString(env, args[0]));
  std::vector<napi_value> items;
  // An unknown name gives an empty array, so callers can loop over the result without a check.
  auto it = self.fields.find(name);
  if (it != self.fields.end()) {
    for (const OwnedValue& v : it->second) {
      JS_ASSIGN(napi_value item, ValueToJs(env, v, true));
      items.push_back(item);
    }
  }
  return MakeArray(env, items);
}

// Each field becomes an array, even with a single value. The result does not record kinds: a date
// at second 60 comes out as 60000, and fromDict without a schema stores that as a plain integer,
// while a date field in a schema turns it back into second 60.
JsResult<napi_value> ToDict(napi_env env, DocumentPayload& self, CallArgs&) {
  JS_ASSIGN(napi_value obj, NewObject(env));
  for (const auto& [name, values] : self.fields) {
    std::vector<napi_value> items;
    for (const OwnedValue& v : values) {
      JS_ASSIGN(napi_value item, ValueToJs(env, v, false));
      items.push_back(item);
    }
    JS_ASSIGN(napi_value arr, MakeArray(env, items));
    JS_ASSIGN(obj, SetProperty(env, obj, name, arr));
  }
  return obj;
}

JsResult<napi_value> ToStringMethod(napi_env env, DocumentPayload& self, CallArgs&) {
  std::string out = "Document(";
  bool first = true;
  for (const auto& [name, values] : self.fields) {
    if (!first) out += ",";
    first = false;
    std::string joined;
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) joined += ",";
      joined += Render(values[i]);
    }
    // The limit of ten characters applies to the joined values of a field, separators included:
    // "hello" and "world" under title print as title=[hello,worl].
    out += name + "=[" + FirstChars(joined, 10) + "]";
  }
  out += ")";
  return MakeString(env, out);
}

// Counts distinct names, not values: a document with three values under one name reports 1.
JsResult<napi_value> NumFields(napi_env env, DocumentPayload& self, CallArgs&) {
  return MakeUint32(env, static_cast<uint32_t>(self.fields.size()));
}

JsResult<napi_value> IsEmpty(napi_env env, DocumentPayload& self, CallArgs&) {
  return MakeBool(env, self.fields.empty());
}

ClassDef MakeDocumentClass() {
  using P = DocumentPayload;
  // The number in each entry is the count of arguments made available and must cover the highest
  // index its function reads. extend and fromDict use index 1 for the optional schema, so they
  // need 2 although one argument is enough to call them.
  return {&kDocumentClass,
          ConstructorCallback<P, Construct, 0>,
          {
              {"addBoolean", MemberDef::kMethod, InstanceCallback<P, AddBoolean, 2>},
              {"addBytes", MemberDef::kMethod, InstanceCallback<P, AddBytes, 2>},
              {"addDate", MemberDef::kMethod, InstanceCallback<P, AddDate, 2>},
              {"addFacet", MemberDef::kMethod, InstanceCallback<P, AddFacet, 2>},
              {"addFloat", MemberDef::kMethod, InstanceCallback<P, AddFloat, 2>},
              {"addInteger", MemberDef::kMethod, InstanceCallback<P, AddInteger, 2>},
              {"addIpAddr", MemberDef::kMethod, InstanceCallback<P, AddIpAddr, 2>},
              {"addJson", MemberDef::kMethod, InstanceCallback<P, AddJson, 2>},
              {"addText", MemberDef::kMethod, InstanceCallback<P, AddText, 2>},
              {"addUnsigned", MemberDef::kMethod, InstanceCallback<P, AddUnsigned, 2>},
              {"extend", MemberDef::kMethod, InstanceCallback<P, ExtendMethod, 2>},
              {"getAll", MemberDef::kMethod, InstanceCallback<P, GetAll, 1>},
              {"getFirst", MemberDef::kMethod, InstanceCallback<P, GetFirst, 1>},
              {"toDict", MemberDef::kMethod, InstanceCallback<P, ToDict, 0>},
              {"toString", MemberDef::kMethod, InstanceCallback<P, ToStringMethod, 0>},
              {"fromDict", MemberDef::kStatic, StaticCallback<FromDict, 2>},
              {"isEmpty", MemberDef::kGetter, InstanceCallback<P, IsEmpty, 0>},
              {"numFields", MemberDef::kGetter, InstanceCallback<P, NumFields, 0>},
          }};
}

QUARNEL_REGISTER_CLASS(MakeDocumentClass);

}  // namespace
}  // namespace quarnel::js
