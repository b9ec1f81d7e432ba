// Upper bounds of phrase scores, for top-k evaluation that passes over
// documents and whole postings blocks which cannot enter the top k.
//
// A phrase scores W * f(pf, L), where W is the phrase weight (the terms'
// idfs summed, times 1 + K1 and the boost), pf the phrase count of the
// document, L its field length and f(x, L) = x / (x + norm(L)). f grows with
// x, so a bound m >= pf bounds the score. Which frequencies bound the count
// depends on the matching (phrase_intersection.h):
// - exact: every match takes a distinct position of every term, so pf is at
//   most each term's frequency;
// - with a slop, two terms: a match consumes a right position and at least
//   one candidate, so again pf <= min(tf0, tf1);
// - with a slop, three terms or more: the walk's candidates are drawn from
//   both lists at every step and may outnumber the earlier terms' positions
//   ("a b c"~10 counts 3 in "b b a b b c c c", which holds one a). A match
//   still consumes one position of the last place and one candidate, and
//   the candidates are at most the sum of the earlier places' frequencies:
//   pf <= min(tf(last place), sum of tf(earlier places)). Only the last
//   place's term bounds blocks then.
//
// Documents: W * f(m, L) with the scorer's own arithmetic, times
// BlockMaxBound::kMargin: single-precision rounding may order f(m) and
// f(pf) against their true order when m and pf are close and large.
//
// Blocks: the block maximum stored for a term is the (frequency, fieldnorm
// id) pair with the best score of the term over the block, computed with the
// segment's own average length A. The term's idf is positive and scales
// every score of the block alike, so that pair maximises f_A(tf(d), L_d)
// over the block's documents d whatever the idf. BlockMaxBound turns an
// f_A into a bound of f under the searcher's average B (dividing by
// r = min(1, A / B)). So for a document d in the current block of a term t
// that bounds the count:
//   score(d) = W f_B(pf, L_d) <= W f_B(tf_t(d), L_d) <= W f_A(pair_t) / r,
// which is BlockMaxBound built on the phrase's weight W (not the term's)
// applied to t's stored pair. The bound holds for each bounding term on its
// own, so one term's weak block rules out its whole range of documents, and
// where the terms' current blocks overlap the smallest of their bounds holds.
#pragma once

#include <cstdint>

#include "postings/block_cursor.h"
#include "query/block_max_bound.h"
#include "query/bm25.h"

namespace quarnel {

class PhraseBound {
 public:
  // `weight`: the phrase's scoring weight (it must outlive the bound);
  // `segment_average`: the field's average length in the segment.
  PhraseBound(const Bm25Weight& weight, float segment_average)
      : weight_(&weight), blocks_(weight, segment_average) {}

  // Bounds hold only for weights that are finite and not negative.
  bool usable() const { return blocks_.usable(); }
  // A bound of the score of a document with that fieldnorm id whose phrase
  // count is at most `max_count`.
  float document(uint8_t fieldnorm_id, uint32_t max_count) const {
    return weight_->score(fieldnorm_id, max_count) * BlockMaxBound::kMargin;
  }
  // document() of a block of documents at once (rounded in another order,
  // which the margin covers too), from their length factors (cache()[fieldnorm
  // id], gathered by the caller) and count bounds, into `out`; each array
  // holds kBlockLen entries. A loop of fixed length that the compiler
  // vectorises: entries past the block's documents are computed too, and
  // meaningless. The counts convert to float through int32, which the vector
  // unit converts.
  void block_documents(const float* __restrict length_factors, const uint32_t* __restrict max_counts,
                       float* __restrict out) const {
    const float weight = weight_->weight() * BlockMaxBound::kMargin;
    for (uint32_t j = 0; j < BlockCursor::kBlockLen; ++j) {
      const uint32_t c = max_counts[j];
      const float m = static_cast<float>(static_cast<int32_t>(c & 0x7fffffffu)) +
                      static_cast<float>(static_cast<int32_t>(c >> 31)) * 2147483648.0f;
      out[j] = m / (m + length_factors[j]) * weight;
    }
  }
  // A bound of the phrase score of every document in the current block of
  // a term that bounds the count (valid after a shallow seek too).
  float block(const BlockCursor& term) const {
    return blocks_.of_pair(term.block_max_term_freq(), term.block_max_fieldnorm_id());
  }

 private:
  const Bm25Weight* weight_;
  BlockMaxBound blocks_;
};

}  // namespace quarnel
