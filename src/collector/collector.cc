/*
 * Drives one segment through a collector: it gets a segment collector, picks one of four weight
 * passes by whether the segment has an alive bitset and whether scores are wanted, then harvests.
 * An error from any step returns at once, before a harvest.
 */
#include "collector/collector.h"

namespace quarnel {

void SegmentCollector::collect_block(std::span<const DocId> docs) {
  for (DocId d : docs) collect(d, 0.0f);
}

Status SegmentCollector::status() const { return OkStatus(); }

Result<Fruit> Collector::collect_segment(const Weight& weight, uint32_t segment_ord,
                                         const SegmentView& segment) const {
  ASSIGN_OR_RETURN(std::unique_ptr<SegmentCollector> sc, for_segment(segment_ord, segment));
  SegmentCollector& c = *sc;
  const AliveBitSet* alive = segment.alive_bitset();
  if (alive != nullptr) {
    if (requires_scoring()) {
      RETURN_IF_ERROR(weight.for_each(segment, [&](DocId doc, float score) {
        if (alive->is_alive(doc)) c.collect(doc, score);
      }));
    } else {
      // A deleted id may sit anywhere in a block, so ids are tested one by one.
      RETURN_IF_ERROR(weight.for_each_no_score(segment, [&](std::span<const DocId> docs) {
        for (DocId d : docs) {
          if (alive->is_alive(d)) c.collect(d, 0.0f);
        }
      }));
    }
  } else if (requires_scoring()) {
    RETURN_IF_ERROR(weight.for_each(segment, [&](DocId doc, float score) { c.collect(doc, score); }));
  } else {
    RETURN_IF_ERROR(
        weight.for_each_no_score(segment, [&](std::span<const DocId> docs) { c.collect_block(docs); }));
  }
  // collect() returns nothing, so its errors surface only here, after the pass.
  RETURN_IF_ERROR(c.status());
  return c.harvest();
}

}  // namespace quarnel
