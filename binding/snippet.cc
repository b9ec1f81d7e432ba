// Snippet and SnippetGenerator classes: highlighted passages of a stored
// text field for a query.
#include "snippet.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "async.h"
#include "document.h"
#include "lib.h"
#include "multi_searcher.h"
#include "query.h"
#include "schema.h"
#include "searcher.h"

namespace quarnel::js {

// Turns a query and one text field into highlighted passages and exposes them to JavaScript. A
// generator is built from a searcher or a MultiSearcher, a query, a schema and a field name, and
// keeps a shared hold on the searcher it came from. It then makes snippets from a Document's own
// values or from a stored document read by address, either directly or on the thread pool. Each
// result is wrapped as a Snippet object, whose methods read the finished engine snippet without
// going back to the generator or the index.
const ClassInfo kSnippetClass = MakeClassInfo("Snippet");
const ClassInfo kSnippetGeneratorClass = MakeClassInfo("SnippetGenerator");

JsResult<napi_value> NewSnippet(napi_env env, Snippet snippet) {
  return NewInstance(env, std::make_unique<SnippetPayload>(SnippetPayload{std::move(snippet)}));
}

namespace {

// ---------------------------------------------------------------- Snippet

JsResult<napi_value> Fragment(napi_env env, SnippetPayload& self, CallArgs&) {
  return MakeString(env, self.snippet.fragment());
}

// Shared by highlighted and highlightedIndices, which differ in the unit of the offsets they pass
// in. The order of the ranges is kept, and an empty list gives an empty array.
JsResult<napi_value> RangesToJs(napi_env env, const std::vector<HighlightRange>& ranges) {
  std::vector<napi_value> items;
  items.reserve(ranges.size());
  for (const HighlightRange& r : ranges) {
    napi_value obj;
    napi_status s = napi_create_object(env, &obj);
    if (s != napi_ok) return JsError::FromStatus(s, "Failed to create an object");
    napi_set_named_property(env, obj, "start", MakeUint32(env, static_cast<uint32_t>(r.start)));
    napi_set_named_property(env, obj, "end", MakeUint32(env, static_cast<uint32_t>(r.end)));
    items.push_back(obj);
  }
  return MakeArray(env, items);
}

// These offsets count UTF-8 bytes of the fragment, so they match JavaScript string indices just as
// long as the text before them is ASCII. In "a😀b" the "b" is the range 5 to 6 here, but 3 to 4
// from highlightedIndices.
JsResult<napi_value> Highlighted(napi_env env, SnippetPayload& self, CallArgs&) {
  return RangesToJs(env, self.snippet.highlighted());
}

// The ranges as indices into the JavaScript string fragment() (UTF-16 code
// units): a character of four UTF-8 bytes is two code units, every other
// character one.
JsResult<napi_value> HighlightedIndices(napi_env env, SnippetPayload& self, CallArgs&) {
  const std::string& text = self.snippet.fragment();
  // Maps each byte offset to a code unit index. The extra slot is for a range that ends exactly at
  // the end of the text, whose end offset equals text.size().
  std::vector<uint32_t> units(text.size() + 1, 0);
  uint32_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Stored before the count moves on, so a character's first byte maps to the index where that
    // character starts. For "a😀b" (6 bytes) the table is 0, 1, 3, 3, 3, 3, 4.
    units[i] = count;
    const auto b = static_cast<unsigned char>(text[i]);
    // Continuation bytes (10xxxxxx) add nothing. A lead byte from 0xF0 up starts a four-byte
    // character, which JavaScript stores as a surrogate pair.
    if ((b & 0xC0) != 0x80) count += b >= 0xF0 ? 2 : 1;
  }
  units[text.size()] = count;
  std::vector<HighlightRange> converted;
  converted.reserve(self.snippet.highlighted().size());
  for (const HighlightRange& r : self.snippet.highlighted()) {
    // Clamping keeps the lookup inside the table: an offset past the end of the text maps to the
    // string's full length.
    converted.push_back({units[std::min(r.start, text.size())], units[std::min(r.end, text.size())]});
  }
  return RangesToJs(env, converted);
}

JsResult<napi_value> ToHtml(napi_env env, SnippetPayload& self, CallArgs&) {
  return MakeString(env, self.snippet.to_html());
}

ClassDef MakeSnippetClass() {
  using P = SnippetPayload;
  return {&kSnippetClass,
          nullptr,
          {
              {"fragment", MemberDef::kMethod, InstanceCallback<P, Fragment, 0>},
              {"highlighted", MemberDef::kMethod, InstanceCallback<P, Highlighted, 0>},
              {"toHtml", MemberDef::kMethod, InstanceCallback<P, ToHtml, 0>},
              {"highlightedIndices", MemberDef::kMethod, InstanceCallback<P, HighlightedIndices, 0>},
          }};
}

QUARNEL_REGISTER_CLASS(MakeSnippetClass);

// ---------------------------------------------------------------- SnippetGenerator

// A generator over a MultiSearcher: term weights from the statistics of all
// its indexes, the analyzers of the first.
JsResult<napi_value> CreateForMulti(napi_env env, MultiSearcherPayload& multi, CallArgs& args) {
  JS_ASSIGN(QueryPayload * query, ToPayload<QueryPayload>(env, args[1]));
  JS_ASSIGN(SchemaPayload * schema, ToPayload<SchemaPayload>(env, args[2]));
  JS_ASSIGN(std::string field_name, ToString(env, args[3]));
  // The name is resolved in the schema passed as an argument, and an unknown name is reported
  // before a generator is built.
  const std::optional<Field> field = schema->schema->find_field(field_name);
  if (!field) return JsError::Generic("field not found");
  const MultiSearcher& searcher = *multi.searcher;
  // Taking the analyzers from front() relies on the MultiSearcher holding at least one searcher.
  ENGINE_ASSIGN(SnippetGenerator generator,
                SnippetGenerator::Create(searcher, *query->query, *field,
                                         searcher.searchers().front()->index().tokenizers()));
  // Here the multi pointer is set and the plain searcher is null; Create does the reverse.
  // SnippetFromAddress tells the two kinds of generator apart by this.
  return NewInstance(env, std::make_unique<SnippetGeneratorPayload>(SnippetGeneratorPayload{
                              std::move(generator), std::move(field_name), nullptr, multi.searcher}));
}

JsResult<napi_value> Create(napi_env env, CallArgs& args) {
  // A null result is no error here: the argument then goes through the Searcher conversion below,
  // which reports a value that is neither kind.
  if (MultiSearcherPayload* multi = AsMultiSearcher(env, args[0])) return CreateForMulti(env, *multi, args);
  JS_ASSIGN(SearcherPayload * searcher, ToPayload<SearcherPayload>(env, args[0]));
  JS_ASSIGN(QueryPayload * query, ToPayload<QueryPayload>(env, args[1]));
  JS_ASSIGN(SchemaPayload * schema, ToPayload<SchemaPayload>(env, args[2]));
  JS_ASSIGN(std::string field_name, ToString(env, args[3]));
  const std::optional<Field> field = schema->schema->find_field(field_name);
  if (!field) return JsError::Generic("field not found");
  ENGINE_ASSIGN(SnippetGenerator generator,
                SnippetGenerator::Create(*searcher->searcher, *query->query, *field));
  // Copying the shared pointer keeps the snapshot open for this generator even after the
  // JavaScript Searcher has been collected and SweepSearchers has reset that object's payload.
  return NewInstance(env, std::make_unique<SnippetGeneratorPayload>(SnippetGeneratorPayload{
                              std::move(generator), std::move(field_name), searcher->searcher, nullptr}));
}

JsResult<napi_value> SetMaxNumChars(napi_env env, SnippetGeneratorPayload& self, CallArgs& args) {
  JS_ASSIGN(uint32_t n, ToUint32(env, args[0]));
  // The uint32 conversion takes any number modulo 2^32 (2^32 and Infinity
  // give 0, -1 no limit, 1.5 gives 1): only an integer from 0 to 2^32 - 1
  // is taken.
  JS_ASSIGN(n, ToCount(env, args[0], "maxNumChars"));
  self.generator.set_max_num_chars(n);
  return Undefined(env);
}

JsResult<napi_value> SnippetFromDoc(napi_env env, SnippetGeneratorPayload& self, CallArgs& args) {
  JS_ASSIGN(DocumentPayload * doc, ToPayload<DocumentPayload>(env, args[0]));
  auto it = doc->fields.find(self.field_name);
  // A Document without the field gives an empty Snippet rather than an error.
  if (it == doc->fields.end()) return NewSnippet(env, Snippet());
  return NewSnippet(env, self.generator.snippet_from_values(it->second));
}

// Beyond snippetFromDoc: the stored document at an address of the searcher
// the generator was created from.
JsResult<napi_value> SnippetFromAddress(napi_env env, SnippetGeneratorPayload& self, CallArgs& args) {
  // Must come before the plain path, because self.searcher is null for such a generator. The
  // address also has a different form, converted by ToMultiDocAddress.
  if (self.multi) {
    JS_ASSIGN(MultiDocAddress address, ToMultiDocAddress(env, args[0]));
    ENGINE_ASSIGN(StoredDocument stored, self.multi->doc(address));
    return NewSnippet(env, self.generator.snippet_from_doc(stored));
  }
  JS_ASSIGN(DocAddress address, ToDocAddress(env, args[0]));
  ENGINE_ASSIGN(StoredDocument stored, self.searcher->doc(address.segment_ord, address.doc_id));
  return NewSnippet(env, self.generator.snippet_from_doc(stored));
}

// What a snippet is made from: the field's values copied from a Document, or
// the address of a stored document of the generator's searcher.
struct SnippetSource {
  // Whether this is set decides the source: an empty vector means a Document without the field,
  // while nullopt means the document is read by address.
  std::optional<std::vector<OwnedValue>> values;
  DocAddress address{0, 0};
};

// Runs on the JavaScript thread. The values are copied so that the pool thread needs neither the
// Document nor its payload, and later changes to the Document do not reach a pending call.
JsResult<SnippetSource> ToSnippetSource(napi_env env, const SnippetGeneratorPayload& self, napi_value v) {
  if (DocumentPayload* doc = static_cast<DocumentPayload*>(UnwrapTagged(env, v, kDocumentClass))) {
    auto it = doc->fields.find(self.field_name);
    return SnippetSource{it == doc->fields.end() ? std::vector<OwnedValue>() : it->second, {0, 0}};
  }
  JS_ASSIGN(DocAddress address, ToDocAddress(env, v));
  return SnippetSource{std::nullopt, address};
}

// Snippets of the sources with a copy of the generator (so that calls may run
// together, and setMaxNumChars afterwards does not reach a pending one);
// stored documents are read in one batch.
JsResult<std::vector<Snippet>> MakeSnippets(SnippetGenerator& generator, const Searcher& searcher,
                                            const std::vector<SnippetSource>& sources) {
  // Holds addresses of just those sources without values, in source order. For the sources address
  // A, Document, address B, it is A, B.
  std::vector<DocAddress> addresses;
  for (const SnippetSource& s : sources) {
    if (!s.values) addresses.push_back(s.address);
  }
  ENGINE_ASSIGN(std::vector<StoredDocument> stored, searcher.docs(addresses));
  std::vector<Snippet> out;
  out.reserve(sources.size());
  size_t next_stored = 0;
  for (const SnippetSource& s : sources) {
    // next_stored advances for address sources alone, so it stays in step with the batch: in that
    // example A takes stored[0], the Document leaves the index at 1, and B takes stored[1]. This
    // needs docs() to return one document per address, in the order given.
    out.push_back(s.values ? generator.snippet_from_values(*s.values)
                           : generator.snippet_from_doc(stored[next_stored++]));
  }
  return out;
}

// snippetAsync(docOrAddress) and snippetsAsync(array): the snippets made on
// the libuv thread pool.
template <bool batch>
JsResult<napi_value> SnippetsAsync(napi_env env, SnippetGeneratorPayload& self, CallArgs& args) {
  std::vector<SnippetSource> sources;
  if (batch) {
    // One item that fails to convert fails the whole call before any work is queued.
    JS_ASSIGN(sources, ConvertArray<SnippetSource>(
                           env, args[0], [&](napi_value item) { return ToSnippetSource(env, self, item); }));
  } else {
    JS_ASSIGN(SnippetSource source, ToSnippetSource(env, self, args[0]));
    sources.push_back(std::move(source));
  }
  // The work function owns all it uses: a generator copy, a share of the searcher and the sources.
  // It must not touch self or a JavaScript value, since it runs off the JavaScript thread; the
  // second function does the wrapping.
  return RunAsync<std::vector<Snippet>>(
      env, batch ? "quarnel.snippetsAsync" : "quarnel.snippetAsync", {args.self()},
      [generator = self.generator, searcher = self.searcher, sources = std::move(sources)]() mutable {
        return MakeSnippets(generator, *searcher, sources);
      },
      [](napi_env env, std::vector<Snippet>& snippets) -> JsResult<napi_value> {
        std::vector<napi_value> items;
        items.reserve(snippets.size());
        for (Snippet& s : snippets) {
          JS_ASSIGN(napi_value item, NewSnippet(env, std::move(s)));
          items.push_back(item);
        }
        // The single form pushed exactly one source and MakeSnippets returns one snippet per
        // source, so front() exists. An empty array given to the batch form yields an empty array.
        if (!batch) return items.front();
        return MakeArray(env, items);
      },
      LaneFor(self.searcher->index().executor(), AsyncLane::kSearch));
}

ClassDef MakeSnippetGeneratorClass() {
  using P = SnippetGeneratorPayload;
  // The number after each callback matches the arguments it reads: create uses args[0] to args[3],
  // the others args[0] alone.
  return {&kSnippetGeneratorClass,
          nullptr,
          {
              {"setMaxNumChars", MemberDef::kMethod, InstanceCallback<P, SetMaxNumChars, 1>},
              {"snippetFromDoc", MemberDef::kMethod, InstanceCallback<P, SnippetFromDoc, 1>},
              {"snippetFromAddress", MemberDef::kMethod, InstanceCallback<P, SnippetFromAddress, 1>},
              {"snippetAsync", MemberDef::kMethod, AsyncInstanceCallback<P, SnippetsAsync<false>, 1>},
              {"snippetsAsync", MemberDef::kMethod, AsyncInstanceCallback<P, SnippetsAsync<true>, 1>},
              {"create", MemberDef::kStatic, StaticCallback<Create, 4>},
          }};
}

QUARNEL_REGISTER_CLASS(MakeSnippetGeneratorClass);

}  // namespace
}  // namespace quarnel::js
