#include "common/named_thread.h"

#ifndef QUARNEL_SINGLE_THREADED

#include <pthread.h>

#include <map>
#include <mutex>
#include <system_error>

namespace quarnel {
namespace {

constexpr size_t kOsNameMaxBytes = 15;

thread_local std::string tls_thread_name;

// Live named threads by a token taken before the thread starts, so that a
// thread is listed as soon as Spawn returns.
struct Registry {
  std::mutex mu;
  uint64_t next_token = 0;
  std::map<uint64_t, std::string> live;
};

Registry& GetRegistry() {
  static Registry* r = new Registry();  // never destroyed: threads may outlive static teardown
  return *r;
}

}  // namespace

std::string OsThreadName(std::string_view name) {
  if (name.size() <= kOsNameMaxBytes) return std::string(name);
  size_t n = kOsNameMaxBytes;
  // Back up over continuation bytes so a multi-byte character is not split.
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return std::string(name.substr(0, n));
}

const std::string& CurrentThreadName() { return tls_thread_name; }

std::vector<std::string> LiveThreadNames() {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> g(r.mu);
  std::vector<std::string> out;
  for (const auto& [token, name] : r.live) out.push_back(name);
  return out;
}

Result<NamedThread> NamedThread::Spawn(std::string name, std::function<void()> body) {
  NamedThread t;
  t.name_ = name;
  Registry& r = GetRegistry();
  uint64_t token;
  {
    std::lock_guard<std::mutex> g(r.mu);
    token = r.next_token++;
    r.live.emplace(token, name);
  }
  try {
    t.thread_ = std::thread([token, name = std::move(name), body = std::move(body)]() mutable {
      tls_thread_name = name;
      pthread_setname_np(pthread_self(), OsThreadName(name).c_str());
      body();
      body = nullptr;  // release captured state before the thread counts as finished
      Registry& reg = GetRegistry();
      std::lock_guard<std::mutex> g(reg.mu);
      reg.live.erase(token);
    });
  } catch (const std::system_error& e) {
    std::lock_guard<std::mutex> g(r.mu);
    r.live.erase(token);
    return Error::System(e.what());
  }
  return t;
}

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
  if (this != &other) {
    if (thread_.joinable()) join();
    name_ = std::move(other.name_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

NamedThread::~NamedThread() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void NamedThread::join() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // a thread cannot join itself
    return;
  }
  thread_.join();
}

void NamedThread::detach() {
  if (thread_.joinable()) thread_.detach();
}

}  // namespace quarnel

#endif  // QUARNEL_SINGLE_THREADED
