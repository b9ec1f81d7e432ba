/*
 * Finds the documents that contain at least one of the first limit_ dictionary terms starting with
 * a prefix. The scorer streams the terms from the prefix up to PrefixRangeEnd, marks their
 * documents in one bit set and hands it to BitSetScorer, which gives each document the same score.
 * The union is complete before the first document is returned, and explain() goes through the same
 * scorer, so the limit applies there too.
 */
#include "query/phrase_query/prefix_range_weight.h"

#include <bit>

namespace quarnel {

// Returns the exclusive upper bound of the strings starting with the prefix, or nothing when no
// byte can be raised.
std::optional<std::vector<uint8_t>> PrefixRangeEnd(std::span<const uint8_t> prefix) {
  std::vector<uint8_t> end(prefix.begin(), prefix.end());
  while (!end.empty() && end.back() == 0xFF) end.pop_back();
  if (end.empty()) return std::nullopt;
  ++end.back();
  return end;
}

namespace {

// The documents of a bit set of the segment, ascending, one score for all.
class BitSetScorer final : public Scorer {
 public:
  BitSetScorer(std::vector<uint64_t> words, uint32_t count, float score)
      : words_(std::move(words)), count_(count), score_(score) {
    doc_ = next_from(0);
  }
  DocId advance() override {
    if (doc_ == TERMINATED) return doc_;
    // Widened to 64 bits so that adding 1 cannot wrap.
    return doc_ = next_from(uint64_t{doc_} + 1);
  }
  DocId seek(DocId target) override {
    if (doc_ == TERMINATED || target <= doc_) return doc_;
    return doc_ = next_from(target);
  }
  DocId doc() const override { return doc_; }
  uint32_t size_hint() const override { return count_; }
  float score() override { return score_; }

 private:
  DocId next_from(uint64_t from) const {
    size_t w = from / 64;
    if (w >= words_.size()) return TERMINATED;
    // Clears the bits below the start: from 70 selects word 1 and drops its bits 0 to 5.
    uint64_t bits = words_[w] & (~uint64_t{0} << (from % 64));
    while (bits == 0) {
      if (++w >= words_.size()) return TERMINATED;
      bits = words_[w];
    }
    return static_cast<DocId>(w * 64 + std::countr_zero(bits));
  }

  std::vector<uint64_t> words_;
  uint32_t count_;
  float score_;
  DocId doc_ = TERMINATED;
};

}  // namespace

Result<std::unique_ptr<Scorer>> PrefixRangeWeight::scorer(const SegmentView& segment,
                                                          float boost) const {
  ASSIGN_OR_RETURN(std::shared_ptr<const FieldTerms> terms, segment.field_terms(prefix_.field()));
  const std::span<const uint8_t> prefix = prefix_.value_bytes();
  auto range = terms->dictionary().range();
  range.ge(prefix);
  const std::optional<std::vector<uint8_t>> end = PrefixRangeEnd(prefix);
  if (end) range.lt(std::span<const uint8_t>(*end));
  auto stream = range.into_stream();
  // One bit per document, rounded up: 65 documents take two words.
  std::vector<uint64_t> words((uint64_t{segment.max_doc()} + 63) / 64, 0);
  uint32_t count = 0;
  // The limit is tested first, so no term beyond it is pulled from the stream.
  for (uint64_t taken = 0; taken < limit_ && stream.next(); ++taken) {
    ASSIGN_OR_RETURN(std::unique_ptr<BlockPostings> p,
                     terms->block_postings(stream.value(), RecordOption::kBasic));
    for (; p->block_len() > 0; p->advance_block()) {
      const uint32_t* docs = p->docs();
      for (uint32_t i = 0; i < p->block_len(); ++i) {
        const DocId d = docs[i];
        // Must come before the write, which would otherwise index past the bit set.
        if (d >= segment.max_doc()) return Error::DataCorruption("posting beyond the segment's documents");
        uint64_t& word = words[d / 64];
        const uint64_t bit = uint64_t{1} << (d % 64);
        // A document holding several of the terms is counted once.
        count += (word & bit) == 0;
        word |= bit;
      }
    }
    // A block length of 0 can also mean a failed read.
    RETURN_IF_ERROR(p->status());
  }
  RETURN_IF_ERROR(stream.status());
  return std::unique_ptr<Scorer>(std::make_unique<BitSetScorer>(std::move(words), count, boost));
}

Result<Explanation> PrefixRangeWeight::explain(const SegmentView& segment, DocId doc) const {
  ASSIGN_OR_RETURN(std::unique_ptr<Scorer> s, scorer(segment, 1.0f));
  if (s->seek(doc) != doc) return DoesNotMatch(doc);
  return Explanation("RangeQuery", 1.0f);
}

}  // namespace quarnel
