// Searcher.page and pageAsync: the options are converted and checked on the
// JavaScript thread; parsing, the search (top hits, count and aggregations in
// one pass), the stored documents and the snippets run in RunPage, on the
// libuv pool for pageAsync; only the result objects are made on settling.
#include "page.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "aggregation/agg_collector.h"
#include "aggregation/intermediate.h"
#include "async.h"
#include "query.h"
#include "query/query_parser/query_parser.h"
#include "snippet.h"
#include "snippet/snippet_generator.h"

namespace quarnel::js {

namespace {

// Conversion fills a PageRequest, RunPage turns it into a PageOutcome, and PageToJs turns that
// into a five-element array. Page runs the three steps in a row, while PageAsync hands the last
// two to RunAsync as callbacks. RunPage writes the parsed query back into the request, because the
// search and the snippet generators both read it from there. Hit order ties the parts together:
// documents follow the hits, and the flat snippet list follows hits and then snippet requests.
struct SnippetRequest {
  Field field;
  std::string name;
  uint32_t max_num_chars;
};

// A page's arguments, converted and checked on the JavaScript thread.
struct PageRequest {
  // Shared ownership, so the searcher lives as long as the request, which for pageAsync outlasts
  // the call.
  std::shared_ptr<const Searcher> searcher;
  // Always set once converted; its query is null while `text` waits to be parsed.
  std::optional<SearchRequest> search;
  // Set only when the first argument is a string; a Query object fills the query of `search`
  // directly instead.
  std::optional<std::string> text;
  std::vector<Field> default_fields;
  // The stored fields to return; none: every stored field.
  std::optional<std::vector<Field>> fields;
  // In the order of the option object's entries, which also fixes the order of the returned names
  // and of each hit's snippets.
  std::vector<SnippetRequest> snippets;
  // Stays here during the search, which gets a copy: its request and limits are needed again to
  // render the merged result.
  std::optional<aggregation::AggregationCollector> aggs;
};

// What the page found, before conversion to JavaScript values.
struct PageOutcome {
  SearchOutcome search;
  // False only when the caller passes an empty `fields` list. The documents may still be loaded
  // then, to make snippets from, but PageToJs returns null for them.
  bool with_docs = false;
  std::vector<StoredDocument> docs;          // one per hit when with_docs
  // With n snippet fields, hit h and field k are at h * n + k: for two fields, the third hit's
  // second snippet is at 2 * 2 + 1 = 5.
  std::vector<Snippet> snippets;             // hit by hit, field by field
  std::optional<std::string> aggs_json;
};

JsResult<Field> NamedField(const Schema& schema, const std::string& name) {
  const std::optional<Field> field = schema.find_field(name);
  if (!field) return JsError::InvalidArg("Field `" + name + "` is not defined in the schema.");
  return *field;
}

JsResult<std::vector<std::string>> ToNames(napi_env env, napi_value v) {
  return ConvertArray<std::string>(env, v, [env](napi_value item) { return ToString(env, item); });
}

// Options are read in a fixed order and the first failure returns, so when several are wrong the
// one read earliest decides the error. A limit refused by TopDocs is reported after all the
// others.
JsResult<PageRequest> ToPageRequest(napi_env env, SearcherPayload& self, CallArgs& args) {
  PageRequest r;
  r.searcher = self.searcher;
  std::shared_ptr<const Query> query;
  bool count = true;
  // Tells an empty `defaultFields` list from an absent one: the empty list leaves the parser
  // without default fields, the absent one selects the indexed fields.
  bool default_fields_given = false;
  std::optional<std::string> order_by;
  Order order = Order::kDesc;
  const Schema& schema = self.searcher->schema();

  napi_valuetype query_type;
  napi_typeof(env, args[0], &query_type);
  // Only a primitive string counts as query text; a String object has type object and takes the
  // payload branch.
  if (query_type == napi_string) {
    JS_ASSIGN(r.text, ToString(env, args[0]));
  } else {
    JS_ASSIGN(QueryPayload * payload, ToPayload<QueryPayload>(env, args[0]));
    query = payload->query;
  }

  uint32_t limit = 10;
  uint32_t offset = 0;
  if (!args.absent(1)) {
    napi_valuetype t;
    napi_typeof(env, args[1], &t);
    // Arrays pass this test, since their type is object too; functions, strings and numbers do
    // not.
    if (t != napi_object) {
      return JsError::FromStatus(napi_object_expected, "Failed to convert JavaScript value `" +
                                                           RenderValue(env, args[1]) + "` into page options");
    }
    OptionsReader o(env, args[1], "PageOptions");
    auto count_key = [&](const char* key, uint32_t fallback) -> JsResult<uint32_t> {
      JS_ASSIGN(std::optional<napi_value> raw, o.Raw(key));
      if (!raw || IsAbsent(env, *raw)) return fallback;
      return ToCount(env, *raw, key);
    };
    JS_ASSIGN(limit, count_key("limit", limit));
    JS_ASSIGN(offset, count_key("offset", offset));
    JS_ASSIGN(std::optional<bool> count_option, o.Bool("count"));
    if (count_option) count = *count_option;
    JS_ASSIGN(std::optional<napi_value> order_by_option, o.Raw("orderBy"));
    if (order_by_option && !IsAbsent(env, *order_by_option)) {
      JS_ASSIGN(std::string name, ToString(env, *order_by_option));
      order_by = std::move(name);
    }
    JS_ASSIGN(std::optional<napi_value> order_option, o.Raw("order"));
    if (order_option && !IsAbsent(env, *order_option)) {
      JS_ASSIGN(int32_t v, ToEnum(env, *order_option, "Order", {0, 1}));
      order = v == 0 ? Order::kAsc : Order::kDesc;
    }
    JS_ASSIGN(std::optional<napi_value> fields, o.Raw("fields"));
    if (fields && !IsAbsent(env, *fields)) {
      JS_ASSIGN(std::vector<std::string> names, ToNames(env, *fields));
      std::vector<Field> list;
      for (const std::string& name : names) {
        JS_ASSIGN(Field f, NamedField(schema, name));
        list.push_back(f);
      }
      // Set even when the list is empty: `fields: []` means no documents, whereas an absent option
      // means whole documents.
      r.fields = std::move(list);
    }
    JS_ASSIGN(std::optional<napi_value> snippets, o.Raw("snippets"));
    if (snippets && !IsAbsent(env, *snippets)) {
      JS_ASSIGN(auto entries, OwnEntries(env, *snippets));
      for (auto& [name, value] : entries) {
        JS_ASSIGN(Field f, NamedField(schema, name));
        JS_ASSIGN(uint32_t max_chars, ToCount(env, value, "maxChars"));
        // The entry's key is the field and its value the length, so {body: 150} asks for snippets
        // of `body` with 150 as the maximum. The lookup above must come before the name is moved.
        r.snippets.push_back({f, std::move(name), max_chars});
      }
    }
    JS_ASSIGN(std::optional<napi_value> aggs, o.Raw("aggs"));
    if (aggs && !IsAbsent(env, *aggs)) {
      JS_ASSIGN(std::string text, AggregationText(env, *aggs));
      auto request = aggregation::ParseAggregations(text);
      if (!request.ok()) return JsError::InvalidArg("Invalid aggregation JSON: " + JsonErrorText(request.error()));
      // Creating the collector here checks the aggregations against the schema before any search
      // starts or is queued.
      ENGINE_ASSIGN(auto collector, aggregation::AggregationCollector::Create(std::move(request).value(), schema));
      r.aggs.emplace(std::move(collector));
    }
    JS_ASSIGN(std::optional<napi_value> default_fields, o.Raw("defaultFields"));
    if (default_fields && !IsAbsent(env, *default_fields)) {
      JS_ASSIGN(std::vector<std::string> names, ToNames(env, *default_fields));
      default_fields_given = true;
      for (const std::string& name : names) {
        JS_ASSIGN(Field f, NamedField(schema, name));
        if (!schema.entry(f).type.is_indexed()) {
          return JsError::InvalidArg("Field `" + name + "` is not set as indexed in the schema.");
        }
        r.default_fields.push_back(f);
      }
    }
  }
  if (!default_fields_given) {
    // As Index.parseQuery without default field names: every indexed field.
    for (Field f = 0; f < schema.num_fields(); ++f) {
      if (schema.entry(f).type.is_indexed()) r.default_fields.push_back(f);
    }
  }
  auto top_docs = TopDocs::WithLimit(limit);
  if (!top_docs.ok()) return JsError::InvalidArg(top_docs.error().detail());
  // For query text the query moved in here is still null; RunPage must set it before searching.
  r.search.emplace(SearchRequest{std::move(query), top_docs->and_offset(offset), count, std::move(order_by), order});
  return r;
}

// Keeps only the values of `fields` (in stored order).
void KeepFields(StoredDocument& doc, const std::vector<Field>& fields) {
  std::erase_if(doc, [&](const StoredFieldValue& fv) {
    return std::find(fields.begin(), fields.end(), fv.field) == fields.end();
  });
}

// Exactly the order of the hits, which documents and snippets inherit. When `scored` is empty,
// `keyed` is read without a test, so the search must have filled one of them.
std::vector<DocAddress> HitAddresses(const SearchOutcome& out) {
  std::vector<DocAddress> addresses;
  if (out.scored) {
    for (const auto& hit : *out.scored) addresses.push_back(hit.second);
  } else {
    for (const auto& hit : *out.keyed) addresses.push_back(hit.second);
  }
  return addresses;
}

// The page's work; touches no JavaScript value, so it may run on any thread.
JsResult<PageOutcome> RunPage(PageRequest& r) {
  const Searcher& searcher = *r.searcher;
  if (r.text) {
    QueryParser parser(searcher.schema_ptr(), r.default_fields, searcher.index().tokenizers());
    ParsedQuery parsed = parser.parse_query(*r.text);
    if (!parsed.ok()) return JsError::FromEngine(Error::QueryParser(parsed.error->message()));
    // Stored in the request rather than in a local, as both RunSearch and the snippet generators
    // below read it there.
    r.search->query = std::shared_ptr<const Query>(std::move(parsed.query));
  }

  PageOutcome out;
  std::unique_ptr<Collector> aggs;
  // A copy, because RunSearch takes ownership of the collector it is given.
  if (r.aggs) aggs = std::make_unique<aggregation::AggregationCollector>(*r.aggs);
  JS_ASSIGN(out.search, RunSearch(searcher, *r.search, std::move(aggs)));
  if (r.aggs) {
    ENGINE_ASSIGN(aggregation::IntermediateAggs merged, out.search.extra.take<aggregation::IntermediateAggs>());
    ENGINE_ASSIGN(Json json, aggregation::ToResultJson(merged, r.aggs->request(), r.aggs->limits()));
    // Kept as text, since a JavaScript object cannot be made here; PageToJs parses it.
    out.aggs_json = json.dump();
  }

  const std::vector<DocAddress> addresses = HitAddresses(out.search);
  out.with_docs = !r.fields || !r.fields->empty();
  // With `fields: []` and no snippets the document store is not read at all.
  if (!out.with_docs && r.snippets.empty()) return out;
  ENGINE_ASSIGN(out.docs, searcher.docs(addresses));

  out.snippets.reserve(addresses.size() * r.snippets.size());
  std::vector<SnippetGenerator> generators;
  generators.reserve(r.snippets.size());
  for (const SnippetRequest& s : r.snippets) {
    // One generator per field, built once and reused for every hit.
    ENGINE_ASSIGN(SnippetGenerator g, SnippetGenerator::Create(searcher, *r.search->query, s.field));
    g.set_max_num_chars(s.max_num_chars);
    generators.push_back(std::move(g));
  }
  for (const StoredDocument& doc : out.docs) {
    for (SnippetGenerator& g : generators) out.snippets.push_back(g.snippet_from_doc(doc));
  }
  // Trimming must follow the snippets: with `fields: ["title"]` and a snippet on `body`, doing it
  // earlier would remove the text the snippet is cut from.
  if (r.fields) {
    for (StoredDocument& doc : out.docs) KeepFields(doc, *r.fields);
  }
  return out;
}

// Moves the snippets out of `out`, so an outcome can be converted only once.
JsResult<napi_value> PageToJs(napi_env env, const PageRequest& r, PageOutcome& out) {
  JS_ASSIGN(napi_value search, SearchOutcomeToJs(env, out.search));
  napi_value docs = nullptr;
  if (out.with_docs) {
    JS_ASSIGN(docs, StoredListToJs(env, r.searcher->schema(), out.docs));
  } else {
    JS_ASSIGN(docs, Null(env));
  }
  napi_value names = nullptr;
  napi_value snippets = nullptr;
  // Tests the request and not the results: a search without hits still returns the field names,
  // with an empty snippet list instead of null.
  if (r.snippets.empty()) {
    JS_ASSIGN(names, Null(env));
    JS_ASSIGN(snippets, Null(env));
  } else {
    std::vector<napi_value> items;
    for (const SnippetRequest& s : r.snippets) items.push_back(MakeString(env, s.name));
    JS_ASSIGN(names, MakeArray(env, items));
    items.clear();
    for (Snippet& s : out.snippets) {
      JS_ASSIGN(napi_value snippet, NewSnippet(env, std::move(s)));
      items.push_back(snippet);
    }
    JS_ASSIGN(snippets, MakeArray(env, items));
  }
  napi_value aggs = Undefined(env);
  if (out.aggs_json) {
    JS_ASSIGN(aggs, CallJson(env, "parse", MakeString(env, *out.aggs_json)));
  }
  return MakeArray(env, {search, docs, names, snippets, aggs});
}

}  // namespace

JsResult<napi_value> Page(napi_env env, SearcherPayload& self, CallArgs& args) {
  JS_ASSIGN(PageRequest request, ToPageRequest(env, self, args));
  JS_ASSIGN(PageOutcome out, RunPage(request));
  return PageToJs(env, request, out);
}

JsResult<napi_value> PageAsync(napi_env env, SearcherPayload& self, CallArgs& args) {
  JS_ASSIGN(PageRequest request, ToPageRequest(env, self, args));
  // Shared by both callbacks, as the request must outlive this call and the settling step reads
  // what the work step was given.
  auto shared = std::make_shared<PageRequest>(std::move(request));
  return RunAsync<PageOutcome>(
      env, "quarnel.pageAsync", {args.self(), args[0]}, [shared]() { return RunPage(*shared); },
      [shared](napi_env env, PageOutcome& out) { return PageToJs(env, *shared, out); }, LaneFor(self.searcher->index().executor(), AsyncLane::kSearch));
}

}  // namespace quarnel::js
