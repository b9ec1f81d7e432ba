/*
 * Builds BM25 weights from index statistics and explains the scores they give. Each factory ends
 * in Make, which folds the idf and K1 + 1 into one multiplier and attaches a table of length terms
 * for the average field length. That table is shared through a cache kept per thread, so weights
 * made in a row for one average reuse it. ForTerms checks its input and the statistics before it
 * computes any idf, and explain rebuilds the factors of a score on request.
 */
#include "query/bm25.h"

#include <bit>
#include <cassert>
#include <cmath>

#include "fieldnorm/fieldnorm.h"

namespace quarnel {

namespace {

// The length cache of one average field length. Consecutive weights of a
// thread nearly always share their average (one field, one searcher), so
// each thread keeps the last cache it built; the bits of the average decide,
// which treats a NaN average like any other.
std::shared_ptr<const Bm25Weight::LengthCache> LengthCacheFor(float average_fieldnorm) {
  thread_local uint32_t last_bits = 0;
  thread_local std::shared_ptr<const Bm25Weight::LengthCache> last;
  const uint32_t bits = std::bit_cast<uint32_t>(average_fieldnorm);
  // The null check is needed on a thread's first call: last_bits starts at 0, which is also the
  // bit pattern of an average of 0.0.
  if (last && bits == last_bits) return last;
  auto cache = std::make_shared<Bm25Weight::LengthCache>();
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int i = 0; i < 256; ++i) {
    // A field of exactly average length gets (0.75 + 0.25) * 1.2 = 1.2, one twice as long (1.5 +
    // 0.25) * 1.2 = 2.1.
    const float fieldnorm = static_cast<float>(FieldNormFromId(static_cast<uint8_t>(i)));
    (*cache)[i] = (fieldnorm * kBm25B / average_fieldnorm + (1.0f - kBm25B)) * kBm25K1;
  }
  last_bits = bits;
  last = cache;
  return cache;
}

}  // namespace

Bm25Weight Bm25Weight::Make(IdfKind kind, float idf, float average_fieldnorm) {
  Bm25Weight w;
  w.idf_kind_ = kind;
  w.idf_ = idf;
  // An idf of 2 gives 2 * 2.2 = 4.4, which scores approach as the term frequency grows.
  w.weight_ = idf * (1.0f + kBm25K1);
  w.average_fieldnorm_ = average_fieldnorm;
  w.cache_ = LengthCacheFor(average_fieldnorm);
  return w;
}

Bm25Weight Bm25Weight::ForOneTerm(uint64_t doc_freq, uint64_t num_docs, float average_fieldnorm) {
  // N - n is taken in integers, so n above N would wrap around; ForTerms rejects that case before
  // it calls this.
  assert(doc_freq <= num_docs);
  Bm25Weight w = Make(IdfKind::kOneTerm, Bm25Idf(doc_freq, num_docs), average_fieldnorm);
  w.doc_freq_ = doc_freq;
  w.num_docs_ = num_docs;
  return w;
}

Bm25Weight Bm25Weight::NoScore() { return Make(IdfKind::kNoScore, 1.0f, 1.0f); }

Explanation Bm25Weight::idf_explanation() const {
  switch (idf_kind_) {
    case IdfKind::kOneTerm: {
      Explanation e("idf, computed as log(1 + (N - n + 0.5) / (n + 0.5))", idf_);
      e.add_const("n, number of docs containing this term", static_cast<float>(doc_freq_));
      e.add_const("N, total number of docs", static_cast<float>(num_docs_));
      return e;
    }
    case IdfKind::kSum: return Explanation("idf", idf_);
    case IdfKind::kNoScore: break;
  }
  return Explanation("<no score>", 1.0f);
}

Result<Bm25Weight> Bm25Weight::ForTerms(const Bm25Statistics& statistics,
                                        std::span<const Term> terms) {
  assert(!terms.empty());
  if (terms.empty()) return Error::Internal("BM25 weight of an empty term list");
  const Field field = terms[0].field();
  for (const Term& t : terms) {
    assert(t.field() == field);
    if (t.field() != field) return Error::Internal("BM25 weight over terms of several fields");
  }
  ASSIGN_OR_RETURN(uint64_t total_tokens, statistics.total_num_tokens(field));
  ASSIGN_OR_RETURN(uint64_t total_docs, statistics.total_num_docs());
  // Dividing as floats means 0 tokens over 0 documents gives NaN instead of trapping.
  const float average = static_cast<float>(total_tokens) / static_cast<float>(total_docs);
  if (terms.size() == 1) {
    ASSIGN_OR_RETURN(uint64_t n, statistics.doc_freq(terms[0]));
    if (n > total_docs) return Error::Internal("document frequency above the document total");
    return ForOneTerm(n, total_docs, average);
  }
  float idf = 0.0f;
  // A term listed twice adds its idf twice.
  for (const Term& t : terms) {
    ASSIGN_OR_RETURN(uint64_t n, statistics.doc_freq(t));
    if (n > total_docs) return Error::Internal("document frequency above the document total");
    idf += Bm25Idf(n, total_docs);
  }
  return Make(IdfKind::kSum, idf, average);
}

Bm25Weight Bm25Weight::boost_by(float boost) const {
  Bm25Weight w = *this;
  // Only the multiplier changes: idf_ keeps its unboosted value and the copy shares the length
  // cache.
  w.weight_ = weight_ * boost;
  return w;
}

Explanation Bm25Weight::explain(uint8_t fieldnorm_id, uint32_t term_freq) const {
  Explanation top("TermQuery, product of...", score(fieldnorm_id, term_freq));
  top.add_const("(K1+1)", kBm25K1 + 1.0f);
  top.add_detail(idf_explanation());
  Explanation tf("freq / (freq + k1 * (1 - b + b * dl / avgdl))", tf_factor(fieldnorm_id, term_freq));
  tf.add_const("freq, occurrences of term within document", static_cast<float>(term_freq));
  tf.add_const("k1, term saturation parameter", kBm25K1);
  tf.add_const("b, length normalization parameter", kBm25B);
  tf.add_const("dl, length of field", static_cast<float>(FieldNormFromId(fieldnorm_id)));
  tf.add_const("avgdl, average length of field", average_fieldnorm_);
  top.add_detail(std::move(tf));
  return top;
}

}  // namespace quarnel
