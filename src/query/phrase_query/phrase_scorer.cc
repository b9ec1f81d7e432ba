#include "query/phrase_query/phrase_scorer.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <limits>
#include <numeric>

#include "query/phrase_query/phrase_bound.h"

namespace quarnel {

PhraseScorer::PhraseScorer(std::vector<PhrasePostings> terms, uint32_t max_offset, uint32_t slop,
                           FieldNormReader fieldnorms, std::optional<Bm25Weight> bm25,
                           bool keep_positions)
    : slop_(slop), keep_positions_(keep_positions), fieldnorms_(std::move(fieldnorms)),
      bm25_(std::move(bm25)) {
  assert(terms.size() >= 2);
  std::vector<size_t> order(terms.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return terms[a].postings->doc_freq() < terms[b].postings->doc_freq();
  });
  by_phrase_.resize(terms.size());
  for (size_t k = 0; k < order.size(); ++k) {
    const size_t i = order[k];
    PositionPostings* p = terms[i].postings.get();
    cursors_.push_back(Cursor{p, p->postings_cursor(), max_offset - terms[i].offset});
    by_phrase_[i] = k;
  }
  if (slop_ > 0) {
    for (const PhrasePostings& t : terms) {
      if (t.term_id >= term_offsets_.size()) term_offsets_.resize(t.term_id + 1);
      term_offsets_[t.term_id].push_back(t.offset);
    }
    std::vector<size_t> seen(term_offsets_.size(), 0);
    for (const PhrasePostings& t : terms) {
      const std::vector<uint32_t>& offsets = term_offsets_[t.term_id];
      reuse_.push_back(TokenReuse{std::span<const uint32_t>(offsets.data(), seen[t.term_id]++), t.offset});
    }
  }
  for (PhrasePostings& t : terms) owned_.push_back(std::move(t.postings));
  size_hint_ = cursors_.empty() ? 0 : cursors_[0].postings->doc_freq();
  two_exact_fast_ = cursors_.size() == 2 && slop_ == 0 && !keep_positions_ && cursors_[0].fast &&
                    cursors_[1].fast;
  for (auto* v : {&left_, &right_, &slops_}) v->reserve(100);
  if (cursors_.size() < 2) {
    status_ = Error::Internal("a phrase scorer needs at least two terms");
    return;
  }
  doc_ = next_match();
}

// TERMINATED can mean the end or an error, so callers need this to tell them apart.
Status PhraseScorer::status() const {
  if (!status_.ok()) return status_;
  for (const Cursor& c : cursors_) {
    Status s = c.postings->status();
    if (!s.ok()) return s;
  }
  return OkStatus();
}

DocId PhraseScorer::advance() {
  if (doc_ == TERMINATED) return doc_;
  cursors_[0].advance();
  return doc_ = next_match();
}

DocId PhraseScorer::seek(DocId target) {
  if (doc_ == TERMINATED || target <= doc_) return doc_;
  cursors_[0].seek(target);
  return doc_ = next_match();
}

DocId PhraseScorer::next_candidate() {
  Cursor& left = cursors_[0];
  Cursor& right = cursors_[1];
  while (true) {
    DocId d = left.doc();
    while (true) {
      const DocId r = right.seek(d);
      if (r == d) break;
      d = left.seek(r);
      if (d == r) break;
    }
    if (d == TERMINATED) return TERMINATED;
    bool agree = true;
    for (size_t k = 2; k < cursors_.size(); ++k) {
      const DocId o = cursors_[k].seek(d);
      if (o != d) {
        left.seek(o);
        agree = false;
        break;
      }
    }
    if (agree) return d;
  }
}

DocId PhraseScorer::next_match() {
  while (true) {
    const DocId d = next_candidate();
    if (d == TERMINATED) return TERMINATED;
    if (phrase_match()) return d;
    if (!status_.ok()) return TERMINATED;
    cursors_[0].advance();
  }
}

uint32_t PhraseScorer::max_phrase_count() const {
  if (!count_bound_by_last_place()) {
    uint32_t m = cursors_[0].term_freq();
    for (size_t k = 1; k < cursors_.size(); ++k) m = std::min(m, cursors_[k].term_freq());
    return m;
  }
  uint64_t earlier = 0;
  for (size_t k = 0; k + 1 < by_phrase_.size(); ++k) earlier += cursors_[by_phrase_[k]].term_freq();
  return static_cast<uint32_t>(std::min<uint64_t>(cursors_[by_phrase_.back()].term_freq(), earlier));
}

Status PhraseScorer::for_each_pruning(float threshold, float segment_average, PruningCallback callback) {
  bool files = true;
  for (const Cursor& c : cursors_) files = files && c.fast != nullptr;
  if (!bm25_ || !files || keep_positions_ || doc_ == TERMINATED) {
    return ForEachPruning(*this, threshold, callback);
  }
  const PhraseBound bound(*bm25_, segment_average);
  if (!bound.usable()) return ForEachPruning(*this, threshold, callback);
  // The constructor stands on the first match.
  if (const float s = score(); s > threshold) threshold = callback(doc_, s);

  // The terms whose blocks bound the scores, with their current block's last
  // document (TERMINATED for the tail) and bound. Every bounding term's
  // current block holds all of its documents from `target` to
  // `window_last`, the smallest of those last documents.
  struct Block {
    Cursor* cursor;
    DocId last;
    float bound;
  };
  std::vector<Block> blocks;
  if (count_bound_by_last_place()) {
    blocks.push_back({&cursors_[by_phrase_.back()], 0, 0.0f});
  } else {
    for (Cursor& c : cursors_) blocks.push_back({&c, 0, 0.0f});
  }
  DocId window_last = 0;
  float window_bound = 0.0f;
  bool window = false;
  // When the driving term bounds the count, its decoded block is bounded
  // document by document from its own frequencies, all at once, and only
  // the documents above the threshold are looked for in the other terms.
  // `lead_first` tells the blocks apart (TERMINATED: none bounded yet).
  const bool lead_bounds = !count_bound_by_last_place();
  std::array<float, BlockCursor::kBlockLen> lead_bound;
  std::array<float, BlockCursor::kBlockLen> lead_factors{};
  DocId lead_first = TERMINATED;
  // Each bounding term to its block that may hold `at`, undecoded.
  auto bound_blocks = [&](DocId at) {
    window_last = TERMINATED;
    window_bound = std::numeric_limits<float>::infinity();
    for (Block& b : blocks) {
      b.cursor->fast->shallow_seek(at);
      const BlockCursor& bc = b.cursor->fast->block_cursor();
      // A block that did not move keeps its bound (the tail's last document
      // is TERMINATED, which no full block's is).
      if (const DocId last = bc.last_doc_in_block(); !window || last != b.last) {
        b.last = last;
        b.bound = bound.block(bc);
      }
      window_last = std::min(window_last, b.last);
      window_bound = std::min(window_bound, b.bound);
    }
    window = true;
  };
  DocId target = doc_ + 1;
  while (target != TERMINATED) {
    if (!window || target > window_last) bound_blocks(target);
    if (window_bound <= threshold) {
      // No document up to the end of a block bounded by the threshold can
      // enter: go past the furthest such block.
      DocId skip = 0;
      for (const Block& b : blocks) {
        if (b.bound <= threshold) skip = std::max(skip, b.last);
      }
      if (skip == TERMINATED) break;
      target = skip + 1;
      continue;
    }
    cursors_[0].seek(target);
    if (lead_bounds) {
      PostingsCursor& lead = *cursors_[0].fast;
      const BlockCursor& bc = lead.block_cursor();
      const uint32_t len = bc.block_len();
      if (len == 0) break;
      const uint32_t* docs = bc.docs();
      if (docs[0] != lead_first) {
        const float* cache = bm25_->cache().data();
        for (uint32_t j = 0; j < len; ++j) lead_factors[j] = cache[fieldnorms_.fieldnorm_id(docs[j])];
        bound.block_documents(lead_factors.data(), bc.freqs(), lead_bound.data());
        lead_first = docs[0];
      }
      uint32_t slot = lead.slot();
      while (slot < len && lead_bound[slot] <= threshold) ++slot;
      if (slot == len) {
        if (bc.is_tail()) break;
        target = docs[len - 1] + 1;
        continue;
      }
      lead.seek(docs[slot]);
    }
    const DocId d = next_candidate();
    if (d == TERMINATED) break;
    if (d > window_last) {
      // Past a bounding term's block: bound the blocks holding d first (the
      // cursors stand on d, so this moves none).
      bound_blocks(d);
      if (window_bound <= threshold) {
        target = d;
        continue;
      }
    }
    const uint8_t id = fieldnorms_.fieldnorm_id(d);
    if (bound.document(id, max_phrase_count()) > threshold) {
      if (phrase_match()) {
        const float s = bm25_->score(id, phrase_count_);
        if (s > threshold) threshold = callback(d, s);
      } else if (!status_.ok()) {
        break;
      }
    }
    target = d + 1;
  }
  doc_ = TERMINATED;
  return status();
}

bool PhraseScorer::read_positions(Cursor& c, std::vector<uint32_t>& out) {
  Status s = c.positions(out);
  if (!s.ok()) {
    status_ = std::move(s);
    out.clear();
    return false;
  }
  return true;
}

bool PhraseScorer::phrase_match() {
  phrase_count_ = 0;
  if (slop_ > 0) return sloppy_phrase_match();
  if (two_exact_fast_) {
    // Two segment-file cursors, exact phrase: merge both position lists as
    // they are summed from their decoded blocks, branch-free, copying
    // nothing. When either lies across a block boundary, the general path
    // below decodes.
    uint32_t tf0 = 0, tf1 = 0;
    const uint32_t* d0 = cursors_[0].fast->decoded_position_deltas(tf0);
    const uint32_t* d1 = d0 ? cursors_[1].fast->decoded_position_deltas(tf1) : nullptr;
    if (d1 && tf0 > 0 && tf1 > 0) {
      uint32_t i = 0, j = 0, count = 0;
      uint32_t a = cursors_[0].shift + d0[0], b = cursors_[1].shift + d1[0];
      while (true) {
        count += a == b;
        const uint32_t sa = a <= b, sb = b <= a;
        const uint32_t ni = i + sa, nj = j + sb;
        if (ni == tf0 || nj == tf1) break;
        a += d0[ni] & (0u - sa);
        b += d1[nj] & (0u - sb);
        i = ni;
        j = nj;
      }
      phrase_count_ = bm25_ ? count : 0;
      return count > 0;
    }
  }
  if (!read_positions(cursors_[0], left_)) return false;
  const size_t last = cursors_.size() - 1;
  for (size_t k = 1; k < last; ++k) {
    if (left_.empty()) return false;
    if (!read_positions(cursors_[k], right_)) return false;
    IntersectExactInPlace(left_, right_);
  }
  if (left_.empty()) return false;
  Cursor& c = cursors_[last];
  uint32_t tf = 0;
  const uint32_t* deltas = nullptr;
  if (slop_ == 0 && !keep_positions_ && c.fast && (deltas = c.fast->decoded_position_deltas(tf))) {
    // Exact phrase: merge the candidates with the last term's positions as
    // they are summed from the decoded block, without copying them.
    // Branch-free: the comparisons of a merge are unpredictable.
    const uint32_t* cand = left_.data();
    const size_t n = left_.size();
    size_t i = 0;
    uint32_t k = 0, count = 0;
    uint32_t pos = c.shift + (tf > 0 ? deltas[0] : 0);
    while (tf > 0 && i < n) {
      const uint32_t a = cand[i];
      const uint32_t step = pos <= a;
      count += a == pos;
      i += a <= pos;
      const uint32_t next = k + step;
      if (next == tf) break;
      pos += deltas[next] & (0u - step);
      k = next;
    }
    phrase_count_ = bm25_ ? count : 0;
    return count > 0;
  }
  if (!read_positions(c, right_)) return false;
  if (bm25_) {
    phrase_count_ = CountExact(left_, right_);
    return phrase_count_ > 0;
  }
  return AnyExact(left_, right_);
}

bool PhraseScorer::sloppy_phrase_match() {
  if (!read_positions(cursors_[by_phrase_[0]], left_)) return false;
  slops_.assign(left_.size(), 0);
  const size_t last = by_phrase_.size() - 1;
  for (size_t k = 1; k < last; ++k) {
    if (left_.empty()) return false;
    if (!read_positions(cursors_[by_phrase_[k]], right_)) return false;
    CarryingSlopIntersect(left_, slops_, right_, slop_, reuse_[k], carry_);
  }
  if (left_.empty()) return false;
  if (!read_positions(cursors_[by_phrase_[last]], right_)) return false;
  // Unscored, the same test stops at the first match.
  const bool first_only = !bm25_;
  const uint32_t count =
      last == 1 ? SlopIntersectionCount(left_, right_, slop_, reuse_[last], first_only)
                : CarryingSlopCount(left_, slops_, right_, slop_, reuse_[last], first_only);
  phrase_count_ = bm25_ ? count : 0;
  return count > 0;
}

float PhraseScorer::score() {
  if (!bm25_) return 1.0f;
  return bm25_->score(fieldnorm_id(), phrase_count_);
}

void PhraseScorer::matching_positions(std::vector<uint32_t>& out) const {
  if (doc_ == TERMINATED) {
    out.clear();
    return;
  }
  // left_ holds the candidates from all terms but the last, right_ the last term's positions.
  IntersectExactInto(left_, right_, out);
}

}  // namespace quarnel
