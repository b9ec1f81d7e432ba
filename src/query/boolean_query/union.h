// BufferedUnion: the documents of any child, in order, with the children's
// scores combined per document. It works through windows of 4096 documents:
// a refill drains every child into a 4096-bit set and one combiner per
// window position, starting at the smallest current document; advancing
// walks the set bits. Seeking inside the window only clears the skipped
// bits; seeking beyond it seeks every child and refills.
//
// T is the child type: Scorer in general, TermScorer for the dedicated
// union of term scorers. C is the score combiner.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "query/docset.h"

namespace quarnel {

inline constexpr uint32_t kUnionHorizon = 4096;
inline constexpr uint32_t kUnionWords = kUnionHorizon / 64;

template <typename C, typename T = Scorer>
class BufferedUnion final : public Scorer {
 public:
  BufferedUnion(std::vector<std::unique_ptr<T>> children, C prototype)
      : scores_(kUnionHorizon, prototype) {
    for (auto& c : children) {
      size_hint_ = std::max(size_hint_, c->size_hint());
      if (c->doc() == TERMINATED) {
        keep_status(*c);
      } else {
        docsets_.push_back(std::move(c));
      }
    }
    for (C& c : scores_) c.clear();
    bitset_.fill(0);
    if (refill()) {
      advance_buffered();
    } else {
      doc_ = TERMINATED;
    }
  }

  DocId advance() override {
    if (advance_buffered()) return doc_;
    if (!refill()) {
      doc_ = TERMINATED;
      return doc_;
    }
    advance_buffered();
    return doc_;
  }

  DocId seek(DocId target) override {
    if (doc_ >= target) return doc_;
    const uint32_t gap = target - offset_;
    if (gap < kUnionHorizon) {
      const uint32_t new_cursor = gap / 64;
      for (uint32_t c = cursor_; c < new_cursor; ++c) clear_word(c, ~uint64_t{0});
      clear_word(new_cursor, (uint64_t{1} << (gap % 64)) - 1);
      cursor_ = new_cursor;
      return BufferedUnion::advance();
    }
    for (uint32_t c = cursor_; c < kUnionWords; ++c) clear_word(c, ~uint64_t{0});
    cursor_ = kUnionWords;
    size_t i = 0;
    while (i < docsets_.size()) {
      T& ds = *docsets_[i];
      if (ds.doc() < target && ds.seek(target) == TERMINATED) {
        remove(i);
      } else {
        ++i;
      }
    }
    if (!refill()) {
      doc_ = TERMINATED;
      return doc_;
    }
    advance_buffered();
    return doc_;
  }

  size_t fill_buffer(DocBuffer buffer) override {
    size_t n = 0;
    while (n < buffer.size() && doc_ != TERMINATED) {
      buffer[n++] = doc_;
      BufferedUnion::advance();
    }
    return n;
  }

  DocId doc() const override { return doc_; }
  uint32_t size_hint() const override { return size_hint_; }

  uint32_t count(const AliveBitSet& alive) override {
    if (doc_ == TERMINATED) return 0;
    uint32_t n = alive.is_alive(doc_) ? 1 : 0;
    do {
      for (uint32_t c = cursor_; c < kUnionWords; ++c) {
        uint64_t w = bitset_[c];
        while (w != 0) {
          const uint32_t delta = c * 64 + static_cast<uint32_t>(std::countr_zero(w));
          n += alive.is_alive(offset_ + delta) ? 1 : 0;
          scores_[delta].clear();
          w &= w - 1;
        }
        bitset_[c] = 0;
      }
      cursor_ = kUnionWords;
    } while (refill());
    doc_ = TERMINATED;
    return n;
  }

  uint32_t count_including_deleted() override {
    if (doc_ == TERMINATED) return 0;
    uint32_t n = 1;
    do {
      for (uint32_t c = cursor_; c < kUnionWords; ++c) {
        n += static_cast<uint32_t>(std::popcount(bitset_[c]));
        clear_word(c, ~uint64_t{0});
      }
      cursor_ = kUnionWords;
    } while (refill());
    doc_ = TERMINATED;
    return n;
  }

  Status status() const override {
    if (status_) return *status_;
    for (const auto& d : docsets_) RETURN_IF_ERROR(d->status());
    return OkStatus();
  }

  float score() override { return score_; }
  void for_each_scored(ScoredDocCallback callback) override {
    for (DocId d = doc_; d != TERMINATED; d = BufferedUnion::advance()) callback(d, score_);
  }

 private:
  bool refill() {
    if (docsets_.empty()) return false;
    DocId min_doc = TERMINATED;
    for (const auto& d : docsets_) min_doc = std::min(min_doc, d->doc());
    if (min_doc == TERMINATED) return false;
    offset_ = min_doc;
    cursor_ = 0;
    const uint64_t end64 = uint64_t{offset_} + kUnionHorizon;
    const DocId end = end64 > TERMINATED ? TERMINATED : static_cast<DocId>(end64);
    size_t i = 0;
    while (i < docsets_.size()) {
      T& ds = *docsets_[i];
      DocId d = ds.doc();
      while (d < end) {
        const uint32_t delta = d - offset_;
        bitset_[delta / 64] |= uint64_t{1} << (delta % 64);
        scores_[delta].update(ds);
        d = ds.advance();
      }
      if (d == TERMINATED) {
        remove(i);  // the next child takes its place and is processed next
      } else {
        ++i;
      }
    }
    return true;
  }

  bool advance_buffered() {
    while (cursor_ < kUnionWords) {
      const uint64_t w = bitset_[cursor_];
      if (w != 0) {
        const uint32_t delta = cursor_ * 64 + static_cast<uint32_t>(std::countr_zero(w));
        bitset_[cursor_] = w & (w - 1);
        doc_ = offset_ + delta;
        score_ = scores_[delta].score();
        scores_[delta].clear();
        return true;
      }
      ++cursor_;
    }
    return false;
  }

  // Clears the bits of `mask` in word c, resetting their combiners.
  void clear_word(uint32_t c, uint64_t mask) {
    uint64_t w = bitset_[c] & mask;
    bitset_[c] &= ~mask;
    while (w != 0) {
      scores_[c * 64 + static_cast<uint32_t>(std::countr_zero(w))].clear();
      w &= w - 1;
    }
  }

  void keep_status(const T& ds) {
    if (status_) return;
    Status s = ds.status();
    if (!s.ok()) status_ = std::move(s).error();
  }

  // Keeps the other children in clause order, so that a document's score is
  // always summed in clause order: pruned evaluation sums the same way and
  // gets the very same float.
  void remove(size_t i) {
    keep_status(*docsets_[i]);
    docsets_.erase(docsets_.begin() + static_cast<std::ptrdiff_t>(i));
  }

  std::vector<std::unique_ptr<T>> docsets_;
  std::array<uint64_t, kUnionWords> bitset_{};
  std::vector<C> scores_;
  uint32_t cursor_ = 0;
  DocId offset_ = 0;
  DocId doc_ = TERMINATED;
  float score_ = 0.0f;
  uint32_t size_hint_ = 0;
  std::optional<Error> status_;
};

}  // namespace quarnel
