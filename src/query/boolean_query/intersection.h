// Intersection: the documents on which every member cursor agrees. Members
// are ordered by size hint (rarest first); the first two lead: the first
// advances, the second seeks it, the others seek the candidate, and any
// member landing beyond the candidate raises it and restarts the alignment.
// Score: the sum of the members' scores.
//
// T is the member type: Scorer in general, TermScorer for the dedicated
// intersection of term scorers (direct calls instead of virtual ones).
#pragma once

#include <algorithm>
#include <cassert>
#include <memory>
#include <vector>

#include "query/docset.h"

namespace quarnel {

template <typename T = Scorer>
class Intersection final : public Scorer {
 public:
  // Precondition: at least two members.
  explicit Intersection(std::vector<std::unique_ptr<T>> members) {
    assert(members.size() >= 2);
    std::stable_sort(members.begin(), members.end(),
                     [](const std::unique_ptr<T>& a, const std::unique_ptr<T>& b) {
                       return a->size_hint() < b->size_hint();
                     });
    left_ = std::move(members[0]);
    right_ = std::move(members[1]);
    for (size_t i = 2; i < members.size(); ++i) others_.push_back(std::move(members[i]));
    DocId candidate = std::max(left_->doc(), right_->doc());
    for (const auto& o : others_) candidate = std::max(candidate, o->doc());
    align(left_->seek(candidate));
  }

  DocId advance() override { return align(left_->advance()); }
  DocId seek(DocId target) override {
    if (target <= left_->doc()) return left_->doc();
    return align(left_->seek(target));
  }
  size_t fill_buffer(DocBuffer buffer) override {
    DocId d = left_->doc();
    size_t n = 0;
    while (n < buffer.size() && d != TERMINATED) {
      buffer[n++] = d;
      d = Intersection::advance();
    }
    return n;
  }
  DocId doc() const override { return left_->doc(); }
  uint32_t size_hint() const override { return left_->size_hint(); }
  uint32_t count(const AliveBitSet& alive) override {
    uint32_t n = 0;
    for (DocId d = left_->doc(); d != TERMINATED; d = Intersection::advance()) {
      n += alive.is_alive(d) ? 1 : 0;
    }
    return n;
  }
  uint32_t count_including_deleted() override {
    uint32_t n = 0;
    for (DocId d = left_->doc(); d != TERMINATED; d = Intersection::advance()) ++n;
    return n;
  }
  Status status() const override {
    RETURN_IF_ERROR(left_->status());
    RETURN_IF_ERROR(right_->status());
    for (const auto& o : others_) RETURN_IF_ERROR(o->status());
    return OkStatus();
  }
  float score() override {
    float s = left_->score() + right_->score();
    for (const auto& o : others_) s += o->score();
    return s;
  }
  void for_each_scored(ScoredDocCallback callback) override {
    for (DocId d = left_->doc(); d != TERMINATED; d = Intersection::advance()) {
      callback(d, Intersection::score());
    }
  }

 private:
  // `candidate` is the current document of left_; moves every member onto
  // the first document >= candidate that they all hold.
  DocId align(DocId candidate) {
    while (true) {
      while (true) {
        const DocId r = right_->seek(candidate);
        if (r == candidate) break;
        candidate = left_->seek(r);
        if (candidate == r) break;
      }
      if (candidate == TERMINATED) return TERMINATED;
      bool agreed = true;
      for (const auto& o : others_) {
        const DocId d = o->seek(candidate);
        if (d > candidate) {
          candidate = left_->seek(d);
          agreed = false;
          break;
        }
      }
      if (agreed) return candidate;
    }
  }

  std::unique_ptr<T> left_;
  std::unique_ptr<T> right_;
  std::vector<std::unique_ptr<T>> others_;
};

}  // namespace quarnel
