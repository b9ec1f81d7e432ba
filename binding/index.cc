// Index class: an index in a folder or in memory, its reader (the source of
// searchers) and its query parser.
//
// Opening has an asynchronous twin (openAsync) that runs on the libuv thread
// pool.
//
// An Index made with `backgroundThreads: false` runs on an inline executor
// (see common/executor.h): its writers, reader and searchers start no
// thread, and its asynchronous twins run their work within the call and
// settle in a later turn of the event loop.
#include "index.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "async.h"
#include "index_writer.h"
#include "lib.h"
#include "query.h"
#include "schema.h"
#include "searcher.h"
#include "searcher_tracker.h"
#include "tokenizer.h"

#include "automaton/levenshtein.h"
#include "index/index_bytes.h"
#include "index/integrity.h"
#include "query/query_parser/query_parser.h"
#include "store/compressor.h"

namespace quarnel::js {

const ClassInfo kIndexClass = MakeClassInfo("Index");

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

// The error of a settings argument that is not an object, if it is not.
std::optional<JsError> NotSettingsObject(napi_env env, napi_value value) {
  napi_valuetype t;
  napi_typeof(env, value, &t);
  if (t == napi_object) return std::nullopt;
  return JsError::FromStatus(napi_object_expected, "Failed to convert JavaScript value `" +
                                                       RenderValue(env, value) +
                                                       "` into an IndexSettings object");
}

// `backgroundThreads` (default true): false gives the Index object an
// inline executor. It belongs to this object, not to the index: meta.json
// does not keep it, and it applies to an index opened as well as created.
JsResult<Executor> ToExecutor(napi_env env, napi_value value) {
  if (auto e = NotSettingsObject(env, value)) return std::move(*e);
  OptionsReader r(env, value, "IndexSettings");
  JS_ASSIGN(std::optional<bool> threads, r.Bool("backgroundThreads"));
  if (threads && !*threads) return Executor::Inline();
  return Executor();
}

// The settings of a new index, over the engine's defaults: the document
// store's compression ("none" or "lz4"), its LZ4 level, block size and
// whether it compresses on a thread of its own.
JsResult<IndexSettings> ToIndexSettings(napi_env env, napi_value value) {
  IndexSettings settings;
  if (auto e = NotSettingsObject(env, value)) return std::move(*e);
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
  Executor executor;
  if (!args.absent(3)) {
    JS_ASSIGN(settings, ToIndexSettings(env, args[3]));
    JS_ASSIGN(executor, ToExecutor(env, args[3]));
  }
  if (!path) {
    ENGINE_ASSIGN(Index index, Index::CreateInRam(schema->schema, settings));
    return WrapIndex(index.with_executor(executor));
  }
  if (reuse) {
    // An index that exists keeps the settings it was created with.
    ENGINE_ASSIGN(Index index, Index::OpenOrCreateInDir(*path, schema->schema, settings));
    return WrapIndex(index.with_executor(executor));
  }
  ENGINE_ASSIGN(Index index, Index::CreateInDir(*path, schema->schema, settings));
  return WrapIndex(index.with_executor(executor));
}

JsResult<std::unique_ptr<IndexPayload>> OpenPayload(const std::string& path, Executor executor) {
  ENGINE_ASSIGN(Index index, Index::OpenInDir(path));
  return WrapIndex(index.with_executor(executor));
}

// Index.open(path, options?): options may carry backgroundThreads.
JsResult<Executor> OpenExecutor(napi_env env, CallArgs& args) {
  if (args.absent(1)) return Executor();
  return ToExecutor(env, args[1]);
}

JsResult<napi_value> Open(napi_env env, CallArgs& args) {
  JS_ASSIGN(std::string path, ToString(env, args[0]));
  JS_ASSIGN(Executor executor, OpenExecutor(env, args));
  JS_ASSIGN(auto payload, OpenPayload(path, executor));
  return NewInstance(env, std::move(payload));
}

// Opening reads meta.json and every segment's files: on the thread pool
// (inline: within the call).
JsResult<napi_value> OpenAsync(napi_env env, CallArgs& args) {
  JS_ASSIGN(std::string path, ToString(env, args[0]));
  JS_ASSIGN(Executor executor, OpenExecutor(env, args));
  return RunAsync<std::unique_ptr<IndexPayload>>(
      env, "quarnel.openAsync", {}, [path = std::move(path), executor]() { return OpenPayload(path, executor); },
      [](napi_env env, std::unique_ptr<IndexPayload>& payload) {
        return NewInstance(env, std::move(payload));
      },
      LaneFor(executor, AsyncLane::kPool));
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
      [](napi_env env, std::vector<uint8_t>& bytes) { return MakeUint8Array(env, bytes); },
      LaneFor(self.index.executor(), AsyncLane::kPool));
}

// Index.fromBytes(bytes, options?): options may carry backgroundThreads.
JsResult<napi_value> FromBytes(napi_env env, CallArgs& args) {
  JS_ASSIGN(std::vector<uint8_t> bytes, ToBytes(env, args[0]));
  JS_ASSIGN(Executor executor, OpenExecutor(env, args));
  ENGINE_ASSIGN(Index index, OpenIndexFromBytes(bytes));
  JS_ASSIGN(auto payload, WrapIndex(index.with_executor(executor)));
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
    JS_ASSIGN(auto entries, OwnEntries(env, args[2]));
    for (auto& [name, value] : entries) {
      JS_ASSIGN(float boost, ToBoost(env, value, "fieldBoosts." + name));
      boosts.emplace_back(std::move(name), boost);
    }
  }
  std::vector<std::pair<std::string, FuzzySetting>> fuzzy;
  if (!args.absent(3)) {
    JS_ASSIGN(auto entries, OwnEntries(env, args[3]));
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
    JS_ASSIGN(auto entries, OwnEntries(env, args[4]));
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
  if (!parsed.ok()) return JsError::FromEngine(Error::QueryParser(parsed.error->message()));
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

JsResult<napi_value> Writer(napi_env env, IndexPayload& self, CallArgs& args) {
  return NewIndexWriter(env, self.index, args);
}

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
              {"fromBytes", MemberDef::kStatic, StaticCallback<FromBytes, 2>},
              {"open", MemberDef::kStatic, StaticCallback<Open, 2>},
              {"openAsync", MemberDef::kStatic, AsyncStaticCallback<OpenAsync, 2>},
              {"schema", MemberDef::kGetter, InstanceCallback<P, SchemaGetter, 0>},
          }};
}

QUARNEL_REGISTER_CLASS(MakeIndexClass);

}  // namespace
}  // namespace quarnel::js
