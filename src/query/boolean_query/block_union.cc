/*
 * Scores a union of terms window by window, without skipping any posting. Each window starts at
 * the smallest current document of the live scorers; every scorer adds its scores to slots indexed
 * by document minus window start and marks them in a bitmap. The bitmap is then walked in document
 * order, passing on scores above the threshold and resetting slots for the next window.
 */
#include "query/boolean_query/block_union.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "query/boolean_query/union.h"

namespace quarnel {

namespace {

// Sizes the stack buffers only; a longer range is split, so 200 slots are done as 128 and then 72.
constexpr uint32_t kRun = 128;

// Adds the scores of slots [from, to) of the scorer's current block to the
// window accumulators (document - offset) and marks them in `bits`.
void AddRun(const TermScorer& t, uint32_t from, uint32_t to, DocId offset, float* acc, uint64_t* bits) {
  const uint32_t* docs = t.block_docs();
  const uint32_t* freqs = t.block_freqs();
  const FieldNormReader& norms = t.fieldnorm_reader();
  const float weight = t.bm25().weight();
  const float* cache = t.bm25().cache().data();
  std::array<uint8_t, kRun> ids;
  std::array<float, kRun> scores;
  for (uint32_t base = from; base < to; base += kRun) {
    const uint32_t m = std::min(kRun, to - base);
    const uint32_t* d = docs + base;
    const uint32_t* f = freqs + base;
    for (uint32_t j = 0; j < m; ++j) ids[j] = norms.fieldnorm_id(d[j]);
    // The same expression as Bm25Weight::score, in a loop the compiler
    // vectorises.
    for (uint32_t j = 0; j < m; ++j) {
      const float tf = static_cast<float>(f[j]);
      scores[j] = tf / (tf + cache[ids[j]]) * weight;
    }
    for (uint32_t j = 0; j < m; ++j) {
      // The caller keeps documents within the window, as a smaller one would wrap here. With
      // offset 1000, document 1070 has delta 70: word 1, bit 6.
      const uint32_t delta = d[j] - offset;
      bits[delta / 64] |= uint64_t{1} << (delta % 64);
      acc[delta] += scores[j];
    }
  }
}

}  // namespace

Status BlockScoredUnion(const std::vector<TermScorer*>& scorers, float threshold, PruningCallback callback) {
  std::vector<TermScorer*> live;
  for (TermScorer* t : scorers) {
    if (t->doc() != TERMINATED) live.push_back(t);
  }
  std::vector<float> acc(kUnionHorizon, 0.0f);
  std::array<uint64_t, kUnionWords> bits{};
  while (!live.empty()) {
    DocId offset = TERMINATED;
    for (const TermScorer* t : live) offset = std::min(offset, t->doc());
    // The sum is widened so that it cannot overflow near the top of the document range, and capped
    // so that exhausted scorers stay outside the window.
    const uint64_t end64 = uint64_t{offset} + kUnionHorizon;
    const DocId end = end64 > TERMINATED ? TERMINATED : static_cast<DocId>(end64);
    // Clause order within the window: each document's sum is built in the
    // order of the clauses.
    for (TermScorer* t : live) {
      while (t->doc() < end) {
        const uint32_t from = t->cursor();
        const uint32_t len = from + t->remaining_in_block();
        const uint32_t* docs = t->block_docs();
        // Since the current document is below end, to is greater than from and each pass makes
        // progress.
        const uint32_t to = docs[len - 1] < end
                                ? len
                                : static_cast<uint32_t>(std::lower_bound(docs + from, docs + len, end) - docs);
        AddRun(*t, from, to, offset, acc.data(), bits.data());
        t->move_to_slot(to);
      }
    }
    live.erase(std::remove_if(live.begin(), live.end(), [](const TermScorer* t) { return t->doc() == TERMINATED; }),
               live.end());
    for (uint32_t c = 0; c < kUnionWords; ++c) {
      uint64_t w = bits[c];
      bits[c] = 0;
      while (w != 0) {
        const uint32_t delta = c * 64 + static_cast<uint32_t>(std::countr_zero(w));
        w &= w - 1;
        const float s = acc[delta];
        // The slot is reset even when its score is too low, or the next window would add to it.
        acc[delta] = 0.0f;
        if (s > threshold) threshold = callback(offset + delta, s);
      }
    }
  }
  // The original list is checked, not live, because scorers that ended have been dropped from
  // live.
  for (const TermScorer* t : scorers) RETURN_IF_ERROR(t->status());
  return OkStatus();
}

}  // namespace quarnel
