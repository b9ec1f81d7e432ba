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

JsResult<napi_value> NewSearcher(napi_env env, std::shared_ptr<const Searcher> searcher);

// {segmentOrd, doc}: both required ("Missing field `K`"), 32-bit unsigned.
JsResult<DocAddress> ToDocAddress(napi_env env, napi_value value);

}  // namespace quarnel::js

namespace quarnel::js {

// The conversions of Searcher's results, for MultiSearcher.
JsResult<napi_value> StoredDocumentsToJs(napi_env env, const Schema& schema, std::vector<StoredDocument>& docs);
JsResult<napi_value> StoredDocumentToJs(napi_env env, const Schema& schema, StoredDocument doc);
// An aggregation request argument as JSON text (objects through JSON.stringify).
JsResult<std::string> AggregationRequestText(napi_env env, napi_value value);
// JSON.parse of `json`.
JsResult<napi_value> ParseJsonText(napi_env env, const std::string& json);

}  // namespace quarnel::js
