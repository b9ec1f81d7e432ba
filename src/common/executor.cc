/*
 * Runs a body either on a new named thread or directly on the caller, as the executor's mode
 * decides. A Task owns the thread Spawn gave it and joins it when destroyed or overwritten, unless
 * detach was called first. QUARNEL_SINGLE_THREADED selects a second set of definitions, in which
 * Spawn runs the body at once and a Task has nothing to join.
 */
#include "common/executor.h"

#include <time.h>

#include <cerrno>

#ifndef QUARNEL_SINGLE_THREADED
#include <sched.h>

#include <thread>

#include "common/named_thread.h"
#endif

namespace quarnel {

#ifndef QUARNEL_SINGLE_THREADED

Task::Task() = default;
Task::Task(Task&& other) noexcept = default;
Task& Task::operator=(Task&& other) noexcept {
  if (this != &other) {
    // The old thread must end before its handle is replaced.
    join();
    thread_ = std::move(other.thread_);
  }
  return *this;
}
Task::~Task() { join(); }

bool Task::joinable() const { return thread_ && thread_->joinable(); }

void Task::join() {
  if (thread_) thread_->join();
}

void Task::detach() {
  if (thread_) thread_->detach();
}

Executor::Executor() : mode_(Mode::kThreads) {}
Executor Executor::Threads() { return Executor(Mode::kThreads); }

Result<Task> Executor::Spawn(std::string name, std::function<void()> body) const {
  Task task;
  if (is_inline()) {
    body();
    return task;
  }
  ASSIGN_OR_RETURN(NamedThread thread, NamedThread::Spawn(std::move(name), std::move(body)));
  task.thread_ = std::make_unique<NamedThread>(std::move(thread));
  return task;
}

unsigned AvailableProcessors() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  // A process pinned to 2 of 16 processors gets 2 here.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
#endif
  return std::thread::hardware_concurrency();
}

#else  // QUARNEL_SINGLE_THREADED

Task::Task() = default;
Task::Task(Task&&) noexcept = default;
Task& Task::operator=(Task&&) noexcept = default;
Task::~Task() = default;
bool Task::joinable() const { return false; }
void Task::join() {}
void Task::detach() {}

Executor::Executor() : mode_(Mode::kInline) {}

Result<Task> Executor::Spawn(std::string, std::function<void()> body) const {
  body();
  return Task();
}

unsigned AvailableProcessors() { return 1; }

#endif

Executor Executor::Inline() { return Executor(Mode::kInline); }

void SleepFor(std::chrono::milliseconds duration) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(duration.count() / 1000);
  // 1500 ms becomes 1 s and 500,000,000 ns; tv_nsec must stay below one second.
  ts.tv_nsec = static_cast<long>(duration.count() % 1000) * 1'000'000;
  // nanosleep writes the time left back into ts, so a sleep interrupted by a signal resumes with
  // the remainder.
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace quarnel
