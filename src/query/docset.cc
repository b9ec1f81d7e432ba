/*
 * Default cursor operations built on doc() and advance(), plus AllScorer's versions, which use
 * arithmetic on its contiguous id range. The counting methods start at the current document and
 * leave the cursor exhausted.
 */
#include "query/docset.h"

#include <algorithm>

namespace quarnel {

DocId DocSet::seek(DocId target) {
  // A cursor already at or past the target does not move.
  DocId d = doc();
  while (d < target) d = advance();
  return d;
}

size_t DocSet::fill_buffer(DocBuffer buffer) {
  DocId d = doc();
  if (d == TERMINATED) return 0;
  size_t n = 0;
  while (n < buffer.size() && d != TERMINATED) {
    buffer[n++] = d;
    d = advance();
  }
  return n;
}

uint32_t DocSet::count(const AliveBitSet& alive) {
  uint32_t n = 0;
  for (DocId d = doc(); d != TERMINATED; d = advance()) n += alive.is_alive(d) ? 1 : 0;
  return n;
}

uint32_t DocSet::count_including_deleted() {
  uint32_t n = 0;
  for (DocId d = doc(); d != TERMINATED; d = advance()) ++n;
  return n;
}

size_t AllScorer::fill_buffer(DocBuffer buffer) {
  if (doc_ == TERMINATED) return 0;
  // With max_doc_ 100 and doc_ 64, n is 36; doc_ then reaches 100 and becomes TERMINATED, so the
  // next call returns 0.
  const size_t n = std::min<size_t>(buffer.size(), max_doc_ - doc_);
  for (size_t i = 0; i < n; ++i) buffer[i] = doc_ + static_cast<DocId>(i);
  doc_ += static_cast<DocId>(n);
  if (doc_ >= max_doc_) doc_ = TERMINATED;
  return n;
}

uint32_t AllScorer::count(const AliveBitSet& alive) {
  uint32_t n = 0;
  for (DocId d = doc_; d != TERMINATED && d < max_doc_; ++d) n += alive.is_alive(d) ? 1 : 0;
  doc_ = TERMINATED;
  return n;
}

uint32_t AllScorer::count_including_deleted() {
  if (doc_ == TERMINATED) return 0;
  const uint32_t n = max_doc_ - doc_;
  doc_ = TERMINATED;
  return n;
}

}  // namespace quarnel
