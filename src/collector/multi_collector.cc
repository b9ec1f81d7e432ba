/*
 * Fans each document or block out to one segment collector per child, then regroups the harvested
 * fruits by child so that each child merges its own. Position ties the steps together: a child's
 * segment collector, its slot in every MultiFruit and its merged fruit share one index, the one a
 * FruitHandle stores.
 */
#include "collector/multi_collector.h"

namespace quarnel {

namespace {

class MultiSegmentCollector final : public SegmentCollector {
 public:
  explicit MultiSegmentCollector(std::vector<std::unique_ptr<SegmentCollector>> children)
      : children_(std::move(children)) {}
  void collect(DocId doc, float score) override {
    for (auto& c : children_) c->collect(doc, score);
  }
  void collect_block(std::span<const DocId> docs) override {
    for (auto& c : children_) c->collect_block(docs);
  }
  Status status() const override {
    // The first failing child decides the status; later ones are not asked.
    for (const auto& c : children_) RETURN_IF_ERROR(c->status());
    return OkStatus();
  }
  Fruit harvest() override {
    MultiFruit multi;
    multi.fruits.reserve(children_.size());
    for (auto& c : children_) multi.fruits.push_back(c->harvest());
    return Fruit::Of(std::move(multi));
  }

 private:
  std::vector<std::unique_ptr<SegmentCollector>> children_;
};

}  // namespace

Result<std::unique_ptr<SegmentCollector>> MultiCollector::for_segment(
    uint32_t segment_ord, const SegmentView& segment) const {
  std::vector<std::unique_ptr<SegmentCollector>> children;
  children.reserve(children_.size());
  for (const auto& c : children_) {
    // An error from one child fails the whole segment; leaving that child out would shift the
    // positions of those after it.
    ASSIGN_OR_RETURN(std::unique_ptr<SegmentCollector> sc, c->for_segment(segment_ord, segment));
    children.push_back(std::move(sc));
  }
  return std::unique_ptr<SegmentCollector>(std::make_unique<MultiSegmentCollector>(std::move(children)));
}

bool MultiCollector::requires_scoring() const {
  for (const auto& c : children_) {
    if (c->requires_scoring()) return true;
  }
  return false;
}

Result<Fruit> MultiCollector::merge_fruits(std::vector<Fruit> segment_fruits) const {
  std::vector<MultiFruit> segments;
  segments.reserve(segment_fruits.size());
  for (Fruit& f : segment_fruits) {
    ASSIGN_OR_RETURN(MultiFruit m, f.take<MultiFruit>());
    // The loop below indexes every segment's fruits by child position, so a differing count must
    // be rejected first.
    if (m.fruits.size() != children_.size()) {
      return Error::InvalidArgument("Failed to cast child fruit.");
    }
    segments.push_back(std::move(m));
  }
  MultiFruit merged;
  merged.fruits.reserve(children_.size());
  for (size_t i = 0; i < children_.size(); ++i) {
    std::vector<Fruit> child_fruits;
    child_fruits.reserve(segments.size());
    // Regroups by child: with 2 children and 3 segments, child 0 gets the three fruits from slot
    // 0, in segment order.
    for (MultiFruit& m : segments) child_fruits.push_back(std::move(m.fruits[i]));
    ASSIGN_OR_RETURN(Fruit f, children_[i]->merge_fruits(std::move(child_fruits)));
    merged.fruits.push_back(std::move(f));
  }
  return Fruit::Of(std::move(merged));
}

}  // namespace quarnel
