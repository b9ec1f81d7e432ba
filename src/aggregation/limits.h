// AggregationLimits: the memory and bucket budget of one aggregation
// request, shared by the collectors of all its segments through atomic
// counters (copies share the counters). Defaults: 500,000,000 bytes and
// 65000 buckets.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/result.h"

namespace quarnel::aggregation {

class AggregationLimits {
 public:
  static constexpr uint64_t kDefaultMemoryLimit = 500'000'000;
  static constexpr uint64_t kDefaultBucketLimit = 65000;

  explicit AggregationLimits(uint64_t memory_limit = kDefaultMemoryLimit,
                             uint64_t bucket_limit = kDefaultBucketLimit);

  uint64_t memory_limit() const { return memory_limit_; }
  uint64_t bucket_limit() const { return bucket_limit_; }
  uint64_t memory_used() const { return state_->memory.load(std::memory_order_relaxed); }
  uint64_t buckets_used() const { return state_->buckets.load(std::memory_order_relaxed); }

  // Counts `bytes` more; MemoryExceeded once the total passes the limit.
  Status add_memory(uint64_t bytes) const;
  // Counts `n` more buckets; BucketLimitExceeded once the total passes the
  // limit. Additions saturate instead of wrapping.
  Status add_buckets(uint64_t n) const;

 private:
  struct State {
    std::atomic<uint64_t> memory{0};
    std::atomic<uint64_t> buckets{0};
  };
  uint64_t memory_limit_;
  uint64_t bucket_limit_;
  std::shared_ptr<State> state_;
};

}  // namespace quarnel::aggregation
