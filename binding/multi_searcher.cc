// MultiSearcher class: several Searchers of indexes sharing one schema,
// searched as one index holding all their documents (BM25 statistics summed
// over the indexes, hits and aggregations merged as the segments of one
// index are). Addresses name the index: {index, segmentOrd, doc}.
// search and searchAsync hand their hits over packed in a Float64Array
// (see NewPacked below); lib/multi_searcher.js builds the documented objects.
// The static members serve shards held by other processes: statistics,
// partial hits and partial aggregations as bytes, and their merges
// (reader/shard_search.h, aggregation/intermediate_codec.h).
#include "multi_searcher.h"

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "aggregation/agg_collector.h"
#include "aggregation/intermediate.h"
#include "aggregation/intermediate_codec.h"
#include "async.h"
#include "collector/count_collector.h"
#include "collector/multi_collector.h"
#include "collector/top_docs.h"
#include "common/json.h"
#include "explanation.h"
#include "query.h"
#include "reader/shard_search.h"
#include "schema.h"
#include "searcher.h"
#include "term_conversion.h"

namespace quarnel::js {

// Exposes several native searchers to JavaScript as one. A member call converts its arguments to
// native values first, runs the engine on those alone, and then converts the outcome back; the
// asynchronous forms hand the last two steps to RunAsync as closures and share their helpers with
// the synchronous forms. An instance holds a shared pointer to its MultiSearcher, which those
// closures copy. The static members keep no state between calls and pass bytes along in a fixed
// order: shardStatistics per shard, combineStatistics once, shardSearch per shard with the
// combined bytes, then mergeShardResults. In the same way, shardAggregate feeds
// mergeShardAggregations.
const ClassInfo kMultiSearcherClass = MakeClassInfo("MultiSearcher");

// Gives nullptr, not an error, for a value of another class. The pointer is borrowed: the
// JavaScript object's finaliser deletes the payload, so it must not be kept beyond the life of
// that object.
MultiSearcherPayload* AsMultiSearcher(napi_env env, napi_value value) {
  return static_cast<MultiSearcherPayload*>(UnwrapTagged(env, value, kMultiSearcherClass));
}

// Reads the three fields in turn and stops at the first that fails. Only their form and range are
// checked here; whether the address exists is left to the searcher that receives it.
JsResult<MultiDocAddress> ToMultiDocAddress(napi_env env, napi_value value) {
  napi_valuetype t;
  napi_typeof(env, value, &t);
  // Node-API reports null and functions as types of their own, so both are refused here. An array
  // counts as an object and gets past this test, but normally fails next on the missing `index`.
  if (t != napi_object) {
    return JsError::FromStatus(napi_object_expected, "Failed to convert JavaScript value `" +
                                                         RenderValue(env, value) +
                                                         "` into a MultiDocAddress object");
  }
  OptionsReader r(env, value, "MultiDocAddress");
  auto member = [&](const char* key) -> JsResult<uint32_t> {
    JS_ASSIGN(std::optional<double> v, r.Double(key));
    if (!v) return JsError::InvalidArg(std::string("Missing field `") + key + "`");
    // Written as a negated conjunction so that NaN, for which every comparison is false, is
    // refused as well. -1 fails the first test, 4294967296 the second and 1.5 the third. The test
    // has to come before the cast below, because converting a double outside the range of uint32_t
    // is undefined behaviour.
    if (!(*v >= 0 && *v <= 4294967295.0 && *v == std::trunc(*v))) {
      return JsError::InvalidArg(std::string("`MultiDocAddress.") + key +
                                 "` must be an integer from 0 to 4294967295, got " +
                                 RenderValue(env, *r.Raw(key).value()));
    }
    return static_cast<uint32_t>(*v);
  };
  JS_ASSIGN(uint32_t index, member("index"));
  JS_ASSIGN(uint32_t segment_ord, member("segmentOrd"));
  JS_ASSIGN(uint32_t doc, member("doc"));
  return MultiDocAddress{index, segment_ord, doc};
}

namespace {

// Builds the payload for `new MultiSearcher([...])`. It takes shares of the native searchers, not
// references to the JavaScript Searcher objects, so those may be collected while this instance
// lives on.
JsResult<std::unique_ptr<MultiSearcherPayload>> Construct(napi_env env, CallArgs& args) {
  JS_ASSIGN(std::vector<std::shared_ptr<const Searcher>> searchers,
            (ConvertArray<std::shared_ptr<const Searcher>>(
                env, args[0], [env](napi_value item) -> JsResult<std::shared_ptr<const Searcher>> {
                  JS_ASSIGN(SearcherPayload * payload, ToPayload<SearcherPayload>(env, item));
                  // The type tag shows only that the object is a Searcher; its pointer may be
                  // empty by now. Testing here keeps an empty pointer out of the list given to
                  // MultiSearcher::Create.
                  if (!payload->searcher) return JsError::InvalidArg("The Searcher has been released");
                  return payload->searcher;
                })));
  auto multi = MultiSearcher::Create(std::move(searchers));
  // ENGINE_ASSIGN would report this as GenericFailure. The refusal concerns the list the caller
  // passed, so it gets the code InvalidArg and keeps the engine's error kind.
  if (!multi.ok()) return JsError::InvalidArg(multi.error().message()).WithKindOf(multi.error());
  return std::make_unique<MultiSearcherPayload>(MultiSearcherPayload{std::move(multi).value()});
}

// Holds native data only, so that RunSearch can fill it away from the JavaScript thread and
// NewPacked can convert it later. The addresses are still global ones and mean something only to
// the searcher that produced them.
struct MultiSearchOutcome {
  // (score or order value, global address), best first.
  std::vector<std::pair<double, DocAddress>> hits;
  // NewPacked writes this as the key flag; the doubles in `hits` do not themselves show whether
  // they are scores or order values.
  bool by_score = true;
  std::optional<uint64_t> total;
};

// Runs the search; touches no JavaScript value. It counts in one pass or
// two as a Searcher does (CountsInASecondPass).
JsResult<MultiSearchOutcome> RunSearch(const MultiSearcher& searcher, const SearchRequest& request) {
  const Query* q = request.query.get();
  // False in two cases: no count was asked for, or the query is one that is counted separately.
  // The branch for two passes tells them apart by looking at request.count again, so a request
  // without a count runs a single search there.
  const bool one_pass = request.count && !CountsInASecondPass(*q);

  MultiSearchOutcome out;
  out.by_score = !request.order_by;
  MultiCollector collector;
  // Handles pick each collector's own result out of the combined one. They stay empty unless the
  // search runs in one pass, so they may be dereferenced only in that branch.
  std::optional<FruitHandle<uint64_t>> count_handle;
  if (one_pass) count_handle = collector.add_collector(CountCollector());
  // Just one of these two is filled, depending on request.order_by. Later branches test which one
  // it is instead of reading the request again.
  std::optional<TopScoreCollector> score_collector;
  std::optional<TopFieldCollector> field_collector;
  std::optional<FruitHandle<TopScoreCollector::FruitType>> score_handle;
  std::optional<FruitHandle<TopFieldCollector::FruitType>> field_handle;
  if (request.order_by) {
    field_collector.emplace(request.settings, *request.order_by, request.order);
    if (one_pass) field_handle = collector.add_collector(*field_collector);
  } else {
    score_collector.emplace(request.settings);
    if (one_pass) score_handle = collector.add_collector(*score_collector);
  }

  // Just one of these is set once the search has succeeded, and it selects the loop that fills
  // out.hits below.
  std::optional<TopScoreCollector::FruitType> scored;
  std::optional<TopFieldCollector::FruitType> keyed;
  if (one_pass) {
    ENGINE_ASSIGN(Fruit fruit, searcher.search(*q, collector));
    ENGINE_ASSIGN(MultiFruit multi, fruit.take<MultiFruit>());
    if (score_handle) {
      ENGINE_ASSIGN(scored, score_handle->extract(multi));
    } else {
      ENGINE_ASSIGN(keyed, field_handle->extract(multi));
    }
    ENGINE_ASSIGN(out.total, count_handle->extract(multi));
  } else {
    // The hits are collected without the MultiCollector here, so the result is taken directly as
    // the collector's own type and no handle is needed.
    if (score_collector) {
      ENGINE_ASSIGN(Fruit fruit, searcher.search(*q, *score_collector));
      ENGINE_ASSIGN(scored, fruit.take<TopScoreCollector::FruitType>());
    } else {
      ENGINE_ASSIGN(Fruit fruit, searcher.search(*q, *field_collector));
      ENGINE_ASSIGN(keyed, fruit.take<TopFieldCollector::FruitType>());
    }
    if (request.count) {
      // Runs the same query a second time for the number of matches alone. That total covers all
      // matching documents and is not bounded by the limit on hits.
      ENGINE_ASSIGN(Fruit fruit, searcher.search(*q, CountCollector()));
      ENGINE_ASSIGN(out.total, fruit.take<uint64_t>());
    }
  }
  // out.hits stays empty in this case, so the packed array consists of its two header figures.
  if (request.no_hits) {
    // A limit of 0: the count alone (one hit was collected to check the
    // ordering field).
  } else if (scored) {
    for (const auto& [score, address] : *scored) out.hits.emplace_back(static_cast<double>(score), address);
  } else {
    for (const auto& [key, address] : *keyed) {
      // The collected keys are in the collector's own form, and value_of_key turns them into the
      // order value to report. This is why field_collector is declared outside the branches: it
      // has to outlive the search.
      out.hits.emplace_back(static_cast<double>(field_collector->value_of_key(key)), address);
    }
  }
  return out;
}

// The hits cross to JavaScript packed in one Float64Array:
//   [count (-1 when not counted), key (0: score, 1: order), then for each hit
//    its score or order value, index, segment ordinal within the index,
//    document id]
// (every figure is exact in a double).
constexpr size_t kPackedHeader = 2;
// NewPacked uses this both to size the buffer and to step from hit to hit. Another figure per hit
// means changing this constant, the writes through `p` and the JavaScript reader together, or
// values would be read from the wrong places.
constexpr size_t kPackedPerHit = 4;

// Packs an outcome for the JavaScript side. Two hits with a count of 57 take 2 + 4 * 2 = 10
// doubles, or 80 bytes, starting with 57 and the key flag. No hits still give an array of length
// 2.
JsResult<napi_value> NewPacked(napi_env env, const MultiSearcher& searcher, const MultiSearchOutcome& out) {
  const size_t length = kPackedHeader + kPackedPerHit * out.hits.size();
  void* data = nullptr;
  napi_value buffer, array;
  napi_status s = napi_create_arraybuffer(env, length * sizeof(double), &data, &buffer);
  // Skipped when the buffer could not be made, so that the uninitialised handle is not used and
  // `s` keeps the first failure for the message.
  if (s == napi_ok) s = napi_create_typedarray(env, napi_float64_array, length, buffer, 0, &array);
  if (s != napi_ok) return JsError::FromStatus(s, "Failed to create the search result");
  double* dst = static_cast<double*>(data);
  // A count is never negative, so -1 keeps "not counted" apart from a count of 0.
  dst[0] = out.total ? static_cast<double>(*out.total) : -1.0;
  dst[1] = out.by_score ? 0.0 : 1.0;
  double* p = dst + kPackedHeader;
  for (const auto& [value, global] : out.hits) {
    // A global address numbers the segments of all indexes in one sequence; to_multi splits it
    // into an index and a segment within that index. It must be the searcher that ran the search,
    // which is why SearchAsync captures one pointer in both closures.
    const MultiDocAddress a = searcher.to_multi(global);
    p[0] = value;
    p[1] = a.index;
    p[2] = a.segment_ord;
    p[3] = a.doc_id;
    p += kPackedPerHit;
  }
  // Has to follow the last write: in the WebAssembly build, figures written after this copy would
  // not reach JavaScript.
  SyncToJs(env, buffer, length * sizeof(double));
  return array;
}

// The search lane, or the inline one when an index runs inline.
AsyncLane SearchLane(const MultiSearcher& searcher) {
  // A single index with an inline executor decides the lane for the whole call, since one search
  // covers every index.
  for (const auto& s : searcher.searchers()) {
    if (s->index().executor().is_inline()) return AsyncLane::kInline;
  }
  return AsyncLane::kSearch;
}

// Blocks the JavaScript thread for the whole search. An error from any of the three steps is
// returned and then thrown by the callback wrapper.
JsResult<napi_value> Search(napi_env env, MultiSearcherPayload& self, CallArgs& args) {
  JS_ASSIGN(SearchRequest request, ToSearchRequest(env, args));
  JS_ASSIGN(MultiSearchOutcome out, RunSearch(*self.searcher, request));
  return NewPacked(env, *self.searcher, out);
}

// The request is converted before RunAsync is called, so bad arguments fail without a search being
// started. The first closure sees native values only, and the second, which receives an
// environment, builds the JavaScript result. Each holds its own share of the searcher, so neither
// depends on the receiver's payload.
JsResult<napi_value> SearchAsync(napi_env env, MultiSearcherPayload& self, CallArgs& args) {
  JS_ASSIGN(SearchRequest request, ToSearchRequest(env, args));
  return RunAsync<MultiSearchOutcome>(
      env, "quarnel.multiSearchAsync", {args.self(), args[0]},
      [searcher = self.searcher, request = std::move(request)]() { return RunSearch(*searcher, request); },
      [searcher = self.searcher](napi_env env, MultiSearchOutcome& out) { return NewPacked(env, *searcher, out); },
      SearchLane(*self.searcher));
}

// One schema is enough to render a document from any of the indexes, because they all share it.
JsResult<napi_value> Doc(napi_env env, MultiSearcherPayload& self, CallArgs& args) {
  JS_ASSIGN(MultiDocAddress address, ToMultiDocAddress(env, args[0]));
  ENGINE_ASSIGN(StoredDocument stored, self.searcher->doc(address));
  return StoredToJs(env, self.searcher->schema(), std::move(stored));
}

// One bad address fails the whole list before any document is read. A hole in the array reads as
// undefined and is refused as not being an object.
JsResult<std::vector<MultiDocAddress>> ToAddresses(napi_env env, napi_value v) {
  return ConvertArray<MultiDocAddress>(env, v, [env](napi_value item) { return ToMultiDocAddress(env, item); });
}

JsResult<napi_value> Docs(napi_env env, MultiSearcherPayload& self, CallArgs& args) {
  JS_ASSIGN(std::vector<MultiDocAddress> addresses, ToAddresses(env, args[0]));
  ENGINE_ASSIGN(std::vector<StoredDocument> docs, self.searcher->docs(addresses));
  return StoredListToJs(env, self.searcher->schema(), docs);
}

// The addresses are copied into native form before the call returns, so changing the JavaScript
// array afterwards does not affect the documents that are read.
JsResult<napi_value> DocsAsync(napi_env env, MultiSearcherPayload& self, CallArgs& args) {
  JS_ASSIGN(std::vector<MultiDocAddress> addresses, ToAddresses(env, args[0]));
  return RunAsync<std::vector<StoredDocument>>(
      env, "quarnel.multiDocsAsync", {args.self()},
      [searcher = self.searcher, addresses = std::move(addresses)]() -> JsResult<std::vector<StoredDocument>> {
        // On failure this macro returns a JsError, while the next statement returns a vector. The
        // closure therefore needs its declared return type; deduction would find two different
        // types.
        ENGINE_ASSIGN(std::vector<StoredDocument> docs, searcher->docs(addresses));
        return docs;
      },
      [searcher = self.searcher](napi_env env, std::vector<StoredDocument>& docs) {
        return StoredListToJs(env, searcher->schema(), docs);
      },
      SearchLane(*self.searcher));
}

// The value is converted against the shared schema for the named field, so the field name has to
// be read first. The result is a number up to 2^53 - 1 and a BigInt above that.
JsResult<napi_value> DocFreq(napi_env env, MultiSearcherPayload& self, CallArgs& args) {
  JS_ASSIGN(std::string field, ToString(env, args[0]));
  JS_ASSIGN(Term term, ConvertTerm(env, self.searcher->schema(), field, args[1]));
  ENGINE_ASSIGN(uint64_t n, self.searcher->doc_freq(term));
  return MakeExactUint64(env, n);
}

JsResult<napi_value> NumDocs(napi_env env, MultiSearcherPayload& self, CallArgs&) {
  return MakeExactUint64(env, self.searcher->num_docs());
}

JsResult<napi_value> NumSegments(napi_env env, MultiSearcherPayload& self, CallArgs&) {
  return MakeUint32(env, self.searcher->num_segments());
}

JsResult<napi_value> NumIndexes(napi_env env, MultiSearcherPayload& self, CallArgs&) {
  return MakeUint32(env, self.searcher->num_indexes());
}

// Query::explain works on global addresses, so the caller's index, segment and document are
// translated first. An address that to_global refuses ends the call before the query is touched.
JsResult<napi_value> Explain(napi_env env, MultiSearcherPayload& self, CallArgs& args) {
  JS_ASSIGN(QueryPayload * query, ToPayload<QueryPayload>(env, args[0]));
  JS_ASSIGN(MultiDocAddress address, ToMultiDocAddress(env, args[1]));
  ENGINE_ASSIGN(DocAddress global, self.searcher->to_global(address));
  ENGINE_ASSIGN(Explanation explanation, query->query->explain(*self.searcher, global));
  return NewExplanation(env, std::move(explanation));
}

// An aggregation checked on the JavaScript thread. The segments of every
// index feed one aggregation collector, whose merge combines their
// intermediate results exactly as for one index; only the merged
// intermediate result is turned into the final one.
struct AggregateRequest {
  // Shared ownership of the searcher and the query lets an asynchronous run finish even if the
  // JavaScript objects they came from are gone.
  std::shared_ptr<const MultiSearcher> searcher;
  std::shared_ptr<const Query> query;
  aggregation::Aggregations request;
};

// Malformed aggregation text is reported here as InvalidArg. The request is not yet compared with
// the schema: what the collector refuses on that ground appears later, from RunAggregateRequest,
// as an engine error.
JsResult<AggregateRequest> ToAggregateRequest(napi_env env, MultiSearcherPayload& self, CallArgs& args) {
  JS_ASSIGN(QueryPayload * query, ToPayload<QueryPayload>(env, args[0]));
  JS_ASSIGN(std::string text, AggregationText(env, args[1]));
  auto request = aggregation::ParseAggregations(text);
  if (!request.ok()) {
    return JsError::InvalidArg("Invalid aggregation JSON: " + JsonErrorText(request.error()));
  }
  return AggregateRequest{self.searcher, query->query, std::move(request).value()};
}

// Touches no JavaScript value and returns text, so the synchronous and the asynchronous forms can
// both use it, on whichever thread they run.
JsResult<std::string> RunAggregateRequest(const AggregateRequest& r) {
  ENGINE_ASSIGN(aggregation::AggregationCollector collector,
                aggregation::AggregationCollector::Create(r.request, r.searcher->schema()));
  ENGINE_ASSIGN(Fruit fruit, r.searcher->search(*r.query, collector));
  ENGINE_ASSIGN(aggregation::IntermediateAggs merged, fruit.take<aggregation::IntermediateAggs>());
  // Uses the collector's request, not r.request, because the collector completes its copy for the
  // schema and the merged results follow that completed form.
  ENGINE_ASSIGN(Json result, aggregation::ToResultJson(merged, collector.request(), collector.limits()));
  return result.dump();
}

// Both forms do the same work and differ only in the last step: `true` passes the result text
// through JSON.parse, `false` returns it as a string.
template <bool as_object>
JsResult<napi_value> Aggregate(napi_env env, MultiSearcherPayload& self, CallArgs& args) {
  JS_ASSIGN(AggregateRequest request, ToAggregateRequest(env, self, args));
  JS_ASSIGN(std::string json, RunAggregateRequest(request));
  if (as_object) return CallJson(env, "parse", MakeString(env, json));
  return MakeString(env, json);
}

template <bool as_object>
JsResult<napi_value> AggregateAsync(napi_env env, MultiSearcherPayload& self, CallArgs& args) {
  JS_ASSIGN(AggregateRequest request, ToAggregateRequest(env, self, args));
  return RunAsync<std::string>(
      env, as_object ? "quarnel.multiAggregateObjectAsync" : "quarnel.multiAggregateAsync",
      {args.self(), args[0]}, [request = std::move(request)]() { return RunAggregateRequest(request); },
      [](napi_env env, std::string& json) -> JsResult<napi_value> {
        // as_object is a template argument, so the closure can read it without capturing it.
        // Parsing creates JavaScript values and so belongs in this second closure, not in the one
        // that runs the search.
        if (as_object) return CallJson(env, "parse", MakeString(env, json));
        return MakeString(env, json);
      },
      SearchLane(*self.searcher));
}

// ---------------------------------------------------------------- shards in other processes

JsResult<std::vector<std::vector<uint8_t>>> ToByteList(napi_env env, napi_value v) {
  // Each item is copied, so the decoders that follow read memory the caller cannot change. One
  // item that is not a Uint8Array fails the whole list.
  return ConvertArray<std::vector<uint8_t>>(env, v, [env](napi_value item) { return ToBytes(env, item); });
}

// MultiSearcher.shardStatistics(searcher, query): the statistics the query
// reads from this shard, as bytes.
JsResult<napi_value> ShardStatistics(napi_env env, CallArgs& args) {
  JS_ASSIGN(SearcherPayload * searcher, ToPayload<SearcherPayload>(env, args[0]));
  JS_ASSIGN(QueryPayload * query, ToPayload<QueryPayload>(env, args[1]));
  // The statistics are those this query needs, so the bytes serve a search with the same query and
  // not some other one.
  ENGINE_ASSIGN(QueryStatistics stats, QueryStatisticsOf(*searcher->searcher, *query->query));
  return MakeUint8Array(env, stats.Encode());
}

// MultiSearcher.combineStatistics(list): the sum of shards' statistics.
JsResult<napi_value> CombineStatistics(napi_env env, CallArgs& args) {
  JS_ASSIGN(std::vector<std::vector<uint8_t>> list, ToByteList(env, args[0]));
  // The sum starts out empty, so an empty list yields encoded empty statistics, not an error.
  // Bytes that cannot be decoded end the call with nothing returned.
  QueryStatistics sum;
  for (const auto& bytes : list) {
    ENGINE_ASSIGN(QueryStatistics s, QueryStatistics::Decode(bytes));
    sum.add(s);
  }
  return MakeUint8Array(env, sum.Encode());
}

// MultiSearcher.shardSearch(searcher, query, statistics, limit?, offset?,
// count?): this shard's best limit + offset hits scored with the combined
// statistics, and its count, as bytes.
JsResult<napi_value> ShardSearchFn(napi_env env, CallArgs& args) {
  JS_ASSIGN(SearcherPayload * searcher, ToPayload<SearcherPayload>(env, args[0]));
  JS_ASSIGN(QueryPayload * query, ToPayload<QueryPayload>(env, args[1]));
  JS_ASSIGN(std::vector<uint8_t> bytes, ToBytes(env, args[2]));
  // These defaults apply when an argument is undefined or null. mergeShardResults has the same
  // ones for limit and offset, so leaving them out of both calls keeps the two in step.
  uint32_t limit = 10, offset = 0;
  bool count = true;
  if (!args.absent(3)) {
    // The braces are required: JS_ASSIGN expands to several statements, and without them the `if`
    // would cover only the first.
    JS_ASSIGN(limit, ToCount(env, args[3], "limit"));
  }
  if (!args.absent(4)) {
    JS_ASSIGN(offset, ToCount(env, args[4], "offset"));
  }
  if (!args.absent(5)) {
    JS_ASSIGN(count, ToBool(env, args[5]));
  }
  if (limit == 0) return JsError::InvalidArg("Limit must be strictly greater than 0.");
  // Adds in 64 bits because a 32-bit sum would wrap: limit 4294967295 with offset 1 would become 0
  // and pass. Here it is 4294967296 and is refused. The 32-bit sum passed to ShardSearch below can
  // then no longer overflow.
  if (uint64_t{limit} + offset > UINT32_MAX) return JsError::InvalidArg("`limit` + `offset` must be below 2^32");
  ENGINE_ASSIGN(QueryStatistics stats, QueryStatistics::Decode(bytes));
  // Skips nothing for the offset, since one shard may hold all the leading hits. With limit 10 and
  // offset 20 each shard gives its best 30, and the merge drops the first 20 of the combined
  // ranking. If each shard dropped 20 of its own, hits belonging to the page would be lost.
  ENGINE_ASSIGN(ShardHits hits, ShardSearch(*searcher->searcher, *query->query, stats, limit + offset, count));
  return MakeUint8Array(env, hits.Encode());
}

// MultiSearcher.mergeShardResults(list, limit?, offset?): the final page, as
// MultiSearcher.search gives it (a hit's index is its shard's position in
// the list).
JsResult<napi_value> MergeShardResults(napi_env env, CallArgs& args) {
  JS_ASSIGN(std::vector<std::vector<uint8_t>> list, ToByteList(env, args[0]));
  // The page should not reach past the limit + offset the shards were asked for. A larger one
  // could lack hits that a shard found but did not send.
  uint32_t limit = 10, offset = 0;
  if (!args.absent(1)) {
    JS_ASSIGN(limit, ToCount(env, args[1], "limit"));
  }
  if (!args.absent(2)) {
    JS_ASSIGN(offset, ToCount(env, args[2], "offset"));
  }
  std::vector<ShardHits> shards;
  for (const auto& bytes : list) {
    ENGINE_ASSIGN(ShardHits h, ShardHits::Decode(bytes));
    // Every shard is added, even one without hits, because its position in this vector becomes the
    // `index` of its hits.
    shards.push_back(std::move(h));
  }
  const MergedHits merged = MergeShardHits(shards, limit, offset);
  // {hits: [{score, docAddress: {index, segmentOrd, doc}}], count}: a page
  // of hits, built here property by property.
  auto object = [env]() -> JsResult<napi_value> {
    napi_value o;
    // Returns the failure as a JsResult so that JS_ASSIGN can leave the function at the first
    // object that cannot be created.
    const napi_status s = napi_create_object(env, &o);
    if (s != napi_ok) return JsError::FromStatus(s, "Failed to create an object");
    return o;
  };
  // Hands back the object it was given, because JS_ASSIGN needs a value to assign; the assignments
  // below store the same handle again. A nullptr from a failed value helper is refused by the
  // property call, so it also ends up as an error here.
  auto set = [env](napi_value o, const char* key, napi_value v) -> JsResult<napi_value> {
    const napi_status s = napi_set_named_property(env, o, key, v);
    if (s != napi_ok) return JsError::FromStatus(s, "Failed to set a property");
    return o;
  };
  std::vector<napi_value> hits;
  for (const MergedHit& h : merged.hits) {
    JS_ASSIGN(napi_value address, object());
    JS_ASSIGN(address, set(address, "index", MakeUint32(env, h.shard)));
    JS_ASSIGN(address, set(address, "segmentOrd", MakeUint32(env, h.address.segment_ord)));
    JS_ASSIGN(address, set(address, "doc", MakeUint32(env, h.address.doc_id)));
    JS_ASSIGN(napi_value hit, object());
    JS_ASSIGN(hit, set(hit, "score", MakeDouble(env, static_cast<double>(h.score))));
    JS_ASSIGN(hit, set(hit, "docAddress", address));
    hits.push_back(hit);
  }
  JS_ASSIGN(napi_value result, object());
  JS_ASSIGN(napi_value hit_list, MakeArray(env, hits));
  JS_ASSIGN(result, set(result, "hits", hit_list));
  // Without a total the `count` key is left out altogether, not set to null or -1.
  if (merged.count) {
    JS_ASSIGN(result, set(result, "count", MakeExactUint64(env, *merged.count)));
  }
  return result;
}

// Parses the request for the static shard members, which have no MultiSearcher to put in an
// AggregateRequest. The error text matches the one the instance members give.
JsResult<aggregation::Aggregations> ToAggregations(napi_env env, napi_value value) {
  JS_ASSIGN(std::string text, AggregationText(env, value));
  auto request = aggregation::ParseAggregations(text);
  if (!request.ok()) return JsError::InvalidArg("Invalid aggregation JSON: " + JsonErrorText(request.error()));
  return std::move(request).value();
}

// MultiSearcher.shardAggregate(searcher, query, aggJson): this shard's
// intermediate aggregation results (merged over its segments), as bytes.
JsResult<napi_value> ShardAggregate(napi_env env, CallArgs& args) {
  JS_ASSIGN(SearcherPayload * searcher, ToPayload<SearcherPayload>(env, args[0]));
  JS_ASSIGN(QueryPayload * query, ToPayload<QueryPayload>(env, args[1]));
  JS_ASSIGN(aggregation::Aggregations request, ToAggregations(env, args[2]));
  ENGINE_ASSIGN(aggregation::AggregationCollector collector,
                aggregation::AggregationCollector::Create(std::move(request), searcher->searcher->schema()));
  ENGINE_ASSIGN(Fruit fruit, searcher->searcher->search(*query->query, collector));
  ENGINE_ASSIGN(aggregation::IntermediateAggs partial, fruit.take<aggregation::IntermediateAggs>());
  // Stops before ToResultJson, because finished figures cannot be merged. Averages of 10 over one
  // document and 20 over three combine to 70 / 4 = 17.5, not to the 15 their finished values would
  // suggest.
  return MakeUint8Array(env, aggregation::EncodeIntermediate(partial));
}

// MultiSearcher.mergeShardAggregations(schema, aggJson, list): the shards'
// intermediate results merged and finished, as aggregateObject gives them.
// The request is completed for the schema as the shards' collectors
// completed it.
JsResult<napi_value> MergeShardAggregations(napi_env env, CallArgs& args) {
  JS_ASSIGN(SchemaPayload * schema, ToPayload<SchemaPayload>(env, args[0]));
  JS_ASSIGN(aggregation::Aggregations parsed, ToAggregations(env, args[1]));
  JS_ASSIGN(std::vector<std::vector<uint8_t>> list, ToByteList(env, args[2]));
  // No search runs on this collector; it is created only for the completed request it holds.
  ENGINE_ASSIGN(aggregation::AggregationCollector collector,
                aggregation::AggregationCollector::Create(std::move(parsed), *schema->schema));
  // A reference into `collector`, which therefore has to stay alive until the result has been
  // rendered.
  const aggregation::Aggregations& request = collector.request();
  // Starting from the empty results of the request gives an empty list the answer for no
  // documents, and gives the first shard something of the right shape to merge into.
  aggregation::IntermediateAggs merged = aggregation::EmptyResults(request);
  for (const auto& bytes : list) {
    ENGINE_ASSIGN(aggregation::IntermediateAggs partial, aggregation::DecodeIntermediate(bytes));
    // The request guides how the partial results are combined, so it has to be the same
    // aggregation the shards ran. The first failure ends the call, and the partly merged results
    // are dropped.
    const Status s = aggregation::Merge(merged, std::move(partial), request);
    if (!s.ok()) return JsError::FromEngine(s.error());
  }
  ENGINE_ASSIGN(Json result, aggregation::ToResultJson(merged, request, aggregation::AggregationLimits()));
  return CallJson(env, "parse", MakeString(env, result.dump()));
}

// The last template argument of each callback is the number of arguments fetched, with missing
// ones filled in as undefined. CallArgs does not check its index, so this number must cover the
// highest one the function reads: ShardSearchFn reads args[5] and so needs 6. Raise it whenever a
// member gains a parameter.
ClassDef MakeMultiSearcherClass() {
  using P = MultiSearcherPayload;
  return {&kMultiSearcherClass,
          ConstructorCallback<P, Construct, 1>,
          {
              {"aggregate", MemberDef::kMethod, InstanceCallback<P, Aggregate<false>, 2>},
              {"aggregateAsync", MemberDef::kMethod, AsyncInstanceCallback<P, AggregateAsync<false>, 2>},
              {"aggregateObject", MemberDef::kMethod, InstanceCallback<P, Aggregate<true>, 2>},
              {"aggregateObjectAsync", MemberDef::kMethod, AsyncInstanceCallback<P, AggregateAsync<true>, 2>},
              {"doc", MemberDef::kMethod, InstanceCallback<P, Doc, 1>},
              {"docs", MemberDef::kMethod, InstanceCallback<P, Docs, 1>},
              {"docsAsync", MemberDef::kMethod, AsyncInstanceCallback<P, DocsAsync, 1>},
              {"docFreq", MemberDef::kMethod, InstanceCallback<P, DocFreq, 2>},
              {"explain", MemberDef::kMethod, InstanceCallback<P, Explain, 2>},
              {"search", MemberDef::kMethod, InstanceCallback<P, Search, 6>},
              {"searchAsync", MemberDef::kMethod, AsyncInstanceCallback<P, SearchAsync, 6>},
              {"numDocs", MemberDef::kGetter, InstanceCallback<P, NumDocs, 0>},
              {"numSegments", MemberDef::kGetter, InstanceCallback<P, NumSegments, 0>},
              {"numIndexes", MemberDef::kGetter, InstanceCallback<P, NumIndexes, 0>},
              {"shardStatistics", MemberDef::kStatic, StaticCallback<ShardStatistics, 2>},
              {"combineStatistics", MemberDef::kStatic, StaticCallback<CombineStatistics, 1>},
              {"shardSearch", MemberDef::kStatic, StaticCallback<ShardSearchFn, 6>},
              {"mergeShardResults", MemberDef::kStatic, StaticCallback<MergeShardResults, 3>},
              {"shardAggregate", MemberDef::kStatic, StaticCallback<ShardAggregate, 3>},
              {"mergeShardAggregations", MemberDef::kStatic, StaticCallback<MergeShardAggregations, 3>},
          }};
}

// Nothing else here refers to MakeMultiSearcherClass, so without this registration the class would
// not be defined when the module loads.
QUARNEL_REGISTER_CLASS(MakeMultiSearcherClass);

}  // namespace
}  // namespace quarnel::js
