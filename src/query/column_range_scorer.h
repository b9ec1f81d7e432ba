// A constant-score cursor over the documents of a segment whose fast-field
// column holds a value in [lo, hi]. The column is read a window of rows at a
// time as the cursor moves, so a top-k search that stops early (its page is
// full and every later document scores the same) reads only the front of the
// column, and a seek far ahead skips the rows between.
#pragma once

#include <algorithm>
#include <bit>
#include <iterator>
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
  // values, small enough that an early stop reads little. A multiple of 64.
  static constexpr uint32_t kWindow = 4096;

  ColumnRangeScorer(std::unique_ptr<RangeColumn> column, u128 lo, u128 hi, uint32_t max_doc, float score)
      : column_(std::move(column)), lo_(lo), hi_(hi), max_doc_(max_doc), score_(score) {
    fill(0);
  }

  DocId advance() override {
    if (doc_ == TERMINATED) return doc_;
    return seek(doc_ + 1);
  }
  DocId seek(DocId target) override {
    if (doc_ == TERMINATED || target <= doc_) return doc_;
    if (target < window_end_) {
      doc_ = next_in_window(target);
      if (doc_ == TERMINATED) fill(window_end_);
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
      for (DocId d = doc_; d != TERMINATED; d = next_in_window(d + 1)) callback(d, score_);
      fill(window_end_);
    }
  }

 private:
  // Reads windows from row `from` on until one holds a match at or after
  // `from` (or the rows end); the cursor is then on that match.
  void fill(uint32_t from) {
    while (from < max_doc_) {
      window_start_ = from & ~uint32_t{63};
      window_end_ = max_doc_ - window_start_ > kWindow ? window_start_ + kWindow : max_doc_;
      rows_.clear();
      column_->rows_in_range(lo_, hi_, window_start_, window_end_, rows_);
      std::fill(std::begin(bits_), std::end(bits_), uint64_t{0});
      for (uint32_t r : rows_) {
        const uint32_t i = r - window_start_;
        bits_[i >> 6] |= uint64_t{1} << (i & 63);
      }
      doc_ = next_in_window(from);
      if (doc_ != TERMINATED) return;
      from = window_end_;
    }
    window_end_ = max_doc_;
    doc_ = TERMINATED;
  }

  // The first match >= d within the window read, or TERMINATED.
  DocId next_in_window(DocId d) const {
    if (d >= window_end_) return TERMINATED;
    uint32_t i = d - window_start_;
    size_t w = i >> 6;
    uint64_t word = bits_[w] & (~uint64_t{0} << (i & 63));
    const size_t words = (window_end_ - window_start_ + 63) / 64;
    while (true) {
      if (word != 0) return window_start_ + static_cast<DocId>(w * 64 + static_cast<size_t>(std::countr_zero(word)));
      if (++w >= words) return TERMINATED;
      word = bits_[w];
    }
  }

  std::unique_ptr<RangeColumn> column_;
  u128 lo_;
  u128 hi_;
  uint32_t max_doc_;
  float score_;
  std::vector<uint32_t> rows_;
  uint64_t bits_[kWindow / 64] = {};
  uint32_t window_start_ = 0;
  uint32_t window_end_ = 0;
  DocId doc_ = TERMINATED;
};

}  // namespace quarnel
