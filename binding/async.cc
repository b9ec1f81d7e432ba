// Async work plumbing: one heap state per call holding the job, the
// deferred promise and the keep-alive references; the completion callback
// settles the promise and frees everything on the JavaScript thread.
#include "async.h"

#include <string>

namespace quarnel::js {

namespace {

// How the work step ended when an exception escaped it. Recorded without
// allocating: the exception may be an allocation failure.
enum class Escape { kNone, kOutOfMemory, kOther };

struct AsyncState {
  AsyncJob job;
  napi_async_work work = nullptr;
  napi_deferred deferred = nullptr;
  std::vector<napi_ref> refs;
  Escape escape = Escape::kNone;
  std::string escape_what;  // the exception's what(), when it could be kept
};

// On a pool thread: an exception must not leave, or the process ends.
// RunAsync's work already turns exceptions into errors; this catches what a
// job that does not (or the error's own construction) lets through.
void Execute(napi_env, void* data) {
  auto* state = static_cast<AsyncState*>(data);
  try {
    state->job.work();
  } catch (const std::bad_alloc&) {
    state->escape = Escape::kOutOfMemory;
  } catch (const std::exception& e) {
    state->escape = Escape::kOther;
    try {
      state->escape_what = e.what();
    } catch (...) {
    }
  } catch (...) {
    state->escape = Escape::kOther;
  }
}

JsError EscapeError(const AsyncState& state) {
  if (state.escape == Escape::kOutOfMemory) return JsError::Generic("Out of memory");
  if (!state.escape_what.empty()) return JsError::Generic("Internal error: '" + state.escape_what + "'");
  return JsError::Generic("Internal error: 'unknown exception'");
}

// The rejection value: an exception raised while settling, or the error.
napi_value RejectionValue(napi_env env, const JsError& e) {
  if (ExceptionPending(env)) {
    napi_value exc = nullptr;
    napi_get_and_clear_last_exception(env, &exc);
    return exc;
  }
  if (e.status == "PendingException") return MakeErrorObject(env, JsError::Generic("Unknown error"));
  return MakeErrorObject(env, e);
}

// Rejects with the error, or with undefined if not even an Error object can
// be made: the promise settles whatever happens.
void Reject(napi_env env, napi_deferred deferred, const JsError& e) {
  napi_value reason = RejectionValue(env, e);
  if (reason == nullptr) napi_get_undefined(env, &reason);
  napi_reject_deferred(env, deferred, reason);
}

void Complete(napi_env env, napi_status status, void* data) {
  std::unique_ptr<AsyncState> state(static_cast<AsyncState*>(data));
  // Settle always runs (it releases what the job holds); a failure of the
  // work step or of the call itself takes precedence over its result.
  JsResult<napi_value> settled = Guarded([&] { return state->job.settle(env); });
  JsResult<napi_value> r = status == napi_cancelled
                               ? JsResult<napi_value>(JsError::FromStatus(status, "The operation was cancelled"))
                           : state->escape != Escape::kNone ? JsResult<napi_value>(EscapeError(*state))
                                                            : std::move(settled);
  if (r.ok() && r.value() != nullptr && !ExceptionPending(env)) {
    // (A deferred is used once: a failed resolve is not followed by a reject.)
    napi_resolve_deferred(env, state->deferred, r.value());
  } else if (r.ok()) {
    Reject(env, state->deferred,
           ExceptionPending(env) ? JsError::Pending() : JsError::Generic("Failed to make the result"));
  } else {
    Reject(env, state->deferred, r.error());
  }
  for (napi_ref ref : state->refs) napi_delete_reference(env, ref);
  napi_delete_async_work(env, state->work);
  // The job (and whatever its closures own) is released here, on the
  // JavaScript thread.
}

void Release(napi_env env, AsyncState* state) {
  for (napi_ref ref : state->refs) napi_delete_reference(env, ref);
  if (state->work) napi_delete_async_work(env, state->work);
  delete state;
}

}  // namespace

JsError WorkUnfinished() { return JsError::Generic("Internal error: 'the asynchronous work did not finish'"); }

napi_value RejectedPromise(napi_env env, const JsError& e) {
  napi_value reason = RejectionValue(env, e);
  napi_deferred deferred;
  napi_value promise;
  if (napi_create_promise(env, &deferred, &promise) != napi_ok) {
    if (reason) napi_throw(env, reason);
    return nullptr;
  }
  if (reason == nullptr) napi_get_undefined(env, &reason);
  napi_reject_deferred(env, deferred, reason);
  return promise;
}

JsResult<napi_value> QueueAsync(napi_env env, const char* name, AsyncJob job,
                                const std::vector<napi_value>& keep_alive) {
  auto* state = new AsyncState();
  state->job = std::move(job);
  for (napi_value v : keep_alive) {
    napi_valuetype t;
    if (napi_typeof(env, v, &t) != napi_ok || (t != napi_object && t != napi_function)) continue;
    napi_ref ref;
    napi_status s = napi_create_reference(env, v, 1, &ref);
    if (s != napi_ok) {
      Release(env, state);
      return JsError::FromStatus(s, "Failed to keep an argument alive for an asynchronous call");
    }
    state->refs.push_back(ref);
  }
  napi_value promise;
  napi_status s = napi_create_promise(env, &state->deferred, &promise);
  if (s != napi_ok) {
    Release(env, state);
    return JsError::FromStatus(s, "Failed to create a promise");
  }
  napi_value resource_name;
  s = napi_create_string_utf8(env, name, NAPI_AUTO_LENGTH, &resource_name);
  if (s == napi_ok) {
    s = napi_create_async_work(env, nullptr, resource_name, Execute, Complete, state, &state->work);
  }
  if (s == napi_ok) s = napi_queue_async_work(env, state->work);
  if (s != napi_ok) {
    // The promise is dropped unsettled; the caller gets the error instead.
    Release(env, state);
    return JsError::FromStatus(s, "Failed to queue an asynchronous call");
  }
  return promise;
}

}  // namespace quarnel::js
