// Top-k evaluation with pruning over term postings: documents whose score
// cannot exceed the threshold are skipped without being scored, whole blocks
// at a time where the block maxima allow it. Every document that scores
// above the threshold reaches the callback with the same score as
// exhaustive evaluation gives it (sums in the same order), and in
// increasing document order.
//
// - PrunedTerm: one term; blocks whose bound is at most the threshold are
//   passed over undecoded, the others scored all at once.
// - PrunedUnion: the sum of several terms, any of which may match (block-max
//   WAND); the cursors come in clause order, the order scores are summed in.
// - PrunedIntersection: the sum of several terms that must all match, with
//   blocks skipped when the sum of the terms' block bounds cannot exceed the
//   threshold; the cursors come in the intersection's order (ascending
//   document frequency, stable), the order scores are summed in.
#pragma once

#include <vector>

#include "common/result.h"
#include "query/block_max_bound.h"
#include "query/weight.h"

namespace quarnel {

Status PrunedTerm(PruningCursor& cursor, float threshold, PruningCallback callback);
Status PrunedUnion(const std::vector<PruningCursor*>& cursors, float threshold, PruningCallback callback);
Status PrunedIntersection(const std::vector<PruningCursor*>& cursors, float threshold,
                          PruningCallback callback);

}  // namespace quarnel
