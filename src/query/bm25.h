// BM25 similarity (K1 = 1.2, B = 0.75), all in single precision.
//
//   idf(n, N)   = ln(1 + (N - n + 0.5) / (n + 0.5))      (N - n in integers)
//   weight      = idf * (1 + K1) [* boost]
//   cache[id]   = (fieldnorm(id) * B / avgdl + (1 - B)) * K1, one per fieldnorm id
//   score(id,tf)= tf / (tf + cache[id]) * weight
//
// Field lengths enter only through the 256-entry cache, so a document's
// score costs one lookup, one division and one multiplication. The cache
// depends on the average field length alone: weights built with the same
// average (every term of one field in one searcher) share one, so creating
// or copying a weight neither fills nor copies a kilobyte. The idf
// explanation is built when asked for, from the figures it shows.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "common/result.h"
#include "postings/block_max.h"
#include "query/explanation.h"
#include "query/segment_view.h"
#include "schema/term.h"

namespace quarnel {

inline constexpr float kBm25K1 = 1.2f;
inline constexpr float kBm25B = 0.75f;

// Bm25Idf(n, N) comes from postings/block_max.h, shared with the postings
// writer so that block maxima and scores use one formula.

class Bm25Weight {
 public:
  using LengthCache = std::array<float, 256>;

  // From a list of terms of one field (never empty): the average field norm
  // and the idf from the statistics. One term gets the detailed idf
  // explanation; several terms sum their idfs under a bare "idf".
  static Result<Bm25Weight> ForTerms(const Bm25Statistics& statistics, std::span<const Term> terms);
  // One term with document frequency n among N documents.
  static Bm25Weight ForOneTerm(uint64_t doc_freq, uint64_t num_docs, float average_fieldnorm);
  // The weight of unscored searches: idf explanation "<no score>" = 1,
  // average field norm 1.
  static Bm25Weight NoScore();

  // The same weight with `weight` multiplied by boost.
  Bm25Weight boost_by(float boost) const;

  float score(uint8_t fieldnorm_id, uint32_t term_freq) const {
    const float tf = static_cast<float>(term_freq);
    return tf / (tf + (*cache_)[fieldnorm_id]) * weight_;
  }
  // The term-frequency factor tf / (tf + cache[id]).
  float tf_factor(uint8_t fieldnorm_id, uint32_t term_freq) const {
    const float tf = static_cast<float>(term_freq);
    return tf / (tf + (*cache_)[fieldnorm_id]);
  }
  // An upper bound of every score of this weight.
  float max_score() const { return weight_ > 0.0f ? weight_ : 0.0f; }
  // "TermQuery, product of..." for a document with that fieldnorm id and tf.
  Explanation explain(uint8_t fieldnorm_id, uint32_t term_freq) const;

  float weight() const { return weight_; }
  float average_fieldnorm() const { return average_fieldnorm_; }
  // How the idf was computed: "idf, computed as ..." with n and N for one
  // term, "idf" for a sum over several, "<no score>" for unscored searches.
  Explanation idf_explanation() const;
  const LengthCache& cache() const { return *cache_; }

 private:
  enum class IdfKind : uint8_t { kOneTerm, kSum, kNoScore };
  Bm25Weight() = default;
  // weight = idf * (1 + K1).
  static Bm25Weight Make(IdfKind kind, float idf, float average_fieldnorm);

  IdfKind idf_kind_ = IdfKind::kNoScore;
  float idf_ = 1.0f;
  uint64_t doc_freq_ = 0;   // kOneTerm: n
  uint64_t num_docs_ = 0;   // kOneTerm: N
  float weight_ = 0.0f;
  float average_fieldnorm_ = 1.0f;
  std::shared_ptr<const LengthCache> cache_;
};

}  // namespace quarnel
