// Module entry and the binding framework's implementation.
#include "lib.h"

#ifdef __wasi__
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include "test_hooks.h"

namespace quarnel::js {

// ---------------------------------------------------------------- errors

const char* StatusName(int status) {
  // The table is indexed by the numeric napi_status, so its order must match that enum: 0 gives
  // "Ok", 10 gives "PendingException". ThrowJsError compares against that last name, so changing
  // its text would break the check there.
  static const char* kNames[] = {"Ok",
                                 "InvalidArg",
                                 "ObjectExpected",
                                 "StringExpected",
                                 "NameExpected",
                                 "FunctionExpected",
                                 "NumberExpected",
                                 "BooleanExpected",
                                 "ArrayExpected",
                                 "GenericFailure",
                                 "PendingException",
                                 "Cancelled",
                                 "EscapeCalledTwice",
                                 "HandleScopeMismatch",
                                 "CallbackScopeMismatch",
                                 "QueueFull",
                                 "Closing",
                                 "BigintExpected",
                                 "DateExpected",
                                 "ArrayBufferExpected",
                                 "DetachableArraybufferExpected",
                                 "WouldDeadlock",
                                 "NoExternalBuffersAllowed"};
  // The table ends at index 22 ("NoExternalBuffersAllowed"). A newer runtime may return 23 or
  // more, which must not index past the end.
  if (status < 0 || status > 22) return "Unknown";
  return kNames[status];
}

// Keeps the status as its name, which CreateError later turns into the `code` of the JavaScript
// Error. The result starts with no cause and no kind.
JsError JsError::FromStatus(napi_status s, std::string m) {
  return {StatusName(static_cast<int>(s)), std::move(m), nullptr, {}};
}

namespace {

// A message too long for a JavaScript string (one quoting a huge value) is
// cut to this many bytes rather than losing the error.
constexpr size_t kMaxFallbackMessage = 1000;

// Builds the Error without throwing it. Returns nullptr when the code, the message, the Error
// itself or a non-empty kind cannot be made; a cause that cannot be made is left out instead, so
// the main error still gets through.
napi_value CreateError(napi_env env, const JsError& e) {
  napi_value code, msg, err;
  if (napi_create_string_utf8(env, e.status.data(), e.status.size(), &code) != napi_ok) return nullptr;
  // If the message is refused, a shortened one is tried. With a two-byte character at bytes 999
  // and 1000, byte 1000 is a continuation byte (10xxxxxx), so n steps back from 1000 to 999 and
  // the whole character is dropped. When n equals the size, the byte read is the string's
  // terminator, which stops the loop at once.
  if (napi_create_string_utf8(env, e.message.data(), e.message.size(), &msg) != napi_ok) {
    // Cut at a character boundary; the text stays valid UTF-8.
    size_t n = std::min(e.message.size(), kMaxFallbackMessage);
    while (n > 0 && (static_cast<unsigned char>(e.message[n]) & 0xC0) == 0x80) --n;
    const std::string cut = e.message.substr(0, n) + "...";
    if (napi_create_string_utf8(env, cut.data(), cut.size(), &msg) != napi_ok) return nullptr;
  }
  if (napi_create_error(env, code, msg, &err) != napi_ok) return nullptr;
  if (!e.kind.empty()) {
    napi_value kind;
    if (napi_create_string_utf8(env, e.kind.data(), e.kind.size(), &kind) != napi_ok ||
        napi_set_named_property(env, err, "kind", kind) != napi_ok) {
      return nullptr;
    }
  }
  // Recurses down the chain of causes, so a cause may carry its own kind and cause. The chain must
  // not be cyclic.
  if (e.cause) {
    if (napi_value cause = CreateError(env, *e.cause)) {
      napi_set_named_property(env, err, "cause", cause);
    }
  }
  return err;
}

}  // namespace

// Gives other binding code the Error as a value to return, where ThrowJsError would raise it. The
// caller has to check for nullptr.
napi_value MakeErrorObject(napi_env env, const JsError& e) { return CreateError(env, e); }

bool ExceptionPending(napi_env env) {
  bool pending = false;
  napi_is_exception_pending(env, &pending);
  return pending;
}

// Turns a JsError into a pending JavaScript exception without replacing one that is already there:
// the first failure is the one JavaScript sees. The status "PendingException" means the exception
// was raised by the call that failed, so there is nothing to add.
void ThrowJsError(napi_env env, const JsError& e) {
  if (e.status == "PendingException") return;
  if (ExceptionPending(env)) return;  // the pending exception propagates unchanged
  if (napi_value err = CreateError(env, e)) {
    napi_throw(env, err);
  } else {
    // Reached when the Error could not be built from its parts. This takes fixed short texts, so
    // it depends on neither the size nor the content of the failed message.
    napi_throw_error(env, "GenericFailure", "Failed to create an Error object");
  }
}

// Must be called from inside a catch handler: the bare `throw;` raises the exception being handled
// again so that it can be sorted by type, and with none in flight it would end the process. In a
// build without C++ exceptions the generic text is returned.
JsError ErrorOfCurrentException() {
#if defined(__cpp_exceptions)
  try {
    // std::bad_alloc derives from std::exception, so its handler has to come first or the more
    // general one would take it.
    throw;
  } catch (const std::bad_alloc&) {
    return JsError::Generic("Out of memory");
  } catch (const std::exception& e) {
    return JsError::Generic(std::string("Internal error: '") + e.what() + "'");
  } catch (...) {
    return JsError::Generic("Internal error: 'unknown exception'");
  }
#else
  return JsError::Generic("Internal error: 'unknown exception'");
#endif
}

// Last step of a callback: a value is passed through, an error becomes a pending exception. Node
// ignores the returned nullptr once an exception is pending.
napi_value Finish(napi_env env, JsResult<napi_value> r) {
  if (r.ok()) return r.value();
  ThrowJsError(env, r.error());
  return nullptr;
}

// ---------------------------------------------------------------- registry

namespace {

// A function-local static is built on first use, so classes can register themselves from static
// initialisers in other translation units, whatever order those units are initialised in.
std::vector<ClassDef (*)()>& Registry() {
  static std::vector<ClassDef (*)()> registry;
  return registry;
}

// Per-environment state: the constructor references by class name.
struct ModuleState {
  // Strong references, created in DefineClass, looked up by NewInstanceRaw and released in
  // DeleteState.
  std::map<std::string, napi_ref> constructors;
};

// Returns nullptr while Init has not yet stored the state, so callers must check. Each
// environment, such as a worker thread's, has a state of its own, because a napi_ref belongs to
// the environment that created it.
ModuleState* State(napi_env env) {
  void* data = nullptr;
  napi_get_instance_data(env, &data);
  return static_cast<ModuleState*>(data);
}

// True just while NewInstanceRaw runs a constructor, which lets the constructor tell native code
// from a script's `new`. It is thread-local because environments on different threads may
// construct objects at the same time.
thread_local bool g_native_construction = false;

// The order in which classes are defined and exported.
const char* const kExportOrder[] = {
    "Schema", "SchemaBuilder", "Document", "Index", "IndexWriter", "Searcher", "Query",
    "SyntaxError", "UnsupportedQueryError", "FieldDoesNotExistError", "ExpectedIntError",
    "ExpectedBase64Error", "ExpectedFloatError", "ExpectedBoolError",
    "AllButQueryForbiddenError", "NoDefaultFieldDeclaredError", "FieldNotIndexedError",
    "FieldDoesNotHavePositionsIndexedError", "PhrasePrefixRequiresAtLeastTwoTermsError",
    "UnknownTokenizerError", "RangeMustNotHavePhraseError", "DateFormatError",
    "FacetFormatError", "IpFormatError", "Facet", "Snippet", "SnippetGenerator", "Explanation",
    "Tokenizer", "TokenizerStatic", "Filter", "FilterStatic", "TextAnalyzer",
    "TextAnalyzerBuilder"};

// Gives the position in kExportOrder, or the list's length for a name that is not in it, so
// unlisted classes sort after the listed ones. "Schema" ranks 0, "SchemaBuilder" 1.
size_t ExportRank(const char* name) {
  size_t n = sizeof(kExportOrder) / sizeof(kExportOrder[0]);
  for (size_t i = 0; i < n; ++i) {
    if (std::strcmp(kExportOrder[i], name) == 0) return i;
  }
  return n;
}

// Stands in as constructor for classes that scripts may not create. During native construction it
// hands back the bare object, to which AttachPayload then adds the payload; a script's `new` would
// otherwise get an object with no payload behind it.
napi_value NoConstructor(napi_env env, napi_callback_info info) {
  napi_value self = nullptr;
  size_t argc = 0;
  napi_get_cb_info(env, info, &argc, nullptr, &self, nullptr);
  if (g_native_construction) return self;
  napi_throw_error(env, nullptr, "Class contains no `constructor`, can not new it!");
  return nullptr;
}

// Runs when the wrapped object is collected or its environment ends. The hint carries the payload
// type's own destroy function, since the data pointer has lost its type.
void FinalizePayload(napi_env, void* data, void* hint) {
  auto destroy = reinterpret_cast<void (*)(void*)>(hint);
  destroy(data);
}

}  // namespace

// Stores the factory, not its result: Init calls it later, once per environment, so no ClassDef is
// built at registration.
void RegisterClassDef(ClassDef (*make)()) { Registry().push_back(make); }

// Lets a class with its own constructor recognise a call coming from NewInstanceRaw, which passes
// no arguments and attaches the payload afterwards.
bool NativeConstructionUnderway() { return g_native_construction; }

// Returns the payload, or nullptr for anything that is not an object of exactly this class; the
// caller words the error.
void* UnwrapTagged(napi_env env, napi_value value, const ClassInfo& info) {
  napi_valuetype t;
  if (napi_typeof(env, value, &t) != napi_ok || t != napi_object) return nullptr;
  // The tag must be checked before unwrapping: napi_unwrap hands out whatever pointer an object
  // wraps, and casting another class's payload to this one would read the wrong memory.
  bool matches = false;
  if (napi_check_object_type_tag(env, value, &info.tag, &matches) != napi_ok || !matches) {
    return nullptr;
  }
  void* p = nullptr;
  if (napi_unwrap(env, value, &p) != napi_ok) return nullptr;
  return p;
}

// Takes ownership of `payload` at once, on failure too, so the caller must not free it afterwards.
JsResult<napi_value> AttachPayload(napi_env env, napi_value object, const ClassInfo& info,
                                   void* payload, void (*destroy)(void*)) {
  napi_status s = napi_wrap(env, object, payload, FinalizePayload,
                            reinterpret_cast<void*>(destroy), nullptr);
  // A failed wrap has registered no finalizer, so the payload has to be destroyed here.
  if (s != napi_ok) {
    destroy(payload);
    return JsError::FromStatus(s, std::string("Failed to wrap native object of class `") +
                                      info.name + "`");
  }
  // From here on the finalizer owns the payload. If tagging fails it must not be destroyed here,
  // or it would be freed a second time when the object is collected.
  s = napi_type_tag_object(env, object, &info.tag);
  if (s != napi_ok) {
    return JsError::FromStatus(s, std::string("Failed to wrap native object of class `") +
                                      info.name + "`");
  }
  return object;
}

// Creates a JavaScript object around an existing native payload and takes ownership of it: each
// early return destroys it, and the last step passes it to AttachPayload.
JsResult<napi_value> NewInstanceRaw(napi_env env, const ClassInfo& info, void* payload,
                                    void (*destroy)(void*)) {
  ModuleState* state = State(env);
  // Without a state the iterator is just a placeholder; the next line tests `!state` first and so
  // never compares it.
  auto it = state ? state->constructors.find(info.name) : decltype(state->constructors.end()){};
  if (!state || it == state->constructors.end()) {
    destroy(payload);
    return JsError::InvalidArg(std::string("Class `") + info.name +
                               "` has no registered constructor");
  }
  napi_value ctor;
  napi_status s = napi_get_reference_value(env, it->second, &ctor);
  if (s != napi_ok || ctor == nullptr) {
    destroy(payload);
    return JsError::FromStatus(s, std::string("Failed to get constructor reference of class `") +
                                      info.name + "`");
  }
  napi_value object;
  // The flag is lowered straight after the call, before the status is looked at, so that a failed
  // construction cannot leave it set and let scripts past NoConstructor.
  g_native_construction = true;
  s = napi_new_instance(env, ctor, 0, nullptr, &object);
  g_native_construction = false;
  if (s != napi_ok) {
    destroy(payload);
    return JsError::FromStatus(s, std::string("Failed to construct class `") + info.name + "`");
  }
  return AttachPayload(env, object, info, payload, destroy);
}

// ---------------------------------------------------------------- values

napi_valuetype TypeOf(napi_env env, napi_value v) {
  // The initial value doubles as the answer when the query fails: such a value counts as
  // undefined.
  napi_valuetype t = napi_undefined;
  napi_typeof(env, v, &t);
  return t;
}

bool IsArray(napi_env env, napi_value v) {
  bool r = false;
  napi_is_array(env, v, &r);
  return r;
}

bool IsBuffer(napi_env env, napi_value v) {
  bool r = false;
  napi_is_buffer(env, v, &r);
  return r;
}

bool IsDate(napi_env env, napi_value v) {
  bool r = false;
  napi_is_date(env, v, &r);
  return r;
}

namespace {

// Applies one of JavaScript's own conversions. Converting an object may run script code
// (`toString`, `valueOf`); if that throws, the status is napi_pending_exception and the script's
// exception propagates.
JsResult<napi_value> Coerce(napi_env env, napi_value v, napi_status (*fn)(napi_env, napi_value, napi_value*),
                            const char* what) {
  const napi_valuetype t = TypeOf(env, v);
  // Converting a symbol to a string or number, or a BigInt to a number, would raise a TypeError
  // inside the engine. Refusing them beforehand gives a coded error with a clear message. A symbol
  // is refused for booleans as well, while a BigInt may still become a string or boolean.
  if (t == napi_symbol || (t == napi_bigint && fn == napi_coerce_to_number)) {
    return JsError::InvalidArg(std::string("A ") + (t == napi_symbol ? "symbol" : "BigInt") +
                               " cannot be converted to " + what);
  }
  napi_value out;
  napi_status s = fn(env, v, &out);
  if (s != napi_ok) return JsError::FromStatus(s, std::string("Failed to coerce a value to ") + what);
  return out;
}

}  // namespace

// Accepts more than ToString, which takes strings alone: the number 12 becomes "12" here and is an
// error there.
JsResult<std::string> CoerceToString(napi_env env, napi_value v) {
  JS_ASSIGN(napi_value s, Coerce(env, v, napi_coerce_to_string, "a string"));
  return ToString(env, s);
}

JsResult<double> CoerceToNumber(napi_env env, napi_value v) {
  JS_ASSIGN(napi_value n, Coerce(env, v, napi_coerce_to_number, "a number"));
  return ToDouble(env, n);
}

JsResult<bool> CoerceToBool(napi_env env, napi_value v) {
  JS_ASSIGN(napi_value b, Coerce(env, v, napi_coerce_to_bool, "a boolean"));
  return ToBool(env, b);
}

// The read may run a getter or a proxy trap, so it can execute script code and leave an exception
// pending. A missing property is not an error: it reads as undefined.
JsResult<napi_value> GetProperty(napi_env env, napi_value object, const char* key) {
  napi_value v;
  napi_status s = napi_get_named_property(env, object, key, &v);
  if (s != napi_ok) return JsError::FromStatus(s, std::string("Failed to read the property `") + key + "`");
  return v;
}

// Missing and explicitly undefined properties both give an empty optional. Null counts as a value
// here, unlike in IsAbsent.
JsResult<std::optional<napi_value>> GetDefinedProperty(napi_env env, napi_value object, const char* key) {
  JS_ASSIGN(napi_value v, GetProperty(env, object, key));
  if (TypeOf(env, v) == napi_undefined) return std::optional<napi_value>();
  return std::optional<napi_value>(v);
}

namespace {

// Lists the enumerable string-keyed properties with their values; `mode` decides whether the
// prototype chain is included. Index keys arrive as strings, so ["a"] gives the entry "0". Null
// and functions are refused because their type is not napi_object.
JsResult<ObjectEntries> Entries(napi_env env, napi_value object, napi_key_collection_mode mode) {
  if (TypeOf(env, object) != napi_object) {
    return JsError::FromStatus(napi_object_expected,
                               "Failed to convert JavaScript value `" + RenderValue(env, object) + "` into an object");
  }
  napi_value keys;
  napi_status s = napi_get_all_property_names(env, object, mode,
                                              static_cast<napi_key_filter>(napi_key_enumerable | napi_key_skip_symbols),
                                              napi_key_numbers_to_strings, &keys);
  if (s != napi_ok) return JsError::FromStatus(s, "Failed to read the keys of an object");
  JS_ASSIGN(uint32_t n, ArrayLength(env, keys));
  ObjectEntries out;
  out.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    JS_ASSIGN(napi_value key, ArrayElement(env, keys, i));
    JS_ASSIGN(std::string name, ToString(env, key));
    napi_value value;
    // Looks the value up by the engine's own key rather than by the UTF-8 copy. The read may run a
    // getter, and one that throws ends the listing with an error.
    s = napi_get_property(env, object, key, &value);
    if (s != napi_ok) return JsError::FromStatus(s, "Failed to read the property `" + name + "`");
    // The values are plain handles, valid just as long as the current handle scope; they must not
    // be stored beyond the call.
    out.emplace_back(std::move(name), value);
  }
  return out;
}

}  // namespace

JsResult<ObjectEntries> OwnEntries(napi_env env, napi_value object) {
  return Entries(env, object, napi_key_own_only);
}

JsResult<ObjectEntries> OwnAndInheritedEntries(napi_env env, napi_value object) {
  return Entries(env, object, napi_key_include_prototypes);
}

// ---------------------------------------------------------------- arguments

bool IsAbsent(napi_env env, napi_value v) {
  napi_valuetype t;
  if (napi_typeof(env, v, &t) != napi_ok) return false;
  return t == napi_undefined || t == napi_null;
}

// Names the type for error messages. Arrays, dates and buffers come out as "Object", since
// napi_typeof does not tell them apart.
std::string JsTypeName(napi_env env, napi_value v) {
  napi_valuetype t;
  if (napi_typeof(env, v, &t) != napi_ok) return "Unknown";
  switch (t) {
    case napi_undefined: return "Undefined";
    case napi_null: return "Null";
    case napi_boolean: return "Boolean";
    case napi_number: return "Number";
    case napi_string: return "String";
    case napi_symbol: return "Symbol";
    case napi_object: return "Object";
    case napi_function: return "Function";
    case napi_external: return "External";
    case napi_bigint: return "BigInt";
  }
  return "Unknown";
}

namespace {

// Reads in two passes: the first call gives the length in bytes without the terminator, the second
// fills the buffer. The size passed is len + 1 because Node-API writes a terminator, which lands
// on the one std::string already keeps after its last character. A value that is not a string
// gives an empty result.
std::string ReadUtf8(napi_env env, napi_value v) {
  size_t len = 0;
  if (napi_get_value_string_utf8(env, v, nullptr, 0, &len) != napi_ok) return {};
  std::string s(len, '\0');
  napi_get_value_string_utf8(env, v, s.data(), len + 1, &len);
  return s;
}

}  // namespace

// Renders a value for use inside an error message, so it returns some text for any input instead
// of failing. Symbols, functions and externals come out as their type name.
std::string RenderValue(napi_env env, napi_value v) {
  napi_valuetype t;
  if (napi_typeof(env, v, &t) != napi_ok) return "Unknown";
  switch (t) {
    case napi_undefined: return "undefined";
    case napi_null: return "null";
    case napi_string: return ReadUtf8(env, v);
    case napi_number:
    case napi_boolean:
    case napi_bigint: {
      napi_value s;
      if (napi_coerce_to_string(env, v, &s) != napi_ok) return JsTypeName(env, v);
      return ReadUtf8(env, s);
    }
    case napi_object: {
      napi_value global = nullptr, out;
      napi_get_global(env, &global);
      // Objects are shown through the script-visible JSON.stringify, so { a: 1 } appears as
      // {"a":1}. This may run a `toJSON` method or getters.
      JsResult<napi_value> json = GetProperty(env, global, "JSON");
      JsResult<napi_value> stringify = json.ok() ? GetProperty(env, json.value(), "stringify") : json;
      if (stringify.ok() && napi_call_function(env, json.value(), stringify.value(), 1, &v, &out) == napi_ok) {
        // stringify returns undefined rather than a string in some cases, for instance when
        // `toJSON` returns undefined; the fixed text below then serves.
        napi_valuetype ot;
        napi_typeof(env, out, &ot);
        if (ot == napi_string) return ReadUtf8(env, out);
      }
      bool pending = false;
      napi_is_exception_pending(env, &pending);
      // A cyclic object, for example, makes stringify throw. That exception is cleared, because
      // otherwise ThrowJsError would leave it in place and the error being worded would be lost.
      if (pending) {
        napi_value ignored;
        napi_get_and_clear_last_exception(env, &ignored);
      }
      return "[object Object]";
    }
    default: return JsTypeName(env, v);
  }
}

// Strict: converts nothing but strings. The failed length query is also the type check, and the
// message quotes the value as RenderValue shows it.
JsResult<std::string> ToString(napi_env env, napi_value v) {
  size_t len = 0;
  napi_status s = napi_get_value_string_utf8(env, v, nullptr, 0, &len);
  if (s != napi_ok) {
    return JsError::FromStatus(s, "Failed to convert JavaScript value `" + RenderValue(env, v) +
                                      "` into a string");
  }
  std::string out(len, '\0');
  napi_get_value_string_utf8(env, v, out.data(), len + 1, &len);
  return out;
}

namespace {

// Shared wording for the strict numeric and boolean readers. It names the type of the value rather
// than the value itself.
JsError NumberError(napi_env env, napi_value v, napi_status s, const char* expected) {
  return JsError::FromStatus(s, "Failed to convert JavaScript value of type `" +
                                    JsTypeName(env, v) + "` into " + expected);
}

}  // namespace

// Checks the type but not the range: Node-API drops the fraction, turns NaN and infinities into 0
// and wraps large numbers. Callers that need the exact number compare it themselves, as ToEnum
// does.
JsResult<int32_t> ToInt32(napi_env env, napi_value v) {
  int32_t out;
  napi_status s = napi_get_value_int32(env, v, &out);
  if (s != napi_ok) return NumberError(env, v, s, "a 32-bit signed integer");
  return out;
}

JsResult<uint32_t> ToUint32(napi_env env, napi_value v) {
  uint32_t out;
  napi_status s = napi_get_value_uint32(env, v, &out);
  if (s != napi_ok) return NumberError(env, v, s, "a 32-bit unsigned integer");
  return out;
}

// Takes a number, not a BigInt, and follows Node-API's lenient conversion, where NaN reads as 0.
// ToExactI64 refuses such input instead.
JsResult<int64_t> ToInt64(napi_env env, napi_value v) {
  int64_t out;
  napi_status s = napi_get_value_int64(env, v, &out);
  if (s != napi_ok) return NumberError(env, v, s, "a 64-bit signed integer");
  return out;
}

namespace {

// 2^53 - 1, the largest integer up to which a double can hold every integer. Beyond it neighbours
// merge: 2^53 + 1 is stored as 2^53.
constexpr double kMaxSafeInteger = 9007199254740991.0;

// Text of a value as JavaScript prints it, for messages. A conversion that throws is cleared and
// replaced by the type name, so that the caller's own error is the one reported.
std::string JsText(napi_env env, napi_value v) {
  napi_value s;
  if (napi_coerce_to_string(env, v, &s) != napi_ok) {
    bool pending = false;
    napi_is_exception_pending(env, &pending);
    if (pending) {
      napi_value ignored;
      napi_get_and_clear_last_exception(env, &ignored);
    }
    return JsTypeName(env, v);
  }
  size_t len = 0;
  napi_get_value_string_utf8(env, s, nullptr, 0, &len);
  std::string out(len, '\0');
  napi_get_value_string_utf8(env, s, out.data(), len + 1, &len);
  return out;
}

// A number (or a value coerced to one) as an exact integer in
// [-(2^53 - 1), 2^53 - 1].
JsResult<int64_t> SafeInteger(napi_env env, napi_value v, bool coerce) {
  // With `coerce`, JavaScript's rules apply before the checks: "42" gives 42, true gives 1 and
  // null gives 0, while undefined becomes NaN and is refused below. Without it, anything but a
  // number is an error. Callers handle BigInt before coming here.
  napi_value n = v;
  if (TypeOf(env, v) != napi_number) {
    if (!coerce) return NumberError(env, v, napi_number_expected, "an integer (a number or a BigInt)");
    if (napi_coerce_to_number(env, v, &n) != napi_ok) {
      bool pending = false;
      napi_is_exception_pending(env, &pending);
      if (pending) {
        napi_value ignored;
        napi_get_and_clear_last_exception(env, &ignored);
      }
      return JsError::InvalidArg("Expected an integer, got a value of type `" + JsTypeName(env, v) + "`");
    }
  }
  double x = 0;
  napi_get_value_double(env, n, &x);
  // The finite test has to stand beside the truncation test, because infinity equals its own
  // truncation. 1.5 fails since trunc gives 1.
  if (!std::isfinite(x) || std::trunc(x) != x) {
    return JsError::InvalidArg("Expected an integer, got " + JsText(env, n));
  }
  // A number this large may already have been rounded before it arrived, so it is refused rather
  // than taken as exact: 9007199254740991 passes, 9007199254740992 does not.
  if (std::fabs(x) > kMaxSafeInteger) {
    return JsError::InvalidArg("Integers beyond 2^53 - 1 in magnitude must be given as a BigInt, got " +
                               JsText(env, n));
  }
  return static_cast<int64_t>(x);
}

}  // namespace

// BigInts cover the whole unsigned 64-bit range, numbers just 0 to 2^53 - 1. `coerce` affects
// other types alone.
JsResult<uint64_t> ToExactU64(napi_env env, napi_value v, bool coerce) {
  if (TypeOf(env, v) == napi_bigint) {
    int64_t as_signed = 0;
    bool lossless = false;
    napi_get_value_bigint_int64(env, v, &as_signed, &lossless);
    // Read as signed first, purely to give small negatives a fitting message: -1n fits in int64
    // and is reported as not unsigned. 2^63 does not fit, so it goes on to the unsigned read,
    // which accepts it.
    if (lossless && as_signed < 0) {
      return JsError::InvalidArg("Expected an unsigned integer, got " + JsText(env, v));
    }
    uint64_t out = 0;
    napi_get_value_bigint_uint64(env, v, &out, &lossless);
    // Catches what does not fit in 64 unsigned bits, such as 2^64, which would otherwise be cut to
    // its low 64 bits and read as 0.
    if (!lossless) {
      return JsError::InvalidArg("The value " + JsText(env, v) + " is outside the unsigned 64-bit range");
    }
    return out;
  }
  JS_ASSIGN(int64_t x, SafeInteger(env, v, coerce));
  if (x < 0) return JsError::InvalidArg("Expected an unsigned integer, got " + std::to_string(x));
  return static_cast<uint64_t>(x);
}

// Signed counterpart of ToExactU64: a BigInt must fit in int64, so 2^63 - 1 passes and 2^63 is
// refused, and a number must be a whole one within 2^53 - 1 of zero.
JsResult<int64_t> ToExactI64(napi_env env, napi_value v, bool coerce) {
  if (TypeOf(env, v) == napi_bigint) {
    int64_t out = 0;
    bool lossless = false;
    napi_get_value_bigint_int64(env, v, &out, &lossless);
    if (!lossless) {
      return JsError::InvalidArg("The value " + JsText(env, v) + " is outside the signed 64-bit range");
    }
    return out;
  }
  return SafeInteger(env, v, coerce);
}

JsResult<uint8_t> ToUint8(napi_env env, napi_value v) {
  uint32_t out;
  napi_status s = napi_get_value_uint32(env, v, &out);
  if (s != napi_ok) return NumberError(env, v, s, "an 8-bit unsigned integer");
  // The value is read as 32 bits first, so 256 is refused rather than cut to 0, and -1, which
  // reads as 4294967295, is refused too.
  if (out > 255) return JsError::Generic("Failed to convert u32 to u8");
  return static_cast<uint8_t>(out);
}

// An empty optional means "not a Date" and is no error, so a caller can go on to try other types.
// An invalid Date is an error, because its NaN time stands for no instant.
JsResult<std::optional<double>> DateMillis(napi_env env, napi_value v) {
  bool is_date = false;
  if (napi_is_date(env, v, &is_date) != napi_ok || !is_date) return std::optional<double>();
  double millis = 0;
  napi_status s = napi_get_date_value(env, v, &millis);
  if (s != napi_ok) return JsError::FromStatus(s, "Failed to read the time of a Date");
  if (!std::isfinite(millis)) return JsError::InvalidArg("Invalid date: the Date is invalid (its time is NaN)");
  return std::optional<double>(millis);
}

JsResult<uint32_t> ToCount(napi_env env, napi_value v, const char* what) {
  JS_ASSIGN(double x, ToDouble(env, v));
  // Works on the double so that the number is tested as given: 4294967296 is refused here, where a
  // direct 32-bit read would have wrapped it to 0. NaN fails because the comparisons are false for
  // it, which is why the whole condition is negated.
  if (!(x >= 0 && x <= 4294967295.0 && x == std::trunc(x))) {
    return JsError::InvalidArg(std::string("`") + what + "` must be an integer from 0 to 4294967295, got " +
                               RenderValue(env, v));
  }
  return static_cast<uint32_t>(x);
}

JsResult<double> ToDouble(napi_env env, napi_value v) {
  double out;
  napi_status s = napi_get_value_double(env, v, &out);
  if (s != napi_ok) return NumberError(env, v, s, "a 64-bit float");
  return out;
}

JsResult<bool> ToBool(napi_env env, napi_value v) {
  bool out;
  napi_status s = napi_get_value_bool(env, v, &out);
  if (s != napi_ok) return NumberError(env, v, s, "a boolean");
  return out;
}

// Copies the bytes into memory owned by JavaScript, so the caller's buffer may be changed or freed
// afterwards.
JsResult<napi_value> MakeUint8Array(napi_env env, std::span<const uint8_t> bytes) {
  void* data = nullptr;
  napi_value buffer, array;
  napi_status s = napi_create_arraybuffer(env, bytes.size(), &data, &buffer);
  if (s == napi_ok) s = napi_create_typedarray(env, napi_uint8_array, bytes.size(), buffer, 0, &array);
  if (s != napi_ok) return JsError::FromStatus(s, "Failed to create a Uint8Array");
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  // Comes after the copy, so that the bytes passed on are the final ones. It takes the underlying
  // buffer, not the typed array made over it.
  SyncToJs(env, buffer, bytes.size());
  return array;
}

// Copies the bytes out, so the result stays as it is when a script later changes the array. A Node
// Buffer is a Uint8Array and is accepted; other element types, Uint8ClampedArray included, are
// refused.
JsResult<std::vector<uint8_t>> ToBytes(napi_env env, napi_value v) {
  napi_typedarray_type type;
  size_t length = 0;
  void* data = nullptr;
  napi_status s = napi_get_typedarray_info(env, v, &type, &length, &data, nullptr, nullptr);
  if (s != napi_ok) return JsError::FromStatus(s, "Get TypedArray info failed");
  if (type != napi_uint8_array) {
    return JsError::InvalidArg("Expected a typed array of unsigned 8-bit integers (Uint8Array), "
                               "got typed array type " + std::to_string(static_cast<int>(type)));
  }
  const uint8_t* p = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(p, p + length);
}

// Accepts a number exactly equal to one of `members`. 1.5 reads as the int32 1, but the second
// read gives 1.5, so it is refused even where 1 is a member; NaN reads as 0 and is refused because
// NaN equals nothing.
JsResult<int32_t> ToEnum(napi_env env, napi_value v, const char* enum_name,
                         std::initializer_list<int32_t> members) {
  auto n = ToInt32(env, v);
  if (!n.ok()) {
    JsError e = std::move(n).error();
    e.message = std::string("Failed to convert napi value into enum `") + enum_name + "`. " + e.message;
    return e;
  }
  // Node-API's int32 conversion maps NaN and infinities to 0 and wraps large
  // numbers (2^53 reads as 0): only a number that is exactly a member counts.
  double exact = 0;
  napi_get_value_double(env, v, &exact);
  if (exact != static_cast<double>(*n) ||
      std::find(members.begin(), members.end(), *n) == members.end()) {
    // Show the number as JavaScript would (a non-integer keeps its fraction).
    return JsError::InvalidArg("value `" + RenderValue(env, v) +
                               "` does not match any variant of enum `" + enum_name + "`");
  }
  return *n;
}

// Accepts real arrays only; typed arrays and array-like objects with a `length` are refused. The
// length counts holes too, so it may be far larger than the number of elements stored.
JsResult<uint32_t> ArrayLength(napi_env env, napi_value v) {
  bool is_array = false;
  if (napi_is_array(env, v, &is_array) != napi_ok || !is_array) {
    return JsError::FromStatus(napi_array_expected, "Given napi value is not an array");
  }
  uint32_t len = 0;
  napi_status s = napi_get_array_length(env, v, &len);
  if (s != napi_ok) return JsError::FromStatus(s, "Failed to read the length of an array");
  return len;
}

// A hole or an index past the end reads as undefined without an error. Use ArrayElementNoHole
// where a hole must be told from an explicit undefined.
JsResult<napi_value> ArrayElement(napi_env env, napi_value array, uint32_t i) {
  napi_value out;
  napi_status s = napi_get_element(env, array, i, &out);
  if (s != napi_ok) return JsError::FromStatus(s, "Failed to read array element");
  return out;
}

JsResult<napi_value> ArrayElementNoHole(napi_env env, napi_value array, uint32_t i,
                                        const std::string& what) {
  JS_ASSIGN(napi_value item, ArrayElement(env, array, i));
  napi_valuetype t = napi_undefined;
  napi_typeof(env, item, &t);
  if (t == napi_undefined) {
    // The extra lookup is made just for undefined items, so ordinary elements cost one read. In
    // [1, , 3] index 1 is reported as a hole, while [1, undefined, 3] passes and leaves the
    // undefined to the caller.
    bool present = false;
    napi_status s = napi_has_element(env, array, i, &present);
    if (s != napi_ok) return JsError::FromStatus(s, "Failed to read array element");
    if (!present) {
      return JsError::InvalidArg(what + " has a hole at index " + std::to_string(i) +
                                 ": sparse arrays are not accepted");
    }
  }
  return item;
}

JsResult<CallArgs> GetCallArgs(napi_env env, napi_callback_info info, size_t argc) {
  // Node-API fills the slots of arguments the script left out with undefined and drops extra ones.
  // So indexes below `argc` are valid however many were passed, and `got` is not needed
  // afterwards.
  std::vector<napi_value> args(argc);
  size_t got = argc;
  napi_value self;
  napi_status s = napi_get_cb_info(env, info, &got, args.data(), &self, nullptr);
  if (s != napi_ok) return JsError::FromStatus(s, "Failed to initialize napi function call.");
  return CallArgs(env, self, std::move(args));
}

// Appends the place of the failure to the message: for record R and key k, "... into a boolean"
// becomes "... into a boolean on R.k". The status is kept.
JsError OptionsReader::OnKey(JsError e, const char* key) const {
  e.message += std::string(" on ") + record_ + "." + key;
  return e;
}

// The typed readers below start here. An undefined or missing key gives an empty optional, which
// they pass on so that the caller can apply its default; null goes through as a value and then
// fails their type check.
JsResult<std::optional<napi_value>> OptionsReader::Raw(const char* key) {
  auto v = GetDefinedProperty(env_, object_, key);
  if (!v.ok()) {
    JsError e = std::move(v).error();
    // The general message already names the key, and OnKey is about to add it with its record, so
    // the text is replaced to avoid saying it twice.
    e.message = "Failed to read the property";
    return OnKey(std::move(e), key);
  }
  return std::move(v).value();
}

JsResult<std::optional<bool>> OptionsReader::Bool(const char* key) {
  JS_ASSIGN(auto raw, Raw(key));
  if (!raw) return std::optional<bool>();
  auto b = ToBool(env_, *raw);
  if (!b.ok()) return OnKey(std::move(b).error(), key);
  return std::optional<bool>(*b);
}

JsResult<std::optional<std::string>> OptionsReader::String(const char* key) {
  JS_ASSIGN(auto raw, Raw(key));
  if (!raw) return std::optional<std::string>();
  auto s = ToString(env_, *raw);
  if (!s.ok()) return OnKey(std::move(s).error(), key);
  return std::optional<std::string>(std::move(*s));
}

// Uses ToUint32's lenient conversion, so a fraction is dropped without an error; a caller that
// must refuse one has to check it separately.
JsResult<std::optional<uint32_t>> OptionsReader::Uint32(const char* key) {
  JS_ASSIGN(auto raw, Raw(key));
  if (!raw) return std::optional<uint32_t>();
  auto n = ToUint32(env_, *raw);
  if (!n.ok()) return OnKey(std::move(n).error(), key);
  return std::optional<uint32_t>(*n);
}

JsResult<std::optional<double>> OptionsReader::Double(const char* key) {
  JS_ASSIGN(auto raw, Raw(key));
  if (!raw) return std::optional<double>();
  auto n = ToDouble(env_, *raw);
  if (!n.ok()) return OnKey(std::move(n).error(), key);
  return std::optional<double>(*n);
}

// ---------------------------------------------------------------- results

namespace {

// The value a Node-API call made, or, when the call failed, nullptr with a
// coded Error thrown (unless an exception is pending already, which then
// propagates): a failed call never hands back an uninitialised value, and
// the callback that made it throws instead of returning.
// (`v` is read after the call: argument evaluation order is unspecified.)
napi_value Made(napi_env env, napi_status s, const napi_value& v, const std::string& what) {
  if (s == napi_ok) return v;
  ThrowJsError(env, JsError::FromStatus(s, "Failed to create " + what));
  return nullptr;
}

}  // namespace

// Like the other makers returning a plain napi_value, gives nullptr with an exception pending on
// failure. Callers that go on to use the value must test for it.
napi_value Undefined(napi_env env) {
  napi_value v = nullptr;
  return Made(env, napi_get_undefined(env, &v), v, "the undefined value");
}

JsResult<napi_value> Null(napi_env env) {
  napi_value v;
  napi_status s = napi_get_null(env, &v);
  if (s != napi_ok) return JsError::FromStatus(s, "Failed to create napi null value");
  return v;
}

// The length comes from the view, so the text needs no terminator and may contain NUL characters.
// It must be UTF-8.
napi_value MakeString(napi_env env, std::string_view s) {
  napi_value v = nullptr;
  napi_status status = napi_create_string_utf8(env, s.data(), s.size(), &v);
  if (status == napi_ok) return v;
  // In practice: text longer than the JavaScript engine's longest string
  // (about 2^29 characters in V8).
  return Made(env, status, nullptr,
              "a JavaScript string from " + std::to_string(s.size()) +
                  " bytes of UTF-8 text (longer than the JavaScript engine's string limit?)");
}

napi_value MakeUint32(napi_env env, uint32_t n) {
  napi_value v = nullptr;
  return Made(env, napi_create_uint32(env, n, &v), v, "a number");
}

napi_value MakeInt32(napi_env env, int32_t n) {
  napi_value v = nullptr;
  return Made(env, napi_create_int32(env, n, &v), v, "a number");
}

napi_value MakeInt64(napi_env env, int64_t n) {
  napi_value v = nullptr;
  return Made(env, napi_create_int64(env, n, &v), v, "a number");
}

napi_value MakeDouble(napi_env env, double d) {
  napi_value v = nullptr;
  return Made(env, napi_create_double(env, d, &v), v, "a number");
}

napi_value MakeBool(napi_env env, bool b) {
  napi_value v = nullptr;
  return Made(env, napi_get_boolean(env, b, &v), v, "a boolean");
}

// Gives a BigInt even for small values, so a script sees one type whatever the size.
// MakeExactUint64 picks the type by size instead.
napi_value MakeBigUint64(napi_env env, uint64_t n) {
  napi_value v = nullptr;
  return Made(env, napi_create_bigint_uint64(env, n, &v), v, "a BigInt");
}

napi_value MakeBigInt64(napi_env env, int64_t n) {
  napi_value v = nullptr;
  return Made(env, napi_create_bigint_int64(env, n, &v), v, "a BigInt");
}

// A number where it is exact, a BigInt beyond: 9007199254740991 comes out as a number,
// 9007199254740992 as a BigInt. ToExactU64 accepts both forms back.
napi_value MakeExactUint64(napi_env env, uint64_t n) {
  if (n <= static_cast<uint64_t>(kMaxSafeInteger)) return MakeDouble(env, static_cast<double>(n));
  return MakeBigUint64(env, n);
}

napi_value MakeExactInt64(napi_env env, int64_t n) {
  const int64_t safe = static_cast<int64_t>(kMaxSafeInteger);
  if (n >= -safe && n <= safe) return MakeDouble(env, static_cast<double>(n));
  return MakeBigInt64(env, n);
}

// Converts recursively, so the depth of the document is the depth of the native stack used.
// nullptr means an exception is pending; callers at each level stop at once, since going on would
// make Node-API calls with an exception outstanding.
napi_value JsonToJs(napi_env env, const Json& json) {
  switch (json.type()) {
    case Json::Type::kNull: {
      napi_value v = nullptr;
      return Made(env, napi_get_null(env, &v), v, "the null value");
    }
    case Json::Type::kBool: return MakeBool(env, json.as_bool());
    // The limit here is 32 bits, not 2^53: 4294967295 gives a number, 4294967296 a BigInt.
    case Json::Type::kU64:
      if (json.as_u64() <= 4294967295ull) return MakeUint32(env, static_cast<uint32_t>(json.as_u64()));
      return MakeBigUint64(env, json.as_u64());
    case Json::Type::kI64: return MakeInt64(env, json.as_i64());
    case Json::Type::kF64: return MakeDouble(env, json.as_f64());
    case Json::Type::kString: return MakeString(env, json.as_string());
    case Json::Type::kArray: {
      const auto& a = json.as_array();
      napi_value v = nullptr;
      if (!Made(env, napi_create_array_with_length(env, a.size(), &v), v, "an array")) return nullptr;
      for (size_t i = 0; i < a.size(); ++i) {
        napi_value item = JsonToJs(env, a[i]);
        if (!item) return nullptr;
        // Made serves as the check here: it returns `v`, which is not null, on success and throws
        // on failure.
        if (!Made(env, napi_set_element(env, v, static_cast<uint32_t>(i), item), v, "an array element")) {
          return nullptr;
        }
      }
      return v;
    }
    case Json::Type::kObject: {
      napi_value v = nullptr;
      if (!Made(env, napi_create_object(env, &v), v, "an object")) return nullptr;
      for (const auto& [key, value] : json.as_object()) {
        // The key is made with its length and set as a value, since a C-string property name would
        // end at the first NUL character in it.
        napi_value k = MakeString(env, key);
        if (!k) return nullptr;
        napi_value item = JsonToJs(env, value);
        if (!item) return nullptr;
        if (!Made(env, napi_set_property(env, v, k, item), v, "an object property")) return nullptr;
      }
      return v;
    }
  }
  return Undefined(env);
}

// Checks the handles while filling, so callers can collect results of the Make functions without
// testing each one.
JsResult<napi_value> MakeArray(napi_env env, const std::vector<napi_value>& items) {
  napi_value arr;
  napi_status s = napi_create_array_with_length(env, items.size(), &arr);
  if (s != napi_ok) return JsError::FromStatus(s, "Failed to create an array");
  for (size_t i = 0; i < items.size(); ++i) {
    // An element that failed to be made has thrown already.
    if (items[i] == nullptr) {
      // Keeps the exception the failed maker threw. The generic error covers a null handle that
      // came without one.
      return ExceptionPending(env) ? JsError::Pending() : JsError::Generic("Failed to create an array element");
    }
    s = napi_set_element(env, arr, static_cast<uint32_t>(i), items[i]);
    if (s != napi_ok) return JsError::FromStatus(s, "Failed to fill an array");
  }
  return arr;
}

// ---------------------------------------------------------------- loading

namespace {

// Leaves the error pending for the module load to report. Returns void so that the void
// registration functions can use it in a return statement; when several steps fail, the first
// error stays.
void ThrowRegistration(napi_env env, napi_status s, const std::string& message) {
  ThrowJsError(env, JsError::FromStatus(s, message));
}

#ifndef QUARNEL_VERSION
#error "QUARNEL_VERSION (package.json's version) comes from the build (CMakeLists.txt)"
#endif

napi_value GetVersion(napi_env env, napi_callback_info) { return MakeString(env, QUARNEL_VERSION); }

// Exports a plain object that maps names to numbers. There is no reverse mapping from number to
// name.
void DefineEnum(napi_env env, napi_value exports, const char* name,
                std::initializer_list<std::pair<const char*, int32_t>> members) {
  napi_value obj;
  napi_status s = napi_create_object(env, &obj);
  if (s != napi_ok) return ThrowRegistration(env, s, "Failed to create napi object");
  for (const auto& [member, value] : members) {
    s = napi_set_named_property(env, obj, member, MakeInt32(env, value));
    if (s != napi_ok) {
      return ThrowRegistration(env, s, std::string("Failed to defined enum `") + name + "`");
    }
  }
  s = napi_set_named_property(env, exports, name, obj);
  if (s != napi_ok) ThrowRegistration(env, s, std::string("Failed to register export `") + name + "`");
}

// Creates the constructor with its static members, puts the instance members on the prototype, and
// then stores and exports the constructor. The reference is stored before the export, and native
// code can make instances from that point on.
void DefineClass(napi_env env, napi_value exports, const ClassDef& def, ModuleState* state) {
  const char* name = def.info->name;
  std::vector<napi_property_descriptor> props;
  // Makes instance methods behave like properties set by plain assignment: scripts can replace
  // them, and they show up in for...in, unlike the methods of a JavaScript class.
  const auto instance_attrs =
      static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable);
  for (const MemberDef& m : def.members) {
    napi_property_descriptor d{};
    d.utf8name = m.name;
    switch (m.kind) {
      case MemberDef::kMethod:
        d.method = m.callback;
        d.attributes = instance_attrs;
        break;
      case MemberDef::kStatic:
        d.method = m.callback;
        // Without the writable, enumerable and configurable flags, a static method is read-only
        // and hidden from enumeration.
        d.attributes = napi_static;
        break;
      case MemberDef::kGetter:
        d.getter = m.callback;
        // Accessors may not be writable; enumerable and configurable.
        d.attributes = static_cast<napi_property_attributes>(napi_enumerable | napi_configurable);
        break;
    }
    props.push_back(d);
  }
  // Static members go on the class; instance members are defined on the
  // prototype afterwards, without a receiver signature, so that a call on a
  // foreign receiver reaches our own unwrap check and its message.
  std::vector<napi_property_descriptor> statics, instance;
  // `props` was filled in the order of `def.members`, so the same index refers to the same member
  // in both.
  for (size_t i = 0; i < props.size(); ++i) {
    (def.members[i].kind == MemberDef::kStatic ? statics : instance).push_back(props[i]);
  }
  napi_value ctor;
  napi_status s = napi_define_class(env, name, NAPI_AUTO_LENGTH,
                                    def.constructor ? def.constructor : NoConstructor, nullptr,
                                    statics.size(), statics.data(), &ctor);
  if (s != napi_ok) return ThrowRegistration(env, s, std::string("Failed to register class `") + name + "`");
  // The prototype exists only once the class has been defined, so the instance members need this
  // second step.
  JsResult<napi_value> prototype = GetProperty(env, ctor, "prototype");
  if (!prototype.ok()) s = napi_generic_failure;
  if (s == napi_ok && !instance.empty()) {
    s = napi_define_properties(env, prototype.value(), instance.size(), instance.data());
  }
  if (s != napi_ok) return ThrowRegistration(env, s, std::string("Failed to register class `") + name + "`");
  napi_ref ref;
  // An initial count of 1 makes the reference strong: the constructor stays alive even if scripts
  // drop the export, and NewInstanceRaw depends on that.
  s = napi_create_reference(env, ctor, 1, &ref);
  if (s != napi_ok) return ThrowRegistration(env, s, std::string("Failed to register class `") + name + "`");
  // The key is the ClassInfo name, the same one NewInstanceRaw searches for, so the two must agree
  // exactly.
  state->constructors[name] = ref;
  s = napi_set_named_property(env, exports, name, ctor);
  if (s != napi_ok) ThrowRegistration(env, s, std::string("Failed to register export `") + name + "`");
}

// Runs when the environment is torn down. The references are released first, while the map that
// holds them still exists.
void DeleteState(napi_env env, void* data, void*) {
  auto* state = static_cast<ModuleState*>(data);
  for (auto& [name, ref] : state->constructors) napi_delete_reference(env, ref);
  delete state;
}

}  // namespace

// Runs once for each environment that loads the module. Failures along the way are left as a
// pending exception, which makes the load fail.
napi_value Init(napi_env env, napi_value exports) {
#ifdef __wasi__
  // WASI has no working folder of its own: relative paths resolve against
  // the one the loader (lib/wasm.js) passes as PWD, that of the process.
  if (const char* pwd = std::getenv("PWD")) (void)::chdir(pwd);
#endif
  // Handed to the environment before any class is defined, so that State finds it as soon as
  // native code constructs an instance. DeleteState frees it.
  auto* state = new ModuleState();
  napi_set_instance_data(env, state, DeleteState, nullptr);

  napi_value fn;
  napi_status s = napi_create_function(env, "getVersion", NAPI_AUTO_LENGTH, GetVersion, nullptr, &fn);
  if (s != napi_ok || napi_set_named_property(env, exports, "getVersion", fn) != napi_ok) {
    ThrowRegistration(env, s, "Failed to register function `get_version`");
  }
  // The numbers are the values scripts see and pass, so changing one changes the public interface.
  DefineEnum(env, exports, "Occur", {{"Must", 0}, {"Should", 1}, {"MustNot", 2}});
  DefineEnum(env, exports, "FieldType",
             {{"Str", 0}, {"U64", 1}, {"I64", 2}, {"F64", 3}, {"Bool", 4}, {"Date", 5},
              {"Facet", 6}, {"Bytes", 7}, {"JsonObject", 8}, {"IpAddr", 9}});
  DefineEnum(env, exports, "Order", {{"Asc", 0}, {"Desc", 1}});

  std::vector<ClassDef> defs;
  // The factories run again for each environment; the registry itself is shared by the process and
  // just read here.
  for (auto make : Registry()) defs.push_back(make());
  // Registration order depends on how static initialisers happen to run, so the listed classes are
  // put into the fixed order of kExportOrder. Unlisted ones share one rank, and the stable sort
  // keeps them in the order they registered.
  std::stable_sort(defs.begin(), defs.end(), [](const ClassDef& a, const ClassDef& b) {
    return ExportRank(a.info->name) < ExportRank(b.info->name);
  });
  for (const ClassDef& def : defs) DefineClass(env, exports, def, state);

  DefineTestHooks(env, exports);
  return exports;
}

}  // namespace quarnel::js

// Defines the entry point Node looks up when loading the addon. This form lets the module be
// loaded again in further environments, such as worker threads, with Init building separate state
// for each.
NAPI_MODULE_INIT() { return quarnel::js::Init(env, exports); }
