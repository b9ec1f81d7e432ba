// MoreLikeThisQuery: the documents most like one document of the searcher,
// as a disjunction of term queries over its most characteristic terms.
//
// When its weight is built (scoring must be enabled), the query reads the
// example document's stored values and, per indexed field, turns them into
// terms counted by frequency: text through the field's analyzer, unsigned,
// signed, float and date values as one term each (other kinds of values are
// not used). Words that are empty, outside the word length limits or stop
// words are dropped; so are terms below the minimum term frequency, terms
// in fewer than the minimum or more than the maximum number of documents,
// and terms of no document. Each remaining term scores idf(df, N) x tf,
// where N counts the searcher's documents deleted ones included, as df does
// (so the idf stays positive after deletes). The best `max_query_terms`
// become Should clauses (documents-only term queries), each boosted by
// score x boost_factor / best score when a boost factor is set.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "query/query.h"

namespace quarnel {

struct MoreLikeThisSettings {
  std::optional<uint64_t> min_doc_frequency;
  std::optional<uint64_t> max_doc_frequency;
  std::optional<uint32_t> min_term_frequency;
  std::optional<uint32_t> max_query_terms;
  std::optional<uint32_t> min_word_length;
  std::optional<uint32_t> max_word_length;
  std::optional<float> boost_factor;
  std::vector<std::string> stop_words;
};

class MoreLikeThisQuery final : public Query {
 public:
  MoreLikeThisQuery(DocAddress address, MoreLikeThisSettings settings)
      : address_(address), settings_(std::move(settings)) {}

  std::unique_ptr<Query> box_clone() const override { return std::make_unique<MoreLikeThisQuery>(*this); }
  // Errors: "MoreLikeThisQuery requires to enable scoring."; the address
  // checks of SearcherView::stored_document; "Cannot create more like this
  // query on empty field values. The document may not have stored fields";
  // "invalid value" for a number of another kind than its field's.
  Result<std::unique_ptr<Weight>> weight(const EnableScoring& scoring) const override;
  std::string DebugString() const override;

  // The boolean query the weight is built from (exposed for tests and the
  // explanation of what a document contributes).
  Result<std::unique_ptr<Query>> Rewrite(const SearcherView& searcher) const;

 private:
  DocAddress address_;
  MoreLikeThisSettings settings_;
};

}  // namespace quarnel
