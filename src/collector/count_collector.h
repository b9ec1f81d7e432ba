// Count: the number of matching alive documents (fruit: uint64_t). Does not
// require scoring. Each segment is counted by the weight itself, so a query
// that knows its count without visiting documents (a term in a segment
// without deletes: its document frequency; all documents: max_doc) answers
// without reading postings; other weights count blocks of ids by length.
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
  Result<Fruit> collect_segment(const Weight& weight, uint32_t segment_ord,
                                const SegmentView& segment) const override;
  Result<Fruit> merge_fruits(std::vector<Fruit> segment_fruits) const override;
};

}  // namespace quarnel
