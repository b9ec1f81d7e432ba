// BlockMaxScore: the BM25 score of (fieldnorm id, term frequency) for one
// term in one segment, used by the serializer to choose each block's best
// document. Computed in single precision with the scorer's formulas:
// idf = ln(1 + (N - n + 0.5) / (n + 0.5)), weight = idf * (1 + K1),
// norm[id] = (fieldnorm(id) * B / avg + (1 - B)) * K1,
// score = tf / (tf + norm[id]) * weight, K1 = 1.2, B = 0.75.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "fieldnorm/fieldnorm.h"

namespace quarnel {

class Bm25NormTable {
 public:
  Bm25NormTable() = default;
  explicit Bm25NormTable(float average_fieldnorm) {
    for (int i = 0; i < 256; ++i) {
      norm_[i] = (static_cast<float>(FieldNormFromId(static_cast<uint8_t>(i))) * 0.75f /
                      average_fieldnorm +
                  0.25f) *
                 1.2f;
    }
  }
  float operator[](uint8_t id) const { return norm_[id]; }

 private:
  std::array<float, 256> norm_{};
};

inline float Bm25Idf(uint64_t doc_freq, uint64_t num_docs) {
  if (doc_freq > num_docs) doc_freq = num_docs;
  const float x = (static_cast<float>(num_docs - doc_freq) + 0.5f) /
                  (static_cast<float>(doc_freq) + 0.5f);
  return std::log(1.0f + x);
}

inline float Bm25Score(float weight, const Bm25NormTable& norms, uint8_t fieldnorm_id,
                       uint32_t tf) {
  const float f = static_cast<float>(tf);
  return f / (f + norms[fieldnorm_id]) * weight;
}

}  // namespace quarnel
