// TermSetQuery: the documents holding any of a set of terms. The terms are
// grouped by field (sorted, duplicates removed); each field's set becomes one
// automaton walked with the field's term dictionary, and the per-field
// weights are joined as a disjunction (every clause Should). Within a field
// every match scores the boost. A term longer than any the index holds
// (kMaxTermLen) matches nothing and is left out of the automaton.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "query/query.h"
#include "schema/term.h"

namespace quarnel {

class TermSetQuery final : public Query {
 public:
  explicit TermSetQuery(const std::vector<Term>& terms);

  std::unique_ptr<Query> box_clone() const override { return std::make_unique<TermSetQuery>(*this); }
  // Schema error "Field \"NAME\" is not indexed." for a field without an index.
  Result<std::unique_ptr<Weight>> weight(const EnableScoring& scoring) const override;
  void query_terms(TermVisitor visitor) const override;
  std::string DebugString() const override;

  const std::map<Field, std::set<std::vector<uint8_t>>>& terms_map() const { return terms_map_; }

 private:
  std::map<Field, std::set<std::vector<uint8_t>>> terms_map_;
  std::vector<Term> terms_;  // sorted, deduplicated
};

}  // namespace quarnel
