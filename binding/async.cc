// Async work plumbing: one heap state per call holding the job, the
// deferred promise and the keep-alive references; the completion callback
// settles the promise and frees everything on the JavaScript thread.
//
// Two lanes run the work. The pool lane gives each call a libuv work item
// of its own. The search lane keeps a few threads of its own waiting on a
// queue, and its threads hand finished calls back through one thread-safe
// function: every call that finished meanwhile settles in that one visit to
// the JavaScript thread (at most one a turn of the event loop), so a busy
// server pays one wake-up (and one microtask checkpoint) for many searches
// instead of one each.
#include "async.h"

#include <cstdlib>
#include <string>
#ifndef QUARNEL_SINGLE_THREADED
#include <unordered_map>
#endif

#include "common/executor.h"
#include "common/mutex.h"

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
  AsyncState* next = nullptr;  // the search lane's queues link states here
};

// On a pool or lane thread: an exception must not leave, or the process
// ends. RunAsync's work already turns exceptions into errors; this catches
// what a job that does not (or the error's own construction) lets through.
void RunWork(AsyncState* state) {
#if !defined(__cpp_exceptions)
  state->job.work();
#else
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
#endif
}

#ifndef QUARNEL_SINGLE_THREADED
void Execute(napi_env, void* data) { RunWork(static_cast<AsyncState*>(data)); }
#endif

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

// Settles the promise of a call whose work ended (or was cancelled, by
// `status`) and drops its references. The job itself is released by the
// caller, which deletes the state.
void Settle(napi_env env, napi_status status, AsyncState* state) {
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
  state->refs.clear();
}

void Complete(napi_env env, napi_status status, void* data) {
  std::unique_ptr<AsyncState> state(static_cast<AsyncState*>(data));
  Settle(env, status, state.get());
  if (state->work) napi_delete_async_work(env, state->work);
  // The job (and whatever its closures own) is released here, on the
  // JavaScript thread.
}

// The inline lane's settle step, called by setImmediate with the state as
// the function's data.
napi_value SettleInline(napi_env env, napi_callback_info info) {
  void* data = nullptr;
  if (napi_get_cb_info(env, info, nullptr, nullptr, nullptr, &data) == napi_ok && data != nullptr) {
    Complete(env, napi_ok, data);
  }
  return nullptr;
}

// Settles `state` in a later turn of the event loop (setImmediate); at once,
// through the promise's own microtask, if setImmediate cannot be called.
void SettleLater(napi_env env, AsyncState* state) {
  napi_value global, set_immediate, settle;
  napi_status s = napi_get_global(env, &global);
  if (s == napi_ok) s = napi_get_named_property(env, global, "setImmediate", &set_immediate);
  if (s == napi_ok) {
    s = napi_create_function(env, "quarnelSettle", NAPI_AUTO_LENGTH, SettleInline, state, &settle);
  }
  if (s == napi_ok) s = napi_call_function(env, global, set_immediate, 1, &settle, nullptr);
  if (s != napi_ok) {
    if (ExceptionPending(env)) {
      napi_value ignored;
      napi_get_and_clear_last_exception(env, &ignored);
    }
    Complete(env, napi_ok, state);
  }
}

void Release(napi_env env, AsyncState* state) {
  for (napi_ref ref : state->refs) napi_delete_reference(env, ref);
  if (state->work) napi_delete_async_work(env, state->work);
  delete state;
}

// A first-in first-out list of states linked through AsyncState::next:
// pushing allocates nothing, so a lane thread never fails to hand a call on.
struct StateList {
  AsyncState* head = nullptr;
  AsyncState* tail = nullptr;

  void push(AsyncState* state) {
    state->next = nullptr;
    (tail ? tail->next : head) = state;
    tail = state;
  }
  AsyncState* pop() {
    AsyncState* state = head;
    if (state) {
      head = state->next;
      if (!head) tail = nullptr;
      state->next = nullptr;
    }
    return state;
  }
  bool empty() const { return head == nullptr; }
};

#ifndef QUARNEL_SINGLE_THREADED

// The search lane of one JavaScript environment (the main thread or a
// worker): its threads, the queue of calls waiting for one, the calls
// finished but not yet settled, and the thread-safe function that brings
// them back. Made on first use; torn down with the environment.
class SearchLane {
 public:
  static JsResult<SearchLane*> Of(napi_env env);

  // On the JavaScript thread: takes the state and runs its work on a lane
  // thread; the promise settles in a later batch.
  JsResult<bool> submit(napi_env env, AsyncState* state) {
    if (unsettled_ == 0) {
      // Pending calls keep the process alive, as a pool work item does.
      napi_status s = napi_ref_threadsafe_function(env, tsfn_);
      if (s != napi_ok) return JsError::FromStatus(s, "Failed to queue an asynchronous call");
    }
    ++unsettled_;
    bool wake;
    {
      MutexLock lock(mu_);
      queued_.push(state);
      wake = claim_wake();
    }
    if (wake) work_ready_.notify_one();
    return true;
  }

 private:
  // As many threads as the libuv pool has (UV_THREADPOOL_SIZE, else 4).
  static size_t ThreadCount() {
    const char* v = std::getenv("UV_THREADPOOL_SIZE");
    unsigned long n = v ? std::strtoul(v, nullptr, 10) : 0;
    if (n == 0) n = 4;
    return n > 1024 ? 1024 : n;
  }

  // Whether to wake a sleeping thread for a queued call. Waking a thread
  // costs its waker several microseconds, so the JavaScript thread wakes at
  // most one at a time: while a woken thread has not yet taken its call,
  // later calls wait for it, and it wakes the next thread itself when more
  // are queued. Requires mu_.
  bool claim_wake() QUARNEL_REQUIRES(mu_) {
    if (sleeping_ == 0 || waking_) return false;
    waking_ = true;
    return true;
  }

  void loop() {
    for (;;) {
      AsyncState* state;
      bool wake_next;
      {
        MutexLock lock(mu_);
        while (!stopping_ && queued_.empty()) {
          ++sleeping_;
          work_ready_.wait(mu_);
          --sleeping_;
          waking_ = false;
        }
        if (stopping_) return;
        state = queued_.pop();
        wake_next = !queued_.empty() && claim_wake();
      }
      if (wake_next) work_ready_.notify_one();
      RunWork(state);
      bool wake;
      {
        MutexLock lock(mu_);
        finished_.push(state);
        wake = !settle_requested_;
        settle_requested_ = true;
      }
      // One call per batch: the calls that finish while it is on its way,
      // and until the loop's next turn, settle with it. (It fails only
      // while the environment closes, when Teardown frees what is left.)
      if (wake) napi_call_threadsafe_function(tsfn_, nullptr, napi_tsfn_nonblocking);
    }
  }

  // On the JavaScript thread, through the thread-safe function.
  static void SettleBatch(napi_env env, napi_value, void* context, void*) {
    // No environment: the function is being torn down, after Teardown.
    if (env == nullptr) return;
    static_cast<SearchLane*>(context)->drain(env);
  }

  // Settles every finished call, each in a handle scope of its own, then
  // looks again on the loop's next turn (setImmediate). Until then the
  // threads only add to the finished list: were they to call the
  // thread-safe function meanwhile, Node would run it again before going
  // back to the loop, and under a steady load of short searches the loop
  // would starve (timers and I/O waiting for up to a thousand batches).
  //
  // A turn settles at most kBatchLimit calls, the oldest first: the promise
  // reactions of a batch run right after it, so an unbounded batch (a pile
  // of calls finished during a garbage collection, say) would hold the loop
  // for as long as all of their continuations take.
  void drain(napi_env env) {
    StateList done;
    {
      MutexLock lock(mu_);
      for (size_t i = 0; i < kBatchLimit && !finished_.empty(); ++i) done.push(finished_.pop());
    }
    while (AsyncState* state = done.pop()) {
      napi_handle_scope scope = nullptr;
      napi_open_handle_scope(env, &scope);
      try {
        Settle(env, napi_ok, state);
      } catch (...) {
        // Settle rejects on every failure it can meet; nothing may stop the
        // rest of the batch from settling.
      }
      ClearException(env);
      delete state;
      if (scope) napi_close_handle_scope(env, scope);
      if (--unsettled_ == 0) napi_unref_threadsafe_function(env, tsfn_);
    }
    if (!schedule_turn(env)) {
      // Without a next turn the threads must call again themselves.
      bool more;
      {
        MutexLock lock(mu_);
        more = !finished_.empty();
        settle_requested_ = more;
      }
      if (more) napi_call_threadsafe_function(tsfn_, nullptr, napi_tsfn_nonblocking);
    }
  }

  static void ClearException(napi_env env) {
    if (ExceptionPending(env)) {
      napi_value ignored;
      napi_get_and_clear_last_exception(env, &ignored);
    }
  }

  bool schedule_turn(napi_env env) {
    napi_value set_immediate, turn, global;
    bool ok = napi_get_reference_value(env, set_immediate_, &set_immediate) == napi_ok && set_immediate &&
              napi_get_reference_value(env, turn_, &turn) == napi_ok && turn &&
              napi_get_global(env, &global) == napi_ok &&
              napi_call_function(env, global, set_immediate, 1, &turn, nullptr) == napi_ok;
    ClearException(env);
    return ok;
  }

  // The next turn of the loop: settles what finished since the last batch,
  // or lets the threads call again when nothing did.
  static napi_value NextTurn(napi_env env, napi_callback_info info) {
    void* data = nullptr;
    if (napi_get_cb_info(env, info, nullptr, nullptr, nullptr, &data) != napi_ok || data == nullptr) return nullptr;
    auto* lane = static_cast<SearchLane*>(data);
    {
      MutexLock lock(lane->mu_);
      if (lane->finished_.empty()) {
        lane->settle_requested_ = false;
        return nullptr;
      }
    }
    lane->drain(env);
    return nullptr;
  }

  // When the environment closes: stops and joins the threads and frees the
  // calls never settled (their promises can no longer be observed; the
  // environment frees their references). Registered after the thread-safe
  // function, so it runs before that function's own clean-up closes it.
  static void Teardown(void* arg) {
    auto* lane = static_cast<SearchLane*>(arg);
    {
      MutexLock lock(lane->mu_);
      lane->stopping_ = true;
    }
    lane->work_ready_.notify_all();
    for (Task& t : lane->threads_) t.join();
    for (StateList* list : {&lane->queued_, &lane->finished_}) {
      while (AsyncState* state = list->pop()) delete state;
    }
    {
      MutexLock lock(RegistryMutex());
      Registry().erase(lane->env_);
    }
    delete lane;
  }

  static Mutex& RegistryMutex() {
    static Mutex mu;
    return mu;
  }
  static std::unordered_map<napi_env, SearchLane*>& Registry() {
    static auto* lanes = new std::unordered_map<napi_env, SearchLane*>();
    return *lanes;
  }

  static constexpr size_t kBatchLimit = 64;

  napi_env env_ = nullptr;
  napi_threadsafe_function tsfn_ = nullptr;
  napi_ref set_immediate_ = nullptr;  // the global setImmediate
  napi_ref turn_ = nullptr;           // NextTurn as a function
  std::vector<Task> threads_;
  size_t unsettled_ = 0;  // submitted and not settled; JavaScript thread only

  Mutex mu_;
  CondVar work_ready_;
  StateList queued_ QUARNEL_GUARDED_BY(mu_);
  StateList finished_ QUARNEL_GUARDED_BY(mu_);
  bool settle_requested_ QUARNEL_GUARDED_BY(mu_) = false;
  bool stopping_ QUARNEL_GUARDED_BY(mu_) = false;
  size_t sleeping_ QUARNEL_GUARDED_BY(mu_) = 0;  // threads waiting on work_ready_
  // A thread was woken and has not yet looked at the queue.
  bool waking_ QUARNEL_GUARDED_BY(mu_) = false;
};

JsResult<SearchLane*> SearchLane::Of(napi_env env) {
  {
    MutexLock lock(RegistryMutex());
    auto it = Registry().find(env);
    if (it != Registry().end()) return it->second;
  }
  auto lane = std::make_unique<SearchLane>();
  lane->env_ = env;
  napi_value name;
  napi_status s = napi_create_string_utf8(env, "quarnel.searchLane", NAPI_AUTO_LENGTH, &name);
  if (s == napi_ok) {
    s = napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, nullptr, nullptr, lane.get(),
                                        SettleBatch, &lane->tsfn_);
  }
  if (s == napi_ok) s = napi_unref_threadsafe_function(env, lane->tsfn_);
  napi_value global, set_immediate, turn;
  if (s == napi_ok) s = napi_get_global(env, &global);
  if (s == napi_ok) {
    JsResult<napi_value> got = GetProperty(env, global, "setImmediate");
    if (got.ok()) {
      set_immediate = got.value();
    } else {
      s = napi_generic_failure;
    }
  }
  if (s == napi_ok) s = napi_create_reference(env, set_immediate, 1, &lane->set_immediate_);
  if (s == napi_ok) s = napi_create_function(env, "searchLaneTurn", NAPI_AUTO_LENGTH, NextTurn, lane.get(), &turn);
  if (s == napi_ok) s = napi_create_reference(env, turn, 1, &lane->turn_);
  if (s != napi_ok) {
    ClearException(env);
    if (lane->tsfn_) napi_release_threadsafe_function(lane->tsfn_, napi_tsfn_abort);
    return JsError::FromStatus(s, "Failed to start the search threads");
  }
  SearchLane* raw = lane.get();
  const size_t count = ThreadCount();
  try {
    lane->threads_.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      auto t = Executor().Spawn("quarnel-search" + std::to_string(i), [raw] { raw->loop(); });
      if (!t.ok()) break;
      lane->threads_.push_back(std::move(t).value());
    }
  } catch (...) {
    // (Out of memory naming a thread.) The threads started still serve.
  }
  // Fewer threads than asked for still serve.
  if (lane->threads_.empty() || napi_add_env_cleanup_hook(env, Teardown, raw) != napi_ok) {
    napi_release_threadsafe_function(lane->tsfn_, napi_tsfn_abort);
    Teardown(lane.release());
    return JsError::Generic("Failed to start the search threads");
  }
  lane.release();
  MutexLock lock(RegistryMutex());
  Registry()[env] = raw;
  return raw;
}

#endif  // QUARNEL_SINGLE_THREADED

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
                                const std::vector<napi_value>& keep_alive, AsyncLane lane) {
#ifdef QUARNEL_SINGLE_THREADED
  // No thread to hand the work to (the WebAssembly build): every call runs
  // on the inline lane.
  lane = AsyncLane::kInline;
#else
  SearchLane* search_lane = nullptr;
  if (lane == AsyncLane::kSearch) {
    JS_ASSIGN(search_lane, SearchLane::Of(env));
  }
#endif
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
  if (lane == AsyncLane::kInline) {
    RunWork(state);
    SettleLater(env, state);
    return promise;
  }
#ifdef QUARNEL_SINGLE_THREADED
  (void)name;
  return promise;  // not reached: every lane is inline
#else
  if (search_lane) {
    auto queued = search_lane->submit(env, state);
    if (!queued.ok()) {
      Release(env, state);
      return std::move(queued).error();
    }
    return promise;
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
#endif
}

}  // namespace quarnel::js
