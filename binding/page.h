// Searcher.page and Searcher.pageAsync: a results page in one call (the top
// hits with their stored fields, highlighted snippets, the count and
// aggregation results), all of it computed on one thread in one pass.
#pragma once

#include "lib.h"
#include "searcher.h"

namespace quarnel::js {

// page(query, options): `query` is a Query or a query text (parsed as
// Index.parseQuery parses it, over `options.defaultFields` or every indexed
// field). Returns the parts lib/index.js assembles into the page:
// [search outcome (SearchOutcomeToJs), Document[] or null, snippet field
// names or null, Snippet[] (hit by hit, field by field) or null, aggregation
// result object or undefined].
JsResult<napi_value> Page(napi_env env, SearcherPayload& self, CallArgs& args);
// The same on the libuv thread pool; only the JavaScript objects of the
// result are made on the JavaScript thread.
JsResult<napi_value> PageAsync(napi_env env, SearcherPayload& self, CallArgs& args);

}  // namespace quarnel::js
