// Entry points for the binding's own tests, not part of the API: they make
// failures that no ordinary call can make on demand (a C++ exception in each
// step of an asynchronous call, a result string longer than the JavaScript
// engine allows). They hang off the exports as the non-enumerable property
// "__testHooks", so no listing of the exports shows them and no ordinary use
// reaches them by accident; the type declarations leave them out.
#pragma once

#include <node_api.h>

namespace quarnel::js {

// Sets exports.__testHooks (non-enumerable, read-only).
void DefineTestHooks(napi_env env, napi_value exports);

}  // namespace quarnel::js
