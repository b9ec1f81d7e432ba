/*
 * Collects the query's highlight terms for one field into an ordered set first, so a term reported
 * several times costs one frequency lookup, then turns each frequency into a weight.
 */
#include "snippet/term_weights.h"

#include <optional>
#include <set>
#include <string_view>

namespace quarnel {

Result<TermWeights> ComputeTermWeights(const SearcherView& searcher, const Query& query, Field field) {
  std::set<Term> terms;
  RETURN_IF_ERROR(query.highlight_terms(searcher, [&](const Term& term, bool) {
    if (term.field() == field) terms.insert(term);
  }));
  TermWeights weights;
  for (const Term& term : terms) {
    const std::optional<std::string_view> text = term.as_str();
    if (!text) continue;
    ASSIGN_OR_RETURN(uint64_t doc_freq, searcher.doc_freq(term));
    if (doc_freq == 0) continue;
    // A term found in 3 documents weighs 1 / (1 + 3) = 0.25.
    weights.emplace(std::string(*text), 1.0f / (1.0f + static_cast<float>(doc_freq)));
  }
  return weights;
}

}  // namespace quarnel
