/*
 * Counts matches as one uint64_t fruit per segment, either by tallying collected documents or by
 * asking the weight directly, then sums the fruits.
 */
#include "collector/count_collector.h"

#include "query/weight.h"

namespace quarnel {

namespace {

class CountSegmentCollector final : public SegmentCollector {
 public:
  void collect(DocId, float) override { ++count_; }
  void collect_block(std::span<const DocId> docs) override { count_ += docs.size(); }
  Fruit harvest() override { return Fruit::Of<uint64_t>(count_); }

 private:
  uint64_t count_ = 0;
};

}  // namespace

Result<std::unique_ptr<SegmentCollector>> CountCollector::for_segment(uint32_t,
                                                                      const SegmentView&) const {
  return std::unique_ptr<SegmentCollector>(std::make_unique<CountSegmentCollector>());
}

Result<Fruit> CountCollector::collect_segment(const Weight& weight, uint32_t,
                                             const SegmentView& segment) const {
  ASSIGN_OR_RETURN(uint32_t n, weight.count(segment));
  // Widened from uint32_t because merge_fruits takes exactly a uint64_t; a fruit of another
  // integer type would fail its cast.
  return Fruit::Of<uint64_t>(n);
}

Result<Fruit> CountCollector::merge_fruits(std::vector<Fruit> segment_fruits) const {
  // Sums in 64 bits, so two segments of 3 billion give 6 billion without wrapping; no segments
  // give 0.
  uint64_t total = 0;
  for (Fruit& f : segment_fruits) {
    ASSIGN_OR_RETURN(uint64_t n, f.take<uint64_t>());
    total += n;
  }
  return Fruit::Of<uint64_t>(total);
}

}  // namespace quarnel
