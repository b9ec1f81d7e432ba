// A constant-score cursor over the documents of a segment whose fast-field
// column holds a value in [lo, hi]. The column is read a window of rows at a
// time as the cursor moves, so a top-k search that stops early (its page is
// full and every later document scores the same) reads only the front of the
// column, and a seek far ahead skips the rows between.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "query/docset.h"
#include "query/segment_view.h"

namespace quarnel {

class ColumnRangeScorer final : public Scorer {
 public:
  using u128 = RangeColumn::u128;
  // Rows read per window: large enough that the codecs decode runs of
  // values, small enough that an early stop reads little.
  static constexpr uint32_t kWindow = 4096;

  ColumnRangeScorer(std::unique_ptr<RangeColumn> column, u128 lo, u128 hi, uint32_t max_doc, float score)
      : column_(std::move(column)), lo_(lo), hi_(hi), max_doc_(max_doc), score_(score) {
    fill(0);
  }

  DocId advance() override {
    if (doc_ == TERMINATED) return doc_;
    if (++pos_ < rows_.size()) return doc_ = rows_[pos_];
    fill(window_end_);
    return doc_;
  }
  DocId seek(DocId target) override {
    if (doc_ == TERMINATED || target <= doc_) return doc_;
    if (target < window_end_) {
      auto it = std::lower_bound(rows_.begin() + static_cast<std::ptrdiff_t>(pos_), rows_.end(), target);
      if (it != rows_.end()) {
        pos_ = static_cast<size_t>(it - rows_.begin());
        return doc_ = *it;
      }
      fill(window_end_);
      return doc_;
    }
    fill(target);
    return doc_;
  }
  DocId doc() const override { return doc_; }
  // Not known before the column is read: every document may match.
  uint32_t size_hint() const override { return max_doc_; }
  float score() override { return score_; }
  void for_each_scored(ScoredDocCallback callback) override {
    while (doc_ != TERMINATED) {
      for (; pos_ < rows_.size(); ++pos_) callback(rows_[pos_], score_);
      fill(window_end_);
    }
  }

 private:
  // Reads windows from row `from` on until one holds a match (or the rows
  // end); the cursor is then on its first match.
  void fill(uint32_t from) {
    rows_.clear();
    pos_ = 0;
    while (rows_.empty() && from < max_doc_) {
      const uint32_t end = max_doc_ - from > kWindow ? from + kWindow : max_doc_;
      column_->rows_in_range(lo_, hi_, from, end, rows_);
      from = end;
    }
    window_end_ = from;
    doc_ = rows_.empty() ? TERMINATED : rows_[0];
  }

  std::unique_ptr<RangeColumn> column_;
  u128 lo_;
  u128 hi_;
  uint32_t max_doc_;
  float score_;
  std::vector<uint32_t> rows_;
  size_t pos_ = 0;
  uint32_t window_end_ = 0;
  DocId doc_ = TERMINATED;
};

}  // namespace quarnel
