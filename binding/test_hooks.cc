// Test-only entry points (see test_hooks.h).
#include "test_hooks.h"

#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "async.h"
#include "lib.h"

namespace quarnel::js {

namespace {

#if defined(__cpp_exceptions)
// Throws the exception named by `kind`: "bad_alloc", "error" (a
// std::runtime_error) or anything else (a value that is no std::exception).
[[noreturn]] void ThrowKind(const std::string& kind) {
  if (kind == "bad_alloc") throw std::bad_alloc();
  if (kind == "error") throw std::runtime_error("thrown by a test hook");
  throw 42;
}

struct Done {};

// asyncThrow(stage, kind, lane): a promise whose call throws `kind` in
// `stage`: "arguments" (while converting the arguments on the JavaScript
// thread), "work" (on the worker thread, through RunAsync), "raw-work" (on
// the worker thread, from a job queued directly) or "settle" (back on the
// JavaScript thread). Any other stage resolves with "ok". The work runs on
// the libuv pool, or on the search lane when `lane` is "search".
JsResult<napi_value> AsyncThrow(napi_env env, CallArgs& args) {
  JS_ASSIGN(std::string stage, ToString(env, args[0]));
  JS_ASSIGN(std::string kind, ToString(env, args[1]));
  AsyncLane lane = AsyncLane::kPool;
  if (!args.absent(2)) {
    JS_ASSIGN(std::string name, ToString(env, args[2]));
    if (name == "search") lane = AsyncLane::kSearch;
  }
  if (stage == "arguments") ThrowKind(kind);
  if (stage == "raw-work") {
    AsyncJob job{[kind] { ThrowKind(kind); }, [](napi_env env) -> JsResult<napi_value> { return Undefined(env); }};
    return QueueAsync(env, "quarnel.testHooks.asyncThrow", std::move(job), {}, lane);
  }
  return RunAsync<Done>(
      env, "quarnel.testHooks.asyncThrow", {},
      [stage, kind]() -> JsResult<Done> {
        if (stage == "work") ThrowKind(kind);
        return Done{};
      },
      [stage, kind](napi_env env, Done&) -> JsResult<napi_value> {
        if (stage == "settle") ThrowKind(kind);
        return MakeString(env, "ok");
      },
      lane);
}
#endif  // __cpp_exceptions (without them there is nothing to throw)

// The text of `bytes` ASCII letters, made on the JavaScript thread
// (`string(bytes)`) or made on the pool thread and turned into a string when
// the promise settles (`stringAsync(bytes)`): past the engine's string limit
// both must fail with a coded error.
std::string Letters(double bytes) { return std::string(static_cast<size_t>(bytes), 'a'); }

JsResult<double> ByteCount(napi_env env, napi_value v) {
  JS_ASSIGN(double bytes, ToDouble(env, v));
  if (!(bytes >= 0 && bytes <= 4294967296.0)) return JsError::InvalidArg("bytes must be from 0 to 2^32");
  return bytes;
}

JsResult<napi_value> String(napi_env env, CallArgs& args) {
  JS_ASSIGN(double bytes, ByteCount(env, args[0]));
  return MakeString(env, Letters(bytes));
}

JsResult<napi_value> StringAsync(napi_env env, CallArgs& args) {
  JS_ASSIGN(double bytes, ByteCount(env, args[0]));
  return RunAsync<std::shared_ptr<std::string>>(
      env, "quarnel.testHooks.stringAsync", {},
      [bytes]() -> JsResult<std::shared_ptr<std::string>> { return std::make_shared<std::string>(Letters(bytes)); },
      [](napi_env env, std::shared_ptr<std::string>& text) -> JsResult<napi_value> {
        napi_value v = MakeString(env, *text);
        text.reset();  // the memory goes before the promise settles
        return v;
      });
}

}  // namespace

void DefineTestHooks(napi_env env, napi_value exports) {
  napi_value hooks;
  if (napi_create_object(env, &hooks) != napi_ok) return;
  const napi_property_descriptor fns[] = {
#if defined(__cpp_exceptions)
      {"asyncThrow", nullptr, AsyncStaticCallback<AsyncThrow, 3>, nullptr, nullptr, nullptr, napi_default, nullptr},
#endif
      {"string", nullptr, StaticCallback<String, 1>, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"stringAsync", nullptr, AsyncStaticCallback<StringAsync, 1>, nullptr, nullptr, nullptr, napi_default,
       nullptr},
  };
  if (napi_define_properties(env, hooks, sizeof fns / sizeof fns[0], fns) != napi_ok) return;
  const napi_property_descriptor prop = {"__testHooks", nullptr, nullptr, nullptr, nullptr, hooks, napi_default,
                                         nullptr};
  napi_define_properties(env, exports, 1, &prop);
}

}  // namespace quarnel::js
