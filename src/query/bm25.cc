#include "query/bm25.h"

#include <cassert>
#include <cmath>

#include "fieldnorm/fieldnorm.h"

namespace quarnel {

Bm25Weight Bm25Weight::New(std::shared_ptr<const Explanation> idf_explanation, float idf,
                           float average_fieldnorm) {
  Bm25Weight w;
  w.idf_explanation_ = std::move(idf_explanation);
  w.weight_ = idf * (1.0f + kBm25K1);
  w.average_fieldnorm_ = average_fieldnorm;
  for (int i = 0; i < 256; ++i) {
    const float fieldnorm = static_cast<float>(FieldNormFromId(static_cast<uint8_t>(i)));
    w.cache_[i] = (fieldnorm * kBm25B / average_fieldnorm + (1.0f - kBm25B)) * kBm25K1;
  }
  return w;
}

Bm25Weight Bm25Weight::ForOneTerm(uint64_t doc_freq, uint64_t num_docs, float average_fieldnorm) {
  assert(doc_freq <= num_docs);
  const float idf = Bm25Idf(doc_freq, num_docs);
  auto expl = std::make_shared<Explanation>(
      "idf, computed as log(1 + (N - n + 0.5) / (n + 0.5))", idf);
  expl->add_const("n, number of docs containing this term", static_cast<float>(doc_freq));
  expl->add_const("N, total number of docs", static_cast<float>(num_docs));
  return New(std::move(expl), idf, average_fieldnorm);
}

Bm25Weight Bm25Weight::NoScore() {
  return New(std::make_shared<Explanation>("<no score>", 1.0f), 1.0f, 1.0f);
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
  const float average = static_cast<float>(total_tokens) / static_cast<float>(total_docs);
  if (terms.size() == 1) {
    ASSIGN_OR_RETURN(uint64_t n, statistics.doc_freq(terms[0]));
    if (n > total_docs) return Error::Internal("document frequency above the document total");
    return ForOneTerm(n, total_docs, average);
  }
  float idf = 0.0f;
  for (const Term& t : terms) {
    ASSIGN_OR_RETURN(uint64_t n, statistics.doc_freq(t));
    if (n > total_docs) return Error::Internal("document frequency above the document total");
    idf += Bm25Idf(n, total_docs);
  }
  return New(std::make_shared<Explanation>("idf", idf), idf, average);
}

Bm25Weight Bm25Weight::boost_by(float boost) const {
  Bm25Weight w = *this;
  w.weight_ = weight_ * boost;
  return w;
}

Explanation Bm25Weight::explain(uint8_t fieldnorm_id, uint32_t term_freq) const {
  Explanation top("TermQuery, product of...", score(fieldnorm_id, term_freq));
  top.add_const("(K1+1)", kBm25K1 + 1.0f);
  if (idf_explanation_) top.add_detail(*idf_explanation_);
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
