#include "searcher_tracker.h"

#include <algorithm>
#include <map>
#include <vector>

#include "common/mutex.h"
#include "searcher.h"

namespace quarnel::js {

namespace {

constexpr int64_t kCostPerFile = 1 << 20;

struct Charge {
  size_t holders = 0;
  int64_t bytes = 0;
  // The holder tracked last, whose object a new request for the same
  // searcher gets instead of a new one (while the collector keeps it).
  SearcherPayload* latest = nullptr;
};

struct Tracked {
  napi_env env;
  napi_ref weak;
};

// Every environment's entries in one place: environments on worker threads
// share the add-on. An entry of `charges` exists only while some payload
// holds that searcher, so its address is not reused meanwhile.
Mutex mu;
std::map<SearcherPayload*, Tracked> tracked QUARNEL_GUARDED_BY(mu);
std::map<std::pair<napi_env, const Searcher*>, Charge> charges QUARNEL_GUARDED_BY(mu);
// Tracked objects per environment, now and after the last sweep.
std::map<napi_env, size_t> live QUARNEL_GUARDED_BY(mu);
std::map<napi_env, size_t> live_after_sweep QUARNEL_GUARDED_BY(mu);

int64_t CostOf(const Searcher& searcher) {
  int64_t cost = 0;
  for (const auto& segment : searcher.segment_readers()) {
    cost += static_cast<int64_t>(segment->num_bytes()) + kCostPerFile * segment->num_files();
  }
  return cost;
}

// Drops the payload's hold on its searcher's charge; the change of external
// memory to apply (0 or minus the charge).
int64_t Unhold(napi_env env, SearcherPayload* payload) QUARNEL_REQUIRES(mu) {
  auto it = charges.find({env, payload->searcher.get()});
  if (it == charges.end()) return 0;
  if (it->second.latest == payload) it->second.latest = nullptr;
  if (--it->second.holders > 0) return 0;
  int64_t bytes = it->second.bytes;
  charges.erase(it);
  return -bytes;
}

void Adjust(napi_env env, int64_t change) {
  int64_t total;
  if (change != 0) napi_adjust_external_memory(env, change, &total);
}

}  // namespace

void TrackSearcher(napi_env env, napi_value object, SearcherPayload* payload) {
  napi_ref weak = nullptr;
  if (napi_create_reference(env, object, 0, &weak) != napi_ok) return;
  int64_t added = 0;
  {
    MutexLock lock(mu);
    tracked[payload] = Tracked{env, weak};
    ++live[env];
    Charge& c = charges[{env, payload->searcher.get()}];
    if (c.holders++ == 0) c.bytes = added = CostOf(*payload->searcher);
    c.latest = payload;
  }
  Adjust(env, added);
}

void UntrackSearcher(SearcherPayload* payload) {
  napi_env env;
  napi_ref weak;
  int64_t change;
  {
    MutexLock lock(mu);
    auto it = tracked.find(payload);
    if (it == tracked.end()) return;  // swept already, or never tracked
    env = it->second.env;
    weak = it->second.weak;
    tracked.erase(it);
    --live[env];
    change = Unhold(env, payload);
  }
  napi_delete_reference(env, weak);
  Adjust(env, change);
}

napi_value LiveSearcherObject(napi_env env, const Searcher* searcher) {
  MutexLock lock(mu);
  auto charge = charges.find({env, searcher});
  if (charge == charges.end() || charge->second.latest == nullptr) return nullptr;
  auto it = tracked.find(charge->second.latest);
  if (it == tracked.end()) return nullptr;
  napi_value value = nullptr;
  if (napi_get_reference_value(env, it->second.weak, &value) != napi_ok) return nullptr;
  return value;  // nullptr once the collector has freed the object
}

void SweepSearchers(napi_env env) {
  std::vector<std::pair<SearcherPayload*, napi_ref>> dead;
  int64_t change = 0;
  {
    MutexLock lock(mu);
    // Sweeping costs a look at every live object: do it once their number
    // has grown by half since the last sweep (and at least by 8).
    size_t& count = live[env];
    size_t& last = live_after_sweep[env];
    if (count < last + std::max<size_t>(8, last / 2)) return;
    for (const auto& [payload, t] : tracked) {
      if (t.env != env) continue;
      napi_value value = nullptr;
      if (napi_get_reference_value(env, t.weak, &value) == napi_ok && value == nullptr) {
        dead.emplace_back(payload, t.weak);
      }
    }
    for (const auto& [payload, weak] : dead) {
      tracked.erase(payload);
      change += Unhold(env, payload);
      // The object is gone, so nothing can reach the payload any more until
      // its finaliser deletes it: the snapshot can go now.
      payload->searcher.reset();
    }
    count -= dead.size();
    last = count;
  }
  for (const auto& [payload, weak] : dead) napi_delete_reference(env, weak);
  Adjust(env, change);
}

}  // namespace quarnel::js
