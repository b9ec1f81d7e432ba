// Collector: decides what a search returns. For each segment the searcher
// asks for a SegmentCollector, feeds it the segment's matching alive
// documents (with scores when the collector requires them), harvests its
// fruit, and finally merges the fruits of all segments in segment order.
//
// Concrete collectors name their merged result type FruitType, so that
// callers can take it out of the type-erased Fruit (see SearchTyped in
// collector/search.h).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "collector/fruit.h"
#include "common/result.h"
#include "query/segment_view.h"
#include "query/weight.h"

namespace quarnel {

class SegmentCollector {
 public:
  virtual ~SegmentCollector() = default;
  virtual void collect(DocId doc, float score) = 0;
  // Default: collect each id with score 0.
  virtual void collect_block(std::span<const DocId> docs);
  // The first error the segment collector met (a limit it passed, a column
  // it could not read), or OK. Once it reports an error it ignores further
  // documents, and the search stops with that error at the end of the
  // weight's current pass instead of harvesting. Default: always OK.
  virtual Status status() const;
  // The segment's fruit; the segment collector is spent afterwards.
  virtual Fruit harvest() = 0;
};

class Collector {
 public:
  virtual ~Collector() = default;
  virtual Result<std::unique_ptr<SegmentCollector>> for_segment(uint32_t segment_ord,
                                                                const SegmentView& segment) const = 0;
  virtual bool requires_scoring() const = 0;
  // Merges the segment fruits, given in segment order.
  virtual Result<Fruit> merge_fruits(std::vector<Fruit> segment_fruits) const = 0;
  // Runs the weight over one segment and harvests the segment fruit: with
  // deletes, documents whose alive bit is clear are skipped; without deletes
  // and without scoring, whole blocks of ids go to collect_block.
  virtual Result<Fruit> collect_segment(const Weight& weight, uint32_t segment_ord,
                                        const SegmentView& segment) const;
};

}  // namespace quarnel
