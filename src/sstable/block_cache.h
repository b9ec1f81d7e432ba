// BlockCache: a bounded, thread-safe LRU cache of decoded blocks of one
// table, keyed by block offset. Decompressing a block costs far more than
// searching it, and a block holds up to a few thousand keys, so a cached
// block keeps its content decompressed plus restart points (every 32nd key
// in full) from which a lookup decodes at most 32 keys.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <optional>
#include <unordered_map>
#include <utility>

#include "common/mutex.h"
#include "common/owned_bytes.h"

namespace quarnel::sstable {

// The decoder state right after key number `count - 1` of a block: the
// position of the next key header and where the full key is kept.
struct RestartPoint {
  uint64_t pos = 0;
  uint64_t count = 0;
  uint32_t key_off = 0;
  uint32_t key_len = 0;
};
inline constexpr uint64_t kRestartInterval = 32;

// 8 bytes of a key from position `from` as a big-endian number (zero
// padded): keys in byte order that share their first `from` bytes have
// non-decreasing values.
inline uint64_t KeyPrefix(std::string_view key, size_t from) {
  uint64_t v = 0;
  for (size_t i = from; i < from + 8; ++i) {
    v = (v << 8) | (i < key.size() ? static_cast<uint8_t>(key[i]) : 0);
  }
  return v;
}

// Restart points of a block, with their key prefixes in one array so that
// searching them touches few cache lines.
// The keys of a block usually share a long prefix, so the 8 compared bytes
// start after the prefix that all restart keys share.
struct Restarts {
  std::vector<RestartPoint> points;  // points[j] follows key kRestartInterval * j
  std::string keys;                  // the restart keys, back to back
  std::string shared;                // prefix common to all restart keys
  std::vector<uint64_t> prefixes;    // KeyPrefix(key, shared.size())

  std::string_view key(size_t j) const {
    return std::string_view(keys).substr(points[j].key_off, points[j].key_len);
  }
  void add(uint64_t pos, uint64_t count, std::string_view k) {
    points.push_back(RestartPoint{pos, count, static_cast<uint32_t>(keys.size()),
                                  static_cast<uint32_t>(k.size())});
    keys.append(k);
  }
  void finish() {
    if (points.empty()) return;
    std::string_view a = key(0), b = key(points.size() - 1);
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    shared.assign(a.substr(0, n));
    prefixes.clear();
    for (size_t j = 0; j < points.size(); ++j) prefixes.push_back(KeyPrefix(key(j), n));
  }

  // Number of restart keys below `target`.
  size_t count_below(std::string_view target) const {
    const size_t n = shared.size();
    int c = target.substr(0, n).compare(shared);
    if (c < 0) return 0;             // target sorts before every restart key
    if (c > 0) return points.size();  // ... or after every one
    const uint64_t tp = KeyPrefix(target, n);
    size_t lo = 0, hi = points.size();
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      bool below = prefixes[mid] != tp ? prefixes[mid] < tp
                                       : key(mid) < target;
      if (below) lo = mid + 1; else hi = mid;
    }
    return lo;
  }
};

struct CachedBlock {
  OwnedBytes content;
  std::shared_ptr<const Restarts> restarts;
  size_t cost() const {
    size_t n = content.size();
    if (restarts) {
      n += restarts->points.size() * (sizeof(RestartPoint) + 8) + restarts->keys.size() +
           restarts->shared.size();
    }
    return n;
  }
};

class BlockCache {
 public:
  explicit BlockCache(size_t capacity_bytes) : capacity_(capacity_bytes) {}

  std::optional<CachedBlock> get(uint64_t offset) {
    MutexLock lock(mu_);
    auto it = map_.find(offset);
    if (it == map_.end()) return std::nullopt;
    it->second.last_use = ++clock_;
    return it->second.block;
  }

  // Adds a block. When the capacity would be exceeded, the least recently
  // used quarter of the entries (at least enough to make room) is evicted in
  // one scan, so eviction costs O(1) per insertion on average.
  void put(uint64_t offset, const CachedBlock& block) {
    const size_t cost = block.cost();
    if (cost > capacity_) return;
    MutexLock lock(mu_);
    if (map_.count(offset)) return;
    if (used_ + cost > capacity_) evict(cost);
    map_.emplace(offset, Entry{block, cost, ++clock_});
    used_ += cost;
  }

  size_t used_bytes() {
    MutexLock lock(mu_);
    return used_;
  }

 private:
  void evict(size_t needed) {
    std::vector<std::pair<uint64_t, uint64_t>> by_age;  // (last use, offset)
    by_age.reserve(map_.size());
    for (const auto& [off, e] : map_) by_age.emplace_back(e.last_use, off);
    std::sort(by_age.begin(), by_age.end());
    size_t quota = std::max<size_t>(1, by_age.size() / 4);
    for (size_t i = 0; i < by_age.size() && (i < quota || used_ + needed > capacity_); ++i) {
      auto it = map_.find(by_age[i].second);
      used_ -= it->second.cost;
      map_.erase(it);
    }
  }

  struct Entry {
    CachedBlock block;
    size_t cost;
    uint64_t last_use;
  };
  Mutex mu_;
  const size_t capacity_;
  size_t used_ = 0;
  uint64_t clock_ = 0;
  std::unordered_map<uint64_t, Entry> map_;
};

}  // namespace quarnel::sstable
