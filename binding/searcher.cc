// Searcher class: one snapshot of the index; runs queries with the count and
// top-documents collectors, fetches stored documents and term statistics.
// search and searchAsync hand their hits over packed in a Float64Array
// (see Pack below); lib/index.js turns them into the documented objects.
#include "searcher.h"

#include <cmath>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "aggregation/agg_collector.h"
#include "collector/count_collector.h"
#include "collector/multi_collector.h"
#include "collector/top_docs.h"
#include "query/all_query.h"
#include "query/range_query.h"
#include "query/term_query.h"
#include "document.h"
#include "async.h"
#include "lib.h"
#include "page.h"
#include "query.h"
#include "sort_value.h"
#include "term_conversion.h"

namespace quarnel::js {

// Puts engine searchers before scripts. A call first turns its JavaScript arguments into plain C++
// values, then runs the engine on those values alone, and last turns the outcome back into
// JavaScript. Keeping these steps apart lets the synchronous and the asynchronous form of a call
// share one converter, one runner and one result builder, with only the middle step moved to a
// pool thread. The state the methods share is the payload's searcher pointer, which they read and
// never replace; pool work takes its own copy of it. NewSearcher ties each wrapper to the tracker,
// which can let go of a snapshot before the wrapper's finaliser runs.
const ClassInfo kSearcherClass = MakeClassInfo("Searcher");

JsResult<napi_value> NewSearcher(napi_env env, std::shared_ptr<const Searcher> searcher) {
  // Searchers are immutable, so an object for the same snapshot serves.
  if (napi_value existing = LiveSearcherObject(env, searcher.get())) return existing;
  SweepSearchers(env);
  auto payload = std::make_unique<SearcherPayload>(SearcherPayload{std::move(searcher)});
  SearcherPayload* raw = payload.get();
  JS_ASSIGN(napi_value object, NewInstance(env, std::move(payload)));
  TrackSearcher(env, object, raw);
  return object;
}

JsResult<DocAddress> ToDocAddress(napi_env env, napi_value value) {
  napi_valuetype t;
  napi_typeof(env, value, &t);
  if (t != napi_object) {
    return JsError::FromStatus(napi_object_expected, "Failed to convert JavaScript value `" +
                                                         RenderValue(env, value) +
                                                         "` into a DocAddress object");
  }
  OptionsReader r(env, value, "DocAddress");
  // Exact integers only: NaN, fractions and negatives would otherwise wrap
  // to some other document's address.
  auto member = [&](const char* key) -> JsResult<uint32_t> {
    JS_ASSIGN(std::optional<double> v, r.Double(key));
    if (!v) return JsError::InvalidArg(std::string("Missing field `") + key + "`");
    // The condition is written as a negated "in range" test so that NaN, for which every
    // comparison is false, is refused too. For example 3 passes, 3.5 fails against its truncated
    // value 3, and -1 and 4294967296 fall outside the range. Only a value that passes reaches the
    // cast below, which would be undefined for a double that does not fit 32 bits.
    if (!(*v >= 0 && *v <= 4294967295.0 && *v == std::trunc(*v))) {
      return JsError::InvalidArg(std::string("`DocAddress.") + key + "` must be an integer from 0 to 4294967295, got " +
                                 RenderValue(env, *r.Raw(key).value()));
    }
    return static_cast<uint32_t>(*v);
  };
  // The fields are read one after the other and the first failure returns, so an object lacking
  // both is reported as missing segmentOrd.
  JS_ASSIGN(uint32_t segment_ord, member("segmentOrd"));
  JS_ASSIGN(uint32_t doc, member("doc"));
  return DocAddress{segment_ord, doc};
}

JsResult<SearchRequest> ToSearchRequest(napi_env env, CallArgs& args) {
  JS_ASSIGN(QueryPayload * query, ToPayload<QueryPayload>(env, args[0]));
  uint32_t limit = 10;
  if (!args.absent(1)) {
    JS_ASSIGN(limit, ToCount(env, args[1], "limit"));
  }
  bool count = true;
  if (!args.absent(2)) {
    JS_ASSIGN(count, ToBool(env, args[2]));
  }
  std::optional<std::string> order_by;
  if (!args.absent(3)) {
    JS_ASSIGN(order_by, ToString(env, args[3]));
  }
  uint32_t offset = 0;
  if (!args.absent(4)) {
    JS_ASSIGN(offset, ToCount(env, args[4], "offset"));
  }
  Order order = Order::kDesc;
  if (!args.absent(5)) {
    JS_ASSIGN(int32_t o, ToEnum(env, args[5], "Order", {0, 1}));
    order = o == 0 ? Order::kAsc : Order::kDesc;
  }
  // The collector needs a limit of one at least; a limit of 0 collects one
  // hit and returns none, so the ordering field is checked all the same.
  auto top_docs = TopDocs::WithLimit(std::max<uint32_t>(limit, 1));
  if (!top_docs.ok()) return JsError::InvalidArg(top_docs.error().detail());
  return SearchRequest{query->query, top_docs->and_offset(offset), count, std::move(order_by), order, limit == 0};
}

bool CountsInASecondPass(const Query& query) {
  return dynamic_cast<const TermQuery*>(&query) != nullptr || dynamic_cast<const AllQuery*>(&query) != nullptr ||
         dynamic_cast<const RangeQuery*>(&query) != nullptr;
}

JsResult<SearchOutcome> RunSearch(const Searcher& searcher, const SearchRequest& request,
                                  std::unique_ptr<Collector> extra) {
  // A search with an extra collector collects everything in one pass.
  const Query* engine_query = request.query.get();
  const bool one_pass = extra != nullptr || (request.count && !CountsInASecondPass(*engine_query));

  SearchOutcome out;
  MultiCollector collector;
  std::optional<FruitHandle<uint64_t>> count_handle;
  if (one_pass && request.count) count_handle = collector.add_collector(CountCollector());
  std::optional<size_t> extra_position;
  if (extra) extra_position = collector.add_boxed(std::move(extra));
  std::optional<TopScoreCollector> score_collector;
  std::optional<FruitHandle<TopScoreCollector::FruitType>> score_handle;
  std::optional<FruitHandle<TopFieldCollector::FruitType>> field_handle;
  if (request.order_by) {
    out.field_collector.emplace(request.settings, *request.order_by, request.order);
    if (one_pass) field_handle = collector.add_collector(*out.field_collector);
  } else {
    score_collector.emplace(request.settings);
    if (one_pass) score_handle = collector.add_collector(*score_collector);
  }

  if (one_pass) {
    ENGINE_ASSIGN(Fruit fruit, searcher.search(*engine_query, collector));
    ENGINE_ASSIGN(MultiFruit multi, fruit.take<MultiFruit>());
    if (score_handle) {
      ENGINE_ASSIGN(out.scored, score_handle->extract(multi));
    } else {
      ENGINE_ASSIGN(out.keyed, field_handle->extract(multi));
    }
    if (count_handle) {
      ENGINE_ASSIGN(out.total, count_handle->extract(multi));
    }
    if (extra_position) out.extra = std::move(multi.fruits[*extra_position]);
  } else {
    if (score_collector) {
      ENGINE_ASSIGN(Fruit fruit, searcher.search(*engine_query, *score_collector));
      ENGINE_ASSIGN(out.scored, fruit.take<TopScoreCollector::FruitType>());
    } else {
      ENGINE_ASSIGN(Fruit fruit, searcher.search(*engine_query, *out.field_collector));
      ENGINE_ASSIGN(out.keyed, fruit.take<TopFieldCollector::FruitType>());
    }
    if (request.count) {
      ENGINE_ASSIGN(Fruit fruit, searcher.search(*engine_query, CountCollector()));
      ENGINE_ASSIGN(out.total, fruit.take<uint64_t>());
    }
  }
  if (request.no_hits) {
    if (out.scored) out.scored->clear();
    if (out.keyed) out.keyed->clear();
  }
  if (out.keyed) {
    JS_ASSIGN(out.sort_values, ReadSortValues(searcher, *request.order_by, *out.keyed));
  }
  return out;
}

namespace {

// A search's hits cross to JavaScript packed in one Float64Array:
//   [count (-1 when not counted), key (0: score, 1: order), then for each hit
//    its score or order value, segment ordinal, document id]
// and lib/index.js builds the {hits, count} objects from it. Property sets
// through Node-API cost about a microsecond per hit (each one looks its key
// up by name); JavaScript object literals cost a few nanoseconds. Every
// packed figure is exact in a double (f32 scores, u32 ids, counts < 2^53).
constexpr size_t kPackedHeader = 2;
constexpr size_t kPackedPerHit = 3;

size_t NumHits(const SearchOutcome& out) { return out.scored ? out.scored->size() : out.keyed->size(); }

void Pack(const SearchOutcome& out, double* dst) {
  dst[0] = out.total ? static_cast<double>(*out.total) : -1.0;
  dst[1] = out.scored ? 0.0 : 1.0;
  double* p = dst + kPackedHeader;
  auto put = [&p](double value, const DocAddress& address) {
    p[0] = value;
    p[1] = static_cast<double>(address.segment_ord);
    p[2] = static_cast<double>(address.doc_id);
    p += kPackedPerHit;
  };
  if (out.scored) {
    for (const auto& [score, address] : *out.scored) put(static_cast<double>(score), address);
  } else {
    for (const auto& [key, address] : *out.keyed) {
      put(static_cast<double>(out.field_collector->value_of_key(key)), address);
    }
  }
}

// A new Float64Array holding the packed outcome.
JsResult<napi_value> NewPacked(napi_env env, const SearchOutcome& out) {
  const size_t length = kPackedHeader + kPackedPerHit * NumHits(out);
  void* data = nullptr;
  napi_value buffer, array;
  napi_status s = napi_create_arraybuffer(env, length * sizeof(double), &data, &buffer);
  if (s == napi_ok) s = napi_create_typedarray(env, napi_float64_array, length, buffer, 0, &array);
  if (s != napi_ok) return JsError::FromStatus(s, "Failed to create the search result");
  Pack(out, static_cast<double*>(data));
  SyncToJs(env, buffer, length * sizeof(double));
  return array;
}

// The packed outcome in the caller's reusable Float64Array when it is long
// enough (returns the number of hits), else in a new one (returns it).
JsResult<napi_value> PackInto(napi_env env, const SearchOutcome& out, napi_value scratch) {
  bool is_typed = false;
  napi_is_typedarray(env, scratch, &is_typed);
  if (is_typed) {
    napi_typedarray_type type;
    size_t length = 0;
    void* data = nullptr;
    if (napi_get_typedarray_info(env, scratch, &type, &length, &data, nullptr, nullptr) == napi_ok &&
        type == napi_float64_array && length >= kPackedHeader + kPackedPerHit * NumHits(out)) {
      Pack(out, static_cast<double*>(data));
      SyncToJs(env, scratch, (kPackedHeader + kPackedPerHit * NumHits(out)) * sizeof(double));
      return MakeUint32(env, static_cast<uint32_t>(NumHits(out)));
    }
  }
  return NewPacked(env, out);
}

// A field-ordered search hands over [packed, sortValues]: the decoded sort
// values are numbers, BigInts, Dates or strings, which no Float64Array holds.
JsResult<napi_value> WithSortValues(napi_env env, const SearchOutcome& out, napi_value packed) {
  if (!out.sort_values) return packed;
  JS_ASSIGN(napi_value values, SortValuesToJs(env, *out.sort_values));
  return MakeArray(env, {packed, values});
}

}  // namespace

JsResult<napi_value> SearchOutcomeToJs(napi_env env, const SearchOutcome& out) {
  JS_ASSIGN(napi_value packed, NewPacked(env, out));
  return WithSortValues(env, out, packed);
}

namespace {

JsResult<napi_value> Search(napi_env env, SearcherPayload& self, CallArgs& args) {
  JS_ASSIGN(SearchRequest request, ToSearchRequest(env, args));
  JS_ASSIGN(SearchOutcome out, RunSearch(*self.searcher, request));
  JS_ASSIGN(napi_value packed, PackInto(env, out, args[6]));
  return WithSortValues(env, out, packed);
}

// The search on the thread pool. The searcher snapshot and the query tree
// are shared, immutable and safe to read from several threads at once, so
// any number of searches may run together.
JsResult<napi_value> SearchAsync(napi_env env, SearcherPayload& self, CallArgs& args) {
  JS_ASSIGN(SearchRequest request, ToSearchRequest(env, args));
  return RunAsync<SearchOutcome>(
      env, "quarnel.searchAsync", {args.self(), args[0]},
      [searcher = self.searcher, request = std::move(request)]() { return RunSearch(*searcher, request); },
      [](napi_env env, SearchOutcome& out) { return SearchOutcomeToJs(env, out); }, LaneFor(self.searcher->index().executor(), AsyncLane::kSearch));
}

}  // namespace

// A stored document as a JavaScript Document (values of fields the schema
// no longer knows are left out).
JsResult<napi_value> StoredToJs(napi_env env, const Schema& schema, StoredDocument stored) {
  // Values are grouped by field name and keep their stored order within a field. Stored pairs (0,
  // a), (2, b), (0, c) become a and c under the name of field 0, and b under that of field 2.
  auto payload = std::make_unique<DocumentPayload>();
  for (StoredFieldValue& fv : stored) {
    // The test must come before the name lookup, which is only meaningful for an id the schema
    // has.
    if (fv.field >= schema.num_fields()) continue;
    payload->fields[schema.name(fv.field)].push_back(std::move(fv.value));
  }
  return NewDocument(env, std::move(payload));
}

// Moves each document out of docs, so the caller's vector holds emptied entries afterwards and
// must not be read again. Element i of the array is made from docs[i], and an empty vector gives
// an empty array. The first failure ends the loop and the partly filled array is dropped.
JsResult<napi_value> StoredListToJs(napi_env env, const Schema& schema, std::vector<StoredDocument>& docs) {
  napi_value array;
  napi_status s = napi_create_array_with_length(env, docs.size(), &array);
  if (s != napi_ok) return JsError::FromStatus(s, "Failed to create an array");
  for (size_t i = 0; i < docs.size(); ++i) {
    JS_ASSIGN(napi_value doc, StoredToJs(env, schema, std::move(docs[i])));
    s = napi_set_element(env, array, static_cast<uint32_t>(i), doc);
    if (s != napi_ok) return JsError::FromStatus(s, "Failed to fill an array");
  }
  return array;
}

namespace {

JsResult<napi_value> Doc(napi_env env, SearcherPayload& self, CallArgs& args) {
  JS_ASSIGN(DocAddress address, ToDocAddress(env, args[0]));
  ENGINE_ASSIGN(StoredDocument stored, self.searcher->doc(address.segment_ord, address.doc_id));
  return StoredToJs(env, self.searcher->schema(), std::move(stored));
}

JsResult<std::vector<DocAddress>> ToDocAddresses(napi_env env, napi_value v) {
  return ConvertArray<DocAddress>(env, v, [env](napi_value item) { return ToDocAddress(env, item); });
}

// A results page in one call: the documents of an array of addresses.
JsResult<napi_value> Docs(napi_env env, SearcherPayload& self, CallArgs& args) {
  JS_ASSIGN(std::vector<DocAddress> addresses, ToDocAddresses(env, args[0]));
  ENGINE_ASSIGN(std::vector<StoredDocument> docs, self.searcher->docs(addresses));
  return StoredListToJs(env, self.searcher->schema(), docs);
}

// `docs` with the reading and decoding on the thread pool (stored blocks
// may have to come from disk); the Document objects are made on settling.
JsResult<napi_value> DocsAsync(napi_env env, SearcherPayload& self, CallArgs& args) {
  JS_ASSIGN(std::vector<DocAddress> addresses, ToDocAddresses(env, args[0]));
  return RunAsync<std::vector<StoredDocument>>(
      env, "quarnel.docsAsync", {args.self()},
      [searcher = self.searcher, addresses = std::move(addresses)]() -> JsResult<std::vector<StoredDocument>> {
        ENGINE_ASSIGN(std::vector<StoredDocument> docs, searcher->docs(addresses));
        return docs;
      },
      [searcher = self.searcher](napi_env env, std::vector<StoredDocument>& docs) {
        return StoredListToJs(env, searcher->schema(), docs);
      },
      LaneFor(self.searcher->index().executor(), AsyncLane::kSearch));
}

JsResult<napi_value> DocFreq(napi_env env, SearcherPayload& self, CallArgs& args) {
  JS_ASSIGN(std::string field, ToString(env, args[0]));
  // The term is built against the schema of this snapshot, the same searcher that is then asked
  // for the frequency.
  JS_ASSIGN(Term term, ConvertTerm(env, self.searcher->schema(), field, args[1]));
  ENGINE_ASSIGN(uint64_t n, self.searcher->doc_freq(term));
  return MakeUint32(env, static_cast<uint32_t>(n));
}

JsResult<napi_value> NumDocs(napi_env env, SearcherPayload& self, CallArgs&) {
  return MakeUint32(env, static_cast<uint32_t>(self.searcher->num_docs()));
}

JsResult<napi_value> NumSegments(napi_env env, SearcherPayload& self, CallArgs&) {
  return MakeUint32(env, self.searcher->num_segments());
}

}  // namespace

JsResult<napi_value> CallJson(napi_env env, const char* method, napi_value arg) {
  napi_value global, out;
  if (napi_get_global(env, &global) != napi_ok) return JsError::Generic("Failed to reach JSON." + std::string(method));
  JsResult<napi_value> json = GetProperty(env, global, "JSON");
  JsResult<napi_value> fn = json.ok() ? GetProperty(env, json.value(), method) : json;
  if (!fn.ok()) return JsError::Generic("Failed to reach JSON." + std::string(method));
  const napi_status s = napi_call_function(env, json.value(), fn.value(), 1, &arg, &out);
  if (s != napi_ok) return JsError::FromStatus(s, "JSON." + std::string(method) + " failed");
  return out;
}

// The request text: a plain object (or array) as JSON.stringify writes it,
// anything else coerced to a string.
JsResult<std::string> AggregationText(napi_env env, napi_value value) {
  // The object {a: 1} and the string '{"a":1}' lead to the same text, so both forms of request
  // meet the same parser. null has its own type in Node-API, not napi_object, and is therefore
  // coerced to the text null.
  napi_valuetype t;
  napi_typeof(env, value, &t);
  napi_value text = value;
  if (t == napi_object) {
    JS_ASSIGN(text, CallJson(env, "stringify", value));
  } else {
    const napi_status s = napi_coerce_to_string(env, value, &text);
    if (s != napi_ok) return JsError::FromStatus(s, "Failed to coerce the aggregation request to a string");
  }
  return ToString(env, text);
}

namespace {

// An aggregation checked on the JavaScript thread, ready to run anywhere.
struct AggregateRequest {
  std::shared_ptr<const Searcher> searcher;
  std::shared_ptr<const Query> query;
  aggregation::Aggregations request;
  aggregation::AggregationLimits limits;
};

// The optional limits of an aggregation: { memoryLimit, bucketLimit }, each
// a non-negative integer (a safe integer or a BigInt); a key left out keeps
// its default.
JsResult<aggregation::AggregationLimits> ToAggregationLimits(napi_env env, CallArgs& args, size_t i) {
  if (args.absent(i)) return aggregation::AggregationLimits();
  napi_valuetype t;
  napi_typeof(env, args[i], &t);
  if (t != napi_object) {
    return JsError::InvalidArg("Expected an object { memoryLimit, bucketLimit } as the aggregation limits, got " +
                               JsTypeName(env, args[i]));
  }
  OptionsReader options(env, args[i], "AggregationLimits");
  auto read = [&](const char* key, uint64_t fallback) -> JsResult<uint64_t> {
    JS_ASSIGN(std::optional<napi_value> raw, options.Raw(key));
    if (!raw) return fallback;
    auto v = ToExactU64(env, *raw);
    if (!v.ok()) return options.OnKey(std::move(v).error(), key);
    return *v;
  };
  JS_ASSIGN(uint64_t memory, read("memoryLimit", aggregation::AggregationLimits::kDefaultMemoryLimit));
  JS_ASSIGN(uint64_t buckets, read("bucketLimit", aggregation::AggregationLimits::kDefaultBucketLimit));
  return aggregation::AggregationLimits(memory, buckets);
}

JsResult<AggregateRequest> ToAggregateRequest(napi_env env, SearcherPayload& self, CallArgs& args) {
  JS_ASSIGN(QueryPayload * query, ToPayload<QueryPayload>(env, args[0]));
  JS_ASSIGN(std::string text, AggregationText(env, args[1]));
  auto request = aggregation::ParseAggregations(text);
  if (!request.ok()) {
    return JsError::InvalidArg("Invalid aggregation JSON: " + JsonErrorText(request.error()));
  }
  JS_ASSIGN(aggregation::AggregationLimits limits, ToAggregationLimits(env, args, 2));
  return AggregateRequest{self.searcher, query->query, std::move(request).value(), std::move(limits)};
}

// Runs the request; the result JSON text.
JsResult<std::string> RunAggregateRequest(const AggregateRequest& r) {
  ENGINE_ASSIGN(Json result, aggregation::RunAggregation(*r.searcher, *r.query, r.request, r.limits));
  return result.dump();
}

JsResult<std::string> RunAggregate(napi_env env, SearcherPayload& self, CallArgs& args) {
  JS_ASSIGN(AggregateRequest request, ToAggregateRequest(env, self, args));
  return RunAggregateRequest(request);
}

JsResult<napi_value> Aggregate(napi_env env, SearcherPayload& self, CallArgs& args) {
  JS_ASSIGN(std::string json, RunAggregate(env, self, args));
  return MakeString(env, json);
}

// As aggregate, the result parsed into an object.
JsResult<napi_value> AggregateObject(napi_env env, SearcherPayload& self, CallArgs& args) {
  JS_ASSIGN(std::string json, RunAggregate(env, self, args));
  return CallJson(env, "parse", MakeString(env, json));
}

// The aggregation on the thread pool; resolves with the JSON text, or with
// the parsed object when `as_object`.
template <bool as_object>
JsResult<napi_value> AggregateAsync(napi_env env, SearcherPayload& self, CallArgs& args) {
  JS_ASSIGN(AggregateRequest request, ToAggregateRequest(env, self, args));
  return RunAsync<std::string>(
      env, as_object ? "quarnel.aggregateObjectAsync" : "quarnel.aggregateAsync", {args.self(), args[0]},
      [request = std::move(request)]() { return RunAggregateRequest(request); },
      [](napi_env env, std::string& json) -> JsResult<napi_value> {
        if (as_object) return CallJson(env, "parse", MakeString(env, json));
        return MakeString(env, json);
      },
      LaneFor(self.searcher->index().executor(), AsyncLane::kSearch));
}

ClassDef MakeSearcherClass() {
  using P = SearcherPayload;
  return {&kSearcherClass,
          nullptr,
          {
              {"aggregate", MemberDef::kMethod, InstanceCallback<P, Aggregate, 3>},
              {"aggregateAsync", MemberDef::kMethod, AsyncInstanceCallback<P, AggregateAsync<false>, 3>},
              {"aggregateObject", MemberDef::kMethod, InstanceCallback<P, AggregateObject, 3>},
              {"aggregateObjectAsync", MemberDef::kMethod, AsyncInstanceCallback<P, AggregateAsync<true>, 3>},
              {"doc", MemberDef::kMethod, InstanceCallback<P, Doc, 1>},
              {"docs", MemberDef::kMethod, InstanceCallback<P, Docs, 1>},
              {"docsAsync", MemberDef::kMethod, AsyncInstanceCallback<P, DocsAsync, 1>},
              {"docFreq", MemberDef::kMethod, InstanceCallback<P, DocFreq, 2>},
              {"search", MemberDef::kMethod, InstanceCallback<P, Search, 7>},
              {"searchAsync", MemberDef::kMethod, AsyncInstanceCallback<P, SearchAsync, 6>},
              {"page", MemberDef::kMethod, InstanceCallback<P, Page, 2>},
              {"pageAsync", MemberDef::kMethod, AsyncInstanceCallback<P, PageAsync, 2>},
              {"numDocs", MemberDef::kGetter, InstanceCallback<P, NumDocs, 0>},
              {"numSegments", MemberDef::kGetter, InstanceCallback<P, NumSegments, 0>},
          }};
}

QUARNEL_REGISTER_CLASS(MakeSearcherClass);

}  // namespace
}  // namespace quarnel::js
