#include "query/boolean_query/pruned.h"

#include <algorithm>
#include <array>

namespace quarnel {

namespace {

Status FirstError(const std::vector<PruningCursor*>& cursors) {
  for (const PruningCursor* c : cursors) RETURN_IF_ERROR(c->status());
  return OkStatus();
}

}  // namespace

Status PrunedTerm(PruningCursor& c, float threshold, PruningCallback callback) {
  std::array<float, 128> scores;
  std::array<uint8_t, 128> ids;
  while (c.doc() != TERMINATED) {
    if (c.block_bound() <= threshold) {
      if (!c.next_block_shallow()) break;
      continue;
    }
    c.load_current();
    const uint32_t n = c.block_len();
    if (n == 0) break;
    // The whole block at once: fieldnorm ids first, then one loop the
    // compiler vectorises (a division and a product per document).
    const uint32_t* docs = c.docs();
    const uint32_t* freqs = c.freqs();
    const FieldNormReader& norms = c.fieldnorms();
    const Bm25Weight& w = c.weight();
    const uint32_t m = std::min<uint32_t>(n, 128);
    for (uint32_t j = 0; j < m; ++j) ids[j] = norms.fieldnorm_id(docs[j]);
    const float weight = w.weight();
    const float* cache = w.cache().data();
    for (uint32_t j = 0; j < m; ++j) {
      const float tf = static_cast<float>(freqs[j]);
      scores[j] = tf / (tf + cache[ids[j]]) * weight;
    }
    for (uint32_t j = 0; j < m; ++j) {
      if (scores[j] > threshold) threshold = callback(docs[j], scores[j]);
    }
    // Blocks are at most 128 documents; anything beyond is scored singly.
    for (uint32_t j = m; j < n; ++j) {
      const float s = w.score(norms.fieldnorm_id(docs[j]), freqs[j]);
      if (s > threshold) threshold = callback(docs[j], s);
    }
    if (!c.next_block_shallow()) break;
  }
  return c.status();
}

Status PrunedUnion(const std::vector<PruningCursor*>& cursors, float threshold, PruningCallback callback) {
  std::vector<PruningCursor*> live;
  for (PruningCursor* c : cursors) {
    if (c->doc() != TERMINATED) live.push_back(c);
  }
  auto by_doc = [](const PruningCursor* a, const PruningCursor* b) { return a->doc() < b->doc(); };
  while (!live.empty()) {
    // A handful of cursors, nearly sorted from the last round.
    for (size_t i = 1; i < live.size(); ++i) {
      for (size_t j = i; j > 0 && by_doc(live[j], live[j - 1]); --j) std::swap(live[j], live[j - 1]);
    }
    // Pivot: the first cursor at which the bounds so far could beat the threshold.
    float acc = 0.0f;
    size_t p = live.size();
    for (size_t k = 0; k < live.size(); ++k) {
      acc += live[k]->max_score();
      if (acc > threshold) {
        p = k;
        break;
      }
    }
    if (p == live.size()) break;
    const DocId pivot = live[p]->doc();
    while (p + 1 < live.size() && live[p + 1]->doc() == pivot) ++p;

    // Block maxima of the blocks holding the pivot.
    float block_sum = 0.0f;
    for (size_t k = 0; k <= p; ++k) {
      live[k]->shallow(pivot);
      block_sum += live[k]->block_bound();
    }
    if (block_sum <= threshold) {
      // Nothing up to the end of the first of those blocks (nor before the
      // next cursor) can score above the threshold.
      DocId next = TERMINATED;
      for (size_t k = 0; k <= p; ++k) {
        const DocId last = live[k]->block_last();
        if (last != TERMINATED) next = std::min(next, last + 1);
      }
      if (p + 1 < live.size()) next = std::min(next, live[p + 1]->doc());
      if (next == TERMINATED) break;
      for (size_t k = 0; k <= p; ++k) live[k]->seek(next);
    } else if (live[0]->doc() == pivot) {
      // Every cursor up to the pivot stands on it: score in clause order.
      float score = 0.0f;
      for (PruningCursor* c : cursors) {
        if (c->doc() == pivot) score += c->score();
      }
      if (score > threshold) threshold = callback(pivot, score);
      for (size_t k = 0; k <= p; ++k) live[k]->advance();
    } else {
      for (size_t k = 0; k <= p; ++k) {
        if (live[k]->doc() < pivot) live[k]->seek(pivot);
      }
    }
    live.erase(std::remove_if(live.begin(), live.end(), [](const PruningCursor* c) { return c->doc() == TERMINATED; }),
               live.end());
  }
  return FirstError(cursors);
}

Status PrunedIntersection(const std::vector<PruningCursor*>& cursors, float threshold,
                          PruningCallback callback) {
  PruningCursor& lead = *cursors[0];
  DocId d = lead.doc();
  while (d != TERMINATED) {
    float block_sum = 0.0f;
    for (PruningCursor* c : cursors) {
      c->shallow(d);
      block_sum += c->block_bound();
    }
    if (block_sum <= threshold) {
      DocId next = TERMINATED;
      for (PruningCursor* c : cursors) {
        const DocId last = c->block_last();
        if (last != TERMINATED) next = std::min(next, last + 1);
      }
      if (next == TERMINATED) break;
      d = lead.seek(next);
      continue;
    }
    d = lead.seek(d);
    if (d == TERMINATED) break;
    // Align every cursor on d; a cursor past it restarts from its document.
    bool aligned = true;
    for (size_t k = 1; k < cursors.size(); ++k) {
      const DocId e = cursors[k]->seek(d);
      if (e != d) {
        aligned = false;
        d = e == TERMINATED ? TERMINATED : lead.seek(e);
        break;
      }
    }
    if (!aligned) continue;
    float score = cursors[0]->score() + cursors[1]->score();
    for (size_t k = 2; k < cursors.size(); ++k) score += cursors[k]->score();
    if (score > threshold) threshold = callback(d, score);
    d = lead.advance();
  }
  return FirstError(cursors);
}

}  // namespace quarnel
