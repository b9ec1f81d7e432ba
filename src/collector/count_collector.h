// Count: the number of matching alive documents (fruit: uint64_t). Does not
// require scoring; blocks of ids are counted by their length.
#pragma once

#include <cstdint>

#include "collector/collector.h"

namespace quarnel {

class CountCollector final : public Collector {
 public:
  using FruitType = uint64_t;
  using SegmentFruitType = uint64_t;

  Result<std::unique_ptr<SegmentCollector>> for_segment(uint32_t segment_ord,
                                                        const SegmentView& segment) const override;
  bool requires_scoring() const override { return false; }
  Result<Fruit> merge_fruits(std::vector<Fruit> segment_fruits) const override;
};

}  // namespace quarnel
