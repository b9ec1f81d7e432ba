// TermScorer: the documents of one term in one segment, scored with BM25 from
// the term frequency and the document's fieldnorm id. It walks the decoded
// block of its BlockPostings directly; the postings object is consulted once
// per block.
#pragma once

#include <cstdint>
#include <memory>

#include "fieldnorm/fieldnorm_reader.h"
#include "query/bm25.h"
#include "query/docset.h"
#include "query/segment_view.h"

namespace quarnel {

// Postings of no documents.
class EmptyBlockPostings final : public BlockPostings {
 public:
  uint32_t doc_freq() const override { return 0; }
  uint32_t block_len() const override { return 0; }
  const uint32_t* docs() const override { return &kTerminated; }
  const uint32_t* freqs() const override { return &kOne; }
  void advance_block() override {}
  void seek_block(DocId) override {}
  void shallow_seek(DocId) override {}
  void load_block() override {}
  DocId last_doc_in_block() const override { return TERMINATED; }
  uint32_t block_max_term_freq() const override { return 0; }
  uint8_t block_max_fieldnorm_id() const override { return 0; }
  Status status() const override { return OkStatus(); }

 private:
  static constexpr uint32_t kTerminated = TERMINATED;
  static constexpr uint32_t kOne = 1;
};

class TermScorer final : public Scorer {
 public:
  // `postings` may be null (an absent term: the scorer is exhausted at once).
  TermScorer(std::unique_ptr<BlockPostings> postings, FieldNormReader fieldnorms, Bm25Weight weight);

  DocId advance() override {
    if (++cursor_ < len_) return doc_ = docs_[cursor_];
    next_block();
    return doc_;
  }
  DocId seek(DocId target) override;
  size_t fill_buffer(DocBuffer buffer) override;
  DocId doc() const override { return doc_; }
  uint32_t size_hint() const override { return postings_->doc_freq(); }
  uint32_t count(const AliveBitSet& alive) override;
  uint32_t count_including_deleted() override;
  Status status() const override { return postings_->status(); }

  float score() override { return weight_.score(fieldnorm_id(), term_freq()); }
  void for_each_scored(ScoredDocCallback callback) override {
    for (DocId d = doc_; d != TERMINATED; d = TermScorer::advance()) callback(d, TermScorer::score());
  }

  uint32_t term_freq() const { return freqs_[cursor_]; }
  uint8_t fieldnorm_id() const { return fieldnorms_.fieldnorm_id(doc_); }
  const Bm25Weight& bm25() const { return weight_; }
  const FieldNormReader& fieldnorm_reader() const { return fieldnorms_; }
  BlockPostings& postings() { return *postings_; }

  // Skips the rest of the current block and moves to the next one.
  void skip_block() { next_block(); }
  // Positions on the first document of the current block (after a
  // shallow_seek of the postings followed by load_block).
  void reload_block() {
    cursor_ = 0;
    load_current(0);
  }
  // Documents left in the current block from the current one.
  uint32_t remaining_in_block() const { return len_ - cursor_; }
  const uint32_t* block_docs() const { return docs_; }
  const uint32_t* block_freqs() const { return freqs_; }
  uint32_t cursor() const { return cursor_; }
  // Moves to slot `slot` of the current block (cursor() <= slot <= the
  // block's length; the length itself means the next block's first
  // document). Callers that consumed a run of the block in one go use it.
  void move_to_slot(uint32_t slot) {
    if (slot < len_) {
      cursor_ = slot;
      doc_ = docs_[slot];
    } else {
      next_block();
    }
  }

 private:
  void next_block() {
    if (len_ == 0) {  // already exhausted: stay, without touching the postings
      cursor_ = 0;
      return;
    }
    postings_->advance_block();
    cursor_ = 0;
    load_current(0);
  }
  // Reads the current block's pointers and positions on slot `from`.
  void load_current(uint32_t from);

  std::unique_ptr<BlockPostings> postings_;
  FieldNormReader fieldnorms_;
  Bm25Weight weight_;
  const uint32_t* docs_ = nullptr;
  const uint32_t* freqs_ = nullptr;
  uint32_t len_ = 0;
  uint32_t cursor_ = 0;
  DocId doc_ = TERMINATED;
};

}  // namespace quarnel
