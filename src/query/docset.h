// DocSet and Scorer: ascending cursors over the matching document ids of one
// segment. A new cursor is already positioned on its first document (or on
// TERMINATED when it has none); TERMINATED ends every cursor.
//
// Reading errors (corrupt postings) do not travel through each advance: a
// cursor that meets one ends as if exhausted and reports the error through
// status(). Whoever drives a cursor to its end checks status() afterwards
// (the Weight iteration operations do).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "common/doc_id.h"
#include "common/function_ref.h"
#include "common/result.h"
#include "index/alive_bitset.h"

namespace quarnel {

// Size of the id buffers of unscored collection.
inline constexpr size_t kDocBufferLen = 64;
using DocBuffer = std::span<DocId, kDocBufferLen>;

class DocSet {
 public:
  virtual ~DocSet() = default;

  // Moves to the next document and returns it (TERMINATED at the end).
  virtual DocId advance() = 0;
  // Moves to the first document >= target and returns it. Precondition:
  // target >= doc(). The default advances until doc() >= target.
  virtual DocId seek(DocId target);
  // When the cursor is exhausted, returns 0. Otherwise stores the current
  // document and advances, until 64 ids are stored or the cursor ends;
  // returns the number stored. The cursor ends up after the last stored id.
  virtual size_t fill_buffer(DocBuffer buffer);
  // The current document.
  virtual DocId doc() const = 0;
  // An upper bound estimate of the number of documents.
  virtual uint32_t size_hint() const = 0;
  // Consumes the cursor, counting the documents that are alive.
  virtual uint32_t count(const AliveBitSet& alive);
  // Consumes the cursor, counting every document.
  virtual uint32_t count_including_deleted();
  // Ok, or the first reading error met (the cursor then ended early).
  virtual Status status() const { return OkStatus(); }
};

using ScoredDocCallback = FunctionRef<void(DocId, float)>;

class Scorer : public DocSet {
 public:
  // The score of the current document (only meaningful before TERMINATED).
  virtual float score() = 0;
  // Calls `callback` with every document from the current one until
  // TERMINATED, with its score. Scorers whose loop gains from direct calls
  // override it.
  virtual void for_each_scored(ScoredDocCallback callback) {
    for (DocId d = doc(); d != TERMINATED; d = advance()) callback(d, score());
  }
};

// Matches nothing.
class EmptyScorer final : public Scorer {
 public:
  DocId advance() override { return TERMINATED; }
  DocId seek(DocId) override { return TERMINATED; }
  size_t fill_buffer(DocBuffer) override { return 0; }
  DocId doc() const override { return TERMINATED; }
  uint32_t size_hint() const override { return 0; }
  uint32_t count(const AliveBitSet&) override { return 0; }
  uint32_t count_including_deleted() override { return 0; }
  float score() override { return 0.0f; }
};

// Every document 0 .. max_doc - 1 with one fixed score.
class AllScorer final : public Scorer {
 public:
  AllScorer(uint32_t max_doc, float score)
      : doc_(max_doc == 0 ? TERMINATED : 0), max_doc_(max_doc), score_(score) {}
  DocId advance() override {
    if (doc_ == TERMINATED) return doc_;
    if (++doc_ >= max_doc_) doc_ = TERMINATED;
    return doc_;
  }
  DocId seek(DocId target) override {
    if (target > doc_) doc_ = target >= max_doc_ ? TERMINATED : target;
    return doc_;
  }
  size_t fill_buffer(DocBuffer buffer) override;
  DocId doc() const override { return doc_; }
  uint32_t size_hint() const override { return max_doc_; }
  uint32_t count(const AliveBitSet& alive) override;
  uint32_t count_including_deleted() override;
  float score() override { return score_; }

 private:
  DocId doc_;
  uint32_t max_doc_;
  float score_;
};

// Scores every document of an inner cursor with one fixed score.
class ConstScorer final : public Scorer {
 public:
  ConstScorer(std::unique_ptr<Scorer> inner, float score) : inner_(std::move(inner)), score_(score) {}
  DocId advance() override { return inner_->advance(); }
  DocId seek(DocId target) override { return inner_->seek(target); }
  size_t fill_buffer(DocBuffer buffer) override { return inner_->fill_buffer(buffer); }
  DocId doc() const override { return inner_->doc(); }
  uint32_t size_hint() const override { return inner_->size_hint(); }
  uint32_t count(const AliveBitSet& alive) override { return inner_->count(alive); }
  uint32_t count_including_deleted() override { return inner_->count_including_deleted(); }
  Status status() const override { return inner_->status(); }
  float score() override { return score_; }

 private:
  std::unique_ptr<Scorer> inner_;
  float score_;
};

// Multiplies the scores of an inner cursor by a factor.
class BoostScorer final : public Scorer {
 public:
  BoostScorer(std::unique_ptr<Scorer> inner, float boost) : inner_(std::move(inner)), boost_(boost) {}
  DocId advance() override { return inner_->advance(); }
  DocId seek(DocId target) override { return inner_->seek(target); }
  size_t fill_buffer(DocBuffer buffer) override { return inner_->fill_buffer(buffer); }
  DocId doc() const override { return inner_->doc(); }
  uint32_t size_hint() const override { return inner_->size_hint(); }
  uint32_t count(const AliveBitSet& alive) override { return inner_->count(alive); }
  uint32_t count_including_deleted() override { return inner_->count_including_deleted(); }
  Status status() const override { return inner_->status(); }
  float score() override { return inner_->score() * boost_; }

 private:
  std::unique_ptr<Scorer> inner_;
  float boost_;
};

}  // namespace quarnel
