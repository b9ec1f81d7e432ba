// BlockScoredUnion: top-k evaluation of the sum of several term scorers, any
// of which may match, scoring every posting (no pruning). Meant for terms so
// common that block maxima would skip little.
//
// It works through windows of kUnionHorizon documents like BufferedUnion, but
// consumes each term a run of its decoded block at a time: the run's BM25
// scores are computed in one tight loop and added into the window's
// accumulators; then every document of the window scoring above the
// threshold goes to the callback, in increasing document order. Scores are
// summed in clause order starting from zero, exactly as the exhaustive union
// sums them, so every document gets the very same float.
#pragma once

#include <vector>

#include "common/result.h"
#include "query/term_scorer.h"
#include "query/weight.h"

namespace quarnel {

// `scorers` in clause order; they are consumed.
Status BlockScoredUnion(const std::vector<TermScorer*>& scorers, float threshold, PruningCallback callback);

}  // namespace quarnel
