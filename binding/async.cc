// Async work plumbing: one heap state per call holding the job, the
// deferred promise and the keep-alive references; the completion callback
// settles the promise and frees everything on the JavaScript thread.
#include "async.h"

#include <string>

namespace quarnel::js {

namespace {

struct AsyncState {
  AsyncJob job;
  napi_async_work work = nullptr;
  napi_deferred deferred = nullptr;
  std::vector<napi_ref> refs;
};

void Execute(napi_env, void* data) { static_cast<AsyncState*>(data)->job.work(); }

// The rejection value: an exception raised while settling, or the error.
napi_value RejectionValue(napi_env env, const JsError& e) {
  bool pending = false;
  napi_is_exception_pending(env, &pending);
  if (pending) {
    napi_value exc = nullptr;
    napi_get_and_clear_last_exception(env, &exc);
    return exc;
  }
  if (e.status == "PendingException") return MakeErrorObject(env, JsError::Generic("Unknown error"));
  return MakeErrorObject(env, e);
}

void Complete(napi_env env, napi_status status, void* data) {
  std::unique_ptr<AsyncState> state(static_cast<AsyncState*>(data));
  JsResult<napi_value> r = status == napi_cancelled
                               ? JsResult<napi_value>(JsError::FromStatus(status, "The operation was cancelled"))
                               : state->job.settle(env);
  if (r.ok()) {
    napi_resolve_deferred(env, state->deferred, r.value());
  } else {
    napi_reject_deferred(env, state->deferred, RejectionValue(env, r.error()));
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

napi_value RejectedPromise(napi_env env, const JsError& e) {
  napi_value reason = RejectionValue(env, e);
  napi_deferred deferred;
  napi_value promise;
  if (napi_create_promise(env, &deferred, &promise) != napi_ok) {
    if (reason) napi_throw(env, reason);
    return nullptr;
  }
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
  napi_create_string_utf8(env, name, NAPI_AUTO_LENGTH, &resource_name);
  s = napi_create_async_work(env, nullptr, resource_name, Execute, Complete, state, &state->work);
  if (s == napi_ok) s = napi_queue_async_work(env, state->work);
  if (s != napi_ok) {
    // The promise is dropped unsettled; the caller gets the error instead.
    Release(env, state);
    return JsError::FromStatus(s, "Failed to queue an asynchronous call");
  }
  return promise;
}

}  // namespace quarnel::js
