// The Searcher class's payload (one immutable engine searcher, shared) and
// the DocAddress object conversion used by Searcher.doc and Query.explain.
#pragma once

#include <memory>

#include "lib.h"
#include "query/segment_view.h"
#include "reader/searcher.h"
#include "searcher_tracker.h"

namespace quarnel::js {

extern const ClassInfo kSearcherClass;

struct SearcherPayload {
  std::shared_ptr<const Searcher> searcher;
  ~SearcherPayload() { UntrackSearcher(this); }
};
QUARNEL_PAYLOAD(SearcherPayload, kSearcherClass);

// The Searcher object for `searcher`: the live one made earlier for it, if
// any, else a new one.
JsResult<napi_value> NewSearcher(napi_env env, std::shared_ptr<const Searcher> searcher);

// {segmentOrd, doc}: both required ("Missing field `K`"), 32-bit unsigned.
JsResult<DocAddress> ToDocAddress(napi_env env, napi_value value);

}  // namespace quarnel::js
