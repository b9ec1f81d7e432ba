// MultiCollector: runs several collectors in one pass over the documents.
// add_collector returns a typed handle (the child's position); the search
// returns a MultiFruit with one fruit per child, from which each handle
// extracts its child's result.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "collector/collector.h"

namespace quarnel {

struct MultiFruit {
  // One slot per child, in the order the children were added; a slot is
  // empty once extracted.
  std::vector<Fruit> fruits;
};

template <typename T>
class FruitHandle {
 public:
  explicit FruitHandle(size_t pos) : pos_(pos) {}
  size_t position() const { return pos_; }
  // Takes the child's fruit out of `multi`. Using the handle of another
  // collector type, or extracting twice, is a programming error reported as
  // an internal error "Failed to downcast collector fruit.".
  Result<T> extract(MultiFruit& multi) const {
    if (pos_ >= multi.fruits.size() || multi.fruits[pos_].get<T>() == nullptr) {
      return Error::Internal("Failed to downcast collector fruit.");
    }
    return multi.fruits[pos_].take<T>();
  }

 private:
  size_t pos_;
};

class MultiCollector final : public Collector {
 public:
  using FruitType = MultiFruit;
  using SegmentFruitType = MultiFruit;

  // C is a concrete collector with a FruitType.
  template <typename C>
  FruitHandle<typename C::FruitType> add_collector(C collector) {
    children_.push_back(std::make_unique<C>(std::move(collector)));
    return FruitHandle<typename C::FruitType>(children_.size() - 1);
  }
  // An untyped child; returns its position.
  size_t add_boxed(std::unique_ptr<Collector> collector) {
    children_.push_back(std::move(collector));
    return children_.size() - 1;
  }

  Result<std::unique_ptr<SegmentCollector>> for_segment(uint32_t segment_ord,
                                                        const SegmentView& segment) const override;
  bool requires_scoring() const override;
  Result<Fruit> merge_fruits(std::vector<Fruit> segment_fruits) const override;

 private:
  std::vector<std::unique_ptr<Collector>> children_;
};

}  // namespace quarnel
