/*
 * Drives scorers to their end and hands the matches to callbacks or counts them. The Weight
 * defaults build a fresh scorer with boost 1 and pass it to the matching free function, which
 * consumes it. Reading errors surface only through status() after a loop, so a callback may
 * already have received documents when an error is returned.
 */
#include "query/weight.h"

#include <array>

namespace quarnel {

Status ForEachScored(Scorer& scorer, ScoredDocCallback callback) {
  scorer.for_each_scored(callback);
  return scorer.status();
}

Status ForEachNoScore(DocSet& docset, DocBlockCallback callback) {
  std::array<DocId, kDocBufferLen> buffer;
  while (true) {
    const size_t n = docset.fill_buffer(DocBuffer(buffer));
    // The span points into a buffer that the next round overwrites, so it holds only during the
    // call. With slices of 64, 130 matches arrive as 64, 64, 2 and 128 as 64, 64, 0.
    callback(std::span<const DocId>(buffer.data(), n));
    if (n < kDocBufferLen) break;
  }
  return docset.status();
}

// Through the scorer's own loop, which unions and intersections run without
// a virtual call per document.
Status ForEachPruning(Scorer& scorer, float threshold, PruningCallback callback) {
  scorer.for_each_scored([&](DocId d, float s) {
    // The comparison is strict, so ties are dropped: from threshold 1.0, scores 1.0, 2.5, 2.0 pass
    // on only 2.5 if the callback then returns 2.5.
    if (s > threshold) threshold = callback(d, s);
  });
  return scorer.status();
}

Status ForEachPruningConstantScore(Scorer& scorer, float score, float threshold, PruningCallback callback) {
  // Starts at the scorer's current document, so documents before it are not seen. The threshold is
  // tested again after each callback.
  for (DocId d = scorer.doc(); d != TERMINATED && score > threshold; d = scorer.advance()) {
    threshold = callback(d, score);
  }
  return scorer.status();
}

Result<uint32_t> CountDocSet(DocSet& docset, const SegmentView& segment) {
  const AliveBitSet* alive = segment.alive_bitset();
  const uint32_t n = alive ? docset.count(*alive) : docset.count_including_deleted();
  // Checked before returning n, so a count cut short by a reading error is not taken for a result.
  RETURN_IF_ERROR(docset.status());
  return n;
}

Result<uint32_t> Weight::count(const SegmentView& segment) const {
  ASSIGN_OR_RETURN(std::unique_ptr<Scorer> s, scorer(segment, 1.0f));
  return CountDocSet(*s, segment);
}

Status Weight::for_each(const SegmentView& segment, ScoredDocCallback callback) const {
  ASSIGN_OR_RETURN(std::unique_ptr<Scorer> s, scorer(segment, 1.0f));
  return ForEachScored(*s, callback);
}

Status Weight::for_each_no_score(const SegmentView& segment, DocBlockCallback callback) const {
  ASSIGN_OR_RETURN(std::unique_ptr<Scorer> s, scorer(segment, 1.0f));
  return ForEachNoScore(*s, callback);
}

Status Weight::for_each_pruning(float threshold, const SegmentView& segment,
                                PruningCallback callback) const {
  ASSIGN_OR_RETURN(std::unique_ptr<Scorer> s, scorer(segment, 1.0f));
  return ForEachPruning(*s, threshold, callback);
}

Error DoesNotMatch(DocId doc) {
  return Error::InvalidArgument("Document #(" + std::to_string(doc) + ") does not match");
}

}  // namespace quarnel
