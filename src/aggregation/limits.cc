/*
 * Charges bytes and buckets to atomic totals and turns a total above its limit into an error; the
 * amount stays charged after a failure.
 */
#include "aggregation/limits.h"

#include <limits>

#include "aggregation/agg_req.h"

namespace quarnel::aggregation {

namespace {

// A failed exchange reloads cur, so each retry adds to the latest value. If the counter is 5 below
// the maximum, adding 9 stores the maximum, not a wrapped 3.
uint64_t SaturatingAdd(std::atomic<uint64_t>& counter, uint64_t n) {
  uint64_t cur = counter.load(std::memory_order_relaxed);
  uint64_t next;
  do {
    next = cur > std::numeric_limits<uint64_t>::max() - n ? std::numeric_limits<uint64_t>::max() : cur + n;
  } while (!counter.compare_exchange_weak(cur, next, std::memory_order_relaxed));
  return next;
}

}  // namespace

AggregationLimits::AggregationLimits(uint64_t memory_limit, uint64_t bucket_limit)
    : memory_limit_(memory_limit), bucket_limit_(bucket_limit), state_(std::make_shared<State>()) {}

Status AggregationLimits::add_memory(uint64_t bytes) const {
  const uint64_t total = SaturatingAdd(state_->memory, bytes);
  if (total > memory_limit_) return MemoryExceeded(memory_limit_, total);
  return OkStatus();
}

Status AggregationLimits::add_buckets(uint64_t n) const {
  const uint64_t total = SaturatingAdd(state_->buckets, n);
  if (total > bucket_limit_) return BucketLimitExceeded(bucket_limit_, total);
  return OkStatus();
}

}  // namespace quarnel::aggregation
