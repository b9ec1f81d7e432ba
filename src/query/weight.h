// Weight: a query compiled against one searcher (it holds the statistics the
// query needs). One weight serves every segment of the searcher: it builds a
// scorer per segment, explains a document's score, counts and iterates.
//
// Iteration operations return the reading error that stopped them, if any;
// deleted documents are not filtered by for_each / for_each_no_score (the
// collectors do it).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/function_ref.h"
#include "common/result.h"
#include "query/docset.h"
#include "query/explanation.h"
#include "query/segment_view.h"

namespace quarnel {

using DocBlockCallback = FunctionRef<void(std::span<const DocId>)>;
// Receives a document whose score is above the current threshold and returns
// the new threshold.
using PruningCallback = FunctionRef<float(DocId, float)>;

class Weight {
 public:
  virtual ~Weight() = default;

  // A new scorer over the segment, every score multiplied by `boost`.
  virtual Result<std::unique_ptr<Scorer>> scorer(const SegmentView& segment, float boost) const = 0;
  // The explanation of the document's score, or the "does not match" error.
  virtual Result<Explanation> explain(const SegmentView& segment, DocId doc) const = 0;
  // Number of alive matching documents. Default: scorer with boost 1, counted
  // with the alive bitset when the segment has one.
  virtual Result<uint32_t> count(const SegmentView& segment) const;
  // Calls `callback` for every matching document with its score. Default:
  // scorer with boost 1, from its current document until TERMINATED.
  virtual Status for_each(const SegmentView& segment, ScoredDocCallback callback) const;
  // Calls `callback` with the matching documents in slices of up to 64 ids,
  // while the slices come back full (so a final slice may be empty).
  virtual Status for_each_no_score(const SegmentView& segment, DocBlockCallback callback) const;
  // Calls `callback` for matching documents whose score is above
  // `threshold`, which the callback raises as it goes; documents scoring at
  // most the threshold may be skipped without being scored.
  virtual Status for_each_pruning(float threshold, const SegmentView& segment,
                                  PruningCallback callback) const;
};

// The iteration loops over an existing scorer (shared by the defaults above
// and by weights that build their scorers themselves).
Status ForEachScored(Scorer& scorer, ScoredDocCallback callback);
Status ForEachNoScore(DocSet& docset, DocBlockCallback callback);
Status ForEachPruning(Scorer& scorer, float threshold, PruningCallback callback);
// The pruning loop of a weight whose every match scores `score` (boost 1):
// once the threshold reaches that score no later document can enter, and
// the loop stops.
Status ForEachPruningConstantScore(Scorer& scorer, float score, float threshold, PruningCallback callback);
// Counts a consumed cursor against the segment's alive bitset, if any.
Result<uint32_t> CountDocSet(DocSet& docset, const SegmentView& segment);

// Invalid-argument error "Document #(<doc>) does not match".
Error DoesNotMatch(DocId doc);

}  // namespace quarnel
