// The Searcher class's payload (one immutable engine searcher, shared) and
// the DocAddress object conversion used by Searcher.doc and Query.explain.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "collector/collector.h"
#include "collector/top_docs.h"

#include "lib.h"
#include "query/segment_view.h"
#include "reader/searcher.h"
#include "searcher_tracker.h"
#include "sort_value.h"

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

// A search's arguments, converted and checked on the JavaScript thread.
struct SearchRequest {
  std::shared_ptr<const Query> query;
  TopDocs settings;
  bool count = true;
  std::optional<std::string> order_by;
  Order order = Order::kDesc;
  bool no_hits = false;  // limit 0: the count alone
};

// What a search found, before conversion to JavaScript values.
struct SearchOutcome {
  std::optional<TopScoreCollector::FruitType> scored;
  std::optional<TopFieldCollector::FruitType> keyed;
  std::optional<TopFieldCollector> field_collector;
  std::optional<uint64_t> total;
  // The decoded values of the ordering field, one per keyed hit.
  std::optional<std::vector<SortValue>> sort_values;
  // The fruit of the extra collector, when one was given.
  Fruit extra;
};

// The arguments of Searcher.search (query, limit, count, orderByField,
// offset, order), converted and checked on the JavaScript thread.
JsResult<SearchRequest> ToSearchRequest(napi_env env, CallArgs& args);

// Whether a search counts `query`'s matches in a second pass, the top
// documents collected alone: a term or all-documents query counts without
// reading postings (from its document frequency), and a range query finds
// its top documents in the front of its column only, so the count is
// nearly free or one plain scan. Other queries collect both in one pass.
bool CountsInASecondPass(const Query& query);

// Runs the search; touches no JavaScript value, so it may run on any thread.
// `extra` (for instance an aggregation) runs in the same pass over the
// matching documents.
JsResult<SearchOutcome> RunSearch(const Searcher& searcher, const SearchRequest& request,
                                  std::unique_ptr<Collector> extra = nullptr);

// The outcome as the add-on hands it to lib/index.js: the packed
// Float64Array of hits (see searcher.cc), or [packed, sortValues] for a
// field-ordered search.
JsResult<napi_value> SearchOutcomeToJs(napi_env env, const SearchOutcome& out);

// A stored document, and a list of them, as JavaScript Documents (values of
// fields the schema no longer knows are left out).
JsResult<napi_value> StoredToJs(napi_env env, const Schema& schema, StoredDocument stored);
JsResult<napi_value> StoredListToJs(napi_env env, const Schema& schema, std::vector<StoredDocument>& docs);

// Calls the global JSON object's `method` ("stringify" or "parse") on `arg`.
JsResult<napi_value> CallJson(napi_env env, const char* method, napi_value arg);

// An aggregation request's text: a plain object (or array) as
// JSON.stringify writes it, anything else coerced to a string.
JsResult<std::string> AggregationText(napi_env env, napi_value value);

}  // namespace quarnel::js
