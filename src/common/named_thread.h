// NamedThread: a std::thread that carries a name. The operating system keeps
// only 15 bytes of a thread name, so the full name is also kept in our own
// records: CurrentThreadName() inside the thread and LiveThreadNames() for
// every running named thread of the process.
//
// The owner joins the thread; destroying a joinable NamedThread joins it
// (detaching instead when the destructor runs on that very thread).
//
// The engine starts its threads through common/executor.h, not directly. A
// single-threaded build (QUARNEL_SINGLE_THREADED) has no threads: this unit
// is then empty.
#pragma once

#ifndef QUARNEL_SINGLE_THREADED

#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/result.h"

namespace quarnel {

class NamedThread {
 public:
  NamedThread() = default;
  NamedThread(NamedThread&& other) noexcept = default;
  NamedThread& operator=(NamedThread&& other) noexcept;
  NamedThread(const NamedThread&) = delete;
  NamedThread& operator=(const NamedThread&) = delete;
  ~NamedThread();

  // Starts `body` on a new thread named `name`. Fails with a system error when
  // the operating system refuses a new thread.
  static Result<NamedThread> Spawn(std::string name, std::function<void()> body);

  bool joinable() const { return thread_.joinable(); }
  void join();
  void detach();
  const std::string& name() const { return name_; }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  std::string name_;
  std::thread thread_;
};

// Full name of the calling thread; empty for threads not started as a NamedThread.
const std::string& CurrentThreadName();

// Full names of the NamedThreads currently running, in no particular order.
std::vector<std::string> LiveThreadNames();

// The name as the operating system keeps it: at most 15 bytes, cut at a
// UTF-8 character boundary.
std::string OsThreadName(std::string_view name);

}  // namespace quarnel

#endif  // QUARNEL_SINGLE_THREADED
