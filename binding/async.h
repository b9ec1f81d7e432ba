// Promise-returning calls on the libuv thread pool (Node-API async work).
// In the single-threaded build (QUARNEL_SINGLE_THREADED: WebAssembly) every
// call takes the inline lane (below).
//
// A call converts and checks its arguments on the JavaScript thread, then
// queues a job: `work` runs on a pool thread and must not touch JavaScript;
// `settle` runs back on the JavaScript thread and turns the work's outcome
// into the value the promise resolves with, or the JsError it rejects with
// (built exactly as the synchronous call would throw it). The JavaScript
// values given as `keep_alive` (the receiver, argument objects) are held by
// references until the promise settles, so their payloads outlive the work.
//
// No C++ exception leaves any of the three steps: one thrown while the
// arguments are converted, by `work` on the pool thread or by `settle`
// rejects the promise with the coded error a synchronous call would throw
// ("Out of memory" for an allocation failure, "Internal error: '...'"
// otherwise); so does a JavaScript exception left pending by `settle`.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/executor.h"
#include "lib.h"

namespace quarnel::js {

// Once the job is queued, `settle` runs exactly once, also when `work` threw
// or never ran (the call was cancelled): it must then release what it holds
// and may return any error, since the promise rejects with the failure of
// `work` instead.
struct AsyncJob {
  std::function<void()> work;
  std::function<JsResult<napi_value>(napi_env)> settle;
};

// `work()` (returning a JsResult<T>) with a C++ exception it throws turned
// into the error it stands for, as Guarded does on the JavaScript thread.
template <typename T, typename Work>
JsResult<T> GuardedWork(Work& work) {
#if defined(__cpp_exceptions)
  try {
    return work();
  } catch (...) {
    return ErrorOfCurrentException();
  }
#else
  return work();
#endif
}

// The settle step's error when the work left no outcome.
JsError WorkUnfinished();

// Where a job's work runs. kPool: a libuv pool work item of its own, for
// calls that may run long (commits, opens, bulk adds). kSearch: the search
// lane, a few threads of the binding's own (as many as the libuv pool has)
// whose finished jobs settle in batches, all those finished meanwhile in
// one visit to the JavaScript thread; for short read-only calls (searches,
// pages, documents, aggregations), where the hand-offs would otherwise cost
// more than the work. kInline: no thread at all, for objects run by an
// inline executor: the work runs on the JavaScript thread within the call,
// and the promise settles in a later turn of the event loop (setImmediate),
// never before the call has returned. A single-threaded build runs every
// job so.
enum class AsyncLane { kPool, kSearch, kInline };

// `lane`, or kInline for work of an index run by an inline executor.
inline AsyncLane LaneFor(const Executor& executor, AsyncLane lane) {
  return executor.is_inline() ? AsyncLane::kInline : lane;
}

// Queues the job and returns its promise. `name` names the async resource
// (seen by async_hooks) of a kPool job; kSearch jobs share one resource.
JsResult<napi_value> QueueAsync(napi_env env, const char* name, AsyncJob job,
                                const std::vector<napi_value>& keep_alive, AsyncLane lane = AsyncLane::kPool);

// The common shape: `work()` returns a JsResult<T> computed off the
// JavaScript thread; an error rejects, a value goes through
// `settle(env, T&)` on the JavaScript thread.
template <typename T, typename Work, typename Settle>
JsResult<napi_value> RunAsync(napi_env env, const char* name, std::vector<napi_value> keep_alive,
                              Work work, Settle settle, AsyncLane lane = AsyncLane::kPool) {
  auto outcome = std::make_shared<std::optional<JsResult<T>>>();
  AsyncJob job{
      [outcome, work = std::move(work)]() mutable { outcome->emplace(GuardedWork<T>(work)); },
      [outcome, settle = std::move(settle)](napi_env env) mutable -> JsResult<napi_value> {
        if (!outcome->has_value()) return WorkUnfinished();
        JsResult<T>& r = **outcome;
        if (!r.ok()) return std::move(r).error();
        return settle(env, r.value());
      }};
  return QueueAsync(env, name, std::move(job), keep_alive, lane);
}

// A promise already rejected with `e` (or with the pending exception).
napi_value RejectedPromise(napi_env env, const JsError& e);

// Trampolines for Promise-returning members: like InstanceCallback and
// StaticCallback, except that every failure, argument errors included,
// rejects the returned promise instead of throwing.
inline napi_value FinishAsync(napi_env env, JsResult<napi_value> r) {
  if (r.ok() && !ExceptionPending(env)) return r.value();
  return RejectedPromise(env, r.ok() ? JsError::Pending() : r.error());
}

template <typename T, JsResult<napi_value> (*F)(napi_env, T&, CallArgs&), size_t Argc>
napi_value AsyncInstanceCallback(napi_env env, napi_callback_info info) {
  auto args = GetCallArgs(env, info, Argc);
  if (!args.ok()) return FinishAsync(env, std::move(args).error());
  const ClassInfo& ci = PayloadTraits<T>::info();
  void* p = UnwrapTagged(env, args->self(), ci);
  if (!p) {
    return FinishAsync(env, JsError::InvalidArg(std::string("Failed to unwrap exclusive reference of `") +
                                                ci.name + "` type from napi value"));
  }
  return FinishAsync(env, Guarded([&] { return F(env, *static_cast<T*>(p), *args); }));
}

template <JsResult<napi_value> (*F)(napi_env, CallArgs&), size_t Argc>
napi_value AsyncStaticCallback(napi_env env, napi_callback_info info) {
  auto args = GetCallArgs(env, info, Argc);
  if (!args.ok()) return FinishAsync(env, std::move(args).error());
  return FinishAsync(env, Guarded([&] { return F(env, *args); }));
}

}  // namespace quarnel::js
