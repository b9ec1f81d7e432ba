// IndexWriter class: adds and deletes documents, commits and rolls back.
//
// An IndexWriter holds the engine writer until waitMergingThreads consumes
// it; dropping the JavaScript object (or consuming it) releases the writer
// lock.
//
// Asynchronous twins (commitAsync, addJsonLinesAsync, waitMergingThreadsAsync)
// run the engine call on the libuv thread pool. While a commitAsync is
// pending every other writer method (another commitAsync included) fails at
// once with a clear error naming it, rather than waiting (which would block
// the event loop) or racing the commit; the commitOpstamp getter still
// answers. waitMergingThreadsAsync consumes the writer as soon as it is called.
#include "index_writer.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "async.h"
#include "document.h"
#include "lib.h"
#include "query.h"
#include "term_conversion.h"

#include "common/executor.h"
#include "indexer/index_writer.h"
#include "indexer/json_lines.h"

namespace quarnel::js {

const ClassInfo kIndexWriterClass = MakeClassInfo("IndexWriter");

namespace {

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

}  // namespace

JsResult<napi_value> NewIndexWriter(napi_env env, const Index& index, CallArgs& args) {
  uint64_t heap = kDefaultHeapSize;
  if (!args.absent(0)) {
    JS_ASSIGN(uint32_t h, ToUint32(env, args[0]));
    heap = h;
  }
  uint32_t threads = 0;
  if (!args.absent(1)) {
    JS_ASSIGN(threads, ToUint32(env, args[1]));
  }
  if (index.executor().is_inline()) {
    // One segment is built at a time, on the calling thread, with the
    // whole budget: the result does not depend on the machine.
    threads = 1;
  } else if (threads == 0) {
    // The processors this process may run on (a process pinned to 2 of 16
    // cores gets 2, as Node's os.availableParallelism() says).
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
  options.memory_budget_per_thread = std::min<uint64_t>(heap / threads, kMaxMemoryBudgetPerThread);
  ENGINE_ASSIGN(auto writer, IndexWriter::Create(index, options));
  return NewInstance(env, std::make_unique<IndexWriterPayload>(
                              IndexWriterPayload{std::move(writer), index.schema()}));
}

namespace {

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
      [](napi_env env, Done&) -> JsResult<napi_value> { return Undefined(env); },
      LaneFor(writer->index().executor(), AsyncLane::kPool));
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
  auto promise = QueueAsync(env, name, std::move(job), keep_alive,
                            LaneFor(writer->index().executor(), AsyncLane::kPool));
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

}  // namespace
}  // namespace quarnel::js
