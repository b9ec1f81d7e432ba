#include "query/boolean_query/block_scored.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "query/boolean_query/union.h"

namespace quarnel {

namespace {

constexpr uint32_t kRun = 128;

using WindowBits = std::array<uint64_t, kUnionWords>;

// Scores slots [from, to) of the scorer's current block into the window
// accumulators (document - offset), adding or (kAssign) storing, and marks
// them in `bits`.
template <bool kAssign>
void ScoreRun(const TermScorer& t, uint32_t from, uint32_t to, DocId offset, float* acc, uint64_t* bits) {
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
      const uint32_t delta = d[j] - offset;
      bits[delta / 64] |= uint64_t{1} << (delta % 64);
      if constexpr (kAssign) {
        acc[delta] = scores[j];
      } else {
        acc[delta] += scores[j];
      }
    }
  }
}

// Consumes the scorer's documents below `end` (its current one is >= offset).
template <bool kAssign>
void ScoreWindow(TermScorer& t, DocId offset, DocId end, float* acc, uint64_t* bits) {
  while (t.doc() < end) {
    const uint32_t from = t.cursor();
    const uint32_t len = from + t.remaining_in_block();
    const uint32_t* docs = t.block_docs();
    const uint32_t to = docs[len - 1] < end
                            ? len
                            : static_cast<uint32_t>(std::lower_bound(docs + from, docs + len, end) - docs);
    ScoreRun<kAssign>(t, from, to, offset, acc, bits);
    t.move_to_slot(to);
  }
}

DocId WindowEnd(DocId offset) {
  const uint64_t end = uint64_t{offset} + kUnionHorizon;
  return end > TERMINATED ? TERMINATED : static_cast<DocId>(end);
}

// Hands the window's marked documents scoring above the threshold to the
// callback; clears the marks. Returns the threshold.
float Emit(WindowBits& bits, float* acc, DocId offset, float threshold, PruningCallback callback) {
  for (uint32_t c = 0; c < kUnionWords; ++c) {
    uint64_t w = bits[c];
    bits[c] = 0;
    while (w != 0) {
      const uint32_t delta = c * 64 + static_cast<uint32_t>(std::countr_zero(w));
      w &= w - 1;
      const float s = acc[delta];
      if (s > threshold) threshold = callback(offset + delta, s);
    }
  }
  return threshold;
}

Status FirstError(const std::vector<TermScorer*>& scorers) {
  for (const TermScorer* t : scorers) RETURN_IF_ERROR(t->status());
  return OkStatus();
}

}  // namespace

Status BlockScoredUnion(const std::vector<TermScorer*>& scorers, float threshold, PruningCallback callback) {
  std::vector<TermScorer*> live;
  for (TermScorer* t : scorers) {
    if (t->doc() != TERMINATED) live.push_back(t);
  }
  // Every slot starts at zero and is put back to zero once emitted, so a
  // document's sum starts from zero like the exhaustive union's.
  std::vector<float> acc(kUnionHorizon, 0.0f);
  WindowBits bits{};
  while (!live.empty()) {
    DocId offset = TERMINATED;
    for (const TermScorer* t : live) offset = std::min(offset, t->doc());
    const DocId end = WindowEnd(offset);
    for (TermScorer* t : live) ScoreWindow<false>(*t, offset, end, acc.data(), bits.data());
    live.erase(std::remove_if(live.begin(), live.end(), [](const TermScorer* t) { return t->doc() == TERMINATED; }),
               live.end());
    const WindowBits marked = bits;
    threshold = Emit(bits, acc.data(), offset, threshold, callback);
    for (uint32_t c = 0; c < kUnionWords; ++c) {
      for (uint64_t w = marked[c]; w != 0; w &= w - 1) acc[c * 64 + std::countr_zero(w)] = 0.0f;
    }
  }
  return FirstError(scorers);
}

Status BlockScoredIntersection(const std::vector<TermScorer*>& scorers, float threshold,
                               PruningCallback callback) {
  // The first term stores its scores and the others add theirs: a slot is
  // read only when every term marked it, and then it holds their sum in
  // order. Slots the first term did not mark hold leftovers nobody reads.
  std::vector<float> acc(kUnionHorizon, 0.0f);
  WindowBits bits{};
  WindowBits term_bits{};
  while (true) {
    DocId offset = 0;
    for (const TermScorer* t : scorers) offset = std::max(offset, t->doc());
    if (offset == TERMINATED) break;
    const DocId end = WindowEnd(offset);
    bool any = true;
    for (size_t k = 0; k < scorers.size(); ++k) {
      TermScorer& t = *scorers[k];
      if (t.seek(offset) == TERMINATED) return FirstError(scorers);
      if (!any) continue;  // the window holds no common document: only move on
      if (k == 0) {
        ScoreWindow<true>(t, offset, end, acc.data(), bits.data());
        any = std::any_of(bits.begin(), bits.end(), [](uint64_t w) { return w != 0; });
        continue;
      }
      ScoreWindow<false>(t, offset, end, acc.data(), term_bits.data());
      uint64_t left = 0;
      for (uint32_t c = 0; c < kUnionWords; ++c) {
        bits[c] &= term_bits[c];
        term_bits[c] = 0;
        left |= bits[c];
      }
      any = left != 0;
    }
    if (any) {
      threshold = Emit(bits, acc.data(), offset, threshold, callback);
    } else {
      bits.fill(0);
    }
  }
  return FirstError(scorers);
}

}  // namespace quarnel
