// TopDocs: the best documents of a search, by score or by a fast field.
//
// TopScoreCollector: fruit = (score, address) pairs, best first, at most
// `limit` after skipping the `offset` best. Requires scoring.
// TopFieldCollector: fruit = (sort key, address) pairs ordered by the
// field's order-preserving u64 value: the key is the value itself for
// descending order and its bitwise complement for ascending order, so that
// larger keys always come first; documents without a value come last. Does
// not require scoring.
// Equal features come back in ascending (segment ordinal, doc id) order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "collector/collector.h"

namespace quarnel {

enum class Order { kAsc = 0, kDesc = 1 };

// Limit and offset of a top-documents request.
class TopDocs {
 public:
  // Invalid-argument error "Limit must be strictly greater than 0." for 0.
  static Result<TopDocs> WithLimit(size_t limit);
  TopDocs and_offset(size_t offset) const {
    TopDocs t = *this;
    t.offset_ = offset;
    return t;
  }
  size_t limit() const { return limit_; }
  size_t offset() const { return offset_; }
  // limit + offset (saturating).
  size_t top_n() const;

 private:
  explicit TopDocs(size_t limit) : limit_(limit) {}
  size_t limit_;
  size_t offset_ = 0;
};

using ScoredAddress = std::pair<float, DocAddress>;
using KeyedAddress = std::pair<uint64_t, DocAddress>;

class TopScoreCollector final : public Collector {
 public:
  using FruitType = std::vector<ScoredAddress>;
  using SegmentFruitType = std::vector<ScoredAddress>;

  explicit TopScoreCollector(TopDocs settings) : settings_(settings) {}

  Result<std::unique_ptr<SegmentCollector>> for_segment(uint32_t segment_ord,
                                                        const SegmentView& segment) const override;
  bool requires_scoring() const override { return true; }
  Result<Fruit> merge_fruits(std::vector<Fruit> segment_fruits) const override;
  Result<Fruit> collect_segment(const Weight& weight, uint32_t segment_ord,
                                const SegmentView& segment) const override;

 private:
  TopDocs settings_;
};

class TopFieldCollector final : public Collector {
 public:
  using FruitType = std::vector<KeyedAddress>;
  using SegmentFruitType = std::vector<KeyedAddress>;

  TopFieldCollector(TopDocs settings, std::string field_name, Order order)
      : settings_(settings), field_name_(std::move(field_name)), order_(order) {}

  // Schema error "Fast field not available: 'NAME'" when the segment has no
  // order-preserving u64 column under that name.
  Result<std::unique_ptr<SegmentCollector>> for_segment(uint32_t segment_ord,
                                                        const SegmentView& segment) const override;
  bool requires_scoring() const override { return false; }
  Result<Fruit> merge_fruits(std::vector<Fruit> segment_fruits) const override;

  // The column value a key of this collector stands for.
  uint64_t value_of_key(uint64_t key) const { return order_ == Order::kDesc ? key : ~key; }

 private:
  TopDocs settings_;
  std::string field_name_;
  Order order_;
};

}  // namespace quarnel
