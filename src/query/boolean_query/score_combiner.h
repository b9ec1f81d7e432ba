// Score combiners: accumulate the scores of the clauses that match one
// candidate document, then give the document's score; cleared after use.
#pragma once

#include <algorithm>
#include <limits>

namespace quarnel {

// Sum of the matching clauses' scores.
class SumCombiner {
 public:
  template <typename S>
  void update(S& scorer) { score_ += scorer.score(); }
  void clear() { score_ = 0.0f; }
  float score() const { return score_; }

 private:
  float score_ = 0.0f;
};

// Best clause plus tie_breaker times the others: (sum - max) * t + max.
class DisjunctionMaxCombiner {
 public:
  explicit DisjunctionMaxCombiner(float tie_breaker = 0.0f) : tie_breaker_(tie_breaker) {}
  template <typename S>
  void update(S& scorer) {
    const float s = scorer.score();
    sum_ += s;
    max_ = std::max(max_, s);
  }
  void clear() {
    sum_ = 0.0f;
    max_ = -std::numeric_limits<float>::infinity();
  }
  float score() const { return (sum_ - max_) * tie_breaker_ + max_; }

 private:
  float tie_breaker_;
  float sum_ = 0.0f;
  float max_ = -std::numeric_limits<float>::infinity();
};

// Unscored execution: never asks the clauses for scores; every score is 1.
class DoNothingCombiner {
 public:
  template <typename S>
  void update(S&) {}
  void clear() {}
  float score() const { return 1.0f; }
};

}  // namespace quarnel
