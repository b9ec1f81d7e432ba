// The binding's framework: class registry, native construction of instances,
// argument conversions with their messages and statuses, options objects,
// result conversions and error mapping. Each class group (schema.cc, ...)
// declares a ClassDef and registers it with QUARNEL_REGISTER_CLASS; the
// module entry (lib.cc) defines every registered class in export order.
#pragma once

#include <node_api.h>
#ifdef __wasm__
#include <emnapi.h>
#endif

#include <cstdint>
#include <functional>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "common/result.h"

namespace quarnel::js {

// ---------------------------------------------------------------- errors

// An error on its way to JavaScript: a Node-API status name (its `code`), a
// message, an optional cause, and for an error the engine reported, the
// engine's error kind (its `kind`, ErrorKindName; empty otherwise).
struct JsError {
  std::string status;
  std::string message;
  std::shared_ptr<JsError> cause;
  std::string kind;

  static JsError InvalidArg(std::string m) { return {"InvalidArg", std::move(m), nullptr, {}}; }
  static JsError Generic(std::string m) { return {"GenericFailure", std::move(m), nullptr, {}}; }
  static JsError Pending() { return {"PendingException", "", nullptr, {}}; }
  // An engine error: "GenericFailure" with the engine's display text and kind.
  static JsError FromEngine(const Error& e) { return Generic(e.message()).WithKindOf(e); }
  static JsError FromStatus(napi_status s, std::string m);
  // This error, carrying the kind of the engine error it reports (for the
  // places that give an engine error another code or message).
  JsError WithKindOf(const Error& e) && {
    kind = ErrorKindName(e.kind());
    return std::move(*this);
  }
};

// Name of a napi_status ("Ok", "InvalidArg", ...; "Unknown" outside 0..22).
const char* StatusName(int status);

template <typename T>
class [[nodiscard]] JsResult {
 public:
  JsResult(T v) : v_(std::in_place_index<0>, std::move(v)) {}  // NOLINT
  JsResult(JsError e) : v_(std::in_place_index<1>, std::move(e)) {}  // NOLINT
  bool ok() const { return v_.index() == 0; }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  T* operator->() { return &value(); }
  JsError& error() & { return std::get<1>(v_); }
  JsError&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, JsError> v_;
};

// Throws `e` into JavaScript following the mapping rules: a pending exception
// wins; otherwise an Error with `code` and `message` (and `cause`).
void ThrowJsError(napi_env env, const JsError& e);
// The Error object ThrowJsError would throw for `e` (nullptr if it cannot be made).
napi_value MakeErrorObject(napi_env env, const JsError& e);

#define JS_CONCAT_INNER(a, b) a##b
#define JS_CONCAT(a, b) JS_CONCAT_INNER(a, b)
// JS_ASSIGN(lhs, expr): evaluate a JsResult; return its error or assign the value.
#define JS_ASSIGN(lhs, expr) JS_ASSIGN_IMPL(JS_CONCAT(js_result_, __LINE__), lhs, expr)
#define JS_ASSIGN_IMPL(tmp, lhs, expr)          \
  auto tmp = (expr);                            \
  if (!tmp.ok()) return std::move(tmp).error(); \
  lhs = std::move(tmp).value()
// ENGINE_ASSIGN(lhs, expr): evaluate an engine Result; map its error.
#define ENGINE_ASSIGN(lhs, expr) ENGINE_ASSIGN_IMPL(JS_CONCAT(engine_result_, __LINE__), lhs, expr)
#define ENGINE_ASSIGN_IMPL(tmp, lhs, expr)                                 \
  auto tmp = (expr);                                                       \
  if (!tmp.ok()) return ::quarnel::js::JsError::FromEngine(tmp.error());   \
  lhs = std::move(tmp).value()
#define ENGINE_CHECK(expr)                                                          \
  do {                                                                              \
    auto engine_status_ = (expr);                                                   \
    if (!engine_status_.ok()) return ::quarnel::js::JsError::FromEngine(engine_status_.error()); \
  } while (0)

// ---------------------------------------------------------------- classes

// A payload type is any C++ type; each class has its own type tag so that an
// object wrapped for one class is never accepted as another.
struct ClassInfo {
  const char* name;
  napi_type_tag tag;
};

// A class's info with a type tag derived from its name (FNV-1a), so that
// every class has a distinct, stable tag.
constexpr ClassInfo MakeClassInfo(const char* name) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (const char* p = name; *p; ++p) {
    h ^= static_cast<uint8_t>(*p);
    h *= 0x100000001b3ull;
  }
  return ClassInfo{name, {h, h ^ 0x7175617263686b31ull}};
}

// Payload access and creation, typed by the payload's C++ type. Each payload
// type is bound to one class with QUARNEL_PAYLOAD(Type, info).
template <typename T>
struct PayloadTraits;  // { static const ClassInfo& info(); }

#define QUARNEL_PAYLOAD(Type, info_object)                          \
  template <>                                                       \
  struct PayloadTraits<Type> {                                      \
    static const ClassInfo& info() { return info_object; }          \
  }

class CallArgs;

// A method receives the environment, its arguments and (for instance members)
// the receiver's payload, and returns a JavaScript value or an error.
using StaticFn = JsResult<napi_value> (*)(napi_env, CallArgs&);

struct MemberDef {
  enum Kind { kMethod, kStatic, kGetter };
  const char* name;
  Kind kind;
  napi_callback callback;
};

struct ClassDef {
  const ClassInfo* info;
  // Constructor callback for classes JavaScript may construct; nullptr for the
  // others (then `new` throws, and only native code creates instances).
  napi_callback constructor;
  std::vector<MemberDef> members;
};

// Registers a class at static-initialisation time; lib.cc defines them all
// when the module loads.
void RegisterClassDef(ClassDef (*make)());
struct ClassRegistrar {
  explicit ClassRegistrar(ClassDef (*make)()) { RegisterClassDef(make); }
};
#define QUARNEL_REGISTER_CLASS(make_fn) \
  static ::quarnel::js::ClassRegistrar JS_CONCAT(quarnel_registrar_, __LINE__)(make_fn)

// True while native code is constructing an instance (constructors then
// neither throw nor build a payload).
bool NativeConstructionUnderway();

// Wraps `payload` into `object` (tag + finaliser that deletes it).
JsResult<napi_value> AttachPayload(napi_env env, napi_value object, const ClassInfo& info,
                                   void* payload, void (*destroy)(void*));

// Creates a new instance of the payload's class from native code.
template <typename T>
JsResult<napi_value> NewInstance(napi_env env, std::unique_ptr<T> payload);
JsResult<napi_value> NewInstanceRaw(napi_env env, const ClassInfo& info, void* payload,
                                    void (*destroy)(void*));

// Recovers the payload of `value` if it is an instance of the class, else nullptr.
void* UnwrapTagged(napi_env env, napi_value value, const ClassInfo& info);

// ---------------------------------------------------------------- values

// The type of a value (napi_undefined if it cannot be told).
napi_valuetype TypeOf(napi_env env, napi_value v);
bool IsArray(napi_env env, napi_value v);
bool IsBuffer(napi_env env, napi_value v);
bool IsDate(napi_env env, napi_value v);

// JavaScript's own coercions, as String(v), Number(v) and Boolean(v) do them.
// Those would throw a TypeError without a code for a symbol (and Number()
// for a BigInt): such a value is refused with an InvalidArg error instead
// ("A symbol cannot be converted to a string").
JsResult<std::string> CoerceToString(napi_env env, napi_value v);
JsResult<double> CoerceToNumber(napi_env env, napi_value v);
JsResult<bool> CoerceToBool(napi_env env, napi_value v);

// Reading a key of an object, as `object[key]` does in JavaScript: the own
// property or an inherited one (a getter runs; a primitive reads its
// prototype's; undefined and null are refused, "ObjectExpected"). A missing
// key reads as undefined.
JsResult<napi_value> GetProperty(napi_env env, napi_value object, const char* key);
// GetProperty with an undefined value (a missing key) as nullopt.
JsResult<std::optional<napi_value>> GetDefinedProperty(napi_env env, napi_value object, const char* key);

// The enumerable string-keyed properties of an object (numeric keys as
// strings, symbols left out) with their values, in property order. Own
// ones only, as Object.entries lists them; or own and inherited ones, as
// for...in visits them. A value that is not an object (a primitive or a
// function) is refused ("ObjectExpected").
using ObjectEntries = std::vector<std::pair<std::string, napi_value>>;
JsResult<ObjectEntries> OwnEntries(napi_env env, napi_value object);
JsResult<ObjectEntries> OwnAndInheritedEntries(napi_env env, napi_value object);

// ---------------------------------------------------------------- arguments

// The JavaScript type name of a value: "Undefined", "Null", "Boolean", ...
std::string JsTypeName(napi_env env, napi_value v);
// A textual rendering of a value for messages (numbers and booleans as JS
// prints them, objects as JSON text).
std::string RenderValue(napi_env env, napi_value v);

// Conversions of single arguments to the types the calls declare; a value of
// another type is a coded error.
JsResult<std::string> ToString(napi_env env, napi_value v);
JsResult<int32_t> ToInt32(napi_env env, napi_value v);
JsResult<uint32_t> ToUint32(napi_env env, napi_value v);
JsResult<int64_t> ToInt64(napi_env env, napi_value v);
JsResult<uint8_t> ToUint8(napi_env env, napi_value v);
JsResult<double> ToDouble(napi_env env, napi_value v);
// Exact 64-bit integers from a BigInt or from a number that is a safe
// integer (|x| <= 2^53 - 1); anything else (NaN, fractions, unsafe numbers,
// negative values for the unsigned form, values out of the 64-bit range) is
// refused with an InvalidArg error that names the value. With `coerce`, a
// value that is neither a number nor a BigInt is first converted to a number
// as JavaScript's Number() does.
JsResult<uint64_t> ToExactU64(napi_env env, napi_value v, bool coerce = false);
JsResult<int64_t> ToExactI64(napi_env env, napi_value v, bool coerce = false);
// The time value of a JavaScript Date (milliseconds since the epoch), or
// nullopt when `v` is not a Date. An invalid Date (its time value is NaN)
// is refused ("InvalidArg").
JsResult<std::optional<double>> DateMillis(napi_env env, napi_value v);
// A count or position (limit, offset): a number that is an integer from 0 to
// 2^32 - 1. Node-API's uint32 conversion would wrap -1 to 4294967295 and
// read NaN as 0; this refuses both ("InvalidArg", naming `what`).
JsResult<uint32_t> ToCount(napi_env env, napi_value v, const char* what);
JsResult<bool> ToBool(napi_env env, napi_value v);
// A Uint8Array's bytes (copied).
JsResult<std::vector<uint8_t>> ToBytes(napi_env env, napi_value v);
// A new Uint8Array holding a copy of `bytes`.
JsResult<napi_value> MakeUint8Array(napi_env env, std::span<const uint8_t> bytes);
// An enumeration value; `members` lists the valid numbers.
JsResult<int32_t> ToEnum(napi_env env, napi_value v, const char* enum_name,
                         std::initializer_list<int32_t> members);
// `undefined` or `null`.
bool IsAbsent(napi_env env, napi_value v);
// The length of an array ("Given napi value is not an array" otherwise).
JsResult<uint32_t> ArrayLength(napi_env env, napi_value v);
// Element `i` of an array (a hole reads as undefined).
JsResult<napi_value> ArrayElement(napi_env env, napi_value array, uint32_t i);
// Element `i` of an array whose elements are coerced (where undefined would
// become a value): a hole is refused ("InvalidArg": WHAT + " has a hole at
// index I: sparse arrays are not accepted"), so that a huge sparse length
// cannot turn into billions of coerced values.
JsResult<napi_value> ArrayElementNoHole(napi_env env, napi_value array, uint32_t i,
                                        const std::string& what);

// A sequence argument: each element converted by `convert` (napi_value ->
// JsResult<T>) in index order; the first failing element ends the call with
// its error. Nothing is sized by the array's length before its elements are
// read, so a sparse array with a huge length fails at its first hole instead
// of allocating for every index it claims to have.
template <typename T, typename F>
JsResult<std::vector<T>> ConvertArray(napi_env env, napi_value v, F&& convert) {
  JS_ASSIGN(uint32_t len, ArrayLength(env, v));
  std::vector<T> out;
  for (uint32_t i = 0; i < len; ++i) {
    JS_ASSIGN(napi_value item, ArrayElement(env, v, i));
    JS_ASSIGN(T converted, convert(item));
    out.push_back(std::move(converted));
  }
  return out;
}

template <typename T>
JsResult<T*> ToPayload(napi_env env, napi_value v) {
  const ClassInfo& info = PayloadTraits<T>::info();
  void* p = UnwrapTagged(env, v, info);
  if (!p) return JsError::InvalidArg(std::string("Failed to recover `") + info.name + "` type from napi value");
  return static_cast<T*>(p);
}

// Reads keys of an options object by name, own or inherited (GetProperty).
// A missing or undefined key leaves the default; a wrong type fails with the
// conversion message followed by " on Record.key".
class OptionsReader {
 public:
  OptionsReader(napi_env env, napi_value object, const char* record)
      : env_(env), object_(object), record_(record) {}
  JsResult<std::optional<bool>> Bool(const char* key);
  JsResult<std::optional<std::string>> String(const char* key);
  JsResult<std::optional<uint32_t>> Uint32(const char* key);
  JsResult<std::optional<double>> Double(const char* key);
  // The raw value of a key (nullopt when missing/undefined).
  JsResult<std::optional<napi_value>> Raw(const char* key);
  // Appends " on Record.key" to a conversion error.
  JsError OnKey(JsError e, const char* key) const;

 private:
  napi_env env_;
  napi_value object_;
  const char* record_;
};

// The call: receiver and the fixed number of arguments.
class CallArgs {
 public:
  CallArgs(napi_env env, napi_value self, std::vector<napi_value> args)
      : env_(env), self_(self), args_(std::move(args)) {}
  napi_env env() const { return env_; }
  napi_value self() const { return self_; }
  napi_value operator[](size_t i) const { return args_[i]; }
  size_t size() const { return args_.size(); }
  bool absent(size_t i) const { return IsAbsent(env_, args_[i]); }

 private:
  napi_env env_;
  napi_value self_;
  std::vector<napi_value> args_;
};

// Fetches the receiver and `argc` arguments (missing ones are undefined).
JsResult<CallArgs> GetCallArgs(napi_env env, napi_callback_info info, size_t argc);

// ---------------------------------------------------------------- results

// The value helpers check the status of their Node-API call: when it fails
// (a string longer than the JavaScript engine allows, say) they throw a coded
// Error (code: the failed call's status name) and return nullptr, so the
// callback that asked for the value throws (or its promise rejects) instead
// of returning an uninitialised value. Passing that nullptr on is safe:
// Node-API calls refuse it while the exception is pending, and MakeArray
// returns the pending error.
napi_value Undefined(napi_env env);
JsResult<napi_value> Null(napi_env env);
napi_value MakeString(napi_env env, std::string_view s);
napi_value MakeUint32(napi_env env, uint32_t v);
napi_value MakeInt32(napi_env env, int32_t v);
napi_value MakeInt64(napi_env env, int64_t v);  // a number (the nearest double)
napi_value MakeDouble(napi_env env, double v);
napi_value MakeBool(napi_env env, bool v);
napi_value MakeBigUint64(napi_env env, uint64_t v);
napi_value MakeBigInt64(napi_env env, int64_t v);
// A 64-bit integer exactly: a number when it is a safe integer
// (|v| <= 2^53 - 1), a BigInt otherwise.
napi_value MakeExactUint64(napi_env env, uint64_t v);
napi_value MakeExactInt64(napi_env env, int64_t v);
// Native JSON to JavaScript (non-negative integers above 2^32-1 become BigInt).
napi_value JsonToJs(napi_env env, const Json& json);
JsResult<napi_value> MakeArray(napi_env env, const std::vector<napi_value>& items);

// After the binding wrote `bytes` bytes through the data pointer of the
// ArrayBuffer or typed array `v`: in the WebAssembly build that pointer is
// a copy in the module's memory (Node-API for WebAssembly), which this
// copies into the JavaScript buffer; natively it is the buffer itself, and
// this does nothing. Give it the ArrayBuffer rather than a view of it where
// there is one: Node-API for WebAssembly tells an ArrayBuffer at once, and
// a view only after slow checks (several microseconds a call).
inline void SyncToJs(napi_env env, napi_value v, size_t bytes) {
#ifdef __wasm__
  if (bytes > 0) emnapi_sync_memory(env, false, &v, 0, bytes);
#else
  (void)env;
  (void)v;
  (void)bytes;
#endif
}

// True while a JavaScript exception is pending.
bool ExceptionPending(napi_env env);

// ---------------------------------------------------------------- trampolines

// Turns a result into the callback's return value (throwing on error).
napi_value Finish(napi_env env, JsResult<napi_value> r);

// The error a caught C++ exception stands for: "Out of memory" for an
// allocation failure, an internal error naming the exception otherwise.
// Call only while handling an exception (inside a catch block).
JsError ErrorOfCurrentException();

// Runs `body` (returning JsResult<napi_value>) so that no C++ exception
// reaches Node-API: the exception becomes its ErrorOfCurrentException,
// thrown into JavaScript (or rejecting the promise of an asynchronous call).
// Without C++ exceptions (the WebAssembly build) the body runs as it is.
template <typename Body>
JsResult<napi_value> Guarded(Body&& body) {
#if defined(__cpp_exceptions)
  try {
    return body();
  } catch (...) {
    return ErrorOfCurrentException();
  }
#else
  return body();
#endif
}

// Instance member: F(env, payload, args). The receiver must be an instance of
// the payload's class.
template <typename T, JsResult<napi_value> (*F)(napi_env, T&, CallArgs&), size_t Argc>
napi_value InstanceCallback(napi_env env, napi_callback_info info) {
  auto args = GetCallArgs(env, info, Argc);
  if (!args.ok()) return Finish(env, std::move(args).error());
  const ClassInfo& ci = PayloadTraits<T>::info();
  void* p = UnwrapTagged(env, args->self(), ci);
  if (!p) {
    return Finish(env, JsError::InvalidArg(std::string("Failed to unwrap exclusive reference of `") +
                                           ci.name + "` type from napi value"));
  }
  return Finish(env, Guarded([&] { return F(env, *static_cast<T*>(p), *args); }));
}

template <JsResult<napi_value> (*F)(napi_env, CallArgs&), size_t Argc>
napi_value StaticCallback(napi_env env, napi_callback_info info) {
  auto args = GetCallArgs(env, info, Argc);
  if (!args.ok()) return Finish(env, std::move(args).error());
  return Finish(env, Guarded([&] { return F(env, *args); }));
}

// Constructor for classes JavaScript may construct: F(env, args) builds the payload.
template <typename T, JsResult<std::unique_ptr<T>> (*F)(napi_env, CallArgs&), size_t Argc>
napi_value ConstructorCallback(napi_env env, napi_callback_info info) {
  auto args = GetCallArgs(env, info, Argc);
  if (!args.ok()) return Finish(env, std::move(args).error());
  if (NativeConstructionUnderway()) return args->self();
  return Finish(env, Guarded([&]() -> JsResult<napi_value> {
    auto payload = F(env, *args);
    if (!payload.ok()) return std::move(payload).error();
    T* raw = payload->release();
    return AttachPayload(env, args->self(), PayloadTraits<T>::info(), raw,
                         [](void* p) { delete static_cast<T*>(p); });
  }));
}

template <typename T>
JsResult<napi_value> NewInstance(napi_env env, std::unique_ptr<T> payload) {
  T* raw = payload.release();
  return NewInstanceRaw(env, PayloadTraits<T>::info(), raw,
                        [](void* p) { delete static_cast<T*>(p); });
}

}  // namespace quarnel::js
