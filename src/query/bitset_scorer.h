// A constant-score cursor over a bit set of a segment's documents: what the
// term-level queries (fuzzy, regex, term range, term set, fast-field range)
// produce. The bits are filled first, then iterated in increasing order.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

#include "query/docset.h"

namespace quarnel {

class DocBitSet {
 public:
  explicit DocBitSet(uint32_t max_doc) : max_doc_(max_doc), words_((size_t{max_doc} + 63) / 64, 0) {}
  void insert(DocId d) { words_[d >> 6] |= uint64_t{1} << (d & 63); }
  bool contains(DocId d) const { return d < max_doc_ && ((words_[d >> 6] >> (d & 63)) & 1); }
  uint32_t max_doc() const { return max_doc_; }
  // The first set bit >= from, or TERMINATED.
  DocId next_set(DocId from) const {
    if (from >= max_doc_) return TERMINATED;
    size_t w = from >> 6;
    uint64_t bits = words_[w] & (~uint64_t{0} << (from & 63));
    while (true) {
      if (bits != 0) return static_cast<DocId>(w * 64 + static_cast<size_t>(std::countr_zero(bits)));
      if (++w >= words_.size()) return TERMINATED;
      bits = words_[w];
    }
  }
  uint32_t count() const {
    uint32_t n = 0;
    for (uint64_t w : words_) n += static_cast<uint32_t>(std::popcount(w));
    return n;
  }
  // Calls f(doc) for every set bit, in increasing order.
  template <typename F>
  void for_each(F&& f) const {
    for (size_t w = 0; w < words_.size(); ++w) {
      for (uint64_t bits = words_[w]; bits != 0; bits &= bits - 1) {
        f(static_cast<DocId>(w * 64 + static_cast<size_t>(std::countr_zero(bits))));
      }
    }
  }

 private:
  uint32_t max_doc_;
  std::vector<uint64_t> words_;
};

class BitSetScorer final : public Scorer {
 public:
  BitSetScorer(DocBitSet bits, float score)
      : bits_(std::move(bits)), score_(score), size_(bits_.count()) {
    doc_ = bits_.next_set(0);
  }
  DocId advance() override {
    if (doc_ != TERMINATED) doc_ = bits_.next_set(doc_ + 1);
    return doc_;
  }
  DocId seek(DocId target) override {
    if (target > doc_ && doc_ != TERMINATED) doc_ = bits_.next_set(target);
    return doc_;
  }
  DocId doc() const override { return doc_; }
  uint32_t size_hint() const override { return size_; }
  float score() override { return score_; }
  // From the current document on, without a virtual call per document.
  void for_each_scored(ScoredDocCallback callback) override {
    if (doc_ == TERMINATED) return;
    const DocId from = doc_;
    bits_.for_each([&](DocId d) {
      if (d >= from) callback(d, score_);
    });
    doc_ = TERMINATED;
  }

 private:
  DocBitSet bits_;
  float score_;
  uint32_t size_;
  DocId doc_ = TERMINATED;
};

}  // namespace quarnel
