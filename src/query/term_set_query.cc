/*
 * Keeps the terms in two forms, both filled in the constructor. The map from field to value bytes
 * is what weight() compiles, while the sorted flat list serves query_terms() and DebugString().
 * Overlong terms are dropped only in weight(), so the list still shows them.
 */
#include "query/term_set_query.h"

#include <algorithm>

#include "query/automaton_weight.h"
#include "query/boolean_query/boolean_query.h"

namespace quarnel {

TermSetQuery::TermSetQuery(const std::vector<Term>& terms) {
  for (const Term& t : terms) {
    const auto v = t.value_bytes();
    terms_map_[t.field()].emplace(v.begin(), v.end());
  }
  terms_ = terms;
  std::sort(terms_.begin(), terms_.end());
  // std::unique removes only neighbouring equals, so the sort must come first: b, a, b becomes a,
  // b, b and then a, b.
  terms_.erase(std::unique(terms_.begin(), terms_.end()), terms_.end());
}

Result<std::unique_ptr<Weight>> TermSetQuery::weight(const EnableScoring& scoring) const {
  const Schema& schema = scoring.schema();
  std::vector<std::pair<Occur, std::unique_ptr<Weight>>> clauses;
  for (const auto& [field, keys] : terms_map_) {
    // Must precede schema.entry(field): with 3 fields, 0 to 2 pass and 3 is refused.
    if (field >= schema.num_fields()) {
      return Error::InvalidArgument("field number " + std::to_string(field) + " is not in the schema");
    }
    const FieldEntry& entry = schema.entry(field);
    if (!entry.type.is_indexed()) return Error::Schema("Field \"" + entry.name + "\" is not indexed.");
    // A term longer than any the index holds matches nothing: left out, it
    // costs no automaton states (a 16 MB term would cost gigabytes).
    std::vector<std::vector<uint8_t>> sorted;
    // The set yields keys in ascending byte order and the filter keeps that order. A field whose
    // keys are all too long still gets a clause, over an empty key set.
    for (const std::vector<uint8_t>& key : keys) {
      if (key.size() <= kMaxTermLen - kTermHeaderLen) sorted.push_back(key);
    }
    clauses.emplace_back(Occur::kShould, std::make_unique<AutomatonWeight>(
                                             field, std::make_shared<KeySetTermAutomaton>(sorted)));
  }
  // An empty term list also goes on to the BooleanWeight, with no clauses.
  if (clauses.size() == 1) return std::move(clauses[0].second);
  return std::unique_ptr<Weight>(std::make_unique<BooleanWeight>(std::move(clauses), 0,
                                                                 scoring.is_scoring_enabled(),
                                                                 ScoreCombinerKind::kSum));
}

void TermSetQuery::query_terms(TermVisitor visitor) const {
  for (const Term& t : terms_) visitor(t, false);
}

std::string TermSetQuery::DebugString() const {
  std::string s = "TermSetQuery { terms: [";
  for (size_t i = 0; i < terms_.size(); ++i) {
    if (i > 0) s += ", ";
    s += terms_[i].DebugString();
  }
  return s + "] }";
}

}  // namespace quarnel
