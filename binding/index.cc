// Index and IndexWriter classes, and the term conversion.
//
// An Index holds the engine index and its current reader. An IndexWriter
// holds the engine writer until waitMergingThreads consumes it; dropping the
// JavaScript object (or consuming it) releases the writer lock.
//
// Asynchronous twins (openAsync, commitAsync, waitMergingThreadsAsync) run
// the engine call on the libuv thread pool. While a commitAsync is pending
// every other writer method (another commitAsync included) fails at once
// with a clear error naming it, rather than waiting (which would block the
// event loop) or racing the commit; the commitOpstamp getter still answers.
// waitMergingThreadsAsync consumes the writer as soon as it is called.
#include "index.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

#include "async.h"
#include "document.h"
#include "lib.h"
#include "query.h"
#include "schema.h"
#include "schema/datetime.h"
#include "schema/document.h"
#include "schema/facet.h"
#include "schema/ip_addr.h"
#include "searcher.h"
#include "searcher_tracker.h"
#include "tokenizer.h"

#include "automaton/levenshtein.h"
#include "index/index_bytes.h"
#include "index/integrity.h"
#include "indexer/index_writer.h"
#include "indexer/json_lines.h"
#include "query/query_parser/query_parser.h"
#include "store/compressor.h"

namespace quarnel::js {

const ClassInfo kIndexClass = MakeClassInfo("Index");
const ClassInfo kIndexWriterClass = MakeClassInfo("IndexWriter");

// ------------------------------------------------------------ term conversion

namespace {

JsResult<napi_value> Coerce(napi_env env, napi_value v, napi_status (*fn)(napi_env, napi_value, napi_value*),
                            const char* what) {
  // JavaScript's own coercion would throw a TypeError without a code for
  // these (a BigInt becomes a string or a boolean, though).
  napi_valuetype t = napi_undefined;
  napi_typeof(env, v, &t);
  if (t == napi_symbol || (t == napi_bigint && fn == napi_coerce_to_number)) {
    return JsError::InvalidArg(std::string("A ") + (t == napi_symbol ? "symbol" : "BigInt") +
                               " cannot be converted to " + what);
  }
  napi_value out;
  napi_status s = fn(env, v, &out);
  if (s != napi_ok) return JsError::FromStatus(s, std::string("Failed to coerce a value to ") + what);
  return out;
}

JsResult<std::string> CoerceString(napi_env env, napi_value v) {
  JS_ASSIGN(napi_value s, Coerce(env, v, napi_coerce_to_string, "a string"));
  return ToString(env, s);
}

JsResult<napi_value> CoerceNumber(napi_env env, napi_value v) {
  return Coerce(env, v, napi_coerce_to_number, "a number");
}

// A date term's value as a number of seconds: a JavaScript Date stands for
// its instant (its milliseconds / 1000), anything else is coerced.
JsResult<napi_value> DateSeconds(napi_env env, napi_value v) {
  JS_ASSIGN(std::optional<double> millis, DateMillis(env, v));
  if (!millis) return CoerceNumber(env, v);
  return MakeDouble(env, *millis / 1000.0);
}

}  // namespace

JsResult<Term> ConvertTerm(napi_env env, const Schema& schema, const std::string& field_name,
                           napi_value value) {
  auto field = schema.find_field(field_name);
  if (!field) return JsError::InvalidArg("Field '" + field_name + "' is not defined in the schema.");
  // Coerced, they would become the terms "null" and "undefined" or 0.
  if (IsAbsent(env, value)) {
    return JsError::InvalidArg("A term value for field '" + field_name + "' must not be " + RenderValue(env, value));
  }
  const Field f = *field;
  switch (schema.entry(f).type.kind()) {
    case FieldKind::kStr: {
      JS_ASSIGN(std::string s, CoerceString(env, value));
      return Term::FromFieldText(f, s);
    }
    case FieldKind::kU64: {
      JS_ASSIGN(uint64_t v, ToExactU64(env, value, /*coerce=*/true));
      return Term::FromFieldU64(f, v);
    }
    case FieldKind::kI64: {
      JS_ASSIGN(int64_t v, ToExactI64(env, value, /*coerce=*/true));
      return Term::FromFieldI64(f, v);
    }
    case FieldKind::kF64: {
      JS_ASSIGN(napi_value n, CoerceNumber(env, value));
      JS_ASSIGN(double v, ToDouble(env, n));
      return Term::FromFieldF64(f, v);
    }
    case FieldKind::kBool: {
      JS_ASSIGN(napi_value b, Coerce(env, value, napi_coerce_to_bool, "a boolean"));
      JS_ASSIGN(bool v, ToBool(env, b));
      return Term::FromFieldBool(f, v);
    }
    case FieldKind::kDate: {
      JS_ASSIGN(napi_value n, DateSeconds(env, value));
      JS_ASSIGN(int64_t secs, ToInt64(env, n));
      return Term::FromFieldDate(f, DateTime::FromTimestampSecs(secs));
    }
    case FieldKind::kFacet: {
      JS_ASSIGN(std::string s, CoerceString(env, value));
      auto facet = Facet::Parse(s);
      if (!facet) return JsError::InvalidArg("Failed to parse the facet string: '" + s + "'");
      return Term::FromFacet(f, *facet);
    }
    case FieldKind::kBytes: {
      JS_ASSIGN(std::string s, CoerceString(env, value));
      return Term::FromFieldBytes(
          f, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
    }
    case FieldKind::kJsonObject: {
      JS_ASSIGN(std::string s, CoerceString(env, value));
      auto term = Term::FromFieldJsonPath(f, s, /*expand_dots=*/false);
      if (!term.ok()) return JsError::InvalidArg(term.error().message());
      return std::move(term).value();
    }
    case FieldKind::kIpAddr: {
      JS_ASSIGN(std::string s, CoerceString(env, value));
      auto ip = ParseIpAddr(s);
      if (!ip) return JsError::InvalidArg(std::string("Invalid IP address: ") + kInvalidIpSyntax);
      return Term::FromFieldIpAddr(f, *ip);
    }
  }
  return JsError::InvalidArg("Unsupported field type");
}

namespace {

// ------------------------------------------------------------ Index

JsResult<std::unique_ptr<IndexPayload>> WrapIndex(Index index, IndexReaderSettings settings = {}) {
  ENGINE_ASSIGN(auto reader, IndexReader::Create(index, settings));
  return std::make_unique<IndexPayload>(IndexPayload{std::move(index), std::move(reader)});
}

// An integer option in [lo, hi] (a number that is not one fails).
JsResult<std::optional<uint64_t>> IntegerOption(OptionsReader& r, const char* key, uint64_t lo, uint64_t hi) {
  JS_ASSIGN(std::optional<double> v, r.Double(key));
  if (!v) return std::optional<uint64_t>();
  if (!(*v >= static_cast<double>(lo) && *v <= static_cast<double>(hi)) || std::floor(*v) != *v) {
    return JsError::InvalidArg("IndexSettings." + std::string(key) + " must be an integer from " +
                               std::to_string(lo) + " to " + std::to_string(hi));
  }
  return std::optional<uint64_t>(static_cast<uint64_t>(*v));
}

// The settings of a new index, over the engine's defaults: the document
// store's compression ("none" or "lz4"), its LZ4 level, block size and
// whether it compresses on a thread of its own.
JsResult<IndexSettings> ToIndexSettings(napi_env env, napi_value value) {
  IndexSettings settings;
  napi_valuetype t;
  napi_typeof(env, value, &t);
  if (t != napi_object) {
    return JsError::FromStatus(napi_object_expected, "Failed to convert JavaScript value `" +
                                                         RenderValue(env, value) +
                                                         "` into an IndexSettings object");
  }
  OptionsReader r(env, value, "IndexSettings");
  JS_ASSIGN(std::optional<std::string> compression, r.String("docstoreCompression"));
  if (compression) {
    if (*compression == "none") {
      settings.docstore_compression = DocstoreCompression::kNone;
    } else if (*compression != "lz4") {
      return JsError::InvalidArg("Unknown docstoreCompression `" + *compression +
                                 "`, valid choices are: 'none' and 'lz4'");
    }
  }
  JS_ASSIGN(std::optional<uint64_t> level, IntegerOption(r, "docstoreCompressionLevel", 0, kMaxLz4Level));
  if (level) settings.docstore_compression_level = static_cast<uint32_t>(*level);
  JS_ASSIGN(std::optional<uint64_t> block, IntegerOption(r, "docstoreBlocksize", 1, kMaxBlockBytes));
  if (block) settings.docstore_blocksize = *block;
  JS_ASSIGN(std::optional<bool> thread, r.Bool("docstoreCompressDedicatedThread"));
  if (thread) settings.docstore_compress_dedicated_thread = *thread;
  return settings;
}

JsResult<std::unique_ptr<IndexPayload>> ConstructIndex(napi_env env, CallArgs& args) {
  JS_ASSIGN(SchemaPayload * schema, ToPayload<SchemaPayload>(env, args[0]));
  std::optional<std::string> path;
  if (!args.absent(1)) {
    JS_ASSIGN(path, ToString(env, args[1]));
  }
  bool reuse = true;
  if (!args.absent(2)) {
    JS_ASSIGN(reuse, ToBool(env, args[2]));
  }
  IndexSettings settings;
  if (!args.absent(3)) {
    JS_ASSIGN(settings, ToIndexSettings(env, args[3]));
  }
  if (!path) {
    ENGINE_ASSIGN(Index index, Index::CreateInRam(schema->schema, settings));
    return WrapIndex(std::move(index));
  }
  if (reuse) {
    // An index that exists keeps the settings it was created with.
    ENGINE_ASSIGN(Index index, Index::OpenOrCreateInDir(*path, schema->schema, settings));
    return WrapIndex(std::move(index));
  }
  ENGINE_ASSIGN(Index index, Index::CreateInDir(*path, schema->schema, settings));
  return WrapIndex(std::move(index));
}

JsResult<std::unique_ptr<IndexPayload>> OpenPayload(const std::string& path) {
  ENGINE_ASSIGN(Index index, Index::OpenInDir(path));
  return WrapIndex(std::move(index));
}

JsResult<napi_value> Open(napi_env env, CallArgs& args) {
  JS_ASSIGN(std::string path, ToString(env, args[0]));
  JS_ASSIGN(auto payload, OpenPayload(path));
  return NewInstance(env, std::move(payload));
}

// Opening reads meta.json and every segment's files: on the thread pool.
JsResult<napi_value> OpenAsync(napi_env env, CallArgs& args) {
  JS_ASSIGN(std::string path, ToString(env, args[0]));
  return RunAsync<std::unique_ptr<IndexPayload>>(
      env, "quarnel.openAsync", {}, [path = std::move(path)]() { return OpenPayload(path); },
      [](napi_env env, std::unique_ptr<IndexPayload>& payload) {
        return NewInstance(env, std::move(payload));
      });
}

// index.toBytes(): the files of the last commit as one Uint8Array, which
// Index.fromBytes opens in memory, here or in any other build of quarnel.
JsResult<napi_value> ToBytesMethod(napi_env env, IndexPayload& self, CallArgs&) {
  ENGINE_ASSIGN(std::vector<uint8_t> bytes, WriteIndexBytes(self.index));
  return MakeUint8Array(env, bytes);
}

// Reads every file of the commit: on the thread pool.
JsResult<napi_value> ToBytesAsync(napi_env env, IndexPayload& self, CallArgs& args) {
  return RunAsync<std::vector<uint8_t>>(
      env, "quarnel.toBytesAsync", {args.self()},
      [index = self.index]() -> JsResult<std::vector<uint8_t>> {
        ENGINE_ASSIGN(std::vector<uint8_t> bytes, WriteIndexBytes(index));
        return bytes;
      },
      [](napi_env env, std::vector<uint8_t>& bytes) { return MakeUint8Array(env, bytes); });
}

JsResult<napi_value> FromBytes(napi_env env, CallArgs& args) {
  JS_ASSIGN(std::vector<uint8_t> bytes, ToBytes(env, args[0]));
  ENGINE_ASSIGN(Index index, OpenIndexFromBytes(bytes));
  JS_ASSIGN(auto payload, WrapIndex(std::move(index)));
  return NewInstance(env, std::move(payload));
}

JsResult<napi_value> Exists(napi_env env, CallArgs& args) {
  JS_ASSIGN(std::string path, ToString(env, args[0]));
  ENGINE_ASSIGN(bool exists, Index::ExistsInDir(path));
  return MakeBool(env, exists);
}

JsResult<napi_value> ConfigReader(napi_env env, IndexPayload& self, CallArgs& args) {
  std::string policy = "commit";
  if (!args.absent(0)) {
    JS_ASSIGN(policy, ToString(env, args[0]));
  }
  if (!args.absent(1)) {
    // Warming threads only run warmers, and none are ever registered: the
    // count is checked and otherwise has no effect.
    JS_ASSIGN(uint32_t warmers, ToUint32(env, args[1]));
    (void)warmers;
  }
  std::transform(policy.begin(), policy.end(), policy.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  IndexReaderSettings settings;
  if (policy == "commit" || policy == "on-commit" || policy == "oncommit") {
    settings.reload_policy = ReloadPolicy::kOnCommit;
  } else if (policy == "manual") {
    settings.reload_policy = ReloadPolicy::kManual;
  } else {
    return JsError::InvalidArg("Invalid reload policy, valid choices are: 'manual' and 'OnCommit'");
  }
  ENGINE_ASSIGN(auto reader, IndexReader::Create(self.index, settings));
  self.reader = std::move(reader);
  return Undefined(env);
}

JsResult<napi_value> SearcherMethod(napi_env env, IndexPayload& self, CallArgs&) {
  return NewSearcher(env, self.reader->searcher());
}

JsResult<napi_value> Reload(napi_env env, IndexPayload& self, CallArgs&) {
  // Snapshots of searchers collected since the last look go before a new
  // one is opened.
  SweepSearchers(env);
  ENGINE_CHECK(self.reader->reload());
  return Undefined(env);
}

JsResult<napi_value> CheckIntegrity(napi_env env, IndexPayload& self, CallArgs&) {
  ENGINE_ASSIGN(std::vector<std::string> failing, CheckIndexIntegrity(self.index));
  std::vector<napi_value> items;
  for (const std::string& path : failing) items.push_back(MakeString(env, path));
  return MakeArray(env, items);
}

JsResult<napi_value> SchemaGetter(napi_env env, IndexPayload& self, CallArgs&) {
  return NewSchema(env, self.index.schema());
}

// The analyzer serves indexed text and fast-field text alike, so a field
// that names it works whichever way it uses it.
JsResult<napi_value> RegisterTokenizer(napi_env env, IndexPayload& self, CallArgs& args) {
  JS_ASSIGN(std::string name, ToString(env, args[0]));
  JS_ASSIGN(TextAnalyzerPayload * analyzer, ToPayload<TextAnalyzerPayload>(env, args[1]));
  self.index.tokenizers().register_tokenizer(name, analyzer->analyzer);
  self.index.fast_field_tokenizers().register_tokenizer(name, analyzer->analyzer);
  return Undefined(env);
}

// ------------------------------------------------------------ query parsing

// The elements of an array as they are.
JsResult<std::vector<napi_value>> Elements(napi_env env, napi_value v) {
  return ConvertArray<napi_value>(env, v, [](napi_value item) -> JsResult<napi_value> { return item; });
}

// A Levenshtein distance: a number that is an integer from 0 to the largest
// distance the automata support (2). Node-API's uint32 conversion would read
// NaN as 0 and 1.5 as 1, and a larger distance would fail only at search.
JsResult<uint8_t> ToFuzzyDistance(napi_env env, napi_value v, const std::string& what) {
  JS_ASSIGN(double d, ToDouble(env, v));
  constexpr uint8_t kMax = automaton::LevenshteinBuilder::kMaxDistance;
  if (!(d >= 0 && d <= kMax && std::trunc(d) == d)) {
    return JsError::InvalidArg(what + ": the Levenshtein distance must be an integer from 0 to " +
                               std::to_string(kMax) + ", got " + RenderValue(env, v));
  }
  return static_cast<uint8_t>(d);
}

// The own enumerable string keys of a plain object with their values.
JsResult<std::vector<std::pair<std::string, napi_value>>> ObjectEntries(napi_env env, napi_value object) {
  napi_valuetype t;
  napi_typeof(env, object, &t);
  if (t != napi_object) {
    return JsError{"ObjectExpected", "Failed to convert JavaScript value `" + RenderValue(env, object) +
                                         "` into an object", nullptr};
  }
  napi_value keys;
  napi_status s = napi_get_all_property_names(
      env, object, napi_key_own_only,
      static_cast<napi_key_filter>(napi_key_enumerable | napi_key_skip_symbols), napi_key_numbers_to_strings,
      &keys);
  if (s != napi_ok) return JsError::FromStatus(s, "Failed to read the keys of an object");
  JS_ASSIGN(std::vector<napi_value> key_values, Elements(env, keys));
  std::vector<std::pair<std::string, napi_value>> out;
  for (napi_value key : key_values) {
    JS_ASSIGN(std::string name, ToString(env, key));
    napi_value value;
    s = napi_get_property(env, object, key, &value);
    if (s != napi_ok) return JsError::FromStatus(s, "Failed to read the property `" + name + "`");
    out.emplace_back(std::move(name), value);
  }
  return out;
}

// The parser for the index with the call's settings, after every argument
// check of parseQuery / parseQueryLenient.
JsResult<std::unique_ptr<QueryParser>> MakeQueryParser(napi_env env, IndexPayload& self, CallArgs& args,
                                                       std::string* text) {
  JS_ASSIGN(*text, ToString(env, args[0]));
  std::optional<std::vector<std::string>> default_names;
  if (!args.absent(1)) {
    // Converted as they are read: a sparse array fails at its first hole
    // rather than being walked to the length it claims.
    JS_ASSIGN(default_names, ConvertArray<std::string>(env, args[1], [env](napi_value item) {
                return ToString(env, item);
              }));
  }
  std::vector<std::pair<std::string, float>> boosts;
  if (!args.absent(2)) {
    JS_ASSIGN(auto entries, ObjectEntries(env, args[2]));
    for (auto& [name, value] : entries) {
      JS_ASSIGN(float boost, ToBoost(env, value, "fieldBoosts." + name));
      boosts.emplace_back(std::move(name), boost);
    }
  }
  std::vector<std::pair<std::string, FuzzySetting>> fuzzy;
  if (!args.absent(3)) {
    JS_ASSIGN(auto entries, ObjectEntries(env, args[3]));
    for (auto& [name, value] : entries) {
      // Only the three elements are read (a longer array's others are ignored).
      JS_ASSIGN(uint32_t length, ArrayLength(env, value));
      if (length < 3) return JsError::InvalidArg("Array length < 3");
      napi_value triple[3];
      for (uint32_t i = 0; i < 3; ++i) {
        JS_ASSIGN(triple[i], ArrayElement(env, value, i));
      }
      FuzzySetting setting;
      JS_ASSIGN(setting.prefix, ToBool(env, triple[0]));
      JS_ASSIGN(setting.distance, ToFuzzyDistance(env, triple[1], "fuzzyFields." + name));
      JS_ASSIGN(setting.transposition_cost_one, ToBool(env, triple[2]));
      fuzzy.emplace_back(std::move(name), setting);
    }
  }

  // Parser options: { lucene: boolean }; unknown keys are refused, so that a
  // misspelt option does not silently keep the default syntax.
  bool lucene = false;
  if (!args.absent(4)) {
    JS_ASSIGN(auto entries, ObjectEntries(env, args[4]));
    for (auto& [name, value] : entries) {
      if (name != "lucene") return JsError::InvalidArg("Unknown query parser option `" + name + "`");
      JS_ASSIGN(lucene, ToBool(env, value));
    }
  }

  const Schema& schema = *self.index.schema();
  std::vector<Field> default_fields;
  if (!default_names) {
    for (Field f = 0; f < schema.num_fields(); ++f) {
      if (schema.entry(f).type.is_indexed()) default_fields.push_back(f);
    }
  } else {
    for (const std::string& name : *default_names) {
      auto field = schema.find_field(name);
      if (!field) return JsError::InvalidArg("Field `" + name + "` is not defined in the schema.");
      if (!schema.entry(*field).type.is_indexed()) {
        return JsError::InvalidArg("Field `" + name + "` is not set as indexed in the schema.");
      }
      default_fields.push_back(*field);
    }
  }
  auto parser = std::make_unique<QueryParser>(self.index.schema(), std::move(default_fields),
                                               self.index.tokenizers());
  for (const auto& [name, boost] : boosts) {
    auto field = schema.find_field(name);
    if (!field) return JsError::InvalidArg("Field `" + name + "` is not defined in the schema.");
    parser->set_field_boost(*field, boost);
  }
  for (const auto& [name, setting] : fuzzy) {
    auto field = schema.find_field(name);
    if (!field) return JsError::InvalidArg("Field `" + name + "` is not defined in the schema.");
    parser->set_field_fuzzy(*field, setting);
  }
  if (lucene) parser->set_lucene_syntax();
  return parser;
}

JsResult<napi_value> ParseQuery(napi_env env, IndexPayload& self, CallArgs& args) {
  std::string text;
  JS_ASSIGN(std::unique_ptr<QueryParser> parser, MakeQueryParser(env, self, args, &text));
  ParsedQuery parsed = parser->parse_query(text);
  if (!parsed.ok()) return JsError::Generic(parsed.error->message());
  return NewQuery(env, std::move(parsed.query));
}

JsResult<napi_value> ParseQueryLenient(napi_env env, IndexPayload& self, CallArgs& args) {
  std::string text;
  JS_ASSIGN(std::unique_ptr<QueryParser> parser, MakeQueryParser(env, self, args, &text));
  auto [query, errors] = parser->parse_query_lenient(text);
  JS_ASSIGN(napi_value js_query, NewQuery(env, std::move(query)));
  std::vector<napi_value> texts;
  texts.reserve(errors.size());
  for (const QueryParserError& e : errors) texts.push_back(MakeString(env, e.DebugString()));
  JS_ASSIGN(napi_value js_errors, MakeArray(env, texts));
  return MakeArray(env, {js_query, js_errors});
}

// ------------------------------------------------------------ IndexWriter

struct IndexWriterPayload {
  std::unique_ptr<IndexWriter> writer;  // null once consumed
  std::shared_ptr<const Schema> schema;
  // The asynchronous call using `writer` that has not settled yet, if any
  // (touched on the JavaScript thread only).
  const char* pending_name = nullptr;
};

}  // namespace
QUARNEL_PAYLOAD(IndexWriterPayload, kIndexWriterClass);
namespace {

constexpr uint64_t kDefaultHeapSize = 128'000'000;
constexpr uint32_t kMaxDefaultThreads = 8;

// The processors this process may run on: its CPU affinity where the system
// tells it (a process pinned to 2 of 16 cores gets 2, as Node's
// os.availableParallelism() says), else the machine's count; 0 if unknown.
unsigned AvailableProcessors() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
#endif
  return std::thread::hardware_concurrency();
}

JsResult<napi_value> Writer(napi_env env, IndexPayload& self, CallArgs& args) {
  uint64_t heap = kDefaultHeapSize;
  if (!args.absent(0)) {
    JS_ASSIGN(uint32_t h, ToUint32(env, args[0]));
    heap = h;
  }
  uint32_t threads = 0;
  if (!args.absent(1)) {
    JS_ASSIGN(threads, ToUint32(env, args[1]));
  }
  if (threads == 0) {
    const unsigned cpus = AvailableProcessors();
    if (cpus == 0) {
      return JsError::FromEngine(Error::System("The number of available processors is unknown"));
    }
    uint64_t n = std::min<uint64_t>(cpus, kMaxDefaultThreads);
    if (heap / n < kMinMemoryBudgetPerThread) n = heap / kMinMemoryBudgetPerThread;
    threads = static_cast<uint32_t>(std::max<uint64_t>(n, 1));
  }
  IndexWriterOptions options;
  options.num_threads = threads;
  options.memory_budget_per_thread = heap / threads;
  ENGINE_ASSIGN(auto writer, IndexWriter::Create(self.index, options));
  return NewInstance(env, std::make_unique<IndexWriterPayload>(
                              IndexWriterPayload{std::move(writer), self.index.schema()}));
}

const char* const kConsumed = "IndexWriter was consumed and no longer in a valid state";

// The usable writer, or the consumed error.
JsResult<IndexWriter*> Usable(IndexWriterPayload& self) {
  if (!self.writer) return JsError::Generic(kConsumed);
  return self.writer.get();
}

// The writer for `method`, which may not run while an asynchronous call
// uses the writer: one rule for every method keeps what a program sees
// simple (and the order of its operations the order of its calls).
JsResult<IndexWriter*> Usable(IndexWriterPayload& self, const char* method) {
  JS_ASSIGN(IndexWriter * writer, Usable(self));
  if (self.pending_name != nullptr) {
    return JsError::Generic(std::string("IndexWriter.") + method + "() cannot run while " +
                            self.pending_name + "() is pending; await it first");
  }
  return writer;
}

JsResult<napi_value> AddDocument(napi_env env, IndexWriterPayload& self, CallArgs& args) {
  JS_ASSIGN(IndexWriter * writer, Usable(self, "addDocument"));
  JS_ASSIGN(DocumentPayload * doc, ToPayload<DocumentPayload>(env, args[0]));
  ENGINE_ASSIGN(Document engine_doc, ToEngineDocument(*doc, *self.schema));
  ENGINE_ASSIGN(Opstamp stamp, writer->add_document(std::move(engine_doc)));
  return MakeBigUint64(env, stamp);
}

JsResult<napi_value> AddJson(napi_env env, IndexWriterPayload& self, CallArgs& args) {
  JS_ASSIGN(IndexWriter * writer, Usable(self, "addJson"));
  JS_ASSIGN(std::string json, ToString(env, args[0]));
  ENGINE_ASSIGN(Document engine_doc, ParseJsonDocument(*self.schema, json));
  ENGINE_ASSIGN(Opstamp stamp, writer->add_document(std::move(engine_doc)));
  return MakeBigUint64(env, stamp);
}

// The last opstamp of a bulk call, or null when it added nothing.
JsResult<napi_value> LastOpstamp(napi_env env, const std::optional<Opstamp>& last) {
  if (!last) return Null(env);
  return MakeBigUint64(env, *last);
}

// The text of a JSON Lines call: a string converted to UTF-8 into `owned`,
// or a Buffer (any Uint8Array) read in place, which is safe only while the
// call is synchronous.
JsResult<std::string_view> JsonLinesText(napi_env env, napi_value value, std::string& owned) {
  napi_valuetype t = napi_undefined;
  napi_typeof(env, value, &t);
  if (t == napi_string) {
    JS_ASSIGN(owned, ToString(env, value));
    return std::string_view(owned);
  }
  bool is_typed = false;
  napi_is_typedarray(env, value, &is_typed);
  napi_typedarray_type type = napi_int8_array;
  size_t length = 0;
  void* data = nullptr;
  if (is_typed && napi_get_typedarray_info(env, value, &type, &length, &data, nullptr, nullptr) == napi_ok &&
      type == napi_uint8_array) {
    return std::string_view(static_cast<const char*>(data), length);
  }
  return JsError::InvalidArg("addJsonLines expects a string or a Buffer");
}

JsResult<napi_value> AddJsonLinesMethod(napi_env env, IndexWriterPayload& self, CallArgs& args) {
  JS_ASSIGN(IndexWriter * writer, Usable(self, "addJsonLines"));
  std::string owned;
  JS_ASSIGN(std::string_view text, JsonLinesText(env, args[0], owned));
  ENGINE_ASSIGN(std::optional<Opstamp> last, AddJsonLines(*writer, text));
  return LastOpstamp(env, last);
}

// Converts every element on this thread first, so a bad one adds nothing;
// the writer then sends the documents in batches.
JsResult<napi_value> AddDocuments(napi_env env, IndexWriterPayload& self, CallArgs& args) {
  JS_ASSIGN(IndexWriter * writer, Usable(self, "addDocuments"));
  JS_ASSIGN(uint32_t n, ArrayLength(env, args[0]));
  std::vector<Document> docs;
  // A sparse array may announce far more elements than it holds.
  docs.reserve(std::min<uint32_t>(n, 1u << 16));
  for (uint32_t i = 0; i < n; ++i) {
    JS_ASSIGN(napi_value item, ArrayElement(env, args[0], i));
    JsResult<Document> doc = ToEngineDocumentFromJs(env, item, *self.schema);
    if (!doc.ok()) {
      JsError e = std::move(doc).error();
      e.message = "Document " + std::to_string(i + 1) + ": " + e.message;
      return e;
    }
    docs.push_back(std::move(doc).value());
  }
  ENGINE_ASSIGN(std::optional<Opstamp> last, writer->add_documents(std::move(docs)));
  return LastOpstamp(env, last);
}

JsResult<napi_value> Commit(napi_env env, IndexWriterPayload& self, CallArgs&) {
  JS_ASSIGN(IndexWriter * writer, Usable(self, "commit"));
  ENGINE_ASSIGN(Opstamp stamp, writer->commit());
  return MakeBigUint64(env, stamp);
}

JsResult<napi_value> Rollback(napi_env env, IndexWriterPayload& self, CallArgs&) {
  JS_ASSIGN(IndexWriter * writer, Usable(self, "rollback"));
  ENGINE_ASSIGN(Opstamp stamp, writer->rollback());
  return MakeBigUint64(env, stamp);
}

JsResult<napi_value> DeleteAllDocuments(napi_env env, IndexWriterPayload& self, CallArgs&) {
  JS_ASSIGN(IndexWriter * writer, Usable(self, "deleteAllDocuments"));
  ENGINE_ASSIGN(Opstamp stamp, writer->delete_all_documents());
  (void)stamp;
  return Undefined(env);
}

JsResult<napi_value> DeleteDocumentsByTerm(napi_env env, IndexWriterPayload& self, CallArgs& args) {
  JS_ASSIGN(IndexWriter * writer, Usable(self, "deleteDocumentsByTerm"));
  JS_ASSIGN(std::string field, ToString(env, args[0]));
  JS_ASSIGN(Term term, ConvertTerm(env, *self.schema, field, args[1]));
  ENGINE_ASSIGN(Opstamp stamp, writer->delete_term(term));
  return MakeBigUint64(env, stamp);
}

JsResult<napi_value> DeleteDocumentsByQuery(napi_env env, IndexWriterPayload& self, CallArgs& args) {
  JS_ASSIGN(IndexWriter * writer, Usable(self, "deleteDocumentsByQuery"));
  JS_ASSIGN(QueryPayload * query, ToPayload<QueryPayload>(env, args[0]));
  ENGINE_ASSIGN(Opstamp stamp, writer->delete_query(*query->query));
  return MakeBigUint64(env, stamp);
}

// Removes the files that neither the last commit nor a pending segment uses;
// a consumed writer has nothing to collect.
JsResult<napi_value> GarbageCollectFiles(napi_env env, IndexWriterPayload& self, CallArgs&) {
  if (!self.writer) return Undefined(env);
  JS_ASSIGN(IndexWriter * writer, Usable(self, "garbageCollectFiles"));
  ENGINE_CHECK(writer->garbage_collect_files());
  return Undefined(env);
}

// The writer, taken out of the payload (which is then consumed), unless an
// asynchronous call still uses it.
JsResult<std::unique_ptr<IndexWriter>> TakeWriter(IndexWriterPayload& self, const char* method) {
  JS_ASSIGN(IndexWriter * writer, Usable(self, method));
  (void)writer;
  return std::move(self.writer);
}

Status FinishWriter(std::unique_ptr<IndexWriter> taken) {
  Status status = taken->wait_merging_threads();
  taken.reset();  // joins what is left and releases the writer lock
  return status;
}

JsResult<napi_value> WaitMergingThreads(napi_env env, IndexWriterPayload& self, CallArgs&) {
  JS_ASSIGN(std::unique_ptr<IndexWriter> taken, TakeWriter(self, "waitMergingThreads"));
  ENGINE_CHECK(FinishWriter(std::move(taken)));
  return Undefined(env);
}

struct Done {};

JsResult<napi_value> WaitMergingThreadsAsync(napi_env env, IndexWriterPayload& self, CallArgs& args) {
  JS_ASSIGN(std::unique_ptr<IndexWriter> taken, TakeWriter(self, "waitMergingThreadsAsync"));
  // The closure owns the writer; a shared_ptr keeps the closure copyable.
  std::shared_ptr<IndexWriter> writer(std::move(taken));
  return RunAsync<Done>(
      env, "quarnel.waitMergingThreadsAsync", {args.self()},
      [writer]() mutable -> JsResult<Done> {
        Status status = writer->wait_merging_threads();
        writer.reset();  // joined and unlocked on the pool thread too
        if (!status.ok()) return JsError::FromEngine(status.error());
        return Done{};
      },
      [](napi_env env, Done&) -> JsResult<napi_value> { return Undefined(env); });
}

// Runs `op(IndexWriter&)` (returning a JsResult<T>) on the thread pool and
// resolves with `to_js(env, T&)`. The writer stays in the payload, marked as
// used until this settles; `keep_alive` holds the receiver and any argument
// objects. Another writer operation on the pool (adding a file of JSON
// lines, say) is one more call of this.
template <typename T, typename Op, typename ToJs>
JsResult<napi_value> WriterAsync(napi_env env, IndexWriterPayload& self, std::vector<napi_value> keep_alive,
                                 const char* name, Op op, ToJs to_js) {
  JS_ASSIGN(IndexWriter * writer, Usable(self, name));
  IndexWriterPayload* payload = &self;  // alive: the receiver is kept alive
  auto outcome = std::make_shared<std::optional<JsResult<T>>>();
  AsyncJob job{[outcome, writer, op = std::move(op)]() {
                 auto run = [&] { return op(*writer); };
                 outcome->emplace(GuardedWork<T>(run));
               },
               [outcome, payload, to_js = std::move(to_js)](napi_env env) -> JsResult<napi_value> {
                 payload->pending_name = nullptr;
                 if (!outcome->has_value()) return WorkUnfinished();
                 JsResult<T>& r = **outcome;
                 if (!r.ok()) return std::move(r).error();
                 return to_js(env, r.value());
               }};
  self.pending_name = name;
  auto promise = QueueAsync(env, name, std::move(job), keep_alive);
  if (!promise.ok()) self.pending_name = nullptr;
  return promise;
}

JsResult<napi_value> CommitAsync(napi_env env, IndexWriterPayload& self, CallArgs& args) {
  return WriterAsync<Opstamp>(
      env, self, {args.self()}, "commitAsync",
      [](IndexWriter& w) -> JsResult<Opstamp> {
        ENGINE_ASSIGN(Opstamp stamp, w.commit());
        return stamp;
      },
      [](napi_env env, Opstamp& stamp) -> JsResult<napi_value> { return MakeBigUint64(env, stamp); });
}

// addJsonLines on the thread pool. The text is copied first: JavaScript may
// change a Buffer while the work runs.
JsResult<napi_value> AddJsonLinesAsync(napi_env env, IndexWriterPayload& self, CallArgs& args) {
  std::string owned;
  JS_ASSIGN(std::string_view text, JsonLinesText(env, args[0], owned));
  auto copy = std::make_shared<std::string>(owned.empty() ? std::string(text) : std::move(owned));
  return WriterAsync<std::optional<Opstamp>>(
      env, self, {args.self()}, "addJsonLinesAsync",
      [copy](IndexWriter& w) -> JsResult<std::optional<Opstamp>> {
        ENGINE_ASSIGN(std::optional<Opstamp> last, AddJsonLines(w, *copy));
        return last;
      },
      [](napi_env env, std::optional<Opstamp>& last) { return LastOpstamp(env, last); });
}

JsResult<napi_value> CommitOpstamp(napi_env env, IndexWriterPayload& self, CallArgs&) {
  JS_ASSIGN(IndexWriter * writer, Usable(self));
  return MakeBigUint64(env, writer->commit_opstamp());
}

// The first failure of background work (a merge, say) as an Error with the
// engine's code and message, or null. Read while an asynchronous call runs
// too: the engine guards it.
JsResult<napi_value> BackgroundError(napi_env env, IndexWriterPayload& self, CallArgs&) {
  JS_ASSIGN(IndexWriter * writer, Usable(self));
  std::optional<Error> error = writer->background_error();
  if (!error) return Null(env);
  napi_value object = MakeErrorObject(env, JsError::FromEngine(*error));
  if (object == nullptr) return JsError::Generic("Failed to create an Error object");
  return object;
}

ClassDef MakeIndexWriterClass() {
  using P = IndexWriterPayload;
  return {&kIndexWriterClass,
          nullptr,
          {
              {"addDocument", MemberDef::kMethod, InstanceCallback<P, AddDocument, 1>},
              {"addDocuments", MemberDef::kMethod, InstanceCallback<P, AddDocuments, 1>},
              {"addJson", MemberDef::kMethod, InstanceCallback<P, AddJson, 1>},
              {"addJsonLines", MemberDef::kMethod, InstanceCallback<P, AddJsonLinesMethod, 1>},
              {"addJsonLinesAsync", MemberDef::kMethod, AsyncInstanceCallback<P, AddJsonLinesAsync, 1>},
              {"commit", MemberDef::kMethod, InstanceCallback<P, Commit, 0>},
              {"commitAsync", MemberDef::kMethod, AsyncInstanceCallback<P, CommitAsync, 0>},
              {"deleteAllDocuments", MemberDef::kMethod, InstanceCallback<P, DeleteAllDocuments, 0>},
              {"deleteDocumentsByQuery", MemberDef::kMethod, InstanceCallback<P, DeleteDocumentsByQuery, 1>},
              {"deleteDocumentsByTerm", MemberDef::kMethod, InstanceCallback<P, DeleteDocumentsByTerm, 2>},
              {"garbageCollectFiles", MemberDef::kMethod, InstanceCallback<P, GarbageCollectFiles, 0>},
              {"rollback", MemberDef::kMethod, InstanceCallback<P, Rollback, 0>},
              {"waitMergingThreads", MemberDef::kMethod, InstanceCallback<P, WaitMergingThreads, 0>},
              {"waitMergingThreadsAsync", MemberDef::kMethod, AsyncInstanceCallback<P, WaitMergingThreadsAsync, 0>},
              {"commitOpstamp", MemberDef::kGetter, InstanceCallback<P, CommitOpstamp, 0>},
              {"backgroundError", MemberDef::kGetter, InstanceCallback<P, BackgroundError, 0>},
          }};
}

QUARNEL_REGISTER_CLASS(MakeIndexWriterClass);


ClassDef MakeIndexClass() {
  using P = IndexPayload;
  return {&kIndexClass,
          ConstructorCallback<P, ConstructIndex, 4>,
          {
              {"checkIntegrity", MemberDef::kMethod, InstanceCallback<P, CheckIntegrity, 0>},
              {"configReader", MemberDef::kMethod, InstanceCallback<P, ConfigReader, 2>},
              {"parseQuery", MemberDef::kMethod, InstanceCallback<P, ParseQuery, 5>},
              {"parseQueryLenient", MemberDef::kMethod, InstanceCallback<P, ParseQueryLenient, 5>},
              {"registerTokenizer", MemberDef::kMethod, InstanceCallback<P, RegisterTokenizer, 2>},
              {"reload", MemberDef::kMethod, InstanceCallback<P, Reload, 0>},
              {"searcher", MemberDef::kMethod, InstanceCallback<P, SearcherMethod, 0>},
              {"toBytes", MemberDef::kMethod, InstanceCallback<P, ToBytesMethod, 0>},
              {"toBytesAsync", MemberDef::kMethod, AsyncInstanceCallback<P, ToBytesAsync, 0>},
              {"writer", MemberDef::kMethod, InstanceCallback<P, Writer, 2>},
              {"exists", MemberDef::kStatic, StaticCallback<Exists, 1>},
              {"fromBytes", MemberDef::kStatic, StaticCallback<FromBytes, 1>},
              {"open", MemberDef::kStatic, StaticCallback<Open, 1>},
              {"openAsync", MemberDef::kStatic, AsyncStaticCallback<OpenAsync, 1>},
              {"schema", MemberDef::kGetter, InstanceCallback<P, SchemaGetter, 0>},
          }};
}

QUARNEL_REGISTER_CLASS(MakeIndexClass);

}  // namespace
}  // namespace quarnel::js
