#include "query/term_scorer.h"

#include <algorithm>

namespace quarnel {

TermScorer::TermScorer(std::unique_ptr<BlockPostings> postings, FieldNormReader fieldnorms,
                       Bm25Weight weight)
    : postings_(postings ? std::move(postings) : std::make_unique<EmptyBlockPostings>()),
      fieldnorms_(std::move(fieldnorms)),
      weight_(std::move(weight)) {
  load_current(0);
}

void TermScorer::load_current(uint32_t from) {
  len_ = postings_->block_len();
  docs_ = postings_->docs();
  freqs_ = postings_->freqs();
  cursor_ = from;
  if (cursor_ < len_) {
    doc_ = docs_[cursor_];
  } else {
    // Exhausted: keep the pointers valid for term_freq().
    static constexpr uint32_t kOne = 1;
    len_ = 0;
    cursor_ = 0;
    freqs_ = &kOne;
    doc_ = TERMINATED;
  }
}

DocId TermScorer::seek(DocId target) {
  if (doc_ >= target) return doc_;
  if (len_ == 0) return doc_;
  if (docs_[len_ - 1] < target) {
    // Not in this block: let the skip data find the block.
    postings_->seek_block(target);
    load_current(0);
    if (len_ == 0) return doc_;
    while (docs_[len_ - 1] < target) {
      // A block whose last document is unknown (the last one) may still end
      // below the target.
      postings_->advance_block();
      load_current(0);
      if (len_ == 0) return doc_;
    }
  }
  // The target lies in this block, at or after the cursor. Dense
  // intersections mostly seek a few documents ahead: look at the next ones
  // before searching the rest of the block.
  uint32_t c = cursor_;
  const uint32_t near_end = std::min(len_, cursor_ + 8);
  while (c < near_end && docs_[c] < target) ++c;
  if (c == near_end && c < len_) {
    c = static_cast<uint32_t>(std::lower_bound(docs_ + c, docs_ + len_, target) - docs_);
  }
  cursor_ = c;
  doc_ = docs_[cursor_];
  return doc_;
}

size_t TermScorer::fill_buffer(DocBuffer buffer) {
  size_t n = 0;
  while (n < buffer.size() && len_ != 0) {
    const size_t take = std::min<size_t>(buffer.size() - n, len_ - cursor_);
    std::copy(docs_ + cursor_, docs_ + cursor_ + take, buffer.data() + n);
    n += take;
    cursor_ += static_cast<uint32_t>(take);
    if (cursor_ == len_) {
      next_block();
    } else {
      doc_ = docs_[cursor_];
    }
  }
  return n;
}

uint32_t TermScorer::count(const AliveBitSet& alive) {
  uint32_t n = 0;
  while (len_ != 0) {
    for (uint32_t i = cursor_; i < len_; ++i) n += alive.is_alive(docs_[i]) ? 1 : 0;
    next_block();
  }
  return n;
}

uint32_t TermScorer::count_including_deleted() {
  uint32_t n = 0;
  while (len_ != 0) {
    n += len_ - cursor_;
    next_block();
  }
  return n;
}

}  // namespace quarnel
