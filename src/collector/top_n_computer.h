// TopNComputer: keeps the best top_n (feature, doc) elements pushed into it.
//
// Better-first order: larger feature first; equal features: smaller doc
// first (for DocAddress: smaller segment ordinal, then smaller doc id).
// A NaN score ranks below every number and NaN scores rank among themselves
// by doc alone, which keeps the order total (sorting with a comparator that
// is not a strict weak order is undefined behaviour).
//
// Up to top_n elements are simply appended; at top_n they become a binary
// heap whose root is the worst kept one, and that root is the threshold: a later element that
// does not rank above it is dropped after one comparison, and one that does
// replaces it (a sift-down of log2(top_n) steps). Collectors read the
// threshold's feature as the score a document must beat: their documents
// come in ascending order, so a later document equal to the threshold
// feature ranks below the threshold element (larger doc) and is rightly
// refused. Runs of equal features (a constant-score query) thus cost one
// comparison each once the heap is full.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace quarnel {

namespace top_n_internal {

// Whether feature a ranks strictly better (higher) than b.
template <typename F>
inline bool FeatureBetter(F a, F b) {
  if constexpr (std::is_floating_point_v<F>) {
    const bool an = std::isnan(a), bn = std::isnan(b);
    if (an || bn) return !an && bn;
  }
  return a > b;
}

}  // namespace top_n_internal

template <typename F, typename D>
struct ComparableDoc {
  F feature;
  D doc;
};

template <typename F, typename D>
class TopNComputer {
 public:
  using Element = ComparableDoc<F, D>;

  explicit TopNComputer(size_t top_n) : top_n_(top_n) {
    // Large requests grow the heap as elements come instead of reserving
    // the whole capacity up front.
    heap_.reserve(std::min<size_t>(top_n_, 4096));
  }

  // Better-first order of two elements.
  static bool Better(const Element& a, const Element& b) {
    if (top_n_internal::FeatureBetter(a.feature, b.feature)) return true;
    if (top_n_internal::FeatureBetter(b.feature, a.feature)) return false;
    return a.doc < b.doc;
  }

  void push(F feature, D doc) {
    Element e{feature, doc};
    if (heap_.size() < top_n_) {
      // Filling up: appended as they come (a large limit that is never
      // reached costs no heap upkeep); the heap is built once full. With
      // Better as the "less than" of a max-heap, the root is the worst.
      heap_.push_back(std::move(e));
      if (heap_.size() == top_n_) {
        std::make_heap(heap_.begin(), heap_.end(), Better);
        set_threshold();
      }
      return;
    }
    if (top_n_ == 0 || !Better(e, heap_.front())) return;
    replace_root(std::move(e));
    set_threshold();
  }

  const std::optional<F>& threshold() const { return threshold_; }
  size_t top_n() const { return top_n_; }

  // The best top_n elements in better-first order.
  std::vector<Element> into_sorted_vec() && {
    if (heap_.size() == top_n_) {
      std::sort_heap(heap_.begin(), heap_.end(), Better);
    } else {
      std::sort(heap_.begin(), heap_.end(), Better);
    }
    return std::move(heap_);
  }

 private:
  void set_threshold() { threshold_ = heap_.front().feature; }

  // Puts `e` (better than the root) in the root's place and sifts it down.
  void replace_root(Element e) {
    const size_t n = heap_.size();
    size_t i = 0;
    for (;;) {
      size_t child = 2 * i + 1;
      if (child >= n) break;
      // The worse of the two children moves up.
      if (child + 1 < n && Better(heap_[child], heap_[child + 1])) ++child;
      if (!Better(e, heap_[child])) break;
      heap_[i] = std::move(heap_[child]);
      i = child;
    }
    heap_[i] = std::move(e);
  }

  size_t top_n_;
  std::vector<Element> heap_;
  std::optional<F> threshold_;  // the root's feature once top_n are held
};

}  // namespace quarnel
