// Merge policies: given the segments of one register, choose groups of
// segments worth merging into one. LogMergePolicy groups segments of similar
// size (levels of log2 size) so that each document is rewritten about
// log(total) times.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "index/index_meta.h"

namespace quarnel {

// A group of segments to merge, by id, in policy order.
using MergeCandidate = std::vector<SegmentId>;

class MergePolicy {
 public:
  virtual ~MergePolicy() = default;
  virtual std::vector<MergeCandidate> compute_merge_candidates(
      const std::vector<SegmentMeta>& segments) const = 0;
  virtual std::string DebugString() const = 0;
};

class LogMergePolicy final : public MergePolicy {
 public:
  size_t min_num_segments = 8;
  size_t max_docs_before_merge = 10'000'000;
  uint32_t min_layer_size = 10'000;
  double level_log_size = 0.75;
  float del_docs_ratio_before_merge = 1.0f;

  std::vector<MergeCandidate> compute_merge_candidates(
      const std::vector<SegmentMeta>& segments) const override;
  std::string DebugString() const override;
};

// Never merges.
class NoMergePolicy final : public MergePolicy {
 public:
  std::vector<MergeCandidate> compute_merge_candidates(const std::vector<SegmentMeta>&) const override {
    return {};
  }
  std::string DebugString() const override { return "NoMergePolicy"; }
};

}  // namespace quarnel
