// TopDocs: the best documents of a search, by score or by a fast field.
//
// TopScoreCollector: fruit = (score, address) pairs, best first, at most
// `limit` after skipping the `offset` best. Requires scoring.
// TopFieldCollector: fruit = (sort key, address) pairs ordered by the
// field's order-preserving u64 value: the key is the value itself for
// descending order and its bitwise complement for ascending order, so that
// larger keys always come first; documents without a value come last
// (a segment without a column for the field holds only such documents). Does
// not require scoring.
// Text and bytes fields order by their terms: within a segment the value is
// the term's ordinal (byte order of the segment's terms); when hits of
// several segments compete, their ordinals are resolved to the terms, which
// decide the order. The key of such a hit stands for its ordinal in its own
// segment.
// Equal features come back in ascending (segment ordinal, doc id) order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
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

// The best documents of one segment by a fast field, best first; `column`
// (shared with nothing else) resolves term ordinals when the field's values
// are term ordinals of the segment, and is null when the segment has no
// column for the field.
struct FieldSegmentHits {
  struct Hit {
    std::optional<uint64_t> value;  // the column value; none when missing
    DocAddress address;
  };
  std::vector<Hit> hits;
  std::shared_ptr<const SortColumn> column;
};

class TopFieldCollector final : public Collector {
 public:
  using FruitType = std::vector<KeyedAddress>;
  using SegmentFruitType = FieldSegmentHits;

  TopFieldCollector(TopDocs settings, std::string field_name, Order order)
      : settings_(settings), field_name_(std::move(field_name)), order_(order) {}

  // Schema error "Fast field not available: 'NAME'" when the name is not a
  // fast field that can be ordered by (see SegmentView::sort_column).
  Result<std::unique_ptr<SegmentCollector>> for_segment(uint32_t segment_ord,
                                                        const SegmentView& segment) const override;
  bool requires_scoring() const override { return false; }
  Result<Fruit> merge_fruits(std::vector<Fruit> segment_fruits) const override;

  // The column value a key of this collector stands for.
  uint64_t value_of_key(uint64_t key) const { return order_ == Order::kDesc ? key : ~key; }

 private:
  // The key of a value (or of a missing value) in the fruit.
  uint64_t key_of(std::optional<uint64_t> value) const;

  TopDocs settings_;
  std::string field_name_;
  Order order_;
};

}  // namespace quarnel
