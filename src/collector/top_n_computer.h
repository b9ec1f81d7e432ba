// TopNComputer: keeps the best top_n (feature, doc) elements pushed into it.
//
// Better-first order: larger feature first; equal features: smaller doc
// first (for DocAddress: smaller segment ordinal, then smaller doc id).
// A NaN score ranks below every number and NaN scores rank among themselves
// by doc alone, which keeps the order total (sorting with a comparator that
// is not a strict weak order is undefined behaviour).
//
// The buffer holds up to 2 * top_n elements; when full it is cut back to the
// top_n best by a linear-time selection, and the first element left out
// becomes the threshold: later elements that rank below it are dropped at
// once (below its feature, or equal to its feature with a larger doc: such an
// element ranks below the one left out, hence below all kept ones). A push
// therefore costs amortised constant time, and runs of equal features (a
// constant-score query) are not truncated over and over.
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
    // Large requests grow the buffer as elements come instead of reserving
    // the whole capacity up front.
    buffer_.reserve(std::min<size_t>(capacity(), 4096));
  }

  // Better-first order of two elements.
  static bool Better(const Element& a, const Element& b) {
    if (top_n_internal::FeatureBetter(a.feature, b.feature)) return true;
    if (top_n_internal::FeatureBetter(b.feature, a.feature)) return false;
    return a.doc < b.doc;
  }

  void push(F feature, D doc) {
    if (threshold_) {
      if (top_n_internal::FeatureBetter(*threshold_, feature)) return;
      if (!top_n_internal::FeatureBetter(feature, *threshold_) && threshold_doc_ < doc) return;
    }
    if (buffer_.size() >= capacity()) truncate();
    buffer_.push_back(Element{feature, doc});
  }

  const std::optional<F>& threshold() const { return threshold_; }
  size_t top_n() const { return top_n_; }

  // The best top_n elements in better-first order.
  std::vector<Element> into_sorted_vec() && {
    if (buffer_.size() > top_n_) truncate();
    if (buffer_.size() <= 20) {
      for (size_t i = 1; i < buffer_.size(); ++i) {
        Element e = std::move(buffer_[i]);
        size_t j = i;
        while (j > 0 && Better(e, buffer_[j - 1])) {
          buffer_[j] = std::move(buffer_[j - 1]);
          --j;
        }
        buffer_[j] = std::move(e);
      }
    } else {
      std::sort(buffer_.begin(), buffer_.end(), Better);
    }
    return std::move(buffer_);
  }

 private:
  size_t capacity() const { return 2 * std::max<size_t>(top_n_, 1); }

  void truncate() {
    if (buffer_.size() <= top_n_) return;
    std::nth_element(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(top_n_),
                     buffer_.end(), Better);
    threshold_ = buffer_[top_n_].feature;
    threshold_doc_ = buffer_[top_n_].doc;
    buffer_.resize(top_n_);
  }

  size_t top_n_;
  std::vector<Element> buffer_;
  std::optional<F> threshold_;
  D threshold_doc_{};  // the doc of the element that set the threshold
};

}  // namespace quarnel
