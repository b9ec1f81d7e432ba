// The MultiSearcher class's payload (one engine MultiSearcher over several
// searchers sharing a schema) and its address conversion, used also by
// Query.explain and SnippetGenerator.create, which accept a MultiSearcher
// where they accept a Searcher.
#pragma once

#include <memory>

#include "lib.h"
#include "reader/multi_searcher.h"

namespace quarnel::js {

extern const ClassInfo kMultiSearcherClass;

struct MultiSearcherPayload {
  std::shared_ptr<const MultiSearcher> searcher;
};
QUARNEL_PAYLOAD(MultiSearcherPayload, kMultiSearcherClass);

// The payload when `value` is a MultiSearcher, else nullptr.
MultiSearcherPayload* AsMultiSearcher(napi_env env, napi_value value);

// {index, segmentOrd, doc}: each required, a 32-bit unsigned integer.
JsResult<MultiDocAddress> ToMultiDocAddress(napi_env env, napi_value value);

}  // namespace quarnel::js
