#include "query/phrase_query/phrase_scorer.h"

#include <algorithm>
#include <cassert>
#include <numeric>

namespace quarnel {

PhraseScorer::PhraseScorer(std::vector<PhrasePostings> terms, uint32_t max_offset, uint32_t slop,
                           FieldNormReader fieldnorms, std::optional<Bm25Weight> bm25)
    : slop_(slop), fieldnorms_(std::move(fieldnorms)), bm25_(std::move(bm25)) {
  assert(terms.size() >= 2);
  std::vector<size_t> order(terms.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return terms[a].postings->doc_freq() < terms[b].postings->doc_freq();
  });
  for (size_t i : order) {
    cursors_.push_back(Cursor{terms[i].postings.get(), max_offset - terms[i].offset});
  }
  for (PhrasePostings& t : terms) owned_.push_back(std::move(t.postings));
  size_hint_ = cursors_.empty() ? 0 : cursors_[0].postings->doc_freq();
  for (auto* v : {&left_, &right_, &slops_}) v->reserve(100);
  if (cursors_.size() < 2) {
    status_ = Error::Internal("a phrase scorer needs at least two terms");
    return;
  }
  doc_ = next_match();
}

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
  cursors_[0].postings->advance();
  return doc_ = next_match();
}

DocId PhraseScorer::seek(DocId target) {
  if (doc_ == TERMINATED || target <= doc_) return doc_;
  cursors_[0].postings->seek(target);
  return doc_ = next_match();
}

DocId PhraseScorer::next_match() {
  PositionPostings& left = *cursors_[0].postings;
  PositionPostings& right = *cursors_[1].postings;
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
      const DocId o = cursors_[k].postings->seek(d);
      if (o != d) {
        left.seek(o);
        agree = false;
        break;
      }
    }
    if (!agree) continue;
    if (phrase_match()) return d;
    if (!status_.ok()) return TERMINATED;
    left.advance();
  }
}

bool PhraseScorer::read_positions(const Cursor& c, std::vector<uint32_t>& out) {
  Status s = c.postings->positions(c.shift, out);
  if (!s.ok()) {
    status_ = std::move(s);
    out.clear();
    return false;
  }
  return true;
}

bool PhraseScorer::phrase_match() {
  phrase_count_ = 0;
  if (!read_positions(cursors_[0], left_)) return false;
  const bool carry = slop_ > 0 && cursors_.size() >= 3;
  if (carry) slops_.assign(left_.size(), 0);
  const size_t last = cursors_.size() - 1;
  for (size_t k = 1; k < last; ++k) {
    if (left_.empty()) return false;
    if (!read_positions(cursors_[k], right_)) return false;
    if (slop_ == 0) {
      IntersectExactInPlace(left_, right_);
    } else {
      CarryingSlopIntersect(left_, slops_, right_, slop_, carry_);
    }
  }
  if (left_.empty()) return false;
  if (!read_positions(cursors_[last], right_)) return false;
  if (bm25_) {
    if (slop_ == 0) {
      phrase_count_ = CountExact(left_, right_);
    } else if (!carry) {
      phrase_count_ = SlopIntersectionCount(left_, right_, slop_);
    } else {
      phrase_count_ = CarryingSlopCount(left_, slops_, right_, slop_, carry_);
    }
    return phrase_count_ > 0;
  }
  if (slop_ == 0) return AnyExact(left_, right_);
  if (!carry) return AnyWithinSlop(left_, right_, slop_);
  return CarryingSlopCount(left_, slops_, right_, slop_, carry_) > 0;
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
  IntersectExactInto(left_, right_, out);
}

}  // namespace quarnel
