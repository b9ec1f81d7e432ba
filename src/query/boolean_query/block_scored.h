// Block-scored top-k evaluation of sums of term scores, scoring every
// posting (no pruning): meant for terms so common that block maxima would
// skip little.
//
// Both work through windows of kUnionHorizon documents. Each term is
// consumed a run of its decoded block at a time: the run's BM25 scores are
// computed in one tight loop and stored into the window's accumulators;
// then every document of the window that matches and scores above the
// threshold goes to the callback, in increasing document order, and the
// callback's answer is the new threshold.
//
// - BlockScoredUnion: any term may match; `scorers` in clause order.
// - BlockScoredIntersection: every term must match; `scorers` in the
//   intersection's order (ascending document frequency, stable). Windows
//   start at the furthest term's document.
//
// Scores are summed in the order of `scorers`, as exhaustive evaluation sums
// them, so every document gets the very same float. The scorers are
// consumed.
#pragma once

#include <vector>

#include "common/result.h"
#include "query/term_scorer.h"
#include "query/weight.h"

namespace quarnel {

Status BlockScoredUnion(const std::vector<TermScorer*>& scorers, float threshold, PruningCallback callback);
Status BlockScoredIntersection(const std::vector<TermScorer*>& scorers, float threshold,
                               PruningCallback callback);

}  // namespace quarnel
