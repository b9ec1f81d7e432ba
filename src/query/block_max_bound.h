// Pruning helpers for top-k evaluation over term postings.
//
// BlockMaxBound: an upper bound of every BM25 score a term can give inside
// one block of its postings, from the block's stored best pair (fieldnorm
// id, term frequency). The serializer chose that pair with the segment's own
// average field length A; the searcher scores with the average B of all its
// segments. For any field length, the length factor under B is at least
// r = min(1, A / B) times the one under A, so every score under B is at most
// (score of the stored pair under A) / r: an exact bound whatever B is. A
// small relative margin covers single-precision rounding. Blocks without
// maxima (tf 0), or whose frequency was capped at 255, are bounded by the
// weight itself (tf / (tf + norm) < 1).
//
// PruningCursor: doc-at-a-time access to one term's postings that can move
// over blocks through their skip information alone (shallow), decoding a
// block only when one of its documents is wanted. Scores are computed
// exactly as TermScorer computes them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "fieldnorm/fieldnorm.h"
#include "fieldnorm/fieldnorm_reader.h"
#include "query/bm25.h"
#include "query/segment_view.h"
#include "query/term_scorer.h"

namespace quarnel {

class BlockMaxBound {
 public:
  static constexpr float kMargin = 1.0f + 1e-4f;

  // `segment_average`: the field's total tokens over max doc in the segment.
  BlockMaxBound(const Bm25Weight& weight, float segment_average)
      : weight_(weight.weight()), segment_average_(segment_average) {
    const float b = weight.average_fieldnorm();
    const bool sane = std::isfinite(segment_average) && segment_average > 0.0f && std::isfinite(b) && b > 0.0f;
    exact_ = sane;
    inv_r_ = sane ? std::max(1.0f, b / segment_average) : 1.0f;
    max_ = weight_ * kMargin;
  }

  // Bounds hold only for weights that are finite and not negative.
  bool usable() const { return weight_ >= 0.0f && std::isfinite(weight_); }
  // An upper bound of every score of the term.
  float max_score() const { return max_; }
  // An upper bound of the scores of the postings' current block (valid after
  // a shallow seek too).
  float operator()(const BlockPostings& p) const {
    return of_pair(p.block_max_term_freq(), p.block_max_fieldnorm_id());
  }
  // The same from a block's stored best pair (term frequency, fieldnorm id).
  float of_pair(uint32_t tf, uint8_t fieldnorm_id) const {
    if (!exact_ || tf == 0 || tf >= 255) return max_;
    const float len = static_cast<float>(FieldNormFromId(fieldnorm_id));
    const float norm = (len * kBm25B / segment_average_ + (1.0f - kBm25B)) * kBm25K1;
    const float f = static_cast<float>(tf);
    return std::min(max_, f / (f + norm) * weight_ * inv_r_ * kMargin);
  }

 private:
  float weight_;
  float segment_average_;
  bool exact_ = false;
  float inv_r_ = 1.0f;
  float max_ = 0.0f;
};

// The average length of `field` in one segment, as its serializer saw it.
inline float SegmentAverageFieldnorm(const SegmentView& segment, Field field) {
  auto total = segment.total_num_tokens(field);
  if (!total.ok() || segment.max_doc() == 0) return 0.0f;
  return static_cast<float>(*total) / static_cast<float>(segment.max_doc());
}

class PruningCursor {
 public:
  // Takes over the postings of a fresh scorer (positioned on its first
  // block); the scorer keeps owning them and must outlive the cursor.
  PruningCursor(TermScorer& scorer, float segment_average)
      : p_(&scorer.postings()),
        fieldnorms_(&scorer.fieldnorm_reader()),
        weight_(&scorer.bm25()),
        bound_(scorer.bm25(), segment_average) {
    load(0);
  }

  DocId doc() const { return doc_; }
  const BlockMaxBound& bound() const { return bound_; }
  float max_score() const { return bound_.max_score(); }
  uint32_t doc_freq() const { return p_->doc_freq(); }

  // Last document the current block may hold, from the skip information
  // (TERMINATED for the last block, whose end the skip data does not tell),
  // and the bound of the block's scores; both kept from the last move.
  DocId block_last() const { return block_last_; }
  float block_bound() const { return block_bound_; }

  // Moves to the block that may hold `target` without decoding it, when the
  // current block ends before it. doc() is then only known to lie below the
  // block's documents: seek() and advance() decode before reading.
  void shallow(DocId target) {
    if (doc_ == TERMINATED || target <= block_last_) return;
    p_->shallow_seek(target);
    loaded_ = false;
    refresh_block();
  }

  DocId seek(DocId target) {
    if (doc_ == TERMINATED) return doc_;
    if (loaded_) {
      if (doc_ >= target) return doc_;
      if (docs_[len_ - 1] >= target) {
        // Within the decoded block: look at the next few documents first
        // (dense intersections seek short distances), then search.
        uint32_t c = i_ + 1;
        const uint32_t near_end = std::min(len_, i_ + 9);
        while (c < near_end && docs_[c] < target) ++c;
        if (c == near_end && c < len_) {
          c = static_cast<uint32_t>(std::lower_bound(docs_ + c, docs_ + len_, target) - docs_);
        }
        i_ = c;
        return doc_ = docs_[i_];
      }
      p_->seek_block(target);
    } else {
      p_->load_block();
    }
    load_from(target);
    while (len_ != 0 && docs_[len_ - 1] < target) {
      p_->advance_block();
      load_from(target);
    }
    return doc_;
  }

  DocId advance() {
    if (!loaded_) return seek(doc_ + 1);
    if (++i_ < len_) return doc_ = docs_[i_];
    if (len_ == 0) return doc_;
    p_->advance_block();
    load(0);
    return doc_;
  }

  float score() const { return weight_->score(fieldnorms_->fieldnorm_id(doc_), freqs_[i_]); }

  // The decoded current block (after seek/advance).
  uint32_t block_len() const { return len_; }
  const uint32_t* docs() const { return docs_; }
  const uint32_t* freqs() const { return freqs_; }
  const FieldNormReader& fieldnorms() const { return *fieldnorms_; }
  const Bm25Weight& weight() const { return *weight_; }
  // Decodes the current block (after shallow) and stands on its first document.
  void load_current() {
    if (!loaded_) p_->load_block();
    load(0);
  }
  // To the next block without decoding it; false when there is none.
  bool next_block_shallow() {
    if (block_last_ == TERMINATED || doc_ == TERMINATED) {
      doc_ = TERMINATED;
      return false;
    }
    shallow(block_last_ + 1);
    return true;
  }
  Status status() const { return p_->status(); }

 private:
  void refresh_block() {
    block_last_ = p_->last_doc_in_block();
    block_bound_ = bound_(*p_);
  }
  void load(uint32_t from) {
    loaded_ = true;
    len_ = p_->block_len();
    docs_ = p_->docs();
    freqs_ = p_->freqs();
    i_ = from;
    doc_ = i_ < len_ ? docs_[i_] : TERMINATED;
    if (len_ == 0) i_ = 0;
    refresh_block();
  }
  void load_from(DocId target) {
    load(0);
    if (len_ == 0) return;
    i_ = static_cast<uint32_t>(std::lower_bound(docs_, docs_ + len_, target) - docs_);
    // Past the block's end the caller moves on to the next block.
    if (i_ == len_) i_ = len_ - 1;
    doc_ = docs_[i_];
  }

  BlockPostings* p_;
  const FieldNormReader* fieldnorms_;
  const Bm25Weight* weight_;
  BlockMaxBound bound_;
  bool loaded_ = true;
  const uint32_t* docs_ = nullptr;
  const uint32_t* freqs_ = nullptr;
  uint32_t len_ = 0;
  uint32_t i_ = 0;
  DocId doc_ = TERMINATED;
  DocId block_last_ = TERMINATED;
  float block_bound_ = 0.0f;
};

}  // namespace quarnel
