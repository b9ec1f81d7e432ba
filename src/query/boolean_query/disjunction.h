// Disjunction with a minimum number of matching clauses (2 <= m < number of
// children): a document matches when at least m children are on it. The
// children are kept in a heap ordered by current document; for each
// candidate the children on it are counted (and their scores combined) and
// then moved past it.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "query/docset.h"

namespace quarnel {

template <typename C>
class MinMatchDisjunction final : public Scorer {
 public:
  MinMatchDisjunction(std::vector<std::unique_ptr<Scorer>> children, uint32_t minimum_match, C prototype)
      : min_match_(minimum_match), combiner_(prototype) {
    for (auto& c : children) {
      size_hint_ = std::max(size_hint_, c->size_hint());
      if (c->doc() == TERMINATED) {
        keep_status(*c);
      } else {
        heap_.push_back(std::move(c));
      }
    }
    std::make_heap(heap_.begin(), heap_.end(), Later);
    find_next();
  }

  DocId advance() override { return find_next(); }
  DocId seek(DocId target) override {
    if (doc_ >= target) return doc_;
    size_t i = 0;
    while (i < heap_.size()) {
      Scorer& s = *heap_[i];
      if (s.doc() < target && s.seek(target) == TERMINATED) {
        keep_status(s);
        heap_[i] = std::move(heap_.back());
        heap_.pop_back();
      } else {
        ++i;
      }
    }
    std::make_heap(heap_.begin(), heap_.end(), Later);
    return find_next();
  }
  DocId doc() const override { return doc_; }
  uint32_t size_hint() const override { return size_hint_; }
  Status status() const override {
    if (status_) return *status_;
    for (const auto& s : heap_) RETURN_IF_ERROR(s->status());
    return OkStatus();
  }
  float score() override { return score_; }

 private:
  // Heap order: the child with the smallest document on top.
  static bool Later(const std::unique_ptr<Scorer>& a, const std::unique_ptr<Scorer>& b) {
    return a->doc() > b->doc();
  }

  DocId find_next() {
    while (true) {
      if (heap_.size() < min_match_) {
        doc_ = TERMINATED;
        return doc_;
      }
      const DocId candidate = heap_.front()->doc();
      while (!heap_.empty() && heap_.front()->doc() == candidate) {
        std::pop_heap(heap_.begin(), heap_.end(), Later);
        matched_.push_back(std::move(heap_.back()));
        heap_.pop_back();
      }
      const bool matches = matched_.size() >= min_match_;
      if (matches) {
        combiner_.clear();
        for (auto& m : matched_) combiner_.update(*m);
        score_ = combiner_.score();
      }
      for (auto& m : matched_) {
        if (m->advance() == TERMINATED) {
          keep_status(*m);
        } else {
          heap_.push_back(std::move(m));
          std::push_heap(heap_.begin(), heap_.end(), Later);
        }
      }
      matched_.clear();
      if (matches) {
        doc_ = candidate;
        return doc_;
      }
    }
  }

  void keep_status(const Scorer& s) {
    if (status_) return;
    Status st = s.status();
    if (!st.ok()) status_ = std::move(st).error();
  }

  uint32_t min_match_;
  C combiner_;
  std::vector<std::unique_ptr<Scorer>> heap_;
  std::vector<std::unique_ptr<Scorer>> matched_;
  DocId doc_ = TERMINATED;
  float score_ = 0.0f;
  uint32_t size_hint_ = 0;
  std::optional<Error> status_;
};

}  // namespace quarnel
