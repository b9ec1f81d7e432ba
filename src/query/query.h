// Query: an immutable tree node describing what to match and how to score it.
// A query is compiled once per searcher into a Weight, according to the
// scoring mode (EnableScoring).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/function_ref.h"
#include "common/result.h"
#include "query/explanation.h"
#include "query/segment_view.h"
#include "query/weight.h"
#include "schema/schema.h"
#include "schema/term.h"

namespace quarnel {

// The scoring mode given to Query::weight: either enabled, with a searcher and
// the statistics provider that feeds BM25, or disabled, with the schema and
// optionally a searcher. The referenced objects outlive the weight building.
class EnableScoring {
 public:
  // Scoring with the searcher's own statistics.
  static EnableScoring Enabled(const SearcherView& searcher) {
    return EnableScoring(&searcher.schema(), &searcher, &searcher);
  }
  static EnableScoring Enabled(const SearcherView& searcher, const Bm25Statistics& statistics) {
    return EnableScoring(&searcher.schema(), &searcher, &statistics);
  }
  static EnableScoring Disabled(const Schema& schema, const SearcherView* searcher = nullptr) {
    return EnableScoring(&schema, searcher, nullptr);
  }

  bool is_scoring_enabled() const { return statistics_ != nullptr; }
  const Schema& schema() const { return *schema_; }
  // The searcher: always present when enabled; maybe null when disabled.
  const SearcherView* searcher() const { return searcher_; }
  // Null when disabled.
  const Bm25Statistics* statistics() const { return statistics_; }

 private:
  EnableScoring(const Schema* schema, const SearcherView* searcher, const Bm25Statistics* stats)
      : schema_(schema), searcher_(searcher), statistics_(stats) {}
  const Schema* schema_;
  const SearcherView* searcher_;
  const Bm25Statistics* statistics_;
};

// The deepest query tree the engine builds or accepts: the combining
// constructors of the binding refuse deeper trees, so that no recursive walk
// (weights, scorers, debug text, destruction) can exhaust the stack.
inline constexpr uint32_t kMaxQueryDepth = 250;

// Receives each term a query uses and whether the query needs its positions.
using TermVisitor = FunctionRef<void(const Term&, bool)>;

class Query {
 public:
  virtual ~Query() = default;

  virtual std::unique_ptr<Query> box_clone() const = 0;
  virtual Result<std::unique_ptr<Weight>> weight(const EnableScoring& scoring) const = 0;
  // Builds the weight with scoring enabled and explains the document.
  // Invalid-argument error when the segment ordinal is out of range.
  virtual Result<Explanation> explain(const SearcherView& searcher, DocAddress address) const;
  // Builds the weight with scoring disabled and sums its counts.
  virtual Result<uint64_t> count(const SearcherView& searcher) const;
  virtual void query_terms(TermVisitor visitor) const { (void)visitor; }
  // The terms whose occurrences in a document's text show why it matched,
  // as the snippet generator highlights them. By default the terms of
  // query_terms(). Queries that match terms by pattern (fuzzy, regular
  // expression, prefix) override this to report the terms of the searcher's
  // dictionaries they match; combining queries forward to their children.
  virtual Status highlight_terms(const SearcherView& searcher, TermVisitor visitor) const {
    (void)searcher;
    query_terms(visitor);
    return OkStatus();
  }
  // The debug text form, e.g. "TermQuery(Term(field=0, type=Str, \"sea\"))".
  virtual std::string DebugString() const = 0;
  // The number of query levels from this node to its deepest leaf (a leaf
  // query is 1). Composite queries compute it once, when built.
  virtual uint32_t depth() const { return 1; }
};

}  // namespace quarnel
