// Executor: how the engine runs work that would otherwise wait on a thread
// of its own. Every thread the engine starts is started through Spawn.
//
// Two modes:
//   kThreads  real named threads (the native default): the indexing workers,
//             the segment updater and its merge threads, the store
//             compressor, the meta.json watcher and its callback runner, the
//             JSON-lines converters.
//   kInline   no thread is ever started: the same work runs on the calling
//             thread at fixed points, which the owning units name in their
//             own header comments:
//               - indexing: when a batch of added documents is sent (a batch
//                 fills, or another operation flushes it), and at commit and
//                 waitMergingThreads, which finish the segment being built;
//               - merges: chosen by the merge policy, run at the end of commit (after
//                 meta.json names the commit) and in waitMergingThreads;
//               - the store compressor: inline in the segment writer;
//               - meta.json: no polling; a reader of the index reloads when
//                 this process replaces meta.json (its own commit or merge)
//                 or when asked to (reload());
//               - JSON-lines conversion and multi-index searches: on the
//                 calling thread, one piece after another;
//               - the binding's Promise-returning twins: their work runs on
//                 the JavaScript thread within the call, and the promise
//                 settles in a later turn of the event loop (setImmediate).
//             Inline, segment ids are not random but a fixed sequence that
//             skips ids whose files exist, so the same operations give the
//             same segment files on every run.
//
// A build with QUARNEL_SINGLE_THREADED (whose C++ library may have no
// threads) has only kInline: the threaded half compiles out and the default
// executor is inline.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/result.h"

namespace quarnel {

class NamedThread;

// What Spawn started: a running named thread in kThreads mode (joined by
// join() or by the destructor), nothing in kInline mode (the work has
// already run to its end).
class Task {
 public:
  Task();
  Task(Task&& other) noexcept;
  Task& operator=(Task&& other) noexcept;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  // Joins a thread still running (detaches instead on that very thread).
  ~Task();

  bool joinable() const;
  void join();
  // Lets a thread finish on its own.
  void detach();

 private:
  friend class Executor;
#ifndef QUARNEL_SINGLE_THREADED
  std::unique_ptr<NamedThread> thread_;
#endif
};

class Executor {
 public:
  enum class Mode { kThreads, kInline };

  // kThreads natively, kInline in a single-threaded build.
  Executor();
  static Executor Inline();
#ifndef QUARNEL_SINGLE_THREADED
  static Executor Threads();
#endif

  Mode mode() const { return mode_; }
  bool is_inline() const { return mode_ == Mode::kInline; }

  // kThreads: starts `body` on a new thread named `name` (a system error
  // when the system refuses one). kInline: runs `body` to its end on the
  // calling thread and returns an empty task; only for bodies that end on
  // their own (a loop waiting for others' work would never return).
  Result<Task> Spawn(std::string name, std::function<void()> body) const;

  bool operator==(const Executor& o) const = default;

 private:
  explicit Executor(Mode mode) : mode_(mode) {}
  Mode mode_;
};

// The processors this process may run on: its CPU affinity where the system
// tells it, else the machine's count; 0 when unknown; 1 in a single-threaded
// build.
unsigned AvailableProcessors();

// Blocks the calling thread for about `duration`.
void SleepFor(std::chrono::milliseconds duration);

}  // namespace quarnel
